#include "updater/TarsilUpdaterFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file descriptor closed when it goes out of scope.
struct Descriptor
{
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // 0, or the error that closing reported.
    int close()
    {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }

    int fd;
};

const quint32* crcTable()
{
    static quint32 table[256];
    static bool built = false;
    if (!built) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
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
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::link(const QString& from, const QString& to)
{
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::copy(const QString& from, const QString& to)
{
    const Descriptor source(::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.fd < 0)
        return errno;
    Descriptor target(
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (target.fd < 0)
        return errno;
    char block[65536];
    for (;;) {
        const ssize_t count = ::read(source.fd, block, sizeof block);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            break;
        for (ssize_t written = 0; written < count;) {
            const ssize_t done = ::write(target.fd, block + written, size_t(count - written));
            if (done < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            written += done;
        }
    }
    // A full disk may only show when the data is flushed or the file is closed.
    if (::fsync(target.fd) != 0)
        return errno;
    return target.close();
}

int TarsilUpdaterFiles::setPermissions(const QString& path, QFileDevice::Permissions permissions)
{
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
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0 ? 0 : errno;
}

int TarsilUpdaterFiles::rename(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

bool TarsilUpdaterFiles::exists(const QString& path)
{
    return QFileInfo::exists(path);
}

QFileDevice::Permissions TarsilUpdaterFiles::permissions(const QString& path)
{
    return QFile::permissions(path);
}

void TarsilUpdaterFiles::syncDirectory(const QString& path)
{
    Descriptor directory(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd >= 0)
        ::fsync(directory.fd);
}

QByteArray TarsilUpdaterFiles::readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

quint32 TarsilUpdaterFiles::crc32(const QString& path, bool* ok)
{
    if (ok)
        *ok = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const quint32* table = crcTable();
    quint32 crc = 0xFFFFFFFFu;
    char block[1024];
    for (;;) {
        const qint64 count = file.read(block, sizeof block);
        if (count < 0)
            return 0;
        if (count == 0)
            break;
        for (qint64 i = 0; i < count; ++i)
            crc = (crc >> 8) ^ table[(crc ^ quint8(block[i])) & 0xFFu];
    }
    if (ok)
        *ok = true;
    return ~crc;
}
