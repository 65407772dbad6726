/*
 * Sends the Mod commands and brings their replies back into the Document. A command leaves through
 * send() or sendRequest(), and its answer arrives later as an event in customEvent(), so callers
 * get no data from the call itself. start() takes its payload from the Document, which must
 * therefore be set before the stream is started.
 */
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"

#include "frontend/mod/Tarsil_Mod_Document.h"

#include "device/DeviceRequestEvent.h"
#include "drivers/mod/Tarsil_Mod_DriverCommRequest.h"

#include <boost/make_shared.hpp>

Tarsil_Mod_RequestDispatcher::Tarsil_Mod_RequestDispatcher() : m_pDocument(nullptr) {}

Tarsil_Mod_RequestDispatcher::~Tarsil_Mod_RequestDispatcher() {}

// The pointer is kept without ownership; null makes start() send nothing and read replies go
// undecoded.
void Tarsil_Mod_RequestDispatcher::setDocument(Tarsil_Mod_Document* document)
{
    m_pDocument = document;
}

DeviceResult Tarsil_Mod_RequestDispatcher::send(int command, const QByteArray& payload,
                                                const void* owner)
{
    const auto request = boost::make_shared<Tarsil_Mod_DriverCommRequest>(char(command));
    request->setPayload(payload);
    return sendRequest(closeRequest(request, owner), owner);
}

void Tarsil_Mod_RequestDispatcher::start()
{
    Q_ASSERT(m_pDocument);
    if (!m_pDocument)
        return;
    awaitRunStart(StartStream);
    send(StartStream, m_pDocument->getSampling().toRawData(), this);
}

boost::shared_ptr<DeviceDefaultCommRequest> Tarsil_Mod_RequestDispatcher::stopRequest() const
{
    return boost::make_shared<Tarsil_Mod_DriverCommRequest>(char(StopStream));
}

void Tarsil_Mod_RequestDispatcher::requestStop()
{
    // Posted with a null owner, unlike the start command, which names the dispatcher.
    sendRequest(stopRequest(), nullptr);
}

void Tarsil_Mod_RequestDispatcher::finished() {}

void Tarsil_Mod_RequestDispatcher::prepareForClose()
{
    // The stop is the close's own request: the close waits for its answer, so that the program
    // never ends with the instrument still streaming.
    beginClose();
    sendStopAtClose();
}

void Tarsil_Mod_RequestDispatcher::customEvent(QEvent* event)
{
    // The base class sees the event first; only an event it handles is looked at for a reply to
    // decode.
    if (!handleRequestEvent(event)) {
        QObject::customEvent(event);
        return;
    }
    DeviceRequestEvent* const pFTDEvent = dynamic_cast<DeviceRequestEvent*>(event);
    Q_ASSERT(pFTDEvent);
    if (!pFTDEvent || !pFTDEvent->request() || !m_pDocument)
        return;
    const DeviceICommRequestPtr request = pFTDEvent->request();
    // The cast brings the command to 0 to 255 whatever the signedness of char, so it compares
    // correctly with the enum.
    const quint8 command = quint8(request->command());
    // The whole block is replaced, so a later start() sends the settings just read.
    if (command == ReadSampling)
        m_pDocument->getSampling() = Tarsil_Mod_DriverSampling(request->returnData());
    if (command == ReadExtension)
        m_pDocument->getExtension() = Tarsil_Mod_DriverExtension(request->returnData());
}
