#include "TestWait.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Posts itself anew each time it is delivered, until it has arrived hops times.
class PostedMarker : public QObject
{
public:
    explicit PostedMarker(int hops) : m_left(hops) { post(); }

    bool arrived() const { return m_left == 0; }

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() != MarkerType)
            return;
        if (--m_left > 0)
            post();
    }

private:
    static const QEvent::Type MarkerType = QEvent::Type(QEvent::User + 917);

    void post() { QCoreApplication::postEvent(this, new QEvent(MarkerType)); }

    int m_left;
};

} // namespace

namespace TestWait {

bool passTimers(int ms)
{
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    bool fired = false;
    QObject::connect(&marker, &QTimer::timeout, [&fired] { fired = true; });
    marker.start(ms);
    if (!QTest::qWaitFor([&fired] { return fired; }, ms + LimitMs))
        return false;
    return passPostedEvents();
}

bool passPostedEvents(int hops)
{
    const PostedMarker marker(qMax(1, hops));
    return QTest::qWaitFor([&marker] { return marker.arrived(); }, LimitMs);
}

long currentThreadId()
{
    return long(::syscall(SYS_gettid));
}

namespace {

QString syscallPath(long threadId)
{
    return QStringLiteral("/proc/self/task/%1/syscall").arg(threadId);
}

// The fields of the thread's syscall file ("<syscall number> <argument 1> ..."); false where
// the file cannot be read or says nothing.
bool readSyscall(long threadId, QList<QByteArray>* fields)
{
    QFile file(syscallPath(threadId));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll().simplified();
    if (text.isEmpty())
        return false;
    *fields = text.split(' ');
    return true;
}

} // namespace

bool canSeeThreadsWait()
{
    QList<QByteArray> fields;
    return readSyscall(currentThreadId(), &fields);
}

bool untilWaiting(long threadId, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QList<QByteArray> fields;
        if (!readSyscall(threadId, &fields)) {
            qWarning() << "Cannot see whether thread" << threadId << "waits:" << syscallPath(threadId)
                       << "cannot be read";
            return false;
        }
        // A futex wait with a time-out on the word of a condition variable (FUTEX_WAIT_BITSET;
        // a mutex that is taken waits with FUTEX_WAIT, a running thread shows "running").
        if (fields.size() >= 3 && fields.at(0).toLong() == SYS_futex) {
            QByteArray hex = fields.at(2);
            if (hex.startsWith("0x"))
                hex.remove(0, 2);
            bool ok = false;
            const int operation = int(hex.toLong(&ok, 16));
            if (ok && (operation & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET)
                return true;
        }
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
}

bool untilWaiting(const std::atomic<long>& threadId, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (threadId.load() == 0) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
    return untilWaiting(threadId.load(), int(qMax<qint64>(0, timeoutMs - waited.elapsed())));
}

} // namespace TestWait
