#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <boost/shared_ptr.hpp>

#include <deque>
#include <functional>
#include <limits>

class FtdiSimBus;

// One channel of a simulated FTDI chip as its device model sees it: identity, the link
// settings the program made, and the receive path the model fills.
//
// The receive path is a real chip's. What the model queues goes "on the way" first: over the
// serial line at the rate the program set (baud rate, parity and stop bits; at once in the
// synchronous FIFO mode), in queueing order, a late chunk from its time on. Bytes that have
// crossed the line wait in the chip, which hands them to the program in USB packets of
// UsbPacketPayload bytes (62 on FT232R and FT-X chips, 510 on H chips: 64 and 512 with their two
// status bytes): a packet as soon as one is full, and whatever the chip holds when its latency
// timer (setLatencyTimer) runs out, counted from the last packet it sent. A purge of the receive
// side drops what the program has not read and what the chip holds, not what is still on the
// line.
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

    // Sends bytes for the program to read: they go on the line after delayMs milliseconds
    // (0: at once). Bytes arrive in the order they were queued: a late chunk holds back those
    // queued after it.
    void queueReply(const QByteArray& bytes, int delayMs = 0);
    // Queues bytes (on the line at once) only if stillDue(), asked with the bus lock held:
    // what a model made before an event that the bus lock orders (an unplug) never comes after
    // it.
    bool queueReplyWhile(const QByteArray& bytes, const std::function<bool()>& stillDue);
    // Bytes the program can read now, and bytes still on the line or in the chip.
    int readyBytes() const;
    int pendingBytes() const;
    // Bytes that have crossed the line and wait in the chip.
    int chipBytes() const;
    // Every byte queued that the program has not read (on the line, in the chip or ready),
    // counted at one moment: unlike a sum of the counts above, never a byte counted twice or
    // missed while it moves. Once nothing more is queued, it only goes down.
    int unreadBytes() const;

    // Has every wait for bytes on the bus look again at once: a model whose pace changed (a
    // poll hook added while the program waits) is asked anew.
    void pollAgain();

    // The payload of one USB packet from the chip (its size less the two status bytes).
    static int usbPacketPayload(unsigned chipType);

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

    // Bytes on the line: byte i (from 0) reaches the chip at startUs + (i + 1) * usPerByte.
    struct Chunk
    {
        QByteArray data;
        qint64 startUs;
        double usPerByte;
        int arrived = 0; // bytes of it already in the chip
    };
    static const qint64 Never = std::numeric_limits<qint64>::max();

    FtdiSimChannel(FtdiSimBus* bus, const boost::shared_ptr<QRecursiveMutex>& mutex);

    // Callers hold the lock.
    // The line's time for one byte, as the program set the link.
    double usPerByte() const;
    // When the count-th byte still on the line reaches the chip; Never when fewer are on it.
    qint64 arrivalUs(int count) const;
    // Moves what has crossed the line by nowUs into the chip.
    void arriveUntil(qint64 nowUs);
    // The chip's next USB packet: when it goes, or Never while it holds nothing and nothing
    // is on the line.
    qint64 nextHandOverUs() const;
    // Carries the line and the chip forward to nowUs.
    void advance(qint64 nowUs);
    // Drops what the chip holds and what the program has not read.
    void purgeReceived();
    // The program looks at the receive queue: asks the model for news and makes readable what
    // has come due. Returns when, on the bus clock, time alone brings the next bytes (the
    // chip's next packet, the model's stream), or FtdiDeviceModel::NothingDue.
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
    std::deque<Chunk> m_line;
    qint64 m_lineFreeUs = 0;  // when the last byte on the line arrives
    QByteArray m_chip;        // crossed the line, not yet handed over
    qint64 m_timerFromUs = 0; // the chip's last USB packet (its latency timer counts from it)
    QByteArray m_written;
    int m_shortReadLimit = -1;
    int m_shortWriteLimit = -1;

    quint32 m_baudRate = 9600;
    quint8 m_bitMode = 0;
    quint8 m_bitModeMask = 0;
    quint16 m_flowControl = 0;
    quint8 m_parity = 0;
    quint8 m_stopBits = 0;
    quint8 m_latencyTimer = 16;
    quint32 m_readTimeoutMs = 5000;
    quint32 m_writeTimeoutMs = 5000;
};

typedef boost::shared_ptr<FtdiSimChannel> FtdiSimChannelPtr;
