/*
 * Rejects a stream whose leading class version differs from the expected one, by exception, before
 * any value is read.
 */
#include "settings/ClassVersionStream.h"

#include <QFileInfo>

void ClassVersionStream::readVersion(QDataStream& stream, const char* sourceFile, int line)
{
    // A stream too short for the number leaves 0 here and is rejected too.
    qint32 version = 0;
    stream >> version;
    if (version != Version)
        throw StreamableVersionException(QFileInfo(QString::fromUtf8(sourceFile)).fileName(), line,
                                         version);
}
