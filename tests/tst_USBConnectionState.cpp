// The connection state over the simulated bus: the 2000 ms poll and its list-change signal,
// unplug detection, connecting with the firmware check, and its failures.

#include "TestWait.h"

#include "device/DevicePacketProtocol.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "device/TarsilApplicationTraits.h"
#include "device/USBConnectionState.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Stands in for the firmware updater: answers with a chosen result and, like the real one,
// leaves the firmware version it read in the device.
class FakeUpdater : public DeviceIUpdater
{
public:
    DeviceResult answer;
    DeviceVersion version{3, 7};
    int calls = 0;
    DeviceDriver* driver = nullptr;
    int settleMs = 0;
    bool deviceOpen = false;

    DeviceResult checkAndUpdate(DevicePtr device, DeviceDriver* driver, DeviceITraitsPtr traits,
                                int settleMs) override
    {
        ++calls;
        this->driver = driver;
        this->settleMs = settleMs;
        deviceOpen = traits && driver->device() == device && device->primarySocket()->isOpen();
        device->setFirmwareVersion(version);
        return answer;
    }
};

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
    void failingStatusAfterOpenIsAnError();
    void connectingNoDeviceIsAnError();
    void disconnect();
    void pollsEveryTwoSeconds();

private:
    int plug(const QString& serial);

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
    plug("ZKah00801");
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 2);
    QCOMPARE(m_state->availableDevices().count(), 1);
    QCOMPARE(m_state->availableDevices()[0]->serialNumber(), QString("ZKah00801"));

    m_bus->unplugAll();
    m_state->onTimeout();
    QCOMPARE(m_listSpy->count(), 3);
    QVERIFY(m_state->availableDevices().isEmpty());
    QCOMPARE(m_connectionSpy->count(), 0);
}

void tst_USBConnectionState::connectAndNoticeUnplug()
{
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    const DevicePtr device = m_state->availableDevices().value(0);
    QVERIFY(device);

    const DeviceResult result = m_state->connectDevice(device, 500000, 500);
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

    QVERIFY(m_state->connectDevice(devices[0], 500000, 500).isOk());
    QCOMPARE(m_connectionSpy->count(), 1);
    // A successful switch signals the close and the connect.
    QVERIFY(m_state->connectDevice(devices[1], 500000, 500).isOk());
    QCOMPARE(m_connectionSpy->count(), 3);
    QCOMPARE(m_state->productId(), DeviceProductId(8, 1));

    // A failing one signals only the close.
    m_bus->failCall(QStringLiteral("open"), Ftdi::DeviceNotFound);
    const DeviceResult failed = m_state->connectDevice(devices[0], 500000, 500);
    QCOMPARE(failed.message(), QString("Device not found"));
    QCOMPARE(m_connectionSpy->count(), 4);
    QVERIFY(!m_state->isConnected());
}

void tst_USBConnectionState::firmwareCheckVerdicts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("connected");
    QTest::newRow("success") << int(DeviceResult::Success) << true;
    QTest::newRow("warning") << int(DeviceResult::Warning) << true;
    QTest::newRow("error") << int(DeviceResult::Error) << false;
}

void tst_USBConnectionState::firmwareCheckVerdicts()
{
    QFETCH(int, kind);
    QFETCH(bool, connected);
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    boost::shared_ptr<FakeUpdater> updater(new FakeUpdater);
    updater->answer = DeviceResult(QStringLiteral("Unsupported device 17."), DeviceResult::Kind(kind), 3, 0);
    m_state->setUpdater(updater);

    const DeviceResult result = m_state->connectDevice(m_state->availableDevices()[0], 500000, 500);
    QCOMPARE(updater->calls, 1);
    QVERIFY(updater->deviceOpen);
    QCOMPARE(updater->driver, m_state->driver());
    QCOMPARE(updater->settleMs, 500);
    QCOMPARE(m_state->isConnected(), connected);
    QCOMPARE(m_bus->channel(chip)->isOpen(), connected);
    if (connected) {
        QVERIFY(result.isOk()); // a warning is accepted and not passed on
        QCOMPARE(m_connectionSpy->count(), 1);
        QCOMPARE(m_state->firmwareVersion(), DeviceVersion(3, 7));
    } else {
        QCOMPARE(result.message(), QString("Unsupported device 17."));
        QCOMPARE(m_connectionSpy->count(), 0);
        QCOMPARE(m_state->firmwareVersion(), DeviceVersion(0, 0));
    }
}

void tst_USBConnectionState::failingStatusAfterOpenIsAnError()
{
    const int chip = plug("ZKah01701");
    m_state->onTimeout();
    m_bus->failCall(QStringLiteral("getStatus"), Ftdi::IoError);
    const DeviceResult result = m_state->connectDevice(m_state->availableDevices()[0], 500000, 500);
    QCOMPARE(result.kind(), DeviceResult::Error);
    QVERIFY(result.message().contains(QStringLiteral("Communication error")));
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_bus->channel(chip)->isOpen());
    QCOMPARE(m_connectionSpy->count(), 0);
}

void tst_USBConnectionState::connectingNoDeviceIsAnError()
{
    // Not connected, and while connected: the error leaves the connection untouched.
    plug("ZKah01701");
    m_state->onTimeout();
    const DeviceResult idle = m_state->connectDevice(DevicePtr(), 500000, 500);
    QCOMPARE(idle.kind(), DeviceResult::Error);
    QCOMPARE(idle.source(), 3);
    QCOMPARE(idle.code(), 0u);
    QCOMPARE(idle.message(), QString("No device to connect to."));
    QVERIFY(!m_state->isConnected());

    const DevicePtr device = m_state->availableDevices().value(0);
    QVERIFY(m_state->connectDevice(device, 500000, 500).isOk());
    QCOMPARE(m_connectionSpy->count(), 1);
    const DeviceResult connected = m_state->connectDevice(DevicePtr(), 500000, 500);
    QCOMPARE(connected.message(), QString("No device to connect to."));
    QCOMPARE(m_connectionSpy->count(), 1);
    QVERIFY(m_state->isConnected());
    QCOMPARE(m_state->device(), device);
}

void tst_USBConnectionState::disconnect()
{
    const int chip = plug("ZKah01701");
    m_state->disconnectDevice(); // not connected: nothing
    QCOMPARE(m_connectionSpy->count(), 0);

    m_state->onTimeout();
    QVERIFY(m_state->connectDevice(m_state->availableDevices()[0], 500000, 500).isOk());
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
