#pragma once

#include <QString>

// The package lock, which keeps two activities (in this program or another running instance of
// the same user) from rewriting the data directory at the same time: the file ".package-lock"
// in the user's data location, which holds every data directory, so that one user's Tarsil
// never blocks another's, locked with the system's lock on open files (flock). tryLock fails
// while this process or another running one holds it; a lock file that no running process
// holds is taken over at once, whatever it holds (empty after a power cut, garbled, naming
// another host), and anything but a regular file of its own under its name (a FIFO, a link, a
// file with other hard links) is removed, never waited on, followed nor written. When the data
// location cannot be written, or the lock cannot be taken for another reason than a holder,
// tryLock fails with *why (when given) saying so; while it is held, *why is empty. The three
// may be called from any thread. PackageAppData::tryLock also finishes interrupted work.
class PackageLock
{
public:
    static bool tryLock(QString* why = nullptr);
    // Whether this process holds the lock.
    static bool isLocked();
    static bool unlock();
};
