#include "update/FileCrc32.h"

#include "update/RegularFileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace {

const quint32 Polynomial = 0xEDB88320u;
const int BlockSize = 1024;

struct CrcTable {
    quint32 entries[256];
    CrcTable()
    {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) ? (Polynomial ^ (c >> 1)) : (c >> 1);
            entries[n] = c;
        }
    }
};

// Built on the first call and kept; the first call may come from any thread (packages are
// unpacked and checked in a worker).
const quint32* crcTable()
{
    static const CrcTable table;
    return table.entries;
}

quint32 update(quint32 crc, const char* data, qint64 size)
{
    const quint32* table = crcTable();
    for (qint64 i = 0; i < size; ++i)
        crc = (crc >> 8) ^ table[(crc ^ quint8(data[i])) & 0xFFu];
    return crc;
}

// The checksum of what read(block, size) gives until it gives 0; false when a read fails (a
// failure, not the end of the file).
template <typename Read>
bool streamCrc32(Read read, quint32* crc)
{
    quint32 value = 0xFFFFFFFFu;
    char block[BlockSize];
    for (;;) {
        const qint64 count = read(block, qint64(BlockSize));
        if (count < 0)
            return false;
        if (count == 0)
            break;
        value = update(value, block, count);
    }
    *crc = ~value;
    return true;
}

quint32 finished(bool read, quint32 crc, bool* ok)
{
    if (ok)
        *ok = read;
    return read ? crc : 0;
}

} // namespace

quint32 fileCrc32(const QString& path, bool* ok)
{
    QFile file(path);
    quint32 crc = 0;
    const bool read = file.open(QIODevice::ReadOnly)
                      && streamCrc32([&file](char* block, qint64 size) { return file.read(block, size); }, &crc);
    return finished(read, crc, ok);
}

quint32 storedFileCrc32(const QString& path, bool* ok)
{
    const RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    quint32 crc = 0;
    const bool read = file.fd >= 0 && streamCrc32([&file](char* block, qint64 size) -> qint64 {
        for (;;) {
            const ssize_t count = ::read(file.fd, block, size_t(size));
            if (count >= 0 || errno != EINTR)
                return count;
        }
    }, &crc);
    return finished(read, crc, ok);
}

quint32 bytesCrc32(const QByteArray& bytes)
{
    return ~update(0xFFFFFFFFu, bytes.constData(), bytes.size());
}
