#include "update/FileCrc32.h"

#include "update/RegularFileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace {

// Large blocks, and zlib's CRC-32 (many times as fast as a table read a byte at a time): a package
// may hold 128 MiB.
const qint64 BlockSize = qint64(1) << 16;

quint32 update(quint32 crc, const char* data, qint64 size)
{
    return quint32(::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size)));
}

// The checksum of what read(block, size) gives until it gives 0; false when a read fails (a
// failure, not the end of the file) or cancelled is set before the next block.
template <typename Read>
bool streamCrc32(Read read, quint32* crc, const std::atomic<bool>* cancelled)
{
    quint32 value = quint32(::crc32(0L, Z_NULL, 0));
    std::vector<char> block(static_cast<size_t>(BlockSize));
    for (;;) {
        if (cancelled && *cancelled)
            return false;
        const qint64 count = read(block.data(), BlockSize);
        if (count < 0)
            return false;
        if (count == 0)
            break;
        value = update(value, block.data(), count);
    }
    *crc = value;
    return true;
}

quint32 finished(bool read, quint32 crc, bool* ok)
{
    if (ok)
        *ok = read;
    return read ? crc : 0;
}

} // namespace

quint32 fileCrc32(const QString& path, bool* ok, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    quint32 crc = 0;
    const bool read = file.open(QIODevice::ReadOnly)
                      && streamCrc32([&file](char* block, qint64 size) { return file.read(block, size); }, &crc,
                                     cancelled);
    return finished(read, crc, ok);
}

quint32 storedFileCrc32(const QString& path, bool* ok, const std::atomic<bool>* cancelled)
{
    const RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    quint32 crc = 0;
    const bool read = file.fd >= 0 && streamCrc32([&file](char* block, qint64 size) -> qint64 {
        for (;;) {
            const ssize_t count = ::read(file.fd, block, size_t(size));
            if (count >= 0 || errno != EINTR)
                return count;
        }
    }, &crc, cancelled);
    return finished(read, crc, ok);
}

quint32 bytesCrc32(const QByteArray& bytes)
{
    return update(quint32(::crc32(0L, Z_NULL, 0)), bytes.constData(), bytes.size());
}
