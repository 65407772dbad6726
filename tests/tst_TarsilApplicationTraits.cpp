// The table of supported instruments and its verdicts.
#include "device/TarsilApplicationTraits.h"

#include <QtTest>

class tst_TarsilApplicationTraits : public QObject
{
    Q_OBJECT
private slots:
    void verdicts_data();
    void verdicts();
    void serialNumbers_data();
    void serialNumbers();
};

// Products that need firmware 3 stand beside those that need 1, so a fixed requirement for all
// would fail. The extra rows show that product and variant must both match: 4/1 is listed, 4/2 is
// not.
void tst_TarsilApplicationTraits::verdicts_data()
{
    QTest::addColumn<int>("product");
    QTest::addColumn<int>("variant");
    QTest::addColumn<int>("required"); // -1: not in the table
    const int rows[][3] = { { 4, 1, 1 },  { 8, 1, 3 },  { 15, 1, 1 }, { 17, 1, 3 }, { 19, 1, 1 },
                            { 25, 1, 1 }, { 28, 1, 1 }, { 40, 1, 1 }, { 39, 1, 1 }, { 46, 1, 1 } };
    for (const auto& row : rows)
        QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(row[0]).arg(row[1])))
            << row[0] << row[1] << row[2];
    QTest::newRow("4/2 listed product, other variant") << 4 << 2 << -1;
    QTest::newRow("5/1") << 5 << 1 << -1;
    QTest::newRow("0/0") << 0 << 0 << -1;
    QTest::newRow("-8/1") << -8 << 1 << -1;
}

// Verdicts: 0 is a match, 1 firmware newer than required, 2 older, 3 not supported. An unlisted
// product gives 3 whatever the firmware version.
void tst_TarsilApplicationTraits::verdicts()
{
    QFETCH(int, product);
    QFETCH(int, variant);
    QFETCH(int, required);
    TarsilApplicationTraits traits;
    const DeviceProductId id(product, variant);
    if (required < 0) {
        QCOMPARE(traits.isSupported(id), 3);
        for (int version : { -1, 0, 1, 3, 100 })
            QCOMPARE(traits.checkFirmware(id, version), 3);
        return;
    }
    QCOMPARE(traits.isSupported(id), 0);
    QCOMPARE(traits.checkFirmware(id, required), 0);
    QCOMPARE(traits.checkFirmware(id, required - 1), 2);
    QCOMPARE(traits.checkFirmware(id, required + 1), 1);
    QCOMPARE(traits.checkFirmware(id, -5), 2); // signed comparison
}

// After the four-character prefix come three digits of product and two of variant, so "ZKah00801"
// is 8/1. Four more characters for the unit are accepted; a single extra one is not.
void tst_TarsilApplicationTraits::serialNumbers_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("supported");
    QTest::addColumn<int>("firmware2");
    // Firmware 2 is below the 3 that 8/1 requires, hence verdict 2; for 4/1, which requires 1, it
    // is newer.
    QTest::newRow("Tarsil 8/1") << "ZKah00801" << 0 << 2;
    QTest::newRow("17/1 with unit") << "ZKcn017010042" << 0 << 2;
    QTest::newRow("4/1 firmware newer") << "ZKbh00401xxxx" << 0 << 1;
    QTest::newRow("not listed") << "ZKah00501" << 3 << 3;
    QTest::newRow("wrong length") << "ZKah008010" << 3 << 3;
    QTest::newRow("wrong prefix") << "ABah00801" << 3 << 3;
}

void tst_TarsilApplicationTraits::serialNumbers()
{
    QFETCH(QString, serial);
    TarsilApplicationTraits traits;
    // The serial number overloads are called through the interface.
    DeviceITraits& table = traits;
    QTEST(table.isSupported(DeviceSerialNumber(serial)), "supported");
    QTEST(table.checkFirmware(DeviceSerialNumber(serial), 2), "firmware2");
}

QTEST_GUILESS_MAIN(tst_TarsilApplicationTraits)
#include "tst_TarsilApplicationTraits.moc"
