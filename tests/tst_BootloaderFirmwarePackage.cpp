// Firmware packages: deciphering with its version, CRC-16 and SHA-1 checks, decoding both body
// forms with their messages, the key as a setting, the information block a package makes and
// the pages of a secondary image.

#include "update/BootloaderCrypto.h"
#include "update/BootloaderFirmwarePackage.h"
#include "update/BootloaderSecretSettings.h"

#include "BootloaderPackageEncoder.h"

#include <QSettings>

#include <limits>
#include <QTemporaryDir>
#include <QtTest>

using namespace BootloaderPackageEncoder;

namespace {

// Builds firmware packages with the encoder helper and checks what the deciphering, the package
// reader and the secondary images make of them. A body is enciphered, compressed and put behind a
// checksum; read() undoes this with the key from the settings and reports failure through an error
// text. The crypto tests use this fixed key directly, while most package tests use the key the
// settings give, so the store must be empty when their packages are made. init() and cleanup() see
// to that inside a temporary configuration directory.
const quint64 kTestKey = 0x0123456789ABCDEFull;

BootloaderCrypto testCrypto()
{
    // The low half of the key goes first: 0x89ABCDEF, then 0x01234567.
    return BootloaderCrypto(quint32(kTestKey & 0xFFFFFFFFu), quint32(kTestKey >> 32));
}

// Two Intel HEX records: bytes 01 02 03 04 at address 0x0010, then end of file. The tests compare
// the image as raw text, so the line feeds count.
const QByteArray kImage(":0400100001020304E2\n:00000001FF\n");

// Messages the code under test writes; checked so that no key byte ever reaches the log.
QStringList g_messages;
// While installed it replaces Qt Test's own handler, so messages are collected here and neither
// printed nor matched against ignoreMessage().
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages.append(message);
}

} // namespace

class tst_BootloaderFirmwarePackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    // Reads the settings anew at each call, so it gives the shipped key only while the store holds
    // none. keyComesFromTheSettings() therefore calls it before storing its own key.
    quint64 shippedKey() const { return BootloaderSecretSettings().packageKey(); }
    QString storeFile() const { return m_config.path() + QStringLiteral("/Orvane/Tarsil.conf"); }
    void clearStore();

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void decipher_data();
    void decipher();
    void decipherFailures_data();
    void decipherFailures();
    void noKey();

    void singleImageForm();
    void listForm();
    void listFormWithoutSecondaries();
    void readErrors_data();
    void readErrors();
    void checksumComparedOnSixteenBits_data();
    void checksumComparedOnSixteenBits();
    void keyComesFromTheSettings();
    void errorUntouchedOnSuccess();
    void warningsNeverShowTheKey();

    void secondaryPages();
    void secondaryPageRange_data();
    void secondaryPageRange();
};

// Qt Test runs this before the other slots, so the variable is set before the first QSettings
// object looks up its directory. Set later, clearStore() could wipe the real settings of whoever
// runs the tests.
void tst_BootloaderFirmwarePackage::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

// Qt Test calls a _data slot before init() runs for its rows, so this alone would not protect data
// that are built with shippedKey(); cleanup() covers that side.
void tst_BootloaderFirmwarePackage::init()
{
    clearStore();
}

// Runs even when a test function returns early on a failed check, so the malformed keys of
// keyComesFromTheSettings() do not reach later tests.
void tst_BootloaderFirmwarePackage::cleanup()
{
    // Before the next row's data are made (with the shipped key).
    clearStore();
}

void tst_BootloaderFirmwarePackage::clearStore()
{
    // Through QSettings, which keeps what it read of the file: no key of a row stays.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Orvane", "Tarsil").clear();
    // The order matters: the temporary QSettings above writes its cleared state when it is
    // destroyed at the end of its statement, and could create the file again if this came first.
    QFile::remove(storeFile());
}

void tst_BootloaderFirmwarePackage::decipher_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<QByteArray>("plain");
    const QByteArray text = QByteArray("firmware body ").repeated(40);
    // A column of type int takes only an int, hence the int() around the flag values in the rows
    // below.
    QTest::newRow("no check") << 0 << text;
    QTest::newRow("compressed") << int(Compressed) << text;
    QTest::newRow("CRC-16") << int(Crc16) << text;
    QTest::newRow("SHA-1, compressed") << int(Sha1 | Compressed) << text;
    QTest::newRow("CRC-16 wins over SHA-1") << int(Crc16 | Sha1) << text;
    QTest::newRow("all flags") << int(Crc16 | Sha1 | Compressed) << text;
    QTest::newRow("one byte") << int(Crc16) << QByteArray("x");
    QTest::newRow("binary") << int(Sha1) << QByteArray::fromHex("00ff0055aa0102fefd");
}

void tst_BootloaderFirmwarePackage::decipher()
{
    QFETCH(int, flags);
    QFETCH(QByteArray, plain);
    const QByteArray cipher = encipher(plain, kTestKey, flags);
    // Guards against a cipher text that merely carries the plain text along. For a body shorter
    // than 12 bytes, left() gives the whole body.
    QVERIFY(!cipher.contains(plain.left(12)));
    QCOMPARE(testCrypto().decryptToByteArray(cipher), plain);
}

void tst_BootloaderFirmwarePackage::decipherFailures_data()
{
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QString>("warning");
    const QByteArray plain = QByteArray("some firmware body text");

    // An empty warning means that none is demanded; decipherFailures() then checks only the empty
    // result.
    QTest::newRow("two bytes") << QByteArray::fromHex("0302") << QString();
    QTest::newRow("version 2") << encipher(plain, kTestKey, Crc16, 2) << "Invalid version or not a cyphertext.";
    QByteArray flipped = encipher(plain, kTestKey, Crc16);
    // Byte 10 lies past the two header bytes, so the header stays valid and the damage has to be
    // found by the checksum.
    flipped[10] = char(flipped.at(10) ^ 0x01);
    QTest::newRow("CRC-16 mismatch") << flipped << QString();
    QByteArray flippedSha = encipher(plain, kTestKey, Sha1);
    flippedSha[flippedSha.size() - 1] = char(flippedSha.at(flippedSha.size() - 1) ^ 0x80);
    QTest::newRow("SHA-1 mismatch") << flippedSha << QString();
    // The keys differ in a single bit. Nothing in the cipher text names its key, so a wrong one is
    // noticed through the failed CRC-16.
    QTest::newRow("wrong key") << encipher(plain, kTestKey ^ 0x100, Crc16) << QString();
    // After the dropped byte there is less than the check needs.
    QTest::newRow("too short for CRC-16") << encipher(QByteArray(), kTestKey, 0).append('\0').replace(1, 1, "\x02")
                                          << QString();
    // Two header bytes, then 20 bytes of data: once the leading byte is dropped 19 remain, fewer
    // than the 20 of a SHA-1 digest.
    QTest::newRow("too short for SHA-1") << QByteArray::fromHex("0304") + QByteArray(20, 'a') << QString();
    // Compressed data inside the cipher text that announces more than any firmware holds is not
    // uncompressed (nor allocated), however well it would inflate.
    QByteArray oversized = qCompress(plain);
    // qCompress() puts the uncompressed length in front as four bytes, high byte first; 0x04000001
    // is 64 MiB plus one byte.
    oversized.replace(0, 4, QByteArray::fromHex("04000001"));
    // Enciphered without the Compressed flag, so that the encoder does not compress the altered
    // data again. The flag is then set by hand in byte 1, which makes the reader take the data for
    // a qCompress() result.
    QByteArray inner = encipher(oversized, kTestKey, Crc16);
    inner[1] = char(Crc16 | Compressed);
    QTest::newRow("compressed inside, announcing over 64 MiB") << inner << QString();
}

void tst_BootloaderFirmwarePackage::decipherFailures()
{
    QFETCH(QByteArray, cipher);
    QFETCH(QString, warning);
    // Has to be announced before the call, and the test fails if the message does not come.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(testCrypto().decryptToByteArray(cipher), QByteArray());
}

void tst_BootloaderFirmwarePackage::noKey()
{
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QCOMPARE(BootloaderCrypto().decryptToByteArray(encipher("abc", kTestKey, 0)), QByteArray());
}

void tst_BootloaderFirmwarePackage::singleImageForm()
{
    const QByteArray plain = singleBody(2, 5, QDate(2014, 3, 7), kImage);
    // This variable hides the encoder's package() function, which is why the call below is
    // qualified.
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(17, 1), BootloaderPackageEncoder::package(plain, shippedKey()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // singleBody() is given no device id: these two values come from the DeviceProductId passed to
    // read().
    QCOMPARE(package.entry.deviceId, 17);
    QCOMPARE(package.entry.deviceVersion, 1);
    QCOMPARE(package.entry.majorVersion, 2);
    QCOMPARE(package.entry.minorVersion, 5);
    // read() leaves the entry's own checksum at zero; the one that counts comes from
    // bodyChecksum().
    QCOMPARE(package.entry.checksum, 0u);
    QCOMPARE(package.buildDate, QDate(2014, 3, 7));
    QCOMPARE(package.image, kImage);
    QVERIFY(package.secondaries.isEmpty());
    QCOMPARE(package.bodyChecksum(), qChecksum(plain.constData(), uint(plain.size())));

    // An older block with other values for version, checksum and secondaries, to tell what
    // makeInformation() keeps from what it replaces. Name and serial number stay with the device;
    // version, build date and checksum come from the package.
    BootloaderDeviceInformation current;
    current.name = QStringLiteral("bench");
    current.serialNumber = QStringLiteral("ZKah01701");
    current.productCode = 17;
    current.variant = 1;
    current.majorVersion = 1;
    current.packageChecksum = 99;
    current.secondaries.append(BootloaderSecondaryDescriptor());
    const BootloaderDeviceInformation next = package.makeInformation(current);
    QCOMPARE(next.name, current.name);
    QCOMPARE(next.serialNumber, current.serialNumber);
    QCOMPARE(next.productCode, 17);
    QCOMPARE(next.variant, 1);
    QCOMPARE(next.majorVersion, 2);
    QCOMPARE(next.minorVersion, 5);
    QCOMPARE(next.buildYear, 2014);
    QCOMPARE(next.buildMonth, 3);
    QCOMPARE(next.buildDay, 7);
    QCOMPARE(next.packageChecksum, int(package.bodyChecksum()));
    // The secondary of the old block is gone, since the list is taken from the package and not
    // merged.
    QVERIFY(next.secondaries.isEmpty());
}

void tst_BootloaderFirmwarePackage::listForm()
{
    // The order of the values is id, name, first page, page size, pages per sector, bytes, as the
    // checks on the first image show.
    const QVector<Secondary> secondaries = {{3, QStringLiteral("fpga"), 6, 128, 4, QByteArray(300, 'f')},
                                            {9, QStringLiteral("radio"), 0, 64, 1, QByteArray("rr")}};
    const QByteArray plain = listBody(4, 12, QDate(2026, 12, 14), kImage, secondaries);
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(5, 2), BootloaderPackageEncoder::package(plain, shippedKey(), Sha1 | Compressed),
                 &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(package.entry.majorVersion, 4);
    QCOMPARE(package.entry.minorVersion, 12);
    QCOMPARE(package.image, kImage);
    QCOMPARE(package.secondaries.size(), 2);
    const BootloaderSecondaryImage& first = package.secondaries.at(0);
    QCOMPARE(first.descriptor.id, 3);
    QCOMPARE(first.descriptor.name, QStringLiteral("fpga"));
    QCOMPARE(first.descriptor.firstPage, 6);
    QCOMPARE(first.descriptor.pageSize, 128);
    QCOMPARE(first.descriptor.pagesPerSector, 4);
    QCOMPARE(first.bytes, QByteArray(300, 'f'));
    // Reading marks no sector; the set fills only as page() is called.
    QVERIFY(first.erasedSectors.isEmpty());
    QCOMPARE(package.secondaries.at(1).descriptor.name, QStringLiteral("radio"));
    // With secondaries present the checksum covers the whole list-form body, unlike in
    // listFormWithoutSecondaries().
    QCOMPARE(package.bodyChecksum(), qChecksum(plain.constData(), uint(plain.size())));

    const BootloaderDeviceInformation next = package.makeInformation(BootloaderDeviceInformation());
    QCOMPARE(next.secondaries.size(), 2);
    QVERIFY(next.secondaries.at(0) == first.descriptor);
    QVERIFY(next.secondaries.at(1) == package.secondaries.at(1).descriptor);
}

void tst_BootloaderFirmwarePackage::listFormWithoutSecondaries()
{
    const QByteArray plain = listBody(3, 1, QDate(2020, 1, 2), kImage, {});
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(5, 2), BootloaderPackageEncoder::package(plain, shippedKey()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(package.secondaries.isEmpty());
    // The checksum of the block written after the update is that of the single-image form.
    const QByteArray single = singleBody(3, 1, QDate(2020, 1, 2), kImage);
    QCOMPARE(package.bodyChecksum(), qChecksum(single.constData(), uint(single.size())));
}

void tst_BootloaderFirmwarePackage::readErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("message");
    const QString corrupt = QStringLiteral("The firmware package file is corrupt.");
    // Taken while the store is empty, so it is the key read() will use when the rows run.
    const quint64 key = BootloaderSecretSettings().packageKey();
    const QByteArray plain = singleBody(1, 0, QDate(2015, 5, 5), kImage);
    // The file holds the checksum as a signed number; the cast keeps the bits, so 0x8000 and above
    // turn negative.
    const qint16 checksum = qint16(qChecksum(plain.constData(), uint(plain.size())));

    QTest::newRow("not a cipher text") << packageBytes(checksum, encipher(plain, key, Crc16, 2))
                                       << "Invalid version or not a cyphertext." << corrupt;
    // The cipher text deciphers properly and its inner CRC-16 holds; only the outer checksum is
    // off by one bit.
    QTest::newRow("checksum differs") << packageBytes(qint16(checksum ^ 1), encipher(plain, key, Crc16))
                                      << QString() << corrupt;
    // left(2) keeps the checksum. The four zero bytes are the length QDataStream writes before a
    // byte array, here 0.
    QTest::newRow("empty body") << packageBytes(checksum, QByteArray()).left(2) + QByteArray(4, '\0')
                                << QString() << corrupt;
    QTest::newRow("no bytes at all") << QByteArray() << QString() << corrupt;
    // Streams the cipher text itself where the reader expects the result of qCompress(), so
    // uncompressing must fail.
    QTest::newRow("body not compressed")
        << [&] {
               QByteArray bytes;
               QDataStream out(&bytes, QIODevice::WriteOnly);
               out << checksum << encipher(plain, key, Crc16);
               return bytes;
           }()
        << QString() << corrupt;
    // The body's first four bytes are a signed number, high byte first: 0xfffffffd is -3, and the
    // message shows it without the sign.
    QTest::newRow("version -3") << package(QByteArray::fromHex("fffffffd") + QByteArray(8, '\0'), key)
                                << QString() << "Unsupported firmware package version 3.";
    QTest::newRow("version -2") << package(QByteArray::fromHex("fffffffe"), key) << QString()
                                << "Unsupported firmware package version 2.";
    // 0x80000000 is the lowest int and has no positive counterpart in that type, so the sign must
    // be removed in a wider or unsigned type to print 2147483648.
    QTest::newRow("lowest version") << package(QByteArray::fromHex("80000000"), key) << QString()
                                    << "Unsupported firmware package version 2147483648.";
    // A body cut short (its checksum made for the short body) would leave a partial image.
    QTest::newRow("body cut in the image") << package(plain.left(plain.size() - 5), key) << QString() << corrupt;
    QByteArray manyEntries = listBody(1, 0, QDate(2015, 5, 5), kImage, {});
    // With no secondaries the body ends in a four-byte count of 0. It is replaced by 2147483647
    // with no entry behind it, so read() must not take the count at its word.
    manyEntries.chop(4);
    manyEntries.append(QByteArray::fromHex("7fffffff"));
    QTest::newRow("count beyond the entries") << package(manyEntries, key) << QString() << corrupt;
    // Sector numbers come from dividing a page number by the pages per sector, so read() has to
    // refuse 0 before page() can divide by it.
    QTest::newRow("sector of no pages")
        << package(listBody(1, 0, QDate(2015, 5, 5), kImage, {{1, "s", 0, 128, 0, QByteArray(10, 's')}}), key)
        << QString() << corrupt;
    // The page count likewise depends on dividing by the page size.
    QTest::newRow("page of no bytes")
        << package(listBody(1, 0, QDate(2015, 5, 5), kImage, {{1, "s", 0, 0, 4, QByteArray(10, 's')}}), key)
        << QString() << corrupt;
    // 0x10000 is one past the largest 16-bit value and would end up as 0 in the information block.
    QTest::newRow("page beyond 16 bits")
        << package(listBody(1, 0, QDate(2015, 5, 5), kImage, {{1, "s", 0, 0x10000, 4, QByteArray(10, 's')}}), key)
        << QString() << corrupt;
    // A compressed body announcing gigabytes is not allocated.
    QByteArray huge;
    {
        QDataStream out(&huge, QIODevice::WriteOnly);
        QByteArray compressed = qCompress(encipher(plain, key, Crc16));
        // Changes only the announced length, to 2147483632 bytes; the compressed data behind it
        // stay as they were.
        compressed.replace(0, 4, QByteArray::fromHex("7ffffff0"));
        out << checksum << compressed;
    }
    QTest::newRow("announced size of gigabytes") << huge << QString() << corrupt;
}

void tst_BootloaderFirmwarePackage::readErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    QFETCH(QString, message);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(1, 1), bytes, &error);
    QCOMPARE(error, message);
    // A failed read must leave no secondary images that a caller might go on to write.
    QVERIFY(package.secondaries.isEmpty());
}

void tst_BootloaderFirmwarePackage::checksumComparedOnSixteenBits_data()
{
    // Bodies whose checksum has the top bit set, and one without: all must read.
    QTest::addColumn<QByteArray>("plain");
    int high = 0;
    bool low = false;
    // Tries minor versions until two bodies with a checksum of 0x8000 or more and one below are
    // found. The high ones matter because the file stores a signed number: 0x9000 is read as
    // -28672 and would never equal 36864 unless both sides are cut to 16 bits.
    for (int minor = 0; minor < 200 && (high < 2 || !low); ++minor) {
        const QByteArray plain = singleBody(1, minor, QDate(2016, 6, 6), kImage);
        const quint16 checksum = qChecksum(plain.constData(), uint(plain.size()));
        if (checksum >= 0x8000 && high < 2) {
            QTest::addRow("checksum 0x%04x", checksum) << plain;
            ++high;
        } else if (checksum < 0x8000 && !low) {
            QTest::addRow("checksum 0x%04x", checksum) << plain;
            low = true;
        }
    }
    // Fails the test if 200 bodies do not give the three rows, so that the high case cannot
    // silently drop out.
    QVERIFY(high == 2 && low);
}

void tst_BootloaderFirmwarePackage::checksumComparedOnSixteenBits()
{
    QFETCH(QByteArray, plain);
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(1, 1), BootloaderPackageEncoder::package(plain, shippedKey()), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(package.bodyChecksum(), qChecksum(plain.constData(), uint(plain.size())));
}

void tst_BootloaderFirmwarePackage::keyComesFromTheSettings()
{
    const QByteArray plain = singleBody(2, 0, QDate(2017, 7, 7), kImage);
    const QByteArray forShippedKey = package(plain, shippedKey());
    const QByteArray forOtherKey = package(plain, kTestKey);
    {
        // The inner block destroys the QSettings object, which writes the key out before read()
        // looks for it.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Orvane", "Tarsil");
        store.setValue("Firmware/PackageKey", "0123456789abcdef");
    }
    QCOMPARE(BootloaderSecretSettings().packageKey(), kTestKey);

    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(1, 1), forOtherKey, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(package.entry.majorVersion, 2);
    package.read(DeviceProductId(1, 1), forShippedKey, &error);
    // A package made for another key cannot be told from a damaged one, so both give the same
    // text.
    QCOMPARE(error, QStringLiteral("The firmware package file is corrupt."));

    // A malformed key is told as the setting's fault (the package is sound), without its value.
    for (const char* malformed : {"zz", "0123456789abcdeg", ""}) {
        {
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Orvane", "Tarsil");
            store.setValue("Firmware/PackageKey", malformed);
        }
        // A stored but malformed value counts as no key; the shipped key does not quietly take its
        // place.
        QVERIFY(!BootloaderSecretSettings().hasPackageKey());
        // read() leaves the text alone on success, so without this a message from the previous
        // round could satisfy the check below.
        error.clear();
        package.read(DeviceProductId(1, 1), forOtherKey, &error);
        QCOMPARE(error, QStringLiteral("The firmware package key setting (Firmware/PackageKey) is invalid: it must be "
                                       "16 hexadecimal digits."));
        // contains() finds an empty string in any text, so the check makes sense only for a value
        // with characters.
        if (qstrlen(malformed) > 0)
            QVERIFY(!error.contains(QLatin1String(malformed)));
    }
}

// read() does not clear the text when it succeeds. A caller that uses one string for several reads
// must empty it in between, or an old message looks like a new failure.
void tst_BootloaderFirmwarePackage::errorUntouchedOnSuccess()
{
    BootloaderFirmwarePackage package;
    QString error = QStringLiteral("earlier text");
    package.read(DeviceProductId(1, 1), BootloaderPackageEncoder::package(singleBody(1, 1, QDate(2018, 8, 8), kImage), shippedKey()),
                 &error);
    QCOMPARE(error, QStringLiteral("earlier text"));
}

void tst_BootloaderFirmwarePackage::warningsNeverShowTheKey()
{
    const quint64 key = shippedKey();
    g_messages.clear();
    // No check may stand between here and the restoring call: a failed one would return and leave
    // the recorder installed for the tests that follow.
    QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    const QByteArray plain = singleBody(1, 0, QDate(2015, 5, 5), kImage);
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(1, 1), packageBytes(1, encipher(plain, key, Crc16, 7)), &error);
    // The calls go through different warnings: unknown versions 7 and 9 with a key set, and a
    // crypto object that has no key.
    BootloaderCrypto().decryptToByteArray(encipher(plain, key, Crc16));
    testCrypto().decryptToByteArray(encipher(plain, kTestKey, Crc16, 9));
    qInstallMessageHandler(previous);

    // Without a recorded message the loop below would pass while checking nothing.
    QVERIFY(!g_messages.isEmpty());
    // Padded with zeros to 16 digits, since a key may start with them: unpadded, kTestKey would
    // lose its leading 0 and a full match could be missed.
    const QString shipped = QStringLiteral("%1").arg(key, 16, 16, QLatin1Char('0'));
    const QString other = QStringLiteral("%1").arg(kTestKey, 16, 16, QLatin1Char('0'));
    for (const QString& message : qAsConst(g_messages)) {
        for (const QString& hex : {shipped, other}) {
            QVERIFY2(!message.contains(hex, Qt::CaseInsensitive), qPrintable(message));
            // The halves are searched as well, because the crypto object receives the key as two
            // 32-bit numbers and could print either one alone.
            QVERIFY2(!message.contains(hex.left(8), Qt::CaseInsensitive), qPrintable(message));
            QVERIFY2(!message.contains(hex.right(8), Qt::CaseInsensitive), qPrintable(message));
        }
    }
    QCOMPARE(error, QStringLiteral("The firmware package file is corrupt."));
}

void tst_BootloaderFirmwarePackage::secondaryPages()
{
    BootloaderSecondaryImage image;
    image.descriptor.pageSize = 128;
    image.descriptor.firstPage = 6;
    image.descriptor.pagesPerSector = 4;
    for (int i = 0; i < 300; ++i)
        image.bytes.append(char(i));
    // 300 bytes fill two pages of 128 and 44 bytes of a third, and the part page counts.
    QCOMPARE(image.pageCount(), 3);

    QVector<bool> erase;
    QVector<quint16> sectors;
    QVector<QByteArray> payloads;
    for (int i = 0; i < image.pageCount(); ++i) {
        bool needed = false;
        quint16 sector = 0;
        payloads.append(image.page(i, &needed, &sector));
        erase.append(needed);
        sectors.append(sector);
    }
    // The pages are numbered 6, 7 and 8; divided by 4 they lie in sectors 1, 1 and 2. Page 7 needs
    // no erase because page() has already noted sector 1 in erasedSectors; erasing it again would
    // destroy page 6.
    QCOMPARE(erase, QVector<bool>({true, false, true}));
    QCOMPARE(sectors, QVector<quint16>({1, 1, 2}));
    QCOMPARE(payloads.at(0).left(2), QByteArray::fromHex("0600"));
    QCOMPARE(payloads.at(1).left(2), QByteArray::fromHex("0700"));
    // Each payload is a two-byte page number and a full page. The last one has 44 bytes of data
    // and 84 of 0xFF.
    QCOMPARE(payloads.at(2).size(), 2 + 128);
    QCOMPARE(payloads.at(2).left(2), QByteArray::fromHex("0800"));
    QCOMPARE(payloads.at(2).mid(2, 44), image.bytes.mid(256));
    QCOMPARE(payloads.at(2).right(84), QByteArray(84, char(0xFF)));
    QCOMPARE(payloads.at(1).mid(2), image.bytes.mid(128, 128));
    QCOMPARE(image.erasedSectors, QSet<quint16>({1, 2}));

    // Page numbers are kept in 16 bits, low byte first.
    image.descriptor.firstPage = 0xFFFF;
    // page() remembers sectors between calls, so another pass over the same image must start from
    // an empty set.
    image.erasedSectors.clear();
    bool needed = false;
    quint16 sector = 0;
    // 0xFFFF + 1 is 0x10000, of which the low 16 bits are 0.
    QCOMPARE(image.page(1, &needed, &sector).left(2), QByteArray::fromHex("0000"));
    QCOMPARE(image.page(0, &needed, &sector).left(2), QByteArray::fromHex("ffff"));
    // The sector comes from the 16-bit page number: 65535 / 4 = 16383, or 0x3FFF.
    QCOMPARE(sector, quint16(0x3FFF));

    // Whatever the descriptor holds, the page number is taken in 16 bits without overflowing.
    image.descriptor.firstPage = std::numeric_limits<int>::max();
    // The largest int ends in 0xFFFF, so page 1 wraps to 0 as before; adding in plain int would be
    // undefined behaviour.
    QCOMPARE(image.page(1, &needed, &sector).left(2), QByteArray::fromHex("0000"));
}

void tst_BootloaderFirmwarePackage::secondaryPageRange_data()
{
    QTest::addColumn<int>("firstPage");
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("fits");

    // Page numbers have 16 bits on the instrument.
    QTest::newRow("last page 0xFFFF") << 0xFFFD << 3 << true;
    // The pages would be 0xFFFE, 0xFFFF and 0x10000; the last would wrap to page 0 and overwrite
    // it.
    QTest::newRow("one page past 0xFFFF") << 0xFFFE << 3 << false;
    QTest::newRow("first page beyond 16 bits") << 0x10000 << 1 << false;
    // Adding the page count to this first page exceeds int, so the range check must not add in
    // that type.
    QTest::newRow("first page near the int range") << std::numeric_limits<int>::max() << 2 << false;
    QTest::newRow("negative first page") << -1 << 1 << false;
}

void tst_BootloaderFirmwarePackage::secondaryPageRange()
{
    QFETCH(int, firstPage);
    QFETCH(int, pages);
    QFETCH(bool, fits);

    const int pageSize = 16;
    // Three bytes short of full pages, so the range check has to round up: 3 pages give 45 bytes,
    // and 45 / 16 rounded down is 2, which would let first page 0xFFFE through.
    const QByteArray body = listBody(1, 0, QDate(2015, 5, 5), kImage,
                                     {{1, "s", firstPage, pageSize, 4, QByteArray(pages * pageSize - 3, 's')}});
    BootloaderFirmwarePackage package;
    QString error;
    package.read(DeviceProductId(1, 1), BootloaderPackageEncoder::package(body, shippedKey()), &error);
    if (!fits) {
        QCOMPARE(error, QStringLiteral("The firmware package file is corrupt."));
        QVERIFY(package.secondaries.isEmpty());
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(package.secondaries.size(), 1);
    // Not const, because page() adds to the image's erasedSectors.
    BootloaderSecondaryImage& image = package.secondaries[0];
    QCOMPARE(image.pageCount(), pages);
    // Both output pointers may be null. The expected number suits rows whose last page is 0xFFFF,
    // so a new fitting row must end there too.
    QCOMPARE(image.page(pages - 1, nullptr, nullptr).left(2), QByteArray::fromHex("ffff"));
}

QTEST_APPLESS_MAIN(tst_BootloaderFirmwarePackage)
#include "tst_BootloaderFirmwarePackage.moc"
