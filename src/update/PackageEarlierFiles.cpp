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
#include "zip/ZipArchiveReader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QRegularExpression>
#include <QSet>
#include <QVector>

#include <algorithm>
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

// What the manifests found so far give: each package's and archive's name with the checksums
// the manifests give the file (a file in "old" may be of another manifest than one in "new").
class Manifests
{
public:
    explicit Manifests(const QString& applicationName) : m_applicationName(applicationName) {}

    QString manifestName() const { return m_applicationName + QStringLiteral(".pkm"); }

    // Adds the manifest at path when it reads as one; false when it does not.
    bool add(const QString& path)
    {
        QByteArray bytes;
        if (!PackageStoredFile::read(path, PackageDecompressor::ManifestLimit, &bytes))
            return false;
        const PackageUpdaterResult result = PackageUpdaterManifest().parse(bytes, m_applicationName);
        if (!result.ok)
            return false;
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

    // Whether the file at path reads as a manifest, plain or (as an import unpacks it before it
    // writes it plain) compressed.
    bool reads(const QString& path) const
    {
        if (Manifests(m_applicationName).add(path))
            return true;
        QByteArray bytes;
        QString refusal;
        if (!PackageStoredFile::read(path, PackageAppData::MaxManifestSize, &bytes))
            return false;
        const QByteArray plain = PackageDecompressor::uncompress(bytes, PackageDecompressor::ManifestLimit, &refusal);
        return refusal.isEmpty() && PackageUpdaterManifest().parse(plain, m_applicationName).ok;
    }
    // The names the program gives the application's files whatever a manifest says.
    void addApplication()
    {
        m_packages.insert(m_applicationName + QStringLiteral(".pkg"), 0);
        m_archives.insert(m_applicationName + QStringLiteral(".pkz"), std::make_pair(m_applicationName, 0u));
        m_files.insert(PackageFileEntry(m_applicationName, true, 0).fileName(), 0);
    }
    bool isPackage(const QString& name) const { return m_packages.contains(name); }
    bool isArchive(const QString& name) const { return m_archives.contains(name); }
    bool isGiven(const QString& name) const
    {
        return name == manifestName() || isPackage(name) || isArchive(name);
    }
    QList<quint32> packageSums(const QString& name) const { return m_packages.values(name); }
    QList<std::pair<QString, quint32>> archiveFiles(const QString& name) const { return m_archives.values(name); }
    QList<quint32> fileSums(const QString& fileName) const { return m_files.values(fileName); }
    QStringList packageNames() const { return m_packages.uniqueKeys(); }
    QStringList archiveNames() const { return m_archives.uniqueKeys(); }

private:
    QString m_applicationName;
    QMultiHash<QString, quint32> m_packages;
    QMultiHash<QString, std::pair<QString, quint32>> m_archives;
    QMultiHash<QString, quint32> m_files;
};

// Reads each file at most once, however many manifests name it, and none larger than a stored
// file may be (as the record's lines are bounded): such a file is not the program's, and is not
// read. Remembers whether the search fell short: stopped, or a folder it looked into could not
// be listed (what it holds is then unknown, not nothing).
class Checksums
{
public:
    explicit Checksums(const std::atomic<bool>* cancelled) : m_cancelled(cancelled) {}

    // Whether reading stopped short (then no file read since matched).
    bool isCancelled() const { return m_cancelled && *m_cancelled; }
    bool isComplete() const { return !isCancelled() && m_listed; }

    // The names in folder; a folder that cannot be listed makes the search incomplete.
    QStringList list(const QString& folder, bool* allText = nullptr,
                     PackageDataEntries::Listing listing = PackageDataEntries::StayOnLinks)
    {
        QStringList names;
        if (!PackageDataEntries::list(folder, &names, allText, listing) && PackageDataEntries::occupied(folder))
            m_listed = false;
        return names;
    }
    bool wasListed() const { return m_listed; }

    bool has(const QString& path, const QList<quint32>& sums)
    {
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
};

// Whether the regular file at path under name is one the manifests vouch for: the manifest
// reading as one, a package with a checksum they give it, an archive that holds the file they
// name with its checksum.
bool matches(const QString& path, const QString& name, const Manifests& manifests, Checksums& sums)
{
    if (PackageDataEntries::partAt(path) != Part::File)
        return false;
    if (name == manifests.manifestName())
        return manifests.reads(path);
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

// Whether folder is the work folder of an import an earlier version left (see the class); its
// manifests join manifests.
bool isEarlierImport(const QString& folder, Manifests* manifests, Checksums& sums)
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
    Manifests found = *manifests;
    for (const char* part : {"/new/", "/old/"})
        found.add(folder + QLatin1String(part) + found.manifestName());
    // Only what its content shows to be the program's: at least one file, all of them matching;
    // or a "ready" whose every file is there, in "new" or moved in, with the content it gives.
    int matched = 0;
    if (names.contains(QStringLiteral("ready"))) {
        PackageImportWork::VouchedFiles vouched;
        if (!PackageImportWork::readReady(folder, &vouched))
            return false;
        const QString data = QFileInfo(folder).path();
        bool allThere = true;
        for (const PackageImportWork::VouchedFile& file : qAsConst(vouched)) {
            if (file.name != found.manifestName() && !found.isPackage(file.name))
                return false;
            const QList<quint32> sum{file.checksum};
            allThere = allThere
                       && (sums.has(folder + QStringLiteral("/new/") + file.name, sum)
                           || sums.has(data + QLatin1Char('/') + file.name, sum));
        }
        if (allThere)
            ++matched;
    }
    for (const char* part : {"/new", "/old"}) {
        const QString inner = folder + QLatin1String(part);
        if (partAt(folder, QString::fromLatin1(part + 1)) == Part::None)
            continue;
        const QStringList inside = sums.list(inner, &allText);
        if (!sums.wasListed())
            return false;
        for (const QString& name : qAsConst(inside)) {
            if (!matches(inner + QLatin1Char('/') + name, name, found, sums))
                return false;
            ++matched;
        }
        if (!allText)
            return false;
    }
    if (matched == 0)
        return false;
    *manifests = found;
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

void PackageEarlierFiles::removeTemporaries(const QString& data, const QString& applicationName)
{
    const QRegularExpression temporary(QStringLiteral("^%1\\.[0-9a-f]{8}\\.tmp$")
                                           .arg(QRegularExpression::escape(applicationName + QStringLiteral(".pkm"))));
    for (const QString& name : PackageDataEntries::namesIn(data, nullptr, PackageDataEntries::FollowLink)) {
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
    if (manifests.add(data + QLatin1Char('/') + manifestName))
        found.kept.insert(manifestName, data + QLatin1Char('/') + manifestName);
    // Interrupted imports first: their manifests vouch for what they had moved.
    const QStringList names = sums.list(data, nullptr, PackageDataEntries::FollowLink);
    QStringList imports;
    for (const QString& name : names) {
        if (importName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierImport(data + QLatin1Char('/') + name, &manifests, sums))
            imports << name;
    }
    for (const QString& import : qAsConst(imports)) {
        found.work << import;
        // What had moved aside goes back where nothing bears its name: it all matched.
        const QString old = data + QLatin1Char('/') + import + QStringLiteral("/old");
        for (const QString& name : sums.list(old)) {
            if (partAt(data, name) == Part::None && !found.kept.contains(name) && !manifests.isArchive(name))
                found.kept.insert(name, old + QLatin1Char('/') + name);
        }
    }
    for (const QString& name : manifests.packageNames()) {
        const QString path = data + QLatin1Char('/') + name;
        if (sums.has(path, manifests.packageSums(name)))
            found.kept.insert(name, path);
    }
    for (const QString& name : manifests.archiveNames()) {
        if (matches(data + QLatin1Char('/') + name, name, manifests, sums))
            found.work << name;
    }
    for (const QString& name : names) {
        if (unpackName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierUnpack(data + QLatin1Char('/') + name, manifests, sums))
            found.work << name;
    }
    found.complete = sums.isComplete();
    return found;
}
