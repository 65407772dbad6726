#include "update/PackageManifestIntake.h"

#include "settings/XmlScriptAttribute.h"
#include "update/PackageAppData.h"
#include "update/PackageDataRecord.h"
#include "update/PackageDecompressor.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageWorkSteps.h"
#include "update/UpdaterManifest.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

PackageManifestIntake::Outcome PackageManifestIntake::take(const QString& applicationName,
                                                           const QString& subdirectory, const QByteArray& downloaded,
                                                           const std::atomic<bool>* cancelled)
{
    Outcome outcome;
    QString refusal;
    const QByteArray manifest = PackageDecompressor::uncompress(downloaded, PackageDecompressor::ManifestLimit, &refusal);
    if (!refusal.isEmpty()) {
        outcome.result.setError(UpdaterManifest::invalidText() + QLatin1Char(' ') + refusal);
        return outcome;
    }
    outcome.result = PackageUpdaterManifest().parse(manifest, applicationName);
    if (!outcome.result.ok)
        return outcome;

    const PackageAppData data(applicationName, subdirectory);
    const auto stopped = [&] {
        if (!cancelled || !*cancelled)
            return false;
        outcome.result.setError(QStringLiteral("Operation canceled"));
        outcome.fileDownloads.clear();
        outcome.deviceDownloads.clear();
        return true;
    };
    // The packages whose stored copy is missing or differs.
    for (const PackageFileEntry& entry : qAsConst(outcome.result.files)) {
        if (stopped())
            return outcome;
        bool ok = false;
        if (!data.packageExists(entry) || data.packageChecksum(entry, &ok, cancelled) != entry.checksum || !ok)
            outcome.fileDownloads.append(entry);
    }
    for (const PackageFirmwareEntry& entry : qAsConst(outcome.result.firmware)) {
        if (stopped())
            return outcome;
        const DeviceProductId id(entry.deviceId, entry.deviceVersion);
        bool ok = false;
        if (!data.firmwarePackageExists(id) || data.firmwarePackageChecksum(id, &ok, cancelled) != entry.checksum
            || !ok)
            outcome.deviceDownloads.append(entry);
    }

    // A file package whose archive's partial file no file can bear ("<archive>.<token>.part"; a
    // manifest may give a name of megabytes) can never be stored: the check ends before anything
    // is downloaded, with the message it would end with, that of the first package it would
    // fetch.
    const int partSuffix = QStringLiteral(".0123456789abcdef0123456789abcdef.part").size();
    for (auto it = outcome.fileDownloads.crbegin(); it != outcome.fileDownloads.crend(); ++it) {
        if (QFile::encodeName(it->archiveName()).size() + partSuffix > NAME_MAX) {
            outcome.result.setError(
                QStringLiteral("Unable to save file package %1.").arg(XmlScriptReading::quoted(it->archiveName())));
            outcome.fileDownloads.clear();
            outcome.deviceDownloads.clear();
            return outcome;
        }
    }

    // The names the update writes: each must be free or the program's. A file of the user's
    // under one of them stays as it is, and the check stores nothing.
    PackageDataRecord record = data.record(cancelled);
    if (stopped())
        return outcome;
    QStringList held;
    if (!record.isUsable()) {
        held << PackageDataRecord::FileName;
    } else {
        QStringList needed{QFileInfo(data.manifestPath()).fileName()};
        for (const PackageFirmwareEntry& entry : qAsConst(outcome.deviceDownloads))
            needed << PackageAppData::firmwarePackageName(DeviceProductId(entry.deviceId, entry.deviceVersion));
        for (const PackageFileEntry& entry : qAsConst(outcome.fileDownloads))
            needed << entry.packageName();
        for (const QString& name : qAsConst(needed)) {
            if (!record.mayTake(name) && !held.contains(name))
                held << name;
        }
    }
    // A file whose reading the stop cut short is no file of the user's.
    if (stopped())
        return outcome;
    if (!held.isEmpty()) {
        outcome.result.setError(
            PackageDataRecord::refusalText(data.dataDirectory(), held, QStringLiteral("downloaded")));
        outcome.fileDownloads.clear();
        outcome.deviceDownloads.clear();
        return outcome;
    }

    // The packages the replaced manifest named that this one does not go once it is stored. Whether
    // each is still the program's file is read now, while a stop still leaves everything as it
    // was: the content read is remembered, and their removal reads nothing again.
    const PackageUpdaterResult previous = data.storedManifest();
    if (previous.ok) {
        for (const QString& name : data.unnamedFilePackages(previous, outcome.result)) {
            if (stopped())
                return outcome;
            record.owns(name);
        }
    }
    if (stopped())
        return outcome;

    // What a data directory without a record was found to hold is written now, not found again,
    // and stays.
    if (record.isAdopted())
        record.write();
    bool noRoom = false;
    if (!data.writeManifest(manifest, &noRoom)) {
        // Nothing is fetched for a manifest that is not stored, nor dropped for it.
        const QString failure = QStringLiteral("Unable to save the update manifest.");
        outcome.result.setError(noRoom ? data.noRoomText(failure) : failure);
        outcome.fileDownloads.clear();
        outcome.deviceDownloads.clear();
        return outcome;
    }
    data.removeUnnamedFilePackages(previous, outcome.result);
    outcome.storedBytes = data.storedBytes(cancelled);
    PackageWorkSteps::reached(QStringLiteral("store ") + QFileInfo(data.manifestPath()).fileName());
    return outcome;
}

PackageManifestIntake::Outcome PackageManifestIntake::readStored(const QString& applicationName,
                                                                 const QString& subdirectory, const QString& visitText)
{
    Outcome outcome;
    const PackageAppData data(applicationName, subdirectory);
    if (!data.manifestExists()) {
        outcome.result.setError(QStringLiteral("Update information not available.") + visitText);
    } else {
        const QByteArray manifest = data.readManifest();
        if (manifest.isEmpty())
            outcome.result.setError(QStringLiteral("Invalid update information.") + visitText);
        else
            outcome.result = PackageUpdaterManifest().parse(manifest, applicationName);
    }
    PackageWorkSteps::reached(QStringLiteral("read ") + QFileInfo(data.manifestPath()).fileName());
    return outcome;
}
