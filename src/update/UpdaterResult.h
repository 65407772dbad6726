#pragma once

#include "update/PackageFileEntry.h"

#include <QString>
#include <QVector>

// The outcome of reading an update manifest: an ok flag with the reason of a failure, the
// manifest version (1 or 2), the program version it offers, its file entries in document order
// and the release notes. What was read before a failure stays.
class UpdaterResult
{
public:
    UpdaterResult();
    virtual ~UpdaterResult();
    UpdaterResult(const UpdaterResult&) = default;
    UpdaterResult& operator=(const UpdaterResult&) = default;

    // Stores the reason and clears ok.
    void setError(const QString& message);

    bool ok;
    QString message;
    int manifestVersion;
    int majorVersion;
    int minorVersion;
    QVector<PackageFileEntry> files;
    QString releaseNotes;
};
