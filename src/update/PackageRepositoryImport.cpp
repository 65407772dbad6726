#include "update/PackageRepositoryImport.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDecompressor.h"
#include "update/PackageImportWork.h"
#include "update/PackageServerSettings.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageWorkSteps.h"
#include "update/UpdaterManifest.h"
#include "zip/ZipArchiveReader.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QVector>

#include <algorithm>

bool PackageRepositoryImport::run(const PackageAppData& data, const QString& archive, PackageDataRecord& record,
                                  QString* error, bool* folderFault)
{
    // Everything is unpacked and checked in a hidden work folder beside the data first, its name
    // entered in the record before it is made; until it is complete, the folder goes away with
    // all it holds whatever happens, so a failed import leaves nothing behind.
    const QString workName = record.reserve(QStringLiteral(".import-"));
    if (workName.isEmpty())
        return false;
    const QString workPath = data.dataDirectory() + QLatin1Char('/') + workName;
    bool handedOver = false;
    const auto dropWork = qScopeGuard([&] {
        if (!handedOver && PackageDataEntries::removeTree(workPath))
            record.drop(QStringList{workName});
    });
    if (!QDir().mkdir(workPath))
        return false;
    const QString staging = PackageImportWork::newFolder(workPath);
    if (!QDir().mkdir(staging) || !QDir().mkdir(PackageImportWork::oldFolder(workPath)))
        return false;
    PackageWorkSteps::reached(QStringLiteral("work folder"));
    ZipArchiveReader reader;
    if (reader.openArchive(archive) != ZipArchiveReader::NoError)
        return false;
    reader.setPassword(PackageServerSettings().archivePassword());
    reader.setTotalLimit(PackageAppData::MaxRepositorySize);
    // An archive with an entry that could not be unpacked safely is refused as a whole.
    if (reader.checkEntries() != ZipArchiveReader::NoError)
        return false;

    // A repository without a manifest that reads is no repository: nothing would vouch for its
    // packages, and the data directory would be left without the one file the program needs.
    const QString manifestName = QFileInfo(data.manifestPath()).fileName();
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
    reader.setEntryLimit(PackageAppData::MaxManifestSize);
    if (reader.extractFile(manifestName, staging) != ZipArchiveReader::NoError)
        return false;
    PackageWorkSteps::reached(QStringLiteral("unpack ") + manifestName);
    QByteArray compressed;
    if (!PackageStoredFile::read(stagedManifest, PackageAppData::MaxManifestSize, &compressed))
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
    const PackageUpdaterResult result = PackageUpdaterManifest().parse(manifest, data.applicationName());
    if (!result.ok)
        return refuse(result.message);
    QString reason;
    if (!PackageStoredFile::replace(stagedManifest, manifest, &reason))
        return false;
    PackageWorkSteps::reached(QStringLiteral("write ") + manifestName);
    // What "ready" will vouch for: the manifest and each package unpacked.
    PackageImportWork::VouchedFiles staged{{manifestName, manifest.size(), bytesCrc32(manifest)}};

    // Only the packages the manifest names are unpacked, each within its bound, and each must
    // match the manifest's checksum.
    struct Vouched {
        QString name;
        qint64 limit;
        quint32 checksum;
    };
    QVector<Vouched> vouched;
    for (const PackageFileEntry& entry : result.files)
        vouched.append({entry.packageName(), PackageAppData::MaxFilePackageSize, entry.checksum});
    for (const PackageFirmwareEntry& entry : result.firmware)
        vouched.append({PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion)),
                        PackageAppData::MaxDevicePackageSize, entry.checksum});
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
        const auto same = [&package](const PackageImportWork::VouchedFile& file) { return file.name == package.name; };
        staged.erase(std::remove_if(staged.begin(), staged.end(), same), staged.end());
        staged.append({package.name, QFileInfo(path).size(), checksum});
        PackageWorkSteps::reached(QStringLiteral("unpack ") + package.name);
    }
    reader.closeArchive();
    // The new content takes no name that something of the user's bears.
    const QStringList held = PackageImportWork::heldNames(staged, record);
    if (!held.isEmpty()) {
        if (error)
            *error = PackageDataRecord::foreignText(data.dataDirectory(), held)
                     + QStringLiteral(": nothing was imported.");
        if (folderFault)
            *folderFault = true;
        return false;
    }
    // From here on the work folder is finished or undone, by this call or the next recovery.
    handedOver = true;
    const bool ok = PackageImportWork::replaceContentWith(data.dataDirectory(), workPath, data.applicationName(),
                                                          staged, record);
    if (!PackageDataEntries::occupied(workPath))
        record.drop(QStringList{workName});
    return ok;
}
