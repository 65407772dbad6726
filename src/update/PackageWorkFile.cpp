#include "update/PackageWorkFile.h"

#include "update/PackageDataEntries.h"
#include "update/PackageDataRecord.h"
#include "update/PackageStoredFile.h"

#include <cerrno>

PackageWorkFile::PackageWorkFile(const PackageAppData& data, const QString& finalName)
    : m_data(data), m_finalName(finalName)
{
}

PackageWorkFile::~PackageWorkFile()
{
    close();
    if (!m_name.isEmpty())
        m_data.removeProgramFile(m_name);
}

bool PackageWorkFile::make()
{
    // Made under the lock, once its recovery has judged the data directory and written the
    // record: nothing is searched for here (it may be the window's thread), and a data directory
    // still without a record takes no file.
    PackageDataRecord record = m_data.record(nullptr, false);
    m_name = record.reservePart(m_finalName);
    if (m_name.isEmpty()) {
        m_madeWithoutRoom = record.lacksRoom();
        return false;
    }
    setFileName(m_data.dataDirectory() + QLatin1Char('/') + m_name);
    // Made new: the call fails where anything, a link included, lies under the name.
    if (open(QIODevice::ReadWrite | QIODevice::NewOnly))
        return true;
    m_madeWithoutRoom = PackageStoredFile::isNoRoom(*this);
    record.drop(QStringList{m_name});
    m_name.clear();
    return false;
}

bool PackageWorkFile::flushWritten()
{
    errno = 0;
    if (flush())
        return true;
    m_failure = errno;
    return false;
}

qint64 PackageWorkFile::writeData(const char* data, qint64 length)
{
    errno = 0;
    const qint64 written = QFile::writeData(data, length);
    if (written != length)
        m_failure = errno;
    return written;
}

bool PackageWorkFile::lacksRoom() const
{
    return m_madeWithoutRoom || PackageStoredFile::isNoRoom(m_failure) || PackageStoredFile::isNoRoom(*this);
}
