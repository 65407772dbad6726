/*
 * Wraps a raw descriptor so that it is closed once, and supplies the checked open and the complete
 * write.
 */
#include "update/RegularFileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileDescriptor::~RegularFileDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

int RegularFileDescriptor::close()
{
    const int result = ::close(fd);
    // Cleared even when closing failed, so that the destructor does not close a number the system
    // may have given out again.
    fd = -1;
    return result == 0 ? 0 : errno;
}

int RegularFileDescriptor::openRegular(const QString& path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status;
    int error = 0;
    if (::fstat(descriptor, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else {
        const int flags = ::fcntl(descriptor, F_GETFL);
        // Non-blocking mode was needed only for the open, so callers get a descriptor without it.
        if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error == 0)
        return descriptor;
    ::close(descriptor);
    // Set again because the close above may have changed errno.
    errno = error;
    return -1;
}

int RegularFileDescriptor::writeAll(int descriptor, const char* data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const ssize_t done = ::write(descriptor, data + written, size_t(size - written));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A short write continues where it stopped: after 4 of 10 bytes, the next call offers 6
        // from offset 4.
        written += done;
    }
    return 0;
}
