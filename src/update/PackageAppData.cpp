#include "update/PackageAppData.h"

#include "update/FileCrc32.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDecompressor.h"
#include "update/PackageEarlierFiles.h"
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
#include <QScopeGuard>
#include <QSet>

#include <sys/stat.h>

namespace {

// Puts a regular file holding bytes under the name in the data directory, in place of a file of
// the program's; the record vouches for the new file before it takes the name. One that could
// not be written whole leaves nothing of the program's under the name. Refused where anything
// else bears the name.
bool replaceStoredFile(PackageDataRecord& record, const QString& data, const QString& name, const QByteArray& bytes)
{
    if (!record.mayTake(name))
        return false;
    const QString path = data + QLatin1Char('/') + name;
    QString reason;
    if (PackageStoredFile::replace(path, bytes, &reason,
                                   [&](const QString& newFile) { return record.expect(name, newFile); })) {
        record.settle(QStringList{name});
        return true;
    }
    if (record.owns(name) && PackageDataEntries::removeEntry(path))
        record.drop(QStringList{name});
    return false;
}

// Whether the recovery at the lock now held wrote the record of what it found of the program's
// in a data directory that had none: work refused or failed under this lock takes it away again.
std::atomic<bool> recordMadeAtLock(false);

// The device and inode of the folder path leads to (links followed).
bool folderIdentity(const QString& path, dev_t* device, ino_t* inode)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    *device = status.st_dev;
    *inode = status.st_ino;
    return true;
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

QStringList PackageAppData::packageNames(const PackageUpdaterResult& manifest, bool withArchives)
{
    QStringList names;
    for (const PackageFileEntry& entry : manifest.files) {
        names << entry.packageName();
        if (withArchives)
            names << entry.archiveName();
    }
    for (const PackageFirmwareEntry& entry : manifest.firmware)
        names << firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion));
    return names;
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
    PackageDataRecord own = record();
    return replaceStoredFile(own, dataDirectory(), QFileInfo(manifestPath()).fileName(), manifest);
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
    PackageWorkSteps::reached(QStringLiteral("checksum ") + entry.packageName());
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
    return isUpdateAvailable(UpdaterManifest().parse(manifest, applicationName()), majorVersion, minorVersion);
}

bool PackageAppData::isUpdateAvailable(const UpdaterResult& result, int majorVersion, int minorVersion,
                                       QHash<QString, quint32>* packageSums) const
{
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
        if (packageOk && packageSums)
            packageSums->insert(entry.packageName(), packageSum);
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
    PackageDataRecord own = record();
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
        // Only what the program wrote (a stored file, or a link in its place); a folder under the
        // name, or the user's file, is none of the program's.
        if (own.owns(entry.packageName()) && PackageDataEntries::removeEntry(data + entry.packageName()))
            own.drop(QStringList{entry.packageName()});
    }
}

PackageDataRecord PackageAppData::record(const std::atomic<bool>* cancelled) const
{
    PackageDataRecord own(dataDirectory(), applicationName());
    if (own.state() != PackageDataRecord::State::Absent)
        return own;
    // A data directory of an earlier version, or a new one: what the program finds of its own
    // there, judged by content, starts the record, written once the program enters a name of
    // its own (a folder whose check or import is refused gets none). A search cut short finds
    // less: nothing of it may be written.
    const PackageEarlierFiles::Found earlier = PackageEarlierFiles::find(dataDirectory(), applicationName(), cancelled);
    if (earlier.complete)
        own.adopt(earlier.kept, earlier.work);
    return own;
}

bool PackageAppData::removeProgramFile(const QString& name) const
{
    PackageDataRecord own = record();
    if (!own.holds(name))
        return true;
    if (own.owns(name) && !PackageDataEntries::removeEntry(dataDirectory() + QLatin1Char('/') + name))
        return false;
    return own.drop(QStringList{name});
}

bool PackageAppData::leadsToAFolderOfItsOwn(QString* target) const
{
    const QString data = QDir::cleanPath(dataDirectory());
    if (target)
        *target = QFileInfo(data).canonicalFilePath();
    if (data.isEmpty() || QDir::isRelativePath(data))
        return false;
    // The folders themselves are compared, not their paths: a link, or a bind mount, may lead
    // to the root, the home folder or a folder that holds it under any path.
    dev_t device = 0;
    ino_t inode = 0;
    if (!folderIdentity(data, &device, &inode))
        return false;
    QStringList others{QDir::rootPath()};
    for (QString folder = QDir::cleanPath(QDir::homePath()); !folder.isEmpty() && folder != QDir::rootPath();
         folder = QFileInfo(folder).path())
        others << folder;
    for (const QString& other : qAsConst(others)) {
        dev_t otherDevice = 0;
        ino_t otherInode = 0;
        if (folderIdentity(other, &otherDevice, &otherInode) && otherDevice == device && otherInode == inode) {
            if (target)
                *target = QFileInfo(other).canonicalFilePath();
            return false;
        }
    }
    return data != QDir::cleanPath(QDir::homePath());
}

QString PackageAppData::notAFolderOfItsOwnText() const
{
    QString target;
    leadsToAFolderOfItsOwn(&target);
    return QStringLiteral("The update data folder %1 leads to %2, which is not a folder of its own")
        .arg(dataDirectory(), target);
}

bool PackageAppData::isClearable() const
{
    // Clearing the wrong folder would destroy the user's files: only a plausible data directory,
    // judged by where it leads (the data directory, or a folder above it, may be a link).
    return leadsToAFolderOfItsOwn();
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
        // link, a bind mount), where an import would replace files that are not the program's.
        if (error)
            *error = notAFolderOfItsOwnText() + QStringLiteral(": nothing was imported.");
        if (folderFault)
            *folderFault = true;
        unlock();
        return false;
    }
    const bool recovered = finishInterruptedWork();
    PackageDataRecord own = record();
    if (!own.isUsable()) {
        if (error)
            *error = PackageDataRecord::foreignText(dataDirectory(), QStringList{PackageDataRecord::FileName})
                     + QStringLiteral(": nothing was imported.");
        if (folderFault)
            *folderFault = true;
        unlock();
        return false;
    }
    // A data directory without a record keeps none when nothing was imported.
    const bool hadNoRecord = own.isAdopted() || recordMadeAtLock;
    const bool ok = PackageRepositoryImport::run(*this, archive, own, error, folderFault);
    if (!ok && hadNoRecord)
        own.withdraw();
    if (recovered)
        own.prune();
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
    PackageDataRecord::removeLeftovers(dataDirectory());
    // Only what the record names is the program's: the data directory may lead to a folder with
    // the user's files, hidden folders of any name among them.
    PackageDataRecord own = record();
    if (!own.isUsable())
        return false;
    const QString data = dataDirectory() + QLatin1Char('/');
    bool ok = true;
    QStringList done;
    for (const QString& name : own.names(PackageDataRecord::Kind::Work)) {
        const QString path = data + name;
        const PackageDataEntries::Part part = PackageDataEntries::partAt(path);
        const bool folder = name.startsWith(QLatin1String(".import-")) || name.startsWith(QLatin1String(".unpack-"));
        bool finished = true;
        if (part == PackageDataEntries::Part::Folder && folder
            && !PackageEarlierFiles::holdsOnlyWork(dataDirectory(), name, applicationName())) {
            // A folder under a work name that holds what no work of the program's puts there is
            // not the program's, whatever the record says: it stays as it is.
        } else if (part == PackageDataEntries::Part::Folder && name.startsWith(QLatin1String(".import-"))) {
            // An import is finished or undone.
            finished = PackageImportWork::finish(dataDirectory(), path, applicationName(), own)
                       && PackageDataEntries::removeTree(path);
        } else if (part == PackageDataEntries::Part::Folder && folder) {
            // An unpack cut short leaves its folder and the archive it would have removed; the
            // stored package it would have replaced is whole.
            finished = PackageDataEntries::removeTree(path);
        } else if (part != PackageDataEntries::Part::Folder) {
            // An archive or a partial download, which only lies here while a check runs (or a
            // link in place of a work folder, which is removed, never followed).
            finished = PackageDataEntries::removeEntry(path);
        }
        if (finished)
            done << name;
        else
            ok = false;
    }
    if (!own.drop(done))
        ok = false;
    // Names whose files have gone are no longer the program's; while an import is still to be
    // finished, the names it moved aside stay.
    if (ok)
        own.prune();
    // What a data directory without a record was found to hold is written, so that it is not
    // looked for again at every start; a check or an import refused under this lock takes the
    // record away again (recordMadeAtThisLock).
    if (ok && own.isAdopted() && own.state() == PackageDataRecord::State::Absent
        && !(own.names(PackageDataRecord::Kind::Kept).isEmpty() && own.names(PackageDataRecord::Kind::Work).isEmpty())
        && own.write())
        recordMadeAtLock = true;
    return ok;
}

bool PackageAppData::recordMadeAtThisLock()
{
    return recordMadeAtLock;
}

void PackageAppData::keepRecord()
{
    recordMadeAtLock = false;
}

bool PackageAppData::installFilePackage(const PackageFileEntry& entry, bool install,
                                        const ZipArchiveReader::Progress& progress) const
{
    const QString archive = archivePath(entry);
    if (!install)
        return removeProgramFile(entry.archiveName());
    const QString package = packagePath(entry);
    // Unpacked into a hidden folder of its own, entered in the record before it is made, which
    // goes with all it holds.
    PackageDataRecord own = record();
    const QString stagingName = own.reserve(QStringLiteral(".unpack-"));
    const QString staging = dataDirectory() + QLatin1Char('/') + stagingName;
    const auto dropStaging = qScopeGuard([&] {
        if (!stagingName.isEmpty() && PackageDataEntries::removeTree(staging))
            own.drop(QStringList{stagingName});
    });
    bool ok = !stagingName.isEmpty() && QDir().mkdir(staging);
    if (ok)
        PackageWorkSteps::reached(QStringLiteral("unpack folder"));
    ZipArchiveReader reader;
    ok = ok && own.owns(entry.archiveName())
         && reader.openArchive(RegularFileDescriptor::openRegular(archive)) == ZipArchiveReader::NoError;
    if (ok) {
        reader.setPassword(PackageServerSettings().archivePassword());
        reader.setEntryLimit(MaxFilePackageSize);
        reader.setTotalLimit(MaxFilePackageSize);
        reader.setProgress(progress);
        ok = reader.extractFile(entry.fileName(), staging) == ZipArchiveReader::NoError;
        reader.closeArchive();
        if (ok)
            PackageWorkSteps::reached(QStringLiteral("unpack ") + entry.fileName());
    }
    if (PackageDataEntries::removeEntry(archive))
        own.drop(QStringList{entry.archiveName()});
    PackageWorkSteps::reached(QStringLiteral("remove ") + entry.archiveName());

    // Only a package that matches the manifest replaces the stored one, and only one of the
    // program's.
    const QString extracted = staging + QLatin1Char('/') + entry.fileName();
    bool readOk = false;
    const quint32 checksum = ok ? storedFileCrc32(extracted, &readOk) : 0;
    if (!ok || !readOk || checksum != entry.checksum || !own.mayTake(entry.packageName())) {
        if (own.owns(entry.packageName()) && PackageDataEntries::removeEntry(package))
            own.drop(QStringList{entry.packageName()});
        return false;
    }
    if (!own.expect(entry.packageName(), extracted) || !PackageStoredFile::moveOver(extracted, package))
        return false;
    PackageWorkSteps::reached(QStringLiteral("replace ") + entry.packageName());
    own.settle(QStringList{entry.packageName()});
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
    PackageDataRecord own = record();
    return replaceStoredFile(own, dataDirectory(), firmwarePackageName(id), bytes);
}

bool PackageAppData::adoptFirmwarePackage(const DeviceProductId& id, const QString& downloadedFile,
                                          quint32 checksum) const
{
    PackageDataRecord own = record();
    const QString name = firmwarePackageName(id);
    bool readOk = false;
    const quint32 actual = storedFileCrc32(downloadedFile, &readOk);
    if (readOk && actual == checksum && own.mayTake(name) && own.expect(name, downloadedFile)
        && PackageStoredFile::moveOver(downloadedFile, firmwarePackagePath(id))) {
        own.settle(QStringList{name});
        return true;
    }
    QFile::remove(downloadedFile);
    return false;
}

bool PackageAppData::tryLock(QString* why)
{
    if (!PackageLock::tryLock(why))
        return false;
    recordMadeAtLock = false;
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
