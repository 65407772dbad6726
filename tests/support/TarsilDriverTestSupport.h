// Helpers for the table-driven tests of the driver value classes of the Tarsil families.
#pragma once

#include "DriverTestSupport.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QByteArray>
#include <QDataStream>
#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtTest>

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

// A copy of object with the property id set to value.
template <class T>
T with(T object, int id, const QVariant& value)
{
    object.setValue(id, value);
    return object;
}

// The outcome of one XML construction: the values and the messages.
struct XmlOutcome
{
    QStringList values;
    QStringList messages;
    bool ok;
};

// Builds a T from a one-line XML element and describes the ids given.
template <class T>
XmlOutcome fromXml(const QString& xml, const QList<int>& ids)
{
    XmlScriptResult result;
    T object(element(xml), result);
    return {describe(object, ids), result.messages, result.ok};
}

// Checks an XML outcome: the values, the messages, and success exactly when there are none.
inline void compareXmlOutcome(const XmlOutcome& outcome, const QStringList& values,
                              const QStringList& messages)
{
    QCOMPARE(outcome.values, values);
    QCOMPARE(outcome.messages, messages);
    QCOMPARE(outcome.ok, messages.isEmpty());
}

// The message of an attribute value outside its range, on line 1.
inline QString outOfRange(const QString& name, const QString& text, const QString& range)
{
    return QStringLiteral("Attribute \"%1=%2\" is out of range. Should be in the range [%3]. (1)")
        .arg(name, text, range);
}

// Checks a request fresh from its constructor: its reply length, its command code, framed
// (not raw), and no payload yet.
template <class Request>
void compareFreshRequest(int command, int length)
{
    Request request{char(command)};
    QCOMPARE(request.getExpectedReturnDataCount(), length);
    QCOMPARE(int(quint8(request.command())), command);
    QVERIFY(!request.isRaw());
    QVERIFY(request.payload().isEmpty());
}

} // namespace TarsilDriverTestSupport

Q_DECLARE_METATYPE(TarsilDriverTestSupport::XmlOutcome)
