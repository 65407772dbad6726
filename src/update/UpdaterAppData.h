#pragma once

#include <QString>

// The per-user directory that holds what the update functions download or import: the
// application's writable data location (organisation "Orvane", application "Tarsil"), followed by
// a subdirectory when one is given; a relative location (a relative HOME or XDG_DATA_HOME) is
// taken from the working folder. Constructing the object creates the directory.
class UpdaterAppData
{
public:
    UpdaterAppData(const QString& applicationName, const QString& subdirectory);
    virtual ~UpdaterAppData();

    QString applicationName() const { return m_applicationName; }
    // Absolute, without a trailing "/".
    QString dataDirectory() const { return m_dataDirectory; }

private:
    QString m_applicationName;
    QString m_dataDirectory;
};
