#pragma once

#include "sim/FtdiDeviceModel.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QMutex>
#include <atomic>
#include <deque>
#include <functional>

class FtdiSimChannel;

// A simulated instrument that speaks the packet protocol, to stand behind a channel of the
// simulated FTDI bus.
//
// Requests: the model parses the program's request frames incrementally (0x05, id as 32 bits,
// command, payload length as 16 bits, payload; little-endian), however the bytes are cut into
// writes. Each complete frame is logged (requests()) and handed to the handler registered for
// its command code, which says how to answer: a reply packet with a status byte and payload
// (at once or after a delay, a late reply), or silence. Bytes that arrive outside a frame (the
// command byte and payload of a raw request) are logged as they are (rawBytes()).
//
// Command sets: the model knows no instrument family. Each family adds its commands from the
// outside, one handler per command code:
//
//     instrument->setHandler(0x41, [](const FtdiSimPacketInstrument::Request& request) {
//         return FtdiSimPacketInstrument::Reply::answer(replyBlock(request.payload));
//     });
//
// or, for a fixed answer, setReply(0x41, payload). A family's set of handlers is best put in
// one function of its own (e.g. installTarsilIICommands(FtdiSimPacketInstrument&)), so tests
// combine them freely; a later setHandler for the same code replaces the earlier one. Commands
// without a handler go to the default handler, which answers status 1 ("instruction not
// recognised") with no payload unless replaced (setDefaultHandler).
//
// Handlers run in the thread that wrote the bytes (a protocol worker or the GUI thread) while
// the bus lock is held: they must be quick and must not wait for other threads. They may call
// the push operations below.
//
// Streams: the push operations queue packets of every type on the open channel at any time,
// from any thread, as an instrument does during an acquisition; pushBytes queues anything at
// all, broken headers included. A paced stream hooks into the program's polls instead
// (addPollHandler): each time the program looks at the receive queue, the hook may push what
// has become due by then (FtdiSimStreamRun).
//
// Power: the instrument is powered by the bus. When its chip is unplugged it loses its power:
// what it had half received goes, the hooks of addPowerLossHandler end what it was doing (a
// run stops without its end packet), and what a stream made before the loss never comes
// after it (pushWhilePowered).
class FtdiSimPacketInstrument : public FtdiDeviceModel
{
public:
    struct Request
    {
        Request() : id(0), command(0) {}
        quint32 id;
        quint8 command;
        QByteArray payload;
    };

    struct Reply
    {
        enum Kind { Answer, Silent };
        enum Framing { Short16 = 0x05, Long32 = 0x0A };

        Reply() : kind(Answer), status(0), delayMs(0), framing(Short16) {}

        // A reply packet carrying the request's id.
        static Reply answer(const QByteArray& payload = QByteArray(), quint8 status = 0,
                            int delayMs = 0);
        // No answer at all.
        static Reply silent();

        Kind kind;
        quint8 status;
        QByteArray payload;
        int delayMs;     // 0: at once; otherwise a late reply
        Framing framing; // 0x05 with a 16-bit length, or 0x0A with a 32-bit length
    };

    typedef std::function<Reply(const Request&)> Handler;

    FtdiSimPacketInstrument();
    ~FtdiSimPacketInstrument() override;

    // The handler of one command code; replaces an earlier one.
    void setHandler(quint8 command, const Handler& handler);
    void removeHandler(quint8 command);
    bool hasHandler(quint8 command) const;
    // Shorthands: always the same answer, or none.
    void setReply(quint8 command, const QByteArray& payload, quint8 status = 0, int delayMs = 0);
    void setSilent(quint8 command);
    // For commands without a handler.
    void setDefaultHandler(const Handler& handler);
    // While muted, requests with the command code get no answer, whatever their handler; the
    // handler answers again once it is unmuted (a reply the instrument never sends).
    void setMuted(quint8 command, bool muted);

    // What the program sent, in order. The log keeps the latest RequestLogSize requests and
    // RawLogSize raw bytes, so that a long simulated run stays flat in memory; requestCount()
    // counts every request since the last clearLog().
    static const int RequestLogSize = 8192;
    static const int RawLogSize = 64 * 1024;
    QList<Request> requests() const;
    int requestCount() const;
    QByteArray rawBytes() const;
    // Number of writes the program made (a request frame arrives as one write).
    int writeCount() const;
    void clearLog();

    // Stream packets; false when the channel is not open.
    bool pushShortStream(const QByteArray& payload);                    // 0x07, at most 255 bytes
    bool pushDoubledStream(const QByteArray& payload, quint8 spare = 0); // 0x08
    bool pushPacket(quint32 id, const QByteArray& payload, quint8 status = 0);     // 0x05
    bool pushLongPacket(quint32 id, const QByteArray& payload, quint8 status = 0); // 0x0A
    bool pushBytes(const QByteArray& bytes, int delayMs = 0);

    // Packet encodings, for tests that build their own byte streams.
    static QByteArray packet(quint32 id, quint8 status, const QByteArray& payload);     // 0x05
    static QByteArray longPacket(quint32 id, quint8 status, const QByteArray& payload); // 0x0A
    static QByteArray shortStreamPacket(const QByteArray& payload);                     // 0x07
    static QByteArray doubledStreamPacket(const QByteArray& payload, quint8 spare = 0); // 0x08
    static QByteArray requestFrame(quint32 id, quint8 command, const QByteArray& payload);

    // Pulls the instrument's chip from the bus, as if its cable were pulled.
    void unplug();

    // Counts the times the instrument lost its power (its chip was unplugged).
    quint64 powerCycle() const { return m_powerCycle.load(); }
    // Queues bytes on the open channel unless the instrument lost its power since powerCycle
    // (the count when what is pushed was made); false when nothing was queued.
    bool pushWhilePowered(const QByteArray& bytes, quint64 powerCycle);
    // The same, when stillDue() also holds, asked with the bus lock held (which a command's
    // handler holds too): a stream drops what it made before a command that ended its run.
    bool pushWhilePowered(const QByteArray& bytes, quint64 powerCycle, const std::function<bool()>& stillDue);
    // Called, in order, when the instrument loses its power (with the bus lock held, without
    // the model's lock): a run stops there. Hooks stay for the model's life.
    void addPowerLossHandler(const std::function<void()>& handler);

    // Called, in order, every time the program polls or reads the receive queue (with the bus
    // lock held, without the model's lock): may push packets. Returns when its next packet
    // falls due (FtdiDeviceModel::polled), or NothingDue. Hooks stay for the model's life. A
    // hook added while the program waits for bytes is asked at once.
    typedef std::function<qint64(FtdiSimPacketInstrument&, qint64 nowMs)> PollHandler;
    void addPollHandler(const PollHandler& handler);
    // The earliest time any hook gave.
    qint64 polled(FtdiSimChannel& channel) override;

    // Called, in order, every time the program purges the channel, after the purge (with the
    // bus lock held, without the model's lock), with the purge's mask (Ftdi::PurgeRx,
    // PurgeTx). A purge drops nothing still on the line: what a hook pushes follows it, as the
    // rest of a packet on its way at the very moment of the purge would. Hooks stay for the
    // model's life.
    typedef std::function<void(FtdiSimPacketInstrument&, unsigned mask)> PurgeHandler;
    void addPurgeHandler(const PurgeHandler& handler);

    void received(FtdiSimChannel& channel, const QByteArray& data) override;
    void opened(FtdiSimChannel& channel) override;
    void closed(FtdiSimChannel& channel) override;
    void purged(FtdiSimChannel& channel, unsigned mask) override;
    void unplugged(FtdiSimChannel& channel) override;

private:
    FtdiSimChannel* openChannel() const;

    mutable QMutex m_mutex;
    FtdiSimChannel* m_channel;
    bool m_open;
    QHash<quint8, Handler> m_handlers;
    Handler m_defaultHandler;
    QSet<quint8> m_muted;
    QList<PollHandler> m_pollHandlers;
    QList<std::function<void()>> m_powerLossHandlers;
    QList<PurgeHandler> m_purgeHandlers;
    // Changed with the bus lock held (unplugged), read anywhere.
    std::atomic<quint64> m_powerCycle{0};
    QByteArray m_input;
    // The latest RequestLogSize; a deque, since a QList that drops its first item still
    // grows its array for a while and touches fresh memory at every append.
    std::deque<Request> m_requests;
    int m_requestCount;
    QByteArray m_rawBytes; // trimmed to the latest RawLogSize bytes when twice as long
    int m_writeCount;
};
