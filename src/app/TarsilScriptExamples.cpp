#include "app/TarsilScriptExamples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString TarsilScriptExamples::familyFolderName(int family)
{
    switch (family) {
    case 1: return QStringLiteral("tarsil1");
    case 2: return QStringLiteral("tarsil2");
    case 3: return QStringLiteral("alto");
    case 4:
    case 6: return QStringLiteral("generic");
    case 5: return QStringLiteral("trio");
    case 8: return QStringLiteral("calma");
    case 9: return QStringLiteral("wavo");
    case 10: return QStringLiteral("ondo");
    default: return QString();
    }
}

QStringList TarsilScriptExamples::candidateRoots()
{
    const QString program = QCoreApplication::applicationDirPath();
    return {program + QStringLiteral("/examples"), program + QStringLiteral("/../share/tarsil/examples")};
}

QString TarsilScriptExamples::folder(int family)
{
    const QString name = familyFolderName(family);
    if (name.isEmpty())
        return QString();
    for (const QString& root : candidateRoots()) {
        const QFileInfo info(root + QLatin1Char('/') + name);
        if (info.isDir())
            return info.canonicalFilePath();
    }
    return QString();
}
