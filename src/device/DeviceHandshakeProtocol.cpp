#include "device/DeviceHandshakeProtocol.h"

#include "device/DeviceRequestEvent.h"

#include <QMutexLocker>
#include <QtGlobal>

const int DeviceHandshakeProtocol::DiscardChunkSize;

DeviceHandshakeProtocol::DeviceHandshakeProtocol() : m_stop(false), m_relay(new DeviceEventRelay)
{
}

DeviceHandshakeProtocol::~DeviceHandshakeProtocol()
{
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_attachedSocket.reset();
        m_stop = true;
    }
    QThread::wait();
    m_relay->release();
}

void DeviceHandshakeProtocol::setPollInterval(int)
{
}

bool DeviceHandshakeProtocol::isRunning() const
{
    return QThread::isRunning();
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

void DeviceHandshakeProtocol::start()
{
    if (!isRunning())
        QThread::start(QThread::InheritPriority);
}

bool DeviceHandshakeProtocol::stop()
{
    if (!isRunning())
        return false;
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    const bool ended = QThread::wait();
    QMutexLocker lock(&m_mutex);
    m_stop = false;
    return ended;
}

DeviceISocketPtr DeviceHandshakeProtocol::socket()
{
    QMutexLocker lock(&m_mutex);
    return m_socket;
}

void DeviceHandshakeProtocol::post(const DeviceICommRequestPtr& request, QObject* receiver)
{
    Q_ASSERT(request);
    QueueEntry entry(request->id(), request, receiver);
    start();
    QMutexLocker lock(&m_mutex);
    m_queue.prepend(entry);
}

void DeviceHandshakeProtocol::clearQueue()
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
}

bool DeviceHandshakeProtocol::isIdle()
{
    if (!isRunning())
        return true;
    QMutexLocker lock(&m_mutex);
    return m_queue.isEmpty();
}

void DeviceHandshakeProtocol::waitIdle()
{
    while (!isIdle())
        QThread::msleep(1);
}

void DeviceHandshakeProtocol::attach(const DeviceISocketPtr& socket)
{
    DeviceISocketPtr attached;
    {
        QMutexLocker lock(&m_mutex);
        m_attachedSocket.reset();
        if (socket)
            m_attachedSocket = socket->clone();
        attached = m_attachedSocket;
    }

    if (attached) {
        attached->prepareForHandshake();
        bool queued;
        {
            QMutexLocker lock(&m_mutex);
            queued = !m_queue.isEmpty();
        }
        if (queued)
            start();
        return;
    }

    if (isRunning())
        QThread::wait(5000);
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
}

void DeviceHandshakeProtocol::readAcknowledge(const DeviceISocketPtr& socket,
                                              const DeviceICommRequestPtr& request)
{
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
        m_socket = m_attachedSocket;
        socket = m_socket;
    }
    Q_ASSERT_X(socket, "DeviceHandshakeProtocol::exchange", "no socket attached");

    try {
        if (!socket || !socket->isOpen())
            throw DeviceResult::error(QStringLiteral("Device not open."));

        const DeviceSocketStatus status = socket->status();
        if (status.state == DeviceSocketStatus::StateRead && status.rxQueueBytes > 0) {
            // Late bytes of an earlier exchange: take them off the line in pieces the socket
            // can read at once, then refuse this exchange.
            QByteArray chunk(DiscardChunkSize, 0);
            int remaining = status.rxQueueBytes;
            while (remaining > 0) {
                const int count = qMin(remaining, int(DiscardChunkSize));
                socket->read(chunk.data(), count);
                remaining -= count;
            }
            throw DeviceResult::error(QStringLiteral("Unexpected received data."));
        }

        socket->writeByte(request->command());

        if (request->isRaw()) {
            Q_ASSERT_X(request->getExpectedReturnDataCount() == 0, "DeviceHandshakeProtocol::exchange",
                       "pRequest->getExpectedReturnDataCount() == 0");
            socket->write(request->payload());
            return DeviceResult();
        }

        readAcknowledge(socket, request);
        if (socket->write(request->payload()) > 0)
            readAcknowledge(socket, request);

        if (request->hasCustomReply()) {
            const DeviceResult reply = request->readReply(socket);
            if (!reply.isOk())
                throw reply;
        } else {
            const int count = request->getExpectedReturnDataCount();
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

void DeviceHandshakeProtocol::run()
{
    for (;;) {
        bool queued;
        {
            QMutexLocker lock(&m_mutex);
            m_socket = m_attachedSocket;
            if (!m_socket || m_stop)
                return;
            queued = !m_queue.isEmpty();
        }
        while (queued) {
            QueueEntry entry;
            {
                QMutexLocker lock(&m_mutex);
                if (m_queue.isEmpty())
                    break; // cleared meanwhile
                entry = m_queue.last();
                m_socket = m_attachedSocket;
                if (!m_socket)
                    return;
            }

            const DeviceResult result = exchange(entry.request);
            if (!entry.receiver.isNull())
                m_relay->deliver(entry.receiver, new DeviceRequestEvent(entry.request, result));

            QMutexLocker lock(&m_mutex);
            if (!m_queue.isEmpty() && m_queue.last().request == entry.request)
                m_queue.removeLast();
            queued = !m_queue.isEmpty();
        }
        QThread::msleep(2);
    }
}
