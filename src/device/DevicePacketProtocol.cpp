#include "device/DevicePacketProtocol.h"

#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DevicePendingReplies.h"
#include "device/Idler.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <utility>

namespace {

typedef DevicePacketFraming F;

DeviceResult corruptedStream()
{
    return DeviceResult::error(QStringLiteral("Communication stream is corrupted."));
}

} // namespace

const quint32 DevicePacketProtocol::MaxPacketLength;
const int DevicePacketProtocol::ReplyTimeoutMs;

DevicePacketProtocol::DevicePacketProtocol()
    : m_requestObserver(nullptr), m_streamReader(nullptr), m_readerPassed(false)
{
}

DevicePacketProtocol::~DevicePacketProtocol()
{
    shutDown();
}

void DevicePacketProtocol::setPollInterval(int)
{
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
    wake(); // a worker waiting for bytes passes its reading point at once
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

void DevicePacketProtocol::post(const DeviceICommRequestPtr& request, QObject* receiver)
{
    Q_ASSERT(request);
    // Also on a failed link: the worker writes it in its turn, and it fails there.
    Q_ASSERT_X(isRunning() || socket(), "DevicePacketProtocol::post", "no socket to start the worker on");
    DeviceProtocolWorker::post(request, receiver);
}

bool DevicePacketProtocol::resumeFailedLink()
{
    DeviceISocketPtr socket;
    {
        // The worker reads nothing from a failed link, so the receive state is not in use.
        QMutexLocker io(&m_ioMutex);
        QMutexLocker lock(&m_mutex);
        if (m_failure.isOk() || !m_attachedSocket)
            return false;
        socket = m_attachedSocket;
        // What the broken stream left on the line (the rest of the bytes that broke it) may
        // still be read before the next purge: nothing counts until the framing is found.
        beginResync(false);
    }
    // The same channel, attached again: the failure goes, and so does what the broken stream
    // left of a packet.
    attach(socket);
    return true;
}

void DevicePacketProtocol::prepareSocket(const DeviceISocketPtr& socket)
{
    {
        QMutexLocker lock(&m_mutex);
        m_failure = DeviceResult();
    }
    socket->prepareForPackets();
}

QThread::Priority DevicePacketProtocol::workerPriority(const DeviceISocketPtr& socket) const
{
    return static_cast<QThread::Priority>(socket->threadPriority());
}

void DevicePacketProtocol::detached()
{
    // The receive state belongs to whoever holds the socket: clear it only between two uses,
    // even when the worker has not ended yet.
    QMutexLocker io(&m_ioMutex);
    clearReceiveState();
    QMutexLocker lock(&m_mutex);
    m_failure = DeviceResult();
}

void DevicePacketProtocol::beginResync(bool cleanStart)
{
    // After a quiet line nothing was on its way: the next byte begins a packet.
    m_resync = !cleanStart;
    m_input.clear();
    m_framing.begin();
    m_searchStreams.clear();
    m_searchLongest = m_longestStreamPayload.loadAcquire();
    m_sinceInput.start();
    m_quietDueMs = -1;
    // What is owed was asked before the purge: its reply may come from the first byte on.
    for (auto it = m_owed.begin(); it != m_owed.end(); ++it)
        it.value() = 0;
}

void DevicePacketProtocol::owe(int id, qint64 notBefore)
{
    m_owed.insert(id, notBefore);
    // Ids only grow: the oldest unanswered requests are the first given up on.
    while (m_owed.size() > OwedLimit)
        m_owed.erase(m_owed.begin());
}

void DevicePacketProtocol::setLongestStreamPayload(int bytes)
{
    m_longestStreamPayload.storeRelease(bytes);
}

void DevicePacketProtocol::clearReceiveState()
{
    m_resync = false;
    m_input.clear();
    m_framing.clear();
    m_quietDueMs = -1;
    m_owed.clear();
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
    DeviceResult failure;
    {
        QMutexLocker lock(&m_mutex);
        m_socket = m_attachedSocket;
        socket = m_socket;
        failure = m_failure;
    }

    try {
        if (!socket)
            throw DeviceResult::error(QStringLiteral("Invalid communication handle."));

        if (request->purgesInput()) {
            // Nothing is read from a failed link any more: there is nothing to drop.
            if (!failure.isOk())
                throw failure;
            // The socket is ours and no packet is half read: what the instrument sent until
            // now goes (once the line was quiet, when asked). The rest of a packet still on
            // the line may follow: nothing counts until the framing is found again.
            const bool quiet = request->quietSpanMs() > 0 && waitForQuiet(socket, request);
            socket->purge();
            // Nothing was on its way when the line was quiet: what comes next begins a packet.
            beginResync(quiet);
            request->finish(DeviceResult());
            return DeviceResult();
        }

        if (request->isRaw()) {
            socket->writeByte(request->command());
            socket->write(request->payload());
            // Written; but the failed link is no link to count on.
            if (!failure.isOk())
                throw failure;
            request->finish(DeviceResult());
            return DeviceResult();
        }

        const int id = request->id();
        const QByteArray payload = request->payload();
        QByteArray frame;
        frame.reserve(8 + payload.size());
        frame.append(char(F::TypeReply));
        appendUInt32LE(frame, id);
        frame.append(request->command());
        appendUInt16LE(frame, payload.size());
        frame.append(payload);
        // The instrument owes it a reply from now on (whether it is waited for or not); nothing
        // that had come before it was written is that reply.
        if (failure.isOk()) {
            if (m_resync)
                readAhead(socket);
            owe(id, m_resync ? m_framing.end() : 0);
        }
        socket->write(frame);
        // After a broken stream the instrument still hears what is sent (the run's stop at the
        // disconnection), but what comes in is no reply of anybody's: it is not waited for.
        if (!failure.isOk())
            throw failure;
        // Written: what the instrument answers is nobody's.
        if (!request->awaitsReply()) {
            request->finish(DeviceResult());
            return DeviceResult();
        }

        m_pendingRequests.insert(id, request);
        const int replyTimeoutMs = DeviceProtocolSettings::instance().replyTimeoutMs;
        // A posted request (the worker carries it out) stops waiting when the socket is taken
        // away; a synchronous exchange's caller is the one that would take it.
        const std::atomic<bool>* detach = QThread::currentThread() == this ? &m_detachRequested : nullptr;
        QElapsedTimer timer;
        timer.start();
        while (!m_replies.contains(id)) {
            bool received = false;
            try {
                received = receive(socket);
            } catch (const DeviceResult& broken) {
                // A stream that broke under a reply wait has lost its framing (or its device):
                // what follows on it is no reply of anybody's. The worker's link fails as it
                // does when the stream breaks between requests.
                if (detach)
                    m_linkFailure = broken;
                throw;
            }
            if (!received) {
                if (detach && *detach) {
                    forgetPending(id);
                    throw DeviceResult::error(QStringLiteral("The device was closed before it answered."));
                }
                // Until bytes arrive (at once when some do), the time-out, a detach, or the
                // moment the line counts as quiet behind a reply found after a purge.
                qint64 left = replyTimeoutMs - timer.elapsed();
                if (m_resync && m_quietDueMs >= 0)
                    left = qMin<qint64>(left, m_quietDueMs);
                if (left > 0)
                    socket->waitForBytes(int(left), detach);
            }
            if (!m_replies.contains(id) && timer.elapsed() >= replyTimeoutMs) {
                forgetPending(id);
                throw DeviceResult::error(QStringLiteral("Communication timed out"));
            }
        }

        const Packet reply = m_replies.take(id);
        forgetPending(id);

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
        if (m_resync) {
            const bool waiting = findFraming(socket);
            if (m_resync)
                return waiting;
        }
        // A failing queue query is a broken stream like any other: it forgets what was
        // pending too.
        if (!inputWaiting(socket))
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
            if (!inputWaiting(socket))
                return true;
        }
    } catch (const DeviceResult&) {
        clearReceiveState();
        throw;
    }
}

int DevicePacketProtocol::readAhead(const DeviceISocketPtr& socket)
{
    const int available = socket->bytesAvailable();
    if (available <= 0)
        return 0;
    m_readBuffer.resize(available);
    socket->read(m_readBuffer.data(), available);
    m_framing.append(m_readBuffer.constData(), available);
    m_sinceInput.start();
    return available;
}

void DevicePacketProtocol::forgetPending(int id)
{
    // Its reply, should it still come, is a packet like the others.
    if (m_pendingRequests.remove(id) > 0 && m_resync)
        m_framing.replyNoLongerAwaited();
}

bool DevicePacketProtocol::findFraming(const DeviceISocketPtr& socket)
{
    const bool waiting = readAhead(socket) > 0;
    QList<int> streams;
    {
        QMutexLocker lock(&m_mutex);
        streams = m_streamReceivers.keys();
    }
    // Stream 0's packets are the stream's whether it is listened to or not.
    streams.removeAll(0);
    if (streams != m_searchStreams) {
        m_searchStreams = streams;
        m_framing.rescan();
    }
    if (m_framing.end() == 0) {
        m_quietDueMs = -1;
        return waiting;
    }
    const DevicePendingReplies ids(m_pendingRequests, m_owed, streams, m_searchLongest);
    const qint64 sinceInput = m_sinceInput.elapsed();
    const bool quiet = sinceInput >= QuietMs && socket->bytesAvailable() <= 0;
    const qint64 start = m_framing.decide(ids, quiet);
    // Undecided: a quiet line may decide, once, until more bytes come.
    m_quietDueMs = start < 0 && m_framing.awaitsQuiet() ? int(qMax<qint64>(1, QuietMs - sinceInput)) : -1;
    if (start >= 0) {
        // The stream goes on from here: the reply of the request that waits (what streamed
        // before it is nobody's), or with no request waiting, the stream's packets.
        m_input = m_framing.takeFrom(start);
        m_resync = false;
        m_quietDueMs = -1;
    }
    return waiting;
}

bool DevicePacketProtocol::waitForQuiet(const DeviceISocketPtr& socket, const DeviceICommRequestPtr& purge)
{
    const int spanMs = purge->quietSpanMs();
    const int ceilingMs = qMax(spanMs, purge->quietCeilingMs());
    const std::atomic<bool>* detach = QThread::currentThread() == this ? &m_detachRequested : nullptr;
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    QByteArray dropped;
    for (;;) {
        const int available = socket->bytesAvailable();
        if (available > 0) {
            dropped.resize(available);
            socket->read(dropped.data(), available);
            quiet.start();
        }
        if (quiet.elapsed() >= spanMs)
            return true;
        if (total.elapsed() >= ceilingMs || (detach && *detach))
            return false;
        const qint64 waitMs = qMin(spanMs - quiet.elapsed(), ceilingMs - total.elapsed());
        if (waitMs > 0)
            socket->waitForBytes(int(waitMs), detach);
    }
}

bool DevicePacketProtocol::inputWaiting(const DeviceISocketPtr& socket)
{
    return !m_input.isEmpty() || socket->bytesAvailable() > 0;
}

void DevicePacketProtocol::readInput(const DeviceISocketPtr& socket, char* buffer, int count)
{
    const int taken = qMin(count, m_input.size());
    if (taken > 0) {
        memcpy(buffer, m_input.constData(), size_t(taken));
        m_input.remove(0, taken);
    }
    if (count > taken)
        socket->read(buffer + taken, count - taken);
}

void DevicePacketProtocol::readPacket(const DeviceISocketPtr& socket)
{
    char type8 = 0;
    readInput(socket, &type8, 1);
    const quint8 type = quint8(type8);
    const int headerLength = F::headerLength(type);
    if (headerLength == 0)
        throw corruptedStream();
    m_currentPacketHeaderData.resize(headerLength);
    m_currentPacketHeaderData[0] = type8;
    readInput(socket, m_currentPacketHeaderData.data() + 1, headerLength - 1);

    const QByteArray& header = m_currentPacketHeaderData;
    const F::Fields fields = F::fields(header, 0);
    if (!fields.repeated) {
        const quint32 difference = quint32(readUInt32LE(header, 0)) ^ quint32(readUInt32LE(header, 4));
        throw DeviceResult::error(QStringLiteral("Header checksum (%1) failed.").arg(difference, 8, 16, QLatin1Char('0')));
    }
    // The length comes from the instrument: never allocate what a broken stream claims.
    if (fields.length > MaxPacketLength)
        throw corruptedStream();
    Packet& packet = m_currentPacket;
    packet = Packet();
    packet.type = type;
    packet.id = fields.id;
    packet.status = fields.status;
    packet.length = int(fields.length);

    packet.data.resize(packet.length);
    if (packet.length > 0)
        readInput(socket, packet.data.data(), packet.length);
}

void DevicePacketProtocol::dispatchPacket()
{
    const Packet& packet = m_currentPacket;
    const int id = int(packet.id);

    if (m_requestObserver) {
        if (m_requestObserver->claimsPacket(packet.id)) {
            m_requestObserver->packetReceived(packet.id, packet.data);
            return;
        }
        m_owed.remove(id);
        if (m_pendingRequests.contains(id))
            m_replies.insert(id, packet);
        return;
    }

    QMutexLocker lock(&m_mutex);
    auto receiver = m_streamReceivers.constFind(id);
    if (receiver != m_streamReceivers.constEnd()) {
        if (!receiver.value().isNull())
            deliver(receiver.value(), new DevicePacketStreamEvent(id, packet.data, DeviceResult()));
        return;
    }
    // A request is answered once.
    m_owed.remove(id);
    if (m_pendingRequests.contains(id))
        m_replies.insert(id, packet);
}

void DevicePacketProtocol::deliverResult(const QueueEntry& entry, const DeviceResult& result)
{
    if (!m_linkFailure.isOk()) {
        // A link replaced meanwhile fails alone: the worker goes on with the new one.
        m_linkFailed = failStream(std::exchange(m_linkFailure, DeviceResult()));
    }
    if (m_requestObserver)
        m_requestObserver->requestFinished(entry, result);
    else
        DeviceProtocolWorker::deliverResult(entry, result);
}

bool DevicePacketProtocol::linkFailed()
{
    return std::exchange(m_linkFailed, false);
}

bool DevicePacketProtocol::betweenRequests()
{
    DeviceISocketPtr socket;
    IStreamReader* reader;
    bool failed;
    {
        QMutexLocker lock(&m_mutex);
        m_socket = m_attachedSocket;
        if (!m_socket)
            return false;
        socket = m_socket;
        reader = m_streamReader;
        m_readerPassed = true;
        failed = !m_failure.isOk();
    }

    if (failed) {
        // Nothing is read from a failed link: the worker only writes what is posted on it.
        waitForWork(DeviceProtocolSettings::instance().idleWaitMs);
        return true;
    }
    if (m_exchangesWaiting.loadAcquire() > 0) {
        // A synchronous exchange wants the socket: let it have it.
        QThread::msleep(1);
        return true;
    }
    bool active = false;
    int quietDueMs = -1;
    try {
        if (reader) {
            active = reader->readStream(socket);
        } else {
            QMutexLocker io(&m_ioMutex);
            active = receive(socket);
            quietDueMs = m_resync ? m_quietDueMs : -1;
        }
    } catch (const DeviceResult& error) {
        // The link fails (after a socket that was replaced meanwhile the worker goes on with
        // the new one); with a request observer the worker ends.
        return !failStream(error);
    }

    // Nothing came: sleep until bytes arrive or wake() is called (a request, a stop, a
    // detach), or until the line counts as quiet after a purge. A failing socket ends the wait
    // at once, and the next read reports it.
    if (!active) {
        int waitMs = DeviceProtocolSettings::instance().idleWaitMs;
        if (quietDueMs >= 0)
            waitMs = qMin(waitMs, quietDueMs);
        socket->waitForBytes(waitMs, &m_wakeRequested);
    }
    return true;
}

bool DevicePacketProtocol::failStream(const DeviceResult& error)
{
    if (m_requestObserver) {
        QMutexLocker lock(&m_mutex);
        m_requestObserver->communicationError(error, m_errorReceiver.data());
        return true;
    }
    // A synchronous exchange from another thread may be using the socket: the link fails only
    // once the exchange has let go of it. The worker holds no socket lock here (the stream
    // poll's lock ended with the throw), and m_ioMutex is always taken before m_mutex.
    QMutexLocker io(&m_ioMutex);
    QMutexLocker lock(&m_mutex);
    // The socket was taken away or replaced meanwhile: the link that broke is gone, and the
    // receiver (the one of whoever attached the new socket) is not its own.
    if (m_socket != m_attachedSocket)
        return false;
    // The socket stays open for its owner: the disconnection still sends (a run's stop) before
    // it closes the device, and the worker writes it. What was queued for the working link is
    // not carried out on the failed one, but for what is owed whatever becomes of the link (a
    // stop queued as the connection ends); what is posted once its error is told is.
    m_failure = error;
    dropQueuedLocked();
    if (!m_errorReceiver.isNull())
        deliver(m_errorReceiver, new DevicePacketErrorEvent(error));
    return false;
}
