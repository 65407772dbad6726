/*
 * Drives a Trio supply from the values in the document and writes the supply's replies back into
 * it. sendCommand wraps a command and its payload in a request for the base class, and start uses
 * it for the ranges and the start command of a run. Replies arrive in customEvent, which
 * overwrites the matching part of the document. The document is null after construction, so it has
 * to be set before start.
 */
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"

Tarsil_QuorinTrio_RequestDispatcher::Tarsil_QuorinTrio_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_QuorinTrio_RequestDispatcher::~Tarsil_QuorinTrio_RequestDispatcher() {}

DeviceResult Tarsil_QuorinTrio_RequestDispatcher::sendCommand(int command, const QByteArray& payload,
                                                              const void* owner)
{
    boost::shared_ptr<QuorinDriver_Trio_CommRequest> request(new QuorinDriver_Trio_CommRequest(command));
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_QuorinTrio_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    // Where assertions are compiled out, a start without a document sends nothing.
    if (!m_pDocument)
        return;
    beginRun({SetSampling, StartMeasurement});
    executeActions(m_pDocument->getPreStartActions());
    // Both payloads are read after the pre-start actions have been executed, and the ranges go out
    // before the start command so that the run begins with them.
    sendCommand(SetSampling, m_pDocument->getSampling().toRawData(), this);
    // Announced before the command is sent, so that its answer cannot come ahead of the wait.
    awaitRunStart(StartMeasurement);
    sendCommand(StartMeasurement, m_pDocument->getRunMeasurement().toRawData(), this);
    executeActions(m_pDocument->getPostStartActions());
}

boost::shared_ptr<DeviceDefaultCommRequest> Tarsil_QuorinTrio_RequestDispatcher::stopRequest() const
{
    return boost::shared_ptr<DeviceDefaultCommRequest>(new QuorinDriver_Trio_CommRequest(StopMeasurement));
}

void Tarsil_QuorinTrio_RequestDispatcher::requestStop()
{
    // Sent with no owner, unlike the run's own commands, which name this dispatcher.
    sendRequest(stopRequest(), nullptr);
}

void Tarsil_QuorinTrio_RequestDispatcher::finished()
{
    if (m_pDocument)
        executeActions(m_pDocument->getPostStopActions());
}

void Tarsil_QuorinTrio_RequestDispatcher::prepareForClose()
{
    beginClose();
    // The outputs are switched off ahead of the bus; the commands carry no payload.
    for (int command : {Output1Off, Output2Off, Output3Off, HVBusOff})
        sendCommand(command, QByteArray(), closeOwner());
}

void Tarsil_QuorinTrio_RequestDispatcher::customEvent(QEvent* event)
{
    // The base class sees every event first; one it does not handle goes to QObject and is never
    // decoded here.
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
    Tarsil_QuorinTrio_Document& document = *m_pDocument;

    // Only the low byte of the command selects the case. Replies to the set, start, stop and off
    // commands have no case and leave the document unchanged.
    switch (quint8(request->command())) {
    case GetSampling:
        document.getSampling() = QuorinDriver_Trio_Sampling(reply);
        break;
    case GetPWM1:
        document.getPWM1() = QuorinDriver_Trio_PWM(reply);
        break;
    case GetPWM2:
        document.getPWM2() = QuorinDriver_Trio_PWM(reply);
        break;
    case GetPWMFrequency:
        document.getPWMFrequency() = QuorinDriver_Trio_PWMFrequency(reply);
        break;
    case GetVoltage1:
        // The voltage parts are decoded by firmware version as well as by content, unlike the
        // other replies.
        document.getVoltage1() = QuorinDriver_Trio_Voltage(reply, getFirmwareVersion());
        break;
    case GetVoltage2:
        document.getVoltage2() = QuorinDriver_Trio_Voltage(reply, getFirmwareVersion());
        break;
    case GetVoltage3:
        document.getVoltage3() = QuorinDriver_Trio_Voltage(reply, getFirmwareVersion());
        break;
    case GetUserData:
        document.getUserData() = QuorinDriver_Trio_UserData(reply);
        break;
    case GetSupplyState:
        document.getSupplyState() = QuorinDriver_Trio_SupplyState(reply);
        break;
    case GetRunMeasurement:
        document.getRunMeasurement() = QuorinDriver_Trio_RunMeasurement(reply);
        break;
    default:
        break;
    }
}
