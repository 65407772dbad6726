/*
 * Turns family commands into requests and stores the replies in the Document. Each run is framed
 * by the Document's action lists: start executes the pre-start and post-start ones around the
 * SetSampling command, finished the post-stop ones. Replies arrive as events in customEvent, which
 * picks the block to overwrite by the command byte. The Document must be set before start, and its
 * user data and polarity take part in encoding and decoding the sampling block.
 */
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"

typedef QuorinDriver_Alto_CommRequest Request;

Tarsil_QuorinAlto_RequestDispatcher::Tarsil_QuorinAlto_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinAlto_RequestDispatcher::~Tarsil_QuorinAlto_RequestDispatcher() {}

DeviceResult Tarsil_QuorinAlto_RequestDispatcher::sendCommand(int command, const QByteArray& payload,
                                                              const void* owner)
{
    boost::shared_ptr<Request> request(new Request(char(command)));
    request->setPayload(payload);
    // The request passes through closeRequest before it is sent; requestStop calls sendRequest
    // directly instead.
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_QuorinAlto_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    // The assertion vanishes in release builds, so this check is what stops a start without a
    // Document there.
    if (!m_pDocument)
        return;
    beginRun({Request::SetSampling});
    // The pre-start actions come before the sampling block, because that block is the command that
    // starts the run.
    executeActions(m_pDocument->getPreStartActions());
    awaitRunStart(Request::SetSampling);
    sendCommand(Request::SetSampling,
                m_pDocument->getSampling().toRawData(m_pDocument->getUserData(),
                                                     m_pDocument->getPolarity()),
                this);
    executeActions(m_pDocument->getPostStartActions());
}

boost::shared_ptr<DeviceDefaultCommRequest> Tarsil_QuorinAlto_RequestDispatcher::stopRequest() const
{
    return boost::shared_ptr<DeviceDefaultCommRequest>(new Request(char(Request::StopMeasurement)));
}

void Tarsil_QuorinAlto_RequestDispatcher::requestStop()
{
    sendRequest(stopRequest(), nullptr);
}

void Tarsil_QuorinAlto_RequestDispatcher::finished()
{
    if (m_pDocument)
        executeActions(m_pDocument->getPostStopActions());
}

void Tarsil_QuorinAlto_RequestDispatcher::prepareForClose()
{
    // Closing is announced to the base class before the last command goes out.
    beginClose();
    sendCommand(Request::OutputOff, QByteArray(), closeOwner());
}

void Tarsil_QuorinAlto_RequestDispatcher::customEvent(QEvent* event)
{
    // An event the base class does not take as a request event goes on to QObject and is not
    // decoded.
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
    Tarsil_QuorinAlto_Document& document = *m_pDocument;

    // Commands are built from a char, which may be signed: 0x90 would then read as -112. The cast
    // brings it back to 0 to 255, so that it matches the case labels.
    switch (quint8(request->command())) {
    case Request::GetSampling:
        // The sweep words come back as supply codes: decoded with the calibration block and
        // polarity they were encoded with.
        document.getSampling() =
            QuorinDriver_Alto_Sampling(reply, document.getUserData(), document.getPolarity());
        break;
    case Request::GetPWM:
        document.getPWM() = QuorinDriver_Alto_PWM(reply);
        break;
    case Request::GetPWMFrequency:
        document.getPWMFrequency() = QuorinDriver_Alto_PWMFrequency(reply);
        break;
    case Request::GetPolarity:
        document.getPolarity() = QuorinDriver_Alto_Polarity(reply);
        break;
    case Request::GetUserData:
        document.getUserData() = QuorinDriver_Alto_UserData(reply);
        break;
    case Request::GetSupplyState:
        // Decoded with the user data held now, so a GetUserData reply has to be in before this one
        // for its calibration to count.
        document.getSupplyState() = QuorinDriver_Alto_SupplyState(reply, document.getUserData());
        break;
    case Request::GetVoltage:
        // Nothing posts this read: its reply has no place in the Document.
        qWarning("ASSERT: \"reply to 0x40 unexpected\" in Tarsil_QuorinAlto_RequestDispatcher::customEvent");
        break;
    default:
        break;
    }
}
