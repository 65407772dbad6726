#include "update/PackageAppData.h"

#include "settings/XmlScriptAttribute.h"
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
#include "update/PackageStoredManifest.h"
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
#include <QStorageInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Puts a regular file holding bytes under the name in the data directory, in place of a file of
// the program's: it is written beside the name under a partial file's name entered in the record
// first (so that what a kill leaves of it is known for the program's and goes at the next start),
// flushed to the disk, vouched for by the record and renamed over the name. One that could not be
// written whole leaves nothing of the program's under the name. Refused where anything else bears
// the name.
bool replaceStoredFile(const QString& data, PackageDataRecord& record, const QString& name, const QByteArray& bytes,
                       bool* noRoom = nullptr)
{
    if (noRoom)
        *noRoom = false;
    if (!record.mayTake(name))
        return false;
    const QString path = data + QLatin1Char('/') + name;
    const QString partName = record.reservePart(name);
    if (partName.isEmpty()) {
        if (noRoom)
            *noRoom = record.lacksRoom();
        return false;
    }
    const QString part = data + QLatin1Char('/') + partName;
    QFile file(part);
    errno = 0;
    const bool made = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    bool ok = made && file.write(bytes) == bytes.size() && file.flush();
    // (A write cut short by a full disk may leave the file's error text empty: the system's
    // error number still says it.)
    if (!ok && noRoom)
        *noRoom = PackageStoredFile::isNoRoom(errno) || PackageStoredFile::isNoRoom(file);
    file.close();
    ok = ok && record.expect(name, part, bytesCrc32(bytes)) && PackageStoredFile::moveOver(part, path);
    if (!ok && noRoom && record.lacksRoom())
        *noRoom = true;
    if (ok) {
        record.settle(QStringList{name});
    } else {
        if (made)
            PackageDataEntries::removeEntry(part);
        if (record.owns(name) && PackageDataEntries::removeEntry(path))
            record.drop(QStringList{name});
    }
    record.drop(QStringList{partName});
    return ok;
}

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

quint32 PackageAppData::firmwarePackageChecksum(const DeviceProductId& id, bool* ok,
                                                const std::atomic<bool>* cancelled) const
{
    return storedFileCrc32(firmwarePackagePath(id), ok, cancelled);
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

bool PackageAppData::writeManifest(const QByteArray& manifest, bool* noRoom) const
{
    PackageDataRecord own = record();
    return replaceStoredFile(dataDirectory(), own, QFileInfo(manifestPath()).fileName(), manifest, noRoom);
}

QString PackageAppData::noRoomText(const QString& failure) const
{
    QString text = failure;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QStringLiteral(": the disk of the update data folder %1 is full.").arg(dataDirectory());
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

quint32 PackageAppData::packageChecksum(const PackageFileEntry& entry, bool* ok,
                                        const std::atomic<bool>* cancelled) const
{
    PackageWorkSteps::reached(QStringLiteral("checksum ") + entry.packageName());
    return storedFileCrc32(packagePath(entry), ok, cancelled);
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
                                       QHash<QString, quint32>* packageSums, const std::atomic<bool>* cancelled) const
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
        const quint32 packageSum = packageChecksum(entry, &packageOk, cancelled);
        if (packageOk && packageSums)
            packageSums->insert(entry.packageName(), packageSum);
        const quint32 installedSum = fileCrc32(installed, &installedOk, cancelled);
        if (!packageOk || !installedOk)
            return false;
        if (packageSum != installedSum)
            available = true;
    }
    return available;
}

qint64 PackageAppData::storedBytes(const std::atomic<bool>* cancelled) const
{
    // Links count as nothing: what they point to is not stored here.
    qint64 total = 0;
    QDirIterator it(dataDirectory(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !(cancelled && *cancelled)) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink() && info.isFile())
            total += info.size();
    }
    return total;
}

qint64 PackageAppData::regularFileSize(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) ? qint64(status.st_size)
                                                                                                 : 0;
}

PackageUpdaterResult PackageAppData::storedManifest() const
{
    return PackageUpdaterManifest().parse(readManifest(), applicationName());
}

QStringList PackageAppData::unnamedFilePackages(const PackageUpdaterResult& previous,
                                               const PackageUpdaterResult& manifest) const
{
    QSet<QString> kept{applicationName() + QStringLiteral(".pkg")};
    for (const PackageFileEntry& entry : manifest.files)
        kept << entry.packageName();
    QStringList unnamed;
    for (const PackageFileEntry& entry : previous.files) {
        // A device package bears its device key, and the firmware check finds it by the
        // instrument: a file entry under such a name is left to it.
        bool isNumber = false;
        const QString stem = entry.name;
        const int key = stem.toInt(&isNumber);
        if (!kept.contains(entry.packageName())
            && !(isNumber && QStringLiteral("%1").arg(key, 6, 10, QLatin1Char('0')) == stem))
            unnamed << entry.packageName();
    }
    return unnamed;
}

void PackageAppData::removeUnnamedFilePackages(const PackageUpdaterResult& previous,
                                               const PackageUpdaterResult& manifest) const
{
    if (!previous.ok)
        return;
    PackageDataRecord own = record();
    const QString data = dataDirectory() + QLatin1Char('/');
    for (const QString& name : unnamedFilePackages(previous, manifest)) {
        // Only what the program wrote (a stored file, or a link in its place); a folder under the
        // name, or the user's file, is none of the program's.
        if (own.owns(name) && PackageDataEntries::removeEntry(data + name))
            own.drop(QStringList{name});
    }
}

PackageDataRecord PackageAppData::record(const std::atomic<bool>* cancelled, bool search) const
{
    PackageDataRecord own(dataDirectory(), applicationName());
    if (own.state() == PackageDataRecord::State::Absent) {
        // A data directory of an earlier version, or a new one: what the program finds of its
        // own there, judged by content, starts the record, written once the program enters a
        // name of its own (a folder whose check or import is refused gets none). A search cut
        // short finds less, and none made finds nothing: the data directory stays unjudged.
        const PackageEarlierFiles::Found earlier =
            search ? PackageEarlierFiles::find(dataDirectory(), applicationName(), cancelled) : PackageEarlierFiles::Found();
        if (search && earlier.complete)
            own.adopt(earlier.kept, earlier.work);
        else
            own.setUnjudged();
    }
    own.setCancelled(cancelled);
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
    // The home folder as HOME gives it and as it really is (HOME, or a folder on its way, may be
    // a link), with every folder that holds either; a relative HOME is taken from the working
    // folder, as every other relative path is. Each walk up ends at the root, or where a step up
    // leads nowhere new.
    QStringList others{QDir::rootPath()};
    const QString home = homeFolder();
    for (const QString& start : {home, QFileInfo(home).canonicalFilePath()}) {
        for (QString folder = start; !folder.isEmpty() && folder != QDir::rootPath();) {
            others << folder;
            const QString up = QFileInfo(folder).path();
            if (up == folder)
                break;
            folder = up;
        }
    }
    for (const QString& other : qAsConst(others)) {
        dev_t otherDevice = 0;
        ino_t otherInode = 0;
        if (folderIdentity(other, &otherDevice, &otherInode) && otherDevice == device && otherInode == inode) {
            if (target)
                *target = QFileInfo(other).canonicalFilePath();
            return false;
        }
    }
    return data != home;
}

QString PackageAppData::homeFolder()
{
    const QString home = QDir::homePath();
    return home.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(home).absoluteFilePath());
}

QString PackageAppData::notAFolderOfItsOwnText() const
{
    QString target;
    leadsToAFolderOfItsOwn(&target);
    return QStringLiteral("The update data folder %1 leads to %2, which is not a folder of its own")
        .arg(dataDirectory(), target);
}

QString PackageAppData::notAFolderOfItsOwnRefusal(const QString& done) const
{
    return notAFolderOfItsOwnText() + QStringLiteral(": nothing was %1. ").arg(done)
           + PackageDataRecord::ownFolderAdvice();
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

bool PackageAppData::extractRepository(const QString& archive, bool* inUse, QString* error, bool* folderFault,
                                       const std::atomic<bool>* cancelled) const
{
    if (inUse)
        *inUse = false;
    if (folderFault)
        *folderFault = false;
    if (!QFile::exists(archive))
        return false;
    if (!isClearable()) {
        // Not the archive's fault: the data folder leads to the root or the home folder (a
        // link, a bind mount), where an import would replace files that are not the program's.
        // Refused before the lock, whose file would lie there too.
        if (error)
            *error = notAFolderOfItsOwnRefusal(QStringLiteral("imported"));
        if (folderFault)
            *folderFault = true;
        return false;
    }
    QString why;
    if (isLocked() || !takeLock(&why)) {
        // Held elsewhere, or the data folder cannot take it (then the reason says why).
        if (!why.isEmpty() && error)
            *error = why;
        if (inUse)
            *inUse = why.isEmpty();
        if (folderFault)
            *folderFault = !why.isEmpty();
        return false;
    }
    // What interrupted work left is put in order first, a data folder without a record judged
    // (the import's stop stops that search too): where it could not be, nothing is imported.
    const bool recovered = recoverHeld(cancelled);
    if (cancelled && *cancelled) {
        unlock();
        return false;
    }
    const QString unreadable = unreadableRefusal(QStringLiteral("imported"));
    if (!unreadable.isEmpty()) {
        if (error)
            *error = unreadable;
        if (folderFault)
            *folderFault = true;
        unlock();
        return false;
    }
    PackageDataRecord own = record();
    if (!own.isUsable()) {
        if (error)
            *error = PackageDataRecord::refusalText(dataDirectory(), QStringList{PackageDataRecord::FileName},
                                                    QStringLiteral("imported"));
        if (folderFault)
            *folderFault = true;
        unlock();
        return false;
    }
    const bool ok = PackageRepositoryImport::run(*this, archive, own, error, folderFault, cancelled);
    if (recovered)
        own.prune();
    unlock();
    return ok;
}

bool PackageAppData::recoverInterruptedWork(const std::atomic<bool>* searchStop) const
{
    if (isLocked() || !takeLock())
        return false;
    const bool recovered = recoverHeld(searchStop);
    unlock();
    return recovered;
}

bool PackageAppData::recoverHeld(const std::atomic<bool>* searchStop) const
{
    m_unlisted.clear();
    m_unlistedError = 0;
    if (!isClearable())
        return false;
    PackageDataRecord::removeLeftovers(dataDirectory());
    PackageEarlierFiles::removeTemporaries(dataDirectory(), applicationName(), searchStop);
    // Only what the record names is the program's, and of its work only what carries its token:
    // the data directory may lead to a folder with the user's files, hidden folders of any name
    // among them, and the record may come from elsewhere. Without a record, what the data
    // directory holds of the program's is judged first; only that search stops: the reads that
    // finish the program's own work do not.
    PackageDataRecord own(dataDirectory(), applicationName());
    if (own.state() == PackageDataRecord::State::Absent) {
        const PackageEarlierFiles::Found earlier =
            PackageEarlierFiles::find(dataDirectory(), applicationName(), searchStop);
        if (!earlier.complete) {
            // Nothing is known of what the folder holds: nothing is written, and the next lock
            // looks again.
            m_unlisted = earlier.unlisted;
            m_unlistedError = earlier.unlistedError;
            return false;
        }
        own.adopt(earlier.kept, earlier.work);
        // What of the folders that stay is shown the program's moves back now, before the
        // record that names it is written (a kill before that leaves the next start to judge
        // again what is then found).
        for (const PackageEarlierFiles::Restore& restore : earlier.restored) {
            if (!PackageImportWork::restore(dataDirectory(), restore.folder, restore.intoNew, restore.outOfOld,
                                            restore.intoData))
                return false;
        }
    }
    if (!own.isUsable())
        return false;
    // What a kill left of work folders being made or removed: empty, or holding only their token
    // (which the close may leave for the next time).
    const bool emptiesListed = own.removeEmptyFolders(searchStop);
    // Read once, however many work folders need it.
    PackageStoredManifest stored(manifestPath(), applicationName());
    const QString data = dataDirectory() + QLatin1Char('/');
    bool ok = true;
    QStringList done;
    for (const QString& name : own.names(PackageDataRecord::Kind::Work)) {
        const QString path = data + name;
        const PackageDataEntries::Part part = PackageDataEntries::partAt(path);
        const bool folder = PackageDataRecord::isFolderName(name);
        // A folder that cannot be listed holds what it holds: nothing is decided of it this time.
        bool listed = true;
        const bool onlyWork = !folder || own.tokenOf(name).isEmpty() || part != PackageDataEntries::Part::Folder
                              || !own.isOwnWork(name) || PackageEarlierFiles::holdsOnlyWork(path, name, &listed);
        bool finished = true;
        if (part == PackageDataEntries::Part::None) {
            // Gone already; or still under its making name, where a listing failed: while what
            // that folder holds is unknown, the record keeps the name (its token), so that the
            // next recovery that can list it removes it.
            if (folder && !emptiesListed
                && PackageDataEntries::partAt(data + PackageDataRecord::makingName(name)) == PackageDataEntries::Part::Folder)
                finished = false;
        } else if (!listed) {
            finished = false;
        } else if (!own.isOwnWork(name) || !onlyWork) {
            // Not the program's work (no token of its own there), or a folder of the program's
            // that holds what no work of the program's puts there: it stays as it is, and the
            // record no longer names it.
        } else if (folder && name.startsWith(QLatin1String(".import-"))) {
            // An import is finished or undone.
            finished = PackageImportWork::finish(dataDirectory(), path, applicationName(), own, stored)
                       && PackageDataRecord::removeFolder(path);
        } else if (folder) {
            // An unpack cut short leaves its folder; the stored package it would have replaced is
            // whole.
            finished = PackageDataRecord::removeFolder(path);
        } else {
            // A partial file: a download, an archive or a stored file being replaced, which only
            // lies here while a check or a write runs.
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
    // What a data directory without a record was found to hold is written, whatever that is
    // (nothing, as well), so that it is not looked for again: the record stays, whatever the
    // check or the import under this lock meets. Work adopted by its content carries no token the
    // record could keep: while any is left unfinished, nothing is written, and the next lock
    // judges anew.
    if (ok && own.isAdopted() && own.state() == PackageDataRecord::State::Absent)
        own.write();
    return ok;
}

QString PackageAppData::unreadableRefusal(const QString& done) const
{
    if (m_unlisted.isEmpty())
        return QString();
    const QString data = QDir::cleanPath(dataDirectory());
    const QString cleaned = QDir::cleanPath(m_unlisted);
    if (cleaned == data)
        return QStringLiteral("The update data folder %1 cannot be read (%2): nothing was %3.")
            .arg(dataDirectory(), qt_error_string(m_unlistedError), done);
    const QString name = cleaned.startsWith(data + QLatin1Char('/')) ? cleaned.mid(data.size() + 1) : cleaned;
    return QStringLiteral("The update data folder %1 holds %2, which Tarsil cannot read (%3): nothing was %4. Make it "
                          "readable, or move it out of that folder.")
        .arg(dataDirectory(), XmlScriptReading::quoted(name), qt_error_string(m_unlistedError), done);
}

bool PackageAppData::installFilePackage(const PackageFileEntry& entry, const QString& archive,
                                        const ZipArchiveReader::Progress& progress, bool* noRoom) const
{
    const QString package = packagePath(entry);
    // Unpacked into "new" of a hidden folder of its own, entered in the record with its token
    // before it is made, which goes with all it holds.
    PackageDataRecord own = record();
    if (noRoom)
        *noRoom = false;
    const QString stagingName = own.makeFolder(QStringLiteral(".unpack-"));
    if (stagingName.isEmpty() && noRoom)
        *noRoom = own.lacksRoom();
    const QString staging = dataDirectory() + QLatin1Char('/') + stagingName;
    const QString into = staging + QStringLiteral("/new");
    const auto dropStaging = qScopeGuard([&] {
        if (!stagingName.isEmpty() && PackageDataRecord::removeFolder(staging))
            own.drop(QStringList{stagingName});
    });
    bool ok = !stagingName.isEmpty() && ::mkdir(QFile::encodeName(into).constData(), 0777) == 0;
    if (!ok && !stagingName.isEmpty() && noRoom)
        *noRoom = PackageStoredFile::isNoRoom(errno);
    if (ok)
        PackageWorkSteps::reached(QStringLiteral("unpack folder"));
    ZipArchiveReader reader;
    ok = ok && reader.openArchive(RegularFileDescriptor::openRegular(archive)) == ZipArchiveReader::NoError;
    if (ok) {
        reader.setPassword(PackageServerSettings().archivePassword());
        reader.setEntryLimit(MaxFilePackageSize);
        reader.setTotalLimit(MaxFilePackageSize);
        reader.setProgress(progress);
        const int extracted = reader.extractFile(entry.fileName(), into);
        ok = extracted == ZipArchiveReader::NoError;
        // A write cut short by a full disk may tell no reason: the file did not fit where the
        // disk has less room than the archive states it takes.
        qint64 stated = 0;
        quint32 statedChecksum = 0;
        if (noRoom
            && (extracted == ZipArchiveReader::NoSpace
                || (extracted == ZipArchiveReader::WriteFailed
                    && reader.entryInfo(entry.fileName(), &stated, &statedChecksum) == ZipArchiveReader::NoError
                    && QStorageInfo(dataDirectory()).bytesAvailable() < stated)))
            *noRoom = true;
        reader.closeArchive();
        if (ok)
            PackageWorkSteps::reached(QStringLiteral("unpack ") + entry.fileName());
    }

    // Only a package that matches the manifest replaces the stored one, and only one of the
    // program's.
    const QString extracted = into + QLatin1Char('/') + entry.fileName();
    bool readOk = false;
    const quint32 checksum = ok ? storedFileCrc32(extracted, &readOk) : 0;
    if (!ok || !readOk || checksum != entry.checksum || !own.mayTake(entry.packageName())) {
        if (own.owns(entry.packageName()) && PackageDataEntries::removeEntry(package))
            own.drop(QStringList{entry.packageName()});
        return false;
    }
    if (!own.expect(entry.packageName(), extracted, checksum) || !PackageStoredFile::moveOver(extracted, package)) {
        if (noRoom)
            *noRoom = own.lacksRoom();
        return false;
    }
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
    return replaceStoredFile(dataDirectory(), own, firmwarePackageName(id), bytes);
}

bool PackageAppData::adoptFirmwarePackage(const DeviceProductId& id, const QString& downloadedFile,
                                          quint32 checksum) const
{
    PackageDataRecord own = record();
    const QString name = firmwarePackageName(id);
    bool readOk = false;
    const quint32 actual = storedFileCrc32(downloadedFile, &readOk);
    if (readOk && actual == checksum && own.mayTake(name) && own.expect(name, downloadedFile, actual)
        && PackageStoredFile::moveOver(downloadedFile, firmwarePackagePath(id))) {
        own.settle(QStringList{name});
        return true;
    }
    QFile::remove(downloadedFile);
    return false;
}

bool PackageAppData::tryLock(QString* why, const std::atomic<bool>* searchStop)
{
    if (!takeLock(why))
        return false;
    PackageAppData(QCoreApplication::applicationName(), QString()).recoverHeld(searchStop);
    return true;
}

bool PackageAppData::takeLock(QString* why)
{
    // The data location is the application's (its name names the folder). One that leads to the
    // root or the home folder gets no lock file either.
    const PackageAppData location(QCoreApplication::applicationName(), QString());
    if (!location.isClearable()) {
        if (why)
            *why = location.notAFolderOfItsOwnRefusal(QStringLiteral("read or written"));
        return false;
    }
    return PackageLock::tryLock(why);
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
