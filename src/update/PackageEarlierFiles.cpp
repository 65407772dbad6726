#include "update/PackageEarlierFiles.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDecompressor.h"
#include "update/PackageImportWork.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/RegularFileDescriptor.h"
#include "update/UpdaterManifestReader.h"
#include "zip/ZipArchiveReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace {

using Part = PackageDataEntries::Part;

const QRegularExpression& importName()
{
    static const QRegularExpression name(QStringLiteral("^\\.import-[A-Za-z0-9]{6}$"));
    return name;
}

const QRegularExpression& unpackName()
{
    static const QRegularExpression name(QStringLiteral("^\\.unpack-[A-Za-z0-9]{6}$"));
    return name;
}

Part partAt(const QString& folder, const QString& name)
{
    return PackageDataEntries::partAt(folder + QLatin1Char('/') + name);
}

// What the stored manifest gives: each package's and archive's name with the checksum it gives
// the file, and the manifest's own bytes, to which a manifest elsewhere is compared.
class Manifests
{
public:
    explicit Manifests(const QString& applicationName) : m_applicationName(applicationName) {}

    QString manifestName() const { return m_applicationName + QStringLiteral(".pkm"); }

    // Takes the manifest at path when it reads as one: a regular file no larger than a plain
    // manifest may be (its size looked at before anything is read); false when it does not.
    bool add(const QString& path)
    {
        QByteArray bytes;
        if (!fitsManifestLimit(path) || !PackageStoredFile::read(path, PackageDecompressor::ManifestLimit, &bytes))
            return false;
        const PackageUpdaterResult result = PackageUpdaterManifest().parse(bytes, m_applicationName);
        if (!result.ok)
            return false;
        m_bytes = bytes;
        m_path = path;
        m_checksum = bytesCrc32(bytes);
        for (const PackageFileEntry& entry : result.files) {
            m_packages.insert(entry.packageName(), entry.checksum);
            m_archives.insert(entry.archiveName(), std::make_pair(entry.fileName(), entry.checksum));
            m_files.insert(entry.fileName(), entry.checksum);
        }
        for (const PackageFirmwareEntry& entry : result.firmware)
            m_packages.insert(PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)),
                              entry.checksum);
        return true;
    }

    // Whether the regular file at path is no larger than a plain manifest may be.
    static bool fitsManifestLimit(const QString& path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
               && qint64(status.st_size) <= PackageDecompressor::ManifestLimit;
    }

    bool isRead() const { return !m_path.isEmpty(); }
    // Whether file is what a "ready" lists of the stored manifest: its size and checksum.
    bool isListedAs(const PackageImportWork::VouchedFile& file) const
    {
        return isRead() && file.size == m_bytes.size() && file.checksum == m_checksum;
    }
    // Where the stored manifest was read: the data directory's, or the one an interrupted import
    // had moved aside.
    const QString& path() const { return m_path; }
    // Whether the regular file at path holds the very bytes of the stored manifest (compared, not
    // a checksum: another content of its size and checksum is another file).
    bool isTheSame(const QString& path) const
    {
        if (!isRead())
            return false;
        struct stat status;
        QByteArray bytes;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
               && qint64(status.st_size) == m_bytes.size()
               && PackageStoredFile::read(path, PackageDecompressor::ManifestLimit, &bytes) && bytes == m_bytes;
    }
    bool isPackage(const QString& name) const { return m_packages.contains(name); }
    bool isArchive(const QString& name) const { return m_archives.contains(name); }
    QList<quint32> packageSums(const QString& name) const { return m_packages.values(name); }
    QList<std::pair<QString, quint32>> archiveFiles(const QString& name) const { return m_archives.values(name); }
    QList<quint32> fileSums(const QString& fileName) const { return m_files.values(fileName); }
    QStringList packageNames() const { return m_packages.uniqueKeys(); }
    QStringList archiveNames() const { return m_archives.uniqueKeys(); }

private:
    QString m_applicationName;
    QString m_path;
    QByteArray m_bytes;
    quint32 m_checksum = 0;
    QMultiHash<QString, quint32> m_packages;
    QMultiHash<QString, std::pair<QString, quint32>> m_archives;
    QMultiHash<QString, quint32> m_files;
};

// Reads each file at most once, however many times it is asked of, and none larger than a stored
// file may be (as the record's lines are bounded): such a file is not the program's, and is not
// read. Remembers whether the search fell short: stopped, or a folder it looked into could not
// be listed (what it holds is then unknown, not nothing), and which folder that was.
class Checksums
{
public:
    explicit Checksums(const std::atomic<bool>* cancelled) : m_cancelled(cancelled) {}

    // Whether the search is to stop (then no file read since matched, and no folder listed since
    // held anything).
    bool isCancelled() const { return m_cancelled && *m_cancelled; }
    bool isComplete() const { return !isCancelled() && m_listed; }
    const std::atomic<bool>* cancelled() const { return m_cancelled; }

    // The names in folder; a folder that cannot be listed makes the search incomplete.
    QStringList list(const QString& folder, bool* allText = nullptr,
                     PackageDataEntries::Listing listing = PackageDataEntries::StayOnLinks)
    {
        QStringList names;
        if (allText)
            *allText = true;
        if (isCancelled())
            return names;
        if (!PackageDataEntries::list(folder, &names, allText, listing)) {
            const int error = errno;
            if (PackageDataEntries::occupied(folder) && m_listed) {
                m_listed = false;
                m_unlisted = folder;
                m_unlistedError = error;
            }
        }
        return names;
    }
    bool wasListed() const { return m_listed; }
    const QString& unlisted() const { return m_unlisted; }
    int unlistedError() const { return m_unlistedError; }

    // Whether the regular file at path has one of the checksums (nothing is read when there is
    // none to have).
    bool has(const QString& path, const QList<quint32>& sums)
    {
        if (sums.isEmpty())
            return false;
        auto it = m_sums.constFind(path);
        if (it == m_sums.cend()) {
            if (isCancelled())
                return false;
            PackageDataRecord::Identity identity;
            const bool ok = isWithinBound(path) && PackageDataRecord::contentOf(path, &identity, m_cancelled);
            it = m_sums.insert(path, std::make_pair(ok, identity.checksum));
        }
        return it->first && sums.contains(it->second);
    }
    // The same for a file of the given size (nothing is read when it has another).
    bool has(const QString& path, qint64 size, quint32 checksum)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
               && qint64(status.st_size) == size && has(path, QList<quint32>{checksum});
    }

    // Whether the regular file at path is no larger than a stored file may be.
    static bool isWithinBound(const QString& path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
               && qint64(status.st_size) <= PackageAppData::MaxFilePackageSize;
    }

private:
    const std::atomic<bool>* m_cancelled;
    QHash<QString, std::pair<bool, quint32>> m_sums;
    bool m_listed = true;
    QString m_unlisted;
    int m_unlistedError = 0;
};

// Whether the regular file at path under name is one the stored manifest vouches for: the very
// same manifest (its bytes), a package with a checksum it gives it, an archive that holds the
// file it names with its checksum.
bool matches(const QString& path, const QString& name, const Manifests& manifests, Checksums& sums)
{
    if (PackageDataEntries::partAt(path) != Part::File || sums.isCancelled())
        return false;
    if (name == manifests.manifestName())
        return manifests.isTheSame(path);
    if (manifests.isPackage(name) && sums.has(path, manifests.packageSums(name)))
        return true;
    if (!manifests.isArchive(name) || !Checksums::isWithinBound(path) || sums.isCancelled())
        return false;
    ZipArchiveReader reader;
    if (reader.openArchive(RegularFileDescriptor::openRegular(path)) != ZipArchiveReader::NoError)
        return false;
    for (const auto& file : manifests.archiveFiles(name)) {
        qint64 size = 0;
        quint32 checksum = 0;
        if (reader.entryInfo(file.first, &size, &checksum) == ZipArchiveReader::NoError && checksum == file.second)
            return true;
    }
    return false;
}

// What an import's work folder that an earlier version left holds, as far as its layout is one
// an import makes: its folders "new" and "old" (real folders of regular files), its markers
// "ready" and "aside" (empty), and a token as this version writes one (which vouches for nothing
// without a record, but is no reason to take the folder for another's either).
struct ImportFolder
{
    QString path;
    QStringList inNew;
    QStringList inOld;
    bool aside = false;
    bool hasReady = false;
    // What "ready" lists, read the first time it is needed (readyOf); readyReads false when there
    // is none or it does not read.
    PackageImportWork::VouchedFiles vouched;
    bool readyRead = false;
    bool readyReads = false;
};

// Whether the folder's "ready" reads (read now, the first time): what it lists is then in
// folder->vouched. A stop asked for ends its reading (false then).
bool readyOf(ImportFolder* folder, Checksums& sums)
{
    if (!folder->readyRead) {
        folder->readyRead = true;
        folder->readyReads = folder->hasReady && PackageImportWork::readReady(folder->path, &folder->vouched, sums.cancelled());
    }
    return folder->readyReads;
}

// Reads the folder at path as an import's work folder; false when it is laid out otherwise (or
// the search was stopped, or a folder in it could not be listed).
bool readImportFolder(const QString& path, Checksums& sums, ImportFolder* folder)
{
    bool allText = true;
    const QStringList names = sums.list(path, &allText);
    if (!allText || !names.contains(QStringLiteral("new")))
        return false;
    for (const QString& name : names) {
        const Part part = partAt(path, name);
        if (name == QLatin1String("new") || name == QLatin1String("old")) {
            if (part != Part::Folder)
                return false;
        } else if (name == QLatin1String("aside")) {
            // Written empty.
            if (part != Part::File || QFileInfo(path + QStringLiteral("/aside")).size() != 0)
                return false;
            folder->aside = true;
        } else if (name == PackageDataRecord::TokenName) {
            if (PackageDataRecord::folderToken(path).isEmpty())
                return false;
        } else if (name == QLatin1String("ready") && part == Part::File) {
            folder->hasReady = true;
        } else {
            return false;
        }
    }
    folder->path = path;
    QStringList* const inside[2] = {&folder->inNew, &folder->inOld};
    const char* const parts[2] = {"/new", "/old"};
    for (int i = 0; i < 2; ++i) {
        const QString inner = path + QLatin1String(parts[i]);
        if (partAt(path, QString::fromLatin1(parts[i] + 1)) == Part::None)
            continue;
        *inside[i] = sums.list(inner, &allText);
        if (!sums.wasListed() || sums.isCancelled() || !allText)
            return false;
        for (const QString& name : qAsConst(*inside[i])) {
            if (partAt(inner, name) != Part::File)
                return false;
        }
    }
    return !sums.isCancelled();
}

// Whether the import had come as far as its "ready": it reads, and "new" holds only files it
// lists, each with the size and checksum it gives them (what an import checked and vouched for
// before it moved anything).
bool reachedReady(ImportFolder* folder, Checksums& sums)
{
    if (!readyOf(folder, sums))
        return false;
    QSet<QString> listed;
    const QSet<QString> inNew(folder->inNew.cbegin(), folder->inNew.cend());
    for (const PackageImportWork::VouchedFile& file : qAsConst(folder->vouched)) {
        if (sums.isCancelled())
            return false;
        listed.insert(file.name);
        if (inNew.contains(file.name)
            && !sums.has(folder->path + QStringLiteral("/new/") + file.name, file.size, file.checksum))
            return false;
    }
    return std::all_of(inNew.cbegin(), inNew.cend(), [&listed](const QString& name) { return listed.contains(name); });
}

// Whether folder is the work folder of an unpack an earlier version left (see the class): the
// file it unpacks in the folder itself, or (as this version unpacks) its token and the file in
// "new".
bool isEarlierUnpack(const QString& folder, const Manifests& manifests, Checksums& sums)
{
    bool allText = true;
    const QStringList names = sums.list(folder, &allText);
    if (!allText)
        return false;
    QString into = folder;
    if (names.contains(PackageDataRecord::TokenName)) {
        const QStringList layout{QStringLiteral("new"), PackageDataRecord::TokenName};
        if (PackageDataRecord::folderToken(folder).isEmpty()
            || !(names == layout || names == QStringList{PackageDataRecord::TokenName})
            || (names.size() == 2 && partAt(folder, QStringLiteral("new")) != Part::Folder))
            return false;
        into = folder + QStringLiteral("/new");
    }
    const QStringList files = into == folder ? names : sums.list(into, &allText);
    // Only what its content shows to be the program's: the one file, matching. A folder holding
    // nothing (or a token alone, which vouches for nothing without the record) stays whoever's
    // it is.
    if (!allText || files.size() != 1 || !sums.wasListed())
        return false;
    for (const QString& name : files) {
        const QString path = into + QLatin1Char('/') + name;
        if (partAt(into, name) != Part::File || !sums.has(path, manifests.fileSums(name)))
            return false;
    }
    return true;
}

// Judges an import's work folder an earlier version left (see the class), file by file by what
// lies outside it. Shown the program's whole, it is work to finish (found->work, with what of
// its "old" goes back where nothing bears the name in found->kept); else only what its content
// shows to be the program's moves back (found->restored), and the folder stays with the rest.
void judgeImport(ImportFolder& folder, const QString& data, const QString& applicationName,
                 const Manifests& manifests, Checksums& sums, PackageEarlierFiles::Found* found)
{
    QStringList shown[2];
    const QStringList* const inside[2] = {&folder.inNew, &folder.inOld};
    const char* const parts[2] = {"/new/", "/old/"};
    bool allShown = true;
    for (int i = 0; i < 2; ++i) {
        for (const QString& name : *inside[i]) {
            if (matches(folder.path + QLatin1String(parts[i]) + name, name, manifests, sums))
                shown[i] << name;
            else
                allShown = false;
        }
    }
    // A file "ready" lists counts where it is the program's: in the data directory, one the
    // stored manifest vouches for with the size and checksum listed; in "new", one shown above.
    // (Read only where the folder may be work: the rest of it is shown.)
    bool readyShown = allShown && (!folder.hasReady || readyOf(&folder, sums));
    bool outside = false;
    const QSet<QString> inNew(folder.inNew.cbegin(), folder.inNew.cend());
    for (int i = 0; readyShown && folder.hasReady && i < folder.vouched.size(); ++i) {
        const PackageImportWork::VouchedFile& file = folder.vouched.at(i);
        if (sums.isCancelled())
            return;
        const QString path = data + QLatin1Char('/') + file.name;
        const bool inData = sums.has(path, file.size, file.checksum) && matches(path, file.name, manifests, sums);
        // (Here every file in "new" is shown.)
        outside = outside || inData;
        readyShown = inData
                     || (inNew.contains(file.name)
                         && sums.has(folder.path + QStringLiteral("/new/") + file.name, file.size, file.checksum));
    }
    if (sums.isCancelled())
        return;
    const QString manifestName = manifests.manifestName();
    const QString old = folder.path + QStringLiteral("/old/");
    const QString name = QFileInfo(folder.path).fileName();
    if (allShown && (!folder.hasReady || readyShown) && (!shown[0].isEmpty() || !shown[1].isEmpty() || outside)) {
        found->work << name;
        for (const QString& file : qAsConst(shown[1])) {
            if (partAt(data, file) == Part::None && !found->kept.contains(file)
                && PackageDataRecord::isKeptName(file, applicationName))
                found->kept.insert(file, old + file);
        }
        return;
    }
    PackageEarlierFiles::Restore restore;
    restore.folder = folder.path;
    // The stored manifest being the one this import brings (its "ready" lists it, and all the
    // old content had left), the import is finished: what of its "new" that manifest vouches for
    // moves in where nothing bears its name.
    const bool brought = folder.aside && manifests.path() == data + QLatin1Char('/') + manifestName
                         && readyOf(&folder, sums) && std::any_of(folder.vouched.cbegin(), folder.vouched.cend(),
                                        [&](const PackageImportWork::VouchedFile& file) {
                                            return file.name == manifestName && manifests.isListedAs(file);
                                        });
    for (const QString& file : qAsConst(shown[0])) {
        if (brought && PackageDataRecord::isKeptName(file, applicationName) && !found->kept.contains(file)
            && partAt(data, file) == Part::None) {
            restore.intoData << file;
            found->kept.insert(file, folder.path + QStringLiteral("/new/") + file);
        }
    }
    // The import that moved the stored manifest aside had moved its old content aside first:
    // what of its new content lies in the data directory goes back into "new".
    if (manifests.path() == old + manifestName && folder.aside) {
        for (const PackageImportWork::VouchedFile& file : folder.vouched) {
            const QString path = data + QLatin1Char('/') + file.name;
            if (!inNew.contains(file.name) && sums.has(path, file.size, file.checksum)
                && !matches(path, file.name, manifests, sums))
                restore.intoNew << file.name;
        }
    }
    // The manifest last: until it is back, a recovery cut short finds the rest as it was.
    std::stable_partition(shown[1].begin(), shown[1].end(), [&](const QString& file) { return file != manifestName; });
    for (const QString& file : qAsConst(shown[1])) {
        if (PackageDataRecord::isKeptName(file, applicationName) && !found->kept.contains(file)
            && (partAt(data, file) == Part::None || restore.intoNew.contains(file))) {
            restore.outOfOld << file;
            found->kept.insert(file, old + file);
        }
    }
    if (sums.isCancelled())
        return;
    if (!restore.intoNew.isEmpty() || !restore.outOfOld.isEmpty() || !restore.intoData.isEmpty())
        found->restored << restore;
}

} // namespace

bool PackageEarlierFiles::holdsOnlyWork(const QString& folder, const QString& name, bool* listed)
{
    bool allText = true;
    QStringList names;
    const bool isListed = PackageDataEntries::list(folder, &names, &allText);
    if (listed)
        *listed = isListed;
    if (!isListed || !allText)
        return false;
    // An unpack's token and the folder it unpacks into; an import's token, folders and markers
    // (with what a kill leaves of a marker being written). What the work puts in its folders is
    // judged when it is finished or undone (a file there that it did not vouch for goes with the
    // folder).
    static const QRegularExpression unpack(QStringLiteral("^(token|new)$"));
    static const QRegularExpression import(QStringLiteral("^(token|new|old|ready|aside|(ready|aside)\\.[0-9a-f]{8}\\.tmp)$"));
    const QRegularExpression& allowed = unpackName().match(name).hasMatch() ? unpack : import;
    return std::all_of(names.begin(), names.end(), [&](const QString& inner) { return allowed.match(inner).hasMatch(); });
}

void PackageEarlierFiles::removeTemporaries(const QString& data, const QString& applicationName,
                                            const std::atomic<bool>* cancelled)
{
    const QRegularExpression temporary(QStringLiteral("^%1\\.[0-9a-f]{8}\\.tmp$")
                                           .arg(QRegularExpression::escape(applicationName + QStringLiteral(".pkm"))));
    for (const QString& name : PackageDataEntries::namesIn(data, nullptr, PackageDataEntries::FollowLink)) {
        if (cancelled && *cancelled)
            return;
        if (applicationName.isEmpty() || !temporary.match(name).hasMatch())
            continue;
        // A whole manifest, or a file that a kill left before anything was written to it.
        const QString path = data + QLatin1Char('/') + name;
        if (Manifests(applicationName).add(path) || (PackageStoredFile::exists(path) && QFileInfo(path).size() == 0))
            PackageDataEntries::removeEntry(path);
    }
}

PackageEarlierFiles::Found PackageEarlierFiles::find(const QString& data, const QString& applicationName,
                                                     const std::atomic<bool>* cancelled)
{
    Found found;
    if (applicationName.isEmpty())
        return found;
    Checksums sums(cancelled);
    Manifests manifests(applicationName);
    const QString manifestName = manifests.manifestName();
    const QStringList names = sums.list(data, nullptr, PackageDataEntries::FollowLink);
    QVector<ImportFolder> imports;
    for (const QString& name : names) {
        if (sums.isCancelled())
            break;
        ImportFolder folder;
        if (importName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && readImportFolder(data + QLatin1Char('/') + name, sums, &folder))
            imports << folder;
    }
    // The stored manifest: the data directory's; where nothing bears its name, the one an import
    // that had come as far as its "ready" moved aside (only one may: two such imports vouch for
    // nothing).
    if (partAt(data, manifestName) != Part::None) {
        if (!sums.isCancelled() && manifests.add(data + QLatin1Char('/') + manifestName))
            found.kept.insert(manifestName, data + QLatin1Char('/') + manifestName);
    } else {
        QStringList aside;
        for (ImportFolder& folder : imports) {
            if (folder.inOld.contains(manifestName) && reachedReady(&folder, sums))
                aside << folder.path + QStringLiteral("/old/") + manifestName;
        }
        if (aside.size() == 1 && !sums.isCancelled())
            manifests.add(aside.first());
    }
    for (ImportFolder& folder : imports) {
        if (sums.isCancelled())
            break;
        judgeImport(folder, data, applicationName, manifests, sums, &found);
    }
    for (const QString& name : manifests.packageNames()) {
        const QString path = data + QLatin1Char('/') + name;
        if (!found.kept.contains(name) && sums.has(path, manifests.packageSums(name)))
            found.kept.insert(name, path);
    }
    for (const QString& name : manifests.archiveNames()) {
        if (matches(data + QLatin1Char('/') + name, name, manifests, sums))
            found.work << name;
    }
    for (const QString& name : names) {
        if (sums.isCancelled())
            break;
        if (unpackName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierUnpack(data + QLatin1Char('/') + name, manifests, sums))
            found.work << name;
    }
    found.complete = sums.isComplete();
    found.unlisted = sums.unlisted();
    found.unlistedError = sums.unlistedError();
    return found;
}
