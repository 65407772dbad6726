/*
 * Moves the parameter sets between the program and the supply through the dispatcher. Reads are
 * sent with the Document as owner, while writes go out without one, and without a dispatcher
 * nothing is sent. The set point depends on the calibration block and the polarity, so the
 * calibration should be read before applyToDevice is called.
 */
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"

#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"

typedef QuorinDriver_Alto_CommRequest Request;

Tarsil_QuorinAlto_Document::Tarsil_QuorinAlto_Document() : QObject(nullptr) {}

Tarsil_QuorinAlto_Document::~Tarsil_QuorinAlto_Document() {}

void Tarsil_QuorinAlto_Document::readAllFromDevice(
    const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    for (int command : {Request::GetPWM, Request::GetPWMFrequency, Request::GetSampling,
                        Request::GetUserData, Request::GetSupplyState})
        dispatcher->sendCommand(command, QByteArray(), this);
}

void Tarsil_QuorinAlto_Document::readCalibrationFromDevice(
    const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher)
{
    if (dispatcher)
        dispatcher->sendCommand(Request::GetUserData, QByteArray(), this);
}

void Tarsil_QuorinAlto_Document::applyToDevice(
    const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    // Sent ahead of the new values, so that they do not follow while the output is still meant to
    // be on.
    dispatcher->sendCommand(Request::OutputOff);
    dispatcher->sendCommand(Request::SetPWM, m_pwm.toRawData());
    dispatcher->sendCommand(Request::GetPWM);
    dispatcher->sendCommand(Request::SetPWMFrequency, m_pwmFrequency.toRawData());
    dispatcher->sendCommand(Request::GetPWMFrequency);
    // The raw set point is computed here, from the calibration and polarity held at this moment; a
    // later calibration read does not change what was sent.
    dispatcher->sendCommand(Request::SetVoltage, m_voltage.toRawData(m_userData, m_polarity));
    dispatcher->sendCommand(Request::SetPolarity, m_polarity.toRawData());
    dispatcher->sendCommand(Request::GetPolarity);
}

void Tarsil_QuorinAlto_Document::forgetReadValues(TarsilReads reads)
{
    m_userData = QuorinDriver_Alto_UserData();
    m_supplyState = QuorinDriver_Alto_SupplyState::notRead();
    // The rest is cleared only when all settings are read again, else values from a script would
    // be lost.
    if (reads != TarsilReads::AllSettings)
        return;
    m_sampling = QuorinDriver_Alto_Sampling();
    m_pwm = QuorinDriver_Alto_PWM();
    m_pwmFrequency = QuorinDriver_Alto_PWMFrequency();
}
