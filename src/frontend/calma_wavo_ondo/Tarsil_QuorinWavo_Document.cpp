/*
 * Requests the Wavo's current calibration, sends its set point and clears what an earlier
 * connection read. The dispatcher is passed in on each call, and a null one means that nothing is
 * sent.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"

#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"

typedef Tarsil_QuorinWavo_RequestDispatcher Dispatcher;

Tarsil_QuorinWavo_Document::Tarsil_QuorinWavo_Document() : QObject(nullptr) {}

Tarsil_QuorinWavo_Document::~Tarsil_QuorinWavo_Document() {}

void Tarsil_QuorinWavo_Document::readAllFromDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    // Sent as the Document's own, as the other families' reads are: whoever waits for the
    // connection's reads knows when it is answered.
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::GetCurrentCalibration, QByteArray(), this);
}

void Tarsil_QuorinWavo_Document::readCalibrationFromDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    // Same command and owner as in readAllFromDevice, so this read also counts as the Document's
    // own.
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::GetCurrentCalibration, QByteArray(), this);
}

void Tarsil_QuorinWavo_Document::applyToDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::SetVoltage, m_voltage.toRawData());
}

void Tarsil_QuorinWavo_Document::forgetReadValues(TarsilReads)
{
    // The calibration returns to its default-constructed values and the state to its not-read
    // value; m_voltage is left alone.
    m_currentCalibration = QuorinDriver_Wavo_CurrentCalibration();
    m_supplyState = QuorinDriver_Wavo_SupplyState::notRead();
}
