#include "update/PackageStoredManifest.h"

#include "update/PackageAppData.h"
#include "update/PackageDecompressor.h"
#include "update/PackageStoredFile.h"
#include "update/PackageUpdaterManifest.h"

PackageStoredManifest::PackageStoredManifest(const QString& path, const QString& applicationName)
    : m_path(path), m_applicationName(applicationName)
{
}

const PackageUpdaterResult& PackageStoredManifest::result()
{
    if (!m_read) {
        m_read = true;
        QByteArray bytes;
        if (PackageStoredFile::read(m_path, PackageDecompressor::ManifestLimit, &bytes))
            m_result = PackageUpdaterManifest().parse(bytes, m_applicationName);
        else
            m_result.setError(QStringLiteral("Update information not available."));
        if (m_result.ok) {
            const QStringList names = PackageAppData::packageNames(m_result, true);
            m_names = QSet<QString>(names.begin(), names.end());
        }
    }
    return m_result;
}

const QSet<QString>& PackageStoredManifest::packageNames()
{
    result();
    return m_names;
}
