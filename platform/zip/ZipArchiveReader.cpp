/*
 * Unpacks zip archives through libzip onto disk, refusing entries that would land outside the
 * chosen directory or exceed the size limits. An archive has to be opened before the checking,
 * lookup and extraction calls do anything but fail. Both extraction calls end in extractEntry(),
 * which checks one entry, makes its folders, streams it into a temporary file and renames that
 * into place. It notes what it made in a Made record, which the caller undoes on error. A running
 * total of bytes written is shared by all extractions until the next open.
 */
#include "zip/ZipArchiveReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

const qint64 ZipArchiveReader::DefaultLimit = qint64(1) << 30;

namespace {

// Also sets how often the progress function is called: at most this many bytes lie between two
// calls.
const int BlockSize = 64 * 1024;

int archiveErrorCode(zip_t* archive)
{
    // The result is never 0, as callers would take that for success; when libzip has noted no
    // error, ReadFailed stands in.
    const int code = zip_error_code_zip(zip_get_error(archive));
    return code != ZIP_ER_OK ? code : int(ZipArchiveReader::ReadFailed);
}

// Makes every directory of components below base, noting the ones it made; a component that is
// a link (or anything but a directory) is refused, so nothing is ever written through a link.
int makeDirectories(const QString& base, const QStringList& components, QStringList& made)
{
    QString path = base;
    for (const QString& component : components) {
        // Splitting "a/b/" gives "a", "b" and an empty part, which is skipped here. A ".." is not
        // caught here, so names must have passed isSafeEntryName() first.
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + component;
        const QFileInfo info(path);
        // Asked before exists(), which follows links and says no for a link whose target is
        // missing.
        if (info.isSymLink())
            return ZipArchiveReader::UnsafeEntry;
        if (info.exists()) {
            if (!info.isDir())
                return ZipArchiveReader::WriteFailed;
            continue;
        }
        if (!QDir().mkdir(path))
            return ZipArchiveReader::WriteFailed;
        // Only folders made here are noted, outermost first; undo() relies on that order and so
        // leaves folders that were there before alone.
        made << path;
    }
    return ZipArchiveReader::NoError;
}

// Why writing the file failed: a full disk (or quota) is told apart.
int writeError(const QFileDevice& file)
{
    // QFileDevice offers no errno, only the system's text for it, so the texts are compared.
    const QString reason = file.errorString();
    return reason == qt_error_string(ENOSPC) || reason == qt_error_string(EDQUOT) ? ZipArchiveReader::NoSpace
                                                                                  : ZipArchiveReader::WriteFailed;
}

} // namespace

void ZipArchiveReader::Made::undo() const
{
    // Files go first, since rmdir() removes only empty folders.
    for (const QString& file : files)
        QFile::remove(file);
    // Innermost first; a folder that holds something else stays.
    for (auto it = directories.crbegin(); it != directories.crend(); ++it)
        QDir().rmdir(*it);
}

ZipArchiveReader::ZipArchiveReader()
    : m_archive(nullptr), m_entryLimit(DefaultLimit), m_totalLimit(DefaultLimit), m_totalWritten(0)
{
}

ZipArchiveReader::~ZipArchiveReader()
{
    closeArchive();
}

int ZipArchiveReader::openArchive(const QString& path)
{
    closeArchive();
    m_totalWritten = 0;
    int error = ZIP_ER_OK;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!m_archive)
        return error != ZIP_ER_OK ? error : int(NotOpen);
    return NoError;
}

int ZipArchiveReader::openArchive(int descriptor)
{
    closeArchive();
    m_totalWritten = 0;
    if (descriptor < 0)
        return NotOpen;
    int error = ZIP_ER_OK;
    // On success libzip owns the descriptor and it must not be closed here; on failure it stays
    // the caller's, hence the close() below.
    m_archive = zip_fdopen(descriptor, 0, &error);
    if (!m_archive) {
        ::close(descriptor);
        return error != ZIP_ER_OK ? error : int(NotOpen);
    }
    return NoError;
}

void ZipArchiveReader::setPassword(const QByteArray& password)
{
    // The password is kept by the open archive, not by this object: set it after openArchive(),
    // and again after each new open.
    if (m_archive)
        zip_set_default_password(m_archive, password.isEmpty() ? nullptr : password.constData());
}

void ZipArchiveReader::closeArchive()
{
    if (m_archive) {
        // Read-only: nothing to write back.
        zip_discard(m_archive);
        // Null marks the reader as closed, so a second call, or the destructor after it, does
        // nothing.
        m_archive = nullptr;
    }
}

bool ZipArchiveReader::isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/')))
        return false;
    // Refuses "C:/x" as well as "C:x". Only an ASCII letter counts as a drive.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        return false;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes.
    const QStringList components = name.split(QLatin1Char('/'));
    return !components.contains(QStringLiteral(".."));
}

int ZipArchiveReader::checkEntry(quint64 index, bool* isDirectory) const
{
    const char* rawName = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
    if (!rawName)
        return archiveErrorCode(m_archive);
    const QString name = QString::fromUtf8(rawName);
    if (!isSafeEntryName(name))
        return UnsafeEntry;
    *isDirectory = name.endsWith(QLatin1Char('/'));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix the upper 16 bits hold the file mode. Attributes 0xA1FF0000 give
    // mode 0xA1FF and type 0xA000, a symbolic link, which is refused. Type 0 means none was stated
    // and passes; entries from other systems are judged by name alone.
    if (zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        const mode_t type = mode_t(attributes >> 16) & S_IFMT;
        if (type == S_IFDIR)
            *isDirectory = true;
        else if (type != 0 && type != S_IFREG)
            return NotRegularFile;
    }
    return NoError;
}

int ZipArchiveReader::checkEntries() const
{
    if (!m_archive)
        return NotOpen;
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        bool isDirectory = false;
        const int error = checkEntry(quint64(index), &isDirectory);
        if (error != NoError)
            return error;
    }
    return NoError;
}

bool ZipArchiveReader::contains(const QString& name) const
{
    return m_archive && zip_name_locate(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

int ZipArchiveReader::entryInfo(const QString& name, qint64* size, quint32* crc) const
{
    if (!m_archive)
        return NotOpen;
    const zip_int64_t index = zip_name_locate(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return EntryNotFound;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0)
        return archiveErrorCode(m_archive);
    // libzip flags which fields it could fill; without both flags the outputs are left untouched.
    if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_CRC))
        return ReadFailed;
    *size = qint64(std::min<zip_uint64_t>(stat.size, zip_uint64_t(std::numeric_limits<qint64>::max())));
    *crc = quint32(stat.crc);
    return NoError;
}

int ZipArchiveReader::extractAll(const QString& directory)
{
    if (!m_archive)
        return NotOpen;
    // Every name is looked at before anything is written.
    int error = checkEntries();
    if (error != NoError)
        return error;
    Made made;
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    for (zip_int64_t index = 0; index < count && error == NoError; ++index)
        error = extractEntry(quint64(index), directory, made);
    // Covers the entries finished before the failing one too, as they share one record.
    if (error != NoError)
        made.undo();
    return error;
}

int ZipArchiveReader::extractFile(const QString& name, const QString& directory)
{
    if (!m_archive)
        return NotOpen;
    const zip_int64_t index = zip_name_locate(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return EntryNotFound;
    Made made;
    const int error = extractEntry(quint64(index), directory, made);
    if (error != NoError)
        made.undo();
    return error;
}

int ZipArchiveReader::extractEntry(quint64 index, const QString& directory, Made& made)
{
    bool isDirectory = false;
    int error = checkEntry(index, &isDirectory);
    if (error != NoError)
        return error;
    const QString name = QString::fromUtf8(zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS));

    const QString base = QDir::cleanPath(QDir(directory).absolutePath());
    const QString target = QDir::cleanPath(base + QLatin1Char('/') + name);
    // A second check, on the resolved path. The closing slash matters: without it "/tmp/outer/x"
    // would count as below "/tmp/out".
    if (!target.startsWith(base + QLatin1Char('/')))
        return UnsafeEntry;

    QStringList components = name.split(QLatin1Char('/'));
    if (isDirectory)
        return makeDirectories(base, components, made.directories);
    // What remains in components are the parent folders: "a/b/c.txt" leaves "a" and "b".
    const QString fileName = components.takeLast();
    if (fileName.isEmpty() || fileName == QLatin1String("."))
        return UnsafeEntry;

    // What the entry may hold: its stated size, within both limits. An entry that states more
    // is refused before anything is written.
    qint64 allowed = std::min(m_entryLimit, m_totalLimit - m_totalWritten);
    zip_stat_t stat;
    zip_stat_init(&stat);
    bool sizeStated = false;
    if (zip_stat_index(m_archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        // With an entry limit of 100, a total limit of 100 and 70 already written, 30 is allowed:
        // an entry stating 40 is refused, one stating 20 lowers the allowance to 20. The allowance
        // is negative if the total limit was set below what is already written; it is raised to 0
        // before the unsigned comparison, where it would otherwise become huge.
        if (stat.size > zip_uint64_t(std::max<qint64>(allowed, 0)))
            return TooLarge;
        allowed = qint64(stat.size);
        sizeStated = true;
    }

    error = makeDirectories(base, components, made.directories);
    if (error != NoError)
        return error;

    zip_file_t* entry = zip_fopen_index(m_archive, index, 0);
    if (!entry)
        return archiveErrorCode(m_archive);
    // Placed in the target's own folder, so the rename stays within one file system. Until
    // auto-removal is switched off below, each early return deletes it.
    QTemporaryFile output(QFileInfo(target).absolutePath() + QStringLiteral("/.unzip-XXXXXX"));
    if (!output.open()) {
        zip_fclose(entry);
        return writeError(output);
    }
    QByteArray block(BlockSize, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        // One byte more than allowed shows an entry that goes on beyond it.
        const qint64 wanted = std::min<qint64>(block.size(), allowed - written + 1);
        // With 10 bytes allowed the first read asks for 11. If it brings 10, the next asks for 1
        // and gets 0, the regular end; if it brings 11, the entry is too long.
        const zip_int64_t read = zip_fread(entry, block.data(), zip_uint64_t(wanted));
        if (read < 0) {
            // A wrong password or damaged data shows here (decryption, inflation or CRC check).
            error = zip_error_code_zip(zip_file_get_error(entry));
            if (error == ZIP_ER_OK)
                error = ReadFailed;
            break;
        }
        if (read == 0)
            break;
        // Tested before writing, so the surplus never reaches the disk.
        if (written + read > allowed) {
            error = sizeStated ? SizeMismatch : TooLarge;
            break;
        }
        if (output.write(block.constData(), read) != read) {
            error = writeError(output);
            break;
        }
        written += read;
        if (m_progress && !m_progress(written)) {
            error = Cancelled;
            break;
        }
    }
    // Closed on failure too, but its code counts only when no earlier error explains more.
    const int closed = zip_fclose(entry);
    if (error == NoError && closed != 0)
        error = closed;
    // Writes out what Qt still buffers, so a full disk shows before the old file is removed.
    if (error == NoError && !output.flush())
        error = writeError(output);
    if (error != NoError)
        return error;

    // Replace what bears the name (a file or a link, never its target); a directory stays.
    const QFileInfo existing(target);
    // The link test is needed for a dangling link, for which exists() is false. The old file has
    // to go first because rename() does not overwrite.
    if (existing.isSymLink() || existing.exists()) {
        if (existing.isDir() && !existing.isSymLink())
            return WriteFailed;
        if (!QFile::remove(target))
            return WriteFailed;
    }
    if (!output.rename(target))
        return WriteFailed;
    // Otherwise the destructor would delete the file under its new name.
    output.setAutoRemove(false);
    made.files << target;
    // Only files that reached their final name count towards the total limit.
    m_totalWritten += written;
    return NoError;
}
