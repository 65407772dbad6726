#pragma once

#include <QFileDevice>
#include <QString>
#include <QtGlobal>

// The file operations of the updater. The steps that change files are virtual, so that tests
// can make one of them fail where the file system would not (a test running as root ignores
// permissions, a full disk is hard to come by) or stop the updater right after one of them.
// Each of them returns 0 on success and the system's error number (errno) otherwise.
//
// Files are read only when they are regular files: a symbolic link is never followed (its
// target is neither read, copied nor given permissions) and opening never waits, so a FIFO or a
// device under a file's name reads as no file instead of blocking the updater.
class TarsilUpdaterFiles
{
public:
    virtual ~TarsilUpdaterFiles();

    virtual int remove(const QString& path);
    // A second name for the file `from`; fails when `to` exists or the file system has no hard
    // links (EPERM, ENOTSUP, EMLINK...).
    virtual int link(const QString& from, const QString& to);
    // A new file `to` (owner read and write only) with the contents of the regular file `from`,
    // on the disk when this returns; fails when `to` exists. A failed copy may leave part of `to`
    // behind.
    virtual int copy(const QString& from, const QString& to);
    // Sets the permissions of the regular file at path; fails with ELOOP for a link and EINVAL
    // for anything else that is not a regular file.
    virtual int setPermissions(const QString& path, QFileDevice::Permissions permissions);
    // Moves `from` to `to` in one step, replacing a file `to` (rename(2)): at every moment `to`
    // names either its old or its new file.
    virtual int rename(const QString& from, const QString& to);

    // Whether path names an existing file, through a link.
    static bool exists(const QString& path);
    // Whether path itself is a regular file (not a link to one, nor a FIFO, device or folder).
    static bool isRegularFile(const QString& path);
    static QFileDevice::Permissions permissions(const QString& path);
    // Puts the directory's entries (names created, renamed or removed) on the disk; errors are
    // ignored, as some file systems cannot sync a directory.
    static void syncDirectory(const QString& path);
    // The whole regular file; empty when it cannot be read or holds more than maxSize bytes
    // (only one byte more is ever read).
    static QByteArray readAll(const QString& path, qint64 maxSize);
    // The standard CRC-32 of the regular file (as zlib and PKZIP compute it), read in 1024-byte
    // blocks; 0 with ok false when it is no regular file or cannot be read.
    static quint32 crc32(const QString& path, bool* ok);
};
