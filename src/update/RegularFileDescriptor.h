#pragma once

#include <QString>
#include <QtGlobal>

// An open file of the system's own file calls, closed when it goes out of scope, and the two
// calls that Tarsil's stored copies and TarsilUpdater's program files share: opening a file
// that must be a regular file, and writing a whole buffer.
//
// Only Qt Core: TarsilUpdater builds this file into itself too.
class RegularFileDescriptor
{
public:
    explicit RegularFileDescriptor(int descriptor) : fd(descriptor) {}
    ~RegularFileDescriptor();
    RegularFileDescriptor(const RegularFileDescriptor&) = delete;
    RegularFileDescriptor& operator=(const RegularFileDescriptor&) = delete;

    // Closes the file: 0, or the error that closing reported.
    int close();

    // Opens the regular file at path for reading. What lies under the name may be anything:
    // O_NOFOLLOW makes a link fail (ELOOP), O_NONBLOCK opens a FIFO at once instead of waiting
    // for a writer, and the type is checked on what was opened (EINVAL for anything but a
    // regular file). A descriptor, or -1 with errno set.
    static int openRegular(const QString& path);

    // Writes size bytes of data, retrying where a signal interrupted: 0, or the error.
    static int writeAll(int descriptor, const char* data, qint64 size);

    int fd;
};
