#include "update/PackageStoredFile.h"

#include "update/RegularFileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PackageStoredFile::exists(const QString& path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

bool PackageStoredFile::read(const QString& path, qint64 maxSize, QByteArray* bytes)
{
    bytes->clear();
    const RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    if (file.fd < 0)
        return false;

    // Read up to one byte past the limit: a larger file is refused.
    QByteArray contents;
    char block[4096];
    while (contents.size() <= maxSize) {
        const ssize_t count = ::read(file.fd, block, size_t(qMin<qint64>(sizeof block, maxSize + 1 - contents.size())));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            break;
        contents.append(block, int(count));
    }
    if (contents.size() > maxSize)
        return false;
    *bytes = contents;
    return true;
}

bool PackageStoredFile::replace(const QString& path, const QByteArray& bytes, QString* error,
                                const std::function<bool(const QString& newFile)>& beforeRename, int* failure)
{
    if (failure)
        *failure = 0;
    // A new name beside the file that nothing else uses: O_EXCL refuses any entry there, a link
    // included.
    QString temporaryPath;
    RegularFileDescriptor file(-1);
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporaryPath = path + QStringLiteral(".%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        file.fd = ::open(QFile::encodeName(temporaryPath).constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file.fd < 0 && errno != EEXIST)
            break;
    }
    if (file.fd < 0) {
        if (failure)
            *failure = errno;
        *error = qt_error_string(errno);
        return false;
    }

    int result = RegularFileDescriptor::writeAll(file.fd, bytes.constData(), bytes.size());
    // A full disk may only show when the data is flushed or the file is closed.
    if (result == 0 && ::fsync(file.fd) != 0)
        result = errno;
    const int closed = file.close();
    if (result == 0)
        result = closed;
    if (result == 0 && beforeRename && !beforeRename(temporaryPath)) {
        ::unlink(QFile::encodeName(temporaryPath).constData());
        error->clear();
        return false;
    }
    // rename(2) replaces the entry itself, whatever it is (a link is not followed); a folder
    // under the name fails.
    if (result == 0 && ::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(path).constData()) != 0)
        result = errno;
    if (result != 0) {
        ::unlink(QFile::encodeName(temporaryPath).constData());
        if (failure)
            *failure = result;
        *error = qt_error_string(result);
        return false;
    }

    // The new entry of the folder goes to the disk as well.
    syncFolder(QFileInfo(path).absolutePath());
    return true;
}

bool PackageStoredFile::moveOver(const QString& from, const QString& to)
{
    if (!sync(from))
        return false;
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    syncFolder(QFileInfo(to).absolutePath());
    return true;
}

bool PackageStoredFile::sync(const QString& path, int* failure)
{
    RegularFileDescriptor file(RegularFileDescriptor::openRegular(path));
    const int result = file.fd < 0 ? errno : ::fsync(file.fd) != 0 ? errno : file.close();
    if (result != 0 && failure)
        *failure = result;
    return result == 0;
}

bool PackageStoredFile::isNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

bool PackageStoredFile::isNoRoom(const QFileDevice& file)
{
    // A file tells its failure by the system's text for the error number.
    return file.error() != QFileDevice::NoError
           && (file.errorString() == qt_error_string(ENOSPC) || file.errorString() == qt_error_string(EDQUOT));
}

void PackageStoredFile::syncFolder(const QString& path)
{
    const RegularFileDescriptor folder(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd >= 0)
        ::fsync(folder.fd);
}
