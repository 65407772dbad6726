/*
 * Builds requests for the connected model and decodes their replies into the Document.
 * sendOperation posts a request and can hand it back to the caller; the reply arrives later in
 * customEvent, which checks the operation type and replaces the matching Document member. The
 * supply state is converted with the block that activeUserData selects at that moment, so the
 * result depends on the replies decoded before it. Without a Document, replies are dropped.
 */
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"

typedef QuorinDriver_Generic_CommRequest Request;

Tarsil_QuorinGeneric_RequestDispatcher::Tarsil_QuorinGeneric_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinGeneric_RequestDispatcher::~Tarsil_QuorinGeneric_RequestDispatcher() {}

DeviceResult Tarsil_QuorinGeneric_RequestDispatcher::sendOperation(int type, const QByteArray& payload,
                                                                   const void* owner, DeviceICommRequestPtr* posted)
{
    // The device type goes into the request because the command code of an operation depends on
    // the model.
    boost::shared_ptr<Request> request(new Request(type, getDeviceType()));
    request->setPayload(payload);
    // closeRequest and sendRequest get the same owner, which the check below looks up again by the
    // request's id.
    const DeviceResult result = sendRequest(closeRequest(request, owner), owner);
    if (posted) {
        // Emptied first, so a request left from an earlier call is not mistaken for this one.
        posted->reset();
        // A duplicate of a pending request of the same owner succeeds without being posted:
        // only a request the owner is now recorded for went out.
        const bool wentOut = (result.isOk() || result.isWarning()) && (!owner || ownerOf(request->id()) == owner);
        // Without an owner there is no record to compare, so an ok or warning result is enough.
        // With one, a duplicate leaves the pointer empty although the result returned is a
        // success.
        if (wentOut)
            *posted = request;
    }
    return result;
}

// No panel of this family starts the data stream, and the stream only stops what it started.
void Tarsil_QuorinGeneric_RequestDispatcher::start()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinGeneric_RequestDispatcher::start");
}

void Tarsil_QuorinGeneric_RequestDispatcher::requestStop()
{
    // Only logs: no request is posted and no state changes.
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinGeneric_RequestDispatcher::requestStop");
}

void Tarsil_QuorinGeneric_RequestDispatcher::finished()
{
    qWarning("ASSERT: \"no run for this family\" in Tarsil_QuorinGeneric_RequestDispatcher::finished");
}

void Tarsil_QuorinGeneric_RequestDispatcher::prepareForClose()
{
    // Has to precede the send, so that closing has begun when the output-off request is posted
    // under closeOwner().
    beginClose();
    sendOperation(Request::OutputOff, QByteArray(), closeOwner());
}

void Tarsil_QuorinGeneric_RequestDispatcher::customEvent(QEvent* event)
{
    // Events the base class does not handle are passed on to QObject and not decoded.
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    // Q_ASSERT vanishes in release builds, so the same condition is tested again here, together
    // with the request and the Document.
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    const QByteArray reply = request->returnData();
    Tarsil_QuorinGeneric_Document& document = *m_pDocument;
    const DeviceProductId model = getDeviceType();

    // Asked by operation type and not by a fixed code, since codes differ between models. This
    // reply is reported but not stored.
    if (request->isType(Request::GetVoltage))
        qWarning("ASSERT: \"reply to the voltage read unexpected\" in Tarsil_QuorinGeneric_RequestDispatcher::customEvent");
    if (request->isType(Request::GetPolarity))
        document.getPolarity() = QuorinDriver_Generic_Polarity(reply);
    if (request->isType(Request::GetUserData))
        document.getUserData() = QuorinDriver_Generic_UserData(model, reply);
    if (request->isType(Request::GetPositiveUserData))
        document.getPositiveUserData() = QuorinDriver_Generic_UserData(model, reply);
    if (request->isType(Request::GetNegativeUserData))
        document.getNegativeUserData() = QuorinDriver_Generic_UserData(model, reply);
    // Converted once, on arrival: a calibration block or polarity that arrives later does not
    // change a state already stored.
    if (request->isType(Request::GetSupplyState))
        document.getSupplyState() = QuorinDriver_Generic_SupplyState(reply, document.activeUserData());
}
