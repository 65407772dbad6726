#include "zip/ZipArchiveReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <zip.h>

namespace {

const int BlockSize = 64 * 1024;

int archiveErrorCode(zip_t* archive)
{
    const int code = zip_error_code_zip(zip_get_error(archive));
    return code != ZIP_ER_OK ? code : int(ZipArchiveReader::ReadFailed);
}

// Makes every directory of components below base; a component that is a link (or anything but
// a directory) is refused, so nothing is ever written through a link.
int makeDirectories(const QString& base, const QStringList& components)
{
    QString path = base;
    for (const QString& component : components) {
        if (component.isEmpty() || component == QLatin1String("."))
            continue;
        path += QLatin1Char('/') + component;
        const QFileInfo info(path);
        if (info.isSymLink())
            return ZipArchiveReader::UnsafeEntry;
        if (info.exists()) {
            if (!info.isDir())
                return ZipArchiveReader::WriteFailed;
            continue;
        }
        if (!QDir().mkdir(path))
            return ZipArchiveReader::WriteFailed;
    }
    return ZipArchiveReader::NoError;
}

} // namespace

ZipArchiveReader::ZipArchiveReader() : m_archive(nullptr) {}

ZipArchiveReader::~ZipArchiveReader()
{
    closeArchive();
}

int ZipArchiveReader::openArchive(const QString& path)
{
    closeArchive();
    int error = ZIP_ER_OK;
    m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!m_archive)
        return error != ZIP_ER_OK ? error : int(NotOpen);
    return NoError;
}

void ZipArchiveReader::setPassword(const QByteArray& password)
{
    if (m_archive)
        zip_set_default_password(m_archive, password.isEmpty() ? nullptr : password.constData());
}

void ZipArchiveReader::closeArchive()
{
    if (m_archive) {
        // Read-only: nothing to write back.
        zip_discard(m_archive);
        m_archive = nullptr;
    }
}

bool ZipArchiveReader::isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('/')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        return false;
    const QStringList components = name.split(QLatin1Char('/'));
    return !components.contains(QStringLiteral(".."));
}

int ZipArchiveReader::extractAll(const QString& directory)
{
    if (!m_archive)
        return NotOpen;
    const zip_int64_t count = zip_get_num_entries(m_archive, 0);
    // Every name is looked at before anything is written.
    for (zip_int64_t index = 0; index < count; ++index) {
        const char* name = zip_get_name(m_archive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
        if (!name)
            return archiveErrorCode(m_archive);
        if (!isSafeEntryName(QString::fromUtf8(name)))
            return UnsafeEntry;
    }
    for (zip_int64_t index = 0; index < count; ++index) {
        const int error = extractEntry(quint64(index), directory);
        if (error != NoError)
            return error;
    }
    return NoError;
}

int ZipArchiveReader::extractFile(const QString& name, const QString& directory)
{
    if (!m_archive)
        return NotOpen;
    const zip_int64_t index = zip_name_locate(m_archive, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0)
        return EntryNotFound;
    return extractEntry(quint64(index), directory);
}

int ZipArchiveReader::extractEntry(quint64 index, const QString& directory)
{
    const char* rawName = zip_get_name(m_archive, index, ZIP_FL_ENC_GUESS);
    if (!rawName)
        return archiveErrorCode(m_archive);
    const QString name = QString::fromUtf8(rawName);
    if (!isSafeEntryName(name))
        return UnsafeEntry;

    bool isDirectory = name.endsWith(QLatin1Char('/'));
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(m_archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        const mode_t type = mode_t(attributes >> 16) & S_IFMT;
        if (type == S_IFDIR)
            isDirectory = true;
        else if (type != 0 && type != S_IFREG)
            return NotRegularFile;
    }

    const QString base = QDir::cleanPath(QDir(directory).absolutePath());
    const QString target = QDir::cleanPath(base + QLatin1Char('/') + name);
    if (!target.startsWith(base + QLatin1Char('/')))
        return UnsafeEntry;

    QStringList components = name.split(QLatin1Char('/'));
    if (isDirectory)
        return makeDirectories(base, components);
    const QString fileName = components.takeLast();
    if (fileName.isEmpty() || fileName == QLatin1String("."))
        return UnsafeEntry;
    int error = makeDirectories(base, components);
    if (error != NoError)
        return error;

    zip_file_t* entry = zip_fopen_index(m_archive, index, 0);
    if (!entry)
        return archiveErrorCode(m_archive);
    QTemporaryFile output(QFileInfo(target).absolutePath() + QStringLiteral("/.unzip-XXXXXX"));
    if (!output.open()) {
        zip_fclose(entry);
        return WriteFailed;
    }
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t read = zip_fread(entry, block.data(), zip_uint64_t(block.size()));
        if (read < 0) {
            // A wrong password or damaged data shows here (decryption, inflation or CRC check).
            error = zip_error_code_zip(zip_file_get_error(entry));
            if (error == ZIP_ER_OK)
                error = ReadFailed;
            break;
        }
        if (read == 0)
            break;
        if (output.write(block.constData(), read) != read) {
            error = WriteFailed;
            break;
        }
    }
    const int closed = zip_fclose(entry);
    if (error == NoError && closed != 0)
        error = closed;
    if (error == NoError && !output.flush())
        error = WriteFailed;
    if (error != NoError)
        return error;

    // Replace what bears the name (a file or a link, never its target); a directory stays.
    const QFileInfo existing(target);
    if (existing.isSymLink() || existing.exists()) {
        if (existing.isDir() && !existing.isSymLink())
            return WriteFailed;
        if (!QFile::remove(target))
            return WriteFailed;
    }
    if (!output.rename(target))
        return WriteFailed;
    output.setAutoRemove(false);
    return NoError;
}
