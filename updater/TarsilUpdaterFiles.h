#pragma once

#include <QFileDevice>
#include <QString>
#include <QtGlobal>

// The file operations of the updater. The steps that change files are virtual, so that tests
// can make one of them fail where the file system would not (a test running as root ignores
// permissions).
class TarsilUpdaterFiles
{
public:
    virtual ~TarsilUpdaterFiles();

    virtual bool remove(const QString& path);
    // Fails when the target exists.
    virtual bool rename(const QString& from, const QString& to);
    // Fails when the target exists.
    virtual bool copy(const QString& from, const QString& to);
    virtual bool setPermissions(const QString& path, QFileDevice::Permissions permissions);

    static bool exists(const QString& path);
    static QFileDevice::Permissions permissions(const QString& path);
    // The whole file; empty when it cannot be read.
    static QByteArray readAll(const QString& path);
    // The standard CRC-32 of the file (as zlib and PKZIP compute it), read in 1024-byte blocks;
    // 0 with ok false when the file cannot be read.
    static quint32 crc32(const QString& path, bool* ok);
};
