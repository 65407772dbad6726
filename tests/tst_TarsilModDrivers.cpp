// Tarsil Mod: run setup, extension type and command requests.
#include "TarsilDriverTestSupport.h"

#include "drivers/mod/Tarsil_Mod_DriverCommRequest.h"
#include "drivers/mod/Tarsil_Mod_DriverExtension.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"

#include <QtTest>

using namespace DriverTestSupport;
using namespace TarsilDriverTestSupport;

// Checks the raw bytes that the run setup writes and reads, the names given to extension codes,
// and how requests map commands to reply lengths and statuses to results. Four of the tests are
// driven by a table: Qt calls the function ending in _data first, then runs the test of the same
// name once per row. Column names are matched as strings, so they must agree with the QFETCH
// variables. The clone test stands alone and ties the two halves together by using an encoded run
// setup as a request payload.
class tst_TarsilModDrivers : public QObject
{
    Q_OBJECT
private slots:
    void encodesBlocks_data();
    void encodesBlocks();
    void decodesReplies_data();
    void decodesReplies();
    void requestReplyLengths_data();
    void requestReplyLengths();
    void requestStatuses_data();
    void requestStatuses();
    void requestClones();
};

// Both columns hold finished byte arrays: the encoding already happens while the table is built,
// and the test function only compares the results.
void tst_TarsilModDrivers::encodesBlocks_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");
    typedef Tarsil_Mod_DriverSampling S;
    // The count takes two bytes, low byte first: the default 1000 is 0x03E8 and appears as E8 03
    // between the run code and the flag.
    QTest::newRow("default") << S().toRawData() << hex("00 E803 00");
    QTest::newRow("as the board panel starts the stream")
        << with(with(S(), S::RunCode, 4), S::Flag, true).toRawData() << hex("04 E803 01");
    // 70000 is 0x11170; only the low 16 bits, 0x1170, survive and are written as 70 11.
    QTest::newRow("count beyond 16 bits is cut") << with(S(), S::Count, 70000).toRawData()
                                                 << hex("00 7011 00");
    // The flag byte 05 is decoded to true and written back as 01, so decoding and encoding again
    // need not return the same bytes.
    QTest::newRow("reply re-encoded") << S(hex("04 1027 05")).toRawData() << hex("04 1027 01");
}

void tst_TarsilModDrivers::encodesBlocks()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    // Comparing hex text rather than raw arrays makes a failure message readable byte by byte.
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

void tst_TarsilModDrivers::decodesReplies_data()
{
    QTest::addColumn<QStringList>("actual");
    QTest::addColumn<QStringList>("expected");
    // Property numbers handed to describe(), which yields one "number=type:value" string for each,
    // so the rows pin the variant type as well as the value.
    const QList<int> run = {0, 1, 2};
    const QList<int> extension = {0, 1};
    QTest::newRow("run setup default") << describe(Tarsil_Mod_DriverSampling(), run)
                                       << QStringList{"0=int:0", "1=int:1000", "2=bool:false"};
    QTest::newRow("run setup reply")
        << describe(Tarsil_Mod_DriverSampling(hex("04 1027 05")), run)
        << QStringList{"0=int:4", "1=int:10000", "2=bool:true"};
    // All bits set must read as 255 and 65535, which shows that neither the run code nor the count
    // is treated as signed.
    QTest::newRow("run setup reply, flag off")
        << describe(Tarsil_Mod_DriverSampling(hex("FF FFFF 00")), run)
        << QStringList{"0=int:255", "1=int:65535", "2=bool:false"};
    QTest::newRow("extension default")
        << describe(Tarsil_Mod_DriverExtension(), extension)
        << QStringList{"0=int:0", "1=QString:No extension"};
    QTest::newRow("extension 0") << describe(Tarsil_Mod_DriverExtension(hex("00")), extension)
                                 << QStringList{"0=int:0", "1=QString:No extension"};
    QTest::newRow("extension 3") << describe(Tarsil_Mod_DriverExtension(hex("03")), extension)
                                 << QStringList{"0=int:3", "1=QString:Resistors"};
    QTest::newRow("extension 5") << describe(Tarsil_Mod_DriverExtension(hex("05")), extension)
                                 << QStringList{"0=int:5", "1=QString:RC charge/discharge"};
    QTest::newRow("extension 7") << describe(Tarsil_Mod_DriverExtension(hex("07")), extension)
                                 << QStringList{"0=int:7", "1=QString:Wheatstone bridge"};
    QTest::newRow("extension 9 has no name")
        << describe(Tarsil_Mod_DriverExtension(hex("09")), extension)
        << QStringList{"0=int:9", "1=QString:Unknown extension"};
    // 0xC8 has its top bit set; it must come out as 200, not -56, and still get the fallback name.
    QTest::newRow("extension 200") << describe(Tarsil_Mod_DriverExtension(hex("C8")), extension)
                                   << QStringList{"0=int:200", "1=QString:Unknown extension"};
}

void tst_TarsilModDrivers::decodesReplies()
{
    QFETCH(QStringList, actual);
    QFETCH(QStringList, expected);
    QCOMPARE(actual, expected);
}

void tst_TarsilModDrivers::requestReplyLengths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("length");
    QTest::newRow("0x20 start") << 0x20 << 0;
    QTest::newRow("0x21 stop") << 0x21 << 0;
    QTest::newRow("0x22 power on") << 0x22 << 0;
    QTest::newRow("0x23 power off") << 0x23 << 0;
    QTest::newRow("0x40 run setup") << 0x40 << 4;
    QTest::newRow("0x41 extension") << 0x41 << 1;
    // 0x24 and 0x42 directly follow the two runs of known commands, so they catch a range that
    // reaches one too far; an unknown command expects no reply bytes.
    QTest::newRow("0x24 outside the table") << 0x24 << 0;
    QTest::newRow("0x42 outside the table") << 0x42 << 0;
}

void tst_TarsilModDrivers::requestReplyLengths()
{
    QFETCH(int, command);
    QFETCH(int, length);
    compareFreshRequest<Tarsil_Mod_DriverCommRequest>(command, length);
}

void tst_TarsilModDrivers::requestStatuses_data()
{
    // The helper declares the status, ok and message columns that requestStatuses() fetches, so it
    // has to run before any row is added.
    addStatusColumnsAndCommonRows();
    addCorruptedStatusRow(3);
    QTest::newRow("100") << 100 << false << "Measurement is busy";
    QTest::newRow("101") << 101 << false << "Too many samples";
    // 102 is the first code after the two device-specific ones and 255 the largest that fits the
    // status byte.
    addCorruptedStatusRow(102);
    addCorruptedStatusRow(255);
}

void tst_TarsilModDrivers::requestStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // The table holds ints, hence the narrowing to quint8. Command 0x41 is used for every row.
    const DeviceResult result = Tarsil_Mod_DriverCommRequest(0x41).checkStatus(quint8(status));
    compareStatusResult(result, ok, message);
}

void tst_TarsilModDrivers::requestClones()
{
    Tarsil_Mod_DriverSampling sampling;
    sampling.setValue(Tarsil_Mod_DriverSampling::RunCode, 4);
    Tarsil_Mod_DriverCommRequest request(0x20);
    request.setPayload(sampling.toRawData());
    const DeviceICommRequestPtr clone = request.clone();
    // The clone arrives through the interface pointer, so the cast is what proves that the
    // concrete request type was kept.
    QVERIFY(dynamic_cast<Tarsil_Mod_DriverCommRequest*>(clone.get()));
    QCOMPARE(int(clone->command()), 0x20);
    QCOMPARE(clone->payload(), hex("04 E803 00"));
    // A clone copies command and payload but takes a later id of its own and starts unfinished.
    QVERIFY(clone->id() > request.id());
    QVERIFY(!clone->isFinished());
}

// Runs without a GUI application object, as nothing here needs one.
QTEST_GUILESS_MAIN(tst_TarsilModDrivers)
#include "tst_TarsilModDrivers.moc"
