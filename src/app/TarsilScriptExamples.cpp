/*
 * Finds a family's example scripts by trying the candidate roots in order. The first existing
 * folder wins, so one beside the executable hides an installed one.
 */
#include "app/TarsilScriptExamples.h"

#include "app/TarsilFamilies.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString TarsilScriptExamples::familyFolderName(int family)
{
    return TarsilFamilies::examplesFolder(family);
}

QStringList TarsilScriptExamples::candidateRoots()
{
    const QString program = QCoreApplication::applicationDirPath();
    return {program + QStringLiteral("/examples"), program + QStringLiteral("/../share/tarsil/examples")};
}

QString TarsilScriptExamples::folder(int family)
{
    const QString name = familyFolderName(family);
    // Without this, an empty name would make the root itself pass as a family's folder.
    if (name.isEmpty())
        return QString();
    for (const QString& root : candidateRoots()) {
        const QFileInfo info(root + QLatin1Char('/') + name);
        if (info.isDir())
            return info.canonicalFilePath();
    }
    return QString();
}
