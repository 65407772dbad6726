#pragma once

#include "device/DeviceProductId.h"
#include "update/PackageFileEntry.h"
#include "update/UpdaterAppData.h"

#include <QByteArray>
#include <QDir>
#include <QString>

// The data directory with the update manifest, the program file packages and the device
// firmware packages, and the package lock that keeps two activities (in this program or another
// running instance) from rewriting the directory at the same time. Objects are short-lived
// locals.
//
// Files in the data directory: the manifest (application name + ".pkm", plain XML), a package
// per program file (name + ".pkg"; "Tarsil.pkg" is the new executable), while a package downloads
// its archive (name + ".pkz", a zip protected with the archive password), and the device
// packages. Installed program files lie in the program's own directory.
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
    // "001501.pkg" for product 15, variant 1.
    static QString firmwarePackageName(const DeviceProductId& id);

    QString manifestPath() const;
    bool manifestExists() const;
    // The whole manifest; empty when it cannot be read.
    QByteArray readManifest() const;
    // Replaces the manifest; a manifest that could not be written whole is removed.
    bool writeManifest(const QByteArray& manifest) const;

    // The program directory + "/" + the entry's file name.
    QString installedFilePath(const PackageFileEntry& entry) const;
    QString packagePath(const PackageFileEntry& entry) const;
    bool packageExists(const PackageFileEntry& entry) const;
    quint32 packageChecksum(const PackageFileEntry& entry, bool* ok) const;
    QString archivePath(const PackageFileEntry& entry) const;

    // Whether the stored packages hold a newer program than majorVersion.minorVersion: the
    // stored manifest offers a newer version and some installed file is missing or differs
    // from its package. False when a file that exists cannot be read.
    bool isUpdateAvailable(int majorVersion, int minorVersion) const;

    // Removes every file and sub-directory inside directory (hidden entries stay); the directory
    // itself stays. Links are removed, never followed. Refused (false) unless directory is the
    // data directory or lies inside it, and the data directory is an absolute path other than
    // the root or the home folder.
    bool removeDirectory(const QDir& directory) const;

    // Imports a repository archive (a zip protected with the archive password holding the
    // compressed manifest and the packages) into the data directory, which is cleared first.
    // Every package is checked against the manifest's checksum: files the manifest does not name
    // are not kept, and a package whose checksum differs fails the import. False when the lock
    // is held, the archive is missing, unreadable, made with another password or holds an unsafe
    // or differing entry; after a failure past the lock the data directory is empty.
    bool extractRepository(const QString& archivePath) const;

    // With install, unpacks the entry's downloaded archive into its package, checked against
    // the entry's checksum, and removes the archive; on failure neither the archive nor the
    // package is left. Without install, only removes the archive.
    bool installFilePackage(const PackageFileEntry& entry, bool install) const;

    QString firmwarePackagePath(const DeviceProductId& id) const;
    bool firmwarePackageExists(const DeviceProductId& id) const;
    quint32 firmwarePackageChecksum(const DeviceProductId& id, bool* ok) const;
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

private:
    // Keeps the manifest and the packages it names with their checksums; removes the rest.
    bool keepVouchedPackages() const;
};
