// The device information read with posted requests against the simulated bootloader: the
// requests and their order, the block and the firmware version it leaves in the device, each
// request failing, timing out or answering corrupt data, the exit's failure, the settle time,
// and cancelling: no more requests, no finished(), and late replies that do nothing (also once
// the read is gone). finished() never comes from within start().

#include "TestWait.h"

#include "update/Bootloader.h"
#include "update/BootloaderCommRequest.h"
#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderInformationRead.h"

#include "device/DeviceDriver.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceRequestEvent.h"
#include "device/USBFtdiDevice.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChip.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const int kPageSize = 128;

BootloaderDeviceInformation sampleInformation()
{
    BootloaderDeviceInformation info;
    info.name = QStringLiteral("Bench supply");
    info.serialNumber = QStringLiteral("ZKah01701");
    info.productCode = 17;
    info.variant = 1;
    info.majorVersion = 3;
    info.minorVersion = 4;
    info.buildYear = 2021;
    info.buildMonth = 6;
    info.buildDay = 30;
    return info;
}

QByteArray trace(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// Receives the reply events of the requests a test posts itself.
class ReplyCatcher : public QObject
{
public:
    QList<DeviceICommRequestPtr> replies;

protected:
    void customEvent(QEvent* event) override
    {
        if (int(event->type()) == DeviceRequestEvent::EventType)
            replies << static_cast<DeviceRequestEvent*>(event)->request();
    }
};

} // namespace

class tst_BootloaderInformationRead : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsTheBlock();
    void failures_data();
    void failures();
    void exitFailure_data();
    void exitFailure();
    void closedDriver();
    void settleTime();
    void cancelWhileWaiting_data();
    void cancelWhileWaiting();
    void cancelOrRestartFromFinished_data();
    void cancelOrRestartFromFinished();

private:
    // Posts a request of its own behind whatever the read posted and waits for its reply: the
    // protocol carries requests in order, so every reply the read's requests get is delivered
    // by then.
    void flush();

    FtdiSimBusPtr m_bus;
    boost::shared_ptr<FtdiSimBootloader> m_model;
    DevicePtr m_device;
    std::unique_ptr<DeviceDriver> m_driver;
};

void tst_BootloaderInformationRead::init()
{
    m_bus = FtdiSimBus::install();
    m_model.reset(new FtdiSimBootloader(kPageSize));
    m_model->setInformationPage(sampleInformation().toBlock(kPageSize));
    QVERIFY(m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah01701"),
                                                   QStringLiteral("Instrument"), m_model))
            >= 0);
    m_driver.reset(new DeviceDriver);
    m_driver->setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    const QVector<DevicePtr> devices = USBFtdiDevice::enumerate(false);
    QCOMPARE(devices.size(), 1);
    m_device = devices.first();
    QVERIFY(m_driver->open(m_device, 500000).isOk());
    m_device->setFirmwareVersion(DeviceVersion(9, 9));
}

void tst_BootloaderInformationRead::cleanup()
{
    m_driver.reset();
    m_device.reset();
    m_model.reset();
    m_bus.reset();
    FtdiBackend::setInstance(FtdiBackendPtr());
    DeviceProtocolSettings::instance().restoreDefaults();
}

void tst_BootloaderInformationRead::flush()
{
    ReplyCatcher catcher;
    const BootloaderCommRequestPtr marker = Bootloader(false).request(BootloaderCommRequest::TypeNop0);
    QVERIFY(m_driver->post(marker, &catcher, 0).isOk());
    QTRY_VERIFY_WITH_TIMEOUT(catcher.replies.contains(marker), TestWait::LimitMs);
}

void tst_BootloaderInformationRead::readsTheBlock()
{
    BootloaderInformationRead read(m_driver.get(), 0);
    QSignalSpy finished(&read, &BootloaderInformationRead::finished);
    read.start();
    QVERIFY(read.isRunning());
    QCOMPARE(finished.count(), 0); // never from within start()
    QVERIFY(finished.wait(TestWait::LimitMs));

    QVERIFY2(read.result().isOk(), qPrintable(read.result().message()));
    QVERIFY(read.exitResult().isOk());
    QVERIFY(!read.isRunning());
    const BootloaderDeviceInformation info = read.information();
    QCOMPARE(info.name, QStringLiteral("Bench supply"));
    QCOMPARE(info.productCode, 17);
    QCOMPARE(info.version(), DeviceVersion(3, 4));
    QCOMPARE(m_device->firmwareVersion(), DeviceVersion(3, 4));
    QVERIFY(!read.unlockRequired());
    // The exit (raw), then the page size, the selection and the page, as the synchronous read.
    QCOMPARE(m_model->commandBytes(), trace("03 14 15 12"));
    flush();
    QCOMPARE(finished.count(), 1);

    // The same block as the synchronous read finds.
    BootloaderDeviceInformation synchronous;
    QVERIFY(Bootloader(false).readDeviceInformation(m_driver.get(), &synchronous).isOk());
    QCOMPARE(synchronous.toBlock(kPageSize), info.toBlock(kPageSize));
}

void tst_BootloaderInformationRead::failures_data()
{
    QTest::addColumn<int>("command");    // the bootloader command that fails
    QTest::addColumn<QString>("how");    // "status N", "mute", "page size 0", "trailer"
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("sent"); // the commands the bootloader saw
    QTest::addColumn<int>("tries");       // how often the block is read

    const QString corrupt = QStringLiteral("Data from device is corrupt");
    const QString timedOut = QStringLiteral("Communication timed out");
    QTest::newRow("page size refused") << 0x14 << "status 1"
                                       << "Instruction was not recognised by target device" << trace("03 14") << 1;
    QTest::newRow("page size times out") << 0x14 << "mute" << timedOut << trace("03 14") << 1;
    QTest::newRow("page size 0") << 0x14 << "page size 0" << corrupt << trace("03 14") << 1;
    QTest::newRow("selection refused") << 0x15 << "status 2" << "Target device is busy" << trace("03 14 15") << 1;
    QTest::newRow("selection times out") << 0x15 << "mute" << timedOut << trace("03 14 15") << 1;
    QTest::newRow("page refused") << 0x12 << "status 4"
                                  << "Instruction stream was corrupted (unexpected return value [4])"
                                  << trace("03 14 15 12") << 1;
    QTest::newRow("page times out") << 0x12 << "mute" << timedOut << trace("03 14 15 12") << 1;
    QTest::newRow("page trailer broken") << 0x12 << "trailer" << corrupt << trace("03 14 15 12") << 1;
    // Read again from the page size on, and the last try's failure ends it.
    QTest::newRow("page size times out, three tries") << 0x14 << "mute" << timedOut << trace("03 14 14 14") << 3;
    QTest::newRow("selection refused, three tries")
        << 0x15 << "status 2" << "Target device is busy" << trace("03 14 15 14 15 14 15") << 3;
}

void tst_BootloaderInformationRead::failures()
{
    QFETCH(int, command);
    QFETCH(QString, how);
    QFETCH(QString, message);
    QFETCH(QByteArray, sent);
    QFETCH(int, tries);

    // A time-out only has to come: it need not be long.
    DeviceProtocolSettings::instance().replyTimeoutMs = 200;
    if (how.startsWith(QLatin1String("status ")))
        m_model->setStatus(quint8(command), quint8(how.mid(7).toInt()));
    else if (how == QLatin1String("mute"))
        m_model->setMuted(quint8(command), true);
    else if (how == QLatin1String("page size 0"))
        m_model->setPageSize(0);
    else
        m_model->setInformationTrailer(QByteArray::fromHex("ff00"));

    BootloaderInformationRead read(m_driver.get(), 0);
    read.setTries(tries);
    QSignalSpy finished(&read, &BootloaderInformationRead::finished);
    read.start();
    QVERIFY(finished.wait(TestWait::LimitMs));
    QCOMPARE(read.result().kind(), DeviceResult::Error);
    QCOMPARE(read.result().message(), message);
    QVERIFY(read.exitResult().isOk());
    QCOMPARE(m_model->commandBytes(), sent);
    // The device keeps the version it had.
    QCOMPARE(m_device->firmwareVersion(), DeviceVersion(9, 9));
    flush();
    QCOMPARE(finished.count(), 1);
}

void tst_BootloaderInformationRead::exitFailure_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("reads on (signature read)") << false;
    QTest::newRow("stops (firmware check)") << true;
}

void tst_BootloaderInformationRead::exitFailure()
{
    QFETCH(bool, stop);
    // The exit's write does not get through.
    m_bus->failCall(QStringLiteral("write"), Ftdi::IoError);
    BootloaderInformationRead read(m_driver.get(), 0);
    read.setStopOnExitFailure(stop);
    QSignalSpy finished(&read, &BootloaderInformationRead::finished);
    read.start();
    QVERIFY(finished.wait(TestWait::LimitMs));
    QCOMPARE(read.exitResult().kind(), DeviceResult::Error);
    if (stop) {
        QCOMPARE(read.result().message(), read.exitResult().message());
        QVERIFY(!m_model->commandBytes().contains('\x14'));
    } else {
        QVERIFY2(read.result().isOk(), qPrintable(read.result().message()));
        QCOMPARE(read.information().version(), DeviceVersion(3, 4));
    }
}

void tst_BootloaderInformationRead::closedDriver()
{
    // Closed before the start, or before the read after the settle time: the post fails, and
    // the run ends with that failure, from the event loop.
    m_driver->close();
    BootloaderInformationRead read(m_driver.get(), 0);
    QSignalSpy finished(&read, &BootloaderInformationRead::finished);
    read.start();
    QCOMPARE(finished.count(), 0);
    QVERIFY(finished.wait(TestWait::LimitMs));
    QCOMPARE(read.result().message(), QStringLiteral("No device is open"));
    QCOMPARE(read.exitResult().message(), QStringLiteral("No device is open"));

    QVERIFY(m_driver->open(m_device, 500000).isOk());
    BootloaderInformationRead settling(m_driver.get(), 5000);
    QSignalSpy settled(&settling, &BootloaderInformationRead::finished);
    settling.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_model->commandBytes().contains('\x03'), TestWait::LimitMs);
    m_driver->close(); // no event tells the read
    QVERIFY(settled.wait(TestWait::LimitMs));
    QVERIFY(settling.exitResult().isOk());
    QCOMPARE(settling.result().message(), QStringLiteral("No device is open"));
    QCOMPARE(settled.count(), 1);
}

void tst_BootloaderInformationRead::settleTime()
{
    // The page-size query waits settleMs after the exit's reply.
    const int settleMs = 300;
    BootloaderInformationRead read(m_driver.get(), settleMs);
    QSignalSpy finished(&read, &BootloaderInformationRead::finished);
    QElapsedTimer elapsed;
    elapsed.start();
    read.start();
    QVERIFY(finished.wait(TestWait::LimitMs));
    QVERIFY(elapsed.elapsed() >= settleMs);
    QVERIFY(read.result().isOk());
    QCOMPARE(m_model->commandBytes(), trace("03 14 15 12"));
}

void tst_BootloaderInformationRead::cancelWhileWaiting_data()
{
    QTest::addColumn<bool>("settling"); // waiting out the settle time, else an unanswered selection
    QTest::addColumn<bool>("destroy");  // the read is deleted instead of cancelled
    QTest::newRow("selection unanswered, cancelled") << false << false;
    QTest::newRow("selection unanswered, deleted") << false << true;
    QTest::newRow("settling, cancelled") << true << false;
    QTest::newRow("settling, deleted") << true << true;
}

void tst_BootloaderInformationRead::cancelWhileWaiting()
{
    // The read is stopped while it waits for the selection's reply or for its settle time
    // (both longer than any test). What it waited for comes afterwards and does nothing: the
    // selection's end (closing the driver gives it up at once), and no settle time's end.
    QFETCH(bool, settling);
    QFETCH(bool, destroy);
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs * 10;
    m_model->setMuted(0x15, true);
    std::unique_ptr<BootloaderInformationRead> read(
        new BootloaderInformationRead(m_driver.get(), settling ? TestWait::LimitMs * 10 : 0));
    QSignalSpy finished(read.get(), &BootloaderInformationRead::finished);
    read->start();
    QTRY_VERIFY_WITH_TIMEOUT(m_model->commandBytes().contains(settling ? '\x03' : '\x15'), TestWait::LimitMs);
    if (destroy)
        read.reset();
    else
        read->cancel();
    m_driver->close();
    QVERIFY(m_driver->open(m_device, 500000).isOk());
    // Whatever the read's requests got has been delivered (or dropped) once a later request's
    // reply has come.
    flush();
    QCOMPARE(finished.count(), 0);
    // The marker (a raw no-operation) came last; nothing of the read after it.
    QCOMPARE(m_model->commandBytes(), settling ? trace("03 02") : trace("03 14 15 02"));
    if (!destroy)
        QVERIFY(!read->isRunning());
    if (!destroy && !settling) {
        // Started again, it reads from the beginning.
        m_model->setMuted(0x15, false);
        m_model->clearLog();
        read->start();
        QVERIFY(finished.wait(TestWait::LimitMs));
        QVERIFY(read->result().isOk());
        QCOMPARE(m_model->commandBytes(), trace("03 14 15 12"));
    }
}

void tst_BootloaderInformationRead::cancelOrRestartFromFinished_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("start again") << "start";
    QTest::newRow("delete later") << "delete";
}

void tst_BootloaderInformationRead::cancelOrRestartFromFinished()
{
    QFETCH(QString, action);
    QPointer<BootloaderInformationRead> read(new BootloaderInformationRead(m_driver.get(), 0));
    int finishedCount = 0;
    connect(read.data(), &BootloaderInformationRead::finished, this, [&] {
        ++finishedCount;
        if (finishedCount > 1)
            return;
        if (action == QLatin1String("cancel")) {
            read->cancel();
        } else if (action == QLatin1String("start")) {
            read->start();
        } else {
            read->cancel();
            read->deleteLater();
        }
    });
    read->start();
    QTRY_VERIFY_WITH_TIMEOUT(finishedCount >= 1, TestWait::LimitMs);
    if (action == QLatin1String("start")) {
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount, 2, TestWait::LimitMs);
        QVERIFY(read->result().isOk());
        QCOMPARE(m_model->commandBytes(), trace("03 14 15 12 03 14 15 12"));
    } else if (action == QLatin1String("delete")) {
        QTRY_VERIFY_WITH_TIMEOUT(read.isNull(), TestWait::LimitMs);
    }
    flush();
    QCOMPARE(finishedCount, action == QLatin1String("start") ? 2 : 1);
    delete read.data();
}

QTEST_GUILESS_MAIN(tst_BootloaderInformationRead)
#include "tst_BootloaderInformationRead.moc"
