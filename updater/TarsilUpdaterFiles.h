#pragma once

#include <QFileDevice>
#include <QString>
#include <QtGlobal>

// The file operations of the updater. The steps that change files are virtual, so that tests
// can make one of them fail where the file system would not (a test running as root ignores
// permissions, a full disk is hard to come by) or stop the updater right after one of them.
// Each of them returns 0 on success and the system's error number (errno) otherwise.
class TarsilUpdaterFiles
{
public:
    virtual ~TarsilUpdaterFiles();

    virtual int remove(const QString& path);
    // A second name for the file `from`; fails when `to` exists or the file system has no hard
    // links (EPERM, ENOTSUP, EMLINK...).
    virtual int link(const QString& from, const QString& to);
    // A new file `to` (owner read and write only) with the contents of `from`, on the disk when
    // this returns; fails when `to` exists. A failed copy may leave part of `to` behind.
    virtual int copy(const QString& from, const QString& to);
    virtual int setPermissions(const QString& path, QFileDevice::Permissions permissions);
    // Moves `from` to `to` in one step, replacing a file `to` (rename(2)): at every moment `to`
    // names either its old or its new file.
    virtual int rename(const QString& from, const QString& to);

    static bool exists(const QString& path);
    static QFileDevice::Permissions permissions(const QString& path);
    // Puts the directory's entries (names created, renamed or removed) on the disk; errors are
    // ignored, as some file systems cannot sync a directory.
    static void syncDirectory(const QString& path);
    // The whole file; empty when it cannot be read.
    static QByteArray readAll(const QString& path);
    // The standard CRC-32 of the file (as zlib and PKZIP compute it), read in 1024-byte blocks;
    // 0 with ok false when the file cannot be read.
    static quint32 crc32(const QString& path, bool* ok);
};
