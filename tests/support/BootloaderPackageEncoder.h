#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVector>

// Makes firmware packages for tests (the program itself only reads them): plain bodies in both
// forms, the cipher text of a body, and the package bytes around it.
namespace BootloaderPackageEncoder {

enum Flags { Compressed = 0x01, Crc16 = 0x02, Sha1 = 0x04 };

struct Secondary
{
    int id;
    QString name;
    int firstPage;
    int pageSize;
    int pagesPerSector;
    QByteArray bytes;
};

QByteArray singleBody(int majorVersion, int minorVersion, const QDate& buildDate, const QByteArray& image);
QByteArray listBody(int majorVersion, int minorVersion, const QDate& buildDate, const QByteArray& image,
                    const QVector<Secondary>& secondaries);

// Cipher text of plain under key with the flags: version 3, flags, then the enciphered data
// (one leading byte that the reader drops, the CRC-16 or SHA-1 when flagged, the data,
// compressed when flagged).
QByteArray encipher(const QByteArray& plain, quint64 key, int flags, char version = 3);

// Package bytes: the checksum of plain, then the compressed cipher text.
QByteArray package(const QByteArray& plain, quint64 key, int flags = Crc16 | Compressed);
// Package bytes around any cipher text with any checksum.
QByteArray packageBytes(qint16 checksum, const QByteArray& cipherText);

} // namespace BootloaderPackageEncoder
