#include "update/PackageAppData.h"

#include "update/FileCrc32.h"
#include "update/PackageDecompressor.h"
#include "update/PackageServerSettings.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/RegularFileDescriptor.h"
#include "update/UpdaterManifest.h"
#include "zip/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The package lock of this process, and the mutex that guards it: the lock is taken and given
// back in whichever thread checks or imports.
struct PackageLock
{
    QMutex mutex;
    // The open lock file while this process holds the lock, else -1.
    int descriptor = -1;
    QString path;
};

PackageLock& packageLock()
{
    static PackageLock lock;
    return lock;
}

// What taking the lock file came to.
enum class Taking { Taken, Held, Failed };

// Whether the open file is the one that bears path (the name is looked at itself, not followed).
bool bearsName(int descriptor, const QString& path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(descriptor, &opened) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes the lock file at path: *descriptor holds it open when it is Taken; *why says what failed.
//
// The lock is the system's lock (flock) on the open file, which ends with the process that holds
// it, however it ends. So whatever a file left by a holder that is gone holds (nothing after a
// power cut, garbage, another host's name) it is taken over at once, and one that a running
// holder has open never is. The file records its holder as QLockFile does, so that an earlier
// Tarsil, which looked at that record, waits for this one too. Anything but a regular file under
// the name is no lock (a holder only ever makes one): it is removed (a link itself, never what it
// points to), and opening never waits (a FIFO) nor follows a link.
Taking takeLockFile(const QString& path, int* descriptor, QString* why)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray name = QFile::encodeName(path);
    const auto fail = [&](bool folderFault, int error) {
        *why = (folderFault ? QStringLiteral("The update data folder %1 cannot be written: %2.")
                            : QStringLiteral("The package lock %1 cannot be taken: %2."))
                   .arg(folderFault ? folder : path, qt_error_string(error));
        return Taking::Failed;
    };
    // A folder that cannot be written would fail every check and import further on: it says so
    // here, rather than "in use".
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return fail(true, errno);
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat named;
        if (::lstat(name.constData(), &named) == 0 && !S_ISREG(named.st_mode)) {
            if (::unlink(name.constData()) != 0 && ::rmdir(name.constData()) != 0 && errno != ENOENT)
                return fail(false, errno);
            continue;
        }
        RegularFileDescriptor file(::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (file.fd < 0) {
            const int error = errno;
            // Something else took the name meanwhile: looked at again.
            if (error == ELOOP || error == EISDIR || error == ENXIO || error == EINTR)
                continue;
            return fail(error == EACCES || error == EPERM || error == EROFS, error);
        }
        struct stat opened;
        if (::fstat(file.fd, &opened) != 0)
            return fail(false, errno);
        if (!S_ISREG(opened.st_mode))
            continue;
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK)
                return Taking::Held;
            if (error == EINTR)
                continue;
            return fail(false, error);
        }
        // A holder removes the file as it gives the lock back, while it still holds it: a file
        // that no longer bears the name is no lock any more.
        if (!bearsName(file.fd, path))
            continue;
        // A holder only ever makes a file of its own: one with other links (a hard link to some
        // document) is no lock, and writing the record would overwrite that document. The name
        // goes; the other links keep the file as it was.
        if (::fstat(file.fd, &opened) != 0)
            return fail(false, errno);
        if (opened.st_nlink != 1) {
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                return fail(false, errno);
            continue;
        }
        const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                                  + QFile::encodeName(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                                  + '\n' + QSysInfo::machineHostName().toUtf8() + '\n'
                                  + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
        if (::ftruncate(file.fd, 0) == 0)
            RegularFileDescriptor::writeAll(file.fd, holder.constData(), holder.size());
        *descriptor = file.fd;
        file.fd = -1;
        return Taking::Taken;
    }
    return fail(false, EAGAIN);
}

PackageAppData::StepHook& stepHook()
{
    static PackageAppData::StepHook hook;
    return hook;
}

void step(const QString& name)
{
    if (stepHook())
        stepHook()(name);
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
const QDir::Filters AllEntries = ListedEntries | QDir::Hidden | QDir::System;

// Removes a folder with all it holds; links inside are removed, never followed.
void removeTree(const QString& path)
{
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;
    clearEntries(path, AllEntries);
    QDir().rmdir(path);
}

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

// Whether anything, a dangling link included, bears the path.
bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QStringList namesIn(const QString& path, QDir::Filters filters)
{
    return QDir(path).entryList(filters | QDir::NoDotAndDotDot);
}

// What bears one part of a work folder or of the data, the name itself looked at (a link is not followed).
enum class Part { None, Folder, File, Other };

Part partAt(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? Part::None : Part::Other;
    if (S_ISDIR(status.st_mode))
        return Part::Folder;
    return S_ISREG(status.st_mode) ? Part::File : Part::Other;
}

// The parts of an import's work folder. The content moves between the data directory and the
// two folders by renames, each in one step; the markers say how far the import had come, so
// that what a kill leaves can be finished: without "ready" nothing has moved yet, with "ready"
// the new content is whole and checked (the marker lists it), with "aside" too the old content
// has all left the data directory. Each marker is on the disk only once what it speaks of is.
const QString NewFolder = QStringLiteral("/new");
const QString OldFolder = QStringLiteral("/old");
const QString ReadyMarker = QStringLiteral("/ready");
const QString AsideMarker = QStringLiteral("/aside");

// A file of the new content as "ready" vouches for it. The marker holds a line with the number
// of files, then one line per file: its CRC-32 in hexadecimal, its size and its name
// (percent-encoded), apart by spaces.
struct VouchedFile
{
    QString name;
    qint64 size;
    quint32 checksum;
};
using VouchedFiles = QVector<VouchedFile>;

// Far more than any list of files a manifest can name.
const qint64 MaxReadySize = qint64(16) << 20;

QByteArray vouchedText(const VouchedFiles& files)
{
    QByteArray text = QByteArray::number(files.size()) + '\n';
    for (const VouchedFile& file : files)
        text += QByteArray::number(file.checksum, 16) + ' ' + QByteArray::number(file.size) + ' '
                + QUrl::toPercentEncoding(file.name) + '\n';
    return text;
}

// The files a "ready" marker lists; false when it lists none or does not read (cut short, or
// one of an earlier version, which listed nothing).
bool readVouched(const QString& path, VouchedFiles* files)
{
    QByteArray text;
    if (!PackageStoredFile::read(path, MaxReadySize, &text) || !text.endsWith('\n'))
        return false;
    text.chop(1);
    QList<QByteArray> lines = text.split('\n');
    bool countOk = false;
    const int count = lines.takeFirst().toInt(&countOk);
    if (!countOk || count != lines.size() || lines.isEmpty())
        return false;
    QSet<QString> names;
    for (const QByteArray& line : qAsConst(lines)) {
        const QList<QByteArray> fields = line.split(' ');
        bool checksumOk = false;
        bool sizeOk = false;
        VouchedFile file;
        if (fields.size() == 3) {
            file.checksum = fields.at(0).toUInt(&checksumOk, 16);
            file.size = fields.at(1).toLongLong(&sizeOk);
            file.name = QUrl::fromPercentEncoding(fields.at(2));
        }
        // Only a plain name of the folder itself.
        if (!checksumOk || !sizeOk || file.name.isEmpty() || file.name.contains(QLatin1Char('/'))
            || file.name == QLatin1String(".") || file.name == QLatin1String(".."))
            return false;
        // An import lists each file once: a name listed twice is damage (and checking it at
        // every line would read the same file over and over).
        if (names.contains(file.name))
            return false;
        names.insert(file.name);
        files->append(file);
    }
    return true;
}

// The names in the data directory that an import replaces: those the program puts there
// itself. The data directory may lead to a folder that holds the user's other files as well (a
// link to another disk, to the documents): an import moves aside only the manifest, the
// application's package and archive, what a stored manifest names (file packages with their
// archives, device packages) and the files of the new content, never anything else there.
// Stored manifests are looked for in the data directory and in both work folders, so that a
// recovery finds the same names wherever a kill left them.
QSet<QString> importedNames(const QString& data, const QString& work, const QString& applicationName,
                            const VouchedFiles& files)
{
    QSet<QString> names;
    for (const VouchedFile& file : files)
        names.insert(file.name);
    if (applicationName.isEmpty())
        return names;
    const QString manifestName = applicationName + QStringLiteral(".pkm");
    names << manifestName << applicationName + QStringLiteral(".pkg") << applicationName + QStringLiteral(".pkz");
    for (const QString& folder : {data, work + OldFolder, work + NewFolder}) {
        QByteArray manifest;
        if (!PackageStoredFile::read(folder + QLatin1Char('/') + manifestName, PackageDecompressor::ManifestLimit,
                                     &manifest))
            continue;
        const PackageUpdaterResult result = PackageUpdaterManifest().parse(manifest, applicationName);
        if (!result.ok)
            continue;
        for (const PackageFileEntry& entry : result.files)
            names << entry.packageName() << entry.archiveName();
        for (const PackageFirmwareEntry& entry : result.firmware)
            names << PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion));
    }
    return names;
}

// Of names, those that something other than a folder bears in folder, in a fixed order. A
// folder under one of them is none of the program's: it stays where it is.
QStringList presentNames(const QString& folder, const QSet<QString>& names)
{
    QStringList present;
    for (const QString& name : names) {
        const Part part = partAt(folder + QLatin1Char('/') + name);
        if (part != Part::None && part != Part::Folder)
            present << name;
    }
    present.sort();
    return present;
}

// Whether the regular file at path is the one vouched for: its size and checksum.
bool holds(const QString& path, const VouchedFile& file)
{
    if (!PackageStoredFile::exists(path) || QFileInfo(path).size() != file.size)
        return false;
    bool readOk = false;
    const quint32 checksum = storedFileCrc32(path, &readOk);
    return readOk && checksum == file.checksum;
}

// Writes "ready" once the files it vouches for, and the folder that names them, are on the disk.
bool writeReady(const QString& work, const VouchedFiles& files)
{
    for (const VouchedFile& file : files) {
        if (!PackageStoredFile::sync(work + NewFolder + QLatin1Char('/') + file.name))
            return false;
    }
    PackageStoredFile::syncFolder(work + NewFolder);
    QString reason;
    return PackageStoredFile::replace(work + ReadyMarker, vouchedText(files), &reason);
}

bool createMarker(const QString& path)
{
    QString reason;
    return PackageStoredFile::replace(path, QByteArray(), &reason);
}

bool removeMarker(const QString& path)
{
    return !occupied(path) || QFile::remove(path);
}

// Moves the named entries of one folder into another.
bool moveEntries(const QString& from, const QString& to, const QStringList& names, const QString& stepName)
{
    for (const QString& name : names) {
        if (!renameOver(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
        step(stepName + QLatin1Char(' ') + name);
    }
    return true;
}

// What the import replaces (see importedNames) moves aside into "old"; then "aside", once the
// moves are on the disk.
bool moveOldAside(const QString& data, const QString& work, const QSet<QString>& names)
{
    if (!moveEntries(data, work + OldFolder, presentNames(data, names), QStringLiteral("aside")))
        return false;
    PackageStoredFile::syncFolder(data);
    PackageStoredFile::syncFolder(work + OldFolder);
    if (!createMarker(work + AsideMarker))
        return false;
    step(QStringLiteral("all aside"));
    return true;
}

// The vouched files that are still in "new" move in.
bool moveNewIn(const QString& data, const QString& work, const VouchedFiles& files)
{
    const QString staging = work + NewFolder;
    QStringList names;
    for (const QString& name : namesIn(staging, AllEntries)) {
        if (std::any_of(files.begin(), files.end(), [&name](const VouchedFile& file) { return file.name == name; }))
            names << name;
    }
    if (!moveEntries(staging, data, names, QStringLiteral("in")))
        return false;
    PackageStoredFile::syncFolder(data);
    return true;
}

// Removes a work folder that has done its part. The old content goes first, while the markers
// still tell a later recovery to finish the import; then "ready" before "aside", so that the
// folder never says the new content in the data directory is the old one. Links in it are
// removed, never followed.
void discardWork(const QString& work)
{
    removeTree(work + OldFolder);
    step(QStringLiteral("old removed"));
    removeMarker(work + ReadyMarker);
    removeMarker(work + AsideMarker);
    removeTree(work);
    step(QStringLiteral("work removed"));
}

// Undoes the moves of an import that failed half-way, in the reverse order, each state on the
// way one that a recovery finishes soundly. False when a rename failed too: then the markers
// stay, and the next recovery completes the import instead.
bool undoMoves(const QString& data, const QString& work, const QSet<QString>& names)
{
    if (occupied(work + AsideMarker)) {
        if (!moveEntries(data, work + NewFolder, presentNames(data, names), QStringLiteral("back"))
            || !removeMarker(work + AsideMarker))
            return false;
    }
    if (!moveEntries(work + OldFolder, data, namesIn(work + OldFolder, AllEntries), QStringLiteral("restore")))
        return false;
    return removeMarker(work + ReadyMarker);
}

// Finishes what a killed import left: completes it when "ready" vouches for new content that is
// all there, whole (in "new", or once "aside" is there also already moved in); else puts back
// what (if anything) had moved and drops the rest. An import only ever leaves real folders and
// regular markers: a link (or anything else) in their place is damage, and nothing is ever
// moved through it.
bool finishImport(const QString& data, const QString& work, const QString& applicationName)
{
    const Part staging = partAt(work + NewFolder);
    const Part old = partAt(work + OldFolder);
    const Part ready = partAt(work + ReadyMarker);
    const Part aside = partAt(work + AsideMarker);
    const bool sound = staging == Part::Folder && old == Part::Folder && ready != Part::Other && aside != Part::Other;
    VouchedFiles vouched;
    const auto whole = [&] {
        if (!readVouched(work + ReadyMarker, &vouched))
            return false;
        // "new" holds exactly what "ready" vouches for and has not moved in yet: anything more
        // there is no content this import checked.
        for (const QString& name : namesIn(work + NewFolder, AllEntries)) {
            if (std::none_of(vouched.begin(), vouched.end(), [&name](const VouchedFile& file) { return file.name == name; }))
                return false;
        }
        for (const VouchedFile& file : qAsConst(vouched)) {
            if (!holds(work + NewFolder + QLatin1Char('/') + file.name, file)
                && !(aside == Part::File && holds(data + QLatin1Char('/') + file.name, file)))
                return false;
        }
        return true;
    };
    if (sound && ready == Part::File && whole()) {
        if (aside != Part::File && !moveOldAside(data, work, importedNames(data, work, applicationName, vouched)))
            return false;
        if (!moveNewIn(data, work, vouched))
            return false;
    } else if (sound && aside == Part::File) {
        // What "ready" still lists, and what the manifests name, is what had moved in.
        vouched.clear();
        readVouched(work + ReadyMarker, &vouched);
        if (!undoMoves(data, work, importedNames(data, work, applicationName, vouched)))
            return false;
    } else if (old == Part::Folder) {
        // Nothing has moved in, or the folder is damaged: what had moved aside into a real "old"
        // goes back where nothing bears its name, and nothing else moves.
        const QString oldPath = work + OldFolder;
        for (const QString& name : namesIn(oldPath, AllEntries)) {
            if (!occupied(data + QLatin1Char('/') + name)
                && !renameOver(oldPath + QLatin1Char('/') + name, data + QLatin1Char('/') + name))
                return false;
        }
    }
    discardWork(work);
    return true;
}

// Puts the checked content of the work folder in place of what the data directory lists; on
// failure everything goes back.
bool replaceContentWith(const QString& data, const QString& work, const QString& applicationName,
                        const VouchedFiles& files)
{
    // "ready" first: from then on a kill is finished by the next recovery. Then what the data
    // directory lists moves aside and the new content moves in. Renames within one folder tree
    // do not fail in practice; if one does, everything goes back where it was.
    if (!writeReady(work, files)) {
        removeTree(work);
        return false;
    }
    step(QStringLiteral("ready"));
    const QSet<QString> names = importedNames(data, work, applicationName, files);
    if (moveOldAside(data, work, names) && moveNewIn(data, work, files)) {
        discardWork(work);
        return true;
    }
    if (undoMoves(data, work, names))
        discardWork(work);
    return false;
}

// An import of an earlier version moved the old content into ".previous-*" and the new one in
// from ".import-*" without a record of how far it had come; what it put aside goes back where
// nothing bears its name.
void restorePrevious(const QString& data, const QString& previous)
{
    for (const QString& name : namesIn(previous, AllEntries)) {
        if (!occupied(data + QLatin1Char('/') + name))
            renameOver(previous + QLatin1Char('/') + name, data + QLatin1Char('/') + name);
    }
    removeTree(previous);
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
        if (partAt(data + entry.packageName()) != Part::Folder)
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
    clearEntries(path, ListedEntries);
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
    finishInterruptedWork();
    const bool ok = importRepository(archive, error);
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
        if (!finishImport(dataDirectory(), data + name, applicationName()))
            ok = false;
    }
    for (const QString& name : named(QStringLiteral(".previous-*"), folders))
        restorePrevious(dataDirectory(), data + name);
    // An unpack cut short leaves its folder and the archive it would have removed; the stored
    // package it would have replaced is whole. Archives and partial downloads only lie here
    // while a check runs.
    for (const QString& name : named(QStringLiteral(".unpack-*"), folders))
        removeTree(data + name);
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

bool PackageAppData::importRepository(const QString& archive, QString* error) const
{
    if (!isClearable())
        return false;
    // Everything is unpacked and checked in a hidden work folder beside the data first; until
    // it is complete, the folder goes away with all it holds whatever happens, so a failed
    // import leaves nothing behind.
    QTemporaryDir work(dataDirectory() + QStringLiteral("/.import-XXXXXX"));
    if (!work.isValid())
        return false;
    const QString staging = work.path() + NewFolder;
    if (!QDir().mkdir(staging) || !QDir().mkdir(work.path() + OldFolder))
        return false;
    step(QStringLiteral("work folder"));
    ZipArchiveReader reader;
    if (reader.openArchive(archive) != ZipArchiveReader::NoError)
        return false;
    reader.setPassword(PackageServerSettings().archivePassword());
    reader.setTotalLimit(MaxRepositorySize);
    // An archive with an entry that could not be unpacked safely is refused as a whole.
    if (reader.checkEntries() != ZipArchiveReader::NoError)
        return false;

    // A repository without a manifest that reads is no repository: nothing would vouch for its
    // packages, and the data directory would be left without the one file the program needs.
    const QString manifestName = QFileInfo(manifestPath()).fileName();
    const auto refuse = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("The repository's manifest %1 cannot be read: %2").arg(manifestName, why);
        return false;
    };
    const QString stagedManifest = staging + QLatin1Char('/') + manifestName;
    if (!reader.contains(manifestName)) {
        if (error)
            *error = QStringLiteral("The repository holds no manifest (%1).").arg(manifestName);
        return false;
    }
    reader.setEntryLimit(MaxManifestSize);
    if (reader.extractFile(manifestName, staging) != ZipArchiveReader::NoError)
        return false;
    step(QStringLiteral("unpack ") + manifestName);
    QByteArray compressed;
    if (!PackageStoredFile::read(stagedManifest, MaxManifestSize, &compressed))
        return false;
    // The repository carries the manifest compressed, as the update server does, and it is read
    // as the update check reads a downloaded one; the data directory keeps it plain.
    QString refusal;
    const QByteArray manifest =
        PackageDecompressor::uncompress(compressed, PackageDecompressor::ManifestLimit, &refusal);
    if (!refusal.isEmpty())
        return refuse(UpdaterManifest::invalidText() + QLatin1Char(' ') + refusal);
    if (manifest.isEmpty())
        return refuse(UpdaterManifest::invalidText() + QStringLiteral(" The compressed data is damaged or empty."));
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(manifest, applicationName());
    if (!result.ok)
        return refuse(result.message);
    QString reason;
    if (!PackageStoredFile::replace(stagedManifest, manifest, &reason))
        return false;
    step(QStringLiteral("write ") + manifestName);
    // What "ready" will vouch for: the manifest and each package unpacked.
    VouchedFiles staged{{manifestName, manifest.size(), bytesCrc32(manifest)}};

    // Only the packages the manifest names are unpacked, each within its bound, and each must
    // match the manifest's checksum.
    struct Vouched {
        QString name;
        qint64 limit;
        quint32 checksum;
    };
    QVector<Vouched> vouched;
    for (const PackageFileEntry& entry : result.files)
        vouched.append({entry.packageName(), MaxFilePackageSize, entry.checksum});
    for (const PackageFirmwareEntry& entry : result.firmware)
        vouched.append({firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)),
                        MaxDevicePackageSize, entry.checksum});
    for (const Vouched& package : qAsConst(vouched)) {
        if (package.name == manifestName || !reader.contains(package.name))
            continue;
        reader.setEntryLimit(package.limit);
        if (reader.extractFile(package.name, staging) != ZipArchiveReader::NoError)
            return false;
        bool readOk = false;
        const QString path = staging + QLatin1Char('/') + package.name;
        const quint32 checksum = storedFileCrc32(path, &readOk);
        if (!readOk || checksum != package.checksum)
            return false;
        // A package the manifest names twice is unpacked (and listed) once more.
        const auto same = [&package](const VouchedFile& file) { return file.name == package.name; };
        staged.erase(std::remove_if(staged.begin(), staged.end(), same), staged.end());
        staged.append({package.name, QFileInfo(path).size(), checksum});
        step(QStringLiteral("unpack ") + package.name);
    }
    reader.closeArchive();
    // From here on the work folder is finished or undone, by this call or the next recovery.
    work.setAutoRemove(false);
    return replaceContentWith(dataDirectory(), work.path(), applicationName(), staged);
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
        step(QStringLiteral("unpack folder"));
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
            step(QStringLiteral("unpack ") + entry.fileName());
    }
    QFile::remove(archive);
    step(QStringLiteral("remove ") + entry.archiveName());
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
    step(QStringLiteral("replace ") + entry.packageName());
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
    if (why)
        why->clear();
    // The lock file lies in the data location itself: per user, and beside the data it guards.
    const UpdaterAppData location{QString(), QString()};
    {
        PackageLock& lock = packageLock();
        const QMutexLocker locker(&lock.mutex);
        if (lock.descriptor >= 0)
            return false;
        const QString path = location.dataDirectory() + QStringLiteral("/.package-lock");
        QString failure;
        if (takeLockFile(path, &lock.descriptor, &failure) != Taking::Taken) {
            if (why)
                *why = failure;
            return false;
        }
        lock.path = path;
    }
    // The data location is the application's (its name names the folder).
    PackageAppData(QCoreApplication::applicationName(), QString()).finishInterruptedWork();
    return true;
}

bool PackageAppData::isLocked()
{
    PackageLock& lock = packageLock();
    const QMutexLocker locker(&lock.mutex);
    return lock.descriptor >= 0;
}

bool PackageAppData::unlock()
{
    PackageLock& lock = packageLock();
    const QMutexLocker locker(&lock.mutex);
    if (lock.descriptor < 0)
        return false;
    // The file goes while it is still held, so the next holder always makes a new one; closing
    // it gives the lock back.
    if (bearsName(lock.descriptor, lock.path))
        ::unlink(QFile::encodeName(lock.path).constData());
    ::close(lock.descriptor);
    lock.descriptor = -1;
    return true;
}

void PackageAppData::setStepHook(const StepHook& hook)
{
    stepHook() = hook;
}
