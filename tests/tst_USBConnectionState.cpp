// The connection state over the simulated bus: the 2000 ms poll and its list-change signal,
// unplug detection, connecting with the firmware check, and its failures.

#include "TestConnect.h"
#include "TestWait.h"

#include "device/DevicePacketProtocol.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "device/TarsilApplicationTraits.h"
#include "device/USBConnectionState.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Stands in for the firmware updater: answers with a chosen result from within startCheck and,
// like the real one, leaves the firmware version it read in the device.
class FakeUpdater : public DeviceIUpdater
{
public:
    DeviceResult answer;
    DeviceVersion version{3, 7};
    int calls = 0;
    DeviceDriver* driver = nullptr;
    int settleMs = 0;
    bool deviceOpen = false;

    void startCheck(DevicePtr device, DeviceDriver* driver, DeviceITraitsPtr traits, int settleMs,
                    DoneFunction done) override
    {
        begin(device, driver, traits, settleMs);
        done(answer);
    }
    // Its check is never on its way.
    bool cancelCheck() override { return true; }

protected:
    void begin(DevicePtr device, DeviceDriver* driver, DeviceITraitsPtr traits, int settleMs)
    {
        ++calls;
        this->driver = driver;
        this->settleMs = settleMs;
        deviceOpen = traits && driver->device() == device && device->primarySocket()->isOpen();
        device->setFirmwareVersion(version);
    }
};

// The same check answering later: when the test says so (answerNow); it stops when asked,
// unless it is told it cannot (stoppable false: a check asking the user).
class FakeAsyncUpdater : public FakeUpdater
{
public:
    bool stoppable = true;
    int cancels = 0;
    DoneFunction pending;

    void startCheck(DevicePtr device, DeviceDriver* driver, DeviceITraitsPtr traits, int settleMs,
                    DoneFunction done) override
    {
        begin(device, driver, traits, settleMs);
        pending = done;
    }
    bool cancelCheck() override
    {
        ++cancels;
        if (!stoppable)
            return false;
        pending = DoneFunction();
        return true;
    }
    void answerNow()
    {
        const DoneFunction done = pending;
        pending = DoneFunction();
        QVERIFY(done);
        done(answer);
    }
};

enum CheckForm { CheckAnsweringAtOnce, CheckAnsweringLater };

} // namespace

class tst_USBConnectionState : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutTraitsNothingHappens();
    void listChangesOnlyWhenTheSetChanges();
    void connectAndNoticeUnplug();
    void reconnectWhileConnected();
    void firmwareCheckVerdicts_data();
    void firmwareCheckVerdicts();
    void failuresBeforeTheCheck_data();
    void failuresBeforeTheCheck();
    void connectingNoDeviceIsAnError();
    void endingAnAttempt_data();
    void endingAnAttempt();
    void attemptAfterAttempt();
    void instrumentIsBroughtToRestFirst_data();
    void instrumentIsBroughtToRestFirst();
    void attemptEndedWhileResting();
    void disconnect();
    void pollsEveryTwoSeconds();

private:
    int plug(const QString& serial);
    // Starts an attempt and checks that it is on its way, unannounced, with nothing said yet.
    void startAttempt(const DevicePtr& device);

    // Every signal of the state, in order: "status" (connectionStatusChanged) and "finished:
    // <kind> <message>" (connectFinished).
    QStringList m_signals;
    QList<DeviceResult> m_finished;

    FtdiSimBusPtr m_bus;
    std::unique_ptr<USBConnectionState> m_state;
    std::unique_ptr<QSignalSpy> m_listSpy;
    std::unique_ptr<QSignalSpy> m_connectionSpy;
};

int tst_USBConnectionState::plug(const QString& serial)
{
    FtdiDeviceModelPtr model(new FtdiSimPacketInstrument);
    return m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, serial, QStringLiteral("Instrument"), model));
}

void tst_USBConnectionState::init()
{
    m_bus = FtdiSimBus::install();
    m_state.reset(new USBConnectionState(USBConnectionState::PacketProtocol));
    m_state->setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
    m_listSpy.reset(new QSignalSpy(m_state.get(), &USBConnectionState::availableDevicesChanged));
    m_connectionSpy.reset(new QSignalSpy(m_state.get(), &USBConnectionState::connectionStatusChanged));
    m_signals.clear();
    m_finished.clear();
    connect(m_state.get(), &USBConnectionState::connectionStatusChanged, this, [this] {
        m_signals << QStringLiteral("status %1").arg(m_state->isConnected() ? "on" : "off");
    });
    connect(m_state.get(), &USBConnectionState::connectFinished, this, [this](const DeviceResult& result) {
        QVERIFY(!m_state->isConnecting());
        m_signals << QStringLiteral("finished %1 %2").arg(int(result.kind())).arg(result.message());
        m_finished << result;
    });
}

void tst_USBConnectionState::startAttempt(const DevicePtr& device)
{
    const int before = m_signals.count();
    m_state->startConnecting(device, 500000, 500);
    QVERIFY(m_state->isConnecting());
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_state->device());
    // Nothing is said before startConnecting returns, apart from closing an earlier connection.
    for (int i = before; i < m_signals.count(); ++i)
        QCOMPARE(m_signals.at(i), QStringLiteral("status off"));
}

void tst_USBConnectionState::cleanup()
{
    m_listSpy.reset();
    m_connectionSpy.reset();
    m_state.reset();
    m_bus.reset();
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_USBConnectionState::withoutTraitsNothingHappens()
{
    USBConnectionState state;
    QSignalSpy spy(&state, &USBConnectionState::availableDevicesChanged);
    plug("ZKah01701");
    m_bus->clearCallLog();
    state.onTimeout();
    QCOMPARE(spy.count(), 0);
    QVERIFY(state.availableDevices().isEmpty());
    QVERIFY(m_bus->callLog().isEmpty()); // not even enumerated
}

void tst_USBConnectionState::listChangesOnlyWhenTheSetChanges()
{
    const int first = plug("ZKah01701");
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 1);
    QCOMPARE(m_state->availableDevices().count(), 1);
    QCOMPARE(m_state->availableDevices()[0]->serialNumber(), QString("ZKah01701"));

    m_state->onTimeout(); // nothing new
    QCOMPARE(m_listSpy->count(), 1);

    plug("ZKah00501"); // identity 5/1 is not in the table
    plug("zkah01701"); // the maker's prefix is upper case
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 1);
    QCOMPARE(m_state->availableDevices().count(), 1);

    // One instrument replaced by another within one interval: same count, new list.
    m_bus->unplug(first);
    const int second = plug("ZKah00801");
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 2);
    QCOMPARE(m_state->availableDevices().count(), 1);
    QCOMPARE(m_state->availableDevices()[0]->serialNumber(), QString("ZKah00801"));

    // Pulled out and plugged in again between two polls, however short: the bus gave it another
    // address, and the list has changed.
    const quint32 location = m_state->availableDevices()[0]->location();
    QCOMPARE(location, m_bus->locationId(second));
    m_bus->unplug(second);
    QVERIFY(m_bus->replug(second));
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 3);
    QCOMPARE(m_state->availableDevices().count(), 1);
    QVERIFY(m_state->availableDevices()[0]->location() != location);
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 3);

    m_bus->unplugAll();
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 4);
    QVERIFY(m_state->availableDevices().isEmpty());
    QCOMPARE(m_connectionSpy->count(), 0);
}

void tst_USBConnectionState::connectAndNoticeUnplug()
{
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    const DevicePtr device = m_state->availableDevices().value(0);
    QVERIFY(device);

    const DeviceResult result = TestConnect::connect(m_state.get(), device, 500000, 500);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(m_connectionSpy->count(), 1);
    QVERIFY(m_state->isConnected());
    QCOMPARE(m_state->device(), device);
    QCOMPARE(m_state->productId(), DeviceProductId(17, 1));
    QCOMPARE(m_bus->channel(chip)->baudRate(), quint32(500000));

    m_state->onTimeout(); // still there
    QCOMPARE(m_connectionSpy->count(), 1);
    QVERIFY(m_state->isConnected());

    m_bus->unplug(chip);
    m_state->onTimeout();
    QCOMPARE(m_connectionSpy->count(), 2);
    QVERIFY(!m_state->isConnected());
    QCOMPARE(m_listSpy->count(), 2);
    QVERIFY(m_state->availableDevices().isEmpty());
    // The identity of the last instrument stays readable.
    QCOMPARE(m_state->productId(), DeviceProductId(17, 1));
}

void tst_USBConnectionState::reconnectWhileConnected()
{
    plug("ZKah01701");
    plug("ZKah00801");
    m_state->onTimeout();
    const QVector<DevicePtr> devices = m_state->availableDevices();
    QCOMPARE(devices.count(), 2);

    QVERIFY(TestConnect::connect(m_state.get(), devices[0], 500000, 500).isOk());
    QCOMPARE(m_connectionSpy->count(), 1);
    // A successful switch signals the close and the connect.
    QVERIFY(TestConnect::connect(m_state.get(), devices[1], 500000, 500).isOk());
    QCOMPARE(m_connectionSpy->count(), 3);
    QCOMPARE(m_state->productId(), DeviceProductId(8, 1));

    // A failing one signals only the close.
    m_bus->failCall(QStringLiteral("open"), Ftdi::DeviceNotFound);
    const DeviceResult failed = TestConnect::connect(m_state.get(), devices[0], 500000, 500);
    QCOMPARE(failed.message(), QString("Device not found"));
    QCOMPARE(m_connectionSpy->count(), 4);
    QVERIFY(!m_state->isConnected());
}

void tst_USBConnectionState::firmwareCheckVerdicts_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("connected");
    const QList<QPair<const char*, int>> forms{{"check answering at once", CheckAnsweringAtOnce},
                                               {"check answering later", CheckAnsweringLater}};
    for (const auto& form : forms) {
        QTest::addRow("%s: success", form.first) << form.second << int(DeviceResult::Success) << true;
        QTest::addRow("%s: warning", form.first) << form.second << int(DeviceResult::Warning) << true;
        QTest::addRow("%s: error", form.first) << form.second << int(DeviceResult::Error) << false;
    }
}

void tst_USBConnectionState::firmwareCheckVerdicts()
{
    // The connection made out of the check's verdict, whether the check answers from within
    // startCheck or later.
    QFETCH(int, form);
    QFETCH(int, kind);
    QFETCH(bool, connected);
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    boost::shared_ptr<FakeAsyncUpdater> asyncUpdater(new FakeAsyncUpdater);
    boost::shared_ptr<FakeUpdater> updater(new FakeUpdater);
    if (form == CheckAnsweringLater)
        updater = asyncUpdater;
    const DeviceResult answer(QStringLiteral("Unsupported device 17."), DeviceResult::Kind(kind), 3, 0);
    updater->answer = answer;
    m_state->setUpdater(updater);

    startAttempt(m_state->availableDevices()[0]);
    // The check begins once the instrument is at rest (the quiet line's purge).
    QTRY_COMPARE_WITH_TIMEOUT(updater->calls, 1, TestWait::LimitMs);
    if (form == CheckAnsweringLater) {
        QVERIFY(m_signals.isEmpty());
        asyncUpdater->answerNow();
    }
    // Even a check that answered at once is told from the event loop.
    QVERIFY(m_signals.isEmpty());
    QVERIFY(m_state->isConnecting());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 1, TestWait::LimitMs);
    const DeviceResult result = m_finished.first();
    QVERIFY(!m_state->isConnecting());
    QCOMPARE(updater->calls, 1);
    QVERIFY(updater->deviceOpen);
    QCOMPARE(updater->driver, m_state->driver());
    QCOMPARE(updater->settleMs, 500);
    QCOMPARE(m_state->isConnected(), connected);
    QCOMPARE(m_bus->channel(chip)->isOpen(), connected);
    if (connected) {
        // A warning is passed on: the connection is made.
        QCOMPARE(result.kind(), answer.kind());
        QCOMPARE(m_connectionSpy->count(), 1);
        QCOMPARE(m_state->firmwareVersion(), DeviceVersion(3, 7));
        QCOMPARE(m_state->productId(), DeviceProductId(17, 1));
        QCOMPARE(m_state->device(), m_state->availableDevices()[0]);
        QCOMPARE(m_signals, (QStringList{QStringLiteral("status on"),
                                         QStringLiteral("finished %1 %2").arg(kind).arg(answer.message())}));
    } else {
        QCOMPARE(result.message(), QString("Unsupported device 17."));
        QCOMPARE(m_connectionSpy->count(), 0);
        QCOMPARE(m_state->firmwareVersion(), DeviceVersion(0, 0));
        QVERIFY(!m_state->device());
        QCOMPARE(m_signals.count(), 1);
    }
}

void tst_USBConnectionState::failuresBeforeTheCheck_data()
{
    QTest::addColumn<QString>("call"); // the bus call that fails
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("open") << "open" << int(Ftdi::DeviceNotFound) << "Device not found";
    QTest::newRow("status") << "getStatus" << int(Ftdi::IoError)
                            << "Unable to read the device status: " + DeviceResult::ftStatusText(Ftdi::IoError);
}

void tst_USBConnectionState::failuresBeforeTheCheck()
{
    // A device that does not open, or whose status cannot be read right after opening: no
    // check, the device closed again, nothing announced; and the failure is told from the
    // event loop.
    QFETCH(QString, call);
    QFETCH(int, status);
    QFETCH(QString, message);
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    boost::shared_ptr<FakeAsyncUpdater> updater(new FakeAsyncUpdater);
    m_state->setUpdater(updater);
    m_bus->failCall(call, Ftdi::Status(status));
    startAttempt(m_state->availableDevices()[0]);
    QVERIFY(m_signals.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 1, TestWait::LimitMs);
    QCOMPARE(m_signals, QStringList{QStringLiteral("finished 2 ") + message});
    QCOMPARE(updater->calls, 0);
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_bus->channel(chip)->isOpen());
    QVERIFY(!m_state->driver()->device());
}

void tst_USBConnectionState::connectingNoDeviceIsAnError()
{
    // Not connected, and while connected: the error leaves the connection untouched.
    plug("ZKah01701");
    m_state->onTimeout();
    const DevicePtr device = m_state->availableDevices().value(0);
    for (bool connected : {false, true}) {
        if (connected)
            QVERIFY(TestConnect::connect(m_state.get(), device, 500000, 500).isOk());
        m_signals.clear();
        m_finished.clear();
        m_state->startConnecting(DevicePtr(), 500000, 500);
        QVERIFY(m_state->isConnecting());
        QCOMPARE(m_state->isConnected(), connected); // the connection stays as it is
        QVERIFY(m_signals.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 1, TestWait::LimitMs);
        QCOMPARE(m_signals, QStringList{QStringLiteral("finished 2 No device to connect to.")});
        QCOMPARE(m_finished.first().source(), 3);
        QCOMPARE(m_finished.first().code(), 0u);
        QCOMPARE(m_state->isConnected(), connected);
        QCOMPARE(m_state->device(), connected ? device : DevicePtr());
    }
}

void tst_USBConnectionState::endingAnAttempt_data()
{
    QTest::addColumn<QString>("end");       // what ends the attempt
    QTest::addColumn<bool>("stoppable");    // the check stops when asked
    QTest::addColumn<int>("checkAnswer");   // the kind the check answers when it cannot stop
    QTest::addColumn<QString>("message");   // the attempt's failure; "cancelled" for the cancel text

    const int ok = DeviceResult::Success, error = DeviceResult::Error;
    const QString lost = QStringLiteral("Device not found");
    for (const char* end : {"cancel", "disconnect", "second start"})
        QTest::addRow("%s", end) << end << true << ok << "cancelled";
    QTest::newRow("unplug") << "unplug" << true << ok << lost;
    // Still plugged in, but its status no longer reads: what the status says.
    QTest::newRow("link fails") << "link fails" << true << ok << DeviceResult::ftStatusText(Ftdi::IoError);

    // The check is asking the user: the attempt ends once it has returned.
    QTest::newRow("cancel, check cannot stop") << "cancel" << false << ok << "cancelled";
    QTest::newRow("cancel, check cannot stop and fails") << "cancel" << false << error << "check failed";
    QTest::newRow("disconnect, check cannot stop") << "disconnect" << false << ok << "cancelled";
    QTest::newRow("second start, check cannot stop") << "second start" << false << ok << "cancelled";
    QTest::newRow("unplug, check cannot stop") << "unplug" << false << ok << lost;
}

void tst_USBConnectionState::endingAnAttempt()
{
    // Each ends the attempt with one failure, the device closed and nothing announced; the
    // check's answer afterwards does nothing.
    QFETCH(QString, end);
    QFETCH(bool, stoppable);
    QFETCH(int, checkAnswer);
    QFETCH(QString, message);
    if (message == QLatin1String("cancelled"))
        message = USBConnectionState::cancelledMessage();
    const int chip = plug("ZKah01701");
    const int other = plug("ZKah00801");
    m_state->onTimeout();
    const QVector<DevicePtr> devices = m_state->availableDevices();
    boost::shared_ptr<FakeAsyncUpdater> updater(new FakeAsyncUpdater);
    updater->stoppable = stoppable;
    updater->answer = DeviceResult(QStringLiteral("check failed"), DeviceResult::Kind(checkAnswer), 3, 0);
    m_state->setUpdater(updater);
    startAttempt(devices[0]);
    QTRY_COMPARE_WITH_TIMEOUT(updater->calls, 1, TestWait::LimitMs);
    const DeviceIUpdater::DoneFunction late = updater->pending;

    if (end == QLatin1String("cancel")) {
        m_state->cancelConnecting();
    } else if (end == QLatin1String("disconnect")) {
        m_state->disconnectDevice();
    } else if (end == QLatin1String("second start")) {
        m_state->startConnecting(devices[1], 500000, 500);
    } else if (end == QLatin1String("link fails")) {
        m_bus->failCall(QStringLiteral("getStatus"), Ftdi::IoError);
        m_state->onTimeout();
    } else {
        m_bus->unplug(chip);
        m_state->onTimeout();
    }
    QCOMPARE(updater->cancels, 1);
    if (!stoppable) {
        // Still on its way, on the open device, until the check returns.
        QVERIFY(m_signals.isEmpty());
        QVERIFY(m_state->isConnecting());
        QVERIFY(m_state->driver()->device());
        updater->answerNow();
        QTRY_VERIFY_WITH_TIMEOUT(!m_signals.isEmpty(), TestWait::LimitMs);
    }
    QCOMPARE(m_signals.value(0), QStringLiteral("finished 2 ") + message);
    QCOMPARE(m_finished.first().kind(), DeviceResult::Error);
    QCOMPARE(USBConnectionState::isCancelled(m_finished.first()), message == USBConnectionState::cancelledMessage());
    QVERIFY(!m_bus->channel(chip)->isOpen());
    QCOMPARE(m_state->productId(), DeviceProductId()); // nothing was announced

    // The check's answer after the end (again, when it gave it), and anything the event loop
    // still holds, do nothing.
    QVERIFY(late);
    late(DeviceResult());
    if (end == QLatin1String("second start")) {
        // The second attempt goes on, on the other instrument.
        QTRY_VERIFY_WITH_TIMEOUT(updater->pending, TestWait::LimitMs);
        QCOMPARE(updater->calls, 2);
        updater->answer = DeviceResult();
        updater->answerNow();
        QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 2, TestWait::LimitMs);
        QCOMPARE(m_signals, (QStringList{QStringLiteral("finished 2 ") + message, QStringLiteral("status on"),
                                         QStringLiteral("finished 0 Success")}));
        QCOMPARE(m_state->productId(), DeviceProductId(8, 1));
        QVERIFY(m_bus->channel(other)->isOpen());
        return;
    }
    // Past the attempt's zero-time verdict timer and the posted events that may follow it.
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(m_signals.count(), 1);
    QVERIFY(!m_state->isConnecting());
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_state->driver()->device());
}

void tst_USBConnectionState::attemptAfterAttempt()
{
    // A connected instrument is closed (announced) when an attempt starts; an attempt that
    // failed leaves nothing behind for the next; and the poll goes on announcing as before.
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    const DevicePtr device = m_state->availableDevices()[0];
    boost::shared_ptr<FakeAsyncUpdater> updater(new FakeAsyncUpdater);
    m_state->setUpdater(updater);

    startAttempt(device);
    QTRY_COMPARE_WITH_TIMEOUT(updater->calls, 1, TestWait::LimitMs);
    updater->answerNow();
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 1, TestWait::LimitMs);
    QVERIFY(m_state->isConnected());

    startAttempt(device);
    QCOMPARE(m_signals, (QStringList{"status on", "finished 0 Success", "status off"}));
    updater->answer = DeviceResult::error(QStringLiteral("refused"));
    QTRY_COMPARE_WITH_TIMEOUT(updater->calls, 2, TestWait::LimitMs);
    updater->answerNow();
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 2, TestWait::LimitMs);
    QVERIFY(!m_state->isConnected());

    updater->answer = DeviceResult();
    startAttempt(device);
    QTRY_COMPARE_WITH_TIMEOUT(updater->calls, 3, TestWait::LimitMs);
    updater->answerNow();
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 3, TestWait::LimitMs);
    QVERIFY(m_state->isConnected());
    m_bus->unplug(chip);
    m_state->onTimeout();
    QCOMPARE(m_signals, (QStringList{"status on", "finished 0 Success", "status off", "finished 2 refused",
                                     "status on", "finished 0 Success", "status off"}));
    QVERIFY(!m_state->isConnected());
}

void tst_USBConnectionState::instrumentIsBroughtToRestFirst_data()
{
    QTest::addColumn<bool>("stopTaken");
    QTest::newRow("it takes its stop") << true;
    QTest::newRow("it ignores its stop") << false;
}

void tst_USBConnectionState::instrumentIsBroughtToRestFirst()
{
    // An instrument that streams when the attempt begins (a run an earlier connection left
    // going). Before the check reads anything it is sent its family's stop, and what it sends
    // is dropped until the line is quiet: the check begins on a quiet instrument with nothing
    // left to read. One that ignores its stop is waited for a bounded time, then checked all
    // the same (its stream is read through).
    QFETCH(bool, stopTaken);
    const quint8 stop = 0x2C;
    boost::shared_ptr<FtdiSimPacketInstrument> instrument(new FtdiSimPacketInstrument);
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah01701"),
                                                            QStringLiteral("Instrument"), instrument));
    std::atomic<bool> streaming(true);
    std::atomic<bool> stopped(false);
    instrument->setHandler(stop, [&](const FtdiSimPacketInstrument::Request&) {
        if (!stopTaken)
            return FtdiSimPacketInstrument::Reply::silent();
        streaming = false;
        return FtdiSimPacketInstrument::Reply::answer();
    });
    std::thread streamer([&] {
        // One 100-byte packet a millisecond, which nearly fills the line at 500,000 baud.
        while (!stopped) {
            if (streaming)
                instrument->pushShortStream(QByteArray(98, char(0x42)));
            QThread::msleep(1);
        }
    });
    const auto end = qScopeGuard([&] {
        stopped = true;
        streamer.join();
    });
    m_state->setRestRequest([stop](const DeviceProductId&) {
        const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(stop);
        request->setAwaitsReply(false);
        return request;
    });
    boost::shared_ptr<FakeAsyncUpdater> updater(new FakeAsyncUpdater);
    bool streamingAtTheCheck = true;
    int unreadAtTheCheck = -1;
    int stopsAtTheCheck = 0;
    m_state->onTimeout();
    m_state->setUpdater(updater);
    QElapsedTimer timer;
    timer.start();
    startAttempt(m_state->availableDevices()[0]);
    QVERIFY(QTest::qWaitFor([&] {
        if (updater->calls == 0)
            return false;
        streamingAtTheCheck = streaming;
        unreadAtTheCheck = m_bus->channel(chip)->unreadBytes();
        for (const FtdiSimPacketInstrument::Request& request : instrument->requests())
            stopsAtTheCheck += request.command == stop ? 1 : 0;
        return true;
    }, TestWait::LimitMs));
    QCOMPARE(stopsAtTheCheck, 1);
    if (stopTaken) {
        QVERIFY(!streamingAtTheCheck);
        // Everything it sent before its stop was read and dropped, the line was quiet, and then
        // purged.
        QCOMPARE(unreadAtTheCheck, 0);
        QVERIFY(timer.elapsed() >= USBConnectionState::RestQuietMs);
    } else {
        QVERIFY(streamingAtTheCheck);
        QVERIFY(timer.elapsed() >= USBConnectionState::RestCeilingMs);
    }
    updater->answerNow();
    QTRY_COMPARE_WITH_TIMEOUT(m_finished.count(), 1, TestWait::LimitMs);
    QVERIFY(m_finished.first().isOk());
    QVERIFY(m_state->isConnected());
}

void tst_USBConnectionState::attemptEndedWhileResting()
{
    // An attempt cancelled while its instrument is brought to rest ends at once, closed, and its
    // check never begins.
    plug("ZKah01701");
    m_state->onTimeout();
    boost::shared_ptr<FakeAsyncUpdater> updater(new FakeAsyncUpdater);
    m_state->setUpdater(updater);
    startAttempt(m_state->availableDevices()[0]);
    m_state->cancelConnecting();
    QCOMPARE(m_finished.count(), 1);
    QCOMPARE(m_finished.first().message(), USBConnectionState::cancelledMessage());
    QVERIFY(!m_state->isConnecting());
    QVERIFY(!m_state->driver()->device());
    QVERIFY(TestWait::passTimers(USBConnectionState::RestCeilingMs));
    QCOMPARE(updater->calls, 0);
    QCOMPARE(updater->cancels, 0);
}

void tst_USBConnectionState::disconnect()
{
    const int chip = plug("ZKah01701");
    m_state->disconnectDevice(); // not connected: nothing
    QCOMPARE(m_connectionSpy->count(), 0);

    m_state->onTimeout();
    QVERIFY(TestConnect::connect(m_state.get(), m_state->availableDevices()[0], 500000, 500).isOk());
    m_state->disconnectDevice();
    QCOMPARE(m_connectionSpy->count(), 2);
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_bus->channel(chip)->isOpen());
    QVERIFY(m_state->driver()->isIdle());
}

void tst_USBConnectionState::pollsEveryTwoSeconds()
{
    plug("ZKah01701");
    QElapsedTimer timer;
    timer.start();
    m_state->startPolling();
    QVERIFY(m_listSpy->wait(TestWait::LimitMs));
    QVERIFY(timer.elapsed() >= 1900);
    QCOMPARE(m_state->availableDevices().count(), 1);
}

QTEST_GUILESS_MAIN(tst_USBConnectionState)
#include "tst_USBConnectionState.moc"
