// The connection's state machine without a window: the sequence, the view it shows and a panel
// area, on a simulated instrument. A table of each state and each event that can come in it
// (an unplug, a communication error, "Main menu", the close, a replug) gives the next state,
// what the panel area shows, the boxes that open and what the instrument is sent; then the
// reads' ceiling with a late reply, and a second connection after a replug.
#include "MainWindowTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilPanelArea.h"
#include "app/TarsilScriptListWidget.h"
#include "app/TarsilScriptPanelReaders.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DeviceProtocolSettings.h"
#include "device/TarsilApplicationTraits.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "frontend/mod/Tarsil_Mod_DebugWidget.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

typedef TarsilConnectionSequence S;
typedef Tarsil_II_RequestDispatcher D;

// The bootloader's page-size query: the first read of the signature (and of the firmware
// check) after the exit.
const quint8 PageSizeQuery = 0x14;
// A Tarsil II's reads of its settings, and of its calibration alone.
const QList<quint8> SettingsReads = {D::ReadSampling, D::ReadPWMFrequency, D::ReadPWM1,        D::ReadPWM2,
                                     D::ReadDAC1,     D::ReadDAC2,         D::ReadTriggerLevel, D::ReadUserData,
                                     D::ReadDACCalibration};
const QList<quint8> CalibrationReads = {D::ReadUserData, D::ReadDACCalibration};

// A sequence with its view and panel area, as the main widget builds them, on the simulated
// instrument of a family, with the program's firmware check. Nothing is shown; the device poll
// runs when the test says (poll()).
class Rig : public QObject
{
public:
    Rig(const QString& family, const QString& script)
    {
        simulated = MainWindowTestSupport::install(family);
        TarsilFamilies::create(context);
        context.customJob.reset(new TarsilPackageCustomJob);
        context.firmwareUpdater.reset(
            new PackageFirmwareUpdater(&host, context.customJob, QStringLiteral("Tarsil"), QString(), false));
        context.connectionState.setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
        context.connectionState.setUpdater(context.firmwareUpdater);
        area = new TarsilPanelArea(&host);
        // As the main widget starts: the placeholder, which the sequence fills.
        area->showPlaceholder();
        view = new TarsilConnectionView(&context, area, &mainMenuButton, &statusBar, &host, script);
        sequence = new TarsilConnectionSequence(&context, view, &host, script);
        connect(sequence, &S::stateChanged, this, [this] {
            const QString name = S::stateName(sequence->state());
            if (states.isEmpty() || states.last() != name)
                states << name;
        });
        connect(sequence, &S::closed, this, [this] { ++closedCount; });
    }
    ~Rig() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget))
                delete widget;
        }
        delete sequence;
        delete view;
    }

    void poll() { context.connectionState.onTimeout(); }
    S::State state() const { return sequence->state(); }
    FtdiSimPacketInstrument& instrument() { return simulated->instrument(); }

    // What the panel area shows: the placeholder's text, or its panels by kind.
    QString shown() const
    {
        if (!area->placeholderText().isEmpty())
            return QStringLiteral("placeholder: ") + area->placeholderText();
        QStringList kinds;
        for (QWidget* panel : area->panels()) {
            if (qobject_cast<TarsilScriptListWidget*>(panel))
                kinds << QStringLiteral("list");
            else if (auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel))
                kinds << (graph->isWithoutInstrument() ? QStringLiteral("recording") : QStringLiteral("graph"));
            else if (dynamic_cast<Tarsil_Mod_Schematic*>(panel) || dynamic_cast<Tarsil_Mod_DebugWidget*>(panel))
                kinds << QStringLiteral("board");
            else if (qobject_cast<QLabel*>(panel))
                kinds << (panel->objectName().isEmpty() ? QStringLiteral("hold notice") : panel->objectName());
            else
                kinds << QStringLiteral("panel");
        }
        return kinds.join(QLatin1Char('+'));
    }

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    TarsilContext context;
    QWidget host;
    QStatusBar statusBar;
    QPushButton mainMenuButton;
    TarsilPanelArea* area = nullptr;
    TarsilConnectionView* view = nullptr;
    TarsilConnectionSequence* sequence = nullptr;
    QStringList states;
    int closedCount = 0;
};

// The titles of the message boxes open now.
QStringList openBoxes()
{
    QStringList titles;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            titles << box->windowTitle();
    }
    titles.sort();
    return titles;
}

// The command bytes of the requests the instrument received from index on.
QList<quint8> commandsFrom(const FtdiSimPacketInstrument& instrument, int index)
{
    QList<quint8> commands;
    const QList<FtdiSimPacketInstrument::Request> requests = instrument.requests();
    for (int i = index; i < requests.size(); ++i)
        commands << requests.at(i).command;
    return commands;
}

} // namespace

class tst_TarsilConnectionSequence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachStateAndEvent_data();
    void eachStateAndEvent();
    void ceilingTakesQueuedReadsAndDropsTheLateReply();
    void boardNotReadIsSaid();
    void brokenScriptBoxTakesNothingFromTheReads();
    void mainMenuWhileIdentifyingLeavesOnlyTheRecording();
    void secondConnectionAfterAReplug();

private:
    // Brings the rig into the state the row names and holds it there (the instrument does not
    // answer what would move it on). False when it did not get there.
    bool reach(Rig& rig, const QString& from);
    // The event of a row.
    void apply(Rig& rig, const QString& event);
    // A script of the Tarsil II, written for the test.
    QString graphScript();
    QString runScript();

    QTemporaryDir m_home;
    QTemporaryDir m_scripts;
};

void tst_TarsilConnectionSequence::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scripts.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    TarsilScriptPanelReaders::install();
}

void tst_TarsilConnectionSequence::init()
{
    // A read held back by the instrument waits for the event the row sends, not for the time-out.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
}

void tst_TarsilConnectionSequence::cleanup()
{
    DeviceProtocolSettings::instance().replyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;
    FtdiBackend::setInstance(FtdiBackendPtr());
}

QString tst_TarsilConnectionSequence::graphScript()
{
    return MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("graph.kvx"),
        "<config device=\"2\"><titel name=\"Graph\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"10ms\" SampleSources=\"1|2\" SampleCount=\"100\"/></config>");
}

QString tst_TarsilConnectionSequence::runScript()
{
    // A run of a minute: long enough to be unplugged during it.
    return MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("minute.kvx"),
        "<config device=\"2\"><titel name=\"Minute\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"10ms\" SampleSources=\"1|2\" SampleCount=\"6000\"/></config>");
}

bool tst_TarsilConnectionSequence::reach(Rig& rig, const QString& from)
{
    const int limitMs = TestWait::LimitMs;
    const auto until = [&](S::State state) { return QTest::qWaitFor([&] { return rig.state() == state; }, limitMs); };
    FtdiSimPacketInstrument& sim = rig.instrument();
    if (from == QLatin1String("NoInstrument")) {
        rig.simulated->unplug();
        rig.poll();
        return rig.state() == S::NoInstrument;
    }
    if (from == QLatin1String("PluggedIn")) {
        // Held as long as the event loop does not run: the connection comes a second later.
        rig.poll();
        return rig.state() == S::PluggedIn;
    }
    if (from == QLatin1String("Connecting")) {
        // The firmware check's read of the signature gets no answer.
        rig.simulated->bootloader().setMuted(PageSizeQuery, true);
        rig.poll();
        return until(S::Connecting);
    }
    if (from == QLatin1String("Identifying") || from == QLatin1String("Refused")) {
        // The check passes; the window's own signature read gets no answer (Refused: it fails).
        if (from == QLatin1String("Refused"))
            DeviceProtocolSettings::instance().replyTimeoutMs = 200;
        const QMetaObject::Connection muting = connect(rig.sequence, &S::stateChanged, &rig, [&rig] {
            if (rig.state() == S::Identifying)
                rig.simulated->bootloader().setMuted(PageSizeQuery, true);
        });
        rig.poll();
        const bool reached = until(from == QLatin1String("Refused") ? S::Refused : S::Identifying);
        disconnect(muting);
        DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
        return reached;
    }
    if (from == QLatin1String("ReadingSettings")) {
        for (quint8 command : SettingsReads)
            sim.setMuted(command, true);
        rig.poll();
        return until(S::ReadingSettings);
    }
    if (from == QLatin1String("ReadingCalibration")) {
        for (quint8 command : CalibrationReads)
            sim.setMuted(command, true);
        rig.poll();
        return until(S::ReadingCalibration);
    }
    if (from == QLatin1String("ReadingBoard")) {
        sim.setMuted(Tarsil_Mod_RequestDispatcher::ReadExtension, true);
        rig.poll();
        return until(S::ReadingBoard);
    }
    if (from == QLatin1String("Ready, list")) {
        rig.poll();
        return until(S::Ready) && rig.shown() == QLatin1String("list");
    }
    if (from == QLatin1String("Ready, script")) {
        rig.poll();
        if (!until(S::Ready))
            return false;
        emit rig.view->scriptChosen(graphScript());
        return rig.shown() == QLatin1String("graph");
    }
    if (from == QLatin1String("Ready, board")) {
        rig.poll();
        return until(S::Ready) && rig.shown() == QLatin1String("board");
    }
    if (from == QLatin1String("WaitingForRecording")) {
        // A recording kept from an unplug, never saved, and the instrument plugged in again.
        rig.poll();
        if (!until(S::Ready))
            return false;
        emit rig.view->scriptChosen(runScript());
        TarsilGraphWidgetBase* graph = MainWindowTestSupport::graphPanel(rig.area->panels());
        if (!graph || !QTest::qWaitFor([&] { return graph->startStopButton()->isEnabled(); }, limitMs))
            return false;
        graph->startStopButton()->click();
        if (!QTest::qWaitFor([&] { return graph->statusText() == QLatin1String("Running"); }, limitMs))
            return false;
        rig.simulated->unplug();
        rig.poll();
        if (!until(S::NoInstrument) || rig.shown() != QLatin1String("recording"))
            return false;
        for (QMessageBox* box : rig.host.findChildren<QMessageBox*>())
            box->accept();
        rig.simulated->replug();
        rig.poll();
        return until(S::WaitingForRecording);
    }
    if (from == QLatin1String("Closing")) {
        // A supply whose safe state gets no answer.
        rig.poll();
        if (!until(S::Ready))
            return false;
        sim.setMuted(QuorinDriver_Alto_CommRequest::OutputOff, true);
        rig.sequence->close();
        rig.sequence->updateQuestionAnswered();
        return rig.state() == S::Closing;
    }
    qWarning("no such state: %s", qPrintable(from));
    return false;
}

void tst_TarsilConnectionSequence::apply(Rig& rig, const QString& event)
{
    if (event == QLatin1String("unplug")) {
        rig.simulated->unplug();
        rig.poll();
    } else if (event == QLatin1String("error")) {
        // As the packet protocol's worker reports a broken stream.
        DevicePacketErrorEvent error(DeviceResult::error(QStringLiteral("Invalid packet header")));
        QCoreApplication::sendEvent(rig.sequence, &error);
    } else if (event == QLatin1String("Main menu")) {
        rig.sequence->mainMenu();
    } else if (event == QLatin1String("close")) {
        rig.sequence->close();
        rig.sequence->updateQuestionAnswered();
    } else if (event == QLatin1String("replug")) {
        // Pulled out and plugged in again; it answers everything from now on.
        rig.simulated->unplug();
        rig.poll();
        for (QMessageBox* box : rig.host.findChildren<QMessageBox*>())
            box->accept();
        rig.simulated->bootloader().setMuted(PageSizeQuery, false);
        for (int command = 0; command < 256; ++command)
            rig.instrument().setMuted(quint8(command), false);
        rig.simulated->replug();
        rig.poll();
    }
}

void tst_TarsilConnectionSequence::eachStateAndEvent_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("scriptArgument");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    // The state the event leads to (for a replug: where the new connection ends).
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("boxes");

    const QStringList none;
    const QStringList unplugBox{QStringLiteral("Instrument disconnected")};
    const QStringList errorBox{QStringLiteral("Communication error")};
    const QString noDevice = QStringLiteral("placeholder: No devices connected!");
    const QString connecting = QStringLiteral("placeholder: Connecting...");
    const QString readingSettings = QStringLiteral("placeholder: Reading the instrument's settings...");
    const QString readingCalibration = QStringLiteral("placeholder: Reading the instrument's calibration...");
    const QString readingBoard = QStringLiteral("placeholder: Reading the extension board...");
    const QString refusal = QStringLiteral("placeholder: Unable to obtaine device signature:\nCommunication timed out");
    const auto row = [&](const QString& family, bool script, const QString& from, const QString& event,
                         const QString& next, const QString& shown, const QStringList& boxes) {
        QTest::addRow("%s, %s", qPrintable(from), qPrintable(event))
            << family << script << from << event << next << shown << boxes;
    };
    const QString t2 = QStringLiteral("tarsil2");

    row(t2, false, "NoInstrument", "error", "NoInstrument", noDevice, none);
    row(t2, false, "NoInstrument", "Main menu", "NoInstrument", noDevice, none);
    row(t2, false, "NoInstrument", "close", "Closed", noDevice, none);
    row(t2, false, "NoInstrument", "replug", "Ready", "list", none);

    row(t2, false, "PluggedIn", "unplug", "NoInstrument", noDevice, none);
    row(t2, false, "PluggedIn", "error", "PluggedIn", connecting, none);
    row(t2, false, "PluggedIn", "Main menu", "PluggedIn", connecting, none);
    row(t2, false, "PluggedIn", "close", "Closed", connecting, none);
    row(t2, false, "PluggedIn", "replug", "Ready", "list", none);

    row(t2, false, "Connecting", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "Connecting", "error", "Connecting", connecting, none);
    row(t2, false, "Connecting", "Main menu", "Connecting", connecting, none);
    row(t2, false, "Connecting", "close", "Closed", connecting, none);
    row(t2, false, "Connecting", "replug", "Ready", "list", none);

    row(t2, false, "Identifying", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "Identifying", "error", "Identifying", connecting, errorBox);
    // "Main menu" leaves the connected instrument: it is connected again (and held where it was).
    row(t2, false, "Identifying", "Main menu", "Connecting", connecting, none);
    row(t2, false, "Identifying", "close", "Closed", connecting, none);
    row(t2, false, "Identifying", "replug", "Ready", "list", none);

    row(t2, false, "ReadingSettings", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "ReadingSettings", "error", "ReadingSettings", readingSettings, errorBox);
    row(t2, false, "ReadingSettings", "Main menu", "ReadingSettings", readingSettings, none);
    row(t2, false, "ReadingSettings", "close", "Closed", readingSettings, none);
    row(t2, false, "ReadingSettings", "replug", "Ready", "list", none);

    row(t2, true, "ReadingCalibration", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, true, "ReadingCalibration", "error", "ReadingCalibration", readingCalibration, errorBox);
    row(t2, true, "ReadingCalibration", "Main menu", "ReadingCalibration", readingCalibration, none);
    row(t2, true, "ReadingCalibration", "close", "Closed", readingCalibration, none);
    row(t2, true, "ReadingCalibration", "replug", "Ready", "graph", none);

    const QString mod = QStringLiteral("mod");
    row(mod, false, "ReadingBoard", "unplug", "NoInstrument", noDevice, unplugBox);
    row(mod, false, "ReadingBoard", "error", "ReadingBoard", readingBoard, errorBox);
    row(mod, false, "ReadingBoard", "Main menu", "ReadingBoard", readingBoard, none);
    row(mod, false, "ReadingBoard", "close", "Closed", readingBoard, none);
    row(mod, false, "ReadingBoard", "replug", "Ready", "board", none);

    row(t2, false, "WaitingForRecording", "unplug", "NoInstrument", "recording", unplugBox);
    row(t2, false, "WaitingForRecording", "error", "WaitingForRecording", "hold notice+recording", errorBox);
    row(t2, false, "WaitingForRecording", "Main menu", "Ready", "list", none);
    row(t2, false, "WaitingForRecording", "close", "Closed", "hold notice+recording", none);
    row(t2, false, "WaitingForRecording", "replug", "WaitingForRecording", "hold notice+recording", none);

    row(t2, false, "Ready, list", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "Ready, list", "error", "Ready", "list", errorBox);
    row(t2, false, "Ready, list", "Main menu", "Ready", "list", none);
    row(t2, false, "Ready, list", "close", "Closed", "list", none);
    row(t2, false, "Ready, list", "replug", "Ready", "list", none);

    row(t2, false, "Ready, script", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "Ready, script", "error", "Ready", "graph", errorBox);
    // "Main menu" disconnects; the instrument, still plugged in, is connected again.
    row(t2, false, "Ready, script", "Main menu", "Ready", "list", none);
    row(t2, false, "Ready, script", "close", "Closed", "graph", none);
    row(t2, false, "Ready, script", "replug", "Ready", "list", none);

    row(mod, false, "Ready, board", "unplug", "NoInstrument", noDevice, unplugBox);
    row(mod, false, "Ready, board", "Main menu", "Ready", "board", none);
    row(mod, false, "Ready, board", "close", "Closed", "board", none);

    row(t2, false, "Refused", "unplug", "NoInstrument", noDevice, unplugBox);
    row(t2, false, "Refused", "error", "Refused", refusal, errorBox);
    row(t2, false, "Refused", "Main menu", "Connecting", connecting, none);
    row(t2, false, "Refused", "close", "Closed", refusal, none);
    row(t2, false, "Refused", "replug", "Ready", "list", none);

    const QString alto = QStringLiteral("alto");
    row(alto, false, "Closing", "unplug", "Closed", "list", none);
    row(alto, false, "Closing", "error", "Closing", "list", none);
    row(alto, false, "Closing", "Main menu", "Closing", "list", none);
    row(alto, false, "Closing", "close", "Closing", "list", none);
    row(alto, false, "Closing", "replug", "Closed", "list", none);
}

void tst_TarsilConnectionSequence::eachStateAndEvent()
{
    QFETCH(QString, family);
    QFETCH(bool, scriptArgument);
    QFETCH(QString, from);
    QFETCH(QString, event);
    QFETCH(QString, next);
    QFETCH(QString, shown);
    QFETCH(QStringList, boxes);
    TestDialogs dialogs;
    Rig rig(family, scriptArgument ? graphScript() : QString());
    QVERIFY(rig.simulated);
    QVERIFY2(reach(rig, from), qPrintable(rig.states.join(QStringLiteral(", "))));
    const int boxesBefore = openBoxes().size();
    const int sentBefore = rig.instrument().requests().size();
    const int connectionsBefore = rig.sequence->connectionNumber();
    const bool connectedBefore = rig.context.connectionState.isConnected() && from != QLatin1String("Closing")
                                 && from != QLatin1String("WaitingForRecording");
    rig.states.clear();
    QStringList unplugBoxes;
    const auto countUnplugBoxes = [&] {
        for (QMessageBox* box : rig.host.findChildren<QMessageBox*>())
            if (box->isVisible() && box->windowTitle() == QLatin1String("Instrument disconnected")
                && !unplugBoxes.contains(QString::number(quintptr(box))))
                unplugBoxes << QString::number(quintptr(box));
    };
    connect(rig.sequence, &S::stateChanged, this, countUnplugBoxes);

    apply(rig, event);
    const S::State nextState = [&] {
        for (int state = S::NoInstrument; state <= S::Closed; ++state)
            if (S::stateName(S::State(state)) == next)
                return S::State(state);
        return S::Closed;
    }();
    if (event == QLatin1String("replug")) {
        // The new connection goes its whole way: one list, one script, one board, nothing twice.
        QTRY_VERIFY2_WITH_TIMEOUT(rig.state() == nextState && rig.shown() == shown,
                                  qPrintable(rig.states.join(QStringLiteral(", ")) + QStringLiteral(" / ") + rig.shown()),
                                  TestWait::LimitMs);
        countUnplugBoxes();
        if (nextState != S::Closed && nextState != S::WaitingForRecording)
            QCOMPARE(rig.sequence->connectionNumber(), connectionsBefore + 1);
        QVERIFY2(unplugBoxes.size() <= 1, qPrintable(unplugBoxes.join(QLatin1Char(','))));
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        return;
    }
    // Everything the event set off has happened (the unplug's poll, the posted replies).
    QVERIFY(TestWait::passPostedEvents());
    if (event == QLatin1String("Main menu") && connectedBefore) {
        // Disconnected, and connected again a second later: no unplug, no box.
        QTRY_VERIFY2_WITH_TIMEOUT(rig.state() == nextState && rig.shown() == shown
                                      && (nextState == S::Connecting
                                          || rig.sequence->connectionNumber() > connectionsBefore),
                                  qPrintable(rig.states.join(QStringLiteral(", ")) + QStringLiteral(" / ") + rig.shown()),
                                  TestWait::LimitMs);
        QCOMPARE(rig.states.value(0), QStringLiteral("PluggedIn"));
        QCOMPARE(openBoxes().size(), boxesBefore);
        QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
        return;
    }
    if (from == QLatin1String("WaitingForRecording") && event == QLatin1String("Main menu")) {
        QTRY_VERIFY2_WITH_TIMEOUT(rig.state() == nextState && rig.shown() == shown,
                                  qPrintable(rig.states.join(QStringLiteral(", "))), TestWait::LimitMs);
        return;
    }
    QCOMPARE(S::stateName(rig.state()), next);
    QCOMPARE(rig.shown(), shown);
    QCOMPARE(openBoxes().size() - boxesBefore, boxes.size());
    for (const QString& title : boxes)
        QVERIFY2(openBoxes().contains(title), qPrintable(openBoxes().join(QLatin1Char(','))));
    // An unplug while reading never passes through Ready.
    QVERIFY2(!rig.states.contains(QStringLiteral("Ready")) || next == QLatin1String("Ready"),
             qPrintable(rig.states.join(QStringLiteral(", "))));
    if (event == QLatin1String("close")) {
        QCOMPARE(rig.closedCount, next == QLatin1String("Closed") ? 1 : 0);
        // Nothing of the connection goes on after the close: no read, no new connection.
        QVERIFY(TestWait::passTimers(1500));
        for (quint8 command : commandsFrom(rig.instrument(), sentBefore))
            QVERIFY2(command < 0x40 || command > 0x4F, qPrintable(QString::number(command, 16)));
        QCOMPARE(rig.sequence->connectionNumber(), connectionsBefore);
        QCOMPARE(rig.mainMenuButton.isVisibleTo(&rig.host), false);
    }
    if (from == QLatin1String("Closing"))
        QCOMPARE(rig.closedCount, next == QLatin1String("Closed") ? 1 : 0);
    if (event == QLatin1String("Main menu") && from != QLatin1String("WaitingForRecording"))
        QCOMPARE(rig.sequence->connectionNumber(), connectionsBefore);
}

void tst_TarsilConnectionSequence::ceilingTakesQueuedReadsAndDropsTheLateReply()
{
    // A Tarsil II whose calibration read answers only after 35 s: the window waits 30 s from
    // the moment the reads were posted. At the ceiling the list comes with what was not read
    // named; the read queued behind the slow one is never sent, and the slow one's reply
    // changes nothing when it comes.
    DeviceProtocolSettings::instance().replyTimeoutMs = 40000;
    TestDialogs dialogs;
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    Tarsil_II_DriverUserData calibration;
    calibration.setZeroOffset(
        Tarsil_II_DriverUserData::CalibrationKey(0, 0, Tarsil_II_DriverUserData::calibrationSamplePeriods().first(), false),
        12.5);
    rig.instrument().setReply(D::ReadUserData, calibration.toRawData(), 0, 35000);
    const QByteArray nominal = rig.context.tarsilII.document.getUserData().toRawData();
    QVERIFY(calibration.toRawData() != nominal);
    QElapsedTimer sincePosted;
    connect(rig.sequence, &S::stateChanged, this, [&] {
        if (rig.state() == S::ReadingSettings && !sincePosted.isValid())
            sincePosted.start();
    });
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
    qInfo("the list came %lld ms after the reads were posted", sincePosted.elapsed());
    QVERIFY(sincePosted.elapsed() >= 29000);
    QCOMPARE(rig.shown(), QStringLiteral("unreadSettingsNotice+list"));
    QCOMPARE(rig.sequence->unreadSettings(),
             (QStringList{QStringLiteral("calibration"), QStringLiteral("signal generator calibration")}));
    QVERIFY(!rig.sequence->calibrationKnown());

    // The late reply comes, and the worker has nothing left to do.
    QTRY_VERIFY_WITH_TIMEOUT(rig.context.connectionState.driver()->isIdle(), TestWait::LimitMs);
    QVERIFY(TestWait::passPostedEvents());
    QCOMPARE(rig.context.tarsilII.document.getUserData().toRawData(), nominal);
    const QList<quint8> sent = commandsFrom(rig.instrument(), 0);
    QVERIFY(sent.contains(D::ReadUserData));
    QVERIFY(!sent.contains(D::ReadDACCalibration));
    QCOMPARE(rig.state(), S::Ready);
    QCOMPARE(rig.shown(), QStringLiteral("unreadSettingsNotice+list"));
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
}

void tst_TarsilConnectionSequence::boardNotReadIsSaid()
{
    // A Tarsil Mod whose board read gets no answer: at its ceiling the panel comes, below a line
    // that says the board was not read.
    DeviceProtocolSettings::instance().replyTimeoutMs = DeviceProtocolSettings::DefaultReplyTimeoutMs;
    Rig rig(QStringLiteral("mod"), QString());
    QVERIFY(rig.simulated);
    rig.instrument().setMuted(Tarsil_Mod_RequestDispatcher::ReadExtension, true);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, TestWait::LimitMs);
    QCOMPARE(rig.shown(), QStringLiteral("unreadBoardNotice+board"));
    QCOMPARE(rig.sequence->unreadSettings(), QStringList{QStringLiteral("extension board")});
    auto* notice = rig.host.findChild<QLabel*>(QStringLiteral("unreadBoardNotice"));
    QVERIFY(notice);
    QVERIFY2(notice->text().startsWith(QLatin1String("The instrument did not answer when its extension board was read")),
             qPrintable(notice->text()));
}

void tst_TarsilConnectionSequence::brokenScriptBoxTakesNothingFromTheReads()
{
    // A "-script" script that does not open gets its box, and the list is offered instead. The
    // box does not hold the connection: while the user reads it (here for longer than the reads'
    // ceiling), the settings are read and the list comes, every setting read.
    TestDialogs dialogs;
    bool held = false;
    dialogs.whileOpen = [&](const QString& title) {
        if (title != QLatin1String("Script"))
            return;
        held = true;
        QVERIFY(TestWait::passTimers(31000));
    };
    const QString broken = MainWindowTestSupport::writeScript(m_scripts, QStringLiteral("broken.kvx"), "<config><ui>");
    Rig rig(QStringLiteral("tarsil2"), broken);
    QVERIFY(rig.simulated);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
    QCOMPARE(rig.shown(), QStringLiteral("list"));
    QCOMPARE(rig.sequence->unreadSettings(), QStringList());
    QVERIFY(rig.sequence->calibrationKnown());
    QVERIFY(!rig.sequence->scriptFromCommandLine());
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().startsWith(QLatin1String("3 Script: The selected script cannot be opened:")),
             qPrintable(dialogs.messages.first()));
    QVERIFY2(!held, "the box held the connection");
}

void tst_TarsilConnectionSequence::mainMenuWhileIdentifyingLeavesOnlyTheRecording()
{
    // A recording kept from an unplug, and the instrument plugged in again: "Main menu" pressed
    // while its signature is read lets the recording go and leaves the instrument connected,
    // which goes on to its list.
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    QVERIFY2(reach(rig, QStringLiteral("WaitingForRecording")), qPrintable(rig.states.join(QStringLiteral(", "))));
    // Pulled out once more: the recording stays; plugged in, its signature read is held.
    rig.simulated->unplug();
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::NoInstrument, TestWait::LimitMs);
    QCOMPARE(rig.shown(), QStringLiteral("recording"));
    for (QMessageBox* box : rig.host.findChildren<QMessageBox*>())
        box->accept();
    connect(rig.sequence, &S::stateChanged, &rig, [&rig] {
        if (rig.state() == S::Identifying)
            rig.simulated->bootloader().setMuted(PageSizeQuery, true);
    });
    rig.simulated->replug();
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Identifying, TestWait::LimitMs);
    QCOMPARE(rig.view->mainMenuOffered(), TarsilConnectionView::LeaveRecording);
    const int connection = rig.sequence->connectionNumber();

    rig.sequence->mainMenu();
    QCOMPARE(rig.state(), S::Identifying);
    QCOMPARE(rig.shown(), QStringLiteral("placeholder: Connecting..."));
    QCOMPARE(rig.view->mainMenuOffered(), TarsilConnectionView::None);
    QVERIFY(TestWait::passPostedEvents());
    QVERIFY(rig.context.connectionState.isConnected());
    QCOMPARE(rig.sequence->connectionNumber(), connection);
}

void tst_TarsilConnectionSequence::secondConnectionAfterAReplug()
{
    // Connected, unplugged and plugged in again twice: each connection gives one list and one
    // unplug box, and nothing of an earlier connection acts on a later one.
    TestDialogs dialogs;
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, TestWait::LimitMs);
    QStringList lists;
    connect(rig.area, &TarsilPanelArea::panelsChanged, this, [&] { lists << rig.shown(); });
    for (int round = 0; round < 2; ++round) {
        rig.states.clear();
        rig.simulated->unplug();
        rig.poll();
        QCOMPARE(openBoxes(), QStringList{QStringLiteral("Instrument disconnected")});
        for (QMessageBox* box : rig.host.findChildren<QMessageBox*>())
            box->accept();
        rig.simulated->replug();
        rig.poll();
        QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, TestWait::LimitMs);
        QCOMPARE(rig.states, (QStringList{QStringLiteral("NoInstrument"), QStringLiteral("PluggedIn"),
                                          QStringLiteral("Connecting"), QStringLiteral("Identifying"),
                                          QStringLiteral("ReadingSettings"), QStringLiteral("Ready")}));
        QCOMPARE(rig.shown(), QStringLiteral("list"));
        QVERIFY(TestWait::passTimers(1500));
        QCOMPARE(rig.state(), S::Ready);
        QCOMPARE(rig.sequence->connectionNumber(), round + 2);
        QVERIFY(openBoxes().isEmpty());
    }
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_TarsilConnectionSequence)
#include "tst_TarsilConnectionSequence.moc"
