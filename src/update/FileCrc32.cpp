#include "update/FileCrc32.h"

#include <QFile>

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

} // namespace

quint32 fileCrc32(const QString& path, bool* ok)
{
    if (ok)
        *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    quint32 crc = 0xFFFFFFFFu;
    char block[BlockSize];
    for (;;) {
        const qint64 read = file.read(block, BlockSize);
        // A read error is a failure, not the end of the file.
        if (read < 0)
            return 0;
        if (read == 0)
            break;
        crc = update(crc, block, read);
    }
    if (ok)
        *ok = true;
    return ~crc;
}

quint32 bytesCrc32(const QByteArray& bytes)
{
    return ~update(0xFFFFFFFFu, bytes.constData(), bytes.size());
}
