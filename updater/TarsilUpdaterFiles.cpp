#include "updater/TarsilUpdaterFiles.h"

#include <QFile>
#include <QFileInfo>

namespace {

const quint32* crcTable()
{
    static quint32 table[256];
    static bool built = false;
    if (!built) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    return table;
}

} // namespace

TarsilUpdaterFiles::~TarsilUpdaterFiles() {}

bool TarsilUpdaterFiles::remove(const QString& path)
{
    return QFile::remove(path);
}

bool TarsilUpdaterFiles::rename(const QString& from, const QString& to)
{
    return QFile::rename(from, to);
}

bool TarsilUpdaterFiles::copy(const QString& from, const QString& to)
{
    return QFile::copy(from, to);
}

bool TarsilUpdaterFiles::setPermissions(const QString& path, QFileDevice::Permissions permissions)
{
    return QFile::setPermissions(path, permissions);
}

bool TarsilUpdaterFiles::exists(const QString& path)
{
    return QFileInfo::exists(path);
}

QFileDevice::Permissions TarsilUpdaterFiles::permissions(const QString& path)
{
    return QFile::permissions(path);
}

QByteArray TarsilUpdaterFiles::readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

quint32 TarsilUpdaterFiles::crc32(const QString& path, bool* ok)
{
    if (ok)
        *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const quint32* table = crcTable();
    quint32 crc = 0xFFFFFFFFu;
    char block[1024];
    for (;;) {
        const qint64 count = file.read(block, sizeof block);
        if (count < 0)
            return 0;
        if (count == 0)
            break;
        for (qint64 i = 0; i < count; ++i)
            crc = (crc >> 8) ^ table[(crc ^ quint8(block[i])) & 0xFFu];
    }
    if (ok)
        *ok = true;
    return ~crc;
}
