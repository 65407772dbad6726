// The FTDI sockets on the simulated bus: link set-up per chip and class letter, open failures,
// reads, writes, status, the channel-A block protocol and the FT-X CBUS operations.
#include "TestWait.h"
#include "device/DeviceResult.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimRecordingModel.h"
#include "device/USBFtdiBufferedSocket.h"
#include "device/USBFtdiSocket.h"

#include <QElapsedTimer>
#include <QtTest>

// Runs the socket classes against a simulated bus that logs the driver calls it receives, so link
// set-up is checked as an exact ordered list of calls. init() installs a bus before each test
// function or data row, and the tests plug a chip into it and open a socket by device-list index.
// From there they either inject replies and failures through the bus or inspect what a recording
// model received. Sockets report open problems as a returned DeviceResult but throw one from reads
// and writes, which messageOf() turns into text for comparison.
Q_DECLARE_METATYPE(FtdiSimChip)

namespace {
// Only a DeviceResult is caught; another exception type would escape and fail the test. When
// nothing is thrown the result is a null string, so comparing it with an expected message fails as
// well.
QString messageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DeviceResult& r) {
        return r.message();
    }
    return QString();
}

// A chip whose socket under test sits at device-list index socketIndex.
FtdiSimChip chipFor(unsigned chipType, const QString& serial, const FtdiDeviceModelPtr& model,
                    int* socketIndex)
{
    // The model goes to the channel under test, so on the two-channel chip it sits on B and
    // channel A gets a null model. The caller must build its socket with the index written here.
    if (chipType == Ftdi::Chip2232H) {
        *socketIndex = 1; // channel B
        return FtdiSimChip::twoChannel(serial, QStringLiteral("Tarsil II"), FtdiDeviceModelPtr(),
                                       model);
    }
    *socketIndex = 0;
    return FtdiSimChip::singleChannel(chipType, serial, QStringLiteral("Tarsil"), model);
}

// Used both as the expected log for classes b and c and as the source of the failure rows in
// openFailureClosesHandle_data(). The open call has to stay first, because that loop skips entry
// 0.
const QStringList kFt2232hClassB = {
    "open(1)", "getDeviceInfo", "eeRead(3)", "setBitMode(0xff,0x00)", "setBaudRate(500000)",
    "setFlowControl(0x0100)", "setDataCharacteristics(8,0,2)", "setLatencyTimer(2)",
    "setUsbParameters(8192,256)", "purge(3)"
};
}

class tst_USBFtdiSocket : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this by name before each test function and again before each data row, so rows
    // cannot see each other's chips, log or injected failures.
    void init();
    // Qt Test calls this once, after the last test function.
    void cleanupTestCase();

    void linkSetUp_data();
    void linkSetUp();
    void openFailureClosesHandle_data();
    void openFailureClosesHandle();
    void openRefusesUnknownSerialNumbers_data();
    void openRefusesUnknownSerialNumbers();
    void openTwiceAndClose();
    void openFailureDetailIsKept();
    void writes();
    void reads();
    void readTimesOutForReal();
    void readAvailable_data();
    void readAvailable();
    void statusAndUnplug();
    void bufferedSocketSetUp();
    void bufferedSocketBlocks();
    void bufferedSocketTimesOut();
    void cbusOperations();

private:
    // Replaced by every init(). Chip ids returned by plug() belong to the bus that issued them and
    // must not be kept across tests.
    FtdiSimBusPtr m_bus;
};

void tst_USBFtdiSocket::init()
{
    // The tests rely on an empty call log and a free device-list index 0, since they compare whole
    // logs that begin with open(0) or open(1).
    m_bus = FtdiSimBus::install();
}

void tst_USBFtdiSocket::cleanupTestCase()
{
    // The backend is cleared first, then the test's own reference is dropped.
    FtdiBackend::setInstance(FtdiBackendPtr());
    m_bus.reset();
}

void tst_USBFtdiSocket::linkSetUp_data()
{
    // The column types must match the QFETCH types in linkSetUp(), which is why the chip constants
    // are cast to uint in each row.
    QTest::addColumn<uint>("chipType");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("calls");

    // The class letter is the third character of the serial number. On this chip a and d give the
    // same log, while c leaves out both setBitMode calls. None of the three sets a baud rate,
    // although open() is given 500000.
    QTest::newRow("FT232H class a") << uint(Ftdi::Chip232H) << "ZKah00801"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(5)", "setBitMode(0xff,0x00)",
                        "setBitMode(0xff,0x40)", "setLatencyTimer(2)",
                        "setUsbParameters(65536,65536)", "setFlowControl(0x0100)", "purge(3)" };
    QTest::newRow("FT232H class d") << uint(Ftdi::Chip232H) << "ZKdh00801"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(5)", "setBitMode(0xff,0x00)",
                        "setBitMode(0xff,0x40)", "setLatencyTimer(2)",
                        "setUsbParameters(65536,65536)", "setFlowControl(0x0100)", "purge(3)" };
    QTest::newRow("FT232H class c: no FIFO mode") << uint(Ftdi::Chip232H) << "ZKch00801"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(5)", "setLatencyTimer(2)",
                        "setUsbParameters(65536,65536)", "setFlowControl(0x0100)", "purge(3)" };

    // On channel B the class letter changes only the flow control step: 0x0000 for a, 0x0100 for b
    // and c, and no call at all for d.
    QTest::newRow("FT2232H B class a") << uint(Ftdi::Chip2232H) << "ZKan01701"
        << QStringList{ "open(1)", "getDeviceInfo", "eeRead(3)", "setBitMode(0xff,0x00)",
                        "setBaudRate(500000)", "setFlowControl(0x0000)",
                        "setDataCharacteristics(8,0,2)", "setLatencyTimer(2)",
                        "setUsbParameters(8192,256)", "purge(3)" };
    QTest::newRow("FT2232H B class b") << uint(Ftdi::Chip2232H) << "ZKbn01701" << kFt2232hClassB;
    // This serial number has 13 characters where the other rows have 9, so extra characters at the
    // end must not stop it from being accepted.
    QTest::newRow("FT2232H B class c") << uint(Ftdi::Chip2232H) << "ZKcn017010042" << kFt2232hClassB;
    QTest::newRow("FT2232H B class d: flow untouched") << uint(Ftdi::Chip2232H) << "ZKdn01701"
        << QStringList{ "open(1)", "getDeviceInfo", "eeRead(3)", "setBitMode(0xff,0x00)",
                        "setBaudRate(500000)", "setDataCharacteristics(8,0,2)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };

    // Classes a and b differ only in flow control here, 0x0000 against 0x0100. Neither makes the
    // setBitMode(0xff,0x00) call seen on the FT2232H.
    QTest::newRow("FT232R class a") << uint(Ftdi::Chip232R) << "ZKah01501"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(2)", "setBaudRate(500000)",
                        "setFlowControl(0x0000)", "setDataCharacteristics(8,0,2)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };
    QTest::newRow("FT232R class b") << uint(Ftdi::Chip232R) << "ZKbh01501"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(2)", "setBaudRate(500000)",
                        "setFlowControl(0x0100)", "setDataCharacteristics(8,0,2)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };
    // In CBUS mode 0x20 the high nibble of the mask sets direction and the low nibble the level.
    // 0x88 has bit 3 set in both, so pin 3 is an output driven high. The call has to come before
    // the baud rate.
    QTest::newRow("FT232R class d: CBUS pin 3 high, no parity") << uint(Ftdi::Chip232R) << "ZKdh01501"
        << QStringList{ "open(0)", "getDeviceInfo", "eeRead(2)", "setBitMode(0x88,0x20)",
                        "setBaudRate(500000)", "setFlowControl(0x0100)",
                        "setDataCharacteristics(8,0,0)", "setLatencyTimer(2)",
                        "setUsbParameters(8192,256)", "purge(3)" };

    // FT-X chips are read with eepromRead instead of eeRead. Class d drops parity as on the
    // FT232R, but without the CBUS call.
    QTest::newRow("FT-X class a") << uint(Ftdi::ChipX) << "ZKah02501"
        << QStringList{ "open(0)", "getDeviceInfo", "eepromRead", "setBaudRate(500000)",
                        "setFlowControl(0x0000)", "setDataCharacteristics(8,0,2)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };
    QTest::newRow("FT-X class c") << uint(Ftdi::ChipX) << "ZKcp02501"
        << QStringList{ "open(0)", "getDeviceInfo", "eepromRead", "setBaudRate(500000)",
                        "setFlowControl(0x0100)", "setDataCharacteristics(8,0,2)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };
    QTest::newRow("FT-X class d: no CBUS, no parity") << uint(Ftdi::ChipX) << "ZKdp02501"
        << QStringList{ "open(0)", "getDeviceInfo", "eepromRead", "setBaudRate(500000)",
                        "setFlowControl(0x0100)", "setDataCharacteristics(8,0,0)",
                        "setLatencyTimer(2)", "setUsbParameters(8192,256)", "purge(3)" };
}

void tst_USBFtdiSocket::linkSetUp()
{
    QFETCH(uint, chipType);
    QFETCH(QString, serial);
    QFETCH(QStringList, calls);

    // chipFor() fills this in. With a single chip on the bus the value serves both as device-list
    // index for the socket and as channel number for m_bus->channel(): 1 and 1 for the FT2232H, 0
    // and 0 otherwise.
    int index = 0;
    const int chip = m_bus->plug(chipFor(chipType, serial, FtdiDeviceModelPtr(), &index));
    QVERIFY(chip > 0);
    USBFtdiSocket socket(index);
    // Has to be set before open(), because open() runs the set-up being compared.
    if (chipType == Ftdi::Chip2232H)
        socket.setFlags(USBFtdiSocket::FlagChannelB, true);

    const DeviceResult r = socket.open(500000);
    QVERIFY2(r.isOk(), qPrintable(r.message()));
    // Source 0 goes with driver statuses, success included. Results the socket decides itself,
    // such as an unknown serial number, carry source 3 in the tests below.
    QCOMPARE(r.source(), 0);
    QCOMPARE(r.code(), 0u);
    QVERIFY(socket.isOpen());
    // Compares the full list in order, so an added, missing or swapped driver call fails the row.
    // No setTimeouts may appear yet.
    QCOMPARE(m_bus->callLog(), calls);
    // Only the FT232H asks for a time-critical thread.
    QCOMPARE(socket.threadPriority(),
             int(chipType == Ftdi::Chip232H ? QThread::TimeCriticalPriority
                                            : QThread::InheritPriority));
    QVERIFY(m_bus->channel(chip, index)->isOpen());

    // Timeouts come only when a protocol takes the socket over.
    m_bus->clearCallLog();
    socket.prepareForPackets();
    socket.prepareForHandshake();
    QCOMPARE(m_bus->callLog(), QStringList({ "setTimeouts(1000,1000)", "setTimeouts(1000,1000)" }));

    QVERIFY(socket.close().isOk());
    QVERIFY(!socket.isOpen());
    // Looks at the simulated channel too, since the socket could report itself closed while the
    // driver handle stayed open.
    QVERIFY(!m_bus->channel(chip, index)->isOpen());
}

void tst_USBFtdiSocket::openFailureClosesHandle_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("message");
    // Starts at 1 to leave out open(1): the test expects a close after the failing step, and a
    // failed open gives no handle to close.
    for (int i = 1; i < kFt2232hClassB.count(); ++i) {
        QString call = kFt2232hClassB[i];
        // failCall() is given the bare name, so the arguments are cut off: "setBitMode(0xff,0x00)"
        // becomes "setBitMode", while "getDeviceInfo" has no bracket and is kept whole.
        call = call.left(call.indexOf('(') < 0 ? call.size() : call.indexOf('('));
        if (call == QLatin1String("eeRead"))
            continue; // a failing EEPROM read means an unknown serial number
        QTest::newRow(qPrintable(kFt2232hClassB[i]))
            << call << uint(Ftdi::IoError) << "Communication error";
    }
    // setBaudRate fails in a loop row as well, there with IoError. The second status shows that
    // code and message follow the driver's status and not the step that failed.
    QTest::newRow("baud rate refused") << "setBaudRate" << uint(Ftdi::InvalidBaudRate)
                                       << "Invalid BAUD rate";
}

void tst_USBFtdiSocket::openFailureClosesHandle()
{
    QFETCH(QString, call);
    QFETCH(uint, status);
    QFETCH(QString, message);

    int index = 0;
    const int chip = m_bus->plug(chipFor(Ftdi::Chip2232H, "ZKbn01701", FtdiDeviceModelPtr(), &index));
    USBFtdiSocket socket(index);
    socket.setFlags(USBFtdiSocket::FlagChannelB, true);
    // The failure is used up by one call, which is why the last open() in this test succeeds
    // without resetting anything.
    m_bus->failCall(call, status);

    const DeviceResult r = socket.open(500000);
    QCOMPARE(r.kind(), DeviceResult::Error);
    QCOMPARE(r.source(), 0);
    QCOMPARE(r.code(), status);
    QCOMPARE(r.message(), message);
    QVERIFY(!socket.isOpen());
    QVERIFY(!m_bus->channel(chip, index)->isOpen());
    // The failing call is logged too. With setBaudRate refused the log must end in
    // "setBaudRate(500000)", "close", and the entry before the close is matched by prefix because
    // it carries arguments.
    const QStringList log = m_bus->callLog();
    QCOMPARE(log.last(), QStringLiteral("close"));
    QCOMPARE(log.count(QStringLiteral("close")), 1);
    // Nothing after the failing step but the close.
    QVERIFY(log.at(log.count() - 2).startsWith(call));

    // The socket opens normally afterwards.
    QVERIFY(socket.open(500000).isOk());
}

void tst_USBFtdiSocket::openRefusesUnknownSerialNumbers_data()
{
    QTest::addColumn<uint>("chipType");
    QTest::addColumn<QString>("eepromSerial");
    QTest::addColumn<QString>("failingCall");
    // The serial number is well formed here, so the chip type alone must cause the refusal.
    QTest::newRow("FT4232H") << uint(Ftdi::Chip4232H) << "ZKah00801" << "";
    // Eight characters, one fewer than the shortest serial number accepted in linkSetUp_data().
    QTest::newRow("too short") << uint(Ftdi::Chip232R) << "ZKah0080" << "";
    QTest::newRow("bad prefix") << uint(Ftdi::Chip232R) << "ABah00801" << "";
    QTest::newRow("bad class letter") << uint(Ftdi::ChipX) << "ZKeh00801" << "";
    QTest::newRow("blank") << uint(Ftdi::Chip232H) << "" << "";
    // The failing call must be the one that the chip type really makes, eeRead for the FT232R and
    // eepromRead for the FT-X. Otherwise the injected failure would never trigger and the open
    // would succeed.
    QTest::newRow("EEPROM read fails") << uint(Ftdi::Chip232R) << "ZKah00801" << "eeRead";
    QTest::newRow("FT-X EEPROM read fails") << uint(Ftdi::ChipX) << "ZKah00801" << "eepromRead";
}

void tst_USBFtdiSocket::openRefusesUnknownSerialNumbers()
{
    QFETCH(uint, chipType);
    QFETCH(QString, eepromSerial);
    QFETCH(QString, failingCall);
    // The chip is created with a valid serial number and only its EEPROM contents are then
    // changed, so a refusal proves that open() judges what it read from the EEPROM. Both images
    // are filled so that the same body works for FT-X and the other chips.
    FtdiSimChip chip = FtdiSimChip::singleChannel(chipType, "ZKah00801", "Tarsil", FtdiDeviceModelPtr());
    chip.eeprom.serialNumber = eepromSerial.toLatin1();
    chip.xEeprom.serialNumber = eepromSerial.toLatin1();
    const int id = m_bus->plug(chip);
    if (!failingCall.isEmpty())
        m_bus->failCall(failingCall, Ftdi::EepromReadFailed);

    USBFtdiSocket socket(0);
    const DeviceResult r = socket.open(500000);
    // The same result is expected when the EEPROM read itself fails: the driver's EepromReadFailed
    // status is not passed on, and the code stays 0.
    QCOMPARE(r.message(), QStringLiteral("Unknown USB serial number"));
    QCOMPARE(r.source(), 3);
    QCOMPARE(r.code(), 0u);
    QVERIFY(!socket.isOpen());
    QVERIFY(!m_bus->channel(id)->isOpen());
    // The serial number can be read only through an open handle, so a refusal has to close that
    // handle again.
    QCOMPARE(m_bus->callLog().last(), QStringLiteral("close"));
}

void tst_USBFtdiSocket::openTwiceAndClose()
{
    m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah00801", "Tarsil", FtdiDeviceModelPtr()));
    USBFtdiSocket socket(0);
    QCOMPARE(socket.open(500000).message(), QStringLiteral("Success"));
    m_bus->clearCallLog();
    // The second open() is turned down by the socket itself, hence source 3 and an empty call log,
    // and the existing connection stays usable.
    const DeviceResult again = socket.open(500000);
    QCOMPARE(again.message(), QStringLiteral("Device already open"));
    QCOMPARE(again.source(), 3);
    QVERIFY(m_bus->callLog().isEmpty());
    QVERIFY(socket.isOpen());

    // A clone shares the handle.
    DeviceISocketPtr clone = socket.clone();
    QVERIFY(clone->isOpen());
    QCOMPARE(clone->deviceIndex(), 0);

    QVERIFY(socket.close().isOk());
    // Closing a closed socket succeeds and does nothing. The log was cleared after the first open,
    // so the two calls must leave a single "close".
    QVERIFY(socket.close().isOk());
    QCOMPARE(m_bus->callLog(), QStringList{ "close" });

    // No device at the index.
    USBFtdiSocket missing(5);
    // Nothing is plugged at index 5, so the driver's own status comes back as the result.
    const DeviceResult r = missing.open(500000);
    QCOMPARE(r.code(), uint(Ftdi::DeviceNotFound));
    QCOMPARE(r.message(), QStringLiteral("Device not found"));
}

void tst_USBFtdiSocket::openFailureDetailIsKept()
{
    // The detail is added after the standard text with a colon. Without one, as in the last check,
    // the text stands alone.
    const DeviceResult r = USBFtdiSocket::resultOf(Ftdi::DeviceNotOpened,
                                                   QStringLiteral("no permission to use this USB device"));
    QCOMPARE(r.message(), QStringLiteral("Device not opened: no permission to use this USB device"));
    QCOMPARE(r.code(), uint(Ftdi::DeviceNotOpened));
    QCOMPARE(r.source(), 0);
    QCOMPARE(USBFtdiSocket::resultOf(Ftdi::IoError).message(), QStringLiteral("Communication error"));
}

void tst_USBFtdiSocket::writes()
{
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel);
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", model));
    USBFtdiSocket socket(0);
    // Both ways of writing must throw on a closed socket instead of returning a count.
    QCOMPARE(messageOf([&] { socket.write("abc"); }), QStringLiteral("Device not open"));
    QCOMPARE(messageOf([&] { socket.writeByte('x'); }), QStringLiteral("Device not open"));
    QVERIFY(socket.open(500000).isOk());

    m_bus->clearCallLog();
    // An empty write returns 0 before reaching the driver.
    QCOMPARE(socket.write(QByteArray()), 0);
    QVERIFY(m_bus->callLog().isEmpty());

    QCOMPARE(socket.write("abc"), 3);
    socket.writeByte('\x7f');
    QCOMPARE(model->received(), QByteArray("abc\x7f"));

    // The driver takes only 2 of the 4 bytes. The socket treats a short count as a time-out, but
    // "de" has already gone out and still shows up in the model.
    m_bus->shortWrite(chip, 0, 2);
    QCOMPARE(messageOf([&] { socket.write("defg"); }), QStringLiteral("Communication timed out"));
    m_bus->failCall("write", Ftdi::IoError);
    QCOMPARE(messageOf([&] { socket.write("hij"); }), QStringLiteral("Communication error"));
    // The literal is split because a hex escape takes in every hex digit after it, so "\x7fde"
    // would be read as one oversized character. Nothing of "hij" may appear, since that write
    // failed in the driver.
    QCOMPARE(model->received(), QByteArray("abc\x7f" "de"));
}

void tst_USBFtdiSocket::reads()
{
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah00801", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr channel = m_bus->channel(chip);
    USBFtdiSocket socket(0);
    QCOMPARE(messageOf([&] { socket.read(4); }), QStringLiteral("Device not open"));
    char buffer[8];
    // read() has two forms, one returning a QByteArray and one filling a caller's buffer, and both
    // must refuse a closed socket.
    QCOMPARE(messageOf([&] { socket.read(buffer, 4); }), QStringLiteral("Device not open"));
    QVERIFY(socket.open(500000).isOk());
    // Sets the 1000 ms time-outs that the later reads depend on; open() does not set them.
    socket.prepareForPackets();

    channel->queueReply("hello world");
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), 11, TestWait::LimitMs); // the chip's latency
    QCOMPARE(socket.read(5), QByteArray("hello"));
    socket.read(buffer, 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray(" world"));

    // A read whose time-out expires consumes what did arrive, then throws.
    channel->queueReply("abc");
    QTRY_COMPARE_WITH_TIMEOUT(channel->readyBytes(), 3, TestWait::LimitMs);
    // Makes the next read return only 3 of the 8 bytes, as an expired time-out would, without
    // waiting for it. readTimesOutForReal() covers the actual wait.
    m_bus->shortRead(chip, 0, 3);
    QCOMPARE(messageOf([&] { socket.read(8); }), QStringLiteral("Communication timed out"));
    QCOMPARE(channel->readyBytes(), 0);

    // A late reply is waited for within the time-out.
    channel->queueReply("late", 30);
    QCOMPARE(socket.read(4), QByteArray("late"));

    m_bus->failCall("read", Ftdi::IoError);
    channel->queueReply("x");
    QCOMPARE(messageOf([&] { socket.read(1); }), QStringLiteral("Communication error"));
    // bytesAvailable() gets its count from getQueueStatus and throws if that call fails, so an
    // error cannot be mistaken for an empty queue.
    m_bus->failCall("getQueueStatus", Ftdi::InvalidHandle);
    QCOMPARE(messageOf([&] { socket.bytesAvailable(); }), QStringLiteral("Invalid handle"));
}

void tst_USBFtdiSocket::readTimesOutForReal()
{
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah00801", "Tarsil", FtdiDeviceModelPtr()));
    USBFtdiSocket socket(0);
    QVERIFY(socket.open(500000).isOk());
    socket.prepareForPackets();
    m_bus->channel(chip)->queueReply("ab");
    QElapsedTimer timer;
    timer.start();
    // Two of the four bytes arrive, so the read has to wait out the full 1000 ms set by
    // prepareForPackets().
    QCOMPARE(messageOf([&] { socket.read(4); }), QStringLiteral("Communication timed out"));
    // 10 ms below the time-out, to leave room for timer rounding.
    QVERIFY(timer.elapsed() >= 990);
    QCOMPARE(m_bus->channel(chip)->readyBytes(), 0);
}

void tst_USBFtdiSocket::readAvailable_data()
{
    // The expected count is the smallest of the bytes queued, 10000, and maxSize minus what the
    // buffer already holds. For the row with 100 queued, 10 held and a limit of 20, that is 10.
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("already");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("appended");
    QTest::newRow("nothing queued") << 0 << 0 << 100000 << 0;
    QTest::newRow("all of a little") << 300 << 0 << 100000 << 300;
    QTest::newRow("at most 10000") << 25000 << 0 << 100000 << 10000;
    QTest::newRow("room left in buffer") << 100 << 10 << 20 << 10;
    QTest::newRow("buffer full") << 100 << 20 << 20 << 0;
}

void tst_USBFtdiSocket::readAvailable()
{
    QFETCH(int, queued);
    QFETCH(int, already);
    QFETCH(int, maxSize);
    QFETCH(int, appended);
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah00801", "Tarsil", FtdiDeviceModelPtr()));
    USBFtdiSocket socket(0);
    // Existing contents show that new data is appended and that maxSize limits the whole buffer,
    // not just the added part.
    QByteArray buffer(already, 'o');
    QCOMPARE(messageOf([&] { socket.readAvailable(buffer, maxSize); }), QStringLiteral("Device not open"));
    QVERIFY(socket.open(500000).isOk());
    QByteArray data;
    // The pattern repeats only every 256 bytes, so lost or shifted data would show in the
    // comparison.
    for (int i = 0; i < queued; ++i)
        data.append(char(i * 7));
    m_bus->channel(chip)->queueReply(data);
    // Once all of it has crossed the line and the chip has handed it over.
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->channel(chip)->readyBytes(), queued, TestWait::LimitMs);

    socket.readAvailable(buffer, maxSize);
    QCOMPARE(buffer.size(), already + appended);
    QCOMPARE(buffer.mid(already), data.left(appended));
    // What did not fit stays queued in the chip and is not dropped: 25000 queued and 10000 taken
    // leaves 15000.
    QCOMPARE(m_bus->channel(chip)->readyBytes(), queued - appended);
}

void tst_USBFtdiSocket::statusAndUnplug()
{
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah00801", "Tarsil", FtdiDeviceModelPtr()));
    USBFtdiSocket socket(0);
    m_bus->clearCallLog();
    DeviceSocketStatus s = socket.status();
    // state is 1 for a closed socket, 0 for an open one that answers, and 2 when the driver
    // reports an error.
    QCOMPARE(s.state, 1);
    QVERIFY(m_bus->callLog().isEmpty()); // a closed socket asks nobody

    QVERIFY(socket.open(500000).isOk());
    m_bus->channel(chip)->queueReply("12345");
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->channel(chip)->readyBytes(), 5, TestWait::LimitMs);
    s = socket.status();
    QCOMPARE(s.state, 0);
    QCOMPARE(s.rxQueueBytes, 5);
    QCOMPARE(s.txQueueBytes, 0);
    QVERIFY(s.message.isEmpty());

    m_bus->unplug(chip);
    // status() reports a lost device through state and message and does not throw, unlike the
    // write and read that follow.
    s = socket.status();
    QCOMPARE(s.state, 2);
    QCOMPARE(s.message, QStringLiteral("Communication error"));
    QCOMPARE(messageOf([&] { socket.write("x"); }), QStringLiteral("Communication error"));
    QCOMPARE(messageOf([&] { socket.read(1); }), QStringLiteral("Communication error"));
    // Must not throw even though the device is gone, and must still leave the socket closed.
    socket.cyclePortAndClose();
    QVERIFY(!socket.isOpen());
}

void tst_USBFtdiSocket::bufferedSocketSetUp()
{
    const int chip = m_bus->plug(FtdiSimChip::twoChannel("ZKbn01701", "Tarsil II", FtdiDeviceModelPtr(), FtdiDeviceModelPtr()));
    USBFtdiBufferedSocket socket(0);
    // The priority depends on the connection: inherited before open(), time-critical once it has
    // succeeded.
    QCOMPARE(socket.threadPriority(), int(QThread::InheritPriority));
    const DeviceResult r = socket.open(500000);
    QVERIFY2(r.isOk(), qPrintable(r.message()));
    QCOMPARE(socket.threadPriority(), int(QThread::TimeCriticalPriority));
    // Never an out-transfer size other than what the link parameters say; no baud rate.
    QCOMPARE(m_bus->callLog(),
             QStringList({ "open(0)", "getDeviceInfo", "eeRead(3)", "setBitMode(0xff,0x00)",
                           "setLatencyTimer(2)", "setUsbParameters(65536,0)",
                           "setFlowControl(0x0100)", "purge(3)" }));
    QVERIFY(m_bus->channel(chip, 0)->isOpen());
    // Opening channel A must leave channel B of the same chip alone.
    QVERIFY(!m_bus->channel(chip, 1)->isOpen());
    QCOMPARE(socket.open(500000).message(), QStringLiteral("Device already open"));
    m_bus->clearCallLog();
    socket.prepareForPackets();
    // Shorter than the 1000 ms that USBFtdiSocket sets in the same call.
    QCOMPARE(m_bus->callLog(), QStringList{ "setTimeouts(200,200)" });
    socket.close();

    // A failing step closes the handle and reports its status.
    m_bus->failCall("setFlowControl", Ftdi::IoError);
    const DeviceResult failed = socket.open(500000);
    QCOMPARE(failed.message(), QStringLiteral("Communication error"));
    QVERIFY(!socket.isOpen());
    QVERIFY(!m_bus->channel(chip, 0)->isOpen());

    // An unparsable serial number.
    FtdiSimChip bad = FtdiSimChip::twoChannel("ZKbn0170", "Tarsil II", FtdiDeviceModelPtr(), FtdiDeviceModelPtr());
    // The first chip has to go before the other is plugged in, so that the new one takes index 0,
    // which this socket still uses.
    m_bus->unplug(chip);
    m_bus->plug(bad);
    QCOMPARE(socket.open(500000).message(), QStringLiteral("Unknown USB serial number"));
    QVERIFY(!socket.isOpen());
}

void tst_USBFtdiSocket::bufferedSocketBlocks()
{
    // Channel A answers each block request (one byte 0x00) with the next 64-byte block.
    int blocks = 0;
    // The lambda holds blocks by reference, so the counter has to outlive the requests sent to the
    // model.
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel(
        [&blocks](const QByteArray& request) {
            QByteArray reply;
            for (char c : request) {
                if (c == 0) {
                    // Values run on from block to block: 0 to 63, then 64 to 127, then 128 to 191.
                    // A skipped or repeated block is therefore visible in the data.
                    for (int i = 0; i < 64; ++i)
                        reply.append(char(blocks * 64 + i));
                    ++blocks;
                }
            }
            return reply;
        }));
    m_bus->plug(FtdiSimChip::twoChannel("ZKbn01701", "Tarsil II", model, FtdiDeviceModelPtr()));
    USBFtdiBufferedSocket socket(0);
    // Must equal the 64 bytes the model sends per request, because the socket works out from it
    // when to ask for the next block.
    socket.setBlockSize(64);
    QVERIFY(socket.open(500000).isOk());
    socket.prepareForPackets();

    // The first bytesAvailable() sends the request for a block. Polling goes on until the block
    // arrives and must not send further requests.
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), 64, TestWait::LimitMs); // the chip's latency
    QCOMPARE(model->received(), QByteArray(1, '\0'));
    QCOMPARE(socket.bytesAvailable(), 64); // no second request while the block is pending
    QCOMPARE(model->received().size(), 1);

    char buffer[200];
    // The pending block supplies 64 bytes and a second request is needed for the other 36. That
    // leaves 2 * 64 - 100 = 28 bytes of the second block.
    socket.read(buffer, 100);
    QCOMPARE(model->received(), QByteArray(2, '\0'));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(int(quint8(buffer[i])), i);
    QCOMPARE(socket.remaining(), 28);
    QTRY_COMPARE_WITH_TIMEOUT(socket.bytesAvailable(), 28, TestWait::LimitMs);
    QCOMPARE(model->received().size(), 2);

    socket.read(buffer, 28);
    QCOMPARE(socket.remaining(), 0);
    socket.read(buffer, 0); // nothing read, nothing requested
    QCOMPARE(model->received().size(), 2);
    // The second block is used up, so this read asks for a third, whose first byte is 2 * 64 =
    // 128. The quint8 cast matters because plain char may be signed.
    socket.read(buffer, 64);
    QCOMPARE(model->received().size(), 3);
    QCOMPARE(int(quint8(buffer[0])), 128);

    // A clone keeps its own remaining count.
    socket.read(buffer, 10);
    DeviceISocketPtr clone = socket.clone();
    // Reading 10 bytes started a fourth block, and the clone begins with the original's count, 64
    // - 10 = 54. The cast is needed because clone() returns the interface pointer.
    QCOMPARE(static_cast<USBFtdiBufferedSocket*>(clone.get())->remaining(), 54);
}

void tst_USBFtdiSocket::bufferedSocketTimesOut()
{
    // The instrument sends only 10 bytes of each block.
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel(
        [](const QByteArray&) { return QByteArray(10, 'z'); }));
    m_bus->plug(FtdiSimChip::twoChannel("ZKbn01701", "Tarsil II", model, FtdiDeviceModelPtr()));
    USBFtdiBufferedSocket socket(0);
    socket.setBlockSize(64);
    QVERIFY(socket.open(500000).isOk());
    socket.prepareForPackets();
    char buffer[64];
    // The text differs from the "Communication timed out" of USBFtdiSocket.
    QCOMPARE(messageOf([&] { socket.read(buffer, 64); }),
             QStringLiteral("Reading data from device timed out"));
    // The 10 bytes that arrived are not counted off: after a failed read the whole block still
    // stands as remaining.
    QCOMPARE(socket.remaining(), 64);
    socket.close();
    QCOMPARE(messageOf([&] { socket.read(buffer, 1); }), QStringLiteral("Device not open"));
}

void tst_USBFtdiSocket::cbusOperations()
{
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    USBFtdiSocket socket(0);
    // Uses a rate other than the usual 500000, so the setBaudRate(250000) in the log below shows
    // that reopening keeps the rate given here.
    QVERIFY(socket.open(250000).isOk());

    m_bus->clearCallLog();
    QVERIFY(socket.configureCbusOutputs().isOk());
    QVERIFY(socket.isOpen());
    // The EEPROM is read before programming, then the port is reset and closed and the link set up
    // again. The reopening does not repeat getDeviceInfo or the EEPROM read.
    QCOMPARE(m_bus->callLog(),
             QStringList({ "getDeviceInfo", "eepromRead", "eepromProgram", "resetPort", "close",
                           "open(0)", "setBaudRate(250000)", "setFlowControl(0x0000)",
                           "setDataCharacteristics(8,0,2)", "setLatencyTimer(2)",
                           "setUsbParameters(8192,256)", "purge(3)", "getQueueStatus" }));
    Ftdi::XEeprom x = m_bus->chip(chip).xEeprom;
    // The length is given because the last of the four bytes is zero, which would otherwise end
    // the string early.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(x.cbus), 4), QByteArray("\x07\x07\x06\x00", 4));
    QCOMPARE(int(x.pullDownEnable), 0);
    QCOMPARE(int(x.batteryChargeEnable), 0);
    QCOMPARE(int(x.deactivateSleep), 1);
    // Programming must keep the serial number, or a later open() would refuse the device.
    QCOMPARE(x.serialNumber, QByteArray("ZKah02501"));

    QVERIFY(socket.configureCbusCharger().isOk());
    // x is a copy, so it has to be fetched again to see what the second programming wrote.
    x = m_bus->chip(chip).xEeprom;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(x.cbus), 4), QByteArray("\x0e\x04\x05\x04", 4));
    QCOMPARE(int(x.batteryChargeEnable), 1);
    QCOMPARE(int(x.forcePowerEnable), 0);

    m_bus->clearCallLog();
    // The first argument makes pin 3 an output and the second sets its level: 0x88 is output high,
    // 0x80 output low. With the first false the level is ignored and the mask is 0x00.
    QVERIFY(socket.setCbusPin(true, true).isOk());
    QVERIFY(socket.setCbusPin(true, false).isOk());
    QVERIFY(socket.setCbusPin(false, true).isOk());
    QCOMPARE(m_bus->callLog(), QStringList({ "setBitMode(0x88,0x20)", "setBitMode(0x80,0x20)",
                                             "setBitMode(0x00,0x20)" }));

    // A failing step closes the socket and reports the status.
    m_bus->failCall("eepromProgram", Ftdi::EepromWriteFailed);
    const DeviceResult r = socket.configureCbusCharger();
    QCOMPARE(r.message(), QStringLiteral("Unable to write EEPROM"));
    QVERIFY(!socket.isOpen());
    QVERIFY(!m_bus->channel(chip)->isOpen());
}

// Runs without a GUI application. The .moc include after it is needed because a class with
// Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(tst_USBFtdiSocket)
#include "tst_USBFtdiSocket.moc"
