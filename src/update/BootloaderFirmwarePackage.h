#pragma once

#include "device/DeviceProductId.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderSecondaryImage.h"
#include "update/PackageFirmwareEntry.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVector>

// A decoded firmware package for one product identity: firmware version and build date, the
// primary image as Intel HEX text and the secondary images. The program reads packages; it
// never writes them.
//
// Package bytes (QDataStream, big-endian): the 16-bit checksum (qChecksum) of the plain body,
// then the body as a byte array: the compressed (qCompress) cipher text of the plain body.
// Plain body: qint32 v; v >= 0: major version v, qint32 minor version, QDate build date,
// QByteArray image. v = -1: qint32 major, qint32 minor, QDate, QByteArray image, qint32 count,
// then per secondary image qint32 id, QString name, qint32 first page, qint32 page size,
// qint32 pages per sector, QByteArray bytes. v below -1: a version this program cannot read.
// Secondary pages are numbered in 16 bits: an image that starts or ends beyond page 0xFFFF does
// not fit the instrument and makes the package corrupt.
struct BootloaderFirmwarePackage
{
    // Largest secondary page size and sector size the information block can record.
    static const int MaxSecondaryGeometry = 0xFFFF;

    // Fills the package from the package bytes with the key the settings hold. Leaves *error
    // unchanged on success and sets a message on failure (a malformed key setting is told as
    // such, not as a corrupt package).
    void read(const DeviceProductId& id, const QByteArray& packageBytes, QString* error);
    // The checksum of the package serialised again as a plain body.
    quint16 bodyChecksum() const;
    // The information block to write after the update: current with this package's version,
    // build date, body checksum and secondary images.
    BootloaderDeviceInformation makeInformation(const BootloaderDeviceInformation& current) const;

    PackageFirmwareEntry entry;
    QVector<BootloaderSecondaryImage> secondaries;
    QByteArray image;
    QDate buildDate;
};
