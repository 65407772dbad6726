/*
 * Moves settings between the document and the supply by queuing commands on a dispatcher; a null
 * dispatcher makes these methods do nothing. The read methods only send requests, so the values
 * are not yet updated by the reply when they return. forgetReadValues clears what a former
 * connection left behind.
 */
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

typedef Tarsil_QuorinTrio_RequestDispatcher Dispatcher;

Tarsil_QuorinTrio_Document::Tarsil_QuorinTrio_Document() : QObject(nullptr) {}

Tarsil_QuorinTrio_Document::~Tarsil_QuorinTrio_Document() {}

void Tarsil_QuorinTrio_Document::readAllFromDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    for (int command : {Dispatcher::GetPWM1, Dispatcher::GetPWM2, Dispatcher::GetPWMFrequency,
                        Dispatcher::GetSampling, Dispatcher::GetRunMeasurement,
                        Dispatcher::GetUserData, Dispatcher::GetSupplyState})
        dispatcher->sendCommand(command, QByteArray(), this);
}

void Tarsil_QuorinTrio_Document::readCalibrationFromDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::GetUserData, QByteArray(), this);
}

void Tarsil_QuorinTrio_Document::applyToDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (!dispatcher)
        return;
    dispatcher->sendCommand(Dispatcher::SetPWM1, m_pwm1.toRawData());
    dispatcher->sendCommand(Dispatcher::GetPWM1);
    dispatcher->sendCommand(Dispatcher::SetPWM2, m_pwm2.toRawData());
    dispatcher->sendCommand(Dispatcher::GetPWM2);
    dispatcher->sendCommand(Dispatcher::SetPWMFrequency, m_pwmFrequency.toRawData());
    dispatcher->sendCommand(Dispatcher::GetPWMFrequency);
    // Sent once, after both outputs and the frequency have been written.
    dispatcher->sendCommand(Dispatcher::UpdatePWM);
    // Fetched once, so all three set points are encoded for the same firmware.
    const DeviceVersion firmware = dispatcher->getFirmwareVersion();
    dispatcher->sendCommand(Dispatcher::SetVoltage1, m_voltage1.toRawData(firmware));
    dispatcher->sendCommand(Dispatcher::SetVoltage2, m_voltage2.toRawData(firmware));
    dispatcher->sendCommand(Dispatcher::SetVoltage3, m_voltage3.toRawData(firmware));
    dispatcher->sendCommand(Dispatcher::SetSampling, m_sampling.toRawData());
}

void Tarsil_QuorinTrio_Document::forgetReadValues(TarsilReads reads)
{
    m_userData = QuorinDriver_Trio_UserData();
    // Explicitly marked as not read, rather than given a default-constructed state.
    m_supplyState = QuorinDriver_Trio_SupplyState::notRead();
    // Without AllSettings no new read of the values below is expected, so they must survive.
    if (reads != TarsilReads::AllSettings)
        return;
    m_sampling = QuorinDriver_Trio_Sampling();
    m_pwm1 = QuorinDriver_Trio_PWM();
    m_pwm2 = QuorinDriver_Trio_PWM();
    m_pwmFrequency = QuorinDriver_Trio_PWMFrequency();
    m_runMeasurement = QuorinDriver_Trio_RunMeasurement();
}
