#pragma once

#include "update/PackageAppData.h"

#include <QFile>
#include <QString>

// A file the program writes for a while in the data directory beside a final name (a partial
// download, a downloaded program archive until it is unpacked, a stored file being replaced):
// "<final name>.<token>.part", its name entered in the record of the program's files with its
// token (PackageDataRecord) before the file is made, and both the file and the name go when the
// object does, unless the file has taken its final name by then. Made new, never through anything that lay under the name.
class PackageWorkFile : public QFile
{
public:
    // A file beside finalName in the data directory of data.
    PackageWorkFile(const PackageAppData& data, const QString& finalName);
    ~PackageWorkFile() override;

    // Enters a new name in the record and makes the file under it, open for reading and
    // writing; false when either fails. The data directory is not searched (a data directory
    // without a record takes no file): the lock's recovery has judged it and written its record.
    bool make();
    // Flushes what was written to the file; false when it cannot.
    bool flushWritten();
    // Whether the making, a write or a flush failed for a full disk (or the user's share of it).
    bool lacksRoom() const;

protected:
    // Keeps the system's error of a write that failed (a write cut short by a full disk may
    // leave the file's error text empty).
    qint64 writeData(const char* data, qint64 length) override;

private:
    PackageAppData m_data;
    QString m_finalName;
    QString m_name;
    bool m_madeWithoutRoom = false;
    // The system's error of the last write or flush that failed.
    int m_failure = 0;
};
