#pragma once

#include "device/DeviceProtocolSettings.h"
#include "device/DeviceProtocolWorker.h"

#include <QAtomicInt>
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
// A purge (DevicePurgeRequest) drops what the instrument sent until then. On a serial line the
// rest of a packet still on its way follows it, so after a purge nothing is taken for a packet
// until the reply of a request: the bytes that come are searched for the start of a reply
// carrying the id of a request that waits for one (its type and id, five bytes that stream
// data does not make up by chance), and what comes before it is dropped. A packet cut by a
// purge is so never taken for a corrupted stream, and an instrument that still streams (a run
// an earlier connection left going) is read through: its reply is found among its packets.
//
// A communication error in the stream fails the link: the worker drops what was still queued
// for the working link (without events), posts DevicePacketErrorEvent to the error receiver and
// reads nothing more. The socket stays open until its owner detaches
// or closes it, and the worker stays as the failed link's writer: what is posted on it is
// written in the worker's turn (never in the poster's thread, so that a write the device holds
// up never holds the window) and fails with the link's error without waiting for a reply (none
// can be read from a stream that lost its framing), so that the disconnection can still ask
// the instrument to stop its run. A purge on a failed link fails the same way, and a raw
// request is written and fails.
//
// Socket use is serialised: a synchronous exchange from another thread waits until the worker
// is between two reads (and the worker waits for the exchange), so a byte is never taken by
// the wrong party. The object stops and joins its worker before it is destroyed.
class DevicePacketProtocol : public DeviceProtocolWorker
{
public:
    // A 32-bit packet length above this is taken as a corrupted stream: no instrument sends
    // packets anywhere near this size.
    static const quint32 MaxPacketLength = 16u * 1024u * 1024u;
    // Time an exchange waits for the reply carrying its id (DeviceProtocolSettings holds the
    // value in use).
    static const int ReplyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;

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
    // After a purge: reads what is waiting and drops it up to the start of a reply to a
    // pending request, which stays in m_input (m_resync ends). Returns whether bytes were
    // waiting.
    bool findReply(const DeviceISocketPtr& socket);
    // The next count bytes of the stream: what findReply kept first, then the socket's.
    QByteArray readInput(const DeviceISocketPtr& socket, int count);
    bool inputWaiting(const DeviceISocketPtr& socket);
    void readPacket(const DeviceISocketPtr& socket);
    void dispatchPacket();
    void clearReceiveState();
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
    // Since a purge: no packet is taken before the start of a reply is found (findReply).
    bool m_resync = false;
    // Bytes findReply read ahead: the start of the reply it found, or what may begin one.
    QByteArray m_input;
    // Worker thread only: why the stream broke while a posted request waited for its reply
    // (success while it did not), and whether that ended the worker's link.
    DeviceResult m_linkFailure;
    bool m_linkFailed = false;
};
