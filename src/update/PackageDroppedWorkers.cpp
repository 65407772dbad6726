/*
 * Holds the futures of dropped workers in one shared list, pruned at each keep and drained by a Qt
 * post routine that the first unfinished worker registers.
 */
#include "update/PackageDroppedWorkers.h"

#include "update/PackageWorkSteps.h"

#include <QCoreApplication>
#include <QList>

#include <algorithm>

namespace {

QList<QFuture<void>>& kept()
{
    static QList<QFuture<void>> workers;
    return workers;
}

// Whether waitForAll is to be called as the application object goes.
bool registered = false;

} // namespace

void PackageDroppedWorkers::keep(const QFuture<void>& worker)
{
    QList<QFuture<void>>& workers = kept();
    // What has ended (and what it found) goes.
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [](const QFuture<void>& kept) { return kept.isFinished(); }),
                  workers.end());
    if (worker.isFinished())
        return;
    workers.append(worker);
    if (!registered) {
        registered = true;
        qAddPostRoutine(&PackageDroppedWorkers::waitForAll);
    }
}

void PackageDroppedWorkers::waitForAll()
{
    // Qt runs a post routine once and forgets it, so a worker kept under a later application
    // object has to register it again.
    registered = false;
    QList<QFuture<void>> workers;
    // Taking the list out before the wait leaves a second call nothing to do, and no keep can
    // change what the loop walks.
    workers.swap(kept());
    if (workers.isEmpty())
        return;
    PackageWorkSteps::reached(QStringLiteral("wait for dropped workers"));
    for (QFuture<void>& worker : workers)
        worker.waitForFinished();
}
