#pragma once

#include <QString>

// The settings file of the program (QSettings, organisation "Orvane", application "Tarsil").
// Besides the global settings it may hold the update server's and the packages' secrets, so it
// is kept readable and writable by its owner only.
class TarsilSettingsFile
{
public:
    // Narrows the file's permissions to read and write for the owner; a missing file is left
    // missing. False when the permissions could not be set.
    static bool restrictToOwner(const QString& fileName);
};
