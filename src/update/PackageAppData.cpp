#include "update/PackageAppData.h"

#include "update/FileCrc32.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDecompressor.h"
#include "update/PackageImportWork.h"
#include "update/PackageLock.h"
#include "update/PackageRepositoryImport.h"
#include "update/PackageServerSettings.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageWorkSteps.h"
#include "update/RegularFileDescriptor.h"
#include "update/UpdaterManifest.h"
#include "zip/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Puts a regular file holding bytes in place of whatever bears path (a link is replaced, never
// written through); one that could not be written whole leaves nothing under the name.
bool replaceStoredFile(const QString& path, const QByteArray& bytes)
{
    QString reason;
    if (PackageStoredFile::replace(path, bytes, &reason))
        return true;
    QFile::remove(path);
    return false;
}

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
    return storedFileCrc32(firmwarePackagePath(id), ok);
}

QString PackageAppData::manifestPath() const
{
    return dataDirectory() + QLatin1Char('/') + applicationName() + QStringLiteral(".pkm");
}

bool PackageAppData::manifestExists() const
{
    return PackageStoredFile::exists(manifestPath());
}

QByteArray PackageAppData::readManifest() const
{
    QByteArray manifest;
    PackageStoredFile::read(manifestPath(), PackageDecompressor::ManifestLimit, &manifest);
    return manifest;
}

bool PackageAppData::writeManifest(const QByteArray& manifest) const
{
    return replaceStoredFile(manifestPath(), manifest);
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
    return PackageStoredFile::exists(packagePath(entry));
}

quint32 PackageAppData::packageChecksum(const PackageFileEntry& entry, bool* ok) const
{
    return storedFileCrc32(packagePath(entry), ok);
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

qint64 PackageAppData::storedBytes() const
{
    // Links count as nothing: what they point to is not stored here.
    qint64 total = 0;
    QDirIterator it(dataDirectory(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink() && info.isFile())
            total += info.size();
    }
    return total;
}

PackageUpdaterResult PackageAppData::storedManifest() const
{
    return PackageUpdaterManifest().parse(readManifest(), applicationName());
}

void PackageAppData::removeUnnamedFilePackages(const PackageUpdaterResult& previous,
                                               const PackageUpdaterResult& manifest) const
{
    if (!previous.ok)
        return;
    QSet<QString> kept{applicationName() + QStringLiteral(".pkg")};
    for (const PackageFileEntry& entry : manifest.files)
        kept << entry.packageName();
    const QString data = dataDirectory() + QLatin1Char('/');
    for (const PackageFileEntry& entry : previous.files) {
        // A device package bears its device key, and the firmware check finds it by the
        // instrument: a file entry under such a name is left to it.
        bool isNumber = false;
        const QString stem = entry.name;
        const int key = stem.toInt(&isNumber);
        if (kept.contains(entry.packageName())
            || (isNumber && QStringLiteral("%1").arg(key, 6, 10, QLatin1Char('0')) == stem))
            continue;
        // A stored file or a link; a folder under the name is none of the program's.
        if (PackageDataEntries::partAt(data + entry.packageName()) != PackageDataEntries::Part::Folder)
            QFile::remove(data + entry.packageName());
    }
}

bool PackageAppData::isClearable() const
{
    // Clearing the wrong folder would destroy the user's files: only a plausible data directory,
    // judged by where it leads (the data directory, or a folder above it, may be a link).
    const QString data = QDir::cleanPath(dataDirectory());
    if (data.isEmpty() || QDir::isRelativePath(data))
        return false;
    const QString resolved = QFileInfo(data).canonicalFilePath();
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    return !resolved.isEmpty() && resolved != QDir::rootPath() && resolved != home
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
    PackageDataEntries::clearEntries(path, PackageDataEntries::ListedEntries);
    return true;
}

bool PackageAppData::extractRepository(const QString& archive, bool* inUse, QString* error,
                                       bool* folderFault) const
{
    if (inUse)
        *inUse = false;
    if (folderFault)
        *folderFault = false;
    if (!QFile::exists(archive))
        return false;
    QString why;
    if (isLocked() || !tryLock(&why)) {
        // Held elsewhere, or the data folder cannot take it (then the reason says why).
        if (!why.isEmpty() && error)
            *error = why;
        if (inUse)
            *inUse = why.isEmpty();
        if (folderFault)
            *folderFault = !why.isEmpty();
        return false;
    }
    if (!isClearable()) {
        // Not the archive's fault: the data folder leads to the root or the home folder (a
        // link), where an import would replace files that are not the program's.
        if (error)
            *error = QStringLiteral("The update data folder %1 leads to %2, which is not a folder of its own: "
                                    "nothing was imported.")
                         .arg(dataDirectory(), QFileInfo(dataDirectory()).canonicalFilePath());
        if (folderFault)
            *folderFault = true;
        unlock();
        return false;
    }
    finishInterruptedWork();
    const bool ok = PackageRepositoryImport::run(*this, archive, error);
    unlock();
    return ok;
}

bool PackageAppData::recoverInterruptedWork() const
{
    if (isLocked() || !tryLock())
        return false;
    const bool ok = finishInterruptedWork();
    unlock();
    return ok;
}

bool PackageAppData::finishInterruptedWork() const
{
    if (!isClearable())
        return false;
    const QString data = dataDirectory() + QLatin1Char('/');
    const auto named = [&](const QString& pattern, QDir::Filters filters) {
        return QDir(data).entryList(QStringList{pattern}, filters | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QDir::Filters folders = QDir::Dirs | QDir::NoSymLinks;
    bool ok = true;
    for (const QString& name : named(QStringLiteral(".import-*"), folders)) {
        if (!PackageImportWork::finish(dataDirectory(), data + name, applicationName()))
            ok = false;
    }
    for (const QString& name : named(QStringLiteral(".previous-*"), folders))
        PackageImportWork::restorePrevious(dataDirectory(), data + name);
    // An unpack cut short leaves its folder and the archive it would have removed; the stored
    // package it would have replaced is whole. Archives and partial downloads only lie here
    // while a check runs.
    for (const QString& name : named(QStringLiteral(".unpack-*"), folders))
        PackageDataEntries::removeTree(data + name);
    // Only the program's own: the archives of the file packages that the stored manifest names
    // (and the application's), and partial downloads of the manifest or of a device package.
    // The data directory may lead to a folder that holds other files of these kinds.
    QSet<QString> archives;
    if (!applicationName().isEmpty()) {
        archives << applicationName() + QStringLiteral(".pkz");
        const PackageUpdaterResult stored = PackageUpdaterManifest().parse(readManifest(), applicationName());
        if (stored.ok) {
            for (const PackageFileEntry& entry : stored.files)
                archives << entry.archiveName();
        }
    }
    const QRegularExpression partial(
        QStringLiteral("^(%1\\.pkm|[0-9]{6,}\\.pkg)\\.[A-Za-z0-9]{6}\\.part$")
            .arg(QRegularExpression::escape(applicationName())));
    for (const QString& name : named(QStringLiteral("*.pkz"), QDir::Files | QDir::System)) {
        if (archives.contains(name))
            QFile::remove(data + name);
    }
    for (const QString& name : named(QStringLiteral("*.??????.part"), QDir::Files | QDir::System)) {
        if (partial.match(name).hasMatch())
            QFile::remove(data + name);
    }
    return ok;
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
    if (ok)
        PackageWorkSteps::reached(QStringLiteral("unpack folder"));
    ZipArchiveReader reader;
    ok = ok && reader.openArchive(RegularFileDescriptor::openRegular(archive)) == ZipArchiveReader::NoError;
    if (ok) {
        reader.setPassword(PackageServerSettings().archivePassword());
        reader.setEntryLimit(MaxFilePackageSize);
        reader.setTotalLimit(MaxFilePackageSize);
        reader.setProgress(progress);
        ok = reader.extractFile(entry.fileName(), staging.path()) == ZipArchiveReader::NoError;
        reader.closeArchive();
        if (ok)
            PackageWorkSteps::reached(QStringLiteral("unpack ") + entry.fileName());
    }
    QFile::remove(archive);
    PackageWorkSteps::reached(QStringLiteral("remove ") + entry.archiveName());
    if (!ok) {
        QFile::remove(package);
        return false;
    }

    // Only a package that matches the manifest replaces the stored one.
    const QString extracted = staging.path() + QLatin1Char('/') + entry.fileName();
    bool readOk = false;
    const quint32 checksum = storedFileCrc32(extracted, &readOk);
    if (!readOk || checksum != entry.checksum) {
        QFile::remove(package);
        return false;
    }
    if (!PackageStoredFile::moveOver(extracted, package))
        return false;
    PackageWorkSteps::reached(QStringLiteral("replace ") + entry.packageName());
    return true;
}

bool PackageAppData::firmwarePackageExists(const DeviceProductId& id) const
{
    return PackageStoredFile::exists(firmwarePackagePath(id));
}

QByteArray PackageAppData::readFirmwarePackage(const DeviceProductId& id) const
{
    QByteArray file;
    if (!PackageStoredFile::read(firmwarePackagePath(id), MaxDevicePackageSize, &file))
        return QByteArray();
    QDataStream in(file);
    QByteArray bytes;
    in >> bytes;
    return bytes;
}

bool PackageAppData::writeFirmwarePackage(const DeviceProductId& id, const QByteArray& bytes) const
{
    return replaceStoredFile(firmwarePackagePath(id), bytes);
}

bool PackageAppData::adoptFirmwarePackage(const DeviceProductId& id, const QString& downloadedFile,
                                          quint32 checksum) const
{
    bool readOk = false;
    const quint32 actual = storedFileCrc32(downloadedFile, &readOk);
    if (readOk && actual == checksum && PackageStoredFile::moveOver(downloadedFile, firmwarePackagePath(id)))
        return true;
    QFile::remove(downloadedFile);
    return false;
}

bool PackageAppData::tryLock(QString* why)
{
    if (!PackageLock::tryLock(why))
        return false;
    // The data location is the application's (its name names the folder).
    PackageAppData(QCoreApplication::applicationName(), QString()).finishInterruptedWork();
    return true;
}

bool PackageAppData::isLocked()
{
    return PackageLock::isLocked();
}

bool PackageAppData::unlock()
{
    return PackageLock::unlock();
}

void PackageAppData::setStepHook(const StepHook& hook)
{
    PackageWorkSteps::setHook(hook);
}
