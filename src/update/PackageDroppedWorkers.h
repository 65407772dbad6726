#pragma once

#include <QFuture>

// Keeps the workers that their owner dropped without waiting for them: a judge of the update
// offer made needless by a newer check or by the update line's end, the offline check's reader
// of a downloader that went. They only read files and report to nobody once dropped (their
// QFutureWatcher went with the owner), so the program goes on without them; but its end waits
// for them: the application object's destruction begins by waiting until every worker kept here
// has ended, so that none of them calls Qt after the application object is gone.
//
// Only the window's thread keeps workers.
class PackageDroppedWorkers
{
public:
    static void keep(const QFuture<void>& worker);

    // Waits until every worker kept has ended; called as the application object goes.
    static void waitForAll();
};
