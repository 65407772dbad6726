/*
 * Works out when queued reply bytes become readable, without a thread or timer of its own.
 * queueReply() puts a chunk on the line with its start time and byte rate, and advance() later
 * carries bytes from the line through the chip to the ready buffer, as far as the bus clock has
 * come. Queries and poll() call advance() first, so the state is only as recent as the last look.
 * All of it is guarded by the mutex shared with the bus, which is recursive because the public
 * methods call one another.
 */
#include "sim/FtdiSimChannel.h"

#include "sim/FtdiSimBus.h"

#include <cmath>
#include <cstring>

// The in-class constants need a definition as soon as one is bound to a reference, as qMin() does
// with its arguments.
const int FtdiSimChannel::WrittenLimit;
const qint64 FtdiSimChannel::Never;

FtdiSimChannel::FtdiSimChannel(FtdiSimBus* bus, const boost::shared_ptr<QRecursiveMutex>& mutex)
    : m_bus(bus), m_mutex(mutex)
{
    m_ready.reserve(64 * 1024); // kept through clears: a stream reuses it
}

// The caller must ask for no more than readyCount() bytes; nothing is checked here.
void FtdiSimChannel::takeReady(char* buffer, int count)
{
    std::memcpy(buffer, m_ready.constData() + m_readAt, size_t(count));
    m_readAt += count;
    if (m_readAt == m_ready.size())
        clearReady();
}

void FtdiSimChannel::appendReady(const QByteArray& bytes)
{
    // Moving only when the rest is no longer than the part taken keeps the two areas apart and the
    // copying in proportion to the bytes read: with 1000 bytes buffered, 500 taken moves 500,
    // while 400 taken moves nothing.
    if (m_readAt > 0 && m_readAt >= readyCount()) {
        const int left = readyCount();
        std::memmove(m_ready.data(), m_ready.constData() + m_readAt, size_t(left));
        m_ready.resize(left);
        m_readAt = 0;
    }
    m_ready.append(bytes);
}

void FtdiSimChannel::clearReady()
{
    // resize(0) keeps the reserved memory, which clear() would give up.
    m_ready.resize(0);
    m_readAt = 0;
}

qint64 FtdiSimChannel::nowMs() const
{
    return FtdiSimBus::clockMs();
}

int FtdiSimChannel::usbPacketPayload(unsigned chipType)
{
    const bool highSpeed = chipType == Ftdi::Chip232H || chipType == Ftdi::Chip2232H;
    return (highSpeed ? 512 : 64) - 2;
}

double FtdiSimChannel::usPerByte() const
{
    // The synchronous FIFO mode moves bytes far faster than any model makes them.
    if (m_bitMode == 0x40 || m_baudRate == 0)
        return 0.0;
    // Start bit, eight data bits, parity if set, and one or two stop bits. At 500000 baud with
    // parity and one stop bit that is 11 bits, or 22 us a byte.
    const int bits = 1 + 8 + (m_parity != 0 ? 1 : 0) + (m_stopBits == 2 ? 2 : 1);
    return 1e6 * bits / double(m_baudRate);
}

namespace {
qint64 byteArrivalUs(qint64 startUs, double usPerByte, int index)
{
    // Counted from the chunk's start and cut to whole microseconds, so rounding does not add up:
    // at 1041.67 us a byte, the first three arrive at 1041, 2083 and 3125.
    return startUs + qint64(double(index + 1) * usPerByte);
}
}

qint64 FtdiSimChannel::arrivalUs(int count) const
{
    for (const Chunk& chunk : m_line) {
        const int left = chunk.data.size() - chunk.arrived;
        if (count <= left)
            return byteArrivalUs(chunk.startUs, chunk.usPerByte, chunk.arrived + count - 1);
        // Counting goes on in the next chunk: with 3 bytes left here, the 4th byte is the first of
        // the chunk behind.
        count -= left;
    }
    return Never;
}

void FtdiSimChannel::arriveUntil(qint64 nowUs)
{
    while (!m_line.empty()) {
        Chunk& chunk = m_line.front();
        const int size = chunk.data.size();
        int by = 0; // bytes of the chunk that have arrived by nowUs
        if (chunk.usPerByte <= 0.0) {
            by = chunk.startUs <= nowUs ? size : 0;
        } else if (nowUs >= chunk.startUs) {
            by = int(qMin<double>(size, double(nowUs - chunk.startUs) / chunk.usPerByte));
            // The division is only an estimate. At 1041.67 us a byte it gives 0 after 1041 us,
            // though byteArrivalUs() has the first byte in by then. These two loops settle it, so
            // that arrivals agree with the times nextHandOverUs() works with.
            while (by < size && byteArrivalUs(chunk.startUs, chunk.usPerByte, by) <= nowUs)
                ++by;
            while (by > 0 && byteArrivalUs(chunk.startUs, chunk.usPerByte, by - 1) > nowUs)
                --by;
        }
        if (by > chunk.arrived) {
            m_chip.append(chunk.data.constData() + chunk.arrived, by - chunk.arrived);
            chunk.arrived = by;
        }
        // Chunks start no earlier than the one before ends, so nothing behind an unfinished chunk
        // can have arrived.
        if (chunk.arrived < size)
            return;
        m_line.pop_front();
    }
}

qint64 FtdiSimChannel::nextHandOverUs() const
{
    const int payload = usbPacketPayload(m_chipType);
    // At least 1 ms, as the period is a divisor below.
    const qint64 latencyUs = qint64(qMax<int>(1, m_latencyTimer)) * 1000;
    // A full packet goes at once; what is less waits for the latency timer, which runs out
    // every latencyUs from the chip's last packet on.
    const qint64 full = m_chip.size() >= payload ? m_timerFromUs : arrivalUs(payload - m_chip.size());
    const qint64 first = m_chip.isEmpty() ? arrivalUs(1) : m_timerFromUs;
    qint64 timer = Never;
    if (first != Never) {
        // Rounds up to the first expiry at or after the first byte, and at least one period on.
        // With 16 ms and a first byte 40 ms after the last packet, that is 3 periods, or 48 ms.
        const qint64 periods = qMax<qint64>(1, (first - m_timerFromUs + latencyUs - 1) / latencyUs);
        timer = m_timerFromUs + periods * latencyUs;
    }
    return qMin(full, timer);
}

void FtdiSimChannel::advance(qint64 nowUs)
{
    const int payload = usbPacketPayload(m_chipType);
    for (;;) {
        const qint64 at = nextHandOverUs();
        if (at > nowUs)
            break;
        // Only up to the packet's own time, not nowUs: a late look must cut the same packets as
        // frequent ones would.
        arriveUntil(at);
        const int count = qMin(payload, m_chip.size());
        appendReady(m_chip.left(count));
        m_chip.remove(0, count);
        // The latency timer restarts from when the packet went, not from when it was noticed.
        m_timerFromUs = at;
    }
    arriveUntil(nowUs);
}

void FtdiSimChannel::purgeReceived()
{
    // Bytes that crossed the line before the purge must reach the chip first, or they would
    // survive it.
    advance(FtdiSimBus::clockUs());
    clearReady();
    m_chip.clear();
}

void FtdiSimChannel::queueReply(const QByteArray& bytes, int delayMs)
{
    if (bytes.isEmpty())
        return;
    QMutexLocker lock(m_mutex.get());
    const qint64 now = FtdiSimBus::clockUs();
    advance(now);
    Chunk chunk;
    chunk.data = bytes;
    // The rate is fixed at queueing; a later change of baud rate leaves this chunk as it is.
    chunk.usPerByte = usPerByte();
    // A chunk waits for the line: if the last byte queued arrives at 1220 us, one queued at 1100
    // us starts at 1220.
    chunk.startUs = qMax(now + qint64(qMax(0, delayMs)) * 1000, m_lineFreeUs);
    m_lineFreeUs = byteArrivalUs(chunk.startUs, chunk.usPerByte, bytes.size() - 1);
    m_line.push_back(chunk);
    // In the synchronous FIFO mode an undelayed chunk on a free line arrives at once, so its full
    // packets become readable here.
    advance(now);
    m_bus->noteArrival();
}

bool FtdiSimChannel::queueReplyWhile(const QByteArray& bytes, const std::function<bool()>& stillDue)
{
    QMutexLocker lock(m_mutex.get());
    // One hold of the lock covers the question and the queueing, so nothing that needs the lock
    // can come between.
    if (!stillDue())
        return false;
    queueReply(bytes);
    return true;
}

qint64 FtdiSimChannel::poll()
{
    // The model goes first: bytes it queues here are then counted in the chip's next packet time.
    qint64 due = m_model ? m_model->polled(*this) : FtdiDeviceModel::NothingDue;
    advance(FtdiSimBus::clockUs());
    const qint64 next = nextHandOverUs();
    if (next != Never) {
        // Never early: the bus clock counts whole milliseconds.
        const qint64 nextMs = (next + 999) / 1000;
        if (due == FtdiDeviceModel::NothingDue || nextMs < due)
            due = nextMs;
    }
    return due;
}

int FtdiSimChannel::readyBytes() const
{
    QMutexLocker lock(m_mutex.get());
    // Looking moves the state forward, hence the cast in a const method.
    const_cast<FtdiSimChannel*>(this)->advance(FtdiSimBus::clockUs());
    return readyCount();
}

int FtdiSimChannel::pendingBytes() const
{
    QMutexLocker lock(m_mutex.get());
    const_cast<FtdiSimChannel*>(this)->advance(FtdiSimBus::clockUs());
    int n = m_chip.size();
    for (const Chunk& c : m_line)
        n += c.data.size() - c.arrived;
    return n;
}

int FtdiSimChannel::chipBytes() const
{
    QMutexLocker lock(m_mutex.get());
    const_cast<FtdiSimChannel*>(this)->advance(FtdiSimBus::clockUs());
    return m_chip.size();
}

int FtdiSimChannel::unreadBytes() const
{
    QMutexLocker lock(m_mutex.get());
    // No advance() needed: moving bytes between line, chip and buffer leaves the sum unchanged.
    int n = readyCount() + m_chip.size();
    for (const Chunk& c : m_line)
        n += c.data.size() - c.arrived;
    return n;
}

void FtdiSimChannel::pollAgain()
{
    m_bus->noteArrival();
}

QByteArray FtdiSimChannel::written() const
{
    QMutexLocker lock(m_mutex.get());
    return m_written;
}

void FtdiSimChannel::clearWritten()
{
    QMutexLocker lock(m_mutex.get());
    m_written.clear();
}

void FtdiSimChannel::unplug()
{
    m_bus->unplug(m_chipId);
}

bool FtdiSimChannel::isPlugged() const
{
    QMutexLocker lock(m_mutex.get());
    // An id the bus does not know counts as unplugged.
    return m_bus->chipState(m_chipId) && m_bus->chipState(m_chipId)->plugged;
}

bool FtdiSimChannel::isOpen() const
{
    QMutexLocker lock(m_mutex.get());
    return m_open;
}

// The getters lock because driver calls may change these settings from another thread.
#define SIM_GETTER(type, name, member)                                                          \
    type FtdiSimChannel::name() const                                                          \
    {                                                                                          \
        QMutexLocker lock(m_mutex.get());                                     \
        return member;                                                                         \
    }

SIM_GETTER(quint32, baudRate, m_baudRate)
SIM_GETTER(quint8, bitMode, m_bitMode)
SIM_GETTER(quint8, bitModeMask, m_bitModeMask)
SIM_GETTER(quint16, flowControl, m_flowControl)
SIM_GETTER(quint8, parity, m_parity)
SIM_GETTER(quint8, latencyTimer, m_latencyTimer)
SIM_GETTER(quint32, readTimeoutMs, m_readTimeoutMs)
SIM_GETTER(quint32, writeTimeoutMs, m_writeTimeoutMs)

#undef SIM_GETTER
