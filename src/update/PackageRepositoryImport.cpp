#include "update/PackageRepositoryImport.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDecompressor.h"
#include "update/PackageImportWork.h"
#include "update/PackageServerSettings.h"
#include "update/PackageStoredFile.h"
#include "update/PackageStoredManifest.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageWorkSteps.h"
#include "update/UpdaterManifest.h"
#include "zip/ZipArchiveReader.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <zip.h>

namespace {

// The free space on the data directory's disk; -1 when unknown.
qint64 freeBytes(const QString& data)
{
    const QStorageInfo storage(data);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeIecFormat);
}

} // namespace

QString PackageRepositoryImport::diskFullText(const QString& data)
{
    return QStringLiteral("The disk of the update data folder %1 is full: nothing was imported.").arg(data);
}

bool PackageRepositoryImport::run(const PackageAppData& data, const QString& archive, PackageDataRecord& record,
                                  QString* error, bool* folderFault, const std::atomic<bool>* cancelled)
{
    const auto stopped = [cancelled] {
        if (!cancelled || !*cancelled)
            return false;
        PackageWorkSteps::reached(QStringLiteral("import stopped"));
        return true;
    };
    // Not the archive's fault: the disk has no room for what the import writes.
    const auto full = [&](const QString& text) {
        if (error)
            *error = text;
        if (folderFault)
            *folderFault = true;
        return false;
    };
    // Everything is unpacked and checked in a hidden work folder beside the data first, its name
    // entered in the record (with its token) before it is made; until it is complete, the folder
    // goes away with all it holds whatever happens, so a failed import leaves nothing behind.
    // Whichever write meets a full disk (or the user's share of it), the message says so.
    const auto failedWrite = [&](bool noRoom) {
        if (noRoom || freeBytes(data.dataDirectory()) == 0)
            return full(diskFullText(data.dataDirectory()));
        return false;
    };
    const QString workName = record.makeFolder(QStringLiteral(".import-"));
    if (workName.isEmpty())
        return failedWrite(record.lacksRoom());
    const QString workPath = data.dataDirectory() + QLatin1Char('/') + workName;
    bool handedOver = false;
    const auto dropWork = qScopeGuard([&] {
        if (!handedOver && PackageDataRecord::removeFolder(workPath))
            record.drop(QStringList{workName});
    });
    const QString staging = PackageImportWork::newFolder(workPath);
    for (const QString& folder : {staging, PackageImportWork::oldFolder(workPath)}) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0)
            return failedWrite(PackageStoredFile::isNoRoom(errno));
    }
    PackageWorkSteps::reached(QStringLiteral("work folder"));
    ZipArchiveReader reader;
    if (reader.openArchive(archive) != ZipArchiveReader::NoError)
        return false;
    const QByteArray password = PackageServerSettings().archivePassword();
    reader.setPassword(password);
    reader.setTotalLimit(PackageAppData::MaxRepositorySize);
    // A stop asked for (the window closing) ends an unpacking between two blocks.
    reader.setProgress([cancelled](qint64) { return !cancelled || !*cancelled; });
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
    int unpacked = reader.extractFile(manifestName, staging);
    if (unpacked == ZipArchiveReader::NoSpace)
        return full(diskFullText(data.dataDirectory()));
    // The archive's password is the first thing the manifest's unpacking meets.
    if (unpacked == ZIP_ER_NOPASSWD || unpacked == ZIP_ER_WRONGPASSWD) {
        if (error)
            *error = passwordText(!password.isEmpty());
        return false;
    }
    if (stopped() || unpacked != ZipArchiveReader::NoError)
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
    if (stopped())
        return false;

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
    // What the new content takes on the disk, as the archive states it (the plain manifest in
    // place of the compressed one): an import that cannot fit says so before it writes more.
    qint64 needed = manifest.size();
    for (const Vouched& package : qAsConst(vouched)) {
        qint64 size = 0;
        quint32 stated = 0;
        if (package.name != manifestName && reader.entryInfo(package.name, &size, &stated) == ZipArchiveReader::NoError)
            needed += size;
    }
    const qint64 free = freeBytes(data.dataDirectory());
    if (free >= 0 && free + compressed.size() < needed)
        return full(QStringLiteral("Not enough free disk space in the update data folder %1: the repository unpacks "
                                   "to %2, and %3 are free. Nothing was imported.")
                        .arg(data.dataDirectory(), sizeText(needed), sizeText(free + compressed.size())));
    QString reason;
    int failure = 0;
    if (!PackageStoredFile::replace(stagedManifest, manifest, &reason, {}, &failure))
        return failedWrite(PackageStoredFile::isNoRoom(failure));
    PackageWorkSteps::reached(QStringLiteral("write ") + manifestName);
    // What "ready" will vouch for: the manifest and each package unpacked.
    PackageImportWork::VouchedFiles staged{{manifestName, manifest.size(), bytesCrc32(manifest)}};

    for (const Vouched& package : qAsConst(vouched)) {
        if (package.name == manifestName || !reader.contains(package.name))
            continue;
        reader.setEntryLimit(package.limit);
        unpacked = reader.extractFile(package.name, staging);
        if (unpacked == ZipArchiveReader::NoSpace)
            return full(diskFullText(data.dataDirectory()));
        if (stopped() || unpacked != ZipArchiveReader::NoError)
            return false;
        bool readOk = false;
        const QString path = staging + QLatin1Char('/') + package.name;
        const quint32 checksum = storedFileCrc32(path, &readOk);
        if (!readOk || checksum != package.checksum || stopped())
            return false;
        // A package the manifest names twice is unpacked (and listed) once more.
        const auto same = [&package](const PackageImportWork::VouchedFile& file) { return file.name == package.name; };
        staged.erase(std::remove_if(staged.begin(), staged.end(), same), staged.end());
        staged.append({package.name, QFileInfo(path).size(), checksum});
        PackageWorkSteps::reached(QStringLiteral("unpack ") + package.name);
    }
    reader.closeArchive();
    // The new content takes no name that something of the user's bears (what bears one of its
    // names is read, to know whether it is the program's file).
    QStringList held;
    for (const PackageImportWork::VouchedFile& file : qAsConst(staged)) {
        if (stopped())
            return false;
        held << PackageImportWork::heldNames({file}, record);
    }
    if (!held.isEmpty()) {
        if (error)
            *error = PackageDataRecord::refusalText(data.dataDirectory(), held, QStringLiteral("imported"));
        if (folderFault)
            *folderFault = true;
        return false;
    }
    // From here on the work folder is finished or undone, by this call or the next recovery.
    handedOver = true;
    PackageStoredManifest stored(data.manifestPath(), data.applicationName());
    // The manifest in "new" is the one read above: not read again.
    PackageStoredManifest newManifest(stagedManifest, result);
    int moveFailure = 0;
    const bool ok = PackageImportWork::replaceContentWith(data.dataDirectory(), workPath, data.applicationName(),
                                                          staged, record, stored, newManifest, cancelled, &moveFailure);
    const bool workLeft = PackageDataEntries::occupied(workPath);
    if (!workLeft)
        record.drop(QStringList{workName});
    if (ok)
        return true;
    // What the data directory held is back; or else (a step of the way back failed too) the work
    // folder with both contents stays for the next start to finish.
    if (workLeft)
        return full(failureText(data.dataDirectory(), moveFailure, true));
    if (stopped())
        return false;
    if (PackageStoredFile::isNoRoom(moveFailure) || freeBytes(data.dataDirectory()) == 0)
        return full(diskFullText(data.dataDirectory()));
    // Another failure of the system's: a folder that could not be listed, a rename.
    if (moveFailure != 0)
        return full(failureText(data.dataDirectory(), moveFailure, false));
    return false;
}

QString PackageRepositoryImport::passwordText(bool passwordSet)
{
    return passwordSet ? QStringLiteral("The repository is protected with another password than the archive password "
                                        "set: nothing was imported.")
                       : QStringLiteral("The repository is protected with a password, and no archive password is "
                                        "set: nothing was imported.");
}

QString PackageRepositoryImport::failureText(const QString& data, int failure, bool workLeft)
{
    const QString why = failure != 0 ? qt_error_string(failure) : QStringLiteral("a step failed");
    return workLeft ? QStringLiteral("The import into the update data folder %1 could not be completed (%2): it is "
                                     "completed or undone the next time Tarsil starts.")
                          .arg(data, why)
                    : QStringLiteral("The import into the update data folder %1 could not be completed (%2): "
                                     "nothing was imported.")
                          .arg(data, why);
}
