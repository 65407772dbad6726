#pragma once

#include "device/DeviceResult.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>

#include "device/DeviceICommRequest.h"
#include "device/DeviceISocket.h"

#include <boost/shared_ptr.hpp>

class DeviceIProtocol;
typedef boost::shared_ptr<DeviceIProtocol> DeviceIProtocolPtr;

// A protocol that carries command requests over one socket of the connected instrument.
// Each implementation runs a worker thread that carries out the posted requests in
// posting order; `exchange` carries out one request in the calling thread instead.
//
// Results of posted requests, stream packets and communication errors come back to the
// receivers as posted events (DeviceRequestEvent 1002, DevicePacketStreamEvent 1001,
// DevicePacketErrorEvent 1003).
class DeviceIProtocol
{
public:
    // One posted request as the worker carries it.
    struct QueueEntry
    {
        QueueEntry() : id(0) {}
        QueueEntry(int id, const DeviceICommRequestPtr& request, QObject* receiver)
            : id(id), request(request), receiver(receiver)
        {
        }

        int id; // the request's id when it was posted
        DeviceICommRequestPtr request;
        QPointer<QObject> receiver;
    };

    // Told of finished requests, packets and errors in the worker thread instead of the
    // events. Installed only while the worker is stopped.
    class IRequestObserver
    {
    public:
        virtual ~IRequestObserver() {}
        virtual void requestFinished(const QueueEntry& entry, const DeviceResult& result) = 0;
        virtual void communicationError(const DeviceResult& result, QObject* errorReceiver) = 0;
        virtual bool claimsPacket(quint32 id) = 0;
        virtual void packetReceived(quint32 id, const QByteArray& data) = 0;
    };

    // Reads the stream in the worker thread in place of the protocol's own receiver. Returns
    // true when it found anything (that counts as activity for the poll pacing).
    class IStreamReader
    {
    public:
        virtual ~IStreamReader() {}
        virtual bool readStream(const DeviceISocketPtr& socket) = 0;
    };

    virtual ~DeviceIProtocol() {}

    virtual void setPollInterval(int ms) = 0;
    virtual bool isRunning() const = 0;
    virtual void registerStreamReceiver(int streamId, QObject* receiver) = 0;
    virtual void unregisterStreamReceiver(int streamId) = 0;
    virtual void setErrorReceiver(QObject* receiver) = 0;
    virtual void setRequestObserver(IRequestObserver* observer) = 0;
    virtual void setStreamReader(IStreamReader* reader) = 0;
    virtual void start() = 0;
    virtual bool stop() = 0;
    virtual DeviceISocketPtr socket() = 0;
    virtual DeviceResult exchange(const DeviceICommRequestPtr& request) = 0;
    virtual void post(const DeviceICommRequestPtr& request, QObject* receiver) = 0;
    virtual void clearQueue() = 0;
    // Takes the posted requests with these ids off the queue, unless the worker is carrying
    // one out already; they are never sent and get no event. Returns the ids taken off.
    virtual QSet<int> withdraw(const QSet<int>& requestIds) = 0;
    virtual bool isIdle() = 0;
    virtual void waitIdle() = 0;
    virtual void attach(const DeviceISocketPtr& socket) = 0;
    // A link whose stream broke (bytes that were no packet) is taken up again on the same
    // socket, read anew from the next purge on. False when it had not failed (or the protocol
    // has no such failure).
    virtual bool resumeFailedLink() { return false; }
    // The longest payload the attached instrument's stream packets have (0: as long as their
    // format allows). A protocol that reads no stream ignores it.
    virtual void setLongestStreamPayload(int bytes) { Q_UNUSED(bytes); }
};
