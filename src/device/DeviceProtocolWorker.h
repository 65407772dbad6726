#pragma once

#include "device/DeviceEventRelay.h"
#include "device/DeviceIProtocol.h"

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// What every protocol's worker thread shares: the queue of posted requests, starting and
// stopping the worker, attaching and detaching the socket, the idle state and the event relay
// that hands the worker's events to their receivers. A protocol adds its framing (exchange),
// what the worker does between two requests, and its own locking around the socket.
//
// The worker carries out the posted requests in posting order. Before each request and at each
// turn of its loop it takes the attached socket as its own; it ends when the socket is gone
// (detached), when stop() asks it to, or when betweenRequests() says so. With nothing to do
// it sleeps (in betweenRequests()) until something can happen: posting a request, stopping,
// attaching, detaching and changing what the worker reads wake it (wake()).
//
// A derived class calls shutDown() in its destructor, so that the worker never runs on a
// half-destroyed object.
class DeviceProtocolWorker : public QThread, public DeviceIProtocol
{
public:
    ~DeviceProtocolWorker() override;

    bool isRunning() const override;
    void start() override;
    bool stop() override;
    DeviceISocketPtr socket() override;
    void post(const DeviceICommRequestPtr& request, QObject* receiver) override;
    void clearQueue() override;
    QSet<int> withdraw(const QSet<int>& requestIds) override;
    bool isIdle() override;
    // Blocks (without spinning) until the queue is empty or the worker has ended.
    void waitIdle() override;
    void attach(const DeviceISocketPtr& socket) override;

protected:
    DeviceProtocolWorker();

    // Drops what is queued, takes the socket away and joins the worker.
    void shutDown();

    // Sets a newly attached socket up for this protocol.
    virtual void prepareSocket(const DeviceISocketPtr& socket) = 0;
    // The priority the worker runs at on this socket.
    virtual QThread::Priority workerPriority(const DeviceISocketPtr& socket) const;
    // After a detach, once the worker has ended (or was given up on).
    virtual void detached() {}
    // In the worker thread, whenever the queue is empty. Returns false to end the worker.
    virtual bool betweenRequests() = 0;
    // In the worker thread, with the outcome of a posted request. By default the receiver gets
    // DeviceRequestEvent through the relay.
    virtual void deliverResult(const QueueEntry& entry, const DeviceResult& result);
    // In the worker thread, after a posted request was carried out and its result delivered:
    // true ends the worker (its link failed; the queue keeps its entries).
    virtual bool linkFailed() { return false; }

    // Drops the requests still queued without an event (the one being carried out stays until
    // it is done), but for those that outlive a link's failure. Called with m_mutex held.
    void dropQueuedLocked();

    // Posts event to receiver through the relay (from any thread); takes ownership.
    void deliver(const QPointer<QObject>& receiver, QEvent* event);

    // Has the worker look at its queue, socket and stop request again: sets m_wakeRequested
    // and ends the worker's waits (waitForWork(), and waitForBytes() with that flag on the
    // socket the worker uses). Any thread; m_mutex not held.
    void wake();
    // In the worker thread: sleeps until wake() is called or timeoutMs have passed. Returns
    // at once when wake() was called since the worker's loop last began a turn.
    void waitForWork(int timeoutMs);

    // Guards the members below and whatever a derived class shares with its worker.
    mutable QMutex m_mutex;
    // The socket the worker uses: the attached one as of the worker's last lock point.
    DeviceISocketPtr m_socket;
    // The socket as attach() left it; null after a detach.
    DeviceISocketPtr m_attachedSocket;
    // Set by wake(), cleared by the worker as each turn of its loop begins (before it looks at
    // the queue): a wait with this flag ends at once when anything happened since.
    std::atomic<bool> m_wakeRequested;
    // Set when the socket is taken away (a detach, the shut-down), cleared when one is
    // attached. An exchange the worker carries out waits for its reply with this flag and gives
    // up when it is set, so that closing the device never waits for a reply that is late or
    // never comes.
    std::atomic<bool> m_detachRequested;

private:
    void run() override;
    // Starts the worker on the attached socket unless it runs or there is none.
    void startWorker();
    // Carries out queued requests until the queue is empty; false when the socket went away.
    bool carryOutQueue();
    // Wakes waitIdle() when the queue is empty. Called with m_mutex held.
    void queueChanged();

    bool m_stop;
    // True from starting the worker until its loop has ended (the thread may still be
    // finishing then).
    bool m_workerActive;
    QList<QueueEntry> m_queue; // new entries at the front, the worker takes the back
    // The request the worker carries out now (it stays at the back of the queue meanwhile).
    DeviceICommRequestPtr m_underWay;
    QWaitCondition m_idle;
    QWaitCondition m_wakeCondition; // waitForWork()

    // Deleted later, in its own thread, so that events the worker handed it before the
    // protocol went away still reach their receivers.
    DeviceEventRelay* m_relay;
};
