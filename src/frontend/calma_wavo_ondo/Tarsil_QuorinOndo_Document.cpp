/*
 * Sends the Ondo set point and, at a connection, discards the supply state read earlier while
 * keeping the set point.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"

#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"

typedef Tarsil_QuorinOndo_RequestDispatcher Dispatcher;

Tarsil_QuorinOndo_Document::Tarsil_QuorinOndo_Document() : QObject(nullptr) {}

Tarsil_QuorinOndo_Document::~Tarsil_QuorinOndo_Document() {}

void Tarsil_QuorinOndo_Document::readAllFromDevice(const boost::shared_ptr<Dispatcher>&) {}

void Tarsil_QuorinOndo_Document::applyToDevice(const boost::shared_ptr<Dispatcher>& dispatcher)
{
    // Sends only SetVoltage; switching the output on is a separate command, OutputOn.
    if (dispatcher)
        dispatcher->sendCommand(Dispatcher::SetVoltage, m_voltage.toRawData());
}

void Tarsil_QuorinOndo_Document::forgetReadValues(TarsilReads)
{
    m_supplyState = QuorinDriver_Ondo_SupplyState::notRead();
}
