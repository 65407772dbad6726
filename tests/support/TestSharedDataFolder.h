// The update data folder made to lead to a folder of the user's files: as a link, or as a bind
// mount (which no path comparison finds). A bind mount is made in a mount namespace of the test
// process's own, with its mounts private, so that nothing it mounts is seen outside the test and
// all of it goes when the test ends; only a process with the right to make one (root, or
// CAP_SYS_ADMIN) may enter it. bindMountRefusal says why not where the machine refuses.
// Processes the test forks later share its namespace. With them, helpers to write and compare
// the user's files.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace TestSharedDataFolder {

const QString Link = QStringLiteral("link");
const QString BindMount = QStringLiteral("bind mount");

// Empty once the test process is in a mount namespace of its own; else why it cannot be.
inline QString bindMountRefusal()
{
    static const QString refusal = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no mount namespace of the test's own: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("the mounts cannot be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }();
    return refusal;
}

// Undoes share: a link goes, a bind mount is taken off (the folder under it stays).
inline void release(const QString& data)
{
    if (QFileInfo(data).isSymLink())
        QFile::remove(data);
    else if (bindMountRefusal().isEmpty())
        ::umount2(QFile::encodeName(data).constData(), MNT_DETACH);
}

// Makes the data folder data lead to target: a link in its place, or target mounted on it
// ("bind mount", bindMountRefusal having said yes).
inline bool share(const QString& data, const QString& target, const QString& how)
{
    // What the folder held goes, never what it led to.
    release(data);
    if (QFileInfo(data).isSymLink() || !QDir(data).removeRecursively())
        return false;
    if (how == Link)
        return QFile::link(target, data);
    return bindMountRefusal().isEmpty() && QDir().mkpath(data)
           && ::mount(QFile::encodeName(target).constData(), QFile::encodeName(data).constData(), nullptr, MS_BIND,
                      nullptr)
                  == 0;
}

// Writes each file (with its folders) below folder.
inline bool writeFiles(const QString& folder, const QMap<QString, QByteArray>& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(folder + QLatin1Char('/') + it.key());
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

// Every file below the folder (hidden ones included) with what it holds, by its path relative to
// the folder; the names in leftOut are left out.
inline QMap<QString, QByteArray> filesBelow(const QString& path, const QStringList& leftOut = QStringList())
{
    QMap<QString, QByteArray> files;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QDir(path).relativeFilePath(it.next());
        QFile file(it.filePath());
        if (!leftOut.contains(name))
            files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

} // namespace TestSharedDataFolder
