#include "app/TarsilReplyWait.h"

#include "frontend/TarsilRequestDispatcherBase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

void TarsilReplyWait::untilAnswered(const TarsilRequestDispatcherBase* dispatcher, const void* owner, int limitMs,
                                    const std::function<bool()>& stillWanted)
{
    QElapsedTimer waited;
    waited.start();
    // Every reply, time-out and disconnection comes as an event; this timer is the event that
    // ends a wait on which nothing else happens.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    limit.start(limitMs);
    while (dispatcher->isPending(owner) && waited.elapsed() < limitMs && stillWanted())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}
