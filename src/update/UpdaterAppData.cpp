#include "update/UpdaterAppData.h"

#include <QDir>
#include <QStandardPaths>

UpdaterAppData::UpdaterAppData(const QString& applicationName, const QString& subdirectory)
    : m_applicationName(applicationName),
      m_dataDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
    if (!subdirectory.isEmpty())
        m_dataDirectory += QLatin1Char('/') + subdirectory;
    // A relative location (from a relative XDG_DATA_HOME or HOME) is taken from the working
    // folder, where the folder is made: the same folder whatever looks at it later.
    if (!m_dataDirectory.isEmpty() && QDir::isRelativePath(m_dataDirectory))
        m_dataDirectory = QDir::cleanPath(QDir(m_dataDirectory).absolutePath());
    // A directory that cannot be made shows later as missing files.
    QDir().mkpath(m_dataDirectory);
}

UpdaterAppData::~UpdaterAppData() {}
