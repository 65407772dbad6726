// The libftdi1 backend under the real libftdi1, with the libusb test double beneath it
// (tests/usbdouble, preloaded by ctest) playing FT232R, FT-X and FT2232H chips.
#include "ftdi/FtdiBackend.h"
#include "ftdi/LibFtdiBackend.h"
#include "ftdi/LibFtdiPortUsage.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketProtocol.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceRequestEvent.h"
#include "device/USBFtdiDevice.h"
#include "device/USBFtdiSocket.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"

#include "TestEventRecorder.h"
#include "TestWait.h"
#include "UsbDoubleClient.h"

#include <QtTest>

#include <libusb.h>

#include <atomic>
#include <mutex>
#include <functional>
#include <thread>

namespace {

// Runs f on a thread and waits up to timeoutMs for it to finish; before joining, release()
// frees whatever the test held (a closed gate), so a call that hangs fails the test instead of
// hanging it.
bool finishesWhile(const std::function<void()>& f, const std::function<void()>& release,
                   int timeoutMs = TestWait::LimitMs)
{
    std::atomic<bool> done(false);
    std::thread t([&] {
        f();
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        QThread::msleep(5);
    const bool finished = done;
    release();
    t.join();
    return finished;
}

// Runs call on a thread and, once that thread is seen waiting (*seenWaiting), wake here: true
// when the call then returned within TestWait::LimitMs. The call is given a time-out of
// WakeCeilingMs, twice that, so only the wake ends it in time (and its time-out bounds the join).
const int WakeCeilingMs = 2 * TestWait::LimitMs;
bool endsWhenWoken(const std::function<void()>& call, const std::function<void()>& wake, bool* seenWaiting)
{
    std::atomic<long> thread(0);
    std::atomic<bool> ended(false);
    std::thread t([&] {
        thread = TestWait::currentThreadId();
        call();
        ended = true;
    });
    *seenWaiting = TestWait::untilWaiting(thread);
    wake();
    QElapsedTimer timer;
    timer.start();
    while (!ended && timer.elapsed() < TestWait::LimitMs)
        QThread::msleep(5);
    const bool inTime = ended;
    t.join();
    return inTime;
}

QString hex4(int v)
{
    return QStringLiteral("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0'));
}

QString describe(const usbdouble_request& r)
{
    return QStringLiteral("%1 %2 %3 %4")
        .arg(r.requestType, 2, 16, QLatin1Char('0'))
        .arg(r.request, 2, 16, QLatin1Char('0'))
        .arg(hex4(r.value), hex4(r.index));
}

QVector<usbdouble_request> logEntries()
{
    QVector<usbdouble_request> entries;
    usbdouble_request r;
    for (int i = 0; UsbDouble::logEntry(i, &r); ++i)
        entries.append(r);
    return entries;
}

// The vendor requests of one device since the log was cleared, EEPROM reads and modem-status
// polls left out, as "type request value index" in hex.
QStringList vendorRequests(int device)
{
    QStringList list;
    for (const usbdouble_request& r : logEntries()) {
        if (r.kind == USBDOUBLE_CONTROL && r.device == device && r.request != 0x90
            && r.request != 0x05)
            list << describe(r);
    }
    return list;
}

// The requests after the last EEPROM read: the link set-up of a socket's open.
QStringList requestsAfterEepromRead(int device)
{
    QStringList list;
    for (const usbdouble_request& r : logEntries()) {
        if (r.kind != USBDOUBLE_CONTROL || r.device != device)
            continue;
        if (r.request == 0x90)
            list.clear();
        else if (r.request != 0x05)
            list << describe(r);
    }
    return list;
}

int countKind(int device, int kind)
{
    int n = 0;
    for (const usbdouble_request& r : logEntries())
        n += r.device == device && r.kind == kind ? 1 : 0;
    return n;
}

// The device's bulk-in transfers that ended with the transfer status (a stall, a bus error).
int bulkInEndedWith(int device, int status)
{
    int n = 0;
    for (const usbdouble_request& r : logEntries())
        n += r.device == device && r.kind == USBDOUBLE_BULK_IN && r.result == -status ? 1 : 0;
    return n;
}

// A fake sysfs and /proc: makeTty("1-2:1.0", "ttyUSB3") gives the interface a serial node,
// holdOpen("4242", 5, "/dev/ttyUSB3") makes a process hold it (fd 5 links to it).
bool makeTty(const QString& root, const QString& interfaceDir, const QString& tty)
{
    return QDir(root).mkpath(interfaceDir + QLatin1Char('/') + tty + QStringLiteral("/tty/") + tty);
}

bool holdOpen(const QString& proc, const QString& pid, int fd, const QString& target)
{
    const QString dir = proc + QLatin1Char('/') + pid + QStringLiteral("/fd");
    return QDir().mkpath(dir) && QFile::link(target, dir + QLatin1Char('/') + QString::number(fd));
}

// count 32-bit little-endian counters from 0: a gap anywhere shows as a wrong value.
QByteArray counters(int count)
{
    QByteArray bytes;
    bytes.reserve(4 * count);
    for (int i = 0; i < count; ++i) {
        for (int b = 0; b < 4; ++b)
            bytes.append(char((quint32(i) >> (8 * b)) & 0xFF));
    }
    return bytes;
}

QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

} // namespace

class tst_LibFtdiBackend : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void isTheDefaultBackend();
    void listsNoDevicesWithoutError();
    void refusesUnknownIndexesAndHandles();

    void linkSetUpOnTheWire_data();
    void linkSetUpOnTheWire();
    void emptyEepromStringsAreRead_data();
    void emptyEepromStringsAreRead();
    void failedStringReadsAreTriedAgain();
    void openTriesAFailedSerialReadAgain_data();
    void openTriesAFailedSerialReadAgain();
    void queueStatusAnswersFromTheBufferWithoutUsb();
    void purgeDropsBytesAlreadyInFlight();
    void callsGoOnWhileTheDeviceListIsBuilt();
    void enumeratesThreeChipsWithStableIndices();
    void openingAKeptInstrumentOpensItAfterOthersArePlugged();
    void writeTimeOutReturnsThePartialCount();
    void udevRuleGrantsSeatAccessToTheFourChips();
    void closeReattachesTheKernelDriver();
    void cyclePortKeepsTheOtherChannelWorking();
    void cyclePortReportsAChannelItCannotBringBack();
    void resetPortIsTheSerialEngineReset();

    void streamsWithoutModemStatusBytes_data();
    void streamsWithoutModemStatusBytes();
    void readsWaitUpToTheirTimeout();
    void waitForReceiveWakesWhenBytesArrive();
    void unplugDuringARead();
    void inEndpointTroubleIsRiddenOut_data();
    void inEndpointTroubleIsRiddenOut();
    void failedTransfersKeepTheirBytes_data();
    void failedTransfersKeepTheirBytes();
    void endlessBusErrorsEndTheChannel();
    void unplugAfterTheLinkFailedIsNotFound();
    void closeDuringARead();
    void openFailuresSayWhy();
    void openLosingItsChipIsNotFound_data();
    void openLosingItsChipIsNotFound();
    void portUsage_data();
    void portUsage();
    void openLeavesAPortThatIsInUseAlone();
    void exchangesGetThroughASaturatedStream();
    void sleepingPacketWorkerWakesWhenSomethingHappens();

private:
    // Opens the list entry whose serial number is given.
    Ftdi::Handle openBySerial(const QByteArray& serial);
    int indexOf(const QByteArray& serial);
    QVector<Ftdi::DeviceListNode> list();

    QTemporaryDir m_sysfs;
    boost::shared_ptr<LibFtdiBackend> m_backend;
};

void tst_LibFtdiBackend::init()
{
    QVERIFY2(UsbDouble::loaded(), "the libusb test double is not preloaded");
    UsbDouble::reset();
    m_backend.reset(new LibFtdiBackend(m_sysfs.path()));
    FtdiBackend::setInstance(m_backend);
}

void tst_LibFtdiBackend::cleanup()
{
    DeviceProtocolSettings::instance().restoreDefaults();
    FtdiBackend::setInstance(FtdiBackendPtr());
    m_backend.reset();
    UsbDouble::reset();
}

QVector<Ftdi::DeviceListNode> tst_LibFtdiBackend::list()
{
    quint32 count = 0;
    if (m_backend->createDeviceInfoList(&count) != Ftdi::Ok)
        return {};
    QVector<Ftdi::DeviceListNode> nodes(static_cast<int>(count));
    if (m_backend->getDeviceInfoList(nodes.data(), &count) != Ftdi::Ok)
        return {};
    nodes.resize(int(count));
    return nodes;
}

int tst_LibFtdiBackend::indexOf(const QByteArray& serial)
{
    const QVector<Ftdi::DeviceListNode> nodes = list();
    for (int i = 0; i < nodes.size(); ++i) {
        if (nodes[i].id != 0 && serial == nodes[i].serialNumber)
            return i;
    }
    return -1;
}

Ftdi::Handle tst_LibFtdiBackend::openBySerial(const QByteArray& serial)
{
    const int index = indexOf(serial);
    Ftdi::Handle h = nullptr;
    if (index < 0 || m_backend->open(index, &h) != Ftdi::Ok)
        return nullptr;
    return h;
}

void tst_LibFtdiBackend::isTheDefaultBackend()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
    QVERIFY(dynamic_cast<LibFtdiBackend*>(FtdiBackend::instance().get()));
}

void tst_LibFtdiBackend::listsNoDevicesWithoutError()
{
    quint32 count = 99;
    QCOMPARE(m_backend->createDeviceInfoList(&count), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(count, 0u);
    Ftdi::DeviceListNode node;
    quint32 filled = 1;
    QCOMPARE(m_backend->getDeviceInfoList(&node, &filled), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(filled, 0u);
    QVERIFY(USBFtdiDevice::enumerate(true).isEmpty());
    QVERIFY(USBFtdiDevice::enumerate(false).isEmpty());
}

void tst_LibFtdiBackend::refusesUnknownIndexesAndHandles()
{
    Ftdi::Handle handle = nullptr;
    QString detail;
    QCOMPARE(m_backend->open(1000, &handle, &detail), Ftdi::Status(Ftdi::DeviceNotFound));
    QVERIFY(!handle);
    // Handles never handed out: none, the first number the backend would hand out, and an
    // address.
    int dummy = 0;
    const QVector<Ftdi::Handle> unknown{ nullptr, reinterpret_cast<Ftdi::Handle>(quintptr(1)),
                                         &dummy };
    for (Ftdi::Handle h : unknown) {
        quint32 rx = 0;
        QCOMPARE(m_backend->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(m_backend->setBaudRate(h, 500000), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(m_backend->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx),
                 Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::InvalidHandle));
        quint32 done = 7;
        char byte = 0;
        QCOMPARE(m_backend->read(h, &byte, 1, &done), Ftdi::Status(Ftdi::InvalidHandle));
        QCOMPARE(done, 0u);
        done = 7;
        QCOMPARE(m_backend->write(h, &byte, 1, &done), Ftdi::Status(Ftdi::InvalidHandle));
    }

    USBFtdiSocket socket(1000);
    const DeviceResult r = socket.open(500000);
    QVERIFY(!r.isOk());
    QCOMPARE(r.message(), QStringLiteral("Device not found"));
    QVERIFY(!socket.isOpen());
}

// What a socket's open sends after reading the serial number from the EEPROM, by chip type
// and serial-number class letter: the wire values of bit mode, baud-rate divisor, flow
// control, data characteristics, latency and purge. Purging both directions sends the two
// flush requests (2 then 1).
void tst_LibFtdiBackend::linkSetUpOnTheWire_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QStringList>("requests");

    // FT232R and FT-X: 3 MHz / 6 = 500 000 baud, divisor 0x0006; libftdi names the only
    // port 1 in the index of the other requests.
    QTest::newRow("FT232R class a")
        << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301")
        << QStringList{ "40 03 0006 0000", "40 02 0000 0001", "40 04 0208 0001",
                        "40 09 0002 0001", "40 00 0002 0001", "40 00 0001 0001" };
    QTest::newRow("FT232R class b")
        << int(USBDOUBLE_FT232R) << QByteArray("ZKBH12301")
        << QStringList{ "40 03 0006 0000", "40 02 0000 0101", "40 04 0208 0001",
                        "40 09 0002 0001", "40 00 0002 0001", "40 00 0001 0001" };
    // CBUS bit-bang (pin 3 driven high) must not turn 500 000 into 2 000 000 baud (0x0001).
    QTest::newRow("FT232R class d, CBUS bit-bang keeps the baud rate")
        << int(USBDOUBLE_FT232R) << QByteArray("ZKDH12301")
        << QStringList{ "40 0b 2088 0001", "40 03 0006 0000", "40 02 0000 0101",
                        "40 04 0008 0001", "40 09 0002 0001", "40 00 0002 0001",
                        "40 00 0001 0001" };
    QTest::newRow("FT-X class a")
        << int(USBDOUBLE_FTX) << QByteArray("ZKAN12301")
        << QStringList{ "40 03 0006 0000", "40 02 0000 0001", "40 04 0208 0001",
                        "40 09 0002 0001", "40 00 0002 0001", "40 00 0001 0001" };
    QTest::newRow("FT-X class d")
        << int(USBDOUBLE_FTX) << QByteArray("ZKDN12301")
        << QStringList{ "40 03 0006 0000", "40 02 0000 0101", "40 04 0008 0001",
                        "40 09 0002 0001", "40 00 0002 0001", "40 00 0001 0001" };
    // FT2232H channel B (index 2 in the low byte): 12 MHz / 24, divisor 0x0018 with the
    // 12 MHz clock bit (0x0200 in the index).
    QTest::newRow("FT2232H channel B class a")
        << int(USBDOUBLE_FT2232H) << QByteArray("ZKAP12301")
        << QStringList{ "40 0b 00ff 0002", "40 03 0018 0202", "40 02 0000 0002",
                        "40 04 0208 0002", "40 09 0002 0002", "40 00 0002 0002",
                        "40 00 0001 0002" };
    QTest::newRow("FT2232H channel B class b")
        << int(USBDOUBLE_FT2232H) << QByteArray("ZKBP12301")
        << QStringList{ "40 0b 00ff 0002", "40 03 0018 0202", "40 02 0000 0102",
                        "40 04 0208 0002", "40 09 0002 0002", "40 00 0002 0002",
                        "40 00 0001 0002" };
    QTest::newRow("FT2232H channel B class d keeps the flow control")
        << int(USBDOUBLE_FT2232H) << QByteArray("ZKDP12301")
        << QStringList{ "40 0b 00ff 0002", "40 03 0018 0202", "40 04 0208 0002",
                        "40 09 0002 0002", "40 00 0002 0002", "40 00 0001 0002" };
}

void tst_LibFtdiBackend::linkSetUpOnTheWire()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, serial);
    QFETCH(QStringList, requests);

    const int device = UsbDouble::plug(kind, 1, "2", "FTDI", "Instrument", serial.constData());
    const QByteArray channelSerial = kind == USBDOUBLE_FT2232H ? serial + 'B' : serial;
    const int index = indexOf(channelSerial);
    QVERIFY(index >= 0);
    USBFtdiSocket socket(index);
    UsbDouble::clearLog();
    const DeviceResult r = socket.open(500000);
    QVERIFY2(r.isOk(), qPrintable(r.message()));
    QCOMPARE(requestsAfterEepromRead(device), requests);
    socket.close();
}

// A chip whose EEPROM lacks a string (libftdi then has none to copy) still opens, and the
// strings it has are read from the raw descriptors.
void tst_LibFtdiBackend::emptyEepromStringsAreRead_data()
{
    QTest::addColumn<QByteArray>("manufacturer");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("no manufacturer") << QByteArray() << QByteArray("Box") << QByteArray("ZKAH12301");
    QTest::newRow("no product") << QByteArray("FTDI") << QByteArray() << QByteArray("ZKAH12301");
    QTest::newRow("no serial") << QByteArray("FTDI") << QByteArray("Box") << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray();
}

void tst_LibFtdiBackend::emptyEepromStringsAreRead()
{
    QFETCH(QByteArray, manufacturer);
    QFETCH(QByteArray, product);
    QFETCH(QByteArray, serial);
    UsbDouble::plug(USBDOUBLE_FT232R, 1, "3", manufacturer.constData(), product.constData(),
                    serial.constData());
    const QVector<Ftdi::DeviceListNode> nodes = list();
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(QByteArray(nodes[0].serialNumber), serial);
    QCOMPARE(QByteArray(nodes[0].description), product);

    Ftdi::Handle h = nullptr;
    QCOMPARE(m_backend->open(0, &h), Ftdi::Status(Ftdi::Ok));
    Ftdi::ProgramData data;
    data.version = Ftdi::ProgramDataFor232R;
    QCOMPARE(m_backend->eeRead(h, &data), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(data.manufacturer, manufacturer);
    QCOMPARE(data.description, product);
    QCOMPARE(data.serialNumber, serial);
    QCOMPARE(data.vendorId, quint16(0x0403));
    QCOMPARE(data.productId, quint16(0x6001));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));

    // Through the socket: a chip without a serial number is no instrument of ours.
    USBFtdiSocket socket(0);
    const DeviceResult r = socket.open(500000);
    if (serial.isEmpty())
        QCOMPARE(r.message(), QStringLiteral("Unknown USB serial number"));
    else
        QVERIFY2(r.isOk(), qPrintable(r.message()));
    socket.close();
}

// A string-descriptor read that fails (a busy hub) does not hide the chip until it is plugged
// in again: the next scan reads it again. A complete read is kept and not repeated.
void tst_LibFtdiBackend::failedStringReadsAreTriedAgain()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    UsbDouble::failStrings(device, 2); // the product and the serial number of the first scan
    QCOMPARE(indexOf("ZKAH12301"), -1);
    QCOMPARE(indexOf("ZKAH12301"), 0);
    QCOMPARE(QByteArray(list().at(0).description), QByteArray("Box"));
    UsbDouble::clearLog();
    QCOMPARE(indexOf("ZKAH12301"), 0);
    QCOMPARE(countKind(device, USBDOUBLE_STRING), 0);

    // With the kernel's strings in sysfs, even the first scan lists the chip.
    QVERIFY(QDir(m_sysfs.path()).mkpath(QStringLiteral("1-3")));
    for (const auto& file : { qMakePair(QStringLiteral("product"), QByteArray("Other\n")),
                              qMakePair(QStringLiteral("serial"), QByteArray("ZKAH12302\n")) }) {
        QFile f(m_sysfs.path() + QStringLiteral("/1-3/") + file.first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.second);
    }
    const int other = UsbDouble::plug(USBDOUBLE_FT232R, 1, "3", "FTDI", "Other", "ZKAH12302");
    UsbDouble::failStrings(other, 1);
    QCOMPARE(indexOf("ZKAH12302"), 1);
    const Ftdi::Handle h = openBySerial("ZKAH12302");
    QVERIFY(h);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// The open reads the chip's serial number again to check it reaches the chip it listed: a
// read that fails (a busy hub) is tried again rather than taking the chip for another one.
// A serial number that cannot be read at all still refuses the open.
void tst_LibFtdiBackend::openTriesAFailedSerialReadAgain_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<uint>("status");
    QTest::newRow("one failed read") << 1 << uint(Ftdi::Ok);
    QTest::newRow("two failed reads") << 2 << uint(Ftdi::Ok);
    QTest::newRow("every read fails") << 1000 << uint(Ftdi::DeviceNotFound);
}

void tst_LibFtdiBackend::openTriesAFailedSerialReadAgain()
{
    QFETCH(int, failures);
    QFETCH(uint, status);
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const int index = indexOf("ZKAH12301");
    QCOMPARE(index, 0);
    UsbDouble::failStrings(device, failures);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_backend->open(index, &h), Ftdi::Status(status));
    QCOMPARE(UsbDouble::claimed(device, 0), status == Ftdi::Ok);
    if (h)
        QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));

    // Through the socket, as the connection opens it.
    UsbDouble::failStrings(device, failures);
    USBFtdiSocket socket(index);
    const DeviceResult r = socket.open(500000);
    QVERIFY2(r.isOk() == (status == Ftdi::Ok), qPrintable(r.message()));
    socket.close();
}

// Queue status and status answer from the channel's buffer: with the chip's bulk-in transfer
// held open (a saturated line), they still answer, and what arrived is there to read.
void tst_LibFtdiBackend::queueStatusAnswersFromTheBufferWithoutUsb()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, 2000, 2000), Ftdi::Status(Ftdi::Ok));
    const QByteArray sent = pattern(300);
    UsbDouble::send(device, 0, sent.constData(), sent.size());
    quint32 queued = 0;
    QTRY_COMPARE_WITH_TIMEOUT((m_backend->getQueueStatus(h, &queued), queued), 300u, TestWait::LimitMs);

    UsbDouble::setGate(USBDOUBLE_GATE_BULK_IN, true);
    Ftdi::Status queueStatus = 99, status = 99;
    quint32 rx = 0, tx = 0, events = 0;
    QVERIFY(finishesWhile(
        [&] {
            queueStatus = m_backend->getQueueStatus(h, &queued);
            status = m_backend->getStatus(h, &rx, &tx, &events);
        },
        [] { UsbDouble::setGate(USBDOUBLE_GATE_BULK_IN, false); }));
    QCOMPARE(queueStatus, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(status, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(queued, 300u);
    QCOMPARE(rx, 300u);

    QByteArray received(300, '\0');
    quint32 done = 0;
    QCOMPARE(m_backend->read(h, received.data(), 300, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 300u);
    QCOMPARE(received, sent);

    // Purging empties the buffer too.
    UsbDouble::send(device, 0, sent.constData(), 100);
    QTRY_COMPARE_WITH_TIMEOUT((m_backend->getQueueStatus(h, &queued), queued), 100u, TestWait::LimitMs);
    QCOMPARE(m_backend->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(queued, 0u);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// Bytes that left the chip before a receive purge but still sat in the reader's unfinished
// transfer (it ends only when full or when the latency timer runs out) are purged too; bytes
// the instrument sends after the purge all arrive.
void tst_LibFtdiBackend::purgeDropsBytesAlreadyInFlight()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setLatencyTimer(h, 100), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->setTimeouts(h, TestWait::LimitMs, 2000), Ftdi::Status(Ftdi::Ok));
    for (int round = 0; round < 3; ++round) {
        const QByteArray before = pattern(300, round);
        UsbDouble::send(device, 0, before.constData(), before.size());
        // Four full packets are in the reader's transfer, the rest in the chip's FIFO.
        QTRY_VERIFY_WITH_TIMEOUT(UsbDouble::pending(device, 0) < 300, TestWait::LimitMs);
        QCOMPARE(m_backend->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx), Ftdi::Status(Ftdi::Ok));
        UsbDouble::send(device, 0, "after", 5);
        char buffer[400];
        quint32 done = 0;
        QCOMPARE(m_backend->read(h, buffer, 5, &done), Ftdi::Status(Ftdi::Ok));
        QCOMPARE(QByteArray(buffer, int(done)), QByteArray("after"));
        // Each of the reader's four transfers has come back once more since (each at the latency
        // timer at the latest): whatever a transfer in flight at the purge held has arrived.
        const int transfers = countKind(device, USBDOUBLE_BULK_IN);
        QTRY_VERIFY_WITH_TIMEOUT(countKind(device, USBDOUBLE_BULK_IN) >= transfers + 4, TestWait::LimitMs);
        quint32 queued = 99;
        QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::Ok));
        QCOMPARE(queued, 0u);
    }
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// The device list is built without the backend-wide lock: while a scan waits for USB, calls
// on open handles go on.
void tst_LibFtdiBackend::callsGoOnWhileTheDeviceListIsBuilt()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    const QByteArray sent = pattern(50);
    UsbDouble::send(device, 0, sent.constData(), sent.size());
    quint32 queued = 0;
    QTRY_COMPARE_WITH_TIMEOUT((m_backend->getQueueStatus(h, &queued), queued), 50u, TestWait::LimitMs);

    UsbDouble::setGate(USBDOUBLE_GATE_LIST, true);
    quint32 count = 0;
    std::thread scan([&] { m_backend->createDeviceInfoList(&count); });
    QTRY_VERIFY_WITH_TIMEOUT(UsbDouble::gateWaiting(USBDOUBLE_GATE_LIST) > 0, TestWait::LimitMs);
    QByteArray received(50, '\0');
    quint32 done = 0;
    Ftdi::Status readStatus = 99, baudStatus = 99;
    const bool finished = finishesWhile(
        [&] {
            m_backend->getQueueStatus(h, &queued);
            readStatus = m_backend->read(h, received.data(), 50, &done);
            baudStatus = m_backend->setBaudRate(h, 115200);
        },
        [] { UsbDouble::setGate(USBDOUBLE_GATE_LIST, false); });
    scan.join();
    QVERIFY(finished);
    QCOMPARE(readStatus, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(baudStatus, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(received, sent);
    QCOMPARE(count, 1u);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// Three chips listed by bus and port path, channels of the FT2232H as "A"/"B"; a device
// plugged in later (even on an earlier port) or removed never moves the others' indices.
void tst_LibFtdiBackend::enumeratesThreeChipsWithStableIndices()
{
    UsbDouble::plug(USBDOUBLE_FT2232H, 2, "1", "FTDI", "Dual", "ZKBP12301");
    UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Single", "ZKAH12301");
    const int ftx = UsbDouble::plug(USBDOUBLE_FTX, 1, "1.3", "FTDI", "Small", "ZKAN12301");

    QVector<Ftdi::DeviceListNode> nodes = list();
    QCOMPARE(nodes.size(), 4);
    const QByteArray serials[4] = { "ZKAN12301", "ZKAH12301", "ZKBP12301A", "ZKBP12301B" };
    const QByteArray descriptions[4] = { "Small", "Single", "Dual A", "Dual B" };
    const quint32 types[4] = { Ftdi::ChipX, Ftdi::Chip232R, Ftdi::Chip2232H, Ftdi::Chip2232H };
    const quint32 ids[4] = { Ftdi::UsbIdX, Ftdi::UsbId232R, Ftdi::UsbId2232H, Ftdi::UsbId2232H };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(QByteArray(nodes[i].serialNumber), serials[i]);
        QCOMPARE(QByteArray(nodes[i].description), descriptions[i]);
        QCOMPARE(nodes[i].type, types[i]);
        QCOMPARE(nodes[i].id, ids[i]);
    }
    QCOMPARE(nodes[2].locId & 0xFFFFFFF0u, nodes[3].locId & 0xFFFFFFF0u);
    QVERIFY(nodes[0].locId != nodes[1].locId);
    QCOMPARE(USBFtdiDevice::enumerate(true).size(), 3);

    // Another FTDI cable on an earlier port: libusb lists it first, the indices stay.
    UsbDouble::plug(USBDOUBLE_FT232R, 1, "1.1", "FTDI", "Cable", "FT1234");
    nodes = list();
    QCOMPARE(nodes.size(), 5);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QByteArray(nodes[i].serialNumber), serials[i]);
    QCOMPARE(QByteArray(nodes[4].serialNumber), QByteArray("FT1234"));

    // One removed: its entry is left empty (skipped by the enumeration), the rest stay.
    UsbDouble::unplug(ftx);
    nodes = list();
    QCOMPARE(nodes.size(), 5);
    QCOMPARE(nodes[0].id, 0u);
    for (int i = 1; i < 4; ++i)
        QCOMPARE(QByteArray(nodes[i].serialNumber), serials[i]);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_backend->open(0, &h), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(USBFtdiDevice::enumerate(true).size(), 2);

    // Plugged in again (on another port): the same entry.
    UsbDouble::plug(USBDOUBLE_FTX, 1, "4", "FTDI", "Small", "ZKAN12301");
    nodes = list();
    QCOMPARE(nodes.size(), 5);
    QCOMPARE(QByteArray(nodes[0].serialNumber), serials[0]);
    QCOMPARE(nodes[0].type, quint32(Ftdi::ChipX));
}

// The connection state keeps the devices of an earlier enumeration while the instruments it
// lists stay the same; plugging another instrument in must not make their sockets open it.
void tst_LibFtdiBackend::openingAKeptInstrumentOpensItAfterOthersArePlugged()
{
    UsbDouble::setNextAddress(100);
    const int first = UsbDouble::plug(USBDOUBLE_FT232R, 1, "3", "FTDI", "First", "ZKAH12301");
    const QVector<DevicePtr> kept = USBFtdiDevice::enumerate(true);
    QCOMPARE(kept.size(), 1);
    const int second = UsbDouble::plug(USBDOUBLE_FT232R, 1, "1", "FTDI", "Second", "ZKAH12302");
    QCOMPARE(USBFtdiDevice::enumerate(true).size(), 2);

    const boost::shared_ptr<USBFtdiDevice> device =
        boost::dynamic_pointer_cast<USBFtdiDevice>(kept.first());
    QVERIFY(device);
    const DeviceISocketPtr socket = device->primarySocket();
    const DeviceResult r = socket->open(500000);
    QVERIFY2(r.isOk(), qPrintable(r.message()));
    QVERIFY(UsbDouble::claimed(first, 0));
    QVERIFY(!UsbDouble::claimed(second, 0));
    socket->close();

    // Between the list and the open, the instrument was replaced by another one that got the
    // same USB address: the open finds the wrong serial number and refuses.
    UsbDouble::unplug(first);
    UsbDouble::setNextAddress(100);
    const int third = UsbDouble::plug(USBDOUBLE_FT232R, 1, "3", "FTDI", "Third", "ZKAH12303");
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_backend->open(socket->deviceIndex(), &h), Ftdi::Status(Ftdi::DeviceNotFound));
    QVERIFY(!UsbDouble::claimed(third, 0));
}

// The instrument holds CTS off: the write ends at its time-out with success and the count
// that went out, which the socket reports as "Communication timed out".
void tst_LibFtdiBackend::writeTimeOutReturnsThePartialCount()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, 200, 200), Ftdi::Status(Ftdi::Ok));
    UsbDouble::setWriteLimit(device, 0, 10);
    const QByteArray data = pattern(40);
    quint32 done = 99;
    QCOMPARE(m_backend->write(h, data.constData(), 40, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 10u);
    char out[64];
    QCOMPARE(UsbDouble::takeWritten(device, 0, out, sizeof(out)), 10);
    QCOMPARE(QByteArray(out, 10), data.left(10));

    UsbDouble::setWriteLimit(device, 0, -1);
    QCOMPARE(m_backend->setTimeouts(h, 200, TestWait::LimitMs), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->write(h, data.constData(), 40, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 40u);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// The udev rule sorts before 73-seat-late.rules (where uaccess tags are applied), names only
// the four chips and gives the plugdev group access where no seat does.
void tst_LibFtdiBackend::udevRuleGrantsSeatAccessToTheFourChips()
{
    const QDir packaging(QStringLiteral(TARSIL_SOURCE_DIR "/packaging"));
    const QStringList rules = packaging.entryList({ "*.rules" }, QDir::Files);
    QCOMPARE(rules, QStringList{ "70-tarsil-ftdi.rules" });
    QVERIFY(rules.first() < QStringLiteral("73-seat-late.rules"));
    QFile file(packaging.filePath(rules.first()));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<QString> products;
    const QRegularExpression product(QStringLiteral("ATTRS\\{idProduct\\}==\"([0-9a-f]{4})\""));
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QVERIFY2(line.contains(QLatin1String("SUBSYSTEM==\"usb\"")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("ATTRS{idVendor}==\"0403\"")), qPrintable(line));
        const QRegularExpressionMatch m = product.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        products.insert(m.captured(1));
        QVERIFY2(line.contains(QLatin1String("TAG+=\"uaccess\"")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("GROUP=\"plugdev\"")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("MODE=\"0660\"")), qPrintable(line));
    }
    QCOMPARE(products, (QSet<QString>{ "6001", "6010", "6014", "6015" }));
}

// The serial kernel driver that opening detaches is bound again when the channel closes, so
// the serial device node comes back.
void tst_LibFtdiBackend::closeReattachesTheKernelDriver()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT2232H, 1, "2", "FTDI", "Dual", "ZKBP12301");
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 1));
    const Ftdi::Handle b = openBySerial("ZKBP12301B");
    QVERIFY(b);
    QVERIFY(!UsbDouble::kernelDriverAttached(device, 1));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));
    QCOMPARE(m_backend->close(b), Ftdi::Status(Ftdi::Ok));
    QVERIFY(!UsbDouble::claimed(device, 1));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 1));
}

// cyclePort resets the chip on the bus; the other channel, whose claim that drops (while
// libusb's claim cache still lists it), is opened again, set up again, and goes on carrying
// data.
void tst_LibFtdiBackend::cyclePortKeepsTheOtherChannelWorking()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT2232H, 1, "2", "FTDI", "Dual", "ZKBP12301");
    const Ftdi::Handle a = openBySerial("ZKBP12301A");
    const Ftdi::Handle b = openBySerial("ZKBP12301B");
    QVERIFY(a && b);
    QCOMPARE(m_backend->setBaudRate(a, 500000), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->setLatencyTimer(a, 2), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->setTimeouts(a, TestWait::LimitMs, TestWait::LimitMs), Ftdi::Status(Ftdi::Ok));
    UsbDouble::clearLog();

    QCOMPARE(m_backend->cyclePort(b), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(countKind(device, USBDOUBLE_RESET_DEVICE), 1);
    QVERIFY(UsbDouble::claimed(device, 0));
    QVERIFY(UsbDouble::claimed(device, 1));
    const QStringList requests = vendorRequests(device);
    QVERIFY2(requests.contains("40 03 0018 0201"), qPrintable(requests.join(", ")));
    QVERIFY2(requests.contains("40 09 0002 0001"), qPrintable(requests.join(", ")));

    const QByteArray sent = pattern(700);
    UsbDouble::send(device, 0, sent.constData(), sent.size());
    QByteArray received(700, '\0');
    quint32 done = 0;
    QCOMPARE(m_backend->read(a, received.data(), 700, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 700u);
    QCOMPARE(received, sent);
    QCOMPARE(m_backend->write(a, sent.constData(), 10, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 10u);
    QCOMPARE(m_backend->close(a), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->close(b), Ftdi::Status(Ftdi::Ok));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 1));
}

// The other channel cannot be taken back after the reset (another program claimed it): the
// cycle says so, and that channel reports the device gone instead of staying silently dead.
void tst_LibFtdiBackend::cyclePortReportsAChannelItCannotBringBack()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT2232H, 1, "2", "FTDI", "Dual", "ZKBP12301");
    const Ftdi::Handle a = openBySerial("ZKBP12301A");
    const Ftdi::Handle b = openBySerial("ZKBP12301B");
    QVERIFY(a && b);
    UsbDouble::setFaults(device, USBDOUBLE_FAULT_BUSY);
    QCOMPARE(m_backend->cyclePort(b), Ftdi::Status(Ftdi::IoError));
    quint32 queued = 0, done = 0;
    QCOMPARE(m_backend->getQueueStatus(a, &queued), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->write(a, "x", 1, &done), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->write(b, "x", 1, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 1u);
    QCOMPARE(m_backend->close(a), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->close(b), Ftdi::Status(Ftdi::Ok));
}

void tst_LibFtdiBackend::resetPortIsTheSerialEngineReset()
{
    const int device = UsbDouble::plug(USBDOUBLE_FTX, 1, "2", "FTDI", "Small", "ZKAN12301");
    const Ftdi::Handle h = openBySerial("ZKAN12301");
    QVERIFY(h);
    UsbDouble::clearLog();
    QCOMPARE(m_backend->resetPort(h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(vendorRequests(device), QStringList{ "40 00 0000 0001" });
    QCOMPARE(countKind(device, USBDOUBLE_RESET_DEVICE), 0);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// A stream at the line's byte rate reaches the reader whole: every packet's two modem-status
// bytes are taken out, nothing is lost and nothing is left over.
void tst_LibFtdiBackend::streamsWithoutModemStatusBytes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("port");
    QTest::newRow("FT232R, 64-byte packets") << int(USBDOUBLE_FT232R) << QByteArray("ZKBH12301") << 0;
    QTest::newRow("FT-X, 64-byte packets") << int(USBDOUBLE_FTX) << QByteArray("ZKBN12301") << 0;
    QTest::newRow("FT2232H B, 512-byte packets") << int(USBDOUBLE_FT2232H) << QByteArray("ZKBP12301B") << 1;
}

void tst_LibFtdiBackend::streamsWithoutModemStatusBytes()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, serial);
    QFETCH(int, port);
    const int device = UsbDouble::plug(kind, 1, "2", "FTDI", "Box", serial.left(9).constData());
    const Ftdi::Handle h = openBySerial(serial);
    QVERIFY(h);
    QCOMPARE(m_backend->setFlowControl(h, Ftdi::FlowRtsCts, 0, 0), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->setLatencyTimer(h, 2), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->setTimeouts(h, 5000, 1000), Ftdi::Status(Ftdi::Ok));
    UsbDouble::setByteRate(device, port, 50000);
    const QByteArray sent = pattern(20000, kind);
    UsbDouble::send(device, port, sent.constData(), sent.size());
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (received.size() < sent.size() && timer.elapsed() < TestWait::LimitMs) {
        char chunk[1000];
        quint32 done = 0;
        const quint32 want = quint32(qMin(1000, sent.size() - received.size()));
        QCOMPARE(m_backend->read(h, chunk, want, &done), Ftdi::Status(Ftdi::Ok));
        received.append(chunk, int(done));
    }
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QCOMPARE(UsbDouble::dropped(device, port), 0LL);
    quint32 queued = 99;
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(queued, 0u);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// A read waits up to its time-out for all the bytes asked for, and returns what came.
void tst_LibFtdiBackend::readsWaitUpToTheirTimeout()
{
    TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING();
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    // The first half comes once the read is seen waiting, the second once the first is in the
    // buffer with the read still waiting: the read takes both, not what it found first.
    std::atomic<long> readerThread(0);
    std::atomic<bool> readEnded(false);
    Ftdi::Status readStatus = 99;
    char buffer[16] = { 0 };
    quint32 done = 0;
    std::thread reader([&] {
        readerThread = TestWait::currentThreadId();
        readStatus = m_backend->read(h, buffer, 10, &done);
        readEnded = true;
    });
    const bool seenWaiting = TestWait::untilWaiting(readerThread);
    UsbDouble::send(device, 0, "hello", 5);
    quint32 queued = 0;
    const bool firstHalfIn = QTest::qWaitFor(
        [&] { return readEnded || (m_backend->getQueueStatus(h, &queued), queued) == 5; }, TestWait::LimitMs);
    const bool waitedOn = !readEnded;
    UsbDouble::send(device, 0, "world", 5);
    reader.join();
    QVERIFY2(seenWaiting, "the read was not seen waiting");
    QVERIFY2(firstHalfIn, "the first half did not arrive");
    QVERIFY2(waitedOn, "the read ended with half of the bytes");
    QCOMPARE(readStatus, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 10u);
    QCOMPARE(QByteArray(buffer, 10), QByteArray("helloworld"));

    // Fewer bytes than asked for, all of them arrived: the read returns them at its time-out.
    QCOMPARE(m_backend->setTimeouts(h, 300, 1000), Ftdi::Status(Ftdi::Ok));
    UsbDouble::send(device, 0, "abc", 3);
    QTRY_COMPARE_WITH_TIMEOUT((m_backend->getQueueStatus(h, &queued), queued), 3u, TestWait::LimitMs);
    QCOMPARE(m_backend->read(h, buffer, 8, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 3u);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("abc"));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// A wait for received bytes ends as the reader brings some (not at its time-out), and at once
// when the handle is closed or the chip unplugged meanwhile. The socket's wait says the same.
void tst_LibFtdiBackend::waitForReceiveWakesWhenBytesArrive()
{
    TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING();
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    quint32 rx = 99;
    QCOMPARE(m_backend->waitForReceive(h, 30, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);

    // A time-out far past the test's ceiling: only the bytes' arrival ends the wait in time.
    // A wait still going at the ceiling is ended by closing the handle.
    // The bytes come once the wait is seen under way.
    std::atomic<bool> arrived(false);
    std::atomic<long> arrivalThread(0);
    Ftdi::Status arrivalStatus = 99;
    quint32 arrivalRx = 99;
    std::thread arrival([&] {
        arrivalThread = TestWait::currentThreadId();
        arrivalStatus = m_backend->waitForReceive(h, 3600 * 1000, &arrivalRx);
        arrived = true;
    });
    std::thread later([device, &arrivalThread] {
        TestWait::untilWaiting(arrivalThread);
        UsbDouble::send(device, 0, "hello", 5);
    });
    const bool inTime = QTest::qWaitFor([&arrived] { return arrived.load(); }, TestWait::LimitMs);
    if (!inTime)
        m_backend->close(h);
    arrival.join();
    later.join();
    QVERIFY2(inTime, "the wait did not end when the bytes came");
    QCOMPARE(arrivalStatus, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(arrivalRx, 5u);
    QCOMPARE(m_backend->purge(h, Ftdi::PurgeRx), Ftdi::Status(Ftdi::Ok));

    // The close, and the unplug, come once the wait is seen under way: each must end it.
    Ftdi::Status waited = 99;
    Ftdi::Status closed = 99;
    bool seenWaiting = false;
    bool ended = endsWhenWoken([&] { waited = m_backend->waitForReceive(h, WakeCeilingMs, &rx); },
                               [&] { closed = m_backend->close(h); }, &seenWaiting);
    QVERIFY2(seenWaiting, "the wait was not seen under way");
    QVERIFY2(ended, "the close did not end the wait");
    QCOMPARE(closed, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(waited, Ftdi::Status(Ftdi::InvalidHandle));

    USBFtdiSocket socket(indexOf("ZKAH12301"));
    QVERIFY(socket.open(500000).isOk());
    int bytes = 99;
    ended = endsWhenWoken([&] { bytes = socket.waitForBytes(WakeCeilingMs); }, [device] { UsbDouble::unplug(device); },
                          &seenWaiting);
    QVERIFY2(seenWaiting, "the socket's wait was not seen under way");
    QVERIFY2(ended, "the unplug did not end the socket's wait");
    QCOMPARE(bytes, -1);
    QVERIFY_EXCEPTION_THROWN(socket.bytesAvailable(), DeviceResult);
    socket.close();
    QCOMPARE(USBFtdiSocket(0).waitForBytes(10), -1); // not open
}

// Unplugged while a read waits: the read ends, and every later call reports the device gone.
void tst_LibFtdiBackend::unplugDuringARead()
{
    TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING();
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, WakeCeilingMs, 1000), Ftdi::Status(Ftdi::Ok));
    Ftdi::Status readStatus = 99;
    quint32 done = 99;
    char buffer[10];
    // Unplugged once the read is seen waiting.
    bool seenWaiting = false;
    const bool inTime = endsWhenWoken([&] { readStatus = m_backend->read(h, buffer, 10, &done); },
                                      [device] { UsbDouble::unplug(device); }, &seenWaiting);
    QVERIFY2(seenWaiting, "the read was not seen waiting");
    QVERIFY2(inTime, "the unplug did not end the read");
    QCOMPARE(readStatus, Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(done, 0u);
    quint32 queued = 0;
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::DeviceNotFound));
    quint32 rx = 0, tx = 0, events = 0;
    QCOMPARE(m_backend->getStatus(h, &rx, &tx, &events), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->write(h, buffer, 1, &done), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->setBaudRate(h, 9600), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));

    // The socket's status query, which the connection state polls, fails.
    UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    USBFtdiSocket socket(indexOf("ZKAH12301"));
    QVERIFY(socket.open(500000).isOk());
    QCOMPARE(socket.status().state, int(DeviceSocketStatus::StateRead));
    UsbDouble::reset();
    QTRY_VERIFY_WITH_TIMEOUT(socket.status().state == int(DeviceSocketStatus::StateQueryFailed), TestWait::LimitMs);
    socket.close();
}

// A stalled bulk-in endpoint is cleared, a burst of bus errors (more than the reader's
// transfers can absorb at once) is retried at a pace: the channel goes on.
void tst_LibFtdiBackend::inEndpointTroubleIsRiddenOut_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("stall");
    QTest::addColumn<int>("errors");
    QTest::newRow("FT232R, stalled") << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301") << 0 << true << 0;
    QTest::newRow("FT2232H B, stalled") << int(USBDOUBLE_FT2232H) << QByteArray("ZKAP12301B") << 1 << true << 0;
    QTest::newRow("FT-X, 60 bus errors") << int(USBDOUBLE_FTX) << QByteArray("ZKAN12301") << 0 << false << 60;
    // The reader's four transfers fail together: 200 failed transfers are 50 rounds, half a
    // second of errors.
    QTest::newRow("FT232R, 200 bus errors") << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301") << 0 << false << 200;
    QTest::newRow("FT232R, stalled after 30 bus errors") << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301") << 0 << true << 30;
}

void tst_LibFtdiBackend::inEndpointTroubleIsRiddenOut()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, serial);
    QFETCH(int, port);
    QFETCH(bool, stall);
    QFETCH(int, errors);
    const int device = UsbDouble::plug(kind, 1, "2", "FTDI", "Box", serial.left(9).constData());
    const Ftdi::Handle h = openBySerial(serial);
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    UsbDouble::clearLog();
    if (errors > 0)
        UsbDouble::failIn(device, port, errors);
    if (stall)
        UsbDouble::stallIn(device, port);
    // The bytes come once the reader has met all of the trouble.
    QTRY_VERIFY_WITH_TIMEOUT(bulkInEndedWith(device, LIBUSB_TRANSFER_ERROR) >= errors
                                 && (!stall || bulkInEndedWith(device, LIBUSB_TRANSFER_STALL) >= 1),
                             TestWait::LimitMs);
    UsbDouble::send(device, port, "hello", 5);
    char buffer[8];
    quint32 done = 0;
    QCOMPARE(m_backend->read(h, buffer, 5, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(QByteArray(buffer, int(done)), QByteArray("hello"));
    if (stall)
        QVERIFY(countKind(device, USBDOUBLE_CLEAR_HALT) >= 1);
    quint32 queued = 0;
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// A transfer cut short by a stall or a bus error brings the packets it took before: the stream
// goes on across the fault without a gap (the modem-status bytes taken out as always).
void tst_LibFtdiBackend::failedTransfersKeepTheirBytes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("packets"); // full packets before the fault
    QTest::addColumn<bool>("stall");
    QTest::newRow("FT232R, halted in the first transfer") << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301") << 0 << 3 << true;
    QTest::newRow("FT232R, bus error in the second transfer") << int(USBDOUBLE_FT232R) << QByteArray("ZKAH12301") << 0 << 70 << false;
    QTest::newRow("FT-X, bus error in the first transfer") << int(USBDOUBLE_FTX) << QByteArray("ZKAN12301") << 0 << 5 << false;
    QTest::newRow("FT2232H B, halted (512-byte packets)") << int(USBDOUBLE_FT2232H) << QByteArray("ZKAP12301B") << 1 << 5 << true;
    QTest::newRow("FT2232H B, bus error (512-byte packets)") << int(USBDOUBLE_FT2232H) << QByteArray("ZKAP12301B") << 1 << 2 << false;
}

void tst_LibFtdiBackend::failedTransfersKeepTheirBytes()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, serial);
    QFETCH(int, port);
    QFETCH(int, packets);
    QFETCH(bool, stall);
    const int device = UsbDouble::plug(kind, 1, "2", "FTDI", "Box", serial.left(9).constData());
    const Ftdi::Handle h = openBySerial(serial);
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    UsbDouble::clearLog();
    UsbDouble::faultInAfter(device, port, packets, stall);
    const QByteArray sent = counters(5000);
    UsbDouble::send(device, port, sent.constData(), sent.size());
    QByteArray received(sent.size(), '\0');
    quint32 done = 0;
    QCOMPARE(m_backend->read(h, received.data(), quint32(sent.size()), &done), Ftdi::Status(Ftdi::Ok));
    received.resize(int(done));
    int firstWrong = 0;
    while (firstWrong < received.size() && received[firstWrong] == sent[firstWrong])
        ++firstWrong;
    QVERIFY2(received == sent, qPrintable(QStringLiteral("%1 of %2 bytes, the first wrong at %3")
                                              .arg(received.size())
                                              .arg(sent.size())
                                              .arg(firstWrong)));
    // The fault did cut a transfer short.
    QVERIFY(bulkInEndedWith(device, stall ? LIBUSB_TRANSFER_STALL : LIBUSB_TRANSFER_ERROR) > 0);
    if (stall)
        QVERIFY(countKind(device, USBDOUBLE_CLEAR_HALT) >= 1);
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

// Bus errors that do not stop, while the chip stays on the bus: the reader gives up after
// about a second of failed rounds (not sooner: the four transfers of a round count once) and
// the channel says its USB link kept failing, not that the device was unplugged. Once the
// link works again the instrument opens again.
void tst_LibFtdiBackend::endlessBusErrorsEndTheChannel()
{
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    QElapsedTimer timer;
    timer.start();
    UsbDouble::failIn(device, 0, 1 << 30);
    quint32 queued = 0;
    QTRY_VERIFY_WITH_TIMEOUT(m_backend->getQueueStatus(h, &queued) != Ftdi::Ok, TestWait::LimitMs);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::LinkFailed));
    QVERIFY2(elapsed >= 950, qPrintable(QStringLiteral("ended after %1 ms").arg(elapsed)));
    char buffer[4];
    quint32 done = 0;
    QCOMPARE(m_backend->read(h, buffer, 4, &done), Ftdi::Status(Ftdi::LinkFailed));
    QCOMPARE(m_backend->write(h, buffer, 4, &done), Ftdi::Status(Ftdi::LinkFailed));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));

    // What the connection sees: its status poll fails, with a text of its own.
    UsbDouble::failIn(device, 0, 0);
    USBFtdiSocket socket(indexOf("ZKAH12301"));
    const DeviceResult opened = socket.open(500000);
    QVERIFY2(opened.isOk(), qPrintable(opened.message()));
    UsbDouble::failIn(device, 0, 1 << 30);
    QTRY_VERIFY_WITH_TIMEOUT(socket.status().state == int(DeviceSocketStatus::StateQueryFailed), TestWait::LimitMs);
    const QString text = socket.status().message;
    QVERIFY2(text.contains(QLatin1String("USB link")), qPrintable(text));
    QVERIFY(text != DeviceResult::ftStatusText(Ftdi::DeviceNotFound));
    // A protocol worker's read fails with it (the "Communication error" box shows its text).
    QString thrown;
    try {
        socket.bytesAvailable();
    } catch (const DeviceResult& failure) {
        thrown = failure.message();
    }
    QCOMPARE(thrown, text);
    socket.close();
}

// A link that kept failing, and then the chip unplugged: every call says what happened last.
// Calls that use the channel ask the bus; status queries, which never do, learn it from the
// next device scan (the connection's poll makes one before it asks for the status).
void tst_LibFtdiBackend::unplugAfterTheLinkFailedIsNotFound()
{
    const QString notFound = DeviceResult::ftStatusText(Ftdi::DeviceNotFound);
    int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    const Ftdi::Handle h = openBySerial("ZKAH12301");
    QVERIFY(h);
    UsbDouble::failIn(device, 0, 1 << 30);
    quint32 queued = 0;
    QTRY_COMPARE_WITH_TIMEOUT(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::LinkFailed), 60000);
    UsbDouble::unplug(device);
    char buffer[4] = {};
    quint32 done = 0;
    QCOMPARE(m_backend->write(h, buffer, 4, &done), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->getQueueStatus(h, &queued), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->read(h, buffer, 4, &done), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->setBaudRate(h, 500000), Ftdi::Status(Ftdi::DeviceNotFound));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));

    // As the connection sees it: the status poll's text, and a protocol worker's read and
    // write.
    device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
    USBFtdiSocket socket(indexOf("ZKAH12301"));
    const DeviceResult opened = socket.open(500000);
    QVERIFY2(opened.isOk(), qPrintable(opened.message()));
    UsbDouble::failIn(device, 0, 1 << 30);
    QTRY_VERIFY_WITH_TIMEOUT(socket.status().message.contains(QLatin1String("USB link")), 60000);
    UsbDouble::unplug(device);
    QVERIFY(USBFtdiDevice::enumerate(true).isEmpty());
    QCOMPARE(socket.status().state, int(DeviceSocketStatus::StateQueryFailed));
    QCOMPARE(socket.status().message, notFound);
    const auto failure = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const DeviceResult& result) {
            return result.message();
        }
        return QString();
    };
    QCOMPARE(failure([&] { socket.bytesAvailable(); }), notFound);
    QCOMPARE(failure([&] { socket.write(QByteArray("abcd")); }), notFound);
    socket.close();
}

// Closed while another thread's read waits: the read ends at once with an invalid handle, the
// interface is released.
void tst_LibFtdiBackend::closeDuringARead()
{
    TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING();
    const int device = UsbDouble::plug(USBDOUBLE_FTX, 1, "2", "FTDI", "Small", "ZKAN12301");
    const Ftdi::Handle h = openBySerial("ZKAN12301");
    QVERIFY(h);
    QCOMPARE(m_backend->setTimeouts(h, WakeCeilingMs, 1000), Ftdi::Status(Ftdi::Ok));
    Ftdi::Status readStatus = 99;
    quint32 done = 99;
    char buffer[10];
    // Closed once the read is seen waiting.
    Ftdi::Status closed = 99;
    bool seenWaiting = false;
    const bool inTime = endsWhenWoken([&] { readStatus = m_backend->read(h, buffer, 10, &done); },
                                      [&] { closed = m_backend->close(h); }, &seenWaiting);
    QVERIFY2(seenWaiting, "the read was not seen waiting");
    QVERIFY2(inTime, "the close did not end the read");
    QCOMPARE(closed, Ftdi::Status(Ftdi::Ok));
    QCOMPARE(readStatus, Ftdi::Status(Ftdi::InvalidHandle));
    QCOMPARE(done, 0u);
    QVERIFY(!UsbDouble::claimed(device, 0));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));
    QCOMPARE(m_backend->getQueueStatus(h, &done), Ftdi::Status(Ftdi::InvalidHandle));
}

// No access rights: listed with the kernel's strings, and the open says what to do. Interface
// held by another program: the open says so.
void tst_LibFtdiBackend::openFailuresSayWhy()
{
    const int locked = UsbDouble::plug(USBDOUBLE_FT232R, 3, "1.2", "FTDI", "Locked", "ZKAH12301");
    UsbDouble::setFaults(locked, USBDOUBLE_FAULT_ACCESS);
    QVERIFY(QDir(m_sysfs.path()).mkpath(QStringLiteral("3-1.2")));
    for (const auto& file : { qMakePair(QStringLiteral("product"), QByteArray("Locked\n")),
                              qMakePair(QStringLiteral("serial"), QByteArray("ZKAH12301\n")) }) {
        QFile f(m_sysfs.path() + QStringLiteral("/3-1.2/") + file.first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.second);
    }
    QCOMPARE(indexOf("ZKAH12301"), 0);
    QCOMPARE(QByteArray(list().at(0).description), QByteArray("Locked"));
    Ftdi::Handle h = nullptr;
    QString detail;
    QCOMPARE(m_backend->open(0, &h, &detail), Ftdi::Status(Ftdi::DeviceNotOpened));
    QVERIFY2(detail.contains(QLatin1String("permission")), qPrintable(detail));
    QVERIFY2(detail.contains(QLatin1String("70-tarsil-ftdi.rules")), qPrintable(detail));

    const int busy = UsbDouble::plug(USBDOUBLE_FTX, 1, "2", "FTDI", "Busy", "ZKAN12301");
    UsbDouble::setFaults(busy, USBDOUBLE_FAULT_BUSY);
    detail.clear();
    QCOMPARE(m_backend->open(indexOf("ZKAN12301"), &h, &detail),
             Ftdi::Status(Ftdi::DeviceNotOpened));
    QVERIFY2(detail.contains(QLatin1String("in use")), qPrintable(detail));
    QVERIFY(!h);
}

// A chip unplugged while the open reads its serial number: the open says it is not found,
// whether the read still got its answer or the chip was gone when it was tried again.
void tst_LibFtdiBackend::openLosingItsChipIsNotFound_data()
{
    QTest::addColumn<int>("failedReads");
    QTest::newRow("unplugged once its serial number was read") << 0;
    QTest::newRow("unplugged while a failed read is tried again") << 1;
}

void tst_LibFtdiBackend::openLosingItsChipIsNotFound()
{
    QFETCH(int, failedReads);
    for (const bool throughSocket : { false, true }) {
        const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");
        const int index = indexOf("ZKAH12301");
        QVERIFY(index >= 0);
        UsbDouble::failStrings(device, failedReads);
        UsbDouble::unplugAfterStrings(device, 1);
        if (throughSocket) {
            USBFtdiSocket socket(index);
            const DeviceResult r = socket.open(500000);
            QCOMPARE(r.message(), DeviceResult::ftStatusText(Ftdi::DeviceNotFound));
            QVERIFY(!socket.isOpen());
        } else {
            Ftdi::Handle h = nullptr;
            QString detail;
            QCOMPARE(m_backend->open(index, &h, &detail), Ftdi::Status(Ftdi::DeviceNotFound));
            QVERIFY(!h);
            QVERIFY2(detail.isEmpty(), qPrintable(detail));
        }
    }
}

// Whether a program holds a channel's serial node open: found through the interface's ttyUSB*
// child in sysfs and the processes' open files; a process that cannot be looked at makes the
// answer unknown, never free.
void tst_LibFtdiBackend::portUsage_data()
{
    QTest::addColumn<QStringList>("ttys");   // "interface folder/ttyUSBn"
    QTest::addColumn<QStringList>("opened"); // "pid:fd:target"
    QTest::addColumn<QStringList>("hidden"); // pids whose open files cannot be listed
    QTest::addColumn<int>("interfaceNumber");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("pid");

    const QStringList ttys{ "1-2:1.0/ttyUSB3", "1-2:1.1/ttyUSB4", "1-3:1.0/ttyUSB5" };
    const QStringList others{ "100:0:/dev/pts/1", "100:1:/dev/null", "200:7:/dev/ttyUSB5",
                              "300:4:socket:[1234]" };
    QTest::newRow("no serial driver bound")
        << QStringList() << QStringList{ "100:3:/dev/ttyUSB3" } << QStringList{ "400" } << 0
        << int(LibFtdiPortUsage::Free) << qint64(0);
    QTest::newRow("nobody holds it") << ttys << others << QStringList() << 0
                                     << int(LibFtdiPortUsage::Free) << qint64(0);
    QTest::newRow("a terminal program holds it")
        << ttys << (others + QStringList{ "4242:5:/dev/ttyUSB3" }) << QStringList() << 0
        << int(LibFtdiPortUsage::Held) << qint64(4242);
    QTest::newRow("the other channel is held")
        << ttys << (others + QStringList{ "4242:5:/dev/ttyUSB4" }) << QStringList() << 0
        << int(LibFtdiPortUsage::Free) << qint64(0);
    QTest::newRow("channel B held")
        << ttys << (others + QStringList{ "4242:5:/dev/ttyUSB4" }) << QStringList() << 1
        << int(LibFtdiPortUsage::Held) << qint64(4242);
    QTest::newRow("a process that cannot be looked at")
        << ttys << others << QStringList{ "400" } << 0 << int(LibFtdiPortUsage::Unknown)
        << qint64(0);
    QTest::newRow("held, beside one that cannot be looked at")
        << ttys << (others + QStringList{ "4242:5:/dev/ttyUSB3" }) << QStringList{ "400" } << 0
        << int(LibFtdiPortUsage::Held) << qint64(4242);
}

void tst_LibFtdiBackend::portUsage()
{
    QFETCH(QStringList, ttys);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, hidden);
    QFETCH(int, interfaceNumber);
    QFETCH(int, state);
    QFETCH(qint64, pid);

    QTemporaryDir sysfs, proc;
    for (const QString& tty : ttys)
        QVERIFY(makeTty(sysfs.path(), tty.section('/', 0, 0), tty.section('/', 1)));
    QVERIFY(QDir(sysfs.path()).mkpath(QStringLiteral("1-2")));
    for (const QString& entry : opened)
        QVERIFY(holdOpen(proc.path(), entry.section(':', 0, 0), entry.section(':', 1, 1).toInt(),
                         entry.section(':', 2)));
    // A process's fd folder that cannot be listed (root may list any, so the test makes it a
    // file rather than taking its rights away).
    for (const QString& p : hidden) {
        QVERIFY(QDir(proc.path()).mkpath(p));
        QFile fd(proc.path() + QLatin1Char('/') + p + QStringLiteral("/fd"));
        QVERIFY(fd.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(proc.path()).mkpath(QStringLiteral("self"))); // not a process number

    const LibFtdiPortUsage::Result r =
        LibFtdiPortUsage::check(sysfs.path(), proc.path(), 1, "2", interfaceNumber);
    QCOMPARE(int(r.state), state);
    QCOMPARE(r.pid, pid);
    if (state == LibFtdiPortUsage::Held)
        QCOMPARE(r.heldNode, interfaceNumber == 0 ? QStringLiteral("/dev/ttyUSB3")
                                                  : QStringLiteral("/dev/ttyUSB4"));
}

// A terminal program has the channel's serial node open: the open refuses and leaves the
// kernel's driver bound (detaching it would hang that program's port up). Once the program
// lets go, the channel opens.
void tst_LibFtdiBackend::openLeavesAPortThatIsInUseAlone()
{
    QTemporaryDir proc;
    QVERIFY(makeTty(m_sysfs.path(), QStringLiteral("1-2:1.0"), QStringLiteral("ttyUSB0")));
    QVERIFY(holdOpen(proc.path(), QStringLiteral("4242"), 3, QStringLiteral("/dev/ttyUSB0")));
    m_backend.reset(new LibFtdiBackend(m_sysfs.path(), proc.path()));
    FtdiBackend::setInstance(m_backend);
    const int device = UsbDouble::plug(USBDOUBLE_FT232R, 1, "2", "FTDI", "Box", "ZKAH12301");

    Ftdi::Handle h = nullptr;
    QString detail;
    QCOMPARE(m_backend->open(indexOf("ZKAH12301"), &h, &detail), Ftdi::Status(Ftdi::DeviceNotOpened));
    QVERIFY(!h);
    QVERIFY2(detail.contains(QLatin1String("in use by another program")), qPrintable(detail));
    QVERIFY2(detail.contains(QLatin1String("/dev/ttyUSB0")), qPrintable(detail));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));
    QVERIFY(!UsbDouble::claimed(device, 0));
    QCOMPARE(countKind(device, USBDOUBLE_DETACH_KERNEL), 0);

    // What the connection shows.
    USBFtdiSocket socket(indexOf("ZKAH12301"));
    const DeviceResult r = socket.open(500000);
    QVERIFY(!r.isOk());
    QVERIFY2(r.message().contains(QLatin1String("in use by another program")), qPrintable(r.message()));
    QVERIFY(UsbDouble::kernelDriverAttached(device, 0));

    QVERIFY(QFile::remove(proc.path() + QStringLiteral("/4242/fd/3")));
    QCOMPARE(m_backend->open(indexOf("ZKAH12301"), &h), Ftdi::Status(Ftdi::Ok));
    QVERIFY(UsbDouble::claimed(device, 0));
    QCOMPARE(m_backend->close(h), Ftdi::Status(Ftdi::Ok));
}

namespace {

// An instrument that answers every request frame with a reply packet of the same id and
// payload (from the double's write callback).
struct EchoInstrument
{
    int device = 0;
    std::mutex mutex;
    QByteArray input;

    static void written(void* user, int, int, const unsigned char* data, int length)
    {
        EchoInstrument* self = static_cast<EchoInstrument*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->input.append(reinterpret_cast<const char*>(data), length);
        while (self->input.size() >= 8) {
            const int payload = quint8(self->input.at(6)) | (quint8(self->input.at(7)) << 8);
            if (self->input.size() < 8 + payload)
                break;
            quint32 id = 0;
            for (int i = 0; i < 4; ++i)
                id |= quint32(quint8(self->input.at(1 + i))) << (8 * i);
            const QByteArray reply =
                FtdiSimPacketInstrument::packet(id, 0, self->input.mid(8, payload));
            self->input.remove(0, 8 + payload);
            UsbDouble::send(self->device, 0, reply.constData(), reply.size());
        }
    }
};

} // namespace

// The instrument streams at the full line rate, and the chip's transfers never end on a packet
// boundary, so the receive queue never runs empty: requests still get their replies.
void tst_LibFtdiBackend::exchangesGetThroughASaturatedStream()
{
    // A serial-number class with RTS/CTS flow control: while the host is slow to take the bytes
    // (a loaded machine) the chip holds the instrument off instead of losing bytes, which would
    // break the stream. The line stays saturated.
    EchoInstrument instrument;
    instrument.device = UsbDouble::plug(USBDOUBLE_FTX, 1, "2", "Orvane", "Box", "ZKBN12301");
    UsbDouble::setByteRate(instrument.device, 0, 500000.0 / 11.0);
    UsbDouble::setWriteHandler(instrument.device, 0, &EchoInstrument::written, &instrument);
    DeviceISocketPtr socket(new USBFtdiSocket(indexOf("ZKBN12301")));
    const DeviceResult opened = socket->open(500000);
    QVERIFY2(opened.isOk(), qPrintable(opened.message()));
    // A loaded machine may take the stream's bytes far more slowly than the line brings them:
    // the replies' ceiling is the test's, not the program's few seconds.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    TestEventRecorder recorder;
    DevicePacketProtocol protocol;
    protocol.registerStreamReceiver(0, &recorder);
    protocol.attach(socket);
    protocol.start();

    // 62-byte stream packets after one of 63: a 930-byte transfer (15 USB packets of 62 data
    // bytes) always ends inside a stream packet.
    std::atomic<bool> streaming(true);
    std::thread stream([&] {
        QByteArray first = FtdiSimPacketInstrument::shortStreamPacket(QByteArray(61, 'x'));
        UsbDouble::send(instrument.device, 0, first.constData(), first.size());
        const QByteArray packet = FtdiSimPacketInstrument::shortStreamPacket(QByteArray(60, 'y'));
        while (streaming) {
            while (UsbDouble::pending(instrument.device, 0) < 1024)
                UsbDouble::send(instrument.device, 0, packet.constData(), packet.size());
            QThread::msleep(1);
        }
    });
    // The exchanges begin once the stream goes through the protocol (its packets have come
    // out of the worker) with a backlog waiting in the chip: the line is saturated.
    const int streamed = 20;
    const bool saturated = QTest::qWaitFor(
        [&] {
            return recorder.count(DevicePacketStreamEvent::EventType) >= streamed
                && UsbDouble::pending(instrument.device, 0) >= 1024;
        },
        TestWait::LimitMs);
    if (!saturated)
        streaming = false;
    QVector<DeviceResult> results;
    const bool finished = finishesWhile(
        [&] {
            for (int i = 0; i < 5; ++i)
                results.append(
                    protocol.exchange(FtdiSimCommRequest::make(0x41, QByteArray("1234"), 4)));
        },
        [&] { streaming = false; });
    stream.join();
    protocol.stop();
    socket->close();
    QVERIFY2(saturated, "the stream did not get through before the exchanges");
    QVERIFY(finished);
    QCOMPARE(results.size(), 5);
    for (const DeviceResult& r : results)
        QVERIFY2(r.isOk(), qPrintable(r.message()));
    QCOMPARE(UsbDouble::dropped(instrument.device, 0), 0LL);
}

// The packet worker on a quiet link sleeps on the reader's receive buffer: a posted request,
// bytes the chip brings and an unplug each wake it.
void tst_LibFtdiBackend::sleepingPacketWorkerWakesWhenSomethingHappens()
{
    EchoInstrument instrument;
    instrument.device = UsbDouble::plug(USBDOUBLE_FTX, 1, "2", "Orvane", "Box", "ZKAN12301");
    UsbDouble::setWriteHandler(instrument.device, 0, &EchoInstrument::written, &instrument);
    DeviceISocketPtr socket(new USBFtdiSocket(indexOf("ZKAN12301")));
    const DeviceResult opened = socket->open(500000);
    QVERIFY2(opened.isOk(), qPrintable(opened.message()));
    // The worker's own look at the socket, when nothing woke it, comes long after this test
    // gives up: only being woken brings it back in time.
    DeviceProtocolSettings::instance().idleWaitMs = 3600 * 1000;
    const int ceilingMs = 60000;
    TestEventRecorder recorder;
    DevicePacketProtocol protocol;
    protocol.registerStreamReceiver(0, &recorder);
    protocol.setErrorReceiver(&recorder);
    protocol.attach(socket);
    protocol.start();

    for (int i = 1; i <= 2; ++i) {
        protocol.post(FtdiSimCommRequest::make(0x41, QByteArray("1234"), 4), &recorder);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DeviceRequestEvent::EventType), i, ceilingMs);
        QVERIFY(recorder.records.last().result.isOk());
        protocol.waitIdle();
    }
    const QByteArray packet = FtdiSimPacketInstrument::shortStreamPacket("from the chip");
    UsbDouble::send(instrument.device, 0, packet.constData(), packet.size());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DevicePacketStreamEvent::EventType), 1, ceilingMs);
    QCOMPARE(recorder.ofType(DevicePacketStreamEvent::EventType)[0].data, QByteArray("from the chip"));

    UsbDouble::unplug(instrument.device);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DevicePacketErrorEvent::EventType), 1, ceilingMs);
    // The failed link's worker sleeps until something is posted on it, which it writes (and
    // which fails: the chip is gone).
    protocol.post(FtdiSimCommRequest::make(0x2C), &recorder);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DeviceRequestEvent::EventType), 3, ceilingMs);
    QVERIFY(!recorder.records.last().result.isOk());
    protocol.attach(DeviceISocketPtr());
    socket->close();
}

int main(int argc, char** argv)
{
    UsbDouble::ensurePreloaded(argv, TARSIL_USBDOUBLE_LIBRARY);
    QCoreApplication app(argc, argv);
    tst_LibFtdiBackend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_LibFtdiBackend.moc"
