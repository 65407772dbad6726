#include "update/PackageDataEntries.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

const QDir::Filters PackageDataEntries::ListedEntries = QDir::Files | QDir::Dirs | QDir::Drives;
const QDir::Filters PackageDataEntries::AllEntries =
    PackageDataEntries::ListedEntries | QDir::Hidden | QDir::System;

bool PackageDataEntries::renameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void PackageDataEntries::clearEntries(const QString& path, QDir::Filters filters)
{
    const QFileInfoList entries = QDir(path).entryInfoList(filters | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = entry.absoluteFilePath();
        if (entry.isSymLink()) {
            QFile::remove(entryPath);
        } else if (entry.isDir()) {
            clearEntries(entryPath, filters);
            QDir().rmdir(entryPath);
        } else {
            QFile::remove(entryPath);
        }
    }
}

void PackageDataEntries::removeTree(const QString& path)
{
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return;
    clearEntries(path, AllEntries);
    QDir().rmdir(path);
}

bool PackageDataEntries::occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QStringList PackageDataEntries::namesIn(const QString& path, QDir::Filters filters)
{
    return QDir(path).entryList(filters | QDir::NoDotAndDotDot);
}

PackageDataEntries::Part PackageDataEntries::partAt(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? Part::None : Part::Other;
    if (S_ISDIR(status.st_mode))
        return Part::Folder;
    return S_ISREG(status.st_mode) ? Part::File : Part::Other;
}
