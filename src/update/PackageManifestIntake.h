#pragma once

#include "update/PackageFileEntry.h"
#include "update/PackageFirmwareEntry.h"
#include "update/PackageUpdaterResult.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>

// What the online check does with the manifest it has downloaded, with the package lock held:
// uncompresses it and reads it as a manifest, finds the packages whose stored copy is missing or
// differs from the manifest's checksum (a file package whose name no file can bear ends the
// check there: "Unable to save file package ..."), and, unless something the program did not write bears a
// name the update needs (the manifest's or such a package's), stores the manifest
// in the data directory and removes the file packages that the manifest it replaces named and it
// does not (PackageAppData::removeUnnamedFilePackages). A manifest may be large (16 MiB of text
// to read, packages of 128 MiB to checksum): the check runs this in a worker thread, so that the
// window goes on meanwhile; each file is read once (a manifest names each once), and the work
// stops when it is cancelled, between two files or in the reading of one (a stored file may be
// of any size: one the user put under a package's name). Touches files only.
//
// The offline check reads the stored manifest in such a worker too (readStored).
class PackageManifestIntake
{
public:
    struct Outcome
    {
        // The manifest as read, or why it is refused (then nothing was stored).
        PackageUpdaterResult result;
        // What is to be downloaded: file packages in the manifest's order, device packages.
        QVector<PackageFileEntry> fileDownloads;
        QVector<PackageFirmwareEntry> deviceDownloads;
        // What the data directory holds once the manifest is stored (PackageAppData::storedBytes),
        // counted here: the check keeps that count as it stores packages, so that the window's
        // thread never walks the data directory (which may hold anything).
        qint64 storedBytes = 0;
    };

    // cancelled, when given and set (the check's downloader going with the window), stops the
    // work, between two files or in the reading of one, before anything is stored: the data
    // directory stays as it was. (What storing the manifest and removing the packages it no longer
    // names read, the program's own files, was read before.)
    static Outcome take(const QString& applicationName, const QString& subdirectory, const QByteArray& downloaded,
                        const std::atomic<bool>* cancelled = nullptr);

    // What the offline check does, with the package lock held: reads the stored manifest (nothing
    // to download). None stored: "Update information not available." and visitText; one that
    // cannot be read, is empty or larger than a manifest may be: "Invalid update information."
    // and visitText; otherwise the manifest as read, or why it is refused.
    static Outcome readStored(const QString& applicationName, const QString& subdirectory, const QString& visitText);
};
