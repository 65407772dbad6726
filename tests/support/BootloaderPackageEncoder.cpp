/*
 * Builds packages from the inside out: singleBody() or listBody() serialises the plain body,
 * encipher() wraps it, and packageBytes() puts a checksum before the compressed cipher text.
 * package() joins the last two steps.
 */
#include "BootloaderPackageEncoder.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>

namespace BootloaderPackageEncoder {

QByteArray singleBody(int majorVersion, int minorVersion, const QDate& buildDate, const QByteArray& image)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(majorVersion) << qint32(minorVersion) << buildDate << image;
    return bytes;
}

QByteArray listBody(int majorVersion, int minorVersion, const QDate& buildDate, const QByteArray& image,
                    const QVector<Secondary>& secondaries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The -1 stands where singleBody() writes the major version, so the first field tells the
    // forms apart.
    out << qint32(-1) << qint32(majorVersion) << qint32(minorVersion) << buildDate << image
        << qint32(secondaries.size());
    for (const Secondary& s : secondaries)
        out << qint32(s.id) << s.name << qint32(s.firstPage) << qint32(s.pageSize) << qint32(s.pagesPerSector)
            << s.bytes;
    return bytes;
}

QByteArray encipher(const QByteArray& plain, quint64 key, int flags, char version)
{
    QByteArray data = plain;
    if (flags & Compressed)
        data = qCompress(data);
    // Taken over the data after compression; Crc16 wins when both flags are set. The high byte
    // ends up first.
    if (flags & Crc16) {
        const quint16 crc = qChecksum(data.constData(), uint(data.size()));
        data.prepend(char(crc & 0xFF));
        data.prepend(char(crc >> 8));
    } else if (flags & Sha1) {
        data.prepend(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
    }
    data.prepend(char(0x5A)); // dropped by the reader

    quint8 last = 0;
    // Each byte is chained to the previous cipher byte, with key bytes repeating from the lowest
    // every eight positions. Key 0x0201 turns 0x5A into 0x5A ^ 0 ^ 0x01 = 0x5B, then 0x10 into
    // 0x10 ^ 0x5B ^ 0x02 = 0x49.
    for (int i = 0; i < data.size(); ++i) {
        const quint8 keyByte = quint8(key >> (8 * (i % 8)));
        const quint8 c = quint8(data.at(i)) ^ last ^ keyByte;
        data[i] = char(c);
        last = c;
    }
    // Added after the loop, so version and flags stay unenciphered.
    return QByteArray(1, version) + QByteArray(1, char(flags)) + data;
}

QByteArray packageBytes(qint16 checksum, const QByteArray& cipherText)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << checksum << qCompress(cipherText);
    return bytes;
}

QByteArray package(const QByteArray& plain, quint64 key, int flags)
{
    return packageBytes(qint16(qChecksum(plain.constData(), uint(plain.size()))), encipher(plain, key, flags));
}

} // namespace BootloaderPackageEncoder
