#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"

#include "frontend/tarsil1/Tarsil_I_Document.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"

#include <boost/make_shared.hpp>

Tarsil_I_RequestDispatcher::Tarsil_I_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_I_RequestDispatcher::~Tarsil_I_RequestDispatcher() {}

void Tarsil_I_RequestDispatcher::setDocument(Tarsil_I_Document* document)
{
    m_pDocument = document;
}

DeviceResult Tarsil_I_RequestDispatcher::send(int command, const QByteArray& payload,
                                              const void* owner)
{
    const auto request = boost::make_shared<Tarsil_I_DriverCommRequest>(char(command));
    // The payload goes in before closeRequest, which is given the request with its full content.
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_I_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    // Both start commands are named here, because the mode is read only after the pre-start
    // actions have been executed.
    beginRun({StartSampling, StartStopwatch});
    executeActions(m_pDocument->getPreStartActions());
    const int mode = m_pDocument->getMode();
    Q_ASSERT(mode == Tarsil_I_Document::ModeSampling || mode == Tarsil_I_Document::ModeStopwatch);
    if (mode == Tarsil_I_Document::ModeSampling) {
        // Announced before the send, so that the wait is in place before an answer can arrive.
        awaitRunStart(StartSampling);
        send(StartSampling, m_pDocument->getSampling().toRawData(), this);
    } else if (mode == Tarsil_I_Document::ModeStopwatch) {
        awaitRunStart(StartStopwatch);
        send(StartStopwatch, m_pDocument->getStopwatch().toRawData(), this);
    }
    executeActions(m_pDocument->getPostStartActions());
}

boost::shared_ptr<DeviceDefaultCommRequest> Tarsil_I_RequestDispatcher::stopRequest() const
{
    return boost::make_shared<Tarsil_I_DriverCommRequest>(char(Stop));
}

void Tarsil_I_RequestDispatcher::requestStop()
{
    sendRequest(stopRequest(), nullptr);
}

void Tarsil_I_RequestDispatcher::finished()
{
    Q_ASSERT(m_pDocument);
    executeActions(m_pDocument->getPostStopActions());
}

void Tarsil_I_RequestDispatcher::prepareForClose()
{
    // The program never ends with the instrument still streaming its run.
    beginClose();
    sendStopAtClose();
}

void Tarsil_I_RequestDispatcher::customEvent(QEvent* event)
{
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    // Without a Document the decoded values have nowhere to go, so the reply ends here, after
    // handleRequestEvent has dealt with it.
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    const QByteArray data = request->returnData();
    // The command is converted to an unsigned byte because a plain char may be signed: a code of
    // 0x90 would otherwise compare as -112 and miss its case.
    switch (quint8(request->command())) {
    case ReadSampling:
        m_pDocument->getSampling() = Tarsil_I_DriverSampling(data);
        break;
    case ReadStopwatch:
        m_pDocument->getStopwatch() = Tarsil_I_DriverStopwatch(data);
        break;
    case ReadPWM:
        m_pDocument->getPWM() = Tarsil_I_DriverPWM(data);
        break;
    case ReadDAC:
        m_pDocument->getDAC() = Tarsil_I_DriverDAC(data);
        break;
    case ReadUserData:
        m_pDocument->getUserData() = Tarsil_I_DriverUserData(data);
        break;
    // Replies to other commands, such as writes and starts, change nothing in the Document.
    default:
        break;
    }
}
