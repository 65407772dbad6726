/*
 * Sends numbered key presses through the window system's queue and times how long each one waits
 * there. post() notes the send time and passes the number along as the key's scan code; the
 * application-wide event filter reads it back, notes the arrival time and swallows the event. Both
 * lists share one mutex and one clock, and probe n sits at index n - 1.
 */
#include "TestInputProbe.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMutexLocker>
#include <qpa/qwindowsysteminterface.h>

namespace {

const int ProbeKey = Qt::Key_F35;

} // namespace

TestInputProbe::TestInputProbe(QWindow* window) : m_window(window)
{
    m_clock.start();
    qApp->installEventFilter(this);
}

TestInputProbe::~TestInputProbe()
{
    qApp->removeEventFilter(this);
}

int TestInputProbe::post()
{
    int number;
    {
        // Entered before the event is queued, so the filter finds the entry even when the window's
        // thread takes the event at once.
        QMutexLocker lock(&m_mutex);
        m_postedAt.append(m_clock.elapsed());
        m_takenAt.append(-1);
        number = m_postedAt.size();
    }
    // Queued as the platform queues what the user does, and woken for as it is (the default
    // delivery is asynchronous: the event waits in the window system's queue).
    QWindowSystemInterface::handleExtendedKeyEvent(
        m_window.data(), QEvent::KeyPress, ProbeKey, Qt::NoModifier, quint32(number), 0, 0, QString(), false, 1,
        false);
    return number;
}

void TestInputProbe::click(const QPoint& local, const QPoint& global)
{
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        m_window.data(), QPointF(local), QPointF(global), Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        m_window.data(), QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

bool TestInputProbe::taken(int number) const
{
    return waitedMs(number) >= 0;
}

qint64 TestInputProbe::waitedMs(int number) const
{
    QMutexLocker lock(&m_mutex);
    // A stored -1 means still waiting; posted at 120 and taken at 150 gives 30.
    if (number < 1 || number > m_takenAt.size() || m_takenAt.at(number - 1) < 0)
        return -1;
    return m_takenAt.at(number - 1) - m_postedAt.at(number - 1);
}

bool TestInputProbe::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != ProbeKey)
        return QObject::eventFilter(watched, event);
    const int number = int(static_cast<QKeyEvent*>(event)->nativeScanCode());
    {
        QMutexLocker lock(&m_mutex);
        // An unknown or already taken number is swallowed too, but keeps its first time and calls
        // nothing.
        if (number < 1 || number > m_takenAt.size() || m_takenAt.at(number - 1) >= 0)
            return true;
        m_takenAt[number - 1] = m_clock.elapsed();
    }
    // The lock is released by now, so the callback may itself call post() or waitedMs() without
    // deadlock.
    if (onTaken)
        onTaken(number);
    return true;
}
