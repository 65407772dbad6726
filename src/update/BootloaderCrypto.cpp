/*
 * Turns an enciphered firmware package body back into its plain bytes. The key comes from the
 * settings or from two halves, and deciphering passes through fixed stages: header, cipher,
 * leading byte, integrity check, decompression. Each stage works on what the one before it left,
 * so their order cannot change.
 */
#include "update/BootloaderCrypto.h"

#include "update/BootloaderSecretSettings.h"
#include "update/PackageDecompressor.h"

#include <QCryptographicHash>
#include <QtDebug>

namespace {

const char kCipherVersion = 3;
const int kFlagCompressed = 0x01;
const int kFlagChecksum = 0x02;
const int kFlagHash = 0x04;
const int kHashSize = 20;

} // namespace

BootloaderCrypto::BootloaderCrypto() : m_hasKey(false), m_keyBytes{}
{
}

BootloaderCrypto::BootloaderCrypto(quint32 keyLow, quint32 keyHigh) : m_hasKey(true), m_keyBytes{}
{
    const quint64 key = (quint64(keyHigh) << 32) | keyLow;
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = quint8(key >> (8 * i));
}

BootloaderCrypto BootloaderCrypto::fromSettings()
{
    const BootloaderSecretSettings settings;
    if (!settings.hasPackageKey())
        return BootloaderCrypto();
    const quint64 key = settings.packageKey();
    return BootloaderCrypto(quint32(key & 0xFFFFFFFFu), quint32(key >> 32));
}

QByteArray BootloaderCrypto::decryptToByteArray(QByteArray cipherText) const
{
    if (!m_hasKey) {
        qWarning("No key set.");
        return QByteArray();
    }
    // Version, flags and at least one enciphered byte, which is the leading byte removed further
    // down.
    if (cipherText.size() < 3)
        return QByteArray();
    if (cipherText.at(0) != kCipherVersion) {
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }

    const int flags = quint8(cipherText.at(1));
    QByteArray data = cipherText.mid(2);
    // Each byte is combined with the enciphered byte before it, so c is saved before its place is
    // overwritten. The first byte uses 0 for that, and the key repeats every 8 bytes: byte 9 uses
    // key byte 1.
    quint8 last = 0;
    char* bytes = data.data();
    for (int i = 0; i < data.size(); ++i) {
        const quint8 c = quint8(bytes[i]);
        bytes[i] = char(c ^ last ^ m_keyBytes[i % 8]);
        last = c;
    }
    data.remove(0, 1);

    // Tested first, so with both bits set only the checksum is read. It is stored high byte first:
    // 12 34 means 0x1234.
    if (flags & kFlagChecksum) {
        if (data.size() < 2)
            return QByteArray();
        const quint16 checksum = quint16((quint8(data.at(0)) << 8) | quint8(data.at(1)));
        data.remove(0, 2);
        if (qChecksum(data.constData(), uint(data.size())) != checksum)
            return QByteArray();
    } else if (flags & kFlagHash) {
        if (data.size() < kHashSize)
            return QByteArray();
        const QByteArray digest = data.left(kHashSize);
        data.remove(0, kHashSize);
        if (QCryptographicHash::hash(data, QCryptographicHash::Sha1) != digest)
            return QByteArray();
    }

    // Comes last because the checksum or digest covers the data in its compressed form.
    if (flags & kFlagCompressed)
        data = PackageDecompressor::uncompress(data, PackageDecompressor::FirmwareLimit);
    return data;
}
