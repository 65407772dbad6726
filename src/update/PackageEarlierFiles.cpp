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

// What the stored manifest (the data directory's) gives: each package's and archive's name with
// the checksum it gives the file, and the manifest's own size and checksum.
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
        m_size = bytes.size();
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

    // The size and checksum of the stored manifest; a size of -1 when there is none.
    qint64 size() const { return m_size; }
    quint32 checksum() const { return m_checksum; }
    bool isPackage(const QString& name) const { return m_packages.contains(name); }
    bool isArchive(const QString& name) const { return m_archives.contains(name); }
    QList<quint32> packageSums(const QString& name) const { return m_packages.values(name); }
    QList<std::pair<QString, quint32>> archiveFiles(const QString& name) const { return m_archives.values(name); }
    QList<quint32> fileSums(const QString& fileName) const { return m_files.values(fileName); }
    QStringList packageNames() const { return m_packages.uniqueKeys(); }
    QStringList archiveNames() const { return m_archives.uniqueKeys(); }

private:
    QString m_applicationName;
    qint64 m_size = -1;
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
// same manifest, a package with a checksum it gives it, an archive that holds the file it names
// with its checksum.
bool matches(const QString& path, const QString& name, const Manifests& manifests, Checksums& sums)
{
    if (PackageDataEntries::partAt(path) != Part::File)
        return false;
    if (name == manifests.manifestName())
        return manifests.size() >= 0 && sums.has(path, manifests.size(), manifests.checksum());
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

// Whether name is one the program gives a file it keeps, or an archive of one (what an import
// moves aside).
bool isProgramsName(const QString& name, const QString& applicationName)
{
    return PackageDataRecord::isKeptName(name, applicationName)
           || (name.endsWith(QLatin1String(".pkz")) && UpdaterManifestReader::isPlainFileName(name.chopped(4), applicationName));
}

// Whether folder (in the data directory data) is the work folder of an import an earlier version
// left (see the class). When it is by its "ready", *movedIn gets the files it lists that lie in
// the data directory already.
bool isEarlierImport(const QString& folder, const QString& data, const QString& applicationName,
                     const Manifests& manifests, Checksums& sums, QStringList* movedIn)
{
    bool allText = true;
    const QStringList names = sums.list(folder, &allText);
    if (!allText || !names.contains(QStringLiteral("new")))
        return false;
    for (const QString& name : names) {
        const Part part = partAt(folder, name);
        if (name == QLatin1String("new") || name == QLatin1String("old")) {
            if (part != Part::Folder)
                return false;
        } else if (name == QLatin1String("aside")) {
            // Written empty.
            if (!PackageStoredFile::exists(folder + QStringLiteral("/aside")) || QFileInfo(folder + QStringLiteral("/aside")).size() != 0)
                return false;
        } else if (name == PackageDataRecord::TokenName) {
            // A token as the program writes one: without the record that keeps it, it vouches
            // for nothing, but it is no reason to take the folder for another's either.
            if (PackageDataRecord::folderToken(folder).isEmpty())
                return false;
        } else if (name != QLatin1String("ready") || part != Part::File) {
            return false;
        }
    }
    // What "new" and "old" hold: regular files only.
    QStringList inside[2];
    const char* const parts[2] = {"/new", "/old"};
    for (int i = 0; i < 2; ++i) {
        const QString inner = folder + QLatin1String(parts[i]);
        if (partAt(folder, QString::fromLatin1(parts[i] + 1)) == Part::None)
            continue;
        inside[i] = sums.list(inner, &allText);
        if (!sums.wasListed() || sums.isCancelled() || !allText)
            return false;
        for (const QString& name : qAsConst(inside[i])) {
            if (partAt(inner, name) != Part::File)
                return false;
        }
    }
    // By the stored manifest: every file, at least one, is one it vouches for.
    bool byStored = !inside[0].isEmpty() || !inside[1].isEmpty();
    for (int i = 0; i < 2 && byStored; ++i) {
        for (const QString& name : qAsConst(inside[i])) {
            if (!matches(folder + QLatin1String(parts[i]) + QLatin1Char('/') + name, name, manifests, sums)) {
                byStored = false;
                break;
            }
        }
    }
    // By "ready": the files it lists are all there with the sizes and checksums it gives them,
    // at least one of them outside the folder, and "new" holds nothing it does not list.
    bool byReady = false;
    QStringList outside;
    if (names.contains(QStringLiteral("ready"))) {
        PackageImportWork::VouchedFiles vouched;
        if (!PackageImportWork::readReady(folder, &vouched))
            return false;
        bool allThere = true;
        QStringList inNew;
        for (const PackageImportWork::VouchedFile& file : qAsConst(vouched)) {
            if (!PackageDataRecord::isKeptName(file.name, applicationName))
                return false;
            if (!allThere || sums.isCancelled())
                continue;
            if (inside[0].contains(file.name)
                && sums.has(folder + QStringLiteral("/new/") + file.name, file.size, file.checksum))
                inNew << file.name;
            else if (sums.has(data + QLatin1Char('/') + file.name, file.size, file.checksum))
                outside << file.name;
            else
                allThere = false;
        }
        byReady = allThere && !outside.isEmpty() && inNew.size() == inside[0].size()
                  && std::all_of(inside[1].cbegin(), inside[1].cend(),
                                 [&](const QString& name) { return isProgramsName(name, applicationName); });
    }
    if (sums.isCancelled() || (!byStored && !byReady))
        return false;
    if (byReady)
        *movedIn = outside;
    return true;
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
    if (!sums.isCancelled() && manifests.add(data + QLatin1Char('/') + manifestName))
        found.kept.insert(manifestName, data + QLatin1Char('/') + manifestName);
    // Interrupted imports first: what they had moved in, or aside, is the program's.
    const QStringList names = sums.list(data, nullptr, PackageDataEntries::FollowLink);
    QStringList imports;
    QStringList movedIn;
    for (const QString& name : names) {
        if (sums.isCancelled())
            break;
        QStringList inData;
        if (importName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierImport(data + QLatin1Char('/') + name, data, applicationName, manifests, sums, &inData)) {
            imports << name;
            movedIn << inData;
        }
    }
    for (const QString& import : qAsConst(imports)) {
        found.work << import;
        // What had moved aside goes back where nothing bears its name: it is the import's.
        const QString old = data + QLatin1Char('/') + import + QStringLiteral("/old");
        for (const QString& name : sums.list(old)) {
            if (partAt(data, name) == Part::None && !found.kept.contains(name) && !manifests.isArchive(name)
                && PackageDataRecord::isKeptName(name, applicationName))
                found.kept.insert(name, old + QLatin1Char('/') + name);
        }
    }
    for (const QString& name : qAsConst(movedIn)) {
        if (!found.kept.contains(name))
            found.kept.insert(name, data + QLatin1Char('/') + name);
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
