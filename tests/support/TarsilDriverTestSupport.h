// Helpers for the table-driven tests of the driver value classes of the Tarsil families.
#pragma once

#include <Properties>

#include <QByteArray>
#include <QDataStream>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace TarsilDriverTestSupport {

// "id=type:value" per id, in the order given: compares values together with the type they are
// stored as (int, double, bool, uint, QString; "invalid" for an id without a value).
template <class Traits>
QStringList describe(const Properties<Traits>& set, const QList<int>& ids)
{
    QStringList result;
    for (int id : ids) {
        const QVariant v = set.value(id);
        result << QStringLiteral("%1=%2:%3")
                      .arg(id)
                      .arg(v.isValid() ? QString::fromLatin1(v.typeName())
                                       : QStringLiteral("invalid"))
                      .arg(v.toString());
    }
    return result;
}

// The root element of a one-line XML text (so every message reports line 1).
inline QDomElement element(const QString& xml)
{
    QDomDocument document;
    document.setContent(xml);
    return document.documentElement();
}

// The stream form of a value set (Qt's default big-endian QDataStream).
template <class Traits>
QByteArray streamed(const Properties<Traits>& set)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    set.write(stream);
    return bytes;
}

} // namespace TarsilDriverTestSupport
