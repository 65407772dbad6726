// Intel HEX images: record types, gap filling and overwriting, the row messages, the address
// bound, and serving the image page by page.

#include "update/BootloaderHexData.h"

#include <QtTest>

namespace {

// Builds the bytes a reader reports for addresses that no row wrote: gaps between rows, the rest
// of a page and erased flash are all 0xFF. A count of 0 gives an empty array.
QByteArray ff(int count)
{
    return QByteArray(count, char(0xFF));
}

} // namespace

// Each test parses text in the constructor and then looks at isValid(), errorString() and data().
// The _data() functions fill the tables for the test of the same name, and QFETCH takes the
// columns by name, so a column and its fetch must be renamed together.
class tst_BootloaderHexData : public QObject
{
    Q_OBJECT

private slots:
    void validImages_data();
    void validImages();
    void rowErrors_data();
    void rowErrors();
    void bytesBeforeTheFailingRowStay();
    void pages();
    void verify_data();
    void verify();
    void setByte();
    void largeImageInOnePass();
};

void tst_BootloaderHexData::validImages_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("image");

    // The row reads as length 04, address 0010, type 00, four data bytes and checksum E2. Address
    // 0x10 puts 16 fill bytes in front of the data.
    QTest::newRow("gap before data") << QByteArray(":0400100001020304E2")
                                     << ff(16) + QByteArray::fromHex("01020304");
    // The second row starts at 0x11, inside the first one, and replaces only offsets 17 and 18: 01
    // 02 03 04 becomes 01 aa bb 04.
    QTest::newRow("lower address overwrites")
        << QByteArray(":0400100001020304E2\n:02001100AABB88\n")
        << ff(16) + QByteArray::fromHex("01aabb04");
    // A type 04 row supplies the upper 16 address bits: 0001 gives 0x10000, so the byte 42 lands
    // at offset 65536.
    QTest::newRow("extended linear address")
        << QByteArray(":020000040001F9\r\n:0100000042BD\r\n")
        << ff(65536) + QByteArray::fromHex("42");
    // A type 02 value is multiplied by 16: 0x1000 gives 0x10000, and the row's own address 2 makes
    // 65538. No line break stands between the rows, as the colon alone starts a new one.
    QTest::newRow("extended segment address")
        << QByteArray(":020000021000EC:0100020042BB")
        << ff(65538) + QByteArray::fromHex("42");
    QTest::newRow("end of file record changes nothing")
        << QByteArray(":0100000011EE\n:00000001FF\n") << QByteArray::fromHex("11");
    QTest::newRow("rows after the end record are still read")
        << QByteArray(":00000001FF\n:0100010022DC\n") << ff(1) + QByteArray::fromHex("22");
    QTest::newRow("other record types skipped")
        << QByteArray(":0400000500001234B1\n:020000030000FB\n:0100000033CC") << QByteArray::fromHex("33");
    // Line breaks are dropped wherever they stand, so this reads as :0100000044BB.
    QTest::newRow("line breaks inside a row") << QByteArray(":01000\r\n000\n44BB") << QByteArray::fromHex("44");
    QTest::newRow("lower-case digits") << QByteArray(":02000000abcd86") << QByteArray::fromHex("abcd");
    // The matching checksum would be AA (0x100 - 0x01 - 0x55); FF is accepted all the same.
    QTest::newRow("checksums are not verified") << QByteArray(":0100000055FF") << QByteArray::fromHex("55");
    QTest::newRow("empty text") << QByteArray() << QByteArray();
    // 0x00FF and 0xFFFF combine to 0x00FFFFFF, the last offset of a 16 MiB image. The image column
    // stays empty because validImages() handles this row by its tag.
    QTest::newRow("highest address inside the bound")
        << QByteArray(":0200000400FFFB\n:01FFFF0077FF\n") << QByteArray();
}

void tst_BootloaderHexData::validImages()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, image);
    const BootloaderHexData hex(text);
    QVERIFY2(hex.isValid(), qPrintable(hex.errorString()));
    QVERIFY(hex.errorString().isEmpty());
    // The tag must match the row name in validImages_data() exactly. Size and last byte are enough
    // here and spare the table a 16 MiB expected image.
    if (QByteArray(QTest::currentDataTag()) == "highest address inside the bound") {
        QCOMPARE(hex.data().size(), BootloaderHexData::MaxImageSize);
        QCOMPARE(hex.data().at(BootloaderHexData::MaxImageSize - 1), char(0x77));
        return;
    }
    QCOMPARE(hex.data(), image);
}

void tst_BootloaderHexData::rowErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("short row") << QByteArray(":0100000011EE\n:000000\n") << "Invalid row length for row 2.";
    // The length byte announces 4 data bytes, so 8 header, 8 data and 2 checksum digits are
    // needed, 18 in all; this row has 16. The message names a data row because the header itself
    // could be read.
    QTest::newRow("data row without checksum")
        << QByteArray(":0400100001020304") << "Invalid row length for data row 1.";
    QTest::newRow("data row too long") << QByteArray(":0100000011EE00") << "Invalid row length for data row 1.";
    // Text before any colon counts as row 1. It is long enough to pass the length check and fails
    // at its digits.
    QTest::newRow("no colon: one row") << QByteArray("ZZ0000000102") << "Parsing error on row 1.";
    QTest::newRow("bad type digits") << QByteArray(":0100000011EE:010000G011EE") << "Parsing error on row 2.";
    QTest::newRow("bad address digits") << QByteArray(":01x0000011EE") << "Parsing error on row 1.";
    QTest::newRow("bad data digits") << QByteArray(":0200000011Z1EE") << "Parsing error on row 1.";
    // Qt's own number conversion would take "-FFF" as a negative hex number, so the digits need a
    // stricter check than that.
    QTest::newRow("sign is not a digit") << QByteArray(":01-FFF0011EE") << "Parsing error on row 1.";
    // Three data bytes are present as announced, so the row length passes and the fixed length of
    // 2 for this type is what fails.
    QTest::newRow("ESAR data length") << QByteArray(":03000002100000EC") << "Invalid data length for ESAR row 1.";
    QTest::newRow("ESAR address") << QByteArray(":020001021000EB") << "Invalid address for ESAR row 1.";
    QTest::newRow("ELAR data length") << QByteArray(":0100000400FB") << "Invalid data length for ELAR row 1.";
    QTest::newRow("ELAR address") << QByteArray(":020010040001F9") << "Invalid address for ELAR row 1.";
    QTest::newRow("ELAR value digits") << QByteArray(":02000004XX01F9") << "Parsing error on row 1.";
    // Eleven end records come before the short row. Its number must read 12, not the hexadecimal
    // c.
    QTest::newRow("row number in decimal")
        << QByteArray(":00000001FF:00000001FF:00000001FF:00000001FF:00000001FF:00000001FF:00000001FF"
                      ":00000001FF:00000001FF:00000001FF:00000001FF:0000")
        << "Invalid row length for row 12.";
    // Data far beyond any instrument's flash is refused instead of allocated.
    QTest::newRow("extended linear address 0x8000")
        << QByteArray(":020000048000FA\n:0100000042BD\n") << "Invalid address for data row 2.";
    // The address is 0xFFFFFFFF, so address plus length wraps to 0 in 32 bits and a bound check
    // done that way would let it through.
    QTest::newRow("highest linear address")
        << QByteArray(":02000004FFFFFC\n:01FFFF0042BD\n") << "Invalid address for data row 2.";
    QTest::newRow("just past the bound")
        << QByteArray(":020000040100F9\n:0100000042BD\n") << "Invalid address for data row 2.";
    // The first byte would fit at 0xFFFFFF and the second would not. The row is refused as a
    // whole.
    QTest::newRow("row reaching past the bound")
        << QByteArray(":0200000400FFFB\n:02FFFF004243BD\n") << "Invalid address for data row 2.";
}

void tst_BootloaderHexData::rowErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    const BootloaderHexData hex(text);
    QVERIFY(!hex.isValid());
    QCOMPARE(hex.errorString(), message);
    // A refused address must not have grown the image first: writing even one byte at 0xFFFFFF
    // would leave 16 MiB here.
    QVERIFY(hex.data().size() <= 65536);
}

void tst_BootloaderHexData::bytesBeforeTheFailingRowStay()
{
    // Parsing stops at the short second row. The third row is well formed, yet its byte for
    // address 3 is not applied.
    const BootloaderHexData hex(":0200000011228B\n:0100\n:0100030033CC\n");
    QVERIFY(!hex.isValid());
    QCOMPARE(hex.errorString(), QString("Invalid row length for row 2."));
    QCOMPARE(hex.data(), QByteArray::fromHex("1122"));
}

void tst_BootloaderHexData::pages()
{
    // The image has 20 bytes, 16 of fill and 4 of data. Page counts round up, and an exact fit at
    // 20 adds no empty page.
    const BootloaderHexData hex(":0400100001020304E2");
    QCOMPARE(hex.pageCount(16), 2);
    QCOMPARE(hex.pageCount(20), 1);
    QCOMPARE(hex.pageCount(256), 1);
    QCOMPARE(hex.page(16, 0), ff(16));
    QCOMPARE(hex.page(16, 1), QByteArray::fromHex("01020304") + ff(12));
    // A page index past the end gives a full page of 0xFF, not an empty array.
    QCOMPARE(hex.page(16, 2), ff(16));
    QCOMPARE(hex.page(8, 2), QByteArray::fromHex("01020304") + ff(4));

    const BootloaderHexData empty("");
    QCOMPARE(empty.pageCount(16), 0);
}

void tst_BootloaderHexData::verify_data()
{
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<bool>("matches");
    // Must equal the image that verify() parses from its HEX row, 20 bytes long.
    const QByteArray image = ff(16) + QByteArray::fromHex("01020304");
    QTest::newRow("same bytes") << image << true;
    QTest::newRow("erased bytes after the image") << image + ff(12) << true;
    QTest::newRow("shorter") << image.left(19) << false;
    QTest::newRow("one byte differs") << ff(16) + QByteArray::fromHex("01020305") << false;
    // The first extra byte looks erased and the second does not, so the whole tail has to be
    // compared.
    QTest::newRow("data after the image") << image + QByteArray::fromHex("ff00") << false;
}

void tst_BootloaderHexData::verify()
{
    QFETCH(QByteArray, readBack);
    QFETCH(bool, matches);
    QCOMPARE(BootloaderHexData(":0400100001020304E2").verify(readBack), matches);
}

void tst_BootloaderHexData::setByte()
{
    BootloaderHexData hex("");
    hex.setByte(0, 'a');
    QCOMPARE(hex.data(), QByteArray("a"));
    hex.setByte(1, 'b');
    // Writing at 4 grows the array from 2 to 5 bytes and fills offsets 2 and 3 with 0xFF. The
    // later write at 2 changes that byte alone and keeps the length.
    hex.setByte(4, 'e');
    QCOMPARE(hex.data(), QByteArray("ab") + ff(2) + QByteArray("e"));
    hex.setByte(2, 'c');
    QCOMPARE(hex.data(), QByteArray("abc") + ff(1) + QByteArray("e"));
}

void tst_BootloaderHexData::largeImageInOnePass()
{
    // 256 KiB in 16-byte rows, across four 64 KiB segments.
    QByteArray text;
    QByteArray expected;
    for (int segment = 0; segment < 4; ++segment) {
        // The first argument becomes the four-digit address part and the second a 00 in the
        // checksum's place, as in :02000004000100 for segment 1.
        text += QStringLiteral(":02000004%1%2\n").arg(segment, 4, 16, QLatin1Char('0')).arg(0, 2, 16, QLatin1Char('0')).toLatin1();
        for (int address = 0; address < 0x10000; address += 16) {
            QByteArray data;
            // The segment shifts the pattern by 7, so segment 0 starts with 00 and segment 1 with
            // 07. Rows stored under the wrong upper address would therefore show up in the
            // comparison.
            for (int i = 0; i < 16; ++i)
                data.append(char((segment * 7 + address / 16 + i) & 0xFF));
            expected += data;
            // The trailing 00 is a dummy checksum, which works only as long as the parser ignores
            // checksums.
            text += QStringLiteral(":10%1").arg(address, 4, 16, QLatin1Char('0')).toLatin1() + "00" + data.toHex() + "00\n";
        }
    }
    const BootloaderHexData hex(text);
    QVERIFY2(hex.isValid(), qPrintable(hex.errorString()));
    QCOMPARE(hex.data().size(), 4 * 65536);
    QCOMPARE(hex.data(), expected);
}

QTEST_APPLESS_MAIN(tst_BootloaderHexData)
#include "tst_BootloaderHexData.moc"
