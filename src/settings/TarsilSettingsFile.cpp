#include "settings/TarsilSettingsFile.h"

#include <QFile>
#include <QFileInfo>

bool TarsilSettingsFile::restrictToOwner(const QString& fileName)
{
    const QFileInfo info(fileName);
    // A link is not followed: whatever it points at is not ours to change.
    if (info.isSymLink() || !info.exists())
        return !info.isSymLink();
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if ((info.permissions() & ~(ownerOnly | QFile::ReadUser | QFile::WriteUser)) == 0)
        return true;
    return QFile::setPermissions(fileName, ownerOnly);
}
