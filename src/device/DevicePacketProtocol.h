#pragma once

#include "device/DevicePacketFraming.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceProtocolWorker.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QPointer>

// The protocol of normal operation. Each request goes out as a frame with its request id
// (0x05, id as 32 bits, command, payload length as 16 bits, payload; little-endian); the
// instrument answers with a packet carrying the same id. In between the instrument streams
// packets on its own; they go to the receiver registered for their stream id as
// DevicePacketStreamEvent.
//
// Packets from the instrument, by their type byte:
//   0x05  8-byte header: id (32 bits), status, length (16 bits)
//   0x0A  10-byte header: id (32 bits), status, length (32 bits)
//   0x07  2-byte header: length (8 bits); stream 0
//   0x08  8-byte header: type, unused byte, length (16 bits), then bytes 0-3 again; stream 0
//
// The worker thread carries out the posted requests in posting order and, between them, reads
// the stream packets from the socket. When nothing is waiting there it sleeps until something
// can happen: bytes arrive (the socket wakes it at once, so packets are taken as soon as a
// spinning poll would take them), a request is posted, the worker is stopped, or the socket is
// detached, closed or lost (an unplugged instrument). An idle connection so costs no CPU; only
// after DeviceProtocolSettings::idleWaitMs without any of these does the worker look at its
// socket anyway. An exchange waiting for its reply sleeps the same way, until bytes arrive or
// its time-out.
//
// A purge (DevicePurgeRequest) drops what the instrument sent until then; one with a quiet
// span first drops what comes until the line was quiet that long (an instrument being brought
// to rest), and what comes after it is read as ever. On a serial line the rest of a packet still
// on its way follows any other purge, and an instrument that still streams goes on with its
// packets, so after it nothing is taken for a packet until the framing is found again
// (DevicePacketFraming, by the rules it states): a request written after the purge gets its
// reply where it lies on the stream's chain (a header with its id, begun after it was written,
// whatever its status and length), and what came before its reply is dropped; without a request
// waiting the stream flows again from one of its own packets. The replies of requests the
// instrument still owes (one that timed out, one nobody waits for) are its packets too, and so
// is a packet the line pauses in, however long. The search goes by the instrument's longest
// stream packet (setLongestStreamPayload), never fails the link, holds at most 64 KB besides the
// replies it judges, and costs a few steps per byte however the bytes are read. What the search
// read ahead and what the socket holds are read alike, however long a packet is.
//
// A communication error in the stream fails the link: the worker drops what was still queued for
// the working link (without events), but for what is owed to the instrument whatever becomes of the
// link (the stop and the close's commands as a connection ends, which it still writes), posts
// DevicePacketErrorEvent to the error receiver and reads nothing more. The socket stays open until
// its owner detaches or closes it, and the worker stays as the failed link's writer: what is posted
// on it is written in the worker's turn (never in the poster's thread, so that a write the device
// holds up never holds the window) and fails with the link's error without waiting for a reply
// (none can be read from a stream that lost its framing), so that the disconnection can still ask
// the instrument to stop its run. A purge on a failed link fails the same way, and a raw request is
// written and fails.
//
// Socket use is serialised: a synchronous exchange from another thread waits until the worker
// is between two reads (and the worker waits for the exchange), so a byte is never taken by
// the wrong party. The object stops and joins its worker before it is destroyed.
class DevicePacketProtocol : public DeviceProtocolWorker
{
public:
    // A 32-bit packet length above this is taken as a corrupted stream: no instrument sends
    // packets anywhere near this size.
    static const quint32 MaxPacketLength = DevicePacketFraming::MaxPacketLength;
    // Time an exchange waits for the reply carrying its id (DeviceProtocolSettings holds the
    // value in use).
    static const int ReplyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;
    // After a purge: how long nothing more must come before the line counts as quiet, which
    // decides for what ends exactly where the bytes end (a reply at rest, a stream that rests).
    static const int QuietMs = 20;
    // The unanswered requests whose late replies are still read as the instrument's packets.
    static const int OwedLimit = 32;

    DevicePacketProtocol();
    ~DevicePacketProtocol() override;

    // Does nothing: the worker does not poll, it waits for bytes.
    void setPollInterval(int ms) override;
    void registerStreamReceiver(int streamId, QObject* receiver) override;
    void unregisterStreamReceiver(int streamId) override;
    void setErrorReceiver(QObject* receiver) override;
    void setRequestObserver(IRequestObserver* observer) override;
    void setStreamReader(IStreamReader* reader) override;
    DeviceResult exchange(const DeviceICommRequestPtr& request) override;
    void post(const DeviceICommRequestPtr& request, QObject* receiver) override;
    bool resumeFailedLink() override;
    // The longest payload of the connected instrument's stream packets, from its family (0: as
    // long as their format allows); the search after a purge goes by it.
    void setLongestStreamPayload(int bytes) override;

protected:
    void prepareSocket(const DeviceISocketPtr& socket) override;
    QThread::Priority workerPriority(const DeviceISocketPtr& socket) const override;
    void detached() override;
    // Reads what the stream brought, or sleeps until something can happen; after a broken
    // stream only waits for what is posted on the failed link.
    bool betweenRequests() override;
    // A request whose reply wait found the stream broken fails the link too: the error
    // receiver hears of it before the request's own result is delivered.
    void deliverResult(const QueueEntry& entry, const DeviceResult& result) override;
    bool linkFailed() override;

private:
    struct Packet
    {
        Packet() : type(0), id(0), status(0), length(0) {}
        quint8 type;
        quint32 id;
        quint8 status;
        int length;
        QByteArray data;
    };

    // Reads every packet waiting on the socket and dispatches it. Returns whether any bytes
    // were waiting. Called with m_ioMutex held; throws DeviceResult on a broken stream.
    bool receive(const DeviceISocketPtr& socket);
    // After a purge: reads what is waiting and looks for where the framing goes on
    // (DevicePacketFraming); once found, m_resync ends and m_input holds the stream from
    // there. Returns whether bytes were waiting.
    bool findFraming(const DeviceISocketPtr& socket);
    // Moves what the socket holds into the search (after a purge, while the framing is looked
    // for).
    int readAhead(const DeviceISocketPtr& socket);
    // A purge with a quiet span: drops what comes until the line was quiet that long, at most
    // its ceiling. True when it was quiet.
    bool waitForQuiet(const DeviceISocketPtr& socket, const DeviceICommRequestPtr& purge);
    // The next count bytes of the stream: what was read ahead first, then the socket's.
    void readInput(const DeviceISocketPtr& socket, char* buffer, int count);
    bool inputWaiting(const DeviceISocketPtr& socket);
    void readPacket(const DeviceISocketPtr& socket);
    void dispatchPacket();
    void clearReceiveState();
    // After a purge (or a link taken up again): nothing is taken for a packet until the
    // framing is found. cleanStart: nothing was on its way, the first byte begins a packet.
    void beginResync(bool cleanStart);
    // A request no longer waits for its reply.
    void forgetPending(int id);
    // A request was written: the instrument owes it a reply, which cannot begin before
    // notBefore.
    void owe(int id, qint64 notBefore);
    // After a communication error: marks the link failed and tells the error receiver (the
    // worker stays, to write what is posted on the failed link), or the request observer
    // (true: the worker ends). The error of a socket that had been taken away or replaced
    // meanwhile is nobody's news.
    bool failStream(const DeviceResult& error);

    // Guarded by m_mutex.
    QMap<int, QPointer<QObject>> m_streamReceivers;
    QPointer<QObject> m_errorReceiver;
    // Why the attached socket's link failed; success while it works. Cleared when a socket is
    // attached or taken away.
    DeviceResult m_failure;
    IRequestObserver* m_requestObserver;
    IStreamReader* m_streamReader;
    bool m_readerPassed;

    // Held by whoever reads or writes the socket (the worker's exchange and stream poll, a
    // synchronous exchange). Guards the receive state below, which only the holder uses.
    // Always taken before m_mutex.
    QMutex m_ioMutex;
    // Exchanges waiting for m_ioMutex: the worker lets them go first instead of re-polling.
    QAtomicInt m_exchangesWaiting;
    QMap<int, DeviceICommRequestPtr> m_pendingRequests;
    QByteArray m_currentPacketHeaderData;
    Packet m_currentPacket;
    QMap<int, Packet> m_replies;
    // Since a purge: no packet is taken before the framing is found (findFraming), in what
    // m_framing holds of what came.
    bool m_resync = false;
    DevicePacketFraming m_framing;
    // The streams the search knew of (a change makes it read the headers anew).
    QList<int> m_searchStreams;
    QByteArray m_readBuffer;
    // Bytes read ahead: the stream from where its framing was found after a purge.
    QByteArray m_input;
    // Since the last bytes came (while m_resync).
    QElapsedTimer m_sinceInput;
    // While m_resync: how long until the line counts as quiet for the search, which a quiet line
    // could still decide; -1 when it could not (until more bytes come).
    int m_quietDueMs = -1;
    // The requests written on this link whose reply has not been read (whether it is waited for
    // or not), by id, at most OwedLimit of the latest; with, while m_resync, where their reply
    // may begin at the earliest (what had come when they were written).
    QMap<int, qint64> m_owed;
    // The instrument's longest stream payload (setLongestStreamPayload), and the one the
    // search in progress goes by.
    QAtomicInt m_longestStreamPayload{0};
    int m_searchLongest = 0;
    // Worker thread only: why the stream broke while a posted request waited for its reply
    // (success while it did not), and whether that ended the worker's link.
    DeviceResult m_linkFailure;
    bool m_linkFailed = false;
};
