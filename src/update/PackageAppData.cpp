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
#include <QMutex>
#include <QSharedMemory>
#include <QTemporaryDir>
#include <QVector>

#include <cstdio>

namespace {

const char* const kLockKey = "6F0C2B7E-4A91-4D35-9E2A-58C1B04D7F63";

QSharedMemory& lockSegment()
{
    static QSharedMemory segment(QString::fromLatin1(kLockKey));
    return segment;
}

// The lock is taken and given back in whichever thread imports a repository.
QMutex& lockMutex()
{
    static QMutex mutex;
    return mutex;
}

// Renames from to to, replacing a file (or link) there in one step.
bool renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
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

const qint64 PackageAppData::MaxManifestSize = qint64(16) << 20;
const qint64 PackageAppData::MaxDevicePackageSize = qint64(16) << 20;
const qint64 PackageAppData::MaxFilePackageSize = qint64(128) << 20;
const qint64 PackageAppData::MaxRepositorySize = qint64(1) << 30;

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

bool PackageAppData::isClearable() const
{
    // Clearing the wrong folder would destroy the user's files: only a plausible data directory.
    const QString data = QDir::cleanPath(dataDirectory());
    return !data.isEmpty() && !QDir::isRelativePath(data) && data != QDir::rootPath()
           && data != QDir::cleanPath(QDir::homePath());
}

bool PackageAppData::removeDirectory(const QDir& directory) const
{
    // Only the data directory (or a folder inside it) is cleared.
    if (!isClearable() || directory.path().isEmpty())
        return false;
    const QString data = QDir::cleanPath(dataDirectory());
    const QString path = QDir::cleanPath(directory.absolutePath());
    if (path != data && !path.startsWith(data + QLatin1Char('/')))
        return false;
    clearEntries(path, ListedEntries);
    return true;
}

bool PackageAppData::extractRepository(const QString& archive, bool* inUse) const
{
    if (inUse)
        *inUse = false;
    if (!QFile::exists(archive))
        return false;
    if (isLocked() || !tryLock()) {
        if (inUse)
            *inUse = true;
        return false;
    }
    const bool ok = importRepository(archive);
    unlock();
    return ok;
}

bool PackageAppData::importRepository(const QString& archive) const
{
    if (!isClearable())
        return false;
    // Everything is unpacked and checked in a hidden folder beside the data first; it goes away
    // with all it holds whatever happens, so a failed import leaves nothing behind.
    QTemporaryDir staging(dataDirectory() + QStringLiteral("/.import-XXXXXX"));
    if (!staging.isValid())
        return false;
    ZipArchiveReader reader;
    if (reader.openArchive(archive) != ZipArchiveReader::NoError)
        return false;
    reader.setPassword(PackageServerSettings().archivePassword());
    reader.setTotalLimit(MaxRepositorySize);
    // An archive with an entry that could not be unpacked safely is refused as a whole.
    if (reader.checkEntries() != ZipArchiveReader::NoError)
        return false;

    // A repository without the manifest is no repository.
    const QString manifestName = QFileInfo(manifestPath()).fileName();
    const QString stagedManifest = staging.path() + QLatin1Char('/') + manifestName;
    reader.setEntryLimit(MaxManifestSize);
    if (reader.extractFile(manifestName, staging.path()) != ZipArchiveReader::NoError)
        return false;
    QByteArray compressed;
    {
        QFile file(stagedManifest);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        compressed = file.readAll();
    }
    // The repository carries the manifest compressed; the data directory keeps it plain.
    const QByteArray manifest = PackageDecompressor::uncompress(compressed, PackageDecompressor::ManifestLimit);
    {
        QFile file(stagedManifest);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(manifest) != manifest.size()
            || !file.flush())
            return false;
    }

    // Only the packages the manifest names are unpacked, each within its bound, and each must
    // match the manifest's checksum. Without a valid manifest nothing vouches for any package.
    struct Vouched {
        QString name;
        qint64 limit;
        quint32 checksum;
    };
    QVector<Vouched> vouched;
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(manifest, applicationName());
    if (!manifest.isEmpty() && result.ok) {
        for (const PackageFileEntry& entry : result.files)
            vouched.append({entry.packageName(), MaxFilePackageSize, entry.checksum});
        for (const PackageFirmwareEntry& entry : result.firmware)
            vouched.append({firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)),
                            MaxDevicePackageSize, entry.checksum});
    }
    for (const Vouched& package : qAsConst(vouched)) {
        if (package.name == manifestName || !reader.contains(package.name))
            continue;
        reader.setEntryLimit(package.limit);
        if (reader.extractFile(package.name, staging.path()) != ZipArchiveReader::NoError)
            return false;
        bool readOk = false;
        const QFileInfo staged(staging.path() + QLatin1Char('/') + package.name);
        const quint32 checksum = fileCrc32(staged.filePath(), &readOk);
        if (!staged.isFile() || !readOk || checksum != package.checksum)
            return false;
    }
    reader.closeArchive();
    return replaceContentWith(staging.path());
}

bool PackageAppData::replaceContentWith(const QString& stagingPath) const
{
    // What the data directory lists (hidden entries stay, as when it is cleared) moves aside into
    // a hidden folder, then the staged entries move in. Renames within one folder tree do not
    // fail in practice; if one does, everything goes back where it was.
    const QString data = dataDirectory() + QLatin1Char('/');
    QTemporaryDir previous(data + QStringLiteral(".previous-XXXXXX"));
    if (!previous.isValid())
        return false;
    const QString aside = previous.path() + QLatin1Char('/');
    const QStringList oldEntries = QDir(data).entryList(ListedEntries | QDir::NoDotAndDotDot);
    const QStringList newEntries =
        QDir(stagingPath).entryList(ListedEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList movedAside;
    QStringList movedIn;
    bool ok = true;
    for (const QString& name : oldEntries) {
        if (!renameOver(data + name, aside + name)) {
            ok = false;
            break;
        }
        movedAside << name;
    }
    for (int i = 0; ok && i < newEntries.size(); ++i) {
        const QString& name = newEntries.at(i);
        if (!renameOver(stagingPath + QLatin1Char('/') + name, data + name)) {
            ok = false;
            break;
        }
        movedIn << name;
    }
    if (ok)
        return true;
    for (const QString& name : qAsConst(movedIn))
        renameOver(data + name, stagingPath + QLatin1Char('/') + name);
    for (const QString& name : qAsConst(movedAside))
        renameOver(aside + name, data + name);
    return false;
}

bool PackageAppData::installFilePackage(const PackageFileEntry& entry, bool install,
                                        const ZipArchiveReader::Progress& progress) const
{
    const QString archive = archivePath(entry);
    if (!install) {
        QFile::remove(archive);
        return true;
    }
    const QString package = packagePath(entry);
    // Unpacked into a hidden folder of its own, which goes with all it holds.
    QTemporaryDir staging(dataDirectory() + QStringLiteral("/.unpack-XXXXXX"));
    bool ok = staging.isValid();
    ZipArchiveReader reader;
    ok = ok && reader.openArchive(archive) == ZipArchiveReader::NoError;
    if (ok) {
        reader.setPassword(PackageServerSettings().archivePassword());
        reader.setEntryLimit(MaxFilePackageSize);
        reader.setTotalLimit(MaxFilePackageSize);
        reader.setProgress(progress);
        ok = reader.extractFile(entry.fileName(), staging.path()) == ZipArchiveReader::NoError;
        reader.closeArchive();
    }
    QFile::remove(archive);
    if (!ok) {
        QFile::remove(package);
        return false;
    }

    // Only a package that matches the manifest replaces the stored one.
    const QString extracted = staging.path() + QLatin1Char('/') + entry.fileName();
    bool readOk = false;
    const quint32 checksum = fileCrc32(extracted, &readOk);
    if (!readOk || checksum != entry.checksum) {
        QFile::remove(package);
        return false;
    }
    return renameOver(extracted, package);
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

bool PackageAppData::adoptFirmwarePackage(const DeviceProductId& id, const QString& downloadedFile,
                                          quint32 checksum) const
{
    bool readOk = false;
    const quint32 actual = fileCrc32(downloadedFile, &readOk);
    if (readOk && actual == checksum && renameOver(downloadedFile, firmwarePackagePath(id)))
        return true;
    QFile::remove(downloadedFile);
    return false;
}

bool PackageAppData::tryLock()
{
    const QMutexLocker locker(&lockMutex());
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
    const QMutexLocker locker(&lockMutex());
    return lockSegment().isAttached();
}

bool PackageAppData::unlock()
{
    const QMutexLocker locker(&lockMutex());
    return lockSegment().detach();
}
