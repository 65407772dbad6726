#pragma once

#include "device/DeviceProductId.h"
#include "update/UpdaterAppData.h"

#include <QByteArray>
#include <QString>

// The data directory with the device firmware packages, and the package lock that keeps two
// activities (in this program or another running instance) from rewriting the directory at the
// same time. Objects are short-lived locals.
//
// A device package file is named after the device key: the decimal text of product code * 100 +
// variant, left-padded with "0" to six characters, then ".pkg" (product 15, variant 1:
// "001501.pkg"). It holds one byte array serialised with QDataStream.
class PackageAppData : public UpdaterAppData
{
public:
    PackageAppData(const QString& applicationName, const QString& subdirectory);
    ~PackageAppData() override;

    // "001501" for product 15, variant 1.
    static QString deviceKeyText(const DeviceProductId& id);

    QString firmwarePackagePath(const DeviceProductId& id) const;
    bool firmwarePackageExists(const DeviceProductId& id) const;
    // The stored byte array; empty when the file cannot be opened.
    QByteArray readFirmwarePackage(const DeviceProductId& id) const;
    // Replaces the file with bytes; a file that could not be written whole is removed.
    bool writeFirmwarePackage(const DeviceProductId& id, const QByteArray& bytes) const;

    // The package lock: a one-byte shared-memory segment under a fixed key. tryLock fails while
    // the segment exists; a segment left behind by a process that ended without releasing it is
    // removed first.
    static bool tryLock();
    // Whether this process holds the lock.
    static bool isLocked();
    static bool unlock();
};
