// Enumeration, grouping and sockets of FTDI devices, their device operations and the EEPROM
// identity programmer, on the simulated bus.
#include "device/DeviceEepromIdentity.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimRecordingModel.h"
#include "device/USBFtdiBufferedSocket.h"
#include "device/USBFtdiDevice.h"
#include "device/USBFtdiSocket.h"

#include <QtTest>

#include <cstring>

// Checks how FTDI chips become devices with sockets, and how a new identity is written to their
// EEPROM, without any hardware. Each test plugs chip descriptions into a fresh simulated bus and
// lets the device code enumerate them. It then compares the resulting devices, the bus's log of
// driver calls or the chip's stored EEPROM with what is expected. The log is cleared after the
// setup, so that it holds just the calls under test. A failure set with failCall is used up by one
// call, so the order in which failures are set and consumed matters.
typedef QVector<FtdiSimChip> ChipList;
// QFETCH and addColumn carry values through QVariant, which needs both types registered. The macro
// specializes a Qt template, so it has to stay at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(FtdiSimChip)
Q_DECLARE_METATYPE(ChipList)

namespace {
// A location of 0 leaves the choice of a free one to the bus. Give one where the row depends on
// the order of the devices.
FtdiSimChip single(unsigned type, const QString& serial, quint32 location = 0)
{
    FtdiSimChip c = FtdiSimChip::singleChannel(type, serial, QStringLiteral("Tarsil"), FtdiDeviceModelPtr());
    c.locationId = location;
    return c;
}

// The serial is given without a channel letter: the two channels carry it with A and B appended,
// and enumeration takes the letter off again.
FtdiSimChip dual(const QString& serial, quint32 location = 0)
{
    FtdiSimChip c = FtdiSimChip::twoChannel(serial, QStringLiteral("Tarsil II"), FtdiDeviceModelPtr(), FtdiDeviceModelPtr());
    c.locationId = location;
    return c;
}

// "S<index>" a plain socket, "B<index>" a channel-B socket, "A<index>" a channel-A block socket.
QString socketKinds(const DevicePtr& device)
{
    // The order of the sockets is kept, so the first word is the primary socket. "B1 A0" means
    // channel B at list index 1 is primary and channel A at index 0 is secondary.
    QStringList kinds;
    for (const DeviceISocketPtr& s : device->sockets()) {
        if (auto plain = dynamic_cast<USBFtdiSocket*>(s.get()))
            kinds << QStringLiteral("%1%2").arg(plain->flags() & USBFtdiSocket::FlagChannelB ? 'B' : 'S').arg(s->deviceIndex());
        else if (dynamic_cast<USBFtdiBufferedSocket*>(s.get()))
            kinds << QStringLiteral("A%1").arg(s->deviceIndex());
        else
            kinds << QStringLiteral("?");
    }
    return kinds.join(' ');
}

// Flattens each device to serial|description|USB id|sockets, so that a whole enumeration compares
// in one step and a mismatch prints readably. The id is padded to eight hex digits: 0x04036001
// gives "04036001".
QStringList describe(const QVector<DevicePtr>& devices)
{
    QStringList list;
    for (const DevicePtr& d : devices)
        list << QStringLiteral("%1|%2|%3|%4").arg(d->serialNumber(), d->description())
                    .arg(quint32(d->usbId()), 8, 16, QLatin1Char('0')).arg(socketKinds(d));
    return list;
}

// Builds a list entry by hand, for groups that the simulated bus would not produce. The
// description ends in a channel letter, as a two-channel node's does, and is the same for each
// entry.
USBFtdiDevice::ListEntry entry(unsigned type, quint32 id, const char* serial, int index)
{
    USBFtdiDevice::ListEntry e;
    // Clears the fields that are not set below, so that no entry carries stray memory.
    std::memset(&e.node, 0, sizeof(e.node));
    e.node.type = type;
    e.node.id = id;
    qstrncpy(e.node.serialNumber, serial, sizeof(e.node.serialNumber));
    qstrncpy(e.node.description, "Tarsil II A", sizeof(e.node.description));
    e.index = index;
    return e;
}
}

// Q_OBJECT in a .cpp file needs the moc output included at the end of that same file.
class tst_USBFtdiDevice : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();

    void enumeration_data();
    void enumeration();
    void enumerationFailures();
    void createFromGroups();
    void locationIdsNeverCollide();
    void deviceOperations();
    void equality();
    void programIdentity_data();
    void programIdentity();
    void programIdentityFailures();

private:
    FtdiSimBusPtr m_bus;
};

// Qt Test runs this before each test function and again before each data row, so no chip, log
// entry or pending failure carries over.
void tst_USBFtdiDevice::init()
{
    m_bus = FtdiSimBus::install();
}

// Runs once, after the last test; between tests, init replaces the bus instead.
void tst_USBFtdiDevice::cleanupTestCase()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

// The number after a socket's letter is the channel's position in the driver's list, which follows
// the order of plugging. The order of the devices follows their locations, so the two can differ.
void tst_USBFtdiDevice::enumeration_data()
{
    QTest::addColumn<ChipList>("chips");
    QTest::addColumn<bool>("requirePrefix");
    QTest::addColumn<QStringList>("expected");

    // The chip at 0x200 is plugged first and has index 0, yet it is expected second, behind index
    // 1 at 0x100.
    QTest::newRow("two FT232R by ascending location")
        << ChipList{ single(Ftdi::Chip232R, "ZKah01501", 0x200), single(Ftdi::Chip232R, "ZKbh01501", 0x100) }
        << true << QStringList{ "ZKbh01501|Tarsil|04036001|S1", "ZKah01501|Tarsil|04036001|S0" };
    QTest::newRow("FT2232H: one device, channel B primary")
        << ChipList{ dual("ZKbn01701") } << true
        << QStringList{ "ZKbn01701|Tarsil II|04036010|B1 A0" };
    // Exchanging the channels puts B at index 0. B must still come first, since the letter in the
    // serial decides the primary socket and not the list position.
    FtdiSimChip swapped = dual("ZKbn01701");
    std::swap(swapped.channels[0], swapped.channels[1]);
    QTest::newRow("FT2232H listed B before A")
        << ChipList{ swapped } << true << QStringList{ "ZKbn01701|Tarsil II|04036010|B0 A1" };
    // The X chip takes index 0, the two-channel chip 1 and 2, and the last one 3. Sorting by
    // location then reverses the chips but leaves these indexes alone.
    QTest::newRow("mixed chips")
        << ChipList{ single(Ftdi::ChipX, "ZKah02501", 0x300), dual("ZKbn01701", 0x200), single(Ftdi::Chip232H, "ZKah00801", 0x100) }
        << true
        << QStringList{ "ZKah00801|Tarsil|04036014|S3", "ZKbn01701|Tarsil II|04036010|B2 A1",
                        "ZKah02501|Tarsil|04036015|S0" };
    // The filter is off in this row, so only the zero id can drop the chip. The other chip keeps
    // index 1, because a skipped node still occupies its place in the list.
    FtdiSimChip noId = single(Ftdi::Chip232R, "ZKah01501", 0x100);
    noId.usbId = 0;
    QTest::newRow("USB id 0 is skipped")
        << ChipList{ noId, single(Ftdi::Chip232R, "ZKbh01501", 0x200) } << false
        << QStringList{ "ZKbh01501|Tarsil|04036001|S1" };
    QTest::newRow("lower-case prefix dropped with the filter")
        << ChipList{ single(Ftdi::Chip232R, "zkah01501", 0x100), single(Ftdi::Chip232R, "FT4XY12", 0x200) }
        << true << QStringList{};
    QTest::newRow("... and kept without it")
        << ChipList{ single(Ftdi::Chip232R, "zkah01501", 0x100), single(Ftdi::Chip232R, "FT4XY12", 0x200) }
        << false << QStringList{ "zkah01501|Tarsil|04036001|S0", "FT4XY12|Tarsil|04036001|S1" };
    // Without a closing A or B the channels cannot be told apart. They still take indexes 0 and 1,
    // hence S2 for the chip that remains.
    FtdiSimChip noLetters = dual("ZKbn01701", 0x100);
    noLetters.channels[0].serialNumber = "ZKbn01701X";
    noLetters.channels[1].serialNumber = "ZKbn01701Y";
    QTest::newRow("two-channel chip without A and B is skipped")
        << ChipList{ noLetters, single(Ftdi::Chip232R, "ZKah01501", 0x200) } << true
        << QStringList{ "ZKah01501|Tarsil|04036001|S2" };
    // Channel 1 already ends in B, so this leaves two B channels and no A.
    FtdiSimChip twoB = dual("ZKbn01701", 0x100);
    twoB.channels[0].serialNumber = "ZKbn01701B";
    QTest::newRow("two-channel chip with two B channels is skipped") << ChipList{ twoB } << true << QStringList{};
    QTest::newRow("nothing attached") << ChipList{} << true << QStringList{};
}

void tst_USBFtdiDevice::enumeration()
{
    QFETCH(ChipList, chips);
    QFETCH(bool, requirePrefix);
    QFETCH(QStringList, expected);
    // plug returns -1 when a location is taken, so a row with clashing locations fails here and
    // not in the comparison.
    for (const FtdiSimChip& c : chips)
        QVERIFY(m_bus->plug(c) > 0);
    m_bus->clearCallLog();
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(requirePrefix);
    QCOMPARE(describe(devices), expected);
    // Enumeration opens nothing.
    QCOMPARE(m_bus->callLog().filter("open").count(), 0);
}

void tst_USBFtdiDevice::enumerationFailures()
{
    m_bus->plug(single(Ftdi::Chip232R, "ZKah01501"));
    // The two failures hit the two successive steps of an enumeration: building the list, then
    // fetching it. Either one gives an empty result and not a partial one.
    m_bus->failCall("createDeviceInfoList", Ftdi::IoError);
    QVERIFY(USBFtdiDevice::enumerate(true).isEmpty());
    m_bus->failCall("getDeviceInfoList", Ftdi::IoError);
    QVERIFY(USBFtdiDevice::enumerate(true).isEmpty());
    // Both failures are used up by now, and the next enumeration finds the chip again: a failed
    // poll leaves no lasting effect.
    QCOMPARE(USBFtdiDevice::enumerate(true).count(), 1);
}

// Calls create directly with groups it must refuse by returning null, then with one valid pair.
void tst_USBFtdiDevice::createFromGroups()
{
    typedef QVector<USBFtdiDevice::ListEntry> Group;
    QVERIFY(!USBFtdiDevice::create(Group{}));
    // Three nodes under one two-channel key.
    QVERIFY(!USBFtdiDevice::create(Group{ entry(6, Ftdi::UsbId2232H, "ZKbn01701A", 0),
                                          entry(6, Ftdi::UsbId2232H, "ZKbn01701B", 1),
                                          entry(6, Ftdi::UsbId2232H, "ZKbn01701B", 2) }));
    // One node of a two-channel chip.
    QVERIFY(!USBFtdiDevice::create(Group{ entry(6, Ftdi::UsbId2232H, "ZKbn01701B", 0) }));
    // Two nodes of a chip that is not two-channel.
    QVERIFY(!USBFtdiDevice::create(Group{ entry(5, Ftdi::UsbId232R, "ZKah01501", 0),
                                          entry(5, Ftdi::UsbId232R, "ZKah01502", 1) }));
    // The indexes 4 and 7 are neither adjacent nor zero-based, which shows that each socket takes
    // its index from its entry and not from its position in the group.
    const USBFtdiDevicePtr d = USBFtdiDevice::create(Group{ entry(6, Ftdi::UsbId2232H, "ZKbn01701A", 4),
                                                            entry(6, Ftdi::UsbId2232H, "ZKbn01701B", 7) });
    QVERIFY(d);
    QCOMPARE(d->serialNumber(), QStringLiteral("ZKbn01701"));
    QCOMPARE(d->description(), QStringLiteral("Tarsil II"));
    QCOMPARE(socketKinds(d), QStringLiteral("B7 A4"));
}

void tst_USBFtdiDevice::locationIdsNeverCollide()
{
    // A single-channel chip never takes the key of a two-channel chip, nor the reverse.
    QVERIFY(m_bus->plug(dual("ZKbn01701", 0x100)) > 0);
    QCOMPARE(m_bus->plug(single(Ftdi::Chip232R, "ZKah01501", 0x100)), -1);
    QCOMPARE(m_bus->plug(single(Ftdi::Chip232R, "ZKah01501", 0x101)), -1); // low bits are the channel's
    QVERIFY(m_bus->plug(single(Ftdi::Chip232R, "ZKah01501", 0x110)) > 0);
    // The reverse case: a two-channel chip asks for the location a single-channel one holds.
    QCOMPARE(m_bus->plug(dual("ZKbn01702", 0x110)), -1);
    // Chosen locations are free ones.
    const int a = m_bus->plug(single(Ftdi::Chip232R, "ZKah01503"));
    const int b = m_bus->plug(dual("ZKbn01704"));
    QVERIFY(a > 0 && b > 0);
    QVERIFY(m_bus->locationId(a) != m_bus->locationId(b));
    // The chips at 0x100 and 0x110 plus the two placed by the bus. The three refused ones left
    // nothing behind.
    QCOMPARE(USBFtdiDevice::enumerate(true).count(), 4);
}

void tst_USBFtdiDevice::deviceOperations()
{
    boost::shared_ptr<FtdiSimRecordingModel> a(new FtdiSimRecordingModel), b(new FtdiSimRecordingModel);
    // On the bus, channel 0 is A and channel 1 is B, while the device lists B first. So socket(0)
    // shows up in the log of channel 1, and socket(1) in that of channel 0.
    const int chip = m_bus->plug(FtdiSimChip::twoChannel("ZKbn01701", "Tarsil II", a, b));
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(true);
    QCOMPARE(devices.count(), 1);
    const DevicePtr device = devices.first();
    QCOMPARE(device->sockets().count(), 2);
    QCOMPARE(device->primarySocket(), device->socket(0));
    QCOMPARE(device->secondarySockets(), QVector<DeviceISocketPtr>{ device->socket(1) });
    // Nothing has been opened yet: the product code comes from the digits 017 in the serial.
    QCOMPARE(device->productId().productCode, 17);

    for (const DeviceISocketPtr& s : device->sockets())
        QVERIFY(s->open(500000).isOk());
    m_bus->clearCallLog();
    device->purgeSecondarySockets();
    QCOMPARE(m_bus->callLog(chip, 0), QStringList{ "purge(3)" });
    QCOMPARE(m_bus->callLog(chip, 1), QStringList{});
    // The single purge expected on channel 1 also proves that the call before left the primary
    // socket alone.
    device->purge();
    QCOMPARE(m_bus->callLog(chip, 1), QStringList{ "purge(3)" });
    // The primary socket gets the longer timeouts, 1000 against 200 for the secondary one.
    device->prepareForPackets();
    QCOMPARE(m_bus->callLog(chip, 1).last(), QStringLiteral("setTimeouts(1000,1000)"));
    QCOMPARE(m_bus->callLog(chip, 0).last(), QStringLiteral("setTimeouts(200,200)"));

    // A clone shares the sockets and so their open state.
    const DevicePtr clone = static_cast<USBFtdiDevice*>(device.get())->clone();
    QCOMPARE(clone->primarySocket(), device->primarySocket());
    QVERIFY(*clone == *device);
    device->close();
    QVERIFY(!clone->primarySocket()->isOpen());
    QVERIFY(!m_bus->channel(chip, 0)->isOpen());
    QVERIFY(!m_bus->channel(chip, 1)->isOpen());

    // A single-channel device has no secondary sockets, so purging them must make no driver call
    // at all.
    m_bus->plug(single(Ftdi::Chip232R, "ZKah01501"));
    const QVector<DevicePtr> two = USBFtdiDevice::enumerate(true);
    QCOMPARE(two.count(), 2);
    QVERIFY(two.last()->secondarySockets().isEmpty());
    m_bus->clearCallLog();
    two.last()->purgeSecondarySockets();
    QVERIFY(m_bus->callLog().isEmpty());
}

void tst_USBFtdiDevice::equality()
{
    m_bus->plug(single(Ftdi::Chip232R, "ZKah01501"));
    m_bus->plug(single(Ftdi::Chip232R, "ZKah01502"));
    // Two enumerations of an unchanged bus stand for two polls.
    const QVector<DevicePtr> first = USBFtdiDevice::enumerate(true);
    const QVector<DevicePtr> second = USBFtdiDevice::enumerate(true);
    QVERIFY(*first[0] == *second[0]);
    QVERIFY(first[0]->primarySocket() != second[0]->primarySocket()); // every poll builds new objects
    // Sets the version in one object only, so the two now differ in it.
    first[0]->setFirmwareVersion(DeviceVersion(3, 1));
    QVERIFY(*first[0] == *second[0]); // the firmware version is not compared
    QCOMPARE(first[0]->firmwareVersion().major, 3);
    QVERIFY(*first[0] != *first[1]);
}

// The expected calls fix the order: read the EEPROM, program it, cycle the port while it is still
// open, then close.
void tst_USBFtdiDevice::programIdentity_data()
{
    QTest::addColumn<FtdiSimChip>("chip");
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("FT232R") << single(Ftdi::Chip232R, "ZKah01501") << false
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(2)", "eeProgram(2)", "cyclePort", "close" };
    FtdiSimChip blank = single(Ftdi::Chip232H, "ZKah00801");
    // A blank EEPROM is no error: the same calls are expected as for a filled one.
    blank.eepromBlank = true;
    QTest::newRow("FT232H with a blank EEPROM") << blank << false
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(5)", "eeProgram(5)", "cyclePort", "close" };
    // Programming goes through the primary socket, channel B, hence index 1.
    QTest::newRow("FT2232H") << dual("ZKbn01701") << false
        << QStringList{ "open(1)", "getDeviceInfo", "eeRead(3)", "eeProgram(3)", "cyclePort", "close" };
    QTest::newRow("FT-X") << single(Ftdi::ChipX, "ZKah02501") << false
        << QStringList{ "open(0)", "getDeviceInfo", "eepromRead", "eepromProgram", "cyclePort", "close" };
    // The alternate pins change what is written and not the calls.
    QTest::newRow("FT-X alternate pins") << single(Ftdi::ChipX, "ZKah02501") << true
        << QStringList{ "open(0)", "getDeviceInfo", "eepromRead", "eepromProgram", "cyclePort", "close" };
}

void tst_USBFtdiDevice::programIdentity()
{
    QFETCH(FtdiSimChip, chip);
    QFETCH(bool, alternate);
    QFETCH(QStringList, calls);
    const int id = m_bus->plug(chip);
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(false);
    QCOMPARE(devices.count(), 1);

    DeviceEepromIdentity identity;
    // The 20 characters are cut to "ZKbh015010042123"; the closing 4567 is lost.
    identity.serialNumber = QStringLiteral("ZKbh0150100421234567"); // only 16 characters are written
    identity.description = QStringLiteral("Quorin Trio");
    identity.selfPowered = true;
    identity.maxPower = 90;
    identity.alternatePinSet = alternate;
    m_bus->clearCallLog();
    const DeviceResult r = devices.first()->programIdentity(identity);
    QVERIFY2(r.isOk(), qPrintable(r.message()));
    QCOMPARE(m_bus->callLog(), calls);
    QVERIFY(!m_bus->channel(id)->isOpen());

    const FtdiSimChip after = m_bus->chip(id);
    // Each chip family keeps its settings in fields of its own, so only those of the plugged type
    // are checked.
    switch (chip.chipType) {
    case Ftdi::Chip232R:
        QCOMPARE(after.eeprom.serialNumber, QByteArray("ZKbh015010042123"));
        QCOMPARE(after.eeprom.description, QByteArray("Quorin Trio"));
        QCOMPARE(int(after.eeprom.pullDownEnableR), 1);
        QCOMPARE(int(after.eeprom.serNumEnableR), 1);
        QCOMPARE(int(after.eeprom.rIsD2XX), 1);
        QCOMPARE(int(after.eeprom.cbusR[0]), 4);
        QCOMPARE(int(after.eeprom.maxPower), 90);
        QCOMPARE(int(after.eeprom.selfPowered), 1);
        break;
    case Ftdi::Chip232H:
        // Starting from a blank EEPROM there is nothing to keep, so the ids and the manufacturer
        // are checked here as well.
        QVERIFY(!after.eepromBlank);
        QCOMPARE(int(after.eeprom.vendorId), 0x0403);
        QCOMPARE(int(after.eeprom.productId), 0x6001);
        QCOMPARE(after.eeprom.manufacturer, QByteArray("FTDI"));
        QCOMPARE(int(after.eeprom.pnp), 1);
        QCOMPARE(int(after.eeprom.usbVersion), 0x0200);
        QCOMPARE(int(after.eeprom.isFifoH), 1);
        QCOMPARE(int(after.eeprom.cbusH[8]), 4);
        QCOMPARE(int(after.eeprom.cbusH[9]), 4);
        QCOMPARE(int(after.eeprom.acDriveCurrentH), 16);
        QCOMPARE(int(after.eeprom.serNumEnableH), 1);
        QCOMPARE(after.eeprom.serialNumber, QByteArray("ZKbh015010042123"));
        break;
    case Ftdi::Chip2232H:
        QCOMPARE(int(after.eeprom.ifaIsFifo7), 1);
        QCOMPARE(int(after.eeprom.ifbIsFifo7), 0);
        QCOMPARE(int(after.eeprom.bhDriveCurrent), 16);
        QCOMPARE(int(after.eeprom.pullDownEnable7), 1);
        QCOMPARE(after.eeprom.description, QByteArray("Quorin Trio"));
        break;
    case Ftdi::ChipX:
        QCOMPARE(after.xEeprom.serialNumber, QByteArray("ZKbh015010042123"));
        QCOMPARE(int(after.xEeprom.serNumEnable), 1);
        QCOMPARE(int(after.xEeprom.deactivateSleep), 1);
        QCOMPARE(int(after.xEeprom.batteryChargeEnable), 1);
        // The length 4 is given explicitly because the alternate pins contain zero bytes: without
        // it the array would stop after two bytes.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(after.xEeprom.cbus), 4),
                 alternate ? QByteArray("\x04\x03\x00\x00", 4) : QByteArray("\x0e\x04\x05\x04", 4));
        QCOMPARE(int(after.xEeprom.forcePowerEnable), alternate ? 1 : 0);
        QCOMPARE(int(after.xEeprom.pullDownEnable), alternate ? 1 : 0);
        break;
    default:
        break;
    }
}

void tst_USBFtdiDevice::programIdentityFailures()
{
    const int r232 = m_bus->plug(single(Ftdi::Chip232R, "ZKah01501", 0x100));
    const int x = m_bus->plug(single(Ftdi::ChipX, "ZKah02501", 0x200));
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(true);
    QCOMPARE(devices.count(), 2);
    DeviceEepromIdentity identity;
    // The three escaped bytes are the UTF-8 form of the euro sign. The literal is split after them
    // because the "a" that follows is itself a hex digit and would join the last escape.
    identity.serialNumber = QString::fromUtf8("ZK\xe2\x82\xac" "ah");
    identity.description = QStringLiteral("Tarsil");

    // A failing read writes nothing and does not cycle the port.
    m_bus->failCall("eeRead", Ftdi::EepromReadFailed);
    m_bus->clearCallLog();
    DeviceResult r = devices[0]->programIdentity(identity);
    QCOMPARE(r.message(), QStringLiteral("Unable to read EEPROM"));
    QCOMPARE(m_bus->callLog(), QStringList({ "open(0)", "getDeviceInfo", "eeRead(2)", "close" }));
    QCOMPARE(m_bus->chip(r232).eeprom.serialNumber, QByteArray("ZKah01501"));

    // The X chip is read with a different driver call, so its failure path is tested separately.
    m_bus->failCall("eepromRead", Ftdi::IoError);
    m_bus->clearCallLog();
    r = devices[1]->programIdentity(identity);
    QCOMPARE(r.message(), QStringLiteral("Communication error"));
    QCOMPARE(m_bus->callLog(), QStringList({ "open(1)", "getDeviceInfo", "eepromRead", "close" }));

    m_bus->failCall("open", Ftdi::DeviceNotOpened);
    r = devices[1]->programIdentity(identity);
    QCOMPARE(r.message(), QStringLiteral("Device not opened"));

    // Here the port is already open when the call fails, so the error path still has to close it.
    m_bus->failCall("getDeviceInfo", Ftdi::IoError);
    m_bus->clearCallLog();
    r = devices[1]->programIdentity(identity);
    QCOMPARE(r.message(), QStringLiteral("Communication error"));
    QCOMPARE(m_bus->callLog().last(), QStringLiteral("close"));

    // A chip type the identity cannot be written to: an error, nothing written, no port cycle.
    const int other = m_bus->plug(single(Ftdi::Chip4232H, "ZKah02502", 0x300));
    const QVector<DevicePtr> withOther = USBFtdiDevice::enumerate(true);
    QCOMPARE(withOther.count(), 3);
    // A copy taken beforehand, to compare both EEPROM images with after the refusal.
    const FtdiSimChip before = m_bus->chip(other);
    m_bus->clearCallLog();
    r = withOther[2]->programIdentity(identity);
    QCOMPARE(r.kind(), DeviceResult::Error);
    QCOMPARE(r.message(), QStringLiteral("Unsupported devices"));
    QCOMPARE(m_bus->callLog(), QStringList({ "open(2)", "getDeviceInfo", "close" }));
    QCOMPARE(m_bus->chip(other).eeprom.serialNumber, before.eeprom.serialNumber);
    QCOMPARE(m_bus->chip(other).xEeprom.serialNumber, before.xEeprom.serialNumber);
    QVERIFY(!m_bus->channel(other)->isOpen());

    // A character beyond Latin-1 ends the string.
    QVERIFY(devices[1]->programIdentity(identity).isOk());
    QCOMPARE(m_bus->chip(x).xEeprom.serialNumber, QByteArray("ZK"));
    QVERIFY(!m_bus->channel(x)->isOpen());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_USBFtdiDevice)
#include "tst_USBFtdiDevice.moc"
