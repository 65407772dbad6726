#include "update/PackageImportWork.h"

#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageStoredFile.h"
#include "update/PackageStoredManifest.h"
#include "update/PackageWorkSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cerrno>

namespace {

using VouchedFile = PackageImportWork::VouchedFile;
using VouchedFiles = PackageImportWork::VouchedFiles;
using Part = PackageDataEntries::Part;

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
// one of an earlier version, which listed nothing), or cancelled (when given) was set while it
// was read.
bool readVouched(const QString& path, VouchedFiles* files, const std::atomic<bool>* cancelled = nullptr)
{
    QByteArray text;
    if (!PackageStoredFile::read(path, MaxReadySize, &text) || !text.endsWith('\n'))
        return false;
    text.chop(1);
    // Read in place, line by line: a marker may list a great many files.
    int at = text.indexOf('\n');
    bool countOk = false;
    const int count = text.left(at).toInt(&countOk);
    if (!countOk || at < 0 || count != text.count('\n'))
        return false;
    QSet<QString> names;
    names.reserve(count);
    files->reserve(count);
    for (int read = 1; at < text.size(); ++read) {
        // A stop asked for ends its reading.
        if (read % 1024 == 0 && cancelled && *cancelled)
            return false;
        const int start = at + 1;
        at = text.indexOf('\n', start);
        if (at < 0)
            at = text.size();
        const QByteArray line = QByteArray::fromRawData(text.constData() + start, at - start);
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        bool checksumOk = false;
        bool sizeOk = false;
        VouchedFile file;
        if (second >= 0 && line.indexOf(' ', second + 1) < 0) {
            file.checksum = line.left(first).toUInt(&checksumOk, 16);
            file.size = line.mid(first + 1, second - first - 1).toLongLong(&sizeOk);
            file.name = QUrl::fromPercentEncoding(line.mid(second + 1));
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

QStringList namesOf(const VouchedFiles& files)
{
    QStringList names;
    for (const VouchedFile& file : files)
        names << file.name;
    return names;
}

QMap<QString, quint32> checksumsOf(const VouchedFiles& files)
{
    QMap<QString, quint32> checksums;
    for (const VouchedFile& file : files)
        checksums.insert(file.name, file.checksum);
    return checksums;
}

bool isCancelled(const std::atomic<bool>* cancelled)
{
    return cancelled && *cancelled;
}

bool isVouched(const VouchedFiles& files, const QString& name)
{
    return std::any_of(files.begin(), files.end(), [&name](const VouchedFile& file) { return file.name == name; });
}

// The names in the data directory that an import replaces: those the program puts there
// itself. The data directory may lead to a folder that holds the user's files as well (a link
// to another disk, to the documents): an import moves aside, of what the record names as the
// program's, only the manifest, the application's package and archive, what a stored manifest
// names (file packages with their archives, device packages) and the files of the new content,
// never anything else there. Stored manifests are looked for in the data directory (stored, read
// once however many work folders ask) and in both work folders (staged, the one in "new"), so that
// a recovery finds the same names wherever a kill left them.
QSet<QString> importedNames(const QString& work, const QString& applicationName, const VouchedFiles& files,
                            PackageStoredManifest& stored, PackageStoredManifest& staged)
{
    QSet<QString> names;
    for (const VouchedFile& file : files)
        names.insert(file.name);
    if (applicationName.isEmpty())
        return names;
    const QString manifestName = applicationName + QStringLiteral(".pkm");
    names << manifestName << applicationName + QStringLiteral(".pkg") << applicationName + QStringLiteral(".pkz");
    names.unite(stored.packageNames());
    names.unite(staged.packageNames());
    names.unite(PackageStoredManifest(work + OldFolder + QLatin1Char('/') + manifestName, applicationName).packageNames());
    return names;
}

// Of names, those that the record says the program's files bear in the data directory, in a
// fixed order. A folder under one of them is none of the program's: it stays where it is.
QStringList ownPresent(const QString& data, const QSet<QString>& names, const PackageDataRecord& record)
{
    QStringList present;
    for (const QString& name : names) {
        const Part part = PackageDataEntries::partAt(data + QLatin1Char('/') + name);
        if (part != Part::None && part != Part::Folder && record.owns(name))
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
    // (Read once with what the record reads of it.)
    PackageDataRecord::Identity identity;
    return PackageDataRecord::contentOf(path, &identity) && identity.size == file.size
           && identity.checksum == file.checksum;
}

// Whether the vouched files are what an import of applicationName brings: its manifest (the one
// vouched for: in "new", or stored when it has moved in already), and besides only packages that
// manifest names, each under the very name it gives it (a name that differs in letter case or in
// the form of an accented letter is another name).
bool isImportOf(const VouchedFiles& files, PackageStoredManifest& manifest, const QString& applicationName)
{
    if (applicationName.isEmpty())
        return false;
    const QString manifestName = applicationName + QStringLiteral(".pkm");
    const auto manifestFile =
        std::find_if(files.begin(), files.end(), [&](const VouchedFile& file) { return file.name == manifestName; });
    if (manifestFile == files.end() || !holds(manifest.path(), *manifestFile) || !manifest.result().ok)
        return false;
    const QStringList given = PackageAppData::packageNames(manifest.result(), false);
    QSet<QString> named(given.begin(), given.end());
    named << manifestName;
    return std::all_of(files.begin(), files.end(), [&named](const VouchedFile& file) { return named.contains(file.name); });
}

// Writes "ready" once the files it vouches for, and the folder that names them, are on the disk;
// until then, a stop asked for ends it between two files. *failure gets the system's error number
// of a step that failed.
bool writeReady(const QString& work, const VouchedFiles& files, const std::atomic<bool>* cancelled, int* failure)
{
    for (const VouchedFile& file : files) {
        if (isCancelled(cancelled) || !PackageStoredFile::sync(work + NewFolder + QLatin1Char('/') + file.name, failure))
            return false;
    }
    if (isCancelled(cancelled))
        return false;
    PackageStoredFile::syncFolder(work + NewFolder);
    QString reason;
    return PackageStoredFile::replace(work + ReadyMarker, vouchedText(files), &reason, {}, failure);
}

bool createMarker(const QString& path, int* failure = nullptr)
{
    QString reason;
    return PackageStoredFile::replace(path, QByteArray(), &reason, {}, failure);
}

bool removeMarker(const QString& path)
{
    return !PackageDataEntries::occupied(path) || QFile::remove(path);
}

// Moves the named entries of one folder into another; *failure (when given) gets the system's
// error number of a rename that failed.
bool moveEntries(const QString& from, const QString& to, const QStringList& names, const QString& stepName,
                 int* failure = nullptr)
{
    for (const QString& name : names) {
        if (!PackageDataEntries::renameOver(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name)) {
            if (failure)
                *failure = errno;
            return false;
        }
        PackageWorkSteps::reached(stepName + QLatin1Char(' ') + name);
    }
    return true;
}

// What the import replaces (see importedNames) moves aside into "old"; then "aside", once the
// moves are on the disk.
bool moveOldAside(const QString& data, const QString& work, const QSet<QString>& names,
                  const PackageDataRecord& record, int* failure = nullptr)
{
    if (!moveEntries(data, work + OldFolder, ownPresent(data, names, record), QStringLiteral("aside"), failure))
        return false;
    PackageStoredFile::syncFolder(data);
    PackageStoredFile::syncFolder(work + OldFolder);
    if (!createMarker(work + AsideMarker, failure))
        return false;
    PackageWorkSteps::reached(QStringLiteral("all aside"));
    return true;
}

// The vouched files that are still in "new" move in: those of inNew when given (what a listing of
// "new" just gave), else of a listing made now. A "new" that cannot be listed is no empty one:
// nothing moves, and it fails.
bool moveNewIn(const QString& data, const QString& work, const VouchedFiles& files, int* failure = nullptr,
               const QStringList* inNew = nullptr)
{
    QStringList listed;
    if (inNew) {
        listed = *inNew;
    } else if (!PackageDataEntries::list(work + NewFolder, &listed)) {
        if (failure)
            *failure = errno;
        return false;
    }
    QStringList names;
    for (const QString& name : qAsConst(listed)) {
        if (isVouched(files, name))
            names << name;
    }
    if (!moveEntries(work + NewFolder, data, names, QStringLiteral("in"), failure))
        return false;
    PackageStoredFile::syncFolder(data);
    return true;
}

// Of names, those that nothing bears in folder.
QStringList freeIn(const QString& folder, const QStringList& names)
{
    QStringList free;
    for (const QString& name : names) {
        if (!PackageDataEntries::occupied(folder + QLatin1Char('/') + name))
            free << name;
    }
    return free;
}

// What "old" holds goes back to the data directory where nothing bears its name: a file there
// that the import did not move aside (a damaged work folder, the user's file of the same name)
// is never replaced. What cannot go back goes with the work folder. An "old" that cannot be
// listed fails it: the work folder then stays, with all the old content in it.
bool putBackOld(const QString& data, const QString& work)
{
    const QString old = work + OldFolder;
    QStringList listed;
    if (!PackageDataEntries::list(old, &listed))
        return false;
    return moveEntries(old, data, freeIn(data, listed), QStringLiteral("restore"));
}

// Removes a work folder that has done its part. The old content goes first, while the markers
// still tell a later recovery to finish the import; then "ready" before "aside", so that the
// folder never says the new content in the data directory is the old one; its token last.
// Links in it are removed, never followed, and so is every entry whatever its name.
void discardWork(const QString& work)
{
    PackageDataEntries::removeTree(work + OldFolder);
    PackageWorkSteps::reached(QStringLiteral("old removed"));
    removeMarker(work + ReadyMarker);
    removeMarker(work + AsideMarker);
    PackageDataRecord::removeFolder(work);
    PackageWorkSteps::reached(QStringLiteral("work removed"));
}

// Undoes the moves of an import that failed half-way, in the reverse order, each state on the
// way one that a recovery finishes soundly: what the program's files bear of names (the new
// content, once all the old had left) goes back into "new", then the old content comes back.
// False when a rename failed too: then the markers stay, and the next recovery completes the
// import instead.
bool undoMoves(const QString& data, const QString& work, const QSet<QString>& names, const PackageDataRecord& record)
{
    if (PackageDataEntries::occupied(work + AsideMarker)) {
        if (!moveEntries(data, work + NewFolder, ownPresent(data, names, record), QStringLiteral("back"))
            || !removeMarker(work + AsideMarker))
            return false;
    }
    if (!putBackOld(data, work))
        return false;
    return removeMarker(work + ReadyMarker);
}

} // namespace

bool PackageImportWork::readReady(const QString& work, VouchedFiles* files, const std::atomic<bool>* cancelled)
{
    files->clear();
    return readVouched(work + ReadyMarker, files, cancelled) && !isCancelled(cancelled);
}

bool PackageImportWork::restore(const QString& data, const QString& work, const QStringList& intoNew,
                                const QStringList& outOfOld, const QStringList& intoData)
{
    // Never over anything: what bears a name stays, and so does the file that would take it.
    const bool ok = moveEntries(data, work + NewFolder, freeIn(work + NewFolder, intoNew), QStringLiteral("back"))
                    && moveEntries(work + OldFolder, data, freeIn(data, outOfOld), QStringLiteral("restore"))
                    && moveEntries(work + NewFolder, data, freeIn(data, intoData), QStringLiteral("in"));
    PackageStoredFile::syncFolder(data);
    PackageStoredFile::syncFolder(work + NewFolder);
    return ok;
}

QString PackageImportWork::newFolder(const QString& work)
{
    return work + NewFolder;
}

QString PackageImportWork::oldFolder(const QString& work)
{
    return work + OldFolder;
}

QStringList PackageImportWork::heldNames(const VouchedFiles& files, const PackageDataRecord& record)
{
    QStringList held;
    for (const VouchedFile& file : files) {
        if (!record.mayTake(file.name))
            held << file.name;
    }
    return held;
}

bool PackageImportWork::finish(const QString& data, const QString& work, const QString& applicationName,
                               PackageDataRecord& record, PackageStoredManifest& stored)
{
    const QString manifestName = applicationName + QStringLiteral(".pkm");
    PackageStoredManifest stagedManifest(work + NewFolder + QLatin1Char('/') + manifestName, applicationName);
    const Part staging = PackageDataEntries::partAt(work + NewFolder);
    const Part old = PackageDataEntries::partAt(work + OldFolder);
    const Part ready = PackageDataEntries::partAt(work + ReadyMarker);
    const Part aside = PackageDataEntries::partAt(work + AsideMarker);
    const bool sound = staging == Part::Folder && old == Part::Folder && ready != Part::Other && aside != Part::Other;
    VouchedFiles vouched;
    // A "new" that cannot be listed says nothing of what it holds: nothing is decided then, and
    // the work folder stays as it is for the next recovery. Once listed, what it holds is moved in
    // from that listing: a second one that failed would leave the import to be undone.
    bool unlisted = false;
    QStringList staged;
    const auto whole = [&] {
        if (!readVouched(work + ReadyMarker, &vouched))
            return false;
        // "new" holds exactly what "ready" vouches for and has not moved in yet: anything more
        // there (a name that is no text included) is no content this import checked.
        bool allText = true;
        unlisted = !PackageDataEntries::list(work + NewFolder, &staged, &allText);
        if (unlisted || !allText || std::any_of(staged.begin(), staged.end(),
                                    [&vouched](const QString& name) { return !isVouched(vouched, name); }))
            return false;
        const bool movedIn = !staged.contains(manifestName);
        if (!isImportOf(vouched, movedIn ? stored : stagedManifest, applicationName))
            return false;
        for (const VouchedFile& file : qAsConst(vouched)) {
            // Still to move in, where nothing but a file of the program's lies; or moved in
            // already (once all the old content had left), where the record says so.
            if (holds(work + NewFolder + QLatin1Char('/') + file.name, file)) {
                if (!record.mayTake(file.name))
                    return false;
            } else if (!(aside == Part::File && record.owns(file.name)
                         && holds(data + QLatin1Char('/') + file.name, file))) {
                return false;
            }
        }
        return true;
    };
    const bool complete = sound && ready == Part::File && whole();
    if (unlisted)
        return false;
    if (complete) {
        if (!record.expectAll(checksumsOf(vouched), work + NewFolder))
            return false;
        const QSet<QString> names = importedNames(work, applicationName, vouched, stored, stagedManifest);
        if ((aside != Part::File && !moveOldAside(data, work, names, record))
            || !moveNewIn(data, work, vouched, nullptr, &staged)) {
            // As an import that fails there: everything goes back, and the old content is whole
            // where it was (else the markers stay, and the next recovery tries again).
            if (undoMoves(data, work, names, record))
                discardWork(work);
            return false;
        }
        record.settle(namesOf(vouched));
    } else if (sound && aside == Part::File) {
        // What "ready" still lists, and what the manifests name, is what had moved in.
        vouched.clear();
        readVouched(work + ReadyMarker, &vouched);
        if (!undoMoves(data, work, importedNames(work, applicationName, vouched, stored, stagedManifest), record))
            return false;
    } else if (old == Part::Folder) {
        // Nothing has moved in, or the folder is damaged: what had moved aside into a real "old"
        // goes back where nothing bears its name, and nothing else moves.
        if (!putBackOld(data, work))
            return false;
    }
    discardWork(work);
    return true;
}

bool PackageImportWork::replaceContentWith(const QString& data, const QString& work, const QString& applicationName,
                                           const VouchedFiles& files, PackageDataRecord& record,
                                           PackageStoredManifest& stored, PackageStoredManifest& staged,
                                           const std::atomic<bool>* cancelled, int* error)
{
    // The names the new content takes are the program's before anything moves; then "ready":
    // from then on a kill is finished by the next recovery, and a stop asked for no longer
    // stops it (what is left are renames). Then what the data directory lists moves aside and
    // the new content moves in. Renames within one folder tree do not fail in practice; if one
    // does, everything goes back where it was.
    int failure = 0;
    const auto failed = [&] {
        if (error)
            *error = record.lacksRoom() && !PackageStoredFile::isNoRoom(failure) ? ENOSPC : failure;
        return false;
    };
    if (error)
        *error = 0;
    if (!heldNames(files, record).isEmpty() || !record.expectAll(checksumsOf(files), work + NewFolder)
        || !writeReady(work, files, cancelled, &failure)) {
        PackageDataRecord::removeFolder(work);
        return failed();
    }
    PackageWorkSteps::reached(QStringLiteral("ready"));
    const QSet<QString> names = importedNames(work, applicationName, files, stored, staged);
    if (moveOldAside(data, work, names, record, &failure) && moveNewIn(data, work, files, &failure)) {
        record.settle(namesOf(files));
        discardWork(work);
        return true;
    }
    if (undoMoves(data, work, names, record))
        discardWork(work);
    return failed();
}
