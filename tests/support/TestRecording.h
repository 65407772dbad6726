#pragma once

#include <QByteArray>
#include <QDomDocument>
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

// The number of samples of a script's run ("SampleCount" of its "sampling" element), 0 without.
inline int sampleCount(const QString& path)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return 0;
    return document.documentElement().firstChildElement(QStringLiteral("sampling")).attribute(QStringLiteral("SampleCount")).toInt();
}
