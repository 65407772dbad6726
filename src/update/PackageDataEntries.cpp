/*
 * Looks at, lists and removes directory entries by what bears the name, mostly through POSIX
 * calls, so that a link met on the way is not mistaken for what it leads to. The removals that
 * take a whole folder open it once and pass the descriptor to clearFolder, which works down
 * relative to it. Listings go through rawNames as well, and only list turns the raw bytes into
 * text. partAt settles what an unopened path bears, and errno carries the reason for a failed
 * listing out to the caller.
 */
#include "update/PackageDataEntries.h"

#include "update/PackageWorkSteps.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names in the open folder, as the system gives them; false when it cannot be listed.
bool rawNames(int folder, QVector<QByteArray>* names)
{
    // closedir closes the descriptor fdopendir took over, so a duplicate is handed in and the
    // caller's stays usable. Both share one read position, hence the rewind.
    const int listing = ::dup(folder);
    if (listing < 0)
        return false;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return false;
    }
    ::rewinddir(dir);
    // The end of the listing and a failure both give no entry: errno tells them apart.
    int failure = 0;
    for (;;) {
        // readdir leaves errno untouched at the end, so an older value would pass for a failure.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failure = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    // closedir may have changed errno, which list passes on.
    errno = failure;
    return failure == 0;
}

// Removes everything inside the open folder but the entry named kept (when not empty): links and
// other entries themselves, folders with what they hold. False when something stays.
bool clearFolder(int folder, const QByteArray& kept = QByteArray())
{
    QVector<QByteArray> names;
    if (!rawNames(folder, &names))
        return false;
    // One failure does not end the loop: whatever else can go still goes.
    bool ok = true;
    for (const QByteArray& name : qAsConst(names)) {
        // Spared at this level only, as the recursion passes no name: with "token" kept, "token"
        // stays but "new/token" goes.
        if (!kept.isEmpty() && name == kept)
            continue;
        struct stat status;
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since the listing counts as removed.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // Should a link have taken the name since fstatat, the open fails instead of clearing
            // the link's target.
            const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                ok = false;
                continue;
            }
            const bool cleared = clearFolder(inner);
            ::close(inner);
            if (!cleared || ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(folder, name.constData(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

} // namespace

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
        // Must come before isDir, which follows links and would have the target's content cleared.
        if (entry.isSymLink()) {
            QFile::remove(entryPath);
        } else if (entry.isDir()) {
            clearEntries(entryPath, filters);
            // Fails on a folder that still holds something the filters leave out, such as a hidden
            // file under ListedEntries; that folder stays.
            QDir().rmdir(entryPath);
        } else {
            QFile::remove(entryPath);
        }
    }
}

bool PackageDataEntries::removeTree(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A path that nothing bears counts as removed; a file, a link or an unreadable folder does
    // not.
    if (folder < 0)
        return partAt(path) == Part::None;
    const bool cleared = clearFolder(folder);
    ::close(folder);
    return cleared && ::rmdir(name.constData()) == 0;
}

bool PackageDataEntries::clearFolderBut(const QString& path, const QString& kept)
{
    const int folder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return partAt(path) == Part::None;
    const bool cleared = clearFolder(folder, QFile::encodeName(kept));
    ::close(folder);
    return cleared;
}

bool PackageDataEntries::removeEntry(const QString& path)
{
    const Part part = partAt(path);
    if (part == Part::None || part == Part::Folder)
        return true;
    // Also reached when partAt could not look at the path; unlink's own result then decides.
    return ::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT;
}

bool PackageDataEntries::occupied(const QString& path)
{
    return partAt(path) != Part::None;
}

QStringList PackageDataEntries::namesIn(const QString& path, bool* allText, Listing listing)
{
    QStringList names;
    list(path, &names, allText, listing);
    return names;
}

bool PackageDataEntries::list(const QString& path, QStringList* names, bool* allText, Listing listing)
{
    // Set before anything can fail, so after a failure it says nothing about the names.
    if (allText)
        *allText = true;
    names->clear();
    if (const int injected = PackageWorkSteps::fault(QStringLiteral("list ") + path)) {
        errno = injected;
        return false;
    }
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (listing == FollowLink ? 0 : O_NOFOLLOW));
    if (folder < 0)
        return false;
    QVector<QByteArray> raw;
    const bool listed = rawNames(folder, &raw);
    // Saved because close may overwrite it.
    const int failure = errno;
    ::close(folder);
    if (!listed) {
        errno = failure;
        return false;
    }
    for (const QByteArray& name : qAsConst(raw)) {
        const QString decoded = QFile::decodeName(name);
        // A name must survive the round trip, or a path built from the text would miss the entry:
        // in UTF-8, a lone byte FF decodes to a replacement character that encodes to three other
        // bytes.
        if (QFile::encodeName(decoded) == name)
            *names << decoded;
        else if (allText)
            *allText = false;
    }
    names->sort();
    return true;
}

PackageDataEntries::Part PackageDataEntries::partAt(const QString& path)
{
    // A failed look for another reason, such as a folder that may not be searched, gives Other, so
    // occupied does not report the name as free.
    struct stat status;
    // A name longer than the system allows bears nothing either.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT || errno == ENAMETOOLONG ? Part::None : Part::Other;
    if (S_ISDIR(status.st_mode))
        return Part::Folder;
    return S_ISREG(status.st_mode) ? Part::File : Part::Other;
}
