// Helpers for the table-driven tests of the driver classes of every family (Tarsil and Quorin).
#pragma once

#include "device/DeviceResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtTest>

namespace DriverTestSupport {

// The bytes of a hex text; spaces between the digits are skipped ("02 E803" is 02 E8 03).
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// The values of the properties 0 .. count-1 of a value set, in id order.
template <class Block>
QVariantList valuesOf(const Block& block, int count)
{
    QVariantList values;
    for (int id = 0; id < count; ++id)
        values << block.value(id);
    return values;
}

// The text a request gives for a status byte it does not know.
inline QString corruptedStatusText(int status)
{
    return QStringLiteral("Instruction stream was corrupted (unexpected return value [%1])")
        .arg(status);
}

// The columns of a status-text table (status, ok, message) and the rows every family shares:
// 0 success, 1 not recognised, 2 busy.
inline void addStatusColumnsAndCommonRows()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("0") << 0 << true << "Success";
    QTest::newRow("1") << 1 << false << "Instruction was not recognised by target device";
    QTest::newRow("2") << 2 << false << "Target device is busy";
}

// A row of the status table for a code without a text of its own.
inline void addCorruptedStatusRow(int status, const char* name = nullptr)
{
    const QByteArray rowName = name ? QByteArray(name) : QByteArray::number(status);
    QTest::newRow(rowName.constData()) << status << false << corruptedStatusText(status);
}

// Checks the outcome of checkStatus: its success flag and message, and for a failure an error
// of the protocol source (3) without a code.
inline void compareStatusResult(const DeviceResult& result, bool ok, const QString& message)
{
    QCOMPARE(result.isOk(), ok);
    QCOMPARE(result.message(), message);
    if (!ok) {
        QCOMPARE(int(result.kind()), int(DeviceResult::Error));
        QCOMPARE(result.source(), 3);
        QCOMPARE(result.code(), 0u);
    }
}

} // namespace DriverTestSupport
