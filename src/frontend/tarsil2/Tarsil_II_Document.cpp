/*
 * Fetches the parameter blocks of a Tarsil II, writes the output blocks to it and resets blocks to
 * their defaults. Requests go out through the dispatcher, and the values return through its
 * decoding of the replies, not through these methods. forgetReadValues() has to run before the
 * reads of a connection, or it would wipe what they brought in.
 */
#include "frontend/tarsil2/Tarsil_II_Document.h"

#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"

Tarsil_II_Document::Tarsil_II_Document() : QObject(nullptr), m_mode(ModeSampling) {}

void Tarsil_II_Document::readAllFromDevice(
    const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    typedef Tarsil_II_RequestDispatcher D;
    for (int command : {D::ReadDAC1, D::ReadDAC2, D::ReadTriggerLevel, D::ReadPWM1, D::ReadPWM2,
                        D::ReadPWMFrequency, D::ReadSampling, D::ReadUserData,
                        D::ReadDACCalibration})
        dispatcher->send(command, QByteArray(), this);
}

void Tarsil_II_Document::readCalibrationFromDevice(
    const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    typedef Tarsil_II_RequestDispatcher D;
    for (int command : {D::ReadUserData, D::ReadDACCalibration})
        dispatcher->send(command, QByteArray(), this);
}

void Tarsil_II_Document::applyToDevice(
    const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    typedef Tarsil_II_RequestDispatcher D;
    // Each payload is taken from its member before the read-back is sent, whose reply is decoded
    // into that same member. The Document thus ends up with what the instrument reports, not just
    // what the script asked for.
    dispatcher->send(D::WritePWM1, m_pwm1.toRawData(false), nullptr);
    dispatcher->send(D::ReadPWM1, QByteArray(), nullptr);
    dispatcher->send(D::WritePWM2, m_pwm2.toRawData(false), nullptr);
    dispatcher->send(D::ReadPWM2, QByteArray(), nullptr);
    dispatcher->send(D::WritePWMFrequency, m_pwmFrequency.toRawData(), nullptr);
    dispatcher->send(D::ReadPWMFrequency, QByteArray(), nullptr);
    // Sent once both channels and the frequency are written, so that one update covers all three.
    dispatcher->send(D::UpdatePWM, QByteArray(), nullptr);
    dispatcher->send(D::WriteDAC1, m_dac1.toRawData(), nullptr);
    dispatcher->send(D::ReadDAC1, QByteArray(), nullptr);
    dispatcher->send(D::WriteDAC2, m_dac2.toRawData(), nullptr);
    dispatcher->send(D::ReadDAC2, QByteArray(), nullptr);
    dispatcher->send(D::WriteTriggerLevel, m_triggerLevel.toRawData(), nullptr);
    dispatcher->send(D::ReadTriggerLevel, QByteArray(), nullptr);
}

void Tarsil_II_Document::forgetReadValues(TarsilReads reads)
{
    // The blocks are overwritten in place, so references handed out by the accessors stay valid.
    m_userData = Tarsil_II_DriverUserData();
    m_dacCalibration = Tarsil_II_DriverDACCalibration();
    // For any other value the settings stay, since readCalibrationFromDevice() would not fetch
    // them again.
    if (reads != TarsilReads::AllSettings)
        return;
    m_sampling = Tarsil_II_DriverSampling();
    m_pwmFrequency = Tarsil_II_DriverPWMFrequency();
    m_pwm1 = Tarsil_II_DriverPWM();
    m_pwm2 = Tarsil_II_DriverPWM();
    m_dac1 = Tarsil_II_DriverDAC();
    m_dac2 = Tarsil_II_DriverDAC();
    m_triggerLevel = Tarsil_II_DriverTriggerLevel();
}
