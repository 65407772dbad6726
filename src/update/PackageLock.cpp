#include "update/PackageLock.h"

#include "update/RegularFileDescriptor.h"
#include "update/UpdaterAppData.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package lock of this process, and the mutex that guards it: the lock is taken and given
// back in whichever thread checks or imports.
struct HeldLock
{
    QMutex mutex;
    // The open lock file while this process holds the lock, else -1.
    int descriptor = -1;
    QString path;
};

HeldLock& heldLock()
{
    static HeldLock lock;
    return lock;
}

// What taking the lock file came to.
enum class Taking { Taken, Held, Failed };

// Whether the open file is the one that bears path (the name is looked at itself, not followed).
bool bearsName(int descriptor, const QString& path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(descriptor, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes the lock file at path: *descriptor holds it open when it is Taken; *why says what failed.
//
// The lock is the system's lock (flock) on the open file, which ends with the process that holds
// it, however it ends. So whatever a file left by a holder that is gone holds (nothing after a
// power cut, garbage, another host's name) it is taken over at once, and one that a running
// holder has open never is. The file records its holder as QLockFile does, so that an earlier
// Tarsil, which looked at that record, waits for this one too. Anything but a regular file under
// the name is no lock (a holder only ever makes one): it is removed (a link itself, never what it
// points to), and opening never waits (a FIFO) nor follows a link.
Taking takeLockFile(const QString& path, int* descriptor, QString* why)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [&](bool folderFault, int error) {
        *why = (folderFault ? QStringLiteral("The update data folder %1 cannot be written: %2.")
                            : QStringLiteral("The package lock %1 cannot be taken: %2."))
                   .arg(folderFault ? folder : path, qt_error_string(error));
        return Taking::Failed;
    };
    // A folder that cannot be written would fail every check and import further on: it says so
    // here, rather than "in use".
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail(true, errno);
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat named;
        if (::lstat(name.constData(), &named) == 0 && !S_ISREG(named.st_mode)) {
            if (::unlink(name.constData()) != 0 && ::rmdir(name.constData()) != 0 && errno != ENOENT)
                return fail(false, errno);
            continue;
        }
        RegularFileDescriptor file(::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (file.fd < 0) {
            const int error = errno;
            // Something else took the name meanwhile: looked at again.
            if (error == ELOOP || error == EISDIR || error == ENXIO || error == EINTR)
                continue;
            return fail(error == EACCES || error == EPERM || error == EROFS, error);
        }
        struct stat opened;
        if (::fstat(file.fd, &opened) != 0)
            return fail(false, errno);
        if (!S_ISREG(opened.st_mode))
            continue;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK)
                return Taking::Held;
            if (error == EINTR)
                continue;
            return fail(false, error);
        }
        // A holder removes the file as it gives the lock back, while it still holds it: a file
        // that no longer bears the name is no lock any more.
        if (!bearsName(file.fd, path))
            continue;
        // A holder only ever makes a file of its own: one with other links (a hard link to some
        // document) is no lock, and writing the record would overwrite that document. The name
        // goes; the other links keep the file as it was.
        if (::fstat(file.fd, &opened) != 0)
            return fail(false, errno);
        if (opened.st_nlink != 1) {
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                return fail(false, errno);
            continue;
        }
        const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                                  + QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                  + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
                                  + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
        if (::ftruncate(file.fd, 0) == 0)
            RegularFileDescriptor::writeAll(file.fd, holder.constData(), holder.size());
        *descriptor = file.fd;
        file.fd = -1;
        return Taking::Taken;
    }
    return fail(false, EAGAIN);
}

} // namespace

bool PackageLock::tryLock(QString* why)
{
    if (why)
        why->clear();
    // The lock file lies in the data location itself: per user, and beside the data it guards.
    const UpdaterAppData location{QString(), QString()};
    {
        HeldLock& lock = heldLock();
        const QMutexLocker locker(&lock.mutex);
        if (lock.descriptor >= 0)
            return false;
        const QString path = location.dataDirectory() + QStringLiteral("/.package-lock");
        QString failure;
        if (takeLockFile(path, &lock.descriptor, &failure) != Taking::Taken) {
            if (why)
                *why = failure;
            return false;
        }
        lock.path = path;
    }
    return true;
}

bool PackageLock::isLocked()
{
    HeldLock& lock = heldLock();
    const QMutexLocker locker(&lock.mutex);
    return lock.descriptor >= 0;
}

bool PackageLock::unlock()
{
    HeldLock& lock = heldLock();
    const QMutexLocker locker(&lock.mutex);
    if (lock.descriptor < 0)
        return false;
    // The file goes while it is still held, so the next holder always makes a new one; closing
    // it gives the lock back.
    if (bearsName(lock.descriptor, lock.path))
        ::unlink(QFile::encodeName(lock.path).constData());
    ::close(lock.descriptor);
    lock.descriptor = -1;
    return true;
}
