/*
 * Sends the Calma set point on request and resets the last reported supply state at a connection;
 * with a null dispatcher nothing is sent.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"

#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"

typedef Tarsil_QuorinCalma_RequestDispatcher Dispatcher;

Tarsil_QuorinCalma_Document::Tarsil_QuorinCalma_Document() : QObject(nullptr) {}

Tarsil_QuorinCalma_Document::~Tarsil_QuorinCalma_Document() {}

void Tarsil_QuorinCalma_Document::readAllFromDevice(const boost::shared_ptr<Dispatcher>&) {}

void Tarsil_QuorinCalma_Document::applyToDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::SetVoltage, m_voltage.toRawData());
}

void Tarsil_QuorinCalma_Document::forgetReadValues(TarsilReads)
{
    // The argument is ignored: the state is reset whichever reads follow.
    m_supplyState = QuorinDriver_Calma_SupplyState::notRead();
}
