/*
 * Unpacks a firmware package into its version, build date, primary image and secondary images, and
 * derives from them what the information block records. read() peels the layers in turn: stored
 * checksum, decompression, decryption, checksum test, then parsing field by field. bodyChecksum()
 * writes the fields back in the order read() takes them, so a change to the layout must be made in
 * both. makeInformation() builds on the fields that read() filled.
 */
#include "update/BootloaderFirmwarePackage.h"

#include "update/BootloaderCrypto.h"
#include "update/BootloaderSecretSettings.h"
#include "update/PackageDecompressor.h"

#include <QDataStream>
#include <QIODevice>

const int BootloaderFirmwarePackage::MaxSecondaryGeometry;

namespace {

QString corruptMessage()
{
    return QStringLiteral("The firmware package file is corrupt.");
}

// Both bounds matter: later code divides by these values, and the upper one is the most the
// information block can record.
bool validGeometry(int value)
{
    return value > 0 && value <= BootloaderFirmwarePackage::MaxSecondaryGeometry;
}

// The pages of the image, numbered from its first page, must all have a 16-bit number.
bool fitsPageNumbers(const BootloaderSecondaryImage& image)
{
    // Taken in 64 bits so that the sum below cannot overflow. An image starting at 0xFFF0 with 16
    // pages gives 0x10000 and passes, as its last page is 0xFFFF; with 17 pages it fails.
    const qint64 firstPage = image.descriptor.firstPage;
    return firstPage >= 0 && firstPage + image.pageCount() <= 0x10000;
}

} // namespace

// Starts from an empty package, so the secondaries of an earlier read do not pile up. A failure
// during parsing can leave some fields filled, so callers must go by *error and not by the
// contents.
void BootloaderFirmwarePackage::read(const DeviceProductId& id, const QByteArray& packageBytes,
                                     QString* error)
{
    *this = BootloaderFirmwarePackage();

    // Without a usable key no package deciphers: that is the setting's fault, not the file's.
    const BootloaderCrypto crypto = BootloaderCrypto::fromSettings();
    if (!crypto.hasKey()) {
        *error = BootloaderSecretSettings::invalidPackageKeyText();
        return;
    }

    QDataStream in(packageBytes);
    qint16 checksum = 0;
    QByteArray body;
    in >> checksum >> body;
    if (body.isEmpty())
        *error = corruptMessage();

    // The checksum covers the plain bytes, so a well-formed key that does not belong to the
    // package normally shows up as a corrupt file too.
    const QByteArray plain = crypto.decryptToByteArray(
        PackageDecompressor::uncompress(body, PackageDecompressor::FirmwareLimit));
    // The stored checksum is a 16-bit pattern: compare it as one, whatever its top bit.
    if (qChecksum(plain.constData(), uint(plain.size())) != quint16(checksum)) {
        *error = corruptMessage();
        return;
    }

    QDataStream plainStream(plain);
    qint32 v = 0;
    plainStream >> v;
    // A v of -2 is reported as version 2; widening before the negation keeps the lowest qint32
    // from overflowing.
    if (v < -1) {
        *error = QStringLiteral("Unsupported firmware package version %1.").arg(-qint64(v));
        return;
    }

    // With v = 3 the major version is 3 and the minor version comes next; with v = -1 the major
    // version is read after the marker.
    qint32 majorVersion = v;
    qint32 minorVersion = 0;
    if (v == -1)
        plainStream >> majorVersion;
    plainStream >> minorVersion >> buildDate >> image;
    entry = PackageFirmwareEntry(id.productCode, id.variant, majorVersion, minorVersion);

    if (v == -1) {
        qint32 count = 0;
        plainStream >> count;
        // The count comes from the file: read entries only while the body holds them.
        for (qint32 i = 0; i < count && plainStream.status() == QDataStream::Ok; ++i) {
            BootloaderSecondaryImage secondary;
            qint32 imageId = 0, firstPage = 0, pageSize = 0, pagesPerSector = 0;
            plainStream >> imageId >> secondary.descriptor.name >> firstPage >> pageSize >> pagesPerSector
                >> secondary.bytes;
            secondary.descriptor.id = imageId;
            secondary.descriptor.firstPage = firstPage;
            secondary.descriptor.pageSize = pageSize;
            secondary.descriptor.pagesPerSector = pagesPerSector;
            if (plainStream.status() != QDataStream::Ok)
                break;
            // The page size is tested first because the page count behind fitsPageNumbers() is 0
            // for a size that is not positive.
            if (!validGeometry(pageSize) || !validGeometry(pagesPerSector) || !fitsPageNumbers(secondary)) {
                *error = corruptMessage();
                return;
            }
            secondaries.append(secondary);
        }
    }

    // A body cut short would leave an empty or partial image to program.
    if (plainStream.status() != QDataStream::Ok)
        *error = corruptMessage();
}

quint16 BootloaderFirmwarePackage::bodyChecksum() const
{
    QByteArray plain;
    QDataStream out(&plain, QIODevice::WriteOnly);
    if (secondaries.isEmpty()) {
        out << qint32(entry.majorVersion) << qint32(entry.minorVersion) << buildDate << image;
    } else {
        out << qint32(-1) << qint32(entry.majorVersion) << qint32(entry.minorVersion) << buildDate << image
            << qint32(secondaries.size());
        for (const BootloaderSecondaryImage& secondary : secondaries) {
            const BootloaderSecondaryDescriptor& d = secondary.descriptor;
            out << qint32(d.id) << d.name << qint32(d.firstPage) << qint32(d.pageSize)
                << qint32(d.pagesPerSector) << secondary.bytes;
        }
    }
    return qChecksum(plain.constData(), uint(plain.size()));
}

BootloaderDeviceInformation BootloaderFirmwarePackage::makeInformation(
    const BootloaderDeviceInformation& current) const
{
    // Starting from the current block keeps the fields not set here; the old secondaries are
    // cleared, or the new ones would be added behind them.
    BootloaderDeviceInformation info = current;
    info.majorVersion = entry.majorVersion;
    info.minorVersion = entry.minorVersion;
    info.buildYear = buildDate.year();
    info.buildMonth = buildDate.month();
    info.buildDay = buildDate.day();
    info.packageChecksum = bodyChecksum();
    info.secondaries.clear();
    for (const BootloaderSecondaryImage& secondary : secondaries)
        info.secondaries.append(secondary.descriptor);
    return info;
}
