// Helpers for the table-driven tests of the driver classes of every family (Tarsil and Quorin).
#pragma once

#include "device/DeviceResult.h"

#include <QByteArray>
#include <QStringList>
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

// Collects the warnings and critical messages logged while it lives, instead of printing them
// (a test that checks how often a decoder reports something, or one that feeds thousands of
// faulty replies). Other messages go to the handler that was installed before. Not nestable.
class MessageCapture
{
public:
    MessageCapture()
    {
        s_lines = &m_lines;
        s_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(s_previous);
        s_lines = nullptr;
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // The first MaxLines captured lines.
    const QStringList& lines() const { return m_lines; }
    // The number of kept lines that contain text.
    int count(const QString& text) const { return m_lines.filter(text).count(); }
    void clear() { m_lines.clear(); }

private:
    enum { MaxLines = 10000 };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (s_lines && (type == QtWarningMsg || type == QtCriticalMsg)) {
            if (s_lines->count() < MaxLines)
                s_lines->append(message);
        } else if (s_previous) {
            s_previous(type, context, message);
        }
    }

    QStringList m_lines;
    static inline QStringList* s_lines = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace DriverTestSupport
