/*
 * Posts the reads and writes that keep this copy and the instrument in step, and resets what was
 * read. Requests only go out here; the replies come back later through the dispatcher, which
 * assigns the decoded blocks to the members.
 */
#include "frontend/tarsil1/Tarsil_I_Document.h"

#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"

Tarsil_I_Document::Tarsil_I_Document() : QObject(nullptr), m_mode(ModeSampling) {}

void Tarsil_I_Document::readAllFromDevice(
    const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    typedef Tarsil_I_RequestDispatcher D;
    for (int command : {D::ReadDAC, D::ReadPWM, D::ReadSampling, D::ReadStopwatch, D::ReadUserData})
        dispatcher->send(command, QByteArray(), this);
}

void Tarsil_I_Document::readCalibrationFromDevice(
    const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    dispatcher->send(Tarsil_I_RequestDispatcher::ReadUserData, QByteArray(), this);
}

void Tarsil_I_Document::applyToDevice(const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher)
{
    Q_ASSERT(dispatcher);
    typedef Tarsil_I_RequestDispatcher D;
    dispatcher->send(D::WritePWM, m_pwm.toRawData(), nullptr);
    // The read-back brings what the instrument holds after the write into m_pwm, so it has to
    // follow the write.
    dispatcher->send(D::ReadPWM, QByteArray(), nullptr);
    dispatcher->send(D::WriteDAC, m_dac.toRawData(), nullptr);
    dispatcher->send(D::ReadDAC, QByteArray(), nullptr);
}

void Tarsil_I_Document::forgetReadValues(TarsilReads reads)
{
    // The calibration is reset for either kind of read. The mode, loop settings and action lists
    // are not touched at all, as they do not come from the instrument.
    m_userData = Tarsil_I_DriverUserData();
    if (reads != TarsilReads::AllSettings)
        return;
    m_sampling = Tarsil_I_DriverSampling();
    m_stopwatch = Tarsil_I_DriverStopwatch();
    m_pwm = Tarsil_I_DriverPWM();
    m_dac = Tarsil_I_DriverDAC();
}
