/*
 * Posts Ondo commands as requests and sorts the replies that arrive as Qt events. Commands go
 * through sendCommand, the closing one included; customEvent picks the reply apart by its command
 * byte and stores only the supply state in the Document. A reply that arrives while no Document is
 * set changes nothing there.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_CommRequest.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"

Tarsil_QuorinOndo_RequestDispatcher::Tarsil_QuorinOndo_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinOndo_RequestDispatcher::~Tarsil_QuorinOndo_RequestDispatcher() {}

DeviceResult Tarsil_QuorinOndo_RequestDispatcher::sendCommand(int command, const QByteArray& payload,
                                                              const void* owner)
{
    boost::shared_ptr<QuorinDriver_Ondo_CommRequest> request(new QuorinDriver_Ondo_CommRequest(command));
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

// No panel of this family starts the data stream, and the stream only stops what it started.
void Tarsil_QuorinOndo_RequestDispatcher::start()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinOndo_RequestDispatcher::start");
}

void Tarsil_QuorinOndo_RequestDispatcher::requestStop()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinOndo_RequestDispatcher::requestStop");
}

void Tarsil_QuorinOndo_RequestDispatcher::finished()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinOndo_RequestDispatcher::finished");
}

void Tarsil_QuorinOndo_RequestDispatcher::prepareForClose()
{
    beginClose();
    // The command alone is enough: no payload goes with it, and no voltage is sent, so the set
    // point is left as it was.
    sendCommand(OutputOff, QByteArray(), closeOwner());
}

void Tarsil_QuorinOndo_RequestDispatcher::customEvent(QEvent* event)
{
    // An event that handleRequestEvent does not accept goes to the QObject default and must not
    // reach the decoding below.
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    // The cast keeps the low byte, so the command compares equal to the enum values even if it is
    // held in a signed or wider type.
    switch (quint8(request->command())) {
    case GetSupplyState:
        m_pDocument->getSupplyState() = QuorinDriver_Ondo_SupplyState(request->returnData());
        break;
    case GetVoltage:
        // Nothing posts this read: its reply has no place in the Document.
        qWarning("ASSERT: \"reply to 0x40 unexpected\" in Tarsil_QuorinOndo_RequestDispatcher::customEvent");
        break;
    // Replies to SetVoltage, OutputOn and OutputOff end here and leave the Document unchanged.
    default:
        break;
    }
}
