#include "device/DevicePacketProtocol.h"

#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DeviceRequestEvent.h"
#include "device/Idler.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

const quint8 TypeReply = 0x05;
const quint8 TypeStreamShort = 0x07;
const quint8 TypeStreamDoubled = 0x08;
const quint8 TypeLong = 0x0A;

DeviceResult corruptedStream()
{
    return DeviceResult::error(QStringLiteral("Communication stream is corrupted."));
}

} // namespace

const quint32 DevicePacketProtocol::MaxPacketLength;
const int DevicePacketProtocol::ReplyTimeoutMs;
const int DevicePacketProtocol::FastPollWindowMs;

DevicePacketProtocol::DevicePacketProtocol()
    : m_stop(false), m_pollInterval(5), m_requestObserver(nullptr), m_streamReader(nullptr),
      m_readerPassed(false), m_relay(new DeviceEventRelay)
{
}

DevicePacketProtocol::~DevicePacketProtocol()
{
    // Never leave the worker running on a destroyed object: drop what is queued, take the
    // socket away and join the worker.
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        m_attachedSocket.reset();
        m_stop = true;
    }
    QThread::wait();
    m_relay->release();
}

void DevicePacketProtocol::setPollInterval(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_pollInterval = ms;
}

bool DevicePacketProtocol::isRunning() const
{
    return QThread::isRunning();
}

void DevicePacketProtocol::registerStreamReceiver(int streamId, QObject* receiver)
{
    QMutexLocker lock(&m_mutex);
    m_streamReceivers[streamId] = receiver;
}

void DevicePacketProtocol::unregisterStreamReceiver(int streamId)
{
    QMutexLocker lock(&m_mutex);
    m_streamReceivers.remove(streamId);
}

void DevicePacketProtocol::setErrorReceiver(QObject* receiver)
{
    QMutexLocker lock(&m_mutex);
    m_errorReceiver = receiver;
}

void DevicePacketProtocol::setRequestObserver(IRequestObserver* observer)
{
    Q_ASSERT_X(!isRunning(), "DevicePacketProtocol::setRequestObserver", "!isRunning()");
    m_requestObserver = observer;
}

void DevicePacketProtocol::setStreamReader(IStreamReader* reader)
{
    {
        QMutexLocker lock(&m_mutex);
        m_streamReader = reader;
        m_readerPassed = false;
    }
    if (QThread::currentThread() == this)
        return;
    // Wait until the worker has passed its reading point once more, so the old reader is no
    // longer in use.
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_readerPassed)
                return;
        }
        if (!isRunning())
            return;
        Idler::sleep(1);
    }
}

void DevicePacketProtocol::startWorker(const DeviceISocketPtr& socket)
{
    if (!socket || isRunning())
        return;
    QThread::start(static_cast<QThread::Priority>(socket->threadPriority()));
}

void DevicePacketProtocol::start()
{
    DeviceISocketPtr socket;
    {
        QMutexLocker lock(&m_mutex);
        socket = m_socket;
    }
    startWorker(socket);
}

bool DevicePacketProtocol::stop()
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

DeviceISocketPtr DevicePacketProtocol::socket()
{
    QMutexLocker lock(&m_mutex);
    return m_socket;
}

void DevicePacketProtocol::post(const DeviceICommRequestPtr& request, QObject* receiver)
{
    Q_ASSERT(request);
    QueueEntry entry(request->id(), request, receiver);
    if (!isRunning()) {
        DeviceISocketPtr socket;
        {
            QMutexLocker lock(&m_mutex);
            socket = m_socket;
        }
        Q_ASSERT_X(socket, "DevicePacketProtocol::post", "no socket to start the worker on");
        startWorker(socket);
    }
    QMutexLocker lock(&m_mutex);
    m_queue.prepend(entry);
}

void DevicePacketProtocol::clearQueue()
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
}

bool DevicePacketProtocol::isIdle()
{
    if (!isRunning())
        return true;
    QMutexLocker lock(&m_mutex);
    return m_queue.isEmpty();
}

void DevicePacketProtocol::waitIdle()
{
    while (!isIdle())
        Idler::sleep(1);
}

void DevicePacketProtocol::attach(const DeviceISocketPtr& socket)
{
    DeviceISocketPtr attached;
    {
        QMutexLocker lock(&m_mutex);
        m_attachedSocket.reset();
        if (socket) {
            m_attachedSocket = socket->clone();
            if (!isRunning())
                m_socket = m_attachedSocket;
        }
        attached = m_attachedSocket;
    }

    if (attached) {
        attached->prepareForPackets();
        bool queued;
        {
            QMutexLocker lock(&m_mutex);
            queued = !m_queue.isEmpty();
        }
        if (queued)
            startWorker(attached);
        return;
    }

    // Detach: the worker notices the missing socket at its next lock point.
    if (isRunning())
        QThread::wait(5000);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
    }
    // The receive state belongs to whoever holds the socket: clear it only between two uses,
    // even when the worker has not ended yet.
    QMutexLocker io(&m_ioMutex);
    clearReceiveState();
}

void DevicePacketProtocol::clearReceiveState()
{
    m_currentPacketHeaderData.clear();
    m_currentPacket = Packet();
    m_pendingRequests.clear();
    m_replies.clear();
}

DeviceResult DevicePacketProtocol::exchange(const DeviceICommRequestPtr& request)
{
    Q_ASSERT(request);
    m_exchangesWaiting.ref();
    QMutexLocker io(&m_ioMutex);
    m_exchangesWaiting.deref();
    DeviceISocketPtr socket;
    {
        QMutexLocker lock(&m_mutex);
        m_socket = m_attachedSocket;
        socket = m_socket;
    }

    try {
        if (!socket)
            throw DeviceResult::error(QStringLiteral("Invalid communication handle."));

        if (request->isRaw()) {
            socket->writeByte(request->command());
            socket->write(request->payload());
            request->finish(DeviceResult());
            return DeviceResult();
        }

        const int id = request->id();
        const QByteArray payload = request->payload();
        QByteArray frame;
        frame.reserve(8 + payload.size());
        frame.append(char(TypeReply));
        appendUInt32LE(frame, id);
        frame.append(request->command());
        appendUInt16LE(frame, payload.size());
        frame.append(payload);
        socket->write(frame);

        m_pendingRequests.insert(id, request);
        QElapsedTimer timer;
        timer.start();
        while (!m_replies.contains(id)) {
            receive(socket);
            if (!m_replies.contains(id) && timer.elapsed() >= ReplyTimeoutMs) {
                m_pendingRequests.remove(id);
                throw DeviceResult::error(QStringLiteral("Communication timed out"));
            }
        }

        const Packet reply = m_replies.take(id);
        m_pendingRequests.remove(id);

        const DeviceResult status = request->checkStatus(reply.status);
        if (!status.isOk())
            throw status;

        if (request->hasCustomReply()) {
            const DeviceResult parsed = request->parseReply(reply.data);
            if (!parsed.isOk())
                throw parsed;
        } else {
            if (reply.data.size() != request->getExpectedReturnDataCount())
                throw DeviceResult::error(QStringLiteral("Unexpected packet length."));
            request->setReturnData(reply.data);
        }

        request->finish(DeviceResult());
        return DeviceResult();
    } catch (const DeviceResult& result) {
        request->finish(result);
        return result;
    }
}

bool DevicePacketProtocol::receive(const DeviceISocketPtr& socket)
{
    try {
        // A failing queue query is a broken stream like any other: it forgets what was
        // pending too.
        if (socket->bytesAvailable() <= 0)
            return false;
        for (;;) {
            readPacket(socket);
            dispatchPacket();
            m_currentPacketHeaderData.clear();
            m_currentPacket.data.clear();
            if (!m_replies.isEmpty())
                return true;
            // On a saturated line the queue may never run empty: a waiting synchronous
            // exchange gets the socket after every packet.
            if (m_exchangesWaiting.loadAcquire() > 0)
                return true;
            if (socket->bytesAvailable() <= 0)
                return true;
        }
    } catch (const DeviceResult&) {
        clearReceiveState();
        throw;
    }
}

void DevicePacketProtocol::readPacket(const DeviceISocketPtr& socket)
{
    m_currentPacketHeaderData = socket->read(1);
    Q_ASSERT_X(m_currentPacketHeaderData.count() == 1, "DevicePacketProtocol",
               "m_currentPacketHeaderData.count() == 1");
    if (m_currentPacketHeaderData.count() != 1)
        throw corruptedStream();

    const quint8 type = quint8(m_currentPacketHeaderData.at(0));
    int headerLength;
    switch (type) {
    case TypeReply:
    case TypeStreamDoubled:
        headerLength = 8;
        break;
    case TypeLong:
        headerLength = 10;
        break;
    case TypeStreamShort:
        headerLength = 2;
        break;
    default:
        throw corruptedStream();
    }
    m_currentPacketHeaderData.append(socket->read(headerLength - 1));
    Q_ASSERT(m_currentPacketHeaderData.count() == headerLength);
    if (m_currentPacketHeaderData.count() != headerLength)
        throw corruptedStream();

    const QByteArray& header = m_currentPacketHeaderData;
    Packet& packet = m_currentPacket;
    packet = Packet();
    packet.type = type;
    switch (type) {
    case TypeReply:
        packet.id = quint32(readUInt32LE(header, 1));
        packet.status = quint8(header.at(5));
        packet.length = readUInt16LE(header, 6);
        break;
    case TypeLong: {
        packet.id = quint32(readUInt32LE(header, 1));
        packet.status = quint8(header.at(5));
        const quint32 length = quint32(readUInt32LE(header, 6));
        // The length comes from the instrument: never allocate what a broken stream claims.
        if (length > MaxPacketLength)
            throw corruptedStream();
        packet.length = int(length);
        break;
    }
    case TypeStreamShort:
        packet.length = quint8(header.at(1));
        break;
    case TypeStreamDoubled: {
        const quint32 first = quint32(readUInt32LE(header, 0));
        const quint32 second = quint32(readUInt32LE(header, 4));
        if (first != second)
            throw DeviceResult::error(QStringLiteral("Header checksum (%1) failed.")
                                          .arg(first ^ second, 8, 16, QLatin1Char('0')));
        packet.length = readUInt16LE(header, 2);
        break;
    }
    }

    packet.data.resize(packet.length);
    if (packet.length > 0)
        socket->read(packet.data.data(), packet.length);
}

void DevicePacketProtocol::dispatchPacket()
{
    const Packet& packet = m_currentPacket;
    const int id = int(packet.id);

    if (m_requestObserver) {
        if (m_requestObserver->claimsPacket(packet.id))
            m_requestObserver->packetReceived(packet.id, packet.data);
        else if (m_pendingRequests.contains(id))
            m_replies.insert(id, packet);
        return;
    }

    QMutexLocker lock(&m_mutex);
    auto receiver = m_streamReceivers.constFind(id);
    if (receiver != m_streamReceivers.constEnd()) {
        if (!receiver.value().isNull())
            m_relay->deliver(receiver.value(), new DevicePacketStreamEvent(id, packet.data, DeviceResult()));
        return;
    }
    if (m_pendingRequests.contains(id))
        m_replies.insert(id, packet);
}

void DevicePacketProtocol::run()
{
    QElapsedTimer timer;
    timer.start();
    try {
        for (;;) {
            bool queued;
            int pollInterval;
            {
                QMutexLocker lock(&m_mutex);
                m_socket = m_attachedSocket;
                if (!m_socket || m_stop)
                    break;
                queued = !m_queue.isEmpty();
                pollInterval = m_pollInterval;
            }

            bool detached = false;
            while (queued) {
                timer.restart();
                QueueEntry entry;
                {
                    QMutexLocker lock(&m_mutex);
                    m_socket = m_attachedSocket;
                    if (!m_socket) {
                        detached = true;
                        break;
                    }
                    if (m_queue.isEmpty())
                        break; // cleared meanwhile
                    entry = m_queue.last();
                }

                const DeviceResult result = exchange(entry.request);

                if (m_requestObserver)
                    m_requestObserver->requestFinished(entry, result);
                else if (!entry.receiver.isNull())
                    m_relay->deliver(entry.receiver, new DeviceRequestEvent(entry.request, result));

                QMutexLocker lock(&m_mutex);
                // Only the entry just carried out leaves the queue: after a clear, the back
                // may already be a newer request.
                if (!m_queue.isEmpty() && m_queue.last().request == entry.request)
                    m_queue.removeLast();
                queued = !m_queue.isEmpty();
            }
            if (detached)
                break;

            DeviceISocketPtr socket;
            IStreamReader* reader;
            {
                QMutexLocker lock(&m_mutex);
                m_socket = m_attachedSocket;
                if (!m_socket)
                    break;
                socket = m_socket;
                reader = m_streamReader;
                m_readerPassed = true;
            }

            if (m_exchangesWaiting.loadAcquire() > 0) {
                // A synchronous exchange wants the socket: let it have it.
                QThread::msleep(1);
                continue;
            }
            bool active;
            if (reader) {
                active = reader->readStream(socket);
            } else {
                QMutexLocker io(&m_ioMutex);
                active = receive(socket);
            }
            if (active)
                timer.restart();

            if (timer.elapsed() > FastPollWindowMs)
                QThread::msleep(pollInterval);
        }
    } catch (const DeviceResult& error) {
        if (m_requestObserver) {
            QMutexLocker lock(&m_mutex);
            m_requestObserver->communicationError(error, m_errorReceiver.data());
        } else {
            // A synchronous exchange from another thread may be using the socket: close it
            // only once the exchange has let go of it. The worker holds no socket lock here
            // (the stream poll's lock ended with the throw), and m_ioMutex is always taken
            // before m_mutex.
            QMutexLocker io(&m_ioMutex);
            QMutexLocker lock(&m_mutex);
            if (m_socket)
                m_socket->close();
            if (!m_errorReceiver.isNull())
                m_relay->deliver(m_errorReceiver, new DevicePacketErrorEvent(error));
        }
    }
}
