/*
 * Finds out whether a process holds an interface's serial node open, by comparing names.
 * serialNodes() turns the interface's place on the bus into /dev paths through sysfs; check() then
 * walks the process list and compares the link target of each open descriptor with those paths.
 * The first match ends the search as Held; otherwise the count of processes that could not be
 * fully examined decides between Unknown and Free.
 */
#include "ftdi/LibFtdiPortUsage.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <cerrno>
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

namespace {

// Picks the process folders and descriptor links out of a listing: "1234" passes, while "self",
// "." and ".." do not.
bool allDigits(const char* name)
{
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

} // namespace

QStringList LibFtdiPortUsage::serialNodes(const QString& sysfsRoot, int bus,
                                          const QByteArray& portPath, int interfaceNumber)
{
    // The interface's folder is "<bus>-<port path>:<configuration>.<interface>".
    const QString pattern = QString::number(bus) + QLatin1Char('-') + QString::fromLatin1(portPath)
                            + QStringLiteral(":*.") + QString::number(interfaceNumber);
    // Bus 1, port path 1.4 and interface 0 give "1-1.4:*.0", which matches "1-1.4:1.0" but not
    // "1-1.4.2:1.0", a device one hub further down.
    QStringList nodes;
    const QDir root(sysfsRoot);
    for (const QString& interfaceDir : root.entryList({ pattern }, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(root.filePath(interfaceDir));
        for (const QString& tty : dir.entryList({ QStringLiteral("ttyUSB*") },
                                                QDir::Dirs | QDir::NoDotAndDotDot))
            nodes.append(QStringLiteral("/dev/") + tty);
    }
    return nodes;
}

LibFtdiPortUsage::Result LibFtdiPortUsage::check(const QString& sysfsRoot, const QString& procRoot,
                                                 int bus, const QByteArray& portPath,
                                                 int interfaceNumber)
{
    Result result;
    result.nodes = serialNodes(sysfsRoot, bus, portPath, interfaceNumber);
    if (result.nodes.isEmpty())
        return result; // no serial driver bound: nothing to hang up

    QVector<QByteArray> nodes;
    for (const QString& node : qAsConst(result.nodes))
        nodes.append(QFile::encodeName(node));
    const QByteArray procPath = QFile::encodeName(procRoot);
    DIR* proc = opendir(procPath.constData());
    if (!proc) {
        // Without a process list nothing was examined, so the answer cannot be Free; the count of
        // 1 keeps Unknown paired with a non-zero unreadable.
        result.state = Unknown;
        result.unreadable = 1;
        return result;
    }
    while (dirent* process = readdir(proc)) {
        if (!allDigits(process->d_name))
            continue;
        const QByteArray fdPath = procPath + QByteArray("/") + QByteArray(process->d_name) + QByteArray("/fd");
        DIR* fds = opendir(fdPath.constData());
        if (!fds) {
            // A process that ended meanwhile holds nothing; any other failure (another user's
            // process) leaves the answer open.
            if (errno != ENOENT)
                ++result.unreadable;
            continue;
        }
        // A flag rather than a direct increment, so that a process with several unreadable links
        // counts once.
        bool unreadable = false;
        while (dirent* fd = readdir(fds)) {
            if (!allDigits(fd->d_name))
                continue;
            const QByteArray link = fdPath + QByteArray("/") + QByteArray(fd->d_name);
            char target[PATH_MAX];
            const ssize_t n = readlink(link.constData(), target, sizeof(target) - 1);
            if (n < 0) {
                if (errno != ENOENT) // closed meanwhile: not ours to care about
                    unreadable = true;
                continue;
            }
            // readlink() does not terminate the target, so the length comes from n. The whole path
            // must be equal: "/dev/ttyUSB1" does not match "/dev/ttyUSB10".
            const QByteArray path(target, int(n));
            for (int i = 0; i < nodes.size(); ++i) {
                if (path == nodes[i]) {
                    result.state = Held;
                    // nodes was filled from result.nodes in the same order, so the index fits both
                    // lists.
                    result.heldNode = result.nodes[i];
                    result.pid = QByteArray(process->d_name).toLongLong();
                    closedir(fds);
                    closedir(proc);
                    return result;
                }
            }
        }
        closedir(fds);
        if (unreadable)
            ++result.unreadable;
    }
    closedir(proc);
    result.state = result.unreadable > 0 ? Unknown : Free;
    return result;
}
