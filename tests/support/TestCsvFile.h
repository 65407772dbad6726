#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The lines of an exported CSV file, without the empty one after the last line break.
inline QList<QByteArray> csvLines(const QString& path)
{
    QFile csv(path);
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = csv.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}
