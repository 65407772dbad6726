// The window with an instrument that stops answering: the window takes up the user's input at
// every moment of the connection (input posted as the window system posts it), a click never
// opens a script by itself, the list comes at the ceiling with the settings that could not be
// read named, an unplug then gives the unplug box, a disconnection while the settings are read
// never leaves "No devices connected!" on the screen while the instrument is connected again,
// and a close ends the program whether it is connecting or reading.
#include "MainWindowTestSupport.h"
#include "TarsilProgramRun.h"
#include "TestDialogs.h"
#include "TestInputProbe.h"
#include "TestProgramFolders.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "device/DeviceProtocolSettings.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace MainWindowTestSupport;

namespace {

typedef Tarsil_II_RequestDispatcher D;

// The nine reads of a Tarsil II's settings at its connection.
const QList<quint8> ConnectionReads = {D::ReadSampling, D::ReadPWMFrequency, D::ReadPWM1,        D::ReadPWM2,
                                       D::ReadDAC1,     D::ReadDAC2,         D::ReadTriggerLevel, D::ReadUserData,
                                       D::ReadDACCalibration};

} // namespace

class tst_TarsilMutedInstrument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyMomentOfAMutedConnection();
    void disconnectionWhileTheSettingsAreRead();
    void closeEndsTheProgram_data();
    void closeEndsTheProgram();

private:
    QTemporaryDir m_home;
    const QString m_script = QStringLiteral(TARSIL_EXAMPLES_DIR "/tarsil2/two-channels-with-a-sine-wave.kvx");
};

void tst_TarsilMutedInstrument::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
}

void tst_TarsilMutedInstrument::init()
{
    // A read without an answer times out as it does with a real instrument.
    DeviceProtocolSettings::instance().replyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;
}

void tst_TarsilMutedInstrument::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_TarsilMutedInstrument::everyMomentOfAMutedConnection()
{
    // A Tarsil II whose nine reads at the connection get no answer: each times out after 4 s,
    // one after another, 36 s in all. Input posted as the window system posts it, when the
    // instrument is plugged in, as it is being connected, as its settings are read, and once
    // the list has come at the ceiling while reads still wait, is taken up at once: before the
    // list came, and while the reads still wait. Clicks made on the way, where the script's
    // button will be, open nothing.
    const QString title = titleOf(m_script);
    const QString folder = QFileInfo(m_script).absolutePath();
    QPoint local;
    QPoint global;
    {
        // Where the script's button will be: found on an instrument that answers.
        const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
        QVERIFY(simulated);
        TestDialogs dialogs;
        const std::unique_ptr<TarsilMainWindow> window = windowWithScripts(folder);
        QTRY_VERIFY_WITH_TIMEOUT(scriptButton(*window, title) && scriptButton(*window, title)->isVisible(),
                                 TestWait::LimitMs);
        QPushButton* button = scriptButton(*window, title);
        local = button->mapTo(window.get(), button->rect().center());
        global = window->mapToGlobal(local);
    }

    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    for (quint8 command : ConnectionReads)
        simulated->instrument().setMuted(command, true);
    TestDialogs dialogs;
    ShownBoxes boxes;
    std::unique_ptr<TarsilMainWindow> window(new TarsilMainWindow(QStringList{QStringLiteral("Tarsil")}));
    window->context()->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, folder);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    DeviceDriver* driver = window->context()->connectionState.driver();

    TestInputProbe probe(window->windowHandle());
    // What held when each probe was taken up.
    QMap<int, bool> listShown;
    QMap<int, bool> driverIdle;
    probe.onTaken = [&](int number) {
        listShown[number] = showsScriptList(*window);
        driverIdle[number] = driver->isIdle();
    };
    std::atomic<int> connecting{0};
    std::atomic<int> reading{0};
    // In the instrument's thread, as it sees the bytes: the bootloader asked to exit by the
    // firmware check (the connection on its way), then the first read of the settings.
    simulated->setObserver([&](FtdiSimInstrumentWithBootloader::Kind kind, quint8 command, const QByteArray&) {
        std::atomic<int>* moment = kind == FtdiSimInstrumentWithBootloader::Raw && command == 0x03 ? &connecting
                                 : kind == FtdiSimInstrumentWithBootloader::Frame && command == D::ReadSampling
                                     ? &reading
                                     : nullptr;
        if (moment && moment->load() == 0) {
            *moment = probe.post();
            probe.click(local, global);
        }
    });

    pollNow(*window);
    QCOMPARE(window->mainWidget()->placeholderText(), QStringLiteral("Connecting..."));
    const int pluggedIn = probe.post();
    probe.click(local, global);

    // The list comes at the ceiling, 30 s after the connection, while reads still wait.
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(*window), 2 * TestWait::LimitMs);
    const int ceiling = probe.post();
    QTRY_VERIFY_WITH_TIMEOUT(probe.taken(ceiling), TestWait::LimitMs);
    simulated->setObserver(FtdiSimInstrumentWithBootloader::Observer());
    const QList<QPair<int, QString>> moments{{pluggedIn, QStringLiteral("plugged in")},
                                             {connecting.load(), QStringLiteral("connecting")},
                                             {reading.load(), QStringLiteral("reading the settings")}};
    for (const auto& moment : moments) {
        QVERIFY2(moment.first > 0 && probe.taken(moment.first), qPrintable(moment.second));
        QVERIFY2(!listShown.value(moment.first),
                 qPrintable(QStringLiteral("the input made while %1 was taken up only once the list came")
                                .arg(moment.second)));
    }
    QVERIFY2(!driverIdle.value(ceiling), "the input made as the list came was taken up only once the reads timed out");
    qInfo("input taken up after %lld, %lld, %lld and %lld ms", probe.waitedMs(pluggedIn),
          probe.waitedMs(connecting), probe.waitedMs(reading), probe.waitedMs(ceiling));

    // No click opened a script; the window names what it could not read.
    QVERIFY(showsScriptList(*window));
    QVERIFY(!graphPanel(window->mainWidget()->panels()));
    auto* notice = window->mainWidget()->findChild<QLabel*>(QStringLiteral("unreadSettingsNotice"));
    QVERIFY(notice && notice->isVisible());
    for (const char* name : {"sampling", "PWM frequency", "PWM output 1", "PWM output 2", "signal generator 1",
                             "signal generator 2", "trigger level", "calibration", "signal generator calibration"})
        QVERIFY2(notice->text().contains(QLatin1String(name)), name);
    QVERIFY2(window->statusBar()->currentMessage().startsWith(
                 QLatin1String("Connected; these settings could not be read: sampling, PWM frequency")),
             qPrintable(window->statusBar()->currentMessage()));

    // Unplugged at the ceiling, reads still waiting: the box says so, and stays.
    QVERIFY(!driver->isIdle());
    simulated->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(visibleBox(QStringLiteral("Instrument disconnected")), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!window->context()->connectionState.isConnected(), TestWait::LimitMs);
    QCOMPARE(boxes.shown.size(), 1);
    QVERIFY2(boxes.shown.first().startsWith(QLatin1String("Instrument disconnected: ")), qPrintable(boxes.shown.first()));
    visibleBox(QStringLiteral("Instrument disconnected"))->accept();

    // Plugged in again and answering: a script opened from the list records all its samples.
    for (quint8 command : ConnectionReads)
        simulated->instrument().setMuted(command, false);
    simulated->replug();
    pollNow(*window);
    QTRY_VERIFY_WITH_TIMEOUT(scriptButton(*window, title) && scriptButton(*window, title)->isVisible(),
                             TestWait::LimitMs);
    QVERIFY(!window->findChild<QLabel*>(QStringLiteral("unreadSettingsNotice")));
    QTest::mouseClick(scriptButton(*window, title), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window->mainWidget()->panels()), TestWait::LimitMs);
    checkRecording(*window, m_script, dialogs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

void tst_TarsilMutedInstrument::disconnectionWhileTheSettingsAreRead()
{
    // A communication error while the settings are read ends the connection; the instrument is
    // still plugged in and is connected again: the window says "Connecting..." all the while,
    // never "No devices connected!".
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    for (quint8 command : ConnectionReads)
        simulated->instrument().setMuted(command, true);
    TestDialogs dialogs;
    std::unique_ptr<TarsilMainWindow> window(new TarsilMainWindow(QStringList{QStringLiteral("Tarsil")}));
    window->show();
    USBConnectionState& connection = window->context()->connectionState;
    std::atomic<bool> reading{false};
    simulated->setObserver([&](FtdiSimInstrumentWithBootloader::Kind kind, quint8 command, const QByteArray&) {
        if (kind == FtdiSimInstrumentWithBootloader::Frame && command == D::ReadSampling)
            reading = true;
    });
    pollNow(*window);
    QTRY_VERIFY_WITH_TIMEOUT(reading.load(), TestWait::LimitMs);
    simulated->setObserver(FtdiSimInstrumentWithBootloader::Observer());

    // What the placeholder said at each step of the connection from now on.
    QStringList placeholders;
    int connections = 0;
    TarsilConnectionSequence* sequence = window->mainWidget()->connection();
    connect(sequence, &TarsilConnectionSequence::stateChanged, this,
            [&] { placeholders << window->mainWidget()->placeholderText(); });
    connect(&connection, &USBConnectionState::connectionStatusChanged, this,
            [&] { connections += connection.isConnected(); });
    // Bytes that are no packet: the stream fails, the box closes by itself, the connection ends.
    QVERIFY(simulated->instrument().pushBytes(QByteArray(16, char(0x77))));
    QTRY_VERIFY_WITH_TIMEOUT(connections == 1, 2 * TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sequence->state(), TarsilConnectionSequence::ReadingSettings, TestWait::LimitMs);
    disconnect(&connection, nullptr, this, nullptr);
    disconnect(sequence, nullptr, this, nullptr);
    // From the end of the connection to the reads of the new one: never "No devices connected!".
    QVERIFY2(!placeholders.contains(QStringLiteral("No devices connected!")),
             qPrintable(placeholders.join(QLatin1Char('|'))));
    QVERIFY2(placeholders.contains(QStringLiteral("Connecting...")), qPrintable(placeholders.join(QLatin1Char('|'))));
    QCOMPARE(placeholders.last(), QStringLiteral("Reading the instrument's settings..."));
}

void tst_TarsilMutedInstrument::closeEndsTheProgram_data()
{
    // The moment of the close: the trace line after which it is sent.
    QTest::addColumn<QString>("moment");
    QTest::newRow("connecting (the firmware check)") << QStringLiteral("^raw 03");
    QTest::newRow("reading the settings") << QStringLiteral("^request 40");
}

void tst_TarsilMutedInstrument::closeEndsTheProgram()
{
    // The whole program on a Tarsil II whose reads get no answer: a close while it connects or
    // reads ends the program, and the window sends the instrument nothing more.
    QFETCH(QString, moment);
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil2"));
    QVERIFY(run.start());
    for (quint8 command : ConnectionReads)
        QVERIFY(run.sendUntilDone(QStringLiteral("mute %1").arg(command, 2, 16, QLatin1Char('0')), TestWait::LimitMs));
    const int at = run.waitFor(moment, TestWait::LimitMs);
    QVERIFY2(at >= 0, qPrintable(run.traceText()));
    QElapsedTimer sinceClose;
    sinceClose.start();
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(TestWait::LimitMs), qPrintable(run.traceText()));
    qInfo("the program ended %lld ms after the close was sent", sinceClose.elapsed());
    QCOMPARE(run.exitCode(), 0);
    // The whole trace is there once the program has ended.
    const int end = run.endOfTrace();
    const int closed = run.find(QStringLiteral("^control close$"), at, end);
    QVERIFY2(closed >= 0, qPrintable(run.traceText()));
    // Nothing of the connection went on: no read after the close (the one under way aside).
    QCOMPARE(run.lines(QStringLiteral("^request 4"), closed + 1, end), QStringList());
    QCOMPARE(run.lines(QStringLiteral("^connection on"), closed + 1, end), QStringList());
}

QTEST_MAIN(tst_TarsilMutedInstrument)
#include "tst_TarsilMutedInstrument.moc"
