/*
 * Turns commands into requests for the supply and brings the replies back into the Document. Each
 * command goes through sendCommand; its reply returns later as an event to customEvent, which
 * replaces the matching Document member as a whole. setDocument has to be called before start, and
 * replies that arrive without a Document are dropped.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"

Tarsil_QuorinWavo_RequestDispatcher::Tarsil_QuorinWavo_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinWavo_RequestDispatcher::~Tarsil_QuorinWavo_RequestDispatcher() {}

DeviceResult Tarsil_QuorinWavo_RequestDispatcher::sendCommand(int command, const QByteArray& payload,
                                                              const void* owner)
{
    boost::shared_ptr<QuorinDriver_Wavo_CommRequest> request(new QuorinDriver_Wavo_CommRequest(command));
    request->setPayload(payload);
    // The request passes through closeRequest with the same owner that sendRequest then gets, so
    // both see one and the same owner.
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_QuorinWavo_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    if (!m_pDocument)
        return;
    // Called before the command is posted, so that the wait is set up by the time a reply can
    // come.
    awaitRunStart(StartMeasurement);
    sendCommand(StartMeasurement, m_pDocument->getSampling().toRawData(), this);
}

void Tarsil_QuorinWavo_RequestDispatcher::requestStop() {}

void Tarsil_QuorinWavo_RequestDispatcher::finished() {}

void Tarsil_QuorinWavo_RequestDispatcher::prepareForClose()
{
    // Comes first, so that closing has begun when the last command is posted under closeOwner().
    beginClose();
    sendCommand(OutputOff, QByteArray(), closeOwner());
}

void Tarsil_QuorinWavo_RequestDispatcher::customEvent(QEvent* event)
{
    // An event the base class does not handle goes on to QObject; only handled ones are decoded
    // below.
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    const QByteArray reply = request->returnData();

    // Only the low byte is compared with the command codes: 0x141 would be taken as 0x41.
    switch (quint8(request->command())) {
    case GetSupplyState:
        m_pDocument->getSupplyState() = QuorinDriver_Wavo_SupplyState(reply);
        break;
    case GetCurrentCalibration:
        m_pDocument->getCurrentCalibration() = QuorinDriver_Wavo_CurrentCalibration(reply);
        break;
    case GetVoltage:
        // Nothing posts this read: its reply has no place in the Document.
        qWarning("ASSERT: \"reply to 0x40 unexpected\" in Tarsil_QuorinWavo_RequestDispatcher::customEvent");
        break;
    default:
        break;
    }
}
