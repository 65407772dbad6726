// Points the program's settings, data and temporary folders into root (a test's temporary
// folder) and sets the program's organisation and application names, so that a test touches no
// real settings or packages and takes a package lock of its own.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

namespace TestProgramFolders {

inline bool useFoldersIn(const QString& root)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    // The package lock lies in the data folder; other temporary files go to a folder of the test's.
    if (!QDir().mkpath(root + QStringLiteral("/tmp")))
        return false;
    qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
    return true;
}

} // namespace TestProgramFolders
