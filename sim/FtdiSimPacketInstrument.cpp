/*
 * Turns the bytes a program writes into request frames, runs the matching handlers and queues
 * their answers on the channel. received() parses and logs with the mutex held, then calls the
 * handlers after releasing it. Poll, purge and power loss hooks follow the same split: their list
 * is copied with the mutex held and called without it. Pushes take another path, through
 * openChannel() to the channel's queue, and work only while the channel counts as open. Static
 * functions build the packets for both paths.
 */
#include "sim/FtdiSimPacketInstrument.h"

#include "sim/FtdiSimChannel.h"

#include <QMutexLocker>

namespace {

const quint8 FrameType = 0x05;
const int FrameHeaderLength = 8;

void appendLE(QByteArray& data, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        data.append(char((value >> (8 * i)) & 0xFF));
}

quint32 readLE(const QByteArray& data, int offset, int bytes)
{
    // Each byte passes through quint8 because char may be signed: a plain E8 would widen with its
    // upper bits set and spoil the bytes above it. E8 03 reads as 0xE8 + 0x300 = 1000. The caller
    // makes sure that offset + bytes lies within data.
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= quint32(quint8(data.at(offset + i))) << (8 * i);
    return value;
}

} // namespace

FtdiSimPacketInstrument::Reply FtdiSimPacketInstrument::Reply::answer(const QByteArray& payload,
                                                                      quint8 status, int delayMs)
{
    Reply reply;
    reply.payload = payload;
    reply.status = status;
    reply.delayMs = delayMs;
    return reply;
}

FtdiSimPacketInstrument::Reply FtdiSimPacketInstrument::Reply::silent()
{
    Reply reply;
    reply.kind = Silent;
    return reply;
}

FtdiSimPacketInstrument::FtdiSimPacketInstrument()
    : m_channel(nullptr), m_open(false), m_requestCount(0), m_writeCount(0)
{
    m_defaultHandler = [](const Request&) { return Reply::answer(QByteArray(), 1); };
}

FtdiSimPacketInstrument::~FtdiSimPacketInstrument() = default;

void FtdiSimPacketInstrument::setHandler(quint8 command, const Handler& handler)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.insert(command, handler);
}

void FtdiSimPacketInstrument::removeHandler(quint8 command)
{
    QMutexLocker lock(&m_mutex);
    m_handlers.remove(command);
}

bool FtdiSimPacketInstrument::hasHandler(quint8 command) const
{
    QMutexLocker lock(&m_mutex);
    return m_handlers.contains(command);
}

void FtdiSimPacketInstrument::setReply(quint8 command, const QByteArray& payload, quint8 status,
                                       int delayMs)
{
    const Reply reply = Reply::answer(payload, status, delayMs);
    // The lambda holds its own copy of the reply, so it outlives this call and gives the same
    // answer each time.
    setHandler(command, [reply](const Request&) { return reply; });
}

void FtdiSimPacketInstrument::setSilent(quint8 command)
{
    setHandler(command, [](const Request&) { return Reply::silent(); });
}

void FtdiSimPacketInstrument::setMuted(quint8 command, bool muted)
{
    QMutexLocker lock(&m_mutex);
    // Muting is kept apart from m_handlers, so unmuting brings back whatever handler is registered
    // at that moment.
    if (muted)
        m_muted.insert(command);
    else
        m_muted.remove(command);
}

void FtdiSimPacketInstrument::setDefaultHandler(const Handler& handler)
{
    QMutexLocker lock(&m_mutex);
    m_defaultHandler = handler;
}

QList<FtdiSimPacketInstrument::Request> FtdiSimPacketInstrument::requests() const
{
    QMutexLocker lock(&m_mutex);
    return QList<Request>(m_requests.begin(), m_requests.end());
}

int FtdiSimPacketInstrument::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requestCount;
}

QByteArray FtdiSimPacketInstrument::rawBytes() const
{
    QMutexLocker lock(&m_mutex);
    // Between trims the buffer may hold up to twice RawLogSize, so the limit is applied again
    // here.
    return m_rawBytes.right(RawLogSize);
}

int FtdiSimPacketInstrument::writeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_writeCount;
}

void FtdiSimPacketInstrument::clearLog()
{
    QMutexLocker lock(&m_mutex);
    // m_input stays as it is, so a frame half received before the clear can still be completed and
    // is logged afterwards.
    m_requests.clear();
    m_requestCount = 0;
    m_rawBytes.clear();
    m_writeCount = 0;
}

QByteArray FtdiSimPacketInstrument::packet(quint32 id, quint8 status, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.reserve(8 + payload.size());
    bytes.append(char(0x05));
    appendLE(bytes, id, 4);
    bytes.append(char(status));
    appendLE(bytes, quint32(payload.size()), 2);
    bytes.append(payload);
    return bytes;
}

QByteArray FtdiSimPacketInstrument::longPacket(quint32 id, quint8 status, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.reserve(10 + payload.size());
    bytes.append(char(0x0A));
    appendLE(bytes, id, 4);
    bytes.append(char(status));
    appendLE(bytes, quint32(payload.size()), 4);
    bytes.append(payload);
    return bytes;
}

QByteArray FtdiSimPacketInstrument::shortStreamPacket(const QByteArray& payload)
{
    Q_ASSERT(payload.size() <= 255);
    QByteArray bytes;
    bytes.append(char(0x07));
    bytes.append(char(quint8(payload.size())));
    bytes.append(payload);
    return bytes;
}

QByteArray FtdiSimPacketInstrument::doubledStreamPacket(const QByteArray& payload, quint8 spare)
{
    QByteArray header;
    header.append(char(0x08));
    header.append(char(spare));
    appendLE(header, quint32(payload.size()), 2);
    // The four header bytes go out twice. A payload of three bytes with spare 0 gives 08 00 03 00
    // 08 00 03 00 and then the payload, eleven bytes in all.
    return header + header + payload;
}

QByteArray FtdiSimPacketInstrument::requestFrame(quint32 id, quint8 command, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.append(char(FrameType));
    appendLE(bytes, id, 4);
    bytes.append(char(command));
    appendLE(bytes, quint32(payload.size()), 2);
    bytes.append(payload);
    return bytes;
}

FtdiSimChannel* FtdiSimPacketInstrument::openChannel() const
{
    QMutexLocker lock(&m_mutex);
    // m_channel keeps its value after a close or an unplug, so m_open decides whether a push may
    // use it.
    return m_open ? m_channel : nullptr;
}

bool FtdiSimPacketInstrument::pushBytes(const QByteArray& bytes, int delayMs)
{
    // The model's lock is released before the channel takes the bus lock: callbacks take the
    // two in the other order.
    FtdiSimChannel* channel = openChannel();
    if (!channel)
        return false;
    channel->queueReply(bytes, delayMs);
    return true;
}

bool FtdiSimPacketInstrument::pushShortStream(const QByteArray& payload)
{
    return pushBytes(shortStreamPacket(payload));
}

bool FtdiSimPacketInstrument::pushDoubledStream(const QByteArray& payload, quint8 spare)
{
    return pushBytes(doubledStreamPacket(payload, spare));
}

bool FtdiSimPacketInstrument::pushPacket(quint32 id, const QByteArray& payload, quint8 status)
{
    return pushBytes(packet(id, status, payload));
}

bool FtdiSimPacketInstrument::pushLongPacket(quint32 id, const QByteArray& payload, quint8 status)
{
    return pushBytes(longPacket(id, status, payload));
}

void FtdiSimPacketInstrument::unplug()
{
    FtdiSimChannel* channel;
    {
        QMutexLocker lock(&m_mutex);
        // Taken without looking at m_open, so a chip whose channel has been closed can still be
        // unplugged. Before the first callback that stores a channel it is null, and nothing
        // happens.
        channel = m_channel;
    }
    if (channel)
        channel->unplug();
}

bool FtdiSimPacketInstrument::pushWhilePowered(const QByteArray& bytes, quint64 powerCycle)
{
    return pushWhilePowered(bytes, powerCycle, [] { return true; });
}

bool FtdiSimPacketInstrument::pushWhilePowered(const QByteArray& bytes, quint64 powerCycle,
                                               const std::function<bool()>& stillDue)
{
    FtdiSimChannel* channel = openChannel();
    // The count is compared with the bus lock held, which the loss of power holds too.
    return channel && channel->queueReplyWhile(bytes, [this, powerCycle, &stillDue] {
               // stillDue() is asked only when the count matches, so a packet from before a power
               // loss is dropped without it.
               return m_powerCycle.load() == powerCycle && stillDue();
           });
}

void FtdiSimPacketInstrument::addPowerLossHandler(const std::function<void()>& handler)
{
    QMutexLocker lock(&m_mutex);
    m_powerLossHandlers.append(handler);
}

void FtdiSimPacketInstrument::unplugged(FtdiSimChannel&)
{
    QList<std::function<void()>> handlers;
    {
        // Closing comes before the hooks, so whatever they try to push is refused. They are called
        // from a copy because QMutex is not recursive by default: a hook that called back into the
        // model under the lock would deadlock.
        QMutexLocker lock(&m_mutex);
        m_open = false;
        m_input.clear();
        handlers = m_powerLossHandlers;
    }
    for (const std::function<void()>& handler : handlers)
        handler();
    // Counted once the runs have stopped: a packet made before is older than the new count.
    ++m_powerCycle;
}

void FtdiSimPacketInstrument::addPollHandler(const PollHandler& handler)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pollHandlers.append(handler);
    }
    // A program that waits for bytes with nothing due would not ask the new hook until
    // something else woke it.
    if (FtdiSimChannel* channel = openChannel())
        channel->pollAgain();
}

qint64 FtdiSimPacketInstrument::polled(FtdiSimChannel& channel)
{
    QList<PollHandler> handlers;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_open)
            return NothingDue;
        handlers = m_pollHandlers;
    }
    qint64 next = NothingDue;
    for (const PollHandler& handler : handlers) {
        const qint64 due = handler(*this, channel.nowMs());
        // NothingDue marks the absence of a time, so it is kept out of the comparison on both
        // sides. Hooks giving 120, NothingDue and 95 yield 95; with no hooks, NothingDue stays.
        if (due != NothingDue && (next == NothingDue || due < next))
            next = due;
    }
    return next;
}

void FtdiSimPacketInstrument::opened(FtdiSimChannel& channel)
{
    QMutexLocker lock(&m_mutex);
    m_channel = &channel;
    m_open = true;
    // The first part of a frame from an earlier session must not join the first bytes of this one.
    m_input.clear();
}

void FtdiSimPacketInstrument::closed(FtdiSimChannel& channel)
{
    QMutexLocker lock(&m_mutex);
    m_channel = &channel;
    m_open = false;
    m_input.clear();
}

void FtdiSimPacketInstrument::addPurgeHandler(const PurgeHandler& handler)
{
    QMutexLocker lock(&m_mutex);
    m_purgeHandlers.append(handler);
}

void FtdiSimPacketInstrument::purged(FtdiSimChannel&, unsigned mask)
{
    QList<PurgeHandler> handlers;
    {
        QMutexLocker lock(&m_mutex);
        handlers = m_purgeHandlers;
    }
    for (const PurgeHandler& handler : handlers)
        handler(*this, mask);
}

void FtdiSimPacketInstrument::received(FtdiSimChannel& channel, const QByteArray& data)
{
    QList<QPair<Request, Handler>> complete;
    {
        QMutexLocker lock(&m_mutex);
        m_channel = &channel;
        m_open = true;
        ++m_writeCount;
        m_input.append(data);
        int pos = 0;
        for (;;) {
            // Bytes outside a frame belong to raw requests.
            while (pos < m_input.size() && quint8(m_input.at(pos)) != FrameType)
                m_rawBytes.append(m_input.at(pos++));
            // Trimming waits until the log exceeds twice its limit, so the remaining bytes are
            // moved about once per 65536 raw bytes and not at each write.
            if (m_rawBytes.size() > 2 * RawLogSize)
                m_rawBytes.remove(0, m_rawBytes.size() - RawLogSize);
            if (m_input.size() - pos < FrameHeaderLength)
                break;
            // A request for 0x20 with seven payload bytes has 07 00 here and takes 8 + 7 = 15
            // bytes. If ten have arrived, the loop stops without moving pos, and those ten wait in
            // m_input for the next write.
            const int length = int(readLE(m_input, pos + 6, 2));
            if (m_input.size() - pos < FrameHeaderLength + length)
                break;
            Request request;
            request.id = readLE(m_input, pos + 1, 4);
            request.command = quint8(m_input.at(pos + 5));
            request.payload = m_input.mid(pos + FrameHeaderLength, length);
            pos += FrameHeaderLength + length;
            m_requests.push_back(request);
            ++m_requestCount;
            if (m_requests.size() > size_t(RequestLogSize))
                m_requests.pop_front();
            // The handler is chosen and copied while the lock is held, so a change made by an
            // earlier handler of this write does not affect later frames in it. An empty Handler
            // stands for a muted command.
            complete.append(qMakePair(request, m_muted.contains(request.command)
                                                   ? Handler()
                                                   : m_handlers.value(request.command, m_defaultHandler)));
        }
        m_input.remove(0, pos);
    }

    // Handlers run without the model's lock, so they may push packets themselves.
    for (const auto& item : complete) {
        const Request& request = item.first;
        // Calling an empty std::function would throw, so a muted command, or a handler that was
        // set empty, becomes silence here.
        const Reply reply = item.second ? item.second(request) : Reply::silent();
        if (reply.kind == Reply::Silent)
            continue;
        const QByteArray bytes = reply.framing == Reply::Long32
            ? longPacket(request.id, reply.status, reply.payload)
            : packet(request.id, reply.status, reply.payload);
        channel.queueReply(bytes, reply.delayMs);
    }
}
