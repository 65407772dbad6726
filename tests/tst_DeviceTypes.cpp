// Device results, serial numbers, versions and the little-endian helpers.
#include "device/DeviceByteHelpers.h"
#include "device/DeviceProductId.h"
#include "device/DeviceResult.h"
#include "device/DeviceSerialNumber.h"
#include "device/DeviceSocketStatus.h"
#include "device/DeviceVersion.h"

#include <QtTest>

// Pins down what the small device types return: results, serial numbers, version ordering, socket
// status and the little-endian helpers. Four tests are table driven: Qt Test runs the slot ending
// in _data first, then calls the slot of the same name once for each row, and the values are
// looked up by column name. The slots share no state, so they can run alone or in any order.
class tst_DeviceTypes : public QObject
{
    Q_OBJECT
private slots:
    void resultMessageAndKind_data();
    void resultMessageAndKind();
    void resultDefaultsAndCopies();
    void ftStatusTexts_data();
    void ftStatusTexts();
    void serialNumberParser_data();
    void serialNumberParser();
    void versionComparison_data();
    void versionComparison();
    void byteHelpers();
    void socketStatusDefault();
};

void tst_DeviceTypes::resultMessageAndKind_data()
{
    // A row must supply its values in the order of these columns and with their types.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("warning");
    // Kinds 0, 1 and 2 stand for success, warning and error. The test builds each result with
    // "some text", so "Success" here shows that a success ignores the text it was given.
    QTest::newRow("success hides its text") << 0 << "Success" << true << false;
    // A warning is not ok, so a caller that checks only isOk() handles it like an error.
    QTest::newRow("warning keeps its text") << 1 << "some text" << false << true;
    QTest::newRow("error keeps its text") << 2 << "some text" << false << false;
}

void tst_DeviceTypes::resultMessageAndKind()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(bool, warning);
    DeviceResult r(QStringLiteral("some text"), DeviceResult::Kind(kind), 3, 0);
    QCOMPARE(r.message(), message);
    QCOMPARE(r.isOk(), ok);
    QCOMPARE(r.isWarning(), warning);
}

void tst_DeviceTypes::resultDefaultsAndCopies()
{
    DeviceResult def;
    QVERIFY(def.isOk());
    QCOMPARE(def.source(), 0);
    QCOMPARE(def.code(), 0u);

    DeviceResult e = DeviceResult::error(QStringLiteral("No device is open"));
    QCOMPARE(e.kind(), DeviceResult::Error);
    // Results made by error() carry source 3, whereas those from fromFtStatus() carry source 0.
    QCOMPARE(e.source(), 3);
    QCOMPARE(e.code(), 0u);
    QCOMPARE(e.message(), QStringLiteral("No device is open"));

    DeviceResult copy(e);
    // def held a success until now, so the kind checked below can only have come from the
    // assignment.
    def = e;
    QCOMPARE(copy.message(), e.message());
    QCOMPARE(def.kind(), DeviceResult::Error);

    // Thrown and caught by type.
    try {
        throw DeviceResult::error(QStringLiteral("Communication timed out"));
    } catch (const DeviceResult& caught) {
        QCOMPARE(caught.message(), QStringLiteral("Communication timed out"));
    }
}

void tst_DeviceTypes::ftStatusTexts_data()
{
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");
    // The index is the status number: entry 4 is the text for status 4. Statuses 9 and 10 share
    // the same text, so the repeated entry must stay or the later ones shift by one.
    const char* texts[] = { "Valid", "Invalid handle", "Device not found", "Device not opened",
                            "Communication error", "Insufficient resources", "Invalid parameter",
                            "Invalid BAUD rate", "Unable to erase", "Unable to write",
                            "Unable to write", "Unable to read EEPROM", "Unable to write EEPROM",
                            "Unable to erase EEPROM", "EEPROM not present",
                            "EEPROM not programmed", "Invalid arguments", "Unsupported devices" };
    // The bound equals the number of texts and must change with the array. The index is a uint
    // because the column is declared as one.
    for (uint i = 0; i < 18; ++i)
        QTest::newRow(qPrintable(QString::number(i))) << i << QString::fromLatin1(texts[i]);
    // 18 is the first status past the table. The largest uint would be -1 as a signed int and
    // could slip through a signed upper-bound check.
    QTest::newRow("18") << 18u << "Unknown error";
    QTest::newRow("1000") << 1000u << "Unknown error";
    QTest::newRow("max") << 0xffffffffu << "Unknown error";
}

void tst_DeviceTypes::ftStatusTexts()
{
    QFETCH(uint, status);
    QFETCH(QString, text);
    DeviceResult r = DeviceResult::fromFtStatus(status);
    QCOMPARE(r.source(), 0);
    QCOMPARE(r.code(), status);
    QCOMPARE(r.isOk(), status == 0);
    QCOMPARE(r.kind(), status == 0 ? DeviceResult::Success : DeviceResult::Error);
    QCOMPARE(DeviceResult::ftStatusText(status), text);
    // Status 0 is left out because its status text is "Valid", while a success result reports
    // "Success" as its message.
    if (status != 0)
        QCOMPARE(r.message(), text);
}

void tst_DeviceTypes::serialNumberParser_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("anyUnit");
    QTest::addColumn<int>("linkType");
    QTest::addColumn<int>("flowMode");
    QTest::addColumn<bool>("uartOnFifoChip");
    QTest::addColumn<int>("productCode");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("unitNumber");
    QTest::addColumn<char>("classLetter");

    // Layout: two prefix letters, class letter, link letter, three product digits and two variant
    // digits. "ZKah00801" splits into ZK, a, h, 008 and 01, giving product 8 and variant 1.
    QTest::newRow("9 chars, class a, link h") << "ZKah00801" << true << false << 0 << 0 << false << 8 << 1 << 0 << 'a';
    // The long form appends four unit digits: 017, 01 and 0042 become product 17, variant 1 and
    // unit 42.
    QTest::newRow("13 chars, class c, link n") << "ZKcn017010042" << true << false << 2 << 1 << true << 17 << 1 << 42 << 'c';
    // Four X characters in place of the unit digits set anyUnit and leave unitNumber at 0.
    QTest::newRow("unit XXXX") << "ZKbp01501XXXX" << true << true << 1 << 1 << false << 15 << 1 << 0 << 'b';
    QTest::newRow("unit xxxx") << "ZKdh00401xxxx" << true << true << 0 << 2 << false << 4 << 1 << 0 << 'd';
    QTest::newRow("lower-case prefix") << "zkah00801" << true << false << 0 << 0 << false << 8 << 1 << 0 << 'a';
    QTest::newRow("upper-case letters") << "ZKAH00801" << true << false << 0 << 0 << false << 8 << 1 << 0 << 'a';
    // Only 9 and 13 characters are accepted. The lengths between fail before any field is set, so
    // class 'a' and the zeros are just the defaults.
    QTest::newRow("10 chars") << "ZKah008011" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    QTest::newRow("11 chars") << "ZKah0080112" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    QTest::newRow("12 chars") << "ZKah00801123" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    QTest::newRow("empty") << "" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    QTest::newRow("bad prefix") << "ZXah00801" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    QTest::newRow("class e") << "ZKeh00801" << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    // The three UTF-8 bytes form one character, so the text is still 9 characters long and has to
    // be rejected at the class letter, not by its length.
    QTest::newRow("class outside Latin-1") << QString::fromUtf8("ZK\xe2\x82\xach00801") << false << false << 0 << 0 << false << 0 << 0 << 0 << 'a';
    // The class letter was taken before the link letter failed.
    QTest::newRow("link x") << "ZKdx00801" << false << false << 0 << 2 << false << 0 << 0 << 0 << 'd';
    QTest::newRow("letter in product") << "ZKcn0a801" << false << false << 2 << 1 << true << 0 << 0 << 0 << 'c';
    // Fields are filled from left to right and keep their values after a failure: product 017 is
    // stored before variant "0x" fails. Callers must therefore check valid before using the other
    // fields.
    QTest::newRow("letter in variant") << "ZKah0170x" << false << false << 0 << 0 << false << 17 << 0 << 0 << 'a';
    QTest::newRow("letter in unit") << "ZKah017010a42" << false << false << 0 << 0 << false << 17 << 1 << 0 << 'a';
}

void tst_DeviceTypes::serialNumberParser()
{
    QFETCH(QString, text);
    DeviceSerialNumber s(text);
    // QTEST compares with the column of the given name, so these columns need no QFETCH.
    QTEST(s.valid, "valid");
    QTEST(s.anyUnit, "anyUnit");
    QTEST(s.linkType, "linkType");
    QTEST(s.flowMode, "flowMode");
    QTEST(s.uartOnFifoChip, "uartOnFifoChip");
    QTEST(s.productCode, "productCode");
    QTEST(s.variant, "variant");
    QTEST(s.unitNumber, "unitNumber");
    QTEST(s.classLetter(), "classLetter");

    DeviceSerialNumber def;
    QVERIFY(!def.valid);
    QVERIFY(!def.anyUnit);
    QCOMPARE(def.productCode, 0);
}

void tst_DeviceTypes::versionComparison_data()
{
    QTest::addColumn<int>("aMajor");
    QTest::addColumn<int>("aMinor");
    QTest::addColumn<int>("bMajor");
    QTest::addColumn<int>("bMinor");
    QTest::addColumn<bool>("lessOrEqual");
    QTest::addColumn<bool>("greaterOrEqual");
    QTest::newRow("3.2 vs 3.2") << 3 << 2 << 3 << 2 << true << true;
    // The major number decides first: 2.9 is below 3.0 although its minor number is larger.
    QTest::newRow("2.9 vs 3.0") << 2 << 9 << 3 << 0 << true << false;
    QTest::newRow("3.1 vs 3.2") << 3 << 1 << 3 << 2 << true << false;
    QTest::newRow("4.0 vs 3.9") << 4 << 0 << 3 << 9 << false << true;
}

void tst_DeviceTypes::versionComparison()
{
    QFETCH(int, aMajor);
    QFETCH(int, aMinor);
    QFETCH(int, bMajor);
    QFETCH(int, bMinor);
    const DeviceVersion a(aMajor, aMinor), b(bMajor, bMinor);
    QTEST(a <= b, "lessOrEqual");
    QTEST(a >= b, "greaterOrEqual");
}

void tst_DeviceTypes::byteHelpers()
{
    QByteArray data;
    appendUInt16LE(data, 0x1234);
    QCOMPARE(data, QByteArray("\x34\x12", 2));
    appendUInt16LE(data, 0x7abcd); // higher bits dropped
    // The helpers append and do not overwrite, so the second value starts at offset 2 and the
    // third at offset 4.
    QCOMPARE(data.mid(2), QByteArray("\xcd\xab", 2));
    appendUInt32LE(data, int(0xdeadbeef));
    QCOMPARE(data.mid(4), QByteArray("\xef\xbe\xad\xde", 4));

    QCOMPARE(readUInt16LE(data, 0), 0x1234);
    QCOMPARE(readUInt16LE(data, 2), 0xabcd); // bytes are unsigned
    // The value does not fit a positive int, so it is compared in its wrapped, negative form.
    QCOMPARE(readUInt32LE(data, 4), int(0xdeadbeef));
    // The explicit length is needed because the array would otherwise end at the first zero byte.
    const QByteArray one("\x01\x00\x00\x00", 4);
    QCOMPARE(readUInt32LE(one, 0), 1); // the byte at the offset is the least significant
    QCOMPARE(readUInt32LE(QByteArray("\xff\xff\xff\xff", 4), 0), -1);
}

void tst_DeviceTypes::socketStatusDefault()
{
    DeviceSocketStatus s;
    // A fresh status starts in state 1, not 0.
    QCOMPARE(s.state, 1);
    QCOMPARE(s.rxQueueBytes, 0);
    QCOMPARE(s.txQueueBytes, 0);
    QVERIFY(s.message.isEmpty());
}

QTEST_GUILESS_MAIN(tst_DeviceTypes)
#include "tst_DeviceTypes.moc"
