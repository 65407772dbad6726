#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <boost/shared_ptr.hpp>

#include <functional>

class FtdiSimBus;

// One channel of a simulated FTDI chip as its device model sees it: identity, the link
// settings the program made, and the receive queue the model fills.
//
// Every operation is thread-safe (it takes the bus lock). A channel is used only while its bus
// lives.
class FtdiSimChannel
{
public:
    // Milliseconds on the bus's monotonic clock.
    qint64 nowMs() const;

    int chipId() const { return m_chipId; }
    // 0 for channel A (or the only channel), 1 for channel B.
    int channelIndex() const { return m_channelIndex; }
    unsigned chipType() const { return m_chipType; }
    QString serialNumber() const { return m_serialNumber; }
    QString description() const { return m_description; }

    // Queues bytes for the program to read, readable after delayMs milliseconds (0: at
    // once). Bytes become readable in the order they were queued: a late chunk holds back
    // those queued after it.
    void queueReply(const QByteArray& bytes, int delayMs = 0);
    // Queues bytes (readable at once) only if stillDue(), asked with the bus lock held: what a
    // model made before an event that the bus lock orders (an unplug) never comes after it.
    bool queueReplyWhile(const QByteArray& bytes, const std::function<bool()>& stillDue);
    // Bytes queued and already readable, and bytes still waiting for their time.
    int readyBytes() const;
    int pendingBytes() const;

    // Every byte the program has written to this channel since the chip was plugged in (in a
    // long run, at least the last WrittenLimit / 2 bytes).
    static const int WrittenLimit = 64 * 1024;
    QByteArray written() const;
    void clearWritten();

    // Removes the chip from the bus, as if its cable were pulled.
    void unplug();
    bool isPlugged() const;
    bool isOpen() const;

    // The link settings as the program last set them.
    quint32 baudRate() const;
    quint8 bitMode() const;
    quint8 bitModeMask() const;
    quint16 flowControl() const;
    quint8 parity() const;
    quint8 latencyTimer() const;
    quint32 readTimeoutMs() const;
    quint32 writeTimeoutMs() const;

private:
    friend class FtdiSimBus;

    struct Chunk
    {
        QByteArray data;
        qint64 dueMs;
    };

    FtdiSimChannel(FtdiSimBus* bus, const boost::shared_ptr<QRecursiveMutex>& mutex);

    // Callers hold the lock.
    void moveDueChunks();
    // The program looks at the receive queue: asks the model for news and makes readable what
    // has come due. Returns when, on the bus clock, time alone brings the next bytes (a late
    // chunk, the model's stream), or FtdiDeviceModel::NothingDue.
    qint64 poll();
    // The readable bytes: taken from the front without moving the rest (the buffer moves
    // what is left to its start only once that is no more than what was taken).
    int readyCount() const { return m_ready.size() - m_readAt; }
    void takeReady(char* buffer, int count);
    void appendReady(const QByteArray& bytes);
    void clearReady();

    FtdiSimBus* m_bus;
    boost::shared_ptr<QRecursiveMutex> m_mutex;
    int m_chipId = -1;
    int m_channelIndex = 0;
    unsigned m_chipType = 0;
    QString m_serialNumber;
    QString m_description;
    FtdiDeviceModelPtr m_model;

    bool m_open = false;
    QByteArray m_ready; // readable from m_readAt on
    int m_readAt = 0;
    QList<Chunk> m_pending;
    QByteArray m_written;
    int m_shortReadLimit = -1;
    int m_shortWriteLimit = -1;

    quint32 m_baudRate = 9600;
    quint8 m_bitMode = 0;
    quint8 m_bitModeMask = 0;
    quint16 m_flowControl = 0;
    quint8 m_parity = 0;
    quint8 m_latencyTimer = 16;
    quint32 m_readTimeoutMs = 5000;
    quint32 m_writeTimeoutMs = 5000;
};

typedef boost::shared_ptr<FtdiSimChannel> FtdiSimChannelPtr;
