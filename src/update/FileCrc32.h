#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and final exclusive-or
// 0xFFFFFFFF; the checksum of zlib and PKZIP, computed by zlib) of a file, read in blocks of
// 64 KiB. When the file cannot be opened or a read fails, *ok becomes false and the result is 0.
// ok may be null. cancelled, when given and set (the window closing), stops the reading between
// two blocks, as a failed read does: a file of any size is given up at once.
quint32 fileCrc32(const QString& path, bool* ok, const std::atomic<bool>* cancelled = nullptr);

// The same checksum of a file the update functions keep for themselves (a stored package, a
// download, an unpacked file): only a regular file is read, a link is never followed and
// opening never waits, so anything else under the name reads as no file (*ok false).
quint32 storedFileCrc32(const QString& path, bool* ok, const std::atomic<bool>* cancelled = nullptr);

// The same checksum of bytes held in memory.
quint32 bytesCrc32(const QByteArray& bytes);
