#include "update/UpdaterAppData.h"

#include <QDir>
#include <QStandardPaths>

UpdaterAppData::UpdaterAppData(const QString& applicationName, const QString& subdirectory)
    : m_applicationName(applicationName),
      m_dataDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
    if (!subdirectory.isEmpty())
        m_dataDirectory += QLatin1Char('/') + subdirectory;
    // A directory that cannot be made shows later as missing files.
    QDir().mkpath(m_dataDirectory);
}

UpdaterAppData::~UpdaterAppData() {}
