#include "update/PackageAppData.h"

#include "update/FileCrc32.h"
#include "update/PackageDecompressor.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdaterManifest.h"
#include "update/UpdaterManifest.h"
#include "zip/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSharedMemory>

namespace {

const char* const kLockKey = "6F0C2B7E-4A91-4D35-9E2A-58C1B04D7F63";

QSharedMemory& lockSegment()
{
    static QSharedMemory segment(QString::fromLatin1(kLockKey));
    return segment;
}

// Removes what the directory at path lists under filters; links are removed themselves.
void clearEntries(const QString& path, QDir::Filters filters)
{
    const QFileInfoList entries = QDir(path).entryInfoList(filters | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isSymLink()) {
            QFile::remove(entryPath);
        } else if (entry.isDir()) {
            clearEntries(entryPath, filters);
            QDir().rmdir(entryPath);
        } else {
            QFile::remove(entryPath);
        }
    }
}

const QDir::Filters ListedEntries = QDir::Files | QDir::Dirs | QDir::Drives;

} // namespace

PackageAppData::PackageAppData(const QString& applicationName, const QString& subdirectory)
    : UpdaterAppData(applicationName, subdirectory)
{
}

PackageAppData::~PackageAppData() {}

QString PackageAppData::deviceKeyText(const DeviceProductId& id)
{
    return QStringLiteral("%1").arg(id.productCode * 100 + id.variant, 6, 10, QLatin1Char('0'));
}

QString PackageAppData::firmwarePackageName(const DeviceProductId& id)
{
    return deviceKeyText(id) + QStringLiteral(".pkg");
}

QString PackageAppData::firmwarePackagePath(const DeviceProductId& id) const
{
    return dataDirectory() + QLatin1Char('/') + firmwarePackageName(id);
}

quint32 PackageAppData::firmwarePackageChecksum(const DeviceProductId& id, bool* ok) const
{
    return fileCrc32(firmwarePackagePath(id), ok);
}

QString PackageAppData::manifestPath() const
{
    return dataDirectory() + QLatin1Char('/') + applicationName() + QStringLiteral(".pkm");
}

bool PackageAppData::manifestExists() const
{
    return QFile::exists(manifestPath());
}

QByteArray PackageAppData::readManifest() const
{
    QFile file(manifestPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool PackageAppData::writeManifest(const QByteArray& manifest) const
{
    QFile file(manifestPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QFile::remove(manifestPath());
        return false;
    }
    if (file.write(manifest) != manifest.size() || !file.flush()) {
        file.close();
        QFile::remove(manifestPath());
        return false;
    }
    return true;
}

QString PackageAppData::installedFilePath(const PackageFileEntry& entry) const
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + entry.fileName();
}

QString PackageAppData::packagePath(const PackageFileEntry& entry) const
{
    return dataDirectory() + QLatin1Char('/') + entry.packageName();
}

bool PackageAppData::packageExists(const PackageFileEntry& entry) const
{
    return QFile::exists(packagePath(entry));
}

quint32 PackageAppData::packageChecksum(const PackageFileEntry& entry, bool* ok) const
{
    return fileCrc32(packagePath(entry), ok);
}

QString PackageAppData::archivePath(const PackageFileEntry& entry) const
{
    return dataDirectory() + QLatin1Char('/') + entry.archiveName();
}

bool PackageAppData::isUpdateAvailable(int majorVersion, int minorVersion) const
{
    if (!manifestExists())
        return false;
    const QByteArray manifest = readManifest();
    if (manifest.isEmpty())
        return false;
    const UpdaterResult result = UpdaterManifest().parse(manifest, applicationName());
    if (!result.ok)
        return false;
    const bool newer = result.majorVersion > majorVersion
                       || (result.majorVersion == majorVersion && result.minorVersion > minorVersion);
    if (!newer)
        return false;
    bool available = false;
    for (const PackageFileEntry& entry : result.files) {
        const QString installed = installedFilePath(entry);
        if (!QFile::exists(installed)) {
            available = true;
            continue;
        }
        bool packageOk = false;
        bool installedOk = false;
        const quint32 packageSum = packageChecksum(entry, &packageOk);
        const quint32 installedSum = fileCrc32(installed, &installedOk);
        if (!packageOk || !installedOk)
            return false;
        if (packageSum != installedSum)
            available = true;
    }
    return available;
}

bool PackageAppData::removeDirectory(const QDir& directory) const
{
    // Clearing the wrong folder would destroy the user's files: only the data directory (or a
    // folder inside it) is cleared, and only when it is a plausible one.
    const QString data = QDir::cleanPath(dataDirectory());
    if (data.isEmpty() || QDir::isRelativePath(data) || data == QDir::rootPath()
        || data == QDir::cleanPath(QDir::homePath()))
        return false;
    if (directory.path().isEmpty())
        return false;
    const QString path = QDir::cleanPath(directory.absolutePath());
    if (path != data && !path.startsWith(data + QLatin1Char('/')))
        return false;
    clearEntries(path, ListedEntries);
    return true;
}

bool PackageAppData::extractRepository(const QString& archive) const
{
    if (!QFile::exists(archive))
        return false;
    if (isLocked() || !tryLock())
        return false;
    const QDir data(dataDirectory());
    if (!removeDirectory(data)) {
        unlock();
        return false;
    }

    bool ok = false;
    ZipArchiveReader reader;
    if (reader.openArchive(archive) == ZipArchiveReader::NoError) {
        reader.setPassword(PackageServerSettings().archivePassword());
        ok = reader.extractAll(dataDirectory()) == ZipArchiveReader::NoError;
        reader.closeArchive();
    }
    if (ok && manifestExists()) {
        // The repository carries the manifest compressed; the data directory keeps it plain.
        ok = writeManifest(PackageDecompressor::uncompress(readManifest(), PackageDecompressor::ManifestLimit));
    }
    if (ok)
        ok = keepVouchedPackages();
    if (!ok)
        removeDirectory(data);
    unlock();
    return ok;
}

bool PackageAppData::keepVouchedPackages() const
{
    // The packages the manifest names, with their checksums. Without a valid manifest nothing
    // vouches for any package.
    QHash<QString, quint32> vouched;
    const QByteArray manifest = readManifest();
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(manifest, applicationName());
    if (!manifest.isEmpty() && result.ok) {
        for (const PackageFileEntry& entry : result.files)
            vouched.insert(entry.packageName(), entry.checksum);
        for (const PackageFirmwareEntry& entry : result.firmware)
            vouched.insert(firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)), entry.checksum);
    }
    const QString manifestName = QFileInfo(manifestPath()).fileName();
    const QFileInfoList entries =
        QDir(dataDirectory()).entryInfoList(ListedEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        const bool regular = entry.isFile() && !entry.isSymLink();
        if (regular && entry.fileName() == manifestName)
            continue;
        if (regular && vouched.contains(entry.fileName())) {
            bool readOk = false;
            const quint32 checksum = fileCrc32(path, &readOk);
            if (!readOk || checksum != vouched.value(entry.fileName()))
                return false;
            continue;
        }
        if (entry.isDir() && !entry.isSymLink()) {
            clearEntries(path, ListedEntries | QDir::Hidden | QDir::System);
            QDir().rmdir(path);
        } else {
            QFile::remove(path);
        }
    }
    return true;
}

bool PackageAppData::installFilePackage(const PackageFileEntry& entry, bool install) const
{
    const QString archive = archivePath(entry);
    if (!install) {
        QFile::remove(archive);
        return true;
    }
    const QString package = packagePath(entry);
    const QString extracted = dataDirectory() + QLatin1Char('/') + entry.fileName();
    ZipArchiveReader reader;
    bool ok = reader.openArchive(archive) == ZipArchiveReader::NoError;
    if (ok) {
        reader.setPassword(PackageServerSettings().archivePassword());
        ok = reader.extractFile(entry.fileName(), dataDirectory()) == ZipArchiveReader::NoError;
        reader.closeArchive();
    }
    if (!ok) {
        QFile::remove(archive);
        QFile::remove(package);
        return false;
    }
    QFile::remove(archive);

    // Only a package that matches the manifest replaces the stored one.
    bool readOk = false;
    const quint32 checksum = fileCrc32(extracted, &readOk);
    if (!readOk || checksum != entry.checksum) {
        QFile::remove(extracted);
        QFile::remove(package);
        return false;
    }
    QFile::remove(package);
    if (!QFile::rename(extracted, package)) {
        QFile::remove(extracted);
        return false;
    }
    return true;
}

bool PackageAppData::firmwarePackageExists(const DeviceProductId& id) const
{
    return QFile::exists(firmwarePackagePath(id));
}

QByteArray PackageAppData::readFirmwarePackage(const DeviceProductId& id) const
{
    QFile file(firmwarePackagePath(id));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QDataStream in(&file);
    QByteArray bytes;
    in >> bytes;
    return bytes;
}

bool PackageAppData::writeFirmwarePackage(const DeviceProductId& id, const QByteArray& bytes) const
{
    const QString path = firmwarePackagePath(id);
    if (QFile::exists(path))
        QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        QFile::remove(path);
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.close();
        QFile::remove(path);
        return false;
    }
    return true;
}

bool PackageAppData::tryLock()
{
    QSharedMemory& segment = lockSegment();
    if (segment.isAttached())
        return false;
    if (segment.create(1, QSharedMemory::ReadWrite))
        return true;
    if (segment.error() != QSharedMemory::AlreadyExists)
        return false;
    // A process that crashed while holding the lock leaves the segment behind with nobody
    // attached. Attaching and detaching once removes such a segment (the last one to detach
    // ends it); a segment another instance holds stays.
    if (segment.attach(QSharedMemory::ReadOnly))
        segment.detach();
    return segment.create(1, QSharedMemory::ReadWrite);
}

bool PackageAppData::isLocked()
{
    return lockSegment().isAttached();
}

bool PackageAppData::unlock()
{
    return lockSegment().detach();
}
