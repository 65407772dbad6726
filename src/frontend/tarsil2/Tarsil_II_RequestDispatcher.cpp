/*
 * Turns the document's values into device requests and writes the replies to read commands back
 * into the document. Outgoing commands are built here and handed to the base class, which also
 * keeps track of the run; replies come back later as events in customEvent. The document must be
 * set before start or finished is called, since both assert it.
 */
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"

#include "frontend/tarsil2/Tarsil_II_Document.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"

#include <boost/make_shared.hpp>

Tarsil_II_RequestDispatcher::Tarsil_II_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_II_RequestDispatcher::~Tarsil_II_RequestDispatcher() {}

// Only the pointer is kept and the document is never deleted here. While it is null, customEvent
// drops the replies it gets.
void Tarsil_II_RequestDispatcher::setDocument(Tarsil_II_Document* document)
{
    m_pDocument = document;
}

DeviceResult Tarsil_II_RequestDispatcher::send(int command, const QByteArray& payload,
                                               const void* owner)
{
    const auto request = boost::make_shared<Tarsil_II_DriverCommRequest>(char(command));
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_II_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    // Names both start commands, although only the one for the document's mode is sent below.
    beginRun({WriteTriggerLevel, StartSampling, StartStopwatch});
    executeActions(m_pDocument->getPreStartActions());
    send(WriteTriggerLevel, m_pDocument->getTriggerLevel().toRawData(), this);
    const int mode = m_pDocument->getMode();
    // The mode is checked again below, so where assertions are compiled out any other mode sends
    // no start command.
    Q_ASSERT(mode == Tarsil_II_Document::ModeSampling || mode == Tarsil_II_Document::ModeStopwatch);
    if (mode == Tarsil_II_Document::ModeSampling) {
        // Named before the command is sent, so the wait is already set up when an answer can
        // arrive.
        awaitRunStart(StartSampling);
        send(StartSampling, m_pDocument->getSampling().toRawData(), this);
    } else if (mode == Tarsil_II_Document::ModeStopwatch) {
        awaitRunStart(StartStopwatch);
        send(StartStopwatch, m_pDocument->getStopwatch().toRawData(), this);
    }
    executeActions(m_pDocument->getPostStartActions());
}

boost::shared_ptr<DeviceDefaultCommRequest> Tarsil_II_RequestDispatcher::stopRequest() const
{
    return boost::make_shared<Tarsil_II_DriverCommRequest>(char(Stop));
}

void Tarsil_II_RequestDispatcher::requestStop()
{
    // Goes straight to sendRequest and so, unlike the commands from send, does not pass through
    // closeRequest.
    sendRequest(stopRequest(), nullptr);
}

void Tarsil_II_RequestDispatcher::finished()
{
    Q_ASSERT(m_pDocument);
    executeActions(m_pDocument->getPostStopActions());
}

void Tarsil_II_RequestDispatcher::prepareForClose()
{
    // The program never ends with the instrument still streaming its run.
    beginClose();
    sendStopAtClose();
}

void Tarsil_II_RequestDispatcher::customEvent(QEvent* event)
{
    // The base class sees the event first; what it does not recognise goes on to QObject and never
    // reaches the decoding below.
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    const QByteArray data = request->returnData();
    Tarsil_II_Document& document = *m_pDocument;
    // Only read commands change the document. Replies to writes, starts and the stop end in the
    // default branch.
    switch (quint8(request->command())) {
    case ReadSampling:
        document.getSampling() = Tarsil_II_DriverSampling(data);
        break;
    case ReadStopwatch:
        document.getStopwatch() = Tarsil_II_DriverStopwatch(data);
        break;
    case ReadPWMFrequency:
        document.getPWMFrequency() = Tarsil_II_DriverPWMFrequency(data);
        break;
    case ReadPWM1:
        // The present PWM value goes into the new one, so the result can depend on what the
        // document held; the non-PWM reads use the reply alone.
        document.getPWM1() = Tarsil_II_DriverPWM(data, document.getPWM1());
        break;
    case ReadPWM2:
        document.getPWM2() = Tarsil_II_DriverPWM(data, document.getPWM2());
        break;
    case ReadDAC1:
        document.getDAC1() = Tarsil_II_DriverDAC(data);
        break;
    case ReadDAC2:
        document.getDAC2() = Tarsil_II_DriverDAC(data);
        break;
    case ReadTriggerLevel:
        document.getTriggerLevel() = Tarsil_II_DriverTriggerLevel(data);
        break;
    case ReadUserData:
        document.getUserData() = Tarsil_II_DriverUserData(data);
        break;
    case ReadDACCalibration:
        document.getDACCalibration() = Tarsil_II_DriverDACCalibration(data);
        break;
    default:
        break;
    }
}
