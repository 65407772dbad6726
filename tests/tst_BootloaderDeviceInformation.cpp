// The device information block: reading both block versions, refusing what is not a block,
// writing a version-2 block and reading it back.

#include "update/BootloaderDeviceInformation.h"

#include <QtTest>

// Checks how a device information block is written, parsed back and measured against a page size.
// sample() supplies a filled-in description; the tests change a copy of it or edit the bytes it is
// written to, then parse those bytes and judge the result with compare(), isDefault() or single
// fields. The bytes expected here are 76 fixed ones followed by 25-byte secondary entries, with
// 16-bit numbers stored high byte first. The metatype declaration lets whole descriptions travel
// as columns of a data table.
Q_DECLARE_METATYPE(BootloaderDeviceInformation)

namespace {

BootloaderSecondaryDescriptor descriptor(const QString& name, int id, int pageSize, int pagesPerSector,
                                         int firstPage)
{
    BootloaderSecondaryDescriptor d;
    d.name = name;
    d.id = id;
    d.pageSize = pageSize;
    d.pagesPerSector = pagesPerSector;
    d.firstPage = firstPage;
    return d;
}

// These values show up mistakes in width and sign: 0xBEEF has its top bit set, so a signed 16-bit
// read would give -16657, and id 0xFFFF is the largest 16-bit number. Tests rely on there being
// two secondaries, which puts the end of the content at 76 + 50.
BootloaderDeviceInformation sample()
{
    BootloaderDeviceInformation info;
    info.name = QStringLiteral("Tarsil II bench unit");
    info.serialNumber = QStringLiteral("ZKah01701");
    info.productCode = 17;
    info.variant = 1;
    info.majorVersion = 2;
    info.minorVersion = 5;
    info.buildYear = 2014;
    info.buildMonth = 3;
    info.buildDay = 7;
    info.packageChecksum = 0xBEEF;
    info.secondaries = {descriptor(QStringLiteral("fpga"), 3, 128, 4, 6),
                        descriptor(QStringLiteral("aux"), 0xFFFF, 512, 1, 0)};
    return info;
}

// QCOMPARE returns from the function it stands in, so a mismatch ends compare() but not its
// caller. The size check therefore also keeps at(i) in the loop within both lists.
void compare(const BootloaderDeviceInformation& actual, const BootloaderDeviceInformation& expected)
{
    QCOMPARE(actual.name, expected.name);
    QCOMPARE(actual.serialNumber, expected.serialNumber);
    QCOMPARE(actual.productCode, expected.productCode);
    QCOMPARE(actual.variant, expected.variant);
    QCOMPARE(actual.majorVersion, expected.majorVersion);
    QCOMPARE(actual.minorVersion, expected.minorVersion);
    QCOMPARE(actual.buildYear, expected.buildYear);
    QCOMPARE(actual.buildMonth, expected.buildMonth);
    QCOMPARE(actual.buildDay, expected.buildDay);
    QCOMPARE(actual.packageChecksum, expected.packageChecksum);
    QCOMPARE(actual.secondaries.size(), expected.secondaries.size());
    for (int i = 0; i < expected.secondaries.size(); ++i)
        QVERIFY2(actual.secondaries.at(i) == expected.secondaries.at(i), qPrintable(QString::number(i)));
}

// A refused block shows itself only as a result whose fields are empty or zero. A field added to
// the type belongs here too, or a half-read block could pass for a refused one.
bool isDefault(const BootloaderDeviceInformation& info)
{
    return info.name.isEmpty() && info.serialNumber.isEmpty() && info.productCode == 0 && info.variant == 0
        && info.majorVersion == 0 && info.minorVersion == 0 && info.buildYear == 0 && info.buildMonth == 0
        && info.buildDay == 0 && info.packageChecksum == 0 && info.secondaries.isEmpty();
}

} // namespace

class tst_BootloaderDeviceInformation : public QObject
{
    Q_OBJECT

private slots:
    void writtenLayout();
    void roundTrip_data();
    void roundTrip();
    void notABlock_data();
    void notABlock();
    void versionOneIgnoresTheRest();
    void entryListEnds_data();
    void entryListEnds();
    void fullFieldsAreRead();
    void fitsPage();
};

void tst_BootloaderDeviceInformation::writtenLayout()
{
    BootloaderDeviceInformation info = sample();
    info.secondaries.removeLast();
    const QByteArray block = info.toBlock(256);
    QCOMPARE(block.size(), 256);
    // Three magic bytes, then the format version in byte 3; notABlock_data() and
    // versionOneIgnoresTheRest() edit these same positions.
    QCOMPARE(block.left(4), QByteArray::fromHex("3572d102"));
    QCOMPARE(block.mid(4, 40), QByteArray("Tarsil II bench unit") + QByteArray(20, '\0'));
    QCOMPARE(block.mid(44, 16), QByteArray("ZKah01701") + QByteArray(7, '\0'));
    QCOMPARE(block.mid(60, 16), QByteArray::fromHex("0011" "0001" "0002" "0005" "07de" "0003" "0007" "beef"));
    // One entry is the marker 0x01, a 16-byte name and four 16-bit numbers (id 3, page size 128, 4
    // pages per sector, first page 6): 1 + 16 + 8 = 25 bytes.
    QCOMPARE(block.mid(76, 25), QByteArray::fromHex("01") + QByteArray("fpga") + QByteArray(12, '\0')
                                     + QByteArray::fromHex("0003" "0080" "0004" "0006"));
    // 76 + 25 bytes of content, then 155 bytes of 0xFF.
    QCOMPARE(block.mid(101), QByteArray(155, char(0xFF)));
}

void tst_BootloaderDeviceInformation::roundTrip_data()
{
    QTest::addColumn<BootloaderDeviceInformation>("written");
    QTest::addColumn<BootloaderDeviceInformation>("read");
    QTest::addColumn<int>("pageSize");

    const BootloaderDeviceInformation plain = sample();
    QTest::newRow("two secondaries") << plain << plain << 256;

    BootloaderDeviceInformation none = plain;
    none.secondaries.clear();
    // Without entries the content is only 76 bytes, yet parse() refuses anything under 100, so
    // filler makes up the other 24.
    QTest::newRow("no secondaries, smallest page") << none << none << 100;

    BootloaderDeviceInformation longTexts = plain;
    longTexts.name = QString(45, QLatin1Char('n'));
    longTexts.serialNumber = QString(20, QLatin1Char('s'));
    longTexts.secondaries[0].name = QString(18, QLatin1Char('x'));
    BootloaderDeviceInformation cut = longTexts;
    // The writer keeps a zero as the last byte of a field, so 39 of 45 characters survive in 40
    // bytes, and 15 in the 16-byte fields.
    cut.name = QString(39, QLatin1Char('n'));
    cut.serialNumber = QString(15, QLatin1Char('s'));
    cut.secondaries[0].name = QString(15, QLatin1Char('x'));
    QTest::newRow("texts cut to their fields") << longTexts << cut << 256;

    BootloaderDeviceInformation wide = plain;
    wide.productCode = 0x12345;
    wide.packageChecksum = -1;
    wide.secondaries[1].firstPage = 0x10002;
    BootloaderDeviceInformation narrowed = wide;
    // Upper bits are dropped without an error: 0x12345 comes back as 0x2345, -1 as 65535 and first
    // page 0x10002 as 2.
    narrowed.productCode = 0x2345;
    narrowed.packageChecksum = 0xFFFF;
    narrowed.secondaries[1].firstPage = 2;
    QTest::newRow("numbers cut to 16 bits") << wide << narrowed << 256;

    BootloaderDeviceInformation latin = plain;
    latin.name = QStringLiteral("Messger\u00e4t f\u00fcr \u00d8resund");
    QTest::newRow("Latin-1 text") << latin << latin << 256;
}

void tst_BootloaderDeviceInformation::roundTrip()
{
    QFETCH(BootloaderDeviceInformation, written);
    QFETCH(BootloaderDeviceInformation, read);
    QFETCH(int, pageSize);
    const QByteArray block = written.toBlock(pageSize);
    QCOMPARE(block.size(), pageSize);
    compare(BootloaderDeviceInformation::parse(block), read);
    QCOMPARE(BootloaderDeviceInformation::parse(block).version(), DeviceVersion(read.majorVersion, read.minorVersion));
}

void tst_BootloaderDeviceInformation::notABlock_data()
{
    QTest::addColumn<QByteArray>("page");
    const QByteArray good = sample().toBlock(256);
    QTest::newRow("99 bytes") << good.left(99);
    QTest::newRow("empty") << QByteArray();
    QByteArray wrongMagic = good;
    // Only the last magic byte changes, from 0xD1 to 0xD2; the version stays 2, so the refusal
    // must come from the magic.
    wrongMagic[2] = char(0xD2);
    QTest::newRow("wrong magic") << wrongMagic;
    QByteArray version3 = good;
    version3[3] = 3;
    QTest::newRow("version 3") << version3;
    QByteArray version0 = good;
    version0[3] = 0;
    QTest::newRow("version 0") << version0;
    QTest::newRow("erased page") << QByteArray(256, char(0xFF));
}

void tst_BootloaderDeviceInformation::notABlock()
{
    QFETCH(QByteArray, page);
    QVERIFY(isDefault(BootloaderDeviceInformation::parse(page)));
}

// The page still holds the checksum 0xBEEF and both entries, but under version 1 parse() must stop
// after the build date and leave those fields at zero and empty.
void tst_BootloaderDeviceInformation::versionOneIgnoresTheRest()
{
    QByteArray page = sample().toBlock(256);
    page[3] = 1;
    const BootloaderDeviceInformation info = BootloaderDeviceInformation::parse(page);
    QCOMPARE(info.name, sample().name);
    QCOMPARE(info.buildDay, 7);
    QCOMPARE(info.packageChecksum, 0);
    QVERIFY(info.secondaries.isEmpty());
}

void tst_BootloaderDeviceInformation::entryListEnds_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<int>("entries");
    BootloaderDeviceInformation info = sample();
    const QByteArray two = info.toBlock(256);
    QTest::newRow("0xFF after two entries") << two << 2;
    // Page ends 24 bytes into a third entry marker: the entry does not fit.
    QByteArray partial = two.left(76 + 50);
    // Marker plus 23 bytes make 24, one short of an entry, so parse() must check the remaining
    // length before it reads the fields.
    partial.append(char(0x01));
    partial.append(QByteArray(23, 'z'));
    QTest::newRow("last entry runs past the page") << partial << 2;
    QByteArray exact = two.left(76 + 50);
    QTest::newRow("page ends after the entries") << exact << 2;
    QByteArray zeroAfter = two;
    zeroAfter[76 + 50] = 0;
    QTest::newRow("zero byte ends the list") << zeroAfter << 2;
    QByteArray noEntries = two;
    // The second entry at offset 101 still has its marker, yet none is counted: the list ends at
    // the first byte that is not 0x01, and parse() does not search on.
    noEntries[76] = char(0x02);
    QTest::newRow("first entry not marked") << noEntries << 0;
}

void tst_BootloaderDeviceInformation::entryListEnds()
{
    QFETCH(QByteArray, page);
    QFETCH(int, entries);
    QCOMPARE(BootloaderDeviceInformation::parse(page).secondaries.size(), entries);
}

void tst_BootloaderDeviceInformation::fullFieldsAreRead()
{
    // The writer leaves a zero byte at each field's end; a block written elsewhere may fill it.
    QByteArray page = sample().toBlock(256);
    // Each replacement is as long as its field, so the offsets stay put. With no zero byte left,
    // the read must stop at the field's length or it would run on into the next field.
    page.replace(4, 40, QByteArray(40, 'N'));
    page.replace(44, 16, QByteArray(16, 'S'));
    page.replace(77, 16, QByteArray(16, 'F'));
    const BootloaderDeviceInformation info = BootloaderDeviceInformation::parse(page);
    QCOMPARE(info.name, QString(40, QLatin1Char('N')));
    QCOMPARE(info.serialNumber, QString(16, QLatin1Char('S')));
    QCOMPARE(info.secondaries.at(0).name, QString(16, QLatin1Char('F')));
}

void tst_BootloaderDeviceInformation::fitsPage()
{
    BootloaderDeviceInformation info = sample(); // 76 + 2 * 25 = 126 bytes
    QCOMPARE(info.blockSize(), 126);
    QVERIFY(info.fitsPage(126));
    QVERIFY(!info.fitsPage(125));
    // A block longer than the page keeps its length: it must never be written.
    QCOMPARE(info.toBlock(100).size(), 126);
    info.secondaries.clear();
    // The content is 76 bytes now, but fitsPage() also demands the 100 bytes that parse() needs.
    QVERIFY(info.fitsPage(100));
    QVERIFY(!info.fitsPage(99)); // too short to be read back
}

QTEST_APPLESS_MAIN(tst_BootloaderDeviceInformation)
#include "tst_BootloaderDeviceInformation.moc"
