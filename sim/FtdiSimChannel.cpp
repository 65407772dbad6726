#include "sim/FtdiSimChannel.h"

#include "sim/FtdiSimBus.h"

#include <cstring>

const int FtdiSimChannel::WrittenLimit;

FtdiSimChannel::FtdiSimChannel(FtdiSimBus* bus, const boost::shared_ptr<QRecursiveMutex>& mutex)
    : m_bus(bus), m_mutex(mutex)
{
    m_ready.reserve(64 * 1024); // kept through clears: a stream reuses it
}

void FtdiSimChannel::takeReady(char* buffer, int count)
{
    std::memcpy(buffer, m_ready.constData() + m_readAt, size_t(count));
    m_readAt += count;
    if (m_readAt == m_ready.size())
        clearReady();
}

void FtdiSimChannel::appendReady(const QByteArray& bytes)
{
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
    m_ready.resize(0);
    m_readAt = 0;
}

qint64 FtdiSimChannel::nowMs() const
{
    return FtdiSimBus::clockMs();
}

void FtdiSimChannel::queueReply(const QByteArray& bytes, int delayMs)
{
    if (bytes.isEmpty())
        return;
    QMutexLocker lock(m_mutex.get());
    Chunk chunk;
    chunk.data = bytes;
    chunk.dueMs = FtdiSimBus::clockMs() + qMax(0, delayMs);
    m_pending.append(chunk);
    moveDueChunks();
    m_bus->noteArrival();
}

bool FtdiSimChannel::queueReplyWhile(const QByteArray& bytes, const std::function<bool()>& stillDue)
{
    QMutexLocker lock(m_mutex.get());
    if (!stillDue())
        return false;
    queueReply(bytes);
    return true;
}

void FtdiSimChannel::moveDueChunks()
{
    const qint64 now = FtdiSimBus::clockMs();
    while (!m_pending.isEmpty() && m_pending.first().dueMs <= now)
        appendReady(m_pending.takeFirst().data);
}

qint64 FtdiSimChannel::poll()
{
    qint64 due = m_model ? m_model->polled(*this) : FtdiDeviceModel::NothingDue;
    moveDueChunks();
    if (!m_pending.isEmpty()) {
        const qint64 chunkDue = m_pending.first().dueMs;
        if (due == FtdiDeviceModel::NothingDue || chunkDue < due)
            due = chunkDue;
    }
    return due;
}

int FtdiSimChannel::readyBytes() const
{
    QMutexLocker lock(m_mutex.get());
    const_cast<FtdiSimChannel*>(this)->moveDueChunks();
    return readyCount();
}

int FtdiSimChannel::pendingBytes() const
{
    QMutexLocker lock(m_mutex.get());
    int n = 0;
    for (const Chunk& c : m_pending)
        n += c.data.size();
    return n;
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
    return m_bus->chipState(m_chipId) && m_bus->chipState(m_chipId)->plugged;
}

bool FtdiSimChannel::isOpen() const
{
    QMutexLocker lock(m_mutex.get());
    return m_open;
}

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
