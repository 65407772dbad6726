#pragma once

#include "device/DeviceVersion.h"
#include "update/BootloaderSecondaryDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The device information block an instrument keeps in one page of its flash: name, serial
// number, product identity, firmware version and build date, the checksum of the firmware
// package last written and the secondary images written with it.
//
// Block layout (16-bit numbers big-endian): magic 35 72 D1, version (1 or 2), name (40 bytes,
// Latin-1, zero-ended unless full), serial number (16 bytes, likewise), product code, variant,
// major and minor version, build year, month and day; version 2 adds the package checksum and
// 25-byte secondary entries (marker 0x01, name of 16 bytes, id, page size, pages per sector,
// first page). The rest of the page is any byte other than 0x01 (written as 0xFF).
struct BootloaderDeviceInformation
{
    // Bytes before the first secondary entry, and the size of one entry.
    static const int HeaderSize = 76;
    static const int EntrySize = 25;
    // A page shorter than this holds no block.
    static const int MinimumBlockSize = 100;

    BootloaderDeviceInformation()
        : productCode(0), variant(0), majorVersion(0), minorVersion(0), buildYear(0), buildMonth(0),
          buildDay(0), packageChecksum(0)
    {
    }

    // Reads a block; anything that is not a block of version 1 or 2 gives a default record.
    static BootloaderDeviceInformation parse(const QByteArray& page);
    // The record as a version-2 block, filled with 0xFF to pageSize bytes. A block longer than
    // pageSize keeps its length (see fitsPage).
    QByteArray toBlock(int pageSize) const;
    // Bytes of content the block needs: the header and one entry per secondary descriptor.
    int blockSize() const;
    // Whether the block fits a page of pageSize bytes that is long enough to be read back.
    bool fitsPage(int pageSize) const;

    DeviceVersion version() const { return DeviceVersion(majorVersion, minorVersion); }

    QString name;
    QString serialNumber;
    int productCode;
    int variant;
    int majorVersion;
    int minorVersion;
    int buildYear;
    int buildMonth;
    int buildDay;
    int packageChecksum;
    QVector<BootloaderSecondaryDescriptor> secondaries;
};
