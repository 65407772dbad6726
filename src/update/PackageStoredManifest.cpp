/*
 * Reads and parses a manifest on first demand and keeps the outcome. Both ways in, a lazy read or
 * a result handed over by the caller, end in take(), which sets the result and the names together.
 */
#include "update/PackageStoredManifest.h"

#include "update/PackageAppData.h"
#include "update/PackageDecompressor.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"

PackageStoredManifest::PackageStoredManifest(const QString& path, const QString& applicationName)
    : m_path(path), m_applicationName(applicationName)
{
}

PackageStoredManifest::PackageStoredManifest(const QString& path, const PackageUpdaterResult& result) : m_path(path)
{
    take(result);
}

const PackageUpdaterResult& PackageStoredManifest::result()
{
    if (!m_read) {
        PackageUpdaterResult read;
        QByteArray bytes;
        if (PackageStoredFile::read(m_path, PackageDecompressor::ManifestLimit, &bytes))
            read = PackageUpdaterManifest().parse(bytes, m_applicationName);
        else
            read.setError(QStringLiteral("Update information not available."));
        take(read);
    }
    return m_result;
}

const QSet<QString>& PackageStoredManifest::packageNames()
{
    // Called for its effect: it fills m_names if nothing has been read yet.
    result();
    return m_names;
}

void PackageStoredManifest::take(const PackageUpdaterResult& result)
{
    // Set for a failed read too, so a missing or refused manifest is not tried again and its names
    // stay empty.
    m_read = true;
    m_result = result;
    if (m_result.ok) {
        const QStringList names = PackageAppData::packageNames(m_result, true);
        m_names = QSet<QString>(names.begin(), names.end());
    }
}
