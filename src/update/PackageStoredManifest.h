#pragma once

#include "update/PackageUpdaterResult.h"

#include <QSet>
#include <QString>

// A manifest file as one piece of work (a recovery at the lock, an import) needs it: the data
// directory's, or the one in an import's "new": read and parsed the first time it is asked for,
// and not again however many work folders ask. Not ok when there is none or it does not read.
class PackageStoredManifest
{
public:
    PackageStoredManifest(const QString& path, const QString& applicationName);
    // The file at path, which the caller has just read as result: it is not read again.
    PackageStoredManifest(const QString& path, const PackageUpdaterResult& result);

    const QString& path() const { return m_path; }
    const PackageUpdaterResult& result();
    // The names its packages bear in the data directory, with their archives'
    // (PackageAppData::packageNames); empty when it does not read.
    const QSet<QString>& packageNames();

private:
    void take(const PackageUpdaterResult& result);

    QString m_path;
    QString m_applicationName;
    bool m_read = false;
    PackageUpdaterResult m_result;
    QSet<QString> m_names;
};
