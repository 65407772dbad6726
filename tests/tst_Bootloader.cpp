// The bootloader client against the simulated bootloader, over the packet protocol and the
// handshake protocol: the command trace of every operation, the status texts, raw requests,
// programming an image and reading back what the instrument holds, and the refusals before
// anything is erased or written.

#include "update/Bootloader.h"
#include "update/BootloaderCommRequest.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderHexData.h"
#include "update/BootloaderIProgress.h"
#include "update/BootloaderSecondaryImage.h"
#include "update/BootloaderSecretSettings.h"

#include "device/DeviceDriver.h"
#include "device/DeviceHandshakeProtocol.h"
#include "device/DevicePacketProtocol.h"
#include "device/USBFtdiDevice.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimPacketLink.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Serves both as the serial number of the simulated chip and as the one in the sample information
// block.
const char* const kSerial = "ZKah01701";

// Keeps progress calls and the final finish() in one list, so a test can compare their texts,
// percentages and order in a single step. An entry reads like "Writing page 0 @25".
struct ProgressRecorder : BootloaderIProgress
{
    void setProgress(const QString& text, int percent) override
    {
        steps.append(QStringLiteral("%1 @%2").arg(text).arg(percent));
    }
    void finish() override { steps.append(QStringLiteral("finish")); }
    QStringList steps;
};

// A HEX image of exactly `bytes` bytes, each its address's low byte plus a seed.
QByteArray hexImage(int bytes, int seed = 0)
{
    // Builds Intel HEX text in records of 16 data bytes, the last one shorter if need be: 138
    // bytes give eight full records and one of 10. With seed 7, the byte at address 0x12 is 0x19.
    // The checksum fields are constants and are not computed, so the text suits a reader that does
    // not verify them.
    QByteArray text;
    for (int address = 0; address < bytes; address += 16) {
        // A data record carries just the low 16 bits of its address, so an extended address record
        // with the upper 16 bits has to come before the data of each 64 KiB block, including the
        // first.
        if (address % 0x10000 == 0)
            text += QStringLiteral(":02000004%1FF\n").arg(address >> 16, 4, 16, QLatin1Char('0')).toLatin1();
        const int count = qMin(16, bytes - address);
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data.append(char((address + i + seed) & 0xFF));
        text += QStringLiteral(":%1%2").arg(count, 2, 16, QLatin1Char('0')).arg(address & 0xFFFF, 4, 16, QLatin1Char('0')).toLatin1()
            + "00" + data.toHex() + "00\n";
    }
    return text + ":00000001FF\n";
}

// The record that tests write, read back and compare. With one secondary descriptor its block
// takes 76 + 25 = 101 bytes, so it fits a 128-byte page but not the 64-byte page that init() sets.
// Tests that store it therefore set a larger page size first.
BootloaderDeviceInformation sampleInformation()
{
    BootloaderDeviceInformation info;
    info.name = QStringLiteral("Bench supply");
    info.serialNumber = QString::fromLatin1(kSerial);
    info.productCode = 17;
    info.variant = 1;
    info.majorVersion = 2;
    info.minorVersion = 5;
    info.buildYear = 2014;
    info.buildMonth = 3;
    info.buildDay = 7;
    info.packageChecksum = 0x9abc;
    BootloaderSecondaryDescriptor d;
    d.name = QStringLiteral("fpga");
    d.id = 3;
    d.pageSize = 32;
    d.pagesPerSector = 2;
    // With 2 pages per sector, first page 10 lies at the start of sector 5. The sector numbers
    // expected in programSecondaryImage() follow from this.
    d.firstPage = 10;
    info.secondaries.append(d);
    return info;
}

// "14 15 12" for the commands 0x14, 0x15, 0x12.
QByteArray trace(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

} // namespace

// Each test drives the real client through DeviceDriver and a simulated chip, then asks the model
// what arrived. Expected traces list command bytes in order. Qt Test calls init() and cleanup()
// around every data row, so no row sees the model state, log or protocol of another.
class tst_Bootloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandTable();
    void readDeviceInformation_data();
    void readDeviceInformation();
    void corruptInformationPage_data();
    void corruptInformationPage();
    void statusTexts_data();
    void statusTexts();
    void rawRequests_data();
    void rawRequests();
    void programPrimaryImage_data();
    void programPrimaryImage();
    void pageIndexBound_data();
    void pageIndexBound();
    void writeNotUnlocked_data();
    void writeNotUnlocked();
    void writeInformationBlock_data();
    void writeInformationBlock();
    void informationBlockTooLarge_data();
    void informationBlockTooLarge();
    void checkFitsDevice();
    void programSecondaryImage_data();
    void programSecondaryImage();
    void malformedPageSizeReply_data();
    void malformedPageSizeReply();
    void updateSequenceAcrossProtocols();

private:
    // Declares just the handshake column. The rows come from the _data function that calls it,
    // which must give the handshake value first because columns are filled in the order they were
    // added.
    void addProtocolRows();
    // Returns false when the device can't be found or opened. QVERIFY can't be used inside, as it
    // leaves the function with a plain return, so callers wrap the call in QVERIFY.
    bool connectDriver(bool handshake);
    QByteArray commandBytes() const { return m_model->commandBytes(); }
    // What the instrument sent that the program did not read (on the line, in the chip or
    // ready), counted at one moment.
    int unreadBytes() const { return m_bus->channel(m_chipId)->unreadBytes(); }

    // Lives as long as the test object, since the directory is deleted when this member is
    // destroyed.
    QTemporaryDir m_config;
    FtdiSimBusPtr m_bus;
    // Shared with the plugged chip, so that a test can change the instrument's behaviour and read
    // its log while the driver talks to it.
    boost::shared_ptr<FtdiSimBootloader> m_model;
    int m_chipId = -1;
    std::unique_ptr<DeviceDriver> m_driver;
};

void tst_Bootloader::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before the first init(), which creates BootloaderSecretSettings. Configuration looked up
    // through XDG_CONFIG_HOME then comes from an empty temporary directory and not from the user's
    // own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_Bootloader::init()
{
    m_bus = FtdiSimBus::install();
    // The argument is the page size in bytes. Tests that don't call setPageSize() work with these
    // 64-byte pages.
    m_model.reset(new FtdiSimBootloader(64));
    const BootloaderSecretSettings secrets;
    // The model gets the same texts that the client's settings hold, so unlocking succeeds unless
    // a test replaces them, as writeNotUnlocked() does.
    m_model->setUnlockTexts(secrets.enterUnlockText().toLatin1(), secrets.writeUnlockText().toLatin1());
    m_chipId = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QString::fromLatin1(kSerial),
                                                      QStringLiteral("Tarsil II"), m_model));
    QVERIFY(m_chipId >= 0);
    m_driver.reset(new DeviceDriver);
}

void tst_Bootloader::cleanup()
{
    // The driver goes first, while the bus and chip behind its open device still exist. The
    // backend instance is cleared last, so the next init() installs its bus afresh.
    m_driver.reset();
    m_model.reset();
    m_bus.reset();
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_Bootloader::addProtocolRows()
{
    QTest::addColumn<bool>("handshake");
}

bool tst_Bootloader::connectDriver(bool handshake)
{
    // The model's mode and the driver's protocol have to agree, or neither side would understand
    // the other's bytes. Both are set before the device is opened.
    m_model->setMode(handshake ? FtdiSimBootloader::HandshakeMode : FtdiSimBootloader::PacketMode);
    m_driver->setProtocol(handshake ? DeviceIProtocolPtr(new DeviceHandshakeProtocol)
                                    : DeviceIProtocolPtr(new DevicePacketProtocol),
                          0);
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(false);
    if (devices.size() != 1)
        return false;
    if (!m_driver->open(devices.first(), 500000).isOk())
        return false;
    // Clearing the log after opening makes the trace start with the first request of the test
    // itself.
    m_model->clearLog();
    return true;
}

void tst_Bootloader::commandTable()
{
    // The position in each table is the request type and the value is the byte sent: type 10 is
    // 0x14 in variant 1 and 'p' in variant 0.
    const QByteArray variant1 = trace("02 09 03 07 04 08 10 11 12 13 14 15 16 17 18 06 0a 19 1a 1b 1c");
    // The length is passed because the table contains zero bytes; without it the QByteArray would
    // end at the first one and be empty. A zero stands at the types for which variant 0 has no
    // command.
    const QByteArray variant0 = QByteArray("\0\0E\0*\0CDdPpsaAS\0\0\0\0\0\0", 21);
    for (int type = 0; type <= 20; ++type) {
        QCOMPARE(BootloaderCommRequest::commandByte(1, type), variant1.at(type));
        QCOMPARE(BootloaderCommRequest::commandByte(0, type), variant0.at(type));
        // In variant 1 these types map to 02 09 03 07 04 08, 06 and 0a. They include the commands
        // that rawRequests() expects to go out unframed and without a reply. Variant 0 has no raw
        // types.
        const bool raw = type <= 5 || type == 15 || type == 16;
        QCOMPARE(BootloaderCommRequest(1, type).isRaw(), raw);
        QVERIFY(!BootloaderCommRequest(0, type).isRaw());
        QVERIFY(BootloaderCommRequest(1, type).isType(type));
    }
    // A type past the end of the table and an unknown variant both give 0, the same value as a gap
    // in the table.
    QCOMPARE(BootloaderCommRequest::commandByte(1, 21), char(0));
    QCOMPARE(BootloaderCommRequest::commandByte(2, 4), char(0));
    // A page read expects the page and a two-byte trailer: 256 + 2 = 258.
    QCOMPARE(BootloaderCommRequest(1, 8, 256).getExpectedReturnDataCount(), 258);
    QCOMPARE(BootloaderCommRequest(1, 17).getExpectedReturnDataCount(), 2);
    QCOMPARE(BootloaderCommRequest(1, 7).getExpectedReturnDataCount(), 0);
    // Type 10 is the page size query 0x14. Its reply may have two or four bytes, so it can't be
    // described by one expected count.
    QVERIFY(BootloaderCommRequest(1, 10).hasCustomReply());
    QVERIFY(!BootloaderCommRequest(1, 8).hasCustomReply());
    QVERIFY(!BootloaderCommRequest(1, 8).clone());

    BootloaderCommRequest page(1, 8, 4);
    // Four data bytes and the trailer ff ff make a valid reply to a 4-byte page read, and
    // returnData() gives the data without the trailer. The cases after it break one rule at a
    // time: a wrong trailer byte, one byte too many, and no reply at all.
    page.setReturnData(QByteArray::fromHex("01020304ffff"));
    QVERIFY(page.hasValidPageReply());
    QCOMPARE(page.returnData(), QByteArray::fromHex("01020304"));
    page.setReturnData(QByteArray::fromHex("01020304ff00"));
    QVERIFY(!page.hasValidPageReply());
    page.setReturnData(QByteArray::fromHex("01020304ffffff"));
    QVERIFY(!page.hasValidPageReply());
    QVERIFY(!BootloaderCommRequest(1, 8, 0).hasValidPageReply());
}

void tst_Bootloader::readDeviceInformation_data()
{
    addProtocolRows();
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<bool>("unlock");
    for (bool handshake : {false, true}) {
        const char* name = handshake ? "handshake" : "packets";
        QTest::addRow("%s, 2-byte page size", name) << handshake << false << false;
        QTest::addRow("%s, 4-byte page size", name) << handshake << true << false;
        QTest::addRow("%s, 4-byte page size with unlock", name) << handshake << true << true;
    }
}

void tst_Bootloader::readDeviceInformation()
{
    QFETCH(bool, handshake);
    QFETCH(bool, longForm);
    QFETCH(bool, unlock);
    m_model->setPageSize(256);
    m_model->setLongPageSizeReply(longForm);
    m_model->setUnlockRequired(unlock);
    m_model->setInformationPage(sampleInformation().toBlock(256));
    QVERIFY(connectDriver(handshake));

    BootloaderDeviceInformation info;
    // Starts as the opposite of the expected value, so the comparison below fails if the call
    // leaves the flag unwritten.
    bool unlockRequired = !unlock;
    const DeviceResult result = Bootloader(false).readDeviceInformation(m_driver.get(), &info, &unlockRequired);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    // 14 asks for the page size, 15 answers with a status, and 12 returns the page with its
    // trailer. The page size must come first because it fixes how many bytes the reply to 12 has.
    QCOMPARE(commandBytes(), trace("14 15 12"));
    QCOMPARE(unlockRequired, unlock);
    QCOMPARE(info.name, QStringLiteral("Bench supply"));
    QCOMPARE(info.secondaries.size(), 1);
    QVERIFY(info.secondaries.at(0) == sampleInformation().secondaries.at(0));
    // Reading the information also stores its version, 2.5, in the device object.
    QVERIFY(m_driver->device()->firmwareVersion() == DeviceVersion(2, 5));
    QCOMPARE(unreadBytes(), 0);

    // The unlock flag is optional.
    QVERIFY(Bootloader(false).readDeviceInformation(m_driver.get(), &info).isOk());
}

void tst_Bootloader::corruptInformationPage_data()
{
    addProtocolRows();
    QTest::addColumn<QByteArray>("trailer");
    for (bool handshake : {false, true}) {
        const char* name = handshake ? "handshake" : "packets";
        // One wrong byte in either position has to be enough to reject the page.
        QTest::addRow("%s, trailer ff 00", name) << handshake << QByteArray::fromHex("ff00");
        QTest::addRow("%s, trailer 00 ff", name) << handshake << QByteArray::fromHex("00ff");
    }
}

void tst_Bootloader::corruptInformationPage()
{
    QFETCH(bool, handshake);
    QFETCH(QByteArray, trailer);
    m_model->setPageSize(128);
    m_model->setInformationPage(sampleInformation().toBlock(128));
    m_model->setInformationTrailer(trailer);
    QVERIFY(connectDriver(handshake));
    // A version unlike the 2.5 in the sample block, so the check below would notice if a corrupt
    // page changed the device object.
    m_driver->device()->setFirmwareVersion(DeviceVersion(7, 7));

    BootloaderDeviceInformation info;
    const DeviceResult result = Bootloader(false).readDeviceInformation(m_driver.get(), &info);
    QCOMPARE(result.kind(), DeviceResult::Error);
    QCOMPARE(result.source(), 3);
    QCOMPARE(result.code(), 0u);
    QCOMPARE(result.message(), QStringLiteral("Data from device is corrupt"));
    QVERIFY(m_driver->device()->firmwareVersion() == DeviceVersion(7, 7));
    QVERIFY(info.name.isEmpty());
}

void tst_Bootloader::statusTexts_data()
{
    addProtocolRows();
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // An empty message marks a status that counts as success: 0, 91 and 92. Statuses 1 to 3 have
    // texts of their own, while 4 and 255 fall into the general text that quotes the value.
    const QList<QPair<int, QString>> rows = {
        {0, QString()},
        {91, QString()},
        {92, QString()},
        {1, QStringLiteral("Instruction was not recognised by target device")},
        {2, QStringLiteral("Target device is busy")},
        {3, QStringLiteral("Device was not unlocked for write")},
        {4, QStringLiteral("Instruction stream was corrupted (unexpected return value [4])")},
        {255, QStringLiteral("Instruction stream was corrupted (unexpected return value [255])")},
    };
    for (bool handshake : {false, true}) {
        for (const auto& row : rows)
            QTest::addRow("%s, status %d", handshake ? "handshake" : "packets", row.first)
                << handshake << row.first << row.second;
    }
}

void tst_Bootloader::statusTexts()
{
    QFETCH(bool, handshake);
    QFETCH(int, status);
    QFETCH(QString, message);
    m_model->setPageSize(128);
    m_model->setInformationPage(sampleInformation().toBlock(128));
    // The status is set for command 0x15 alone. It is the second request of the read, so a failure
    // shows whether 12 is still sent afterwards.
    m_model->setStatus(0x15, quint8(status));
    QVERIFY(connectDriver(handshake));

    BootloaderDeviceInformation info;
    const DeviceResult result = Bootloader(false).readDeviceInformation(m_driver.get(), &info);
    if (message.isEmpty()) {
        QVERIFY2(result.isOk(), qPrintable(result.message()));
        QCOMPARE(commandBytes(), trace("14 15 12"));
        QCOMPARE(info.name, sampleInformation().name);
    } else {
        QCOMPARE(result.kind(), DeviceResult::Error);
        QCOMPARE(result.source(), 3);
        QCOMPARE(result.message(), message);
        // The operation ends at the failing request.
        QCOMPARE(commandBytes(), trace("14 15"));
    }
    // Holds for the failing statuses as well: the refused reply must be read to its end, or its
    // remaining bytes would be taken for the answer to the next request.
    QCOMPARE(unreadBytes(), 0);
}

void tst_Bootloader::rawRequests_data()
{
    addProtocolRows();
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("sent");
    const BootloaderSecretSettings secrets;
    const QByteArray enter = secrets.enterUnlockText().toLatin1();
    const QByteArray write = secrets.writeUnlockText().toLatin1();
    // The length matters because the text goes out with no length field or terminator, straight
    // after the command byte.
    QCOMPARE(enter.size(), 36);
    QCOMPARE(write.size(), 36);
    for (bool handshake : {false, true}) {
        const char* name = handshake ? "handshake" : "packets";
        // The unlock text follows 06 directly, and 04, the command that enters the bootloader,
        // comes right after it. Without the text, 04 is sent alone.
        QTest::addRow("%s, enter with unlock text", name) << handshake << "enter+text" << trace("06") + enter + trace("04");
        QTest::addRow("%s, enter", name) << handshake << "enter" << trace("04");
        QTest::addRow("%s, exit", name) << handshake << "exit" << trace("03");
        QTest::addRow("%s, exit to secondary update", name) << handshake << "secondary" << trace("07");
        QTest::addRow("%s, unlock for write", name) << handshake << "unlock" << trace("0a") + write;
    }
}

void tst_Bootloader::rawRequests()
{
    QFETCH(bool, handshake);
    QFETCH(QString, operation);
    QFETCH(QByteArray, sent);
    QVERIFY(connectDriver(handshake));
    const Bootloader bootloader(false);
    DeviceResult result;
    if (operation == "enter+text")
        result = bootloader.enterBootloader(m_driver.get(), true);
    else if (operation == "enter")
        result = bootloader.enterBootloader(m_driver.get(), false);
    else if (operation == "exit")
        result = bootloader.exitBootloader(m_driver.get());
    else if (operation == "secondary")
        result = bootloader.exitToSecondaryUpdate(m_driver.get());
    else
        result = bootloader.unlockForWrite(m_driver.get());
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    // Unframed on both protocols, and nothing waited for or read.
    QCOMPARE(m_model->receivedBytes(), sent);
    QCOMPARE(unreadBytes(), 0);
    if (operation == "enter+text")
        QVERIFY(m_model->enterUnlocked());
    if (operation == "unlock")
        QVERIFY(m_model->writeUnlocked());
    // Entering switches the model to the handshake protocol even in the packet rows. A client that
    // goes on talking must change its own protocol too, as updateSequenceAcrossProtocols() does.
    if (operation.startsWith("enter"))
        QCOMPARE(m_model->mode(), FtdiSimBootloader::HandshakeMode);
}

void tst_Bootloader::programPrimaryImage_data()
{
    addProtocolRows();
    QTest::addColumn<bool>("pageZeroFirst");
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<bool>("twoByteIndex");
    QTest::addColumn<QByteArray>("expected");
    // One round per page for a three-page image: 13 selects the page, 11 carries its data and 17
    // completes the write.
    const QByteArray loop = trace("13 11 17 13 11 17 13 11 17");
    for (bool handshake : {false, true}) {
        const char* name = handshake ? "handshake" : "packets";
        // With page zero first, the client erases with 10, writes page 0, erases again and then
        // writes the whole image from page 0 on. The trace therefore has two 10s and four page
        // rounds for three pages. Unlocking with 0a comes between the page size query and the
        // first erase.
        QTest::addRow("%s, page zero first", name)
            << handshake << true << false << false << trace("14 10 13 11 17 10") + loop;
        QTest::addRow("%s, page zero first, unlock", name)
            << handshake << true << true << false << trace("14 0a 10 13 11 17 10") + loop;
        QTest::addRow("%s, in order", name) << handshake << false << false << false << trace("14 10") + loop;
        QTest::addRow("%s, two-byte page index", name)
            << handshake << true << false << true << trace("14 10 13 11 17 10") + loop;
    }
}

void tst_Bootloader::programPrimaryImage()
{
    QFETCH(bool, handshake);
    QFETCH(bool, pageZeroFirst);
    QFETCH(bool, unlock);
    QFETCH(bool, twoByteIndex);
    QFETCH(QByteArray, expected);
    m_model->setUnlockRequired(unlock);
    m_model->setTwoBytePageIndex(twoByteIndex);
    QVERIFY(connectDriver(handshake));

    BootloaderHexData image(hexImage(64 * 2 + 10, 7)); // 3 pages of 64 bytes
    QVERIFY(image.isValid());
    QCOMPARE(image.pageCount(64), 3);
    const DeviceResult result =
        Bootloader(twoByteIndex).programPrimaryImage(m_driver.get(), &image, pageZeroFirst, 0);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(commandBytes(), expected);

    QByteArrayList selections;
    // Collects the page indexes sent with 13 and checks that each data block is a full page,
    // including the last, where just 10 of the 64 bytes come from the image.
    for (const FtdiSimBootloader::Command& command : m_model->commands()) {
        if (command.command == 0x13)
            selections.append(command.payload);
        if (command.command == 0x11)
            QCOMPARE(command.payload.size(), 64);
    }
    QByteArrayList expectedSelections;
    if (pageZeroFirst)
        expectedSelections.append(twoByteIndex ? trace("0000") : trace("00"));
    // The two-byte index has its high byte first, so page 2 is sent as 00 02. With page zero
    // first, an extra index 0 stands ahead of 0, 1, 2.
    for (int i = 0; i < 3; ++i)
        expectedSelections.append(twoByteIndex ? QByteArray(1, '\0') + char(i) : QByteArray(1, char(i)));
    QCOMPARE(selections, expectedSelections);

    // What the instrument holds is the image, padded with 0xFF to whole pages.
    const QByteArray programmed = m_model->programmedImage();
    // The image has 138 bytes and three pages hold 192, so 54 bytes of padding follow. The next
    // checks compare the image with its padding through verify() and the bare data directly.
    QCOMPARE(programmed.size(), 3 * 64);
    QVERIFY(image.verify(programmed));
    QCOMPARE(programmed.left(image.data().size()), image.data());
    QCOMPARE(unreadBytes(), 0);
}

void tst_Bootloader::pageIndexBound_data()
{
    QTest::addColumn<bool>("twoByteIndex");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("message");
    // One byte addresses pages 0 to 255, so 256 pages is the largest image that fits and 257 is
    // the first that doesn't. With two index bytes the same 257 pages are accepted.
    QTest::newRow("256 pages, one-byte index") << false << 256 << QString();
    QTest::newRow("257 pages, one-byte index")
        << false << 257 << "The firmware image needs 257 pages, more than the bootloader can address (256).";
    QTest::newRow("257 pages, two-byte index") << true << 257 << QString();
}

void tst_Bootloader::pageIndexBound()
{
    QFETCH(bool, twoByteIndex);
    QFETCH(int, pages);
    QFETCH(QString, message);
    m_model->setPageSize(16);
    // With unlocking required, a client that checked the size too late would have 0a in its trace.
    // The expected trace of 14 alone rules that out.
    m_model->setUnlockRequired(true);
    m_model->setTwoBytePageIndex(twoByteIndex);
    QVERIFY(connectDriver(false));

    // Three bytes short of full pages, so the count depends on rounding up: 16 * 257 - 3 = 4109
    // bytes still need 257 pages.
    BootloaderHexData image(hexImage(16 * pages - 3));
    QCOMPARE(image.pageCount(16), pages);
    const DeviceResult result = Bootloader(twoByteIndex).programPrimaryImage(m_driver.get(), &image, true, 0);
    if (message.isEmpty()) {
        QVERIFY2(result.isOk(), qPrintable(result.message()));
        QCOMPARE(m_model->pages().size(), pages);
        QVERIFY(image.verify(m_model->programmedImage()));
        return;
    }
    QCOMPARE(result.kind(), DeviceResult::Error);
    QCOMPARE(result.message(), message);
    // Refused before unlocking, erasing or writing anything.
    QCOMPARE(commandBytes(), trace("14"));
    QCOMPARE(m_model->eraseCount(), 0);
    QVERIFY(m_model->pages().isEmpty());
}

void tst_Bootloader::writeNotUnlocked_data()
{
    addProtocolRows();
    QTest::newRow("packets") << false;
    QTest::newRow("handshake") << true;
}

void tst_Bootloader::writeNotUnlocked()
{
    QFETCH(bool, handshake);
    // The instrument expects another write unlock text than the one set.
    m_model->setUnlockTexts(QByteArray(), QByteArray(36, 'x'));
    m_model->setUnlockRequired(true);
    m_model->setPageSize(128);
    QVERIFY(connectDriver(handshake));

    BootloaderHexData image(hexImage(100));
    DeviceResult result = Bootloader(false).programPrimaryImage(m_driver.get(), &image, true, 0);
    QCOMPARE(result.message(), QStringLiteral("Device was not unlocked for write"));
    // 0a has no reply, so the client can't tell that the text was wrong. It learns this from the
    // status of the next command, the erase, which the model refuses.
    QCOMPARE(commandBytes(), trace("14 0a 10"));
    QCOMPARE(m_model->eraseCount(), 0);

    // The second operation uses the same open connection, with a fresh log so that its trace
    // stands alone.
    m_model->clearLog();
    result = Bootloader(false).writeInformationBlock(m_driver.get(), sampleInformation());
    QCOMPARE(result.message(), QStringLiteral("Device was not unlocked for write"));
    // The block went to the page buffer but was never stored.
    QCOMPARE(commandBytes(), trace("14 0a 11 18"));
    QVERIFY(m_model->informationPage().isEmpty());
    QCOMPARE(unreadBytes(), 0);
}

void tst_Bootloader::writeInformationBlock_data()
{
    addProtocolRows();
    QTest::addColumn<bool>("unlock");
    QTest::addColumn<QByteArray>("expected");
    for (bool handshake : {false, true}) {
        const char* name = handshake ? "handshake" : "packets";
        // No 13 appears, unlike in an image write: the block goes to the page buffer with 11, and
        // 18 stores it as the information page.
        QTest::addRow("%s", name) << handshake << false << trace("14 11 18");
        QTest::addRow("%s, unlock", name) << handshake << true << trace("14 0a 11 18");
    }
}

void tst_Bootloader::writeInformationBlock()
{
    QFETCH(bool, handshake);
    QFETCH(bool, unlock);
    QFETCH(QByteArray, expected);
    // The sample block needs 101 bytes, more than the 64-byte page from init() would hold.
    m_model->setPageSize(128);
    m_model->setUnlockRequired(unlock);
    QVERIFY(connectDriver(handshake));

    const BootloaderDeviceInformation written = sampleInformation();
    DeviceResult result = Bootloader(false).writeInformationBlock(m_driver.get(), written);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(commandBytes(), expected);
    // The stored page has the full 128 bytes, so the unused end that toBlock() fills in is
    // compared as well.
    QCOMPARE(m_model->informationPage(), written.toBlock(128));

    // Read back through the bootloader: the same record.
    BootloaderDeviceInformation read;
    result = Bootloader(false).readDeviceInformation(m_driver.get(), &read);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(read.name, written.name);
    QCOMPARE(read.serialNumber, written.serialNumber);
    QCOMPARE(read.productCode, written.productCode);
    QCOMPARE(read.variant, written.variant);
    QVERIFY(read.version() == written.version());
    QCOMPARE(read.buildYear, written.buildYear);
    QCOMPARE(read.packageChecksum, written.packageChecksum);
    QCOMPARE(read.secondaries.size(), 1);
    QVERIFY(read.secondaries.at(0) == written.secondaries.at(0));
}

void tst_Bootloader::informationBlockTooLarge_data()
{
    addProtocolRows();
    QTest::newRow("packets") << false;
    QTest::newRow("handshake") << true;
}

void tst_Bootloader::informationBlockTooLarge()
{
    QFETCH(bool, handshake);
    m_model->setPageSize(128);
    m_model->setUnlockRequired(true);
    // A recognisable old page. The final check shows that the refused write left it as it was.
    m_model->setInformationPage(QByteArray(128, 'k'));
    QVERIFY(connectDriver(handshake));

    BootloaderDeviceInformation info = sampleInformation();
    info.secondaries.append(info.secondaries.first());
    info.secondaries.append(info.secondaries.first()); // 76 + 3 * 25 = 151 bytes
    const DeviceResult result = Bootloader(false).writeInformationBlock(m_driver.get(), info);
    QCOMPARE(result.kind(), DeviceResult::Error);
    QCOMPARE(result.message(),
             QStringLiteral("The device information block needs 151 bytes, more than the device's page of 128 bytes holds."));
    // The page size query is needed to find out that 151 bytes don't fit, so 14 is expected even
    // here. Neither the unlock text nor any data may follow it.
    QCOMPARE(commandBytes(), trace("14"));
    QCOMPARE(m_model->informationPage(), QByteArray(128, 'k'));
}

void tst_Bootloader::checkFitsDevice()
{
    // Asked of the application firmware before the bootloader is entered.
    m_model->setPageSize(128);
    QVERIFY(connectDriver(false));
    const Bootloader bootloader(false);
    const BootloaderDeviceInformation fits = sampleInformation();
    BootloaderDeviceInformation tooLarge = fits;
    // Three descriptors make 76 + 75 = 151 bytes, which is over the 128-byte page.
    tooLarge.secondaries.fill(fits.secondaries.first(), 3);
    // 256 * 128 bytes fill exactly the 256 pages that a one-byte index can address. One more byte,
    // as in the image below, needs page 257.
    BootloaderHexData small(hexImage(256 * 128));
    BootloaderHexData large(hexImage(256 * 128 + 1));

    QVERIFY(bootloader.checkFitsDevice(m_driver.get(), &small, fits).isOk());
    // A null image means that there is no firmware to check, and just the information block is
    // measured.
    QVERIFY(bootloader.checkFitsDevice(m_driver.get(), nullptr, fits).isOk());
    QCOMPARE(bootloader.checkFitsDevice(m_driver.get(), &large, fits).message(),
             QStringLiteral("The firmware image needs 257 pages, more than the bootloader can address (256)."));
    QCOMPARE(bootloader.checkFitsDevice(m_driver.get(), &small, tooLarge).message(),
             QStringLiteral("The device information block needs 151 bytes, more than the device's page of 128 bytes holds."));
    // Four checks, four page size queries and nothing else. The model is still in packet mode
    // afterwards, so asking doesn't enter the bootloader.
    QCOMPARE(commandBytes(), trace("14 14 14 14"));
    QCOMPARE(m_model->mode(), FtdiSimBootloader::PacketMode);
}

void tst_Bootloader::programSecondaryImage_data()
{
    addProtocolRows();
    QTest::newRow("packets") << false;
    QTest::newRow("handshake") << true;
}

void tst_Bootloader::programSecondaryImage()
{
    QFETCH(bool, handshake);
    m_model->setSecondaryPageSize(32);
    QVERIFY(connectDriver(handshake));

    BootloaderSecondaryImage image;
    image.descriptor = sampleInformation().secondaries.first(); // 32-byte pages, 2 per sector, from 10
    // 4 * 32 - 5 = 123 bytes make four pages, the last of them five bytes short.
    for (int i = 0; i < 4 * 32 - 5; ++i)
        image.bytes.append(char(i * 3));
    ProgressRecorder progress;
    const DeviceResult result = Bootloader(false).programSecondaryImage(m_driver.get(), image, &progress);
    QVERIFY2(result.isOk(), qPrintable(result.message()));

    // 19 asks for the secondary page size, 1b erases a sector and 1a writes a page. A sector is
    // erased just before its first page is written: pages 10 and 11 lie in sector 5, pages 12 and
    // 13 in sector 6.
    QCOMPARE(commandBytes(), trace("19 1b 1a 1a 1b 1a 1a"));
    // Page numbers in the texts count from 0 within the image, while sector numbers are those of
    // the device. The percentage belongs to the page being written, (page + 1) * 100 / 4, and an
    // erase shows the value of the page that follows it.
    QCOMPARE(progress.steps, QStringList({"Erasing sector 5 @25", "Writing page 0 @25", "Writing page 1 @50",
                                          "Erasing sector 6 @75", "Writing page 2 @75", "Writing page 3 @100",
                                          "finish"}));
    QCOMPARE(m_model->erasedSectors(), QList<int>({5, 6}));
    const QMap<int, QByteArray> pages = m_model->secondaryPages();
    QCOMPARE(pages.keys(), QList<int>({10, 11, 12, 13}));
    QByteArray readBack;
    // QMap iterates in ascending key order, so the pages join up in device order.
    for (const QByteArray& page : pages)
        readBack += page;
    QCOMPARE(readBack, image.bytes + QByteArray(5, char(0xFF)));
    // The command at index 1 is the first erase. Sector 5 goes out as two bytes with the low byte
    // first, the reverse of the two-byte page index of the primary image.
    QCOMPARE(m_model->commands().at(1).payload, trace("0500"));

    // Finishing is a request with a status.
    m_model->clearLog();
    QVERIFY(Bootloader(false).finishSecondaryUpdate(m_driver.get()).isOk());
    QCOMPARE(commandBytes(), trace("1c"));
    QVERIFY(m_model->secondaryFinished());
    QCOMPARE(unreadBytes(), 0);

    // Without a progress receiver.
    image.erasedSectors.clear();
    // A null receiver must be accepted: the same image is written once more without progress
    // calls.
    QVERIFY(Bootloader(false).programSecondaryImage(m_driver.get(), image, nullptr).isOk());
}

void tst_Bootloader::malformedPageSizeReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("three bytes") << QByteArray::fromHex("010203");
    // A four-byte reply counts as the long form only if it has the 0xFF marker, so the length
    // alone doesn't make it valid.
    QTest::newRow("four bytes without 0xFF") << QByteArray::fromHex("00010001");
    QTest::newRow("empty") << QByteArray();
    // The length is right here, but an image can't be divided into pages of 0 bytes, so the value
    // has to be refused in the short and the long form alike.
    QTest::newRow("page size 0") << QByteArray::fromHex("0000");
    QTest::newRow("page size 0, long form") << QByteArray::fromHex("ff000001");
}

void tst_Bootloader::malformedPageSizeReply()
{
    // A reply packet can carry anything: the client refuses it before going on.
    QFETCH(QByteArray, reply);
    // A packet link of its own takes the place of m_model here, because the reply bytes to 0x14
    // are set directly. The test also has its own driver and leaves m_driver unopened.
    FtdiSimPacketLink link;
    link.instrument->setReply(0x14, reply);
    DeviceDriver driver;
    driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(false);
    // Exactly one device must be found, although init() has plugged a chip as well.
    QCOMPARE(devices.size(), 1);
    QVERIFY(driver.open(devices.first(), 500000).isOk());

    const Bootloader bootloader(false);
    BootloaderDeviceInformation info;
    QCOMPARE(bootloader.readDeviceInformation(&driver, &info).message(), QStringLiteral("Data from device is corrupt"));
    BootloaderHexData image(hexImage(100));
    QCOMPARE(bootloader.programPrimaryImage(&driver, &image, true, 0).message(),
             QStringLiteral("Data from device is corrupt"));
    QCOMPARE(bootloader.writeInformationBlock(&driver, sampleInformation()).message(),
             QStringLiteral("Data from device is corrupt"));
    // Three operations, one request each: all of them stop at the page size reply. The empty raw
    // log shows in addition that no unlock text was sent on the strength of a bad reply.
    QCOMPARE(link.instrument->requestCount(), 3);
    QVERIFY(link.instrument->rawBytes().isEmpty());
    driver.close();
}

void tst_Bootloader::updateSequenceAcrossProtocols()
{
    // The order an update runs in: enter from the application firmware over packets, write
    // through the bootloader's handshake, hand over to the application for the secondary image.
    m_model->setPageSize(128);
    m_model->setUnlockRequired(true);
    m_model->setSecondaryPageSize(32);
    BootloaderDeviceInformation old = sampleInformation();
    // The device starts with version 1.5 and is updated to 2.5, so the read at the end can tell
    // the new block from the old one.
    old.majorVersion = 1;
    m_model->setInformationPage(old.toBlock(128));
    QVERIFY(connectDriver(false));
    const Bootloader bootloader(false);
    // 641 bytes fill five pages of 128 and put one byte in a sixth.
    BootloaderHexData image(hexImage(128 * 5 + 1, 3));
    BootloaderDeviceInformation next = sampleInformation();
    QVERIFY(bootloader.checkFitsDevice(m_driver.get(), &image, next).isOk());

    QVERIFY(bootloader.enterBootloader(m_driver.get(), true).isOk());
    QCOMPARE(m_model->mode(), FtdiSimBootloader::HandshakeMode);
    // Holds on to the device, because the driver is closed and opened again twice on this same
    // object.
    const DevicePtr device = m_driver->device();
    m_driver->close();
    // After 04 the instrument speaks the handshake protocol, so the driver has to follow before it
    // is reopened. Pushing leaves the packet protocol underneath, ready for popProtocol() to bring
    // back later.
    m_driver->pushProtocol(DeviceIProtocolPtr(new DeviceHandshakeProtocol), 0);
    m_driver->purge();
    QVERIFY(m_driver->open(device, 500000).isOk());
    DeviceResult result = bootloader.writeInformationBlock(m_driver.get(), next);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    result = bootloader.programPrimaryImage(m_driver.get(), &image, true, 0);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    // Sends 07, which puts the model back in packet mode. The driver must return to packets as
    // well before the secondary image can be sent.
    QVERIFY(bootloader.exitToSecondaryUpdate(m_driver.get()).isOk());
    QCOMPARE(m_model->mode(), FtdiSimBootloader::PacketMode);

    m_driver->close();
    m_driver->popProtocol(0);
    QVERIFY(m_driver->open(device, 500000).isOk());
    BootloaderSecondaryImage secondary;
    secondary.descriptor = next.secondaries.first();
    // 70 bytes need three pages of 32, numbers 10, 11 and 12. The third opens sector 6, so the
    // trace has a second 1b before the last 1a.
    secondary.bytes = QByteArray(70, 'q');
    QVERIFY(bootloader.programSecondaryImage(m_driver.get(), secondary, nullptr).isOk());
    QVERIFY(bootloader.finishSecondaryUpdate(m_driver.get()).isOk());

    // The log has run on since connectDriver(), across both reconnections. 0a appears twice
    // because each writing operation asks for the page size and unlocks for itself. This check has
    // to stay ahead of the final read, which would add its own commands to the trace.
    QCOMPARE(commandBytes(), trace("14 06 04 14 0a 11 18 14 0a 10 13 11 17 10") + trace("13 11 17").repeated(6)
                                 + trace("07 19 1b 1a 1a 1b 1a 1c"));
    QVERIFY(image.verify(m_model->programmedImage()));
    QCOMPARE(m_model->programmedImage().size(), 6 * 128);

    BootloaderDeviceInformation read;
    QVERIFY(bootloader.readDeviceInformation(m_driver.get(), &read).isOk());
    QCOMPARE(read.majorVersion, next.majorVersion);
    // The device object kept from the start has the new version, set by the read just above.
    QVERIFY(device->firmwareVersion() == DeviceVersion(2, 5));
    QCOMPARE(unreadBytes(), 0);
}

// Needs no display, as the instrument, the chip and the bus are simulated in this process.
QTEST_GUILESS_MAIN(tst_Bootloader)
#include "tst_Bootloader.moc"
