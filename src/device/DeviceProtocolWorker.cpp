#include "device/DeviceProtocolWorker.h"

#include "device/DeviceRequestEvent.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

DeviceProtocolWorker::DeviceProtocolWorker()
    : m_wakeRequested(false), m_detachRequested(false), m_stop(false), m_workerActive(false), m_relay(new DeviceEventRelay)
{
}

DeviceProtocolWorker::~DeviceProtocolWorker()
{
    Q_ASSERT_X(!QThread::isRunning(), "DeviceProtocolWorker",
               "the derived protocol's destructor calls shutDown()");
    m_relay->release();
}

void DeviceProtocolWorker::shutDown()
{
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        queueChanged();
        m_attachedSocket.reset();
        m_detachRequested = true;
        m_stop = true;
    }
    wake();
    QThread::wait();
}

bool DeviceProtocolWorker::isRunning() const
{
    return QThread::isRunning();
}

QThread::Priority DeviceProtocolWorker::workerPriority(const DeviceISocketPtr&) const
{
    return QThread::InheritPriority;
}

void DeviceProtocolWorker::startWorker()
{
    DeviceISocketPtr socket;
    {
        QMutexLocker lock(&m_mutex);
        if (m_workerActive || !m_attachedSocket)
            return;
        m_workerActive = true;
        socket = m_attachedSocket;
    }
    // A worker that has just left its loop may still be finishing its thread, and a running
    // thread cannot be started again.
    QThread::wait();
    QThread::start(workerPriority(socket));
}

void DeviceProtocolWorker::start()
{
    startWorker();
}

bool DeviceProtocolWorker::stop()
{
    if (!isRunning())
        return false;
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
    }
    wake();
    const bool ended = QThread::wait();
    QMutexLocker lock(&m_mutex);
    m_stop = false;
    return ended;
}

DeviceISocketPtr DeviceProtocolWorker::socket()
{
    QMutexLocker lock(&m_mutex);
    return m_socket;
}

void DeviceProtocolWorker::post(const DeviceICommRequestPtr& request, QObject* receiver)
{
    Q_ASSERT(request);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.prepend(QueueEntry(request->id(), request, receiver));
    }
    startWorker();
    wake();
}

void DeviceProtocolWorker::clearQueue()
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    queueChanged();
}

QSet<int> DeviceProtocolWorker::withdraw(const QSet<int>& requestIds)
{
    QSet<int> withdrawn;
    QMutexLocker lock(&m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (requestIds.contains(it->id) && it->request != m_underWay) {
            withdrawn.insert(it->id);
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    queueChanged();
    return withdrawn;
}

void DeviceProtocolWorker::dropQueuedLocked()
{
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->request != m_underWay && !it->request->outlivesLinkFailure())
            it = m_queue.erase(it);
        else
            ++it;
    }
    queueChanged();
}

bool DeviceProtocolWorker::isIdle()
{
    if (!isRunning())
        return true;
    QMutexLocker lock(&m_mutex);
    return m_queue.isEmpty();
}

void DeviceProtocolWorker::waitIdle()
{
    bool left;
    {
        QMutexLocker lock(&m_mutex);
        while (m_workerActive && !m_queue.isEmpty())
            m_idle.wait(&m_mutex);
        left = !m_queue.isEmpty();
    }
    // The worker ended with requests left: it is idle once its thread has finished.
    if (left && QThread::currentThread() != this)
        QThread::wait();
}

void DeviceProtocolWorker::attach(const DeviceISocketPtr& socket)
{
    DeviceISocketPtr attached;
    {
        QMutexLocker lock(&m_mutex);
        m_attachedSocket.reset();
        m_detachRequested = !socket;
        if (socket) {
            m_attachedSocket = socket->clone();
            if (!isRunning())
                m_socket = m_attachedSocket;
        }
        attached = m_attachedSocket;
    }

    if (attached) {
        prepareSocket(attached);
        wake(); // a running worker takes the new socket at once
        bool queued;
        {
            QMutexLocker lock(&m_mutex);
            queued = !m_queue.isEmpty();
        }
        if (queued)
            startWorker();
        return;
    }

    // Detach: the worker notices the missing socket at its next lock point, at once when it
    // waits for work or for the reply of a posted request.
    wake();
    if (isRunning())
        QThread::wait(5000);
    {
        QMutexLocker lock(&m_mutex);
        m_queue.clear();
        queueChanged();
    }
    detached();
}

void DeviceProtocolWorker::deliverResult(const QueueEntry& entry, const DeviceResult& result)
{
    if (!entry.receiver.isNull())
        deliver(entry.receiver, new DeviceRequestEvent(entry.request, result));
}

void DeviceProtocolWorker::deliver(const QPointer<QObject>& receiver, QEvent* event)
{
    m_relay->deliver(receiver, event);
}

void DeviceProtocolWorker::wake()
{
    DeviceISocketPtr socket;
    {
        QMutexLocker lock(&m_mutex);
        m_wakeRequested = true;
        socket = m_socket;
    }
    // A wait that began before the flag was set is woken here; a later one sees the flag. The
    // worker waits on the socket it took last (m_socket), and takes a newer one only under
    // m_mutex. Outside the lock, so that the worker does not wake only to wait for it.
    m_wakeCondition.wakeAll();
    if (socket)
        socket->wakeWaiters();
}

void DeviceProtocolWorker::waitForWork(int timeoutMs)
{
    const QDeadlineTimer deadline(qMax(0, timeoutMs));
    QMutexLocker lock(&m_mutex);
    while (!m_wakeRequested) {
        if (!m_wakeCondition.wait(&m_mutex, deadline))
            return;
    }
}

void DeviceProtocolWorker::queueChanged()
{
    if (m_queue.isEmpty())
        m_idle.wakeAll();
}

bool DeviceProtocolWorker::carryOutQueue()
{
    for (;;) {
        QueueEntry entry;
        {
            QMutexLocker lock(&m_mutex);
            m_socket = m_attachedSocket;
            if (!m_socket)
                return false;
            if (m_queue.isEmpty())
                return true;
            entry = m_queue.last();
            m_underWay = entry.request;
        }

        const DeviceResult result = exchange(entry.request);
        deliverResult(entry, result);

        QMutexLocker lock(&m_mutex);
        m_underWay.reset();
        // Only the entry just carried out leaves the queue: after a clear, the back may already
        // be a newer request.
        if (!m_queue.isEmpty() && m_queue.last().request == entry.request)
            m_queue.removeLast();
        queueChanged();
        if (linkFailed())
            return false;
    }
}

void DeviceProtocolWorker::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            m_wakeRequested = false;
            m_socket = m_attachedSocket;
            if (!m_socket || m_stop)
                break;
        }
        if (!carryOutQueue() || !betweenRequests())
            break;
    }
    QMutexLocker lock(&m_mutex);
    m_workerActive = false;
    m_idle.wakeAll();
}
