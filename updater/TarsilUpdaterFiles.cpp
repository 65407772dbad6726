/*
 * Performs the updater's file steps through system calls, so that a failed step can hand its errno
 * value straight to the caller. Paths are first turned into the system's byte form with
 * QFile::encodeName. The functions that read contents (copy, readAll and crc32) open through
 * openRegular and call readSome until it returns 0, since one read may deliver less than was asked
 * for.
 */
#include "updater/TarsilUpdaterFiles.h"

#include "update/RegularFileDescriptor.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads up to size bytes, retrying where a signal interrupted; the count, 0 at the end, or -1.
ssize_t readSome(int fd, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        // A short count is passed on as it is; only EINTR leads to another attempt.
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

const quint32* crcTable()
{
    static quint32 table[256];
    static bool built = false;
    if (!built) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            // One step for each bit, lowest first. For n = 128, seven shifts give 1 and the eighth
            // step gives 0xEDB88320, so table[128] is the polynomial itself.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    return table;
}

} // namespace

TarsilUpdaterFiles::~TarsilUpdaterFiles() {}

int TarsilUpdaterFiles::remove(const QString& path)
{
    // The encoded name is a temporary that lives to the end of the whole expression, so its
    // pointer stays valid during the call and errno is read before the name is freed.
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::link(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::copy(const QString& from, const QString& to)
{
    const RegularFileDescriptor source(RegularFileDescriptor::openRegular(from));
    if (source.fd < 0)
        return errno;
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so nothing already
    // there is overwritten.
    RegularFileDescriptor target(
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (target.fd < 0)
        return errno;
    char block[65536];
    for (;;) {
        const ssize_t count = readSome(source.fd, block, sizeof block);
        if (count < 0)
            return errno;
        if (count == 0)
            break;
        // Only the count bytes just read are written, as the last block is usually not full.
        const int error = RegularFileDescriptor::writeAll(target.fd, block, count);
        if (error != 0)
            return error;
    }
    // A full disk may only show when the data is flushed or the file is closed.
    if (::fsync(target.fd) != 0)
        return errno;
    return target.close();
}

int TarsilUpdaterFiles::setPermissions(const QString& path, QFileDevice::Permissions permissions)
{
    // Starting from zero means that permissions not asked for are taken away. chmod ignores the
    // umask, so the file gets this mode exactly.
    mode_t mode = 0;
    // The "User" permissions describe the current user's access, not the file's mode.
    if (permissions & QFileDevice::ReadOwner)
        mode |= S_IRUSR;
    if (permissions & QFileDevice::WriteOwner)
        mode |= S_IWUSR;
    if (permissions & QFileDevice::ExeOwner)
        mode |= S_IXUSR;
    if (permissions & QFileDevice::ReadGroup)
        mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup)
        mode |= S_IWGRP;
    if (permissions & QFileDevice::ExeGroup)
        mode |= S_IXGRP;
    if (permissions & QFileDevice::ReadOther)
        mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther)
        mode |= S_IWOTH;
    if (permissions & QFileDevice::ExeOther)
        mode |= S_IXOTH;
    // chmod(2) follows a link: the type is checked first, on the name itself.
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return S_ISLNK(status.st_mode) ? ELOOP : EINVAL;
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::rename(const QString& from, const QString& to)
{
    // rename(2) works within one file system only and fails with EXDEV across two.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

bool TarsilUpdaterFiles::exists(const QString& path)
{
    // This follows links, so a dangling link counts as missing although its name is taken.
    return QFileInfo::exists(path);
}

bool TarsilUpdaterFiles::isRegularFile(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

QFileDevice::Permissions TarsilUpdaterFiles::permissions(const QString& path)
{
    // The result also holds the "User" flags, which setPermissions ignores, so it can be passed on
    // unchanged.
    return QFile::permissions(path);
}

void TarsilUpdaterFiles::syncDirectory(const QString& path)
{
    // fsync needs a descriptor, and a directory can be opened for reading only.
    RegularFileDescriptor directory(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

QByteArray TarsilUpdaterFiles::readAll(const QString& path, qint64 maxSize)
{
    const RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    if (file.fd < 0)
        return QByteArray();
    QByteArray bytes;
    char block[65536];
    // The one byte beyond maxSize tells a full file from one too large. With maxSize 100, a file
    // of 100 bytes yields 100, then 0, and is returned; a longer one reaches 101 and ends the loop
    // with an empty result.
    while (bytes.size() <= maxSize) {
        const ssize_t count = readSome(file.fd, block, size_t(qMin<qint64>(sizeof block, maxSize + 1 - bytes.size())));
        if (count < 0)
            return QByteArray();
        if (count == 0)
            return bytes;
        bytes.append(block, int(count));
    }
    return QByteArray();
}

quint32 TarsilUpdaterFiles::crc32(const QString& path, bool* ok)
{
    // Set first, so that each early return reports failure; ok may be null.
    if (ok)
        *ok = false;
    const RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    if (file.fd < 0)
        return 0;
    const quint32* table = crcTable();
    // The register starts with all bits set and is inverted at the end. An empty file thus gives 0
    // with ok true, so 0 alone does not mean failure.
    quint32 crc = 0xFFFFFFFFu;
    char block[1024];
    for (;;) {
        const ssize_t count = readSome(file.fd, block, sizeof block);
        if (count < 0)
            return 0;
        if (count == 0)
            break;
        // The low byte of crc combined with the next byte selects the entry that replaces eight
        // single-bit steps.
        for (ssize_t i = 0; i < count; ++i)
            crc = (crc >> 8) ^ table[(crc ^ quint8(block[i])) & 0xFFu];
    }
    if (ok)
        *ok = true;
    return ~crc;
}
