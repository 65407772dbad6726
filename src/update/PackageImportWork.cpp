#include "update/PackageImportWork.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDecompressor.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageWorkSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

using VouchedFile = PackageImportWork::VouchedFile;
using VouchedFiles = PackageImportWork::VouchedFiles;

// The parts of an import's work folder. The content moves between the data directory and the
// two folders by renames, each in one step; the markers say how far the import had come, so
// that what a kill leaves can be finished: without "ready" nothing has moved yet, with "ready"
// the new content is whole and checked (the marker lists it), with "aside" too the old content
// has all left the data directory. Each marker is on the disk only once what it speaks of is.
const QString NewFolder = QStringLiteral("/new");
const QString OldFolder = QStringLiteral("/old");
const QString ReadyMarker = QStringLiteral("/ready");
const QString AsideMarker = QStringLiteral("/aside");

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
        const PackageDataEntries::Part part = PackageDataEntries::partAt(folder + QLatin1Char('/') + name);
        if (part != PackageDataEntries::Part::None && part != PackageDataEntries::Part::Folder)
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
    return !PackageDataEntries::occupied(path) || QFile::remove(path);
}

// Moves the named entries of one folder into another.
bool moveEntries(const QString& from, const QString& to, const QStringList& names, const QString& stepName)
{
    for (const QString& name : names) {
        if (!PackageDataEntries::renameOver(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
            return false;
        PackageWorkSteps::reached(stepName + QLatin1Char(' ') + name);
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
    PackageWorkSteps::reached(QStringLiteral("all aside"));
    return true;
}

// The vouched files that are still in "new" move in.
bool moveNewIn(const QString& data, const QString& work, const VouchedFiles& files)
{
    const QString staging = work + NewFolder;
    QStringList names;
    for (const QString& name : PackageDataEntries::namesIn(staging, PackageDataEntries::AllEntries)) {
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
    PackageDataEntries::removeTree(work + OldFolder);
    PackageWorkSteps::reached(QStringLiteral("old removed"));
    removeMarker(work + ReadyMarker);
    removeMarker(work + AsideMarker);
    PackageDataEntries::removeTree(work);
    PackageWorkSteps::reached(QStringLiteral("work removed"));
}

// Undoes the moves of an import that failed half-way, in the reverse order, each state on the
// way one that a recovery finishes soundly. False when a rename failed too: then the markers
// stay, and the next recovery completes the import instead.
bool undoMoves(const QString& data, const QString& work, const QSet<QString>& names)
{
    if (PackageDataEntries::occupied(work + AsideMarker)) {
        if (!moveEntries(data, work + NewFolder, presentNames(data, names), QStringLiteral("back"))
            || !removeMarker(work + AsideMarker))
            return false;
    }
    if (!moveEntries(work + OldFolder, data, PackageDataEntries::namesIn(work + OldFolder, PackageDataEntries::AllEntries), QStringLiteral("restore")))
        return false;
    return removeMarker(work + ReadyMarker);
}

} // namespace

QString PackageImportWork::newFolder(const QString& work)
{
    return work + NewFolder;
}

QString PackageImportWork::oldFolder(const QString& work)
{
    return work + OldFolder;
}

bool PackageImportWork::finish(const QString& data, const QString& work, const QString& applicationName)
{
    const PackageDataEntries::Part staging = PackageDataEntries::partAt(work + NewFolder);
    const PackageDataEntries::Part old = PackageDataEntries::partAt(work + OldFolder);
    const PackageDataEntries::Part ready = PackageDataEntries::partAt(work + ReadyMarker);
    const PackageDataEntries::Part aside = PackageDataEntries::partAt(work + AsideMarker);
    const bool sound = staging == PackageDataEntries::Part::Folder && old == PackageDataEntries::Part::Folder && ready != PackageDataEntries::Part::Other && aside != PackageDataEntries::Part::Other;
    VouchedFiles vouched;
    const auto whole = [&] {
        if (!readVouched(work + ReadyMarker, &vouched))
            return false;
        // "new" holds exactly what "ready" vouches for and has not moved in yet: anything more
        // there is no content this import checked.
        for (const QString& name : PackageDataEntries::namesIn(work + NewFolder, PackageDataEntries::AllEntries)) {
            if (std::none_of(vouched.begin(), vouched.end(), [&name](const VouchedFile& file) { return file.name == name; }))
                return false;
        }
        for (const VouchedFile& file : qAsConst(vouched)) {
            if (!holds(work + NewFolder + QLatin1Char('/') + file.name, file)
                && !(aside == PackageDataEntries::Part::File && holds(data + QLatin1Char('/') + file.name, file)))
                return false;
        }
        return true;
    };
    if (sound && ready == PackageDataEntries::Part::File && whole()) {
        if (aside != PackageDataEntries::Part::File && !moveOldAside(data, work, importedNames(data, work, applicationName, vouched)))
            return false;
        if (!moveNewIn(data, work, vouched))
            return false;
    } else if (sound && aside == PackageDataEntries::Part::File) {
        // What "ready" still lists, and what the manifests name, is what had moved in.
        vouched.clear();
        readVouched(work + ReadyMarker, &vouched);
        if (!undoMoves(data, work, importedNames(data, work, applicationName, vouched)))
            return false;
    } else if (old == PackageDataEntries::Part::Folder) {
        // Nothing has moved in, or the folder is damaged: what had moved aside into a real "old"
        // goes back where nothing bears its name, and nothing else moves.
        const QString oldPath = work + OldFolder;
        for (const QString& name : PackageDataEntries::namesIn(oldPath, PackageDataEntries::AllEntries)) {
            if (!PackageDataEntries::occupied(data + QLatin1Char('/') + name)
                && !PackageDataEntries::renameOver(oldPath + QLatin1Char('/') + name, data + QLatin1Char('/') + name))
                return false;
        }
    }
    discardWork(work);
    return true;
}

bool PackageImportWork::replaceContentWith(const QString& data, const QString& work, const QString& applicationName,
                        const VouchedFiles& files)
{
    // "ready" first: from then on a kill is finished by the next recovery. Then what the data
    // directory lists moves aside and the new content moves in. Renames within one folder tree
    // do not fail in practice; if one does, everything goes back where it was.
    if (!writeReady(work, files)) {
        PackageDataEntries::removeTree(work);
        return false;
    }
    PackageWorkSteps::reached(QStringLiteral("ready"));
    const QSet<QString> names = importedNames(data, work, applicationName, files);
    if (moveOldAside(data, work, names) && moveNewIn(data, work, files)) {
        discardWork(work);
        return true;
    }
    if (undoMoves(data, work, names))
        discardWork(work);
    return false;
}

void PackageImportWork::restorePrevious(const QString& data, const QString& previous)
{
    for (const QString& name : PackageDataEntries::namesIn(previous, PackageDataEntries::AllEntries)) {
        if (!PackageDataEntries::occupied(data + QLatin1Char('/') + name))
            PackageDataEntries::renameOver(previous + QLatin1Char('/') + name, data + QLatin1Char('/') + name);
    }
    PackageDataEntries::removeTree(previous);
}
