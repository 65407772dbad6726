#include "update/PackageEarlierFiles.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDecompressor.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/RegularFileDescriptor.h"
#include "zip/ZipArchiveReader.h"

#include <QRegularExpression>
#include <QSet>
#include <QVector>

namespace {

using Kind = PackageDataRecord::Kind;
using Part = PackageDataEntries::Part;
using Manifests = QVector<PackageUpdaterResult>;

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

// What an extraction writes before the file takes its name.
bool isUnzipName(const QString& name)
{
    static const QRegularExpression unzip(QStringLiteral("^\\.unzip-[A-Za-z0-9]{6}$"));
    return unzip.match(name).hasMatch();
}

Part partAt(const QString& folder, const QString& name)
{
    return PackageDataEntries::partAt(folder + QLatin1Char('/') + name);
}

void addManifest(const QString& path, const QString& applicationName, Manifests* manifests)
{
    QByteArray bytes;
    if (!PackageStoredFile::read(path, PackageDecompressor::ManifestLimit, &bytes))
        return;
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(bytes, applicationName);
    if (result.ok)
        manifests->append(result);
}

// The names the program gives its files after the manifests: the manifest, the packages and
// the archives.
QSet<QString> givenNames(const Manifests& manifests, const QString& applicationName)
{
    QSet<QString> names{applicationName + QStringLiteral(".pkm"), applicationName + QStringLiteral(".pkg"),
                        applicationName + QStringLiteral(".pkz")};
    for (const PackageUpdaterResult& manifest : manifests) {
        for (const QString& name : PackageAppData::packageNames(manifest, true))
            names << name;
    }
    return names;
}

bool hasChecksum(const QString& path, quint32 checksum)
{
    bool ok = false;
    const quint32 actual = storedFileCrc32(path, &ok);
    return ok && actual == checksum;
}

// The names in folder of the program's packages whose content matches the manifests.
QStringList matchingPackages(const QString& folder, const Manifests& manifests)
{
    QStringList found;
    for (const PackageUpdaterResult& manifest : manifests) {
        for (const PackageFileEntry& entry : manifest.files) {
            if (hasChecksum(folder + QLatin1Char('/') + entry.packageName(), entry.checksum))
                found << entry.packageName();
        }
        for (const PackageFirmwareEntry& entry : manifest.firmware) {
            const QString name = PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion));
            if (hasChecksum(folder + QLatin1Char('/') + name, entry.checksum))
                found << name;
        }
    }
    return found;
}

// The names in folder of the archives that hold a file of the manifests with its checksum.
QStringList matchingArchives(const QString& folder, const Manifests& manifests)
{
    QStringList found;
    for (const PackageUpdaterResult& manifest : manifests) {
        for (const PackageFileEntry& entry : manifest.files) {
            const QString path = folder + QLatin1Char('/') + entry.archiveName();
            if (partAt(folder, entry.archiveName()) != Part::File)
                continue;
            ZipArchiveReader reader;
            qint64 size = 0;
            quint32 checksum = 0;
            if (reader.openArchive(RegularFileDescriptor::openRegular(path)) == ZipArchiveReader::NoError
                && reader.entryInfo(entry.fileName(), &size, &checksum) == ZipArchiveReader::NoError
                && checksum == entry.checksum)
                found << entry.archiveName();
        }
    }
    return found;
}

// Whether folder is the work folder of an import an earlier version left (see the class); its
// manifests join manifests.
bool isEarlierImport(const QString& folder, const QString& applicationName, Manifests* manifests)
{
    // "old" goes first when the work is done, then the markers, then "new".
    bool allText = true;
    const QStringList names = PackageDataEntries::namesIn(folder, &allText);
    if (!allText || !names.contains(QStringLiteral("new")))
        return false;
    for (const QString& name : names) {
        const Part part = partAt(folder, name);
        if (name == QLatin1String("new") || name == QLatin1String("old")) {
            if (part != Part::Folder)
                return false;
        } else if (name != QLatin1String("ready") && name != QLatin1String("aside")) {
            return false;
        } else if (part != Part::File) {
            return false;
        }
    }
    Manifests found = *manifests;
    addManifest(folder + QStringLiteral("/new/") + applicationName + QStringLiteral(".pkm"), applicationName, &found);
    addManifest(folder + QStringLiteral("/old/") + applicationName + QStringLiteral(".pkm"), applicationName, &found);
    const QSet<QString> given = givenNames(found, applicationName);
    for (const char* part : {"/new", "/old"}) {
        for (const QString& name : PackageDataEntries::namesIn(folder + QLatin1String(part), &allText)) {
            if (!given.contains(name) && !isUnzipName(name))
                return false;
        }
        if (!allText)
            return false;
    }
    *manifests = found;
    return true;
}

// Whether folder is the work folder of an unpack an earlier version left (see the class).
bool isEarlierUnpack(const QString& folder, const Manifests& manifests)
{
    QSet<QString> files;
    for (const PackageUpdaterResult& manifest : manifests) {
        for (const PackageFileEntry& entry : manifest.files)
            files << entry.fileName();
    }
    bool allText = true;
    int unpacked = 0;
    for (const QString& name : PackageDataEntries::namesIn(folder, &allText)) {
        if (partAt(folder, name) != Part::File)
            return false;
        if (isUnzipName(name))
            continue;
        if (!files.contains(name) || ++unpacked > 1)
            return false;
    }
    return allText;
}

} // namespace

QMap<QString, PackageDataRecord::Kind> PackageEarlierFiles::find(const QString& data, const QString& applicationName)
{
    QMap<QString, Kind> found;
    if (applicationName.isEmpty())
        return found;
    const QString manifestName = applicationName + QStringLiteral(".pkm");
    Manifests manifests;
    addManifest(data + QLatin1Char('/') + manifestName, applicationName, &manifests);
    if (!manifests.isEmpty()) {
        found.insert(manifestName, Kind::Kept);
        // The program package goes by the application's name beside its manifest: it is the
        // program's whatever version it holds (a check that failed on the way leaves the one
        // before), and TarsilUpdater checks it against the manifest before it installs it.
        const QString programName = applicationName + QStringLiteral(".pkg");
        if (partAt(data, programName) == Part::File)
            found.insert(programName, Kind::Kept);
    }
    // Interrupted imports first: their manifests vouch for what they had moved.
    const QStringList names = PackageDataEntries::namesIn(data);
    QStringList imports;
    for (const QString& name : names) {
        if (importName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierImport(data + QLatin1Char('/') + name, applicationName, &manifests))
            imports << name;
    }
    for (const QString& import : qAsConst(imports)) {
        found.insert(import, Kind::Work);
        const QString old = data + QLatin1Char('/') + import + QStringLiteral("/old");
        const QStringList aside = matchingPackages(old, manifests) + QStringList{manifestName};
        for (const QString& name : aside) {
            if (PackageStoredFile::exists(old + QLatin1Char('/') + name) && partAt(data, name) == Part::None)
                found.insert(name, Kind::Kept);
        }
    }
    for (const QString& name : matchingPackages(data, manifests))
        found.insert(name, Kind::Kept);
    for (const QString& name : matchingArchives(data, manifests))
        found.insert(name, Kind::Work);
    for (const QString& name : names) {
        if (unpackName().match(name).hasMatch() && partAt(data, name) == Part::Folder
            && isEarlierUnpack(data + QLatin1Char('/') + name, manifests))
            found.insert(name, Kind::Work);
    }
    return found;
}
