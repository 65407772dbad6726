/*
 * Runs each request as a lock-step dialogue on the attached socket, all of it inside exchange. A
 * failure at any step, thrown by the socket or raised from a refused acknowledge, is a
 * DeviceResult that ends the dialogue there and becomes the return value. The stream, receiver and
 * observer setters only assert, so in a release build they do nothing.
 */
#include "device/DeviceHandshakeProtocol.h"

#include "device/DeviceProtocolSettings.h"

#include <QMutexLocker>
#include <QtGlobal>

const int DeviceHandshakeProtocol::DiscardChunkSize;

DeviceHandshakeProtocol::DeviceHandshakeProtocol() = default;

DeviceHandshakeProtocol::~DeviceHandshakeProtocol()
{
    // Must happen here: the worker uses this class's overrides and m_ioMutex, which are gone by
    // the time the base destructor runs.
    shutDown();
}

void DeviceHandshakeProtocol::setPollInterval(int)
{
}

void DeviceHandshakeProtocol::registerStreamReceiver(int, QObject*)
{
    Q_ASSERT_X(false, "DeviceHandshakeProtocol", "the handshake protocol carries no stream");
}

void DeviceHandshakeProtocol::unregisterStreamReceiver(int)
{
    Q_ASSERT_X(false, "DeviceHandshakeProtocol", "the handshake protocol carries no stream");
}

void DeviceHandshakeProtocol::setErrorReceiver(QObject*)
{
    Q_ASSERT_X(false, "DeviceHandshakeProtocol", "the handshake protocol has no error receiver");
}

void DeviceHandshakeProtocol::setRequestObserver(IRequestObserver*)
{
    Q_ASSERT_X(false, "DeviceHandshakeProtocol", "the handshake protocol has no request observer");
}

void DeviceHandshakeProtocol::setStreamReader(IStreamReader*)
{
    Q_ASSERT_X(false, "DeviceHandshakeProtocol", "the handshake protocol carries no stream");
}

void DeviceHandshakeProtocol::prepareSocket(const DeviceISocketPtr& socket)
{
    socket->prepareForHandshake();
}

bool DeviceHandshakeProtocol::betweenRequests()
{
    waitForWork(DeviceProtocolSettings::instance().idleWaitMs);
    return true;
}

void DeviceHandshakeProtocol::readAcknowledge(const DeviceISocketPtr& socket,
                                              const DeviceICommRequestPtr& request)
{
    // The read gives exactly one byte or throws, so at(0) is valid.
    const QByteArray ack = socket->read(1);
    const DeviceResult status = request->checkStatus(static_cast<unsigned char>(ack.at(0)));
    if (!status.isOk())
        throw status;
}

DeviceResult DeviceHandshakeProtocol::exchange(const DeviceICommRequestPtr& request)
{
    Q_ASSERT(request);
    QMutexLocker io(&m_ioMutex);
    DeviceISocketPtr socket;
    {
        QMutexLocker lock(&m_mutex);
        // A newly attached socket takes effect at the next exchange; the local pointer keeps this
        // one alive without holding m_mutex during the transfer.
        m_socket = m_attachedSocket;
        socket = m_socket;
    }
    Q_ASSERT_X(socket, "DeviceHandshakeProtocol::exchange", "no socket attached");

    try {
        if (!socket || !socket->isOpen())
            throw DeviceResult::error(QStringLiteral("Device not open."));

        // Tested before the check for stale bytes, so waiting input cannot make a purge fail.
        if (request->purgesInput()) {
            socket->purge();
            request->finish(DeviceResult());
            return DeviceResult();
        }

        const DeviceSocketStatus status = socket->status();
        if (status.state == DeviceSocketStatus::StateRead && status.rxQueueBytes > 0) {
            // Late bytes of an earlier exchange: take them off the line in pieces the socket
            // can read at once, then refuse this exchange.
            QByteArray chunk(DiscardChunkSize, 0);
            // Counts only what was queued at the status query: 2500 bytes go as 1024, 1024 and
            // 452. Later arrivals are left for the next exchange to find.
            int remaining = status.rxQueueBytes;
            while (remaining > 0) {
                const int count = qMin(remaining, int(DiscardChunkSize));
                socket->read(chunk.data(), count);
                remaining -= count;
            }
            // Thrown before the command byte is written, so the instrument has seen nothing of
            // this request.
            throw DeviceResult::error(QStringLiteral("Unexpected received data."));
        }

        socket->writeByte(request->command());

        if (request->isRaw()) {
            Q_ASSERT_X(request->getExpectedReturnDataCount() == 0, "DeviceHandshakeProtocol::exchange",
                       "request->getExpectedReturnDataCount() == 0");
            socket->write(request->payload());
            return DeviceResult();
        }

        // A refused command throws here and its payload is never sent.
        readAcknowledge(socket, request);
        // An empty payload writes 0 bytes, and waiting for a second acknowledge would then fail.
        if (socket->write(request->payload()) > 0)
            readAcknowledge(socket, request);

        if (request->hasCustomReply()) {
            const DeviceResult reply = request->readReply(socket);
            if (!reply.isOk())
                throw reply;
        } else {
            const int count = request->getExpectedReturnDataCount();
            // With a count of 0 nothing is read and setReturnData is not called.
            if (count > 0) {
                QByteArray data(count, 0);
                socket->read(data.data(), count);
                request->setReturnData(data);
            }
        }
        return DeviceResult();
    } catch (const DeviceResult& result) {
        return result;
    }
}
