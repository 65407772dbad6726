// The firmware check and update at connection against the simulated bootloader: every outcome
// of the check with its message and whether the connection stays, an accepted update with its
// progress texts and the calibration block kept, failures at each step, the calibration kept on
// disk when the instrument is unplugged before its write-back and written back at its next
// connection (a link or FIFO in its place is no copy, never followed nor waited on), the device
// packages in the data directory and the package lock (also after a process that crashed
// holding it).

#include "update/BootloaderDeviceInformation.h"
#include "update/BootloaderHexData.h"
#include "update/BootloaderSecretSettings.h"
#include "update/PackageAppData.h"
#include "update/PackageFirmwareUpdater.h"
#include "update/PackageFirmwareUpdaterDialog.h"
#include "update/TarsilPackageCustomJob.h"

#include "BootloaderPackageEncoder.h"
#include "TestConnect.h"
#include "TestDialogs.h"
#include "TestFifoGuard.h"
#include "TestWait.h"

#include "device/DeviceHandshakeProtocol.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceProtocolSettings.h"
#include "device/TarsilApplicationTraits.h"
#include "device/USBConnectionState.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimInstrumentWithBootloader.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilCommands.h"

#include <QApplication>
#include <QDataStream>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kPageSize = 128;
const QString kWeb = QStringLiteral("\nCheck for updates online or visit www.orvane.com.");
const QString kInUse = QStringLiteral(
    "The update repository is in use.\nUnable to perform firmware update at this stage. Please, try again later.");
const QString kRequiredQuestion =
    QStringLiteral("4 Firmware update: The target device requires new firmware.\nUpdate firmware now?");
const QString kOptionalQuestion =
    QStringLiteral("4 Firmware update: New firmware is available for the target device.\nUpdate firmware now?");
const QString kKept = QStringLiteral(
    "\nThe calibration data of the device is kept on this computer and written back at its next connection.");
const QStringList kRestoreSteps{QStringLiteral("The last firmware update of this device did not finish.\n"
                                               "Restoring its calibration data."),
                                QStringLiteral("Calibration data restored!")};

QByteArray hexImage(int bytes, int seed)
{
    QByteArray text;
    for (int address = 0; address < bytes; address += 16) {
        const int count = qMin(16, bytes - address);
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data.append(char((address + i + seed) & 0xFF));
        text += QStringLiteral(":%1%2").arg(count, 2, 16, QLatin1Char('0')).arg(address, 4, 16, QLatin1Char('0')).toLatin1()
            + "00" + data.toHex() + "00\n";
    }
    return text + ":00000001FF\n";
}

// A package file as it lies in the data directory.
QByteArray packageFile(int major, int minor, const QByteArray& image = hexImage(300, 7))
{
    using namespace BootloaderPackageEncoder;
    return package(singleBody(major, minor, QDate(2026, 3, 4), image), BootloaderSecretSettings().packageKey());
}

BootloaderDeviceInformation information(int product, int major, int minor)
{
    BootloaderDeviceInformation info;
    info.name = QStringLiteral("Instrument");
    info.serialNumber = QStringLiteral("ZKah01501");
    info.productCode = product;
    info.variant = 1;
    info.majorVersion = major;
    info.minorVersion = minor;
    info.buildYear = 2020;
    info.buildMonth = 1;
    info.buildDay = 2;
    return info;
}

bool isPacketProtocol(DeviceDriver* driver)
{
    return bool(boost::dynamic_pointer_cast<DevicePacketProtocol>(driver->protocol(0)));
}

// A Tarsil I calibration that differs from the defaults.
QByteArray calibratedTarsilI(double offset)
{
    Tarsil_I_DriverUserData calibration;
    calibration.setZeroOffset(1, 0, 2, offset);
    calibration.setScaleCorrection(0, 1, 3, 0.5);
    return calibration.toRawData();
}

int countRequests(const FtdiSimPacketInstrument& instrument, quint8 command)
{
    int count = 0;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests())
        count += request.command == command ? 1 : 0;
    return count;
}

// Answers like TestDialogs, and runs the hook (once) while the question is asked: what the user
// or a timer could do in the question's own event loop.
class HookedDialogs : public TestDialogs
{
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override
    {
        if (hook) {
            const std::function<void()> run = hook;
            hook = std::function<void()>();
            run();
        }
        return TestDialogs::message(parent, icon, title, text, buttons, defaultButton);
    }

    std::function<void()> hook;
};

// Runs the updater's check on the open driver as the connection state does (startCheck) and
// returns its answer, waited for with the event loop running.
DeviceResult runCheck(PackageFirmwareUpdater* updater, const DevicePtr& device, DeviceDriver* driver)
{
    bool answered = false;
    DeviceResult answer;
    updater->startCheck(device, driver, DeviceITraitsPtr(new TarsilApplicationTraits), 0,
                        [&](const DeviceResult& result) {
                            answered = true;
                            answer = result;
                        });
    TestWait::until([&] { return answered; }, TestWait::LimitMs);
    if (!answered) {
        updater->cancelCheck();
        return DeviceResult::error(QStringLiteral("The check did not answer within the limit."));
    }
    return answer;
}

} // namespace

Q_DECLARE_METATYPE(DeviceResult::Kind)

class tst_PackageFirmwareUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkOutcomes_data();
    void checkOutcomes();
    void protocolFailureAndExitFailure();
    void attemptNeverWaits_data();
    void attemptNeverWaits();
    void endDuringTheQuestion_data();
    void endDuringTheQuestion();
    void acceptedUpdate();
    void secondaryImages();
    void updateFailures_data();
    void updateFailures();
    void calibrationKeptPerInstrument();
    void calibrationStoreEntries_data();
    void calibrationStoreEntries();
    void interruptedUpdate_data();
    void interruptedUpdate();
    void writeBackRefused();
    void devicePackageFiles();
    void lock();
    void lockLeftByCrashedProcess();

private:
    // Plugs a simulated instrument with the serial number holding the information block.
    void plug(const QString& serial, const BootloaderDeviceInformation& info);
    DevicePtr device() const;
    void storePackage(int product, const QByteArray& bytes);
    // A new updater with its job and connection state, as after a restart of the program.
    void makeUpdater();
    QString calibrationDirectory() const { return m_home.path() + QStringLiteral("/calibration"); }

    QTemporaryDir m_home;
    FtdiSimBusPtr m_bus;
    boost::shared_ptr<FtdiSimBootloader> m_model;
    int m_chipId = -1; // of the instrument plug() plugged
    std::unique_ptr<TestDialogs> m_dialogs;
    std::unique_ptr<USBConnectionState> m_state;
    boost::shared_ptr<TarsilPackageCustomJob> m_job;
    boost::shared_ptr<PackageFirmwareUpdater> m_updater;
};

void tst_PackageFirmwareUpdater::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
    qRegisterMetaType<DeviceResult::Kind>();
}

void tst_PackageFirmwareUpdater::init()
{
    m_bus = FtdiSimBus::install();
    m_dialogs.reset(new TestDialogs);
    makeUpdater();
    QDir(PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory()).removeRecursively();
    QFile::remove(calibrationDirectory());
    QDir(calibrationDirectory()).removeRecursively();
}

void tst_PackageFirmwareUpdater::makeUpdater()
{
    m_state.reset();
    m_updater.reset();
    m_job.reset(new TarsilPackageCustomJob(calibrationDirectory()));
    m_updater.reset(new PackageFirmwareUpdater(nullptr, m_job, QStringLiteral("Tarsil"), QString(), false));
    m_state.reset(new USBConnectionState);
    m_state->setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
    m_state->setUpdater(m_updater);
}

void tst_PackageFirmwareUpdater::cleanup()
{
    DeviceProtocolSettings::instance().restoreDefaults();
    PackageAppData::unlock();
    m_state.reset();
    m_updater.reset();
    m_job.reset();
    m_dialogs.reset();
    m_model.reset();
    m_bus.reset();
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_PackageFirmwareUpdater::plug(const QString& serial, const BootloaderDeviceInformation& info)
{
    m_model.reset(new FtdiSimBootloader(kPageSize));
    const BootloaderSecretSettings secrets;
    m_model->setUnlockTexts(secrets.enterUnlockText().toLatin1(), secrets.writeUnlockText().toLatin1());
    m_model->setInformationPage(info.toBlock(kPageSize));
    m_chipId = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, serial, QStringLiteral("Instrument"), m_model));
    QVERIFY(m_chipId >= 0);
}

DevicePtr tst_PackageFirmwareUpdater::device() const
{
    const QVector<DevicePtr> devices = USBConnectionState::enumerateDevices(false);
    return devices.size() == 1 ? devices.first() : DevicePtr();
}

void tst_PackageFirmwareUpdater::storePackage(int product, const QByteArray& bytes)
{
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out << bytes;
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).writeFirmwarePackage(DeviceProductId(product, 1), file));
}

void tst_PackageFirmwareUpdater::checkOutcomes_data()
{
    QTest::addColumn<int>("product"); // in the information block; the serial number says 15
    QTest::addColumn<int>("deviceMajor");
    QTest::addColumn<int>("deviceMinor");
    QTest::addColumn<QByteArray>("package"); // "none" for no file
    QTest::addColumn<bool>("locked");
    QTest::addColumn<int>("answer");
    QTest::addColumn<DeviceResult::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("question");

    const QByteArray none("none");
    const QByteArray garbage = QByteArray("not a package");
    const int no = QMessageBox::No;
    // The Alto (15, 1) needs major version 1: 0.x must be updated, 1.x may be.
    const QString m = QStringLiteral("Unsupported firmware version 0.4 on target device.");
    const DeviceResult::Kind ok = DeviceResult::Success, warn = DeviceResult::Warning, err = DeviceResult::Error;

    QTest::newRow("unsupported product") << 99 << 1 << 0 << packageFile(1, 2) << false << no << err
                                         << QStringLiteral("Unsupported device 009901.") << QString();
    QTest::newRow("newer firmware") << 15 << 2 << 3 << packageFile(1, 2) << false << no << err
                                    << QStringLiteral("Unsupported firmware version 2.3 on target device.\n"
                                                      "Please, update Tarsil.")
                                    << QString();
    QTest::newRow("required, locked") << 15 << 0 << 4 << packageFile(1, 2) << true << no << err
                                      << m + QLatin1Char('\n') + kInUse << QString();
    QTest::newRow("optional, locked") << 15 << 1 << 4 << packageFile(1, 5) << true << no << warn << kInUse
                                      << QString();
    QTest::newRow("required, no package") << 15 << 0 << 4 << none << false << no << err
                                          << m + QStringLiteral("\nThe latest firmware package is not available.") + kWeb
                                          << QString();
    QTest::newRow("optional, no package") << 15 << 1 << 4 << none << false << no << ok << QString() << QString();
    QTest::newRow("required, corrupt package")
        << 15 << 0 << 4 << garbage << false << no << err
        << m + QStringLiteral("\nThe firmware package file is corrupt.") + kWeb << QString();
    QTest::newRow("required, empty package") << 15 << 0 << 4 << QByteArray() << false << no << err
                                             << m + QStringLiteral("\nThe firmware package file is corrupt.") + kWeb
                                             << QString();
    QTest::newRow("optional, corrupt package") << 15 << 1 << 4 << garbage << false << no << warn
                                               << QStringLiteral("The firmware package file is corrupt.") + kWeb
                                               << QString();
    QTest::newRow("required, package too old")
        << 15 << 0 << 4 << packageFile(0, 9) << false << no << err
        << m + QStringLiteral("\nThe latest firmware package is not available.") + kWeb << QString();
    QTest::newRow("optional, package too old")
        << 15 << 1 << 4 << packageFile(0, 9) << false << no << warn
        << QStringLiteral("Unsupported firmware version 1.4 on target device.\n"
                          "The latest firmware package is not available.")
               + kWeb
        << QString();
    QTest::newRow("required, package too new")
        << 15 << 0 << 4 << packageFile(2, 0) << false << no << err
        << m + QStringLiteral("\nThe latest firmware requires an update of Tarsil, first.") + kWeb << QString();
    QTest::newRow("optional, package too new")
        << 15 << 1 << 4 << packageFile(2, 0) << false << no << warn
        << QStringLiteral("Unsupported firmware version 1.4 on target device.\n"
                          "The latest firmware requires an update of Tarsil, first.")
               + kWeb
        << QString();
    QTest::newRow("same version") << 15 << 1 << 4 << packageFile(1, 4) << false << no << ok << QString() << QString();
    QTest::newRow("device newer than package") << 15 << 1 << 7 << packageFile(1, 4) << false << no << ok << QString()
                                               << QString();
    QTest::newRow("required, answered no")
        << 15 << 0 << 4 << packageFile(1, 2) << false << no << err
        << m + QStringLiteral("\nThe firmware on the target device must be updated.") << kRequiredQuestion;
    QTest::newRow("optional, answered no") << 15 << 1 << 4 << packageFile(1, 5) << false << no << ok << QString()
                                           << kOptionalQuestion;
}

void tst_PackageFirmwareUpdater::checkOutcomes()
{
    QFETCH(int, product);
    QFETCH(int, deviceMajor);
    QFETCH(int, deviceMinor);
    QFETCH(QByteArray, package);
    QFETCH(bool, locked);
    QFETCH(int, answer);
    QFETCH(DeviceResult::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, question);

    plug(QStringLiteral("ZKah01501"), information(product, deviceMajor, deviceMinor));
    if (package != "none")
        storePackage(product, package);
    if (locked)
        QVERIFY(PackageAppData::tryLock());
    m_dialogs->answer = QMessageBox::StandardButton(answer);

    // The answer of the check itself, then the same check through the connection state.
    const DevicePtr dev = device();
    QVERIFY(dev);
    DeviceDriver driver;
    driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    QVERIFY(driver.open(dev, 500000).isOk());
    const DeviceResult result = runCheck(m_updater.get(), dev, &driver);
    driver.close();
    QCOMPARE(result.kind(), kind);
    if (kind != DeviceResult::Success) {
        QCOMPARE(result.source(), int(DeviceResult::SourceProgram));
        QCOMPARE(result.message(), text);
    }
    QCOMPARE(m_dialogs->messages, question.isEmpty() ? QStringList() : QStringList{question});

    // The attempt's end carries the check's answer; a connection made is announced with the
    // version read, a refused one leaves nothing.
    m_dialogs->messages.clear();
    QSignalSpy status(m_state.get(), &USBConnectionState::connectionStatusChanged);
    QSignalSpy finished(m_state.get(), &USBConnectionState::connectFinished);
    const DeviceResult ended = TestConnect::connect(m_state.get(), device());
    QCOMPARE(ended.kind(), kind);
    if (kind != DeviceResult::Success)
        QCOMPARE(ended.message(), text);
    QCOMPARE(m_dialogs->messages, question.isEmpty() ? QStringList() : QStringList{question});
    const bool connected = kind != DeviceResult::Error;
    QCOMPARE(m_state->isConnected(), connected);
    QCOMPARE(status.count(), connected ? 1 : 0);
    QCOMPARE(m_state->productId(), connected ? DeviceProductId(15, 1) : DeviceProductId());
    QCOMPARE(m_state->firmwareVersion(), connected ? DeviceVersion(deviceMajor, deviceMinor) : DeviceVersion(0, 0));
    QCOMPARE(finished.count(), 1);

    // Nothing was programmed.
    QVERIFY(!m_model->commandBytes().contains('\x04'));
    QVERIFY(m_model->pages().isEmpty());
}

void tst_PackageFirmwareUpdater::protocolFailureAndExitFailure()
{
    plug(QStringLiteral("ZKah01501"), information(15, 0, 4));
    DeviceDriver driver;
    driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);

    // A closed driver cannot send the bootloader its exit command.
    DeviceResult result = runCheck(m_updater.get(), device(), &driver);
    QCOMPARE(result.kind(), DeviceResult::Error);
    QCOMPARE(result.message(), QStringLiteral("Unable to exit bootloader."));

    // A block whose trailer is wrong is returned as corrupt data.
    QVERIFY(driver.open(device(), 500000).isOk());
    m_model->setInformationTrailer(QByteArray::fromHex("0000"));
    result = runCheck(m_updater.get(), device(), &driver);
    QCOMPARE(result.message(), QStringLiteral("Unable to get device information. Please, try again."));
    QCOMPARE(result.kind(), DeviceResult::Error);

    // The exchanges return the protocol's failures too (a rejected status here).
    m_model->setInformationTrailer(QByteArray::fromHex("ffff"));
    m_model->setStatus(0x14, 5);
    result = runCheck(m_updater.get(), device(), &driver);
    QCOMPARE(result.kind(), DeviceResult::Error);
    QCOMPARE(result.message(), QStringLiteral("Unable to get device information. Please, try again."));

    // Through the connection state: the connection is closed.
    driver.close();
    QCOMPARE(TestConnect::connect(m_state.get(), device()).message(),
             QStringLiteral("Unable to get device information. Please, try again."));
    QVERIFY(!m_state->isConnected());
}

void tst_PackageFirmwareUpdater::attemptNeverWaits_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("unplug") << "unplug";
    QTest::newRow("second start") << "second start";
}

void tst_PackageFirmwareUpdater::attemptNeverWaits()
{
    // An instrument that does not answer the information read, with a reply time-out longer
    // than any test: startConnecting returns at once and the event loop goes on while the
    // attempt waits. Whatever ends it ends it at once, with one failure and nothing announced;
    // the read's request still waiting is dropped, and its late end does nothing.
    QFETCH(QString, end);
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs * 10;
    plug(QStringLiteral("ZKah01501"), information(15, 1, 4));
    const int chip = m_chipId;
    m_model->setMuted(0x12, true);
    QSignalSpy status(m_state.get(), &USBConnectionState::connectionStatusChanged);
    QSignalSpy finished(m_state.get(), &USBConnectionState::connectFinished);

    bool handledWhileWaiting = false;
    m_state->startConnecting(device(), 500000, 0);
    QVERIFY(m_state->isConnecting());
    QTRY_VERIFY_WITH_TIMEOUT(m_model->commandBytes().endsWith('\x12'), TestWait::LimitMs);
    QTimer::singleShot(0, this, [&] { handledWhileWaiting = m_state->isConnecting(); });
    QTRY_VERIFY_WITH_TIMEOUT(handledWhileWaiting, TestWait::LimitMs);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!m_state->isConnected());

    QString message = USBConnectionState::cancelledMessage();
    if (end == QLatin1String("cancel")) {
        m_state->cancelConnecting();
    } else if (end == QLatin1String("disconnect")) {
        m_state->disconnectDevice();
    } else if (end == QLatin1String("unplug")) {
        m_bus->unplug(chip);
        m_state->onTimeout();
        message = QStringLiteral("Device not found");
    } else {
        m_model->setMuted(0x12, false);
        m_state->startConnecting(device(), 500000, 0);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().value<DeviceResult>().message(), message);
    // The request that waited for its reply was given up at once, not at its time-out.
    QVERIFY(!m_state->driver()->protocol(0)->isRunning() || end == QLatin1String("second start"));

    if (end == QLatin1String("second start")) {
        QVERIFY(m_state->isConnecting());
        QVERIFY(finished.wait(TestWait::LimitMs));
        QVERIFY(finished.last().first().value<DeviceResult>().isOk());
        QCOMPARE(status.count(), 1);
        QVERIFY(m_state->isConnected());
        QCOMPARE(m_state->firmwareVersion(), DeviceVersion(1, 4));
        return;
    }
    QVERIFY(!m_state->isConnecting());
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_state->driver()->device());
    QCOMPARE(status.count(), 0);

    // Plugged in and answering again, the instrument connects; nothing of the first attempt
    // gets in the way.
    if (end == QLatin1String("unplug"))
        QVERIFY(m_bus->replug(chip));
    m_model->setMuted(0x12, false);
    m_state->startConnecting(device(), 500000, 0);
    QVERIFY(finished.wait(TestWait::LimitMs));
    QCOMPARE(finished.count(), 2);
    QVERIFY(finished.last().first().value<DeviceResult>().isOk());
    QCOMPARE(status.count(), 1);
    QVERIFY(m_state->isConnected());
}

void tst_PackageFirmwareUpdater::endDuringTheQuestion_data()
{
    QTest::addColumn<int>("major");      // 0: the update is required, 1: optional
    QTest::addColumn<QString>("end");    // what happens while the question is asked
    QTest::addColumn<QString>("message"); // the attempt's end; empty: the cancel text

    const QString mustUpdate = QStringLiteral("Unsupported firmware version 0.4 on target device.\n"
                                              "The firmware on the target device must be updated.");
    QTest::newRow("cancel, optional") << 1 << "cancel" << QString();
    QTest::newRow("cancel, required") << 0 << "cancel" << mustUpdate;
    QTest::newRow("disconnect, optional") << 1 << "disconnect" << QString();
    QTest::newRow("unplug, optional") << 1 << "unplug" << QStringLiteral("Device not found");
    QTest::newRow("second start, optional") << 1 << "second start" << QString();
}

void tst_PackageFirmwareUpdater::endDuringTheQuestion()
{
    // The question runs to its end (answered No here): the attempt ends only once the check has
    // returned, with the check's own error when it has one. A start made meanwhile follows.
    QFETCH(int, major);
    QFETCH(QString, end);
    QFETCH(QString, message);
    if (message.isEmpty())
        message = USBConnectionState::cancelledMessage();
    plug(QStringLiteral("ZKah01501"), information(15, major, 4));
    storePackage(15, packageFile(1, 5));
    HookedDialogs dialogs;
    dialogs.answer = QMessageBox::No;
    QSignalSpy status(m_state.get(), &USBConnectionState::connectionStatusChanged);
    QSignalSpy finished(m_state.get(), &USBConnectionState::connectFinished);
    bool stillOpen = false;
    dialogs.hook = [&] {
        if (end == QLatin1String("cancel"))
            m_state->cancelConnecting();
        else if (end == QLatin1String("disconnect"))
            m_state->disconnectDevice();
        else if (end == QLatin1String("unplug")) {
            m_bus->unplug(m_chipId);
            m_state->onTimeout();
        } else
            m_state->startConnecting(device(), 500000, 0);
        stillOpen = m_state->isConnecting() && m_state->driver()->device() && finished.isEmpty();
    };
    m_state->startConnecting(device(), 500000, 0);
    QVERIFY(finished.wait(TestWait::LimitMs));
    QVERIFY(stillOpen);
    QCOMPARE(dialogs.messages.count(), 1);
    QCOMPARE(finished.first().first().value<DeviceResult>().message(), message);
    QCOMPARE(status.count(), 0);

    if (end == QLatin1String("second start")) {
        QVERIFY(m_state->isConnecting());
        QVERIFY(finished.wait(TestWait::LimitMs));
        QVERIFY(finished.last().first().value<DeviceResult>().isOk());
        QCOMPARE(dialogs.messages.count(), 2);
        QVERIFY(m_state->isConnected());
        QCOMPARE(status.count(), 1);
        return;
    }
    QVERIFY(!m_state->isConnecting());
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_state->driver()->device());
}

void tst_PackageFirmwareUpdater::acceptedUpdate()
{
    // A Tarsil I (needs major 1) on firmware 0.3, a package 1.2 in the data directory.
    plug(QStringLiteral("ZKah00401"), information(4, 0, 3));
    const QByteArray image = hexImage(300, 7);
    storePackage(4, packageFile(1, 2, image));
    Tarsil_I_DriverUserData calibration;
    calibration.setZeroOffset(1, 0, 2, -12.34);
    calibration.setScaleCorrection(0, 1, 3, 0.5);
    const QByteArray block = calibration.toRawData();
    m_model->setUserData(0x44, 0x25, block);
    m_dialogs->answer = QMessageBox::Yes;

    QStringList steps;
    bool dialogVisible = false;
    bool copyWhileUploading = false;
    const QString copy = m_job->pendingPath(QStringLiteral("ZKah00401"));
    connect(m_updater.get(), &PackageFirmwareUpdater::dialogCreated, this,
            [&](PackageFirmwareUpdaterDialog* dialog) {
                QVERIFY(!dialog->progressBar());
                connect(dialog, &PackageFirmwareUpdaterDialog::messageChanged, this, [&, dialog](const QString& text) {
                    steps << text;
                    dialogVisible = dialogVisible || dialog->isVisible();
                    if (text.endsWith(QStringLiteral("Uploading new firmware.")))
                        copyWhileUploading = QFile::exists(copy);
                });
            });

    const DeviceResult result = TestConnect::connect(m_state.get(), device());
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QVERIFY(m_state->isConnected());
    QVERIFY(isPacketProtocol(m_state->driver()));
    // The connection goes on with the version the instrument runs now.
    QVERIFY(m_state->firmwareVersion() == DeviceVersion(1, 2));
    QCOMPARE(m_dialogs->messages, QStringList{kRequiredQuestion});
    QCOMPARE(steps, (QStringList{QStringLiteral("The firmware will now be updated."),
                                 QStringLiteral("The firmware will now be updated.\nEntering the bootloader."),
                                 QStringLiteral("The firmware will now be updated.\nUploading new firmware."),
                                 QStringLiteral("Update completed!")}));
    QVERIFY(dialogVisible);
    QVERIFY(BootloaderHexData(image).verify(m_model->programmedImage()));

    // The calibration block read before the bootloader is written back after it, unchanged.
    QList<quint8> userDataCommands;
    QByteArray written;
    for (const FtdiSimBootloader::Command& command : m_model->commands()) {
        if (command.command == 0x44 || command.command == 0x25)
            userDataCommands << command.command;
        if (command.command == 0x25)
            written = command.payload;
    }
    QCOMPARE(userDataCommands, (QList<quint8>{0x44, 0x25}));
    QCOMPARE(written, block);
    QCOMPARE(m_model->userData(), block); // the bootloader erased it, the write-back restored it
    // The block waited on disk while the bootloader ran and went once the instrument took it.
    QVERIFY(copyWhileUploading);
    QVERIFY(!QFile::exists(copy));
    const QByteArray trace = m_model->commandBytes();
    QVERIFY(trace.indexOf('\x44') < trace.indexOf('\x04'));
    QVERIFY(trace.lastIndexOf('\x25') > trace.lastIndexOf('\x03'));

    // Connecting again: the device reports the package's version and nothing is asked.
    m_dialogs->messages.clear();
    m_model->clearLog();
    QVERIFY(TestConnect::connect(m_state.get(), device()).isOk());
    QVERIFY(m_state->firmwareVersion() == DeviceVersion(1, 2));
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(!m_model->commandBytes().contains('\x04'));
}

void tst_PackageFirmwareUpdater::secondaryImages()
{
    // An instrument without a calibration block (17, 1 needs major 3): the package carries two
    // secondary images, written over the packet protocol after the bootloader handed over.
    plug(QStringLiteral("ZKah01701"), information(17, 2, 0));
    m_model->setSecondaryPageSize(32);
    const QByteArray image = hexImage(200, 3);
    using namespace BootloaderPackageEncoder;
    const QVector<Secondary> secondaries{{1, QStringLiteral("fpga"), 4, 32, 2, QByteArray(70, 'a')},
                                         {2, QStringLiteral("dsp"), 20, 32, 2, QByteArray(40, 'b')}};
    storePackage(17, package(listBody(3, 1, QDate(2026, 3, 4), image, secondaries),
                             BootloaderSecretSettings().packageKey()));
    m_dialogs->answer = QMessageBox::Yes;

    QStringList steps;
    bool barShown = false;
    connect(m_updater.get(), &PackageFirmwareUpdater::dialogCreated, this,
            [&](PackageFirmwareUpdaterDialog* dialog) {
                barShown = dialog->progressBar() != nullptr;
                connect(dialog, &PackageFirmwareUpdaterDialog::messageChanged, this,
                        [&](const QString& text) { steps << text; });
            });

    const DeviceResult result = TestConnect::connect(m_state.get(), device());
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QVERIFY(barShown);
    QVERIFY(isPacketProtocol(m_state->driver()));
    QCOMPARE(steps, (QStringList{QStringLiteral("The firmware will now be updated."),
                                 QStringLiteral("The firmware will now be updated.\nEntering the bootloader."),
                                 QStringLiteral("The firmware will now be updated.\nUploading new firmware."),
                                 QStringLiteral("Preparing to update secondary firmware.\nExiting the bootloader."),
                                 QStringLiteral("Updating secondary firmware.\nBusy uploading data."),
                                 QStringLiteral("Update completed!")}));
    QVERIFY(BootloaderHexData(image).verify(m_model->programmedImage()));
    QVERIFY(m_model->secondaryFinished());
    const QMap<int, QByteArray> pages = m_model->secondaryPages();
    QVERIFY(pages.contains(4) && pages.contains(20));
    QCOMPARE(pages.value(4), QByteArray(32, 'a'));
    QCOMPARE(pages.value(20).left(32), QByteArray(32, 'b'));

    const QByteArray trace = m_model->commandBytes();
    QVERIFY(trace.contains('\x07'));
    QVERIFY(trace.indexOf('\x03', trace.indexOf('\x04')) < 0); // no plain exit after entering

    QVERIFY(TestConnect::connect(m_state.get(), device()).isOk());
    QVERIFY(m_state->firmwareVersion() == DeviceVersion(3, 1));
}

void tst_PackageFirmwareUpdater::updateFailures_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("failCommand");  // forced status 5 for this command, 0 for none
    QTest::addColumn<bool>("entered");     // the bootloader was entered before the failure
    QTest::addColumn<bool>("noCopy");      // the calibration's copy cannot be stored
    QTest::addColumn<QString>("text");     // the message's start, empty: any

    QTest::newRow("invalid HEX image") << QByteArray(":10000000zz\n") << 0 << false << false << QString();
    QTest::newRow("calibration not readable")
        << hexImage(300, 1) << 0x44 << false << false
        << QStringLiteral("Unable to read the calibration data of the device: ");
    QTest::newRow("calibration copy not stored")
        << hexImage(300, 1) << 0 << false << true
        << QStringLiteral("Unable to keep a copy of the calibration data of the device in \"");
    QTest::newRow("information block write fails") << hexImage(300, 1) << 0x18 << true << false << QString();
    QTest::newRow("page commit fails") << hexImage(300, 1) << 0x17 << true << false << QString();
}

void tst_PackageFirmwareUpdater::updateFailures()
{
    QFETCH(QByteArray, image);
    QFETCH(int, failCommand);
    QFETCH(bool, entered);
    QFETCH(bool, noCopy);
    QFETCH(QString, text);

    if (noCopy)
        QVERIFY(QFile(calibrationDirectory()).open(QIODevice::WriteOnly)); // a file where the folder goes
    plug(QStringLiteral("ZKah00401"), information(4, 0, 3));
    storePackage(4, packageFile(1, 2, image));
    const QByteArray block = Tarsil_I_DriverUserData().toRawData();
    m_model->setUserData(0x44, 0x25, block);
    if (failCommand)
        m_model->setStatus(quint8(failCommand), 5);
    m_dialogs->answer = QMessageBox::Yes;
    const QByteArray information = m_model->informationPage();

    const DeviceResult result = TestConnect::connect(m_state.get(), device());
    QCOMPARE(result.kind(), DeviceResult::Error);
    QVERIFY(!result.message().isEmpty());
    QVERIFY2(result.message().startsWith(text), qPrintable(result.message()));
    // Once the calibration was read, it is kept until the instrument has it back.
    QCOMPARE(result.message().endsWith(kKept), entered);
    QCOMPARE(m_job->hasPendingData(device()), entered);
    QVERIFY(!m_state->isConnected());
    QVERIFY(!m_state->driver()->device());
    // The packet protocol is on top again in every case: popped when the handshake was pushed,
    // left alone when it was not.
    QVERIFY(isPacketProtocol(m_state->driver()));

    const QByteArray trace = m_model->commandBytes();
    QCOMPARE(trace.contains('\x04'), entered);
    QVERIFY(!trace.contains('\x25')); // no calibration written after a failure
    if (!entered) {
        QVERIFY(m_model->pages().isEmpty());
        QCOMPARE(m_model->informationPage(), information);
    }
    if (image.startsWith(":10000000zz"))
        QVERIFY(!trace.contains('\x44')); // refused before anything was asked of the instrument
    QFile::remove(calibrationDirectory());
}

void tst_PackageFirmwareUpdater::calibrationKeptPerInstrument()
{
    // The job on its own, on an open Tarsil I: what it reads waits on disk, per serial number,
    // until an instrument confirmed the write-back, and only that instrument gets it.
    plug(QStringLiteral("ZKah00401"), information(4, 0, 3));
    DeviceDriver driver;
    driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    QVERIFY(driver.open(device(), 500000).isOk());
    const QByteArray calibration = calibratedTarsilI(5.0);
    TarsilPackageCustomJob job(calibrationDirectory());
    const QString copy = job.pendingPath(QStringLiteral("ZKah00401"));

    // Nothing read, nothing written: a refused read and a short reply.
    m_model->setUserData(0x44, 0x25, calibration);
    m_model->setStatus(0x44, 5);
    QVERIFY_EXCEPTION_THROWN(job.beforeUpdate(&driver), DeviceResult);
    m_model->clearStatus(0x44);
    m_model->setUserData(0x44, 0x25, QByteArray(40, 'x'));
    QVERIFY_EXCEPTION_THROWN(job.beforeUpdate(&driver), DeviceResult);
    QVERIFY(!QFile::exists(copy));
    m_model->clearLog();
    job.afterUpdate(&driver);
    QVERIFY(!m_model->commandBytes().contains('\x25'));

    // A block read waits on disk, also for a job made later (the program restarted), and is
    // written back once: a second afterUpdate writes nothing more.
    m_model->setUserData(0x44, 0x25, calibration);
    job.beforeUpdate(&driver);
    QVERIFY(QFile::exists(copy));
    QVERIFY(job.hasPendingData(device()));
    QVERIFY(TarsilPackageCustomJob(calibrationDirectory()).hasPendingData(device()));

    // Another instrument of the same model never gets it, and a copy that was damaged is
    // written nowhere.
    const boost::shared_ptr<FtdiSimBootloader> otherModel(new FtdiSimBootloader(kPageSize));
    otherModel->setUserData(0x44, 0x25, QByteArray(100, char(0xFF)));
    QVERIFY(m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah004010002"),
                                                   QStringLiteral("Instrument"), otherModel))
            >= 0);
    DevicePtr other;
    for (const DevicePtr& candidate : USBConnectionState::enumerateDevices(false))
        other = candidate->serialNumber() == QStringLiteral("ZKah004010002") ? candidate : other;
    QVERIFY(other);
    QVERIFY(!job.hasPendingData(other));
    DeviceDriver otherDriver;
    otherDriver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    QVERIFY(otherDriver.open(other, 500000).isOk());
    TarsilPackageCustomJob(calibrationDirectory()).afterUpdate(&otherDriver);
    QVERIFY(otherModel->commandBytes().isEmpty());
    otherDriver.close();

    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x01);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    TarsilPackageCustomJob restarted(calibrationDirectory());
    QVERIFY(!restarted.hasPendingData(driver.device()));
    restarted.afterUpdate(&driver);
    QVERIFY(!m_model->commandBytes().contains('\x25'));

    // The copy that a run read is written back, confirmed, and removed.
    job.beforeUpdate(&driver);
    m_model->setUserData(0x44, 0x25, QByteArray(100, char(0xFF)));
    job.afterUpdate(&driver);
    QCOMPARE(m_model->userData(), calibration);
    QVERIFY(!QFile::exists(copy));
    m_model->clearLog();
    job.afterUpdate(&driver);
    QVERIFY(m_model->commandBytes().isEmpty());
    driver.close();

    // Every serial number names a file in the job's folder, which the update data (cleared by a
    // repository import) does not hold.
    for (const QString& serial : {QStringLiteral("ZKah00401/../../x"), QStringLiteral(".."), QStringLiteral("a b\\c")}) {
        const QFileInfo info(job.pendingPath(serial));
        QCOMPARE(info.absolutePath(), calibrationDirectory());
        QVERIFY(!info.fileName().startsWith(QLatin1Char('.')));
    }
    QVERIFY(job.pendingPath(QStringLiteral("ZKah00401")) != job.pendingPath(QStringLiteral("ZKah00401_")));
    QVERIFY(!TarsilPackageCustomJob::defaultDirectory().startsWith(
        PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory() + QLatin1Char('/')));
}

void tst_PackageFirmwareUpdater::calibrationStoreEntries_data()
{
    QTest::addColumn<QString>("entry"); // what lies under the instrument's file name
    QTest::addColumn<bool>("updated");  // the job stores its copy (in place of the entry)

    QTest::newRow("link to a sound copy elsewhere") << "link to copy" << true;
    QTest::newRow("link to a file of the user") << "link to file" << true;
    QTest::newRow("dangling link") << "dangling link" << true;
    QTest::newRow("FIFO") << "fifo" << true;
    QTest::newRow("folder") << "folder" << false;
}

void tst_PackageFirmwareUpdater::calibrationStoreEntries()
{
    // Only a regular file under the instrument's name is its stored calibration: a link is
    // never followed (neither read nor written through), a FIFO is never waited on. Such an
    // entry is no copy: the job reads the instrument and replaces the entry with its copy.
    QFETCH(QString, entry);
    QFETCH(bool, updated);
    const QString serial = QStringLiteral("ZKah00401");
    plug(serial, information(4, 0, 3));
    DeviceDriver driver;
    driver.setProtocol(DeviceIProtocolPtr(new DevicePacketProtocol), 0);
    QVERIFY(driver.open(device(), 500000).isOk());
    const QByteArray calibration = calibratedTarsilI(3.25);
    TarsilPackageCustomJob job(calibrationDirectory());
    const QString copy = job.pendingPath(serial);
    QVERIFY(QDir().mkpath(calibrationDirectory()));

    // A file outside the store that a link may point at: a sound copy for this instrument
    // holding another calibration, or a file of the user's.
    const QString outside = m_home.path() + QStringLiteral("/outside");
    QVERIFY(QDir(outside).removeRecursively() && QDir().mkpath(outside));
    const QString target = outside + QStringLiteral("/elsewhere");
    QByteArray targetBytes = "the user's own file";
    if (entry == QLatin1String("link to copy")) {
        m_model->setUserData(0x44, 0x25, calibratedTarsilI(-99.0));
        TarsilPackageCustomJob(calibrationDirectory()).beforeUpdate(&driver);
        QVERIFY(QFile::rename(copy, target));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        targetBytes = file.readAll();
    } else {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(targetBytes), qint64(targetBytes.size()));
    }
    m_model->setUserData(0x44, 0x25, calibration);
    if (entry.contains(QLatin1String("link")))
        QVERIFY(QFile::link(entry == QLatin1String("dangling link") ? target + QStringLiteral(".none") : target, copy));
    else if (entry == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(copy).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(copy));

    TestFifoGuard guard(copy);
    const bool pending = job.hasPendingData(device());
    QString failure;
    try {
        job.beforeUpdate(&driver);
    } catch (const DeviceResult& result) {
        failure = result.message();
    }
    QVERIFY2(!guard.done(), "the store waited on the FIFO");
    QVERIFY(!pending);

    if (updated) {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QFileInfo info(copy);
        QVERIFY(info.isFile() && !info.isSymLink());
        QVERIFY(TarsilPackageCustomJob(calibrationDirectory()).hasPendingData(device()));
        // The instrument's own calibration goes back after the update, and its copy once the
        // instrument confirmed it.
        m_model->setUserData(0x44, 0x25, QByteArray(100, char(0xFF)));
        job.afterUpdate(&driver);
        QCOMPARE(m_model->userData(), calibration);
        QVERIFY(!QFileInfo::exists(copy) && !QFileInfo(copy).isSymLink());
    } else {
        QVERIFY2(failure.startsWith(QStringLiteral("Unable to keep a copy of the calibration data of the device in \"")),
                 qPrintable(failure));
        QVERIFY(QFileInfo(copy).isDir());
    }
    driver.close();
    // Nothing outside the store was written, and nothing stays beside the copy.
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), targetBytes);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("elsewhere")});
    QCOMPARE(QDir(calibrationDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    QDir(outside).removeRecursively();
}

void tst_PackageFirmwareUpdater::interruptedUpdate_data()
{
    QTest::addColumn<bool>("restart"); // the program ends before the instrument is plugged in again

    QTest::newRow("same program") << false;
    QTest::newRow("program restarted") << true;
}

void tst_PackageFirmwareUpdater::interruptedUpdate()
{
    // A Tarsil I whose bootloader erases the calibration when it programs: the cable is pulled
    // after the image was programmed, before the block was written back.
    QFETCH(bool, restart);
    const QString serial = QStringLiteral("ZKah00401");
    const QByteArray calibration = calibratedTarsilI(-12.34);
    const boost::shared_ptr<FtdiSimPacketInstrument> application(new FtdiSimPacketInstrument);
    const FtdiSimTarsilCommands::Ptr commands = FtdiSimTarsilCommands::tarsil1();
    commands->install(*application);
    commands->setBlock(0x44, calibration);
    const boost::shared_ptr<FtdiSimBootloader> bootloader(new FtdiSimBootloader(kPageSize));
    bootloader->setInformationPage(information(4, 0, 3).toBlock(kPageSize));
    const boost::shared_ptr<FtdiSimInstrumentWithBootloader> instrument(
        new FtdiSimInstrumentWithBootloader(application, bootloader));
    instrument->setUserDataCommands(0x44, 0x25, Tarsil_I_DriverUserData::BlockLength);
    const int chip = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, serial, QStringLiteral("Instrument"), instrument));
    QVERIFY(chip >= 0);
    storePackage(4, packageFile(1, 2));
    m_dialogs->answer = QMessageBox::Yes;

    // Pulled once the bootloader was told to leave: the run is waiting for the new firmware.
    QTimer puller;
    puller.setInterval(5);
    connect(&puller, &QTimer::timeout, this, [&]() {
        const QByteArray trace = bootloader->commandBytes();
        if (trace.contains('\x04') && trace.lastIndexOf('\x03') > trace.lastIndexOf('\x04')) {
            m_bus->unplug(chip);
            puller.stop();
        }
    });
    puller.start();
    const DeviceResult result = TestConnect::connect(m_state.get(), device());
    QVERIFY(!puller.isActive());
    QCOMPARE(result.kind(), DeviceResult::Error);
    QVERIFY2(result.message().endsWith(kKept), qPrintable(result.message()));
    QVERIFY(!m_state->isConnected());
    QVERIFY(instrument->userDataErased());
    QCOMPARE(countRequests(*application, 0x25), 0);
    QVERIFY(QFile::exists(m_job->pendingPath(serial)));

    // Plugged in again: the instrument runs the new firmware, and the calibration goes back
    // before anything else, with the progress window saying so.
    if (restart)
        makeUpdater();
    QVERIFY(m_bus->replug(chip));
    QStringList steps;
    connect(m_updater.get(), &PackageFirmwareUpdater::dialogCreated, this,
            [&](PackageFirmwareUpdaterDialog* dialog) {
                connect(dialog, &PackageFirmwareUpdaterDialog::messageChanged, this,
                        [&](const QString& text) { steps << text; });
            });
    m_dialogs->messages.clear();
    const DeviceResult again = TestConnect::connect(m_state.get(), device());
    QVERIFY2(again.isOk(), qPrintable(again.message()));
    QVERIFY(m_state->isConnected());
    QVERIFY(m_state->firmwareVersion() == DeviceVersion(1, 2));
    QCOMPARE(steps, kRestoreSteps);
    QVERIFY(m_dialogs->messages.isEmpty());
    QCOMPARE(commands->block(0x44), calibration);
    QVERIFY(!instrument->userDataErased());
    QVERIFY(!QFile::exists(m_job->pendingPath(serial)));

    // Written once: the next connection has nothing to restore.
    m_state->disconnectDevice();
    steps.clear();
    QVERIFY(TestConnect::connect(m_state.get(), device()).isOk());
    QVERIFY(steps.isEmpty());
    QCOMPARE(countRequests(*application, 0x25), 1);
}

void tst_PackageFirmwareUpdater::writeBackRefused()
{
    // The new firmware refuses the calibration's write: the update fails, the copy stays, and
    // every connection tries again until the instrument takes it.
    plug(QStringLiteral("ZKah00401"), information(4, 0, 3));
    storePackage(4, packageFile(1, 2));
    const QByteArray calibration = calibratedTarsilI(7.5);
    m_model->setUserData(0x44, 0x25, calibration);
    m_model->setStatus(0x25, 5);
    m_dialogs->answer = QMessageBox::Yes;
    const QString copy = m_job->pendingPath(QStringLiteral("ZKah00401"));

    DeviceResult result = TestConnect::connect(m_state.get(), device());
    QCOMPARE(result.kind(), DeviceResult::Error);
    QVERIFY2(result.message().startsWith(QStringLiteral("Unable to write the calibration data back to the device: ")),
             qPrintable(result.message()));
    QVERIFY(result.message().endsWith(kKept));
    QVERIFY(!m_state->isConnected());
    QVERIFY(QFile::exists(copy));
    QCOMPARE(m_model->userData(), QByteArray(100, char(0xFF)));

    // The instrument runs the new firmware now, and still refuses.
    result = TestConnect::connect(m_state.get(), device());
    QCOMPARE(result.kind(), DeviceResult::Error);
    QVERIFY(result.message().startsWith(QStringLiteral("Unable to write the calibration data back to the device: ")));
    QVERIFY(result.message().endsWith(kKept));
    QVERIFY(!m_state->isConnected());
    QVERIFY(QFile::exists(copy));

    m_model->clearStatus(0x25);
    m_dialogs->messages.clear();
    QVERIFY(TestConnect::connect(m_state.get(), device()).isOk());
    QCOMPARE(m_model->userData(), calibration);
    QVERIFY(!QFile::exists(copy));
    QVERIFY(m_dialogs->messages.isEmpty());
}

void tst_PackageFirmwareUpdater::devicePackageFiles()
{
    QCOMPARE(PackageAppData::deviceKeyText(DeviceProductId(4, 1)), QStringLiteral("000401"));
    QCOMPARE(PackageAppData::deviceKeyText(DeviceProductId(125, 3)), QStringLiteral("012503"));
    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    QCOMPARE(data.dataDirectory(), m_home.path() + QStringLiteral("/data/Orvane/Tarsil"));
    QVERIFY(QDir(data.dataDirectory()).exists());
    const DeviceProductId id(15, 1);
    QCOMPARE(data.firmwarePackagePath(id), data.dataDirectory() + QStringLiteral("/001501.pkg"));
    QVERIFY(!data.firmwarePackageExists(id));
    QVERIFY(data.readFirmwarePackage(id).isEmpty());

    QVERIFY(data.writeFirmwarePackage(id, QByteArray()));
    QVERIFY(data.firmwarePackageExists(id));
    QCOMPARE(QFileInfo(data.firmwarePackagePath(id)).size(), 0);

    QByteArray file;
    {
        QDataStream out(&file, QIODevice::WriteOnly);
        out << QByteArray("package bytes");
    }
    QVERIFY(data.writeFirmwarePackage(id, file));
    QCOMPARE(data.readFirmwarePackage(id), QByteArray("package bytes"));
}

void tst_PackageFirmwareUpdater::lock()
{
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::isLocked());
    QVERIFY(!PackageAppData::tryLock());
    QVERIFY(PackageAppData::isLocked());

    // Another instance is refused while this one holds the lock.
    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-lock")});
    QVERIFY(other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 1);

    QVERIFY(PackageAppData::unlock());
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::unlock());
}

void tst_PackageFirmwareUpdater::lockLeftByCrashedProcess()
{
    QProcess crashed;
    crashed.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--lock-and-crash")});
    QVERIFY(crashed.waitForFinished(60000));
    QCOMPARE(crashed.exitCode(), 3);

    // The segment is still there, but nobody holds it.
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::isLocked());
    QVERIFY(PackageAppData::unlock());
}

int main(int argc, char** argv)
{
    // Helper runs for the lock tests: another instance that tries the lock, and one that ends
    // abruptly while holding it (nothing gives the lock back). Named as the program, so that
    // they share its data location.
    if (argc == 2 && qstrcmp(argv[1], "--try-lock") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
        const bool locked = PackageAppData::tryLock();
        if (locked)
            PackageAppData::unlock();
        return locked ? 0 : 1;
    }
    if (argc == 2 && qstrcmp(argv[1], "--lock-and-crash") == 0) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
        _exit(PackageAppData::tryLock() ? 3 : 4);
    }
    QApplication app(argc, argv);
    tst_PackageFirmwareUpdater test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PackageFirmwareUpdater.moc"
