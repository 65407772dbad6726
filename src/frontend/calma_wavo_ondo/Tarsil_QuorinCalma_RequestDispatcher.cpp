/*
 * Turns Calma commands into requests and decodes the supply-state replies that come back as
 * events. sendCommand wraps a command and its payload in a request and passes it on with its
 * owner; the reply later reaches customEvent, which overwrites the Document's supply state. The
 * Document must be set before a reply can be stored, and the run operations only log a warning.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_CommRequest.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"

Tarsil_QuorinCalma_RequestDispatcher::Tarsil_QuorinCalma_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinCalma_RequestDispatcher::~Tarsil_QuorinCalma_RequestDispatcher() {}

DeviceResult Tarsil_QuorinCalma_RequestDispatcher::sendCommand(int command, const QByteArray& payload,
                                                              const void* owner)
{
    boost::shared_ptr<QuorinDriver_Calma_CommRequest> request(new QuorinDriver_Calma_CommRequest(command));
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

// No panel of this family starts the data stream, and the stream only stops what it started.
void Tarsil_QuorinCalma_RequestDispatcher::start()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinCalma_RequestDispatcher::start");
}

void Tarsil_QuorinCalma_RequestDispatcher::requestStop()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinCalma_RequestDispatcher::requestStop");
}

void Tarsil_QuorinCalma_RequestDispatcher::finished()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinCalma_RequestDispatcher::finished");
}

void Tarsil_QuorinCalma_RequestDispatcher::prepareForClose()
{
    beginClose();
    // A default-constructed voltage supplies the 0 V payload, so the Document's value is neither
    // read nor changed.
    sendCommand(SetVoltage, QuorinDriver_Calma_Voltage().toRawData(), closeOwner());
}

void Tarsil_QuorinCalma_RequestDispatcher::customEvent(QEvent* event)
{
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    // Q_ASSERT does nothing in a release build, so the cast is tested again; without a Document
    // the reply is dropped.
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    switch (quint8(request->command())) {
    case GetSupplyState:
        // Assigns into the existing member, so references taken earlier from getSupplyState() see
        // the new state.
        m_pDocument->getSupplyState() = QuorinDriver_Calma_SupplyState(request->returnData());
        break;
    case GetVoltage:
        // Nothing posts this read: its reply has no place in the Document.
        qWarning("ASSERT: \"reply to 0x40 unexpected\" in Tarsil_QuorinCalma_RequestDispatcher::customEvent");
        break;
    default:
        break;
    }
}
