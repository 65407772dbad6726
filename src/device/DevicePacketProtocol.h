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
// its time-out. A communication error in the stream ends the worker and posts
// DevicePacketErrorEvent to the error receiver. The socket stays open until its owner detaches
// or closes it: what is sent on the failed link is written at once, in the sender's thread, and
// fails without waiting for a reply (none can be read from a stream that lost its framing), so
// that the disconnection can still ask the instrument to stop its run.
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

protected:
    void prepareSocket(const DeviceISocketPtr& socket) override;
    QThread::Priority workerPriority(const DeviceISocketPtr& socket) const override;
    void detached() override;
    // Reads what the stream brought, or sleeps until something can happen; a broken stream
    // ends the worker.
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
    void readPacket(const DeviceISocketPtr& socket);
    void dispatchPacket();
    void clearReceiveState();
    // After a communication error: marks the link failed and tells the error receiver (or the
    // request observer), and returns true (the worker ends). The error of a socket that had
    // been taken away or replaced meanwhile is nobody's news: false is returned.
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
    // Worker thread only: why the stream broke while a posted request waited for its reply
    // (success while it did not), and whether that ended the worker's link.
    DeviceResult m_linkFailure;
    bool m_linkFailed = false;
};
