// The connection's state machine on a simulated instrument, without a window: the sequence, the
// view it shows and a panel area. A table of each state the bus can hold and each event that can
// come in it (an unplug, a communication error on the link, the error box closed, "Main menu",
// the close, a replug, a script chosen, and in the close its backstop and the update question
// answered) gives the next state, what the panel area shows, the boxes open and what the
// instrument is sent after a close. Then: the close ends every panel's activity and sends each
// family's safe state alone, a communication error while reading, a Tarsil Mod's stop at the
// close, one box at a time, the reads' ceiling, and replugs.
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
#include "controls/TarsilPSULayoutParts.h"
#include "controls/TarsilPSUWidget.h"
#include "device/DeviceDriver.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DeviceProtocolSettings.h"
#include "device/TarsilApplicationTraits.h"
#include "device/USBConnectionState.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "frontend/mod/Tarsil_Mod_DebugWidget.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "plot/PlotDataStream.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimBootloader.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilModStreamer.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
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
// Bytes no packet begins with: the link's framing is lost.
const QByteArray Garbage("\x42\x42\x42\x42\x42\x42\x42\x42", 8);

// Supports, besides the program's table, one identity that no family has: (8, 2).
class TraitsWithAStranger : public TarsilApplicationTraits
{
public:
    int isSupported(const DeviceSerialNumber& serial) override
    {
        return serial.productCode == 8 && serial.variant == 2 ? int(Supported)
                                                              : TarsilApplicationTraits::isSupported(serial);
    }
    int isSupported(const DeviceProductId& id) override
    {
        return id == DeviceProductId(8, 2) ? int(Supported) : TarsilApplicationTraits::isSupported(id);
    }
};

// A sequence with its view and panel area, as the main widget builds them, on the simulated
// instrument of a family ("<family>[,<serial>]"), with the program's firmware check (none for
// a stranger, which the check would refuse before the family table does). Nothing is shown; the
// device poll runs when the test says (poll()).
class Rig : public QObject
{
public:
    Rig(const QString& family, const QString& script, bool stranger = false)
    {
        simulated = MainWindowTestSupport::install(family);
        TarsilFamilies::create(context);
        context.customJob.reset(new TarsilPackageCustomJob);
        context.firmwareUpdater.reset(
            new PackageFirmwareUpdater(&host, context.customJob, QStringLiteral("Tarsil"), QString(), false));
        if (stranger) {
            context.connectionState.setTraits(DeviceITraitsPtr(new TraitsWithAStranger));
        } else {
            context.connectionState.setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
            context.connectionState.setUpdater(context.firmwareUpdater);
        }
        area = new TarsilPanelArea(&host);
        // As the main widget starts: the placeholder, which the sequence fills.
        area->showPlaceholder();
        view = new TarsilConnectionView(&context, area, &mainMenuButton, &statusBar, &host, script);
        sequence = new TarsilConnectionSequence(&context, view, &host, script);
        connect(sequence, &S::stateChanged, this, [this] {
            const QString name = S::stateName(sequence->state());
            if (states.isEmpty() || states.last() != name)
                states << name;
            texts << sequence->text();
            mostBoxes = qMax(mostBoxes, boxCount());
        });
        connect(sequence, &S::closed, this, [this] { ++closedCount; });
        shownBoxes.onShow = [this](QMessageBox* box) {
            atBoxes << box->windowTitle() + QStringLiteral(" / ") + S::stateName(sequence->state())
                           + QStringLiteral(" / ") + shown();
            mostBoxes = qMax(mostBoxes, boxCount());
        };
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
    QTimer* closeCeiling() const { return sequence->findChild<QTimer*>(QStringLiteral("closeCeiling")); }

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

    // The titles of the message boxes open now, and of the "Script" boxes nobody waits for.
    QStringList boxes() const
    {
        QStringList titles;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                titles << box->windowTitle();
        }
        if (dialogs)
            for (const QPointer<QWidget>& box : dialogs->informed)
                if (TestDialogs::isOpen(box))
                    titles << box->objectName();
        titles.sort();
        return titles;
    }
    int boxCount() const { return boxes().size(); }
    void closeBoxes()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                box->reject();
        }
        if (dialogs)
            dialogs->closeInformed();
    }
    // Closes as the window does (its closeEvent), from an event of the event loop: the close,
    // then the update question, open questionMs in a modal box's own event loop (where the
    // deferred deletes of the panels removed do not run, so that only what the close ends
    // stops them), then its answer.
    void closeAsTheWindowDoes(int questionMs)
    {
        QTimer::singleShot(0, &host, [this, questionMs] {
            sequence->close();
            QEventLoop question;
            QTimer::singleShot(questionMs, &question, &QEventLoop::quit);
            question.exec();
            sequence->updateQuestionAnswered();
        });
    }
    // The boxes that came up, and (holdSelfClosing) a communication error's box held open.
    MainWindowTestSupport::ShownBoxes shownBoxes;
    // For each box as it came up: "<title> / <state> / <what the panel area showed>".
    QStringList atBoxes;

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    TarsilContext context;
    QWidget host;
    QStatusBar statusBar;
    QPushButton mainMenuButton;
    TarsilPanelArea* area = nullptr;
    TarsilConnectionView* view = nullptr;
    TarsilConnectionSequence* sequence = nullptr;
    TestDialogs* dialogs = nullptr;
    QStringList states;
    QStringList texts;
    int mostBoxes = 0;
    int closedCount = 0;
};

// The command bytes of the requests the instrument received from index on.
QList<quint8> commandsFrom(const FtdiSimPacketInstrument& instrument, int index)
{
    QList<quint8> commands;
    const QList<FtdiSimPacketInstrument::Request> requests = instrument.requests();
    for (int i = index; i < requests.size(); ++i)
        commands << requests.at(i).command;
    return commands;
}

QString hex(const QList<quint8>& commands)
{
    QStringList bytes;
    for (quint8 command : commands)
        bytes << QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(' '));
}

// What a family sends at the close to leave its instrument safe, in order (a Tarsil I or II
// stops the run that was going, and sends nothing else; a supply that records stops its run
// after its safe state); *known false for a family this does not know (one added to the family
// table since).
QList<quint8> safeState(int family, const DeviceProductId& model, bool runGoing, bool* known = nullptr)
{
    typedef TarsilContext C;
    typedef Tarsil_QuorinTrio_RequestDispatcher Trio;
    if (known)
        *known = true;
    switch (family) {
    case C::TarsilI: return runGoing ? QList<quint8>{Tarsil_I_RequestDispatcher::Stop} : QList<quint8>{};
    case C::TarsilII: return runGoing ? QList<quint8>{D::Stop} : QList<quint8>{};
    case C::TarsilMod: return {Tarsil_Mod_RequestDispatcher::StopStream};
    // A supply that records sends its stop after its safe state while it runs or streams.
    case C::QuorinAlto:
        return runGoing ? QList<quint8>{QuorinDriver_Alto_CommRequest::OutputOff, QuorinDriver_Alto_CommRequest::StopMeasurement}
                        : QList<quint8>{QuorinDriver_Alto_CommRequest::OutputOff};
    case C::QuorinGeneric:
    case C::QuorinGeneric2:
        return {quint8(QuorinDriver_Generic_CommRequest(QuorinDriver_Generic_CommRequest::OutputOff, model).command())};
    case C::QuorinTrio:
        return runGoing ? QList<quint8>{Trio::Output1Off, Trio::Output2Off, Trio::Output3Off, Trio::HVBusOff, Trio::StopMeasurement}
                        : QList<quint8>{Trio::Output1Off, Trio::Output2Off, Trio::Output3Off, Trio::HVBusOff};
    case C::QuorinCalma: return {Tarsil_QuorinCalma_RequestDispatcher::SetVoltage};
    case C::QuorinWavo: return {Tarsil_QuorinWavo_RequestDispatcher::OutputOff};
    case C::QuorinOndo: return {Tarsil_QuorinOndo_RequestDispatcher::OutputOff};
    default: break;
    }
    if (known)
        *known = false;
    return {};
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
    void closeEndsEveryActivity_data();
    void closeEndsEveryActivity();
    void communicationErrorWhileReadingIsOne();
    void modGetsItsStopWhileTheStartWaits();
    void oldLinksErrorAfterAReplugActsOnNothing();
    void oneBoxAtATime();
    void ceilingTakesQueuedReadsAndDropsTheLateReply();
    void boardNotReadIsSaid();
    void brokenScriptBoxOnceAndTakingNothing();
    void mainMenuWhileIdentifyingLeavesOnlyTheRecording();
    void secondConnectionAfterAReplug();
    void communicationErrorStopsTheInstrument_data();
    void communicationErrorStopsTheInstrument();
    void bytesThatWereNoReplyRefuseNothing();
    void shortReplugEndsARefusal();

private:
    // Brings the rig into the state the row names and holds it there (the instrument does not
    // answer what would move it on). False when it did not get there.
    bool reach(Rig& rig, const QString& from);
    // The event of a row. For "error": whether the instrument could send its bytes (a link was
    // open), else true.
    bool apply(Rig& rig, const QString& event);
    // Scripts of the Tarsil II, written for the test.
    QString graphScript();
    QString runScript();
    QString fastRunScript();
    QString example(const QString& family, const QString& name) const;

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

QString tst_TarsilConnectionSequence::fastRunScript()
{
    // A run of ten seconds whose stream keeps the serial line about half busy.
    return MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("fast.kvx"),
        "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"200us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>");
}

QString tst_TarsilConnectionSequence::example(const QString& family, const QString& name) const
{
    return QStringLiteral(TARSIL_EXAMPLES_DIR "/%1/%2").arg(family, name);
}

bool tst_TarsilConnectionSequence::reach(Rig& rig, const QString& from)
{
    const int limitMs = TestWait::LimitMs;
    const auto until = [&](S::State state) { return QTest::qWaitFor([&] { return rig.state() == state; }, limitMs); };
    FtdiSimPacketInstrument& sim = rig.instrument();
    // The page-size queries the bootloader received so far.
    const auto queries = [&rig] { return rig.simulated->bootloader().commandBytes().count(char(PageSizeQuery)); };
    // The count when the window's own signature read was muted.
    int queriesBefore = -1;
    const auto muteOnIdentifying = [&rig, &queries, &queriesBefore] {
        return connect(rig.sequence, &S::stateChanged, &rig, [&rig, &queries, &queriesBefore] {
            if (rig.state() == S::Identifying && queriesBefore < 0) {
                rig.simulated->bootloader().setMuted(PageSizeQuery, true);
                queriesBefore = queries();
            }
        });
    };
    // Whether the instrument received one of the commands (held once a muted read was sent).
    const auto received = [&sim](const QList<quint8>& commands) {
        for (quint8 command : commandsFrom(sim, 0))
            if (commands.contains(command))
                return true;
        return false;
    };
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
        // Held once the check has opened the link and sent its read: the state comes before.
        return until(S::Connecting) && QTest::qWaitFor([&] { return queries() > 0; }, limitMs);
    }
    if (from == QLatin1String("Identifying")) {
        // The check passes; the window's own signature read gets no answer.
        const QMetaObject::Connection muting = muteOnIdentifying();
        rig.poll();
        const bool reached = until(S::Identifying)
                             && QTest::qWaitFor([&] { return queriesBefore >= 0 && queries() > queriesBefore; }, limitMs);
        disconnect(muting);
        return reached;
    }
    if (from == QLatin1String("Refused, signature")) {
        // The window's signature read fails.
        DeviceProtocolSettings::instance().replyTimeoutMs = 200;
        const QMetaObject::Connection muting = muteOnIdentifying();
        rig.poll();
        const bool reached = until(S::Refused);
        disconnect(muting);
        DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
        return reached && rig.boxes() == QStringList{QStringLiteral("Connection")};
    }
    if (from == QLatin1String("Refused, attempt")) {
        // The instrument cannot be opened.
        rig.simulated->bus().failCall(QStringLiteral("setBaudRate"), Ftdi::IoError);
        rig.poll();
        return until(S::Refused) && rig.boxes() == QStringList{QStringLiteral("Error connecting")};
    }
    if (from == QLatin1String("Refused, unsupported")) {
        rig.poll();
        return until(S::Refused) && QTest::qWaitFor([&] { return !rig.context.connectionState.isConnected(); })
               && rig.boxes() == QStringList{QStringLiteral("Connection error")};
    }
    if (from == QLatin1String("ReadingSettings")) {
        for (quint8 command : SettingsReads)
            sim.setMuted(command, true);
        rig.poll();
        return until(S::ReadingSettings) && QTest::qWaitFor([&] { return received(SettingsReads); }, limitMs);
    }
    if (from == QLatin1String("ReadingCalibration")) {
        for (quint8 command : CalibrationReads)
            sim.setMuted(command, true);
        rig.poll();
        return until(S::ReadingCalibration) && QTest::qWaitFor([&] { return received(CalibrationReads); }, limitMs);
    }
    if (from == QLatin1String("ReadingBoard")) {
        sim.setMuted(Tarsil_Mod_RequestDispatcher::ReadExtension, true);
        rig.poll();
        return until(S::ReadingBoard)
               && QTest::qWaitFor([&] { return received({Tarsil_Mod_RequestDispatcher::ReadExtension}); }, limitMs);
    }
    if (from == QLatin1String("Ready, list") || from == QLatin1String("Failed")) {
        rig.poll();
        if (!until(S::Ready) || rig.shown() != QLatin1String("list"))
            return false;
        if (from == QLatin1String("Ready, list"))
            return true;
        // The link's framing is lost: the box stays until the row's event.
        rig.shownBoxes.holdSelfClosing = true;
        if (!sim.pushBytes(Garbage) || !until(S::Failed))
            return false;
        return rig.boxes() == QStringList{QStringLiteral("Communication error")};
    }
    if (from == QLatin1String("Ready, script")) {
        rig.poll();
        if (!until(S::Ready))
            return false;
        emit rig.view->scriptChosen(graphScript());
        if (rig.shown() != QLatin1String("graph"))
            return false;
        // The script's writes and reads are over (the close lets the request under way finish).
        return QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents();
                DeviceDriver* driver = rig.context.connectionState.driver();
                const DeviceIProtocolPtr protocol = driver ? driver->protocol(0) : DeviceIProtocolPtr();
                return protocol && protocol->isIdle();
            },
            limitMs);
    }
    if (from == QLatin1String("Ready, board")) {
        rig.poll();
        return until(S::Ready) && rig.shown() == QLatin1String("board");
    }
    if (from == QLatin1String("WaitingForRecording") || from == QLatin1String("HeldForRecording")) {
        // A recording kept from an unplug, never saved, and the instrument plugged in again
        // (its settings reads held back, for the first).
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
        rig.closeBoxes();
        if (from == QLatin1String("WaitingForRecording")) {
            for (quint8 command : SettingsReads)
                sim.setMuted(command, true);
        }
        const int sent = rig.instrument().requests().size();
        rig.simulated->replug();
        rig.poll();
        if (from == QLatin1String("HeldForRecording"))
            return until(S::HeldForRecording);
        return until(S::WaitingForRecording) && QTest::qWaitFor([&] {
                   for (quint8 command : commandsFrom(sim, sent))
                       if (SettingsReads.contains(command))
                           return true;
                   return false;
               }, limitMs);
    }
    if (from == QLatin1String("Closing") || from == QLatin1String("Closing, question open")) {
        // A supply whose safe state gets no answer; or that was answered, and the update
        // question is still open. The backstop is put out of the way: only the row's event
        // ends the close.
        rig.poll();
        if (!until(S::Ready))
            return false;
        const bool question = from == QLatin1String("Closing, question open");
        sim.setMuted(QuorinDriver_Alto_CommRequest::OutputOff, !question);
        rig.sequence->close();
        rig.closeCeiling()->start(3600 * 1000);
        if (question)
            return QTest::qWaitFor([&] { return rig.sequence->status().closeAnswered; }, limitMs)
                   && rig.state() == S::Closing;
        rig.sequence->updateQuestionAnswered();
        return rig.state() == S::Closing;
    }
    if (from == QLatin1String("Closed")) {
        rig.poll();
        if (!until(S::Ready))
            return false;
        rig.sequence->close();
        rig.sequence->updateQuestionAnswered();
        return until(S::Closed);
    }
    qWarning("no such state: %s", qPrintable(from));
    return false;
}

bool tst_TarsilConnectionSequence::apply(Rig& rig, const QString& event)
{
    if (event == QLatin1String("unplug")) {
        rig.simulated->unplug();
        rig.poll();
    } else if (event == QLatin1String("error")) {
        // The link's framing is lost, as on a noisy cable (nothing happens where nothing is open).
        return rig.instrument().pushBytes(Garbage);
    } else if (event == QLatin1String("box closed")) {
        rig.closeBoxes();
    } else if (event == QLatin1String("Main menu")) {
        rig.sequence->mainMenu();
    } else if (event == QLatin1String("close")) {
        // As the window closes, its update question open a second; a second close while the
        // first goes on only closes.
        if (rig.state() == S::Closing || rig.state() == S::Closed)
            rig.sequence->close();
        else
            rig.closeAsTheWindowDoes(1000);
    } else if (event == QLatin1String("replug")) {
        // Pulled out and plugged in again; it answers everything from now on.
        rig.simulated->unplug();
        rig.poll();
        rig.closeBoxes();
        rig.simulated->bootloader().setMuted(PageSizeQuery, false);
        for (int command = 0; command < 256; ++command)
            rig.instrument().setMuted(quint8(command), false);
        rig.simulated->replug();
        rig.poll();
    } else if (event == QLatin1String("script")) {
        emit rig.view->scriptChosen(graphScript());
    } else if (event == QLatin1String("backstop")) {
        rig.closeCeiling()->start(0);
    } else if (event == QLatin1String("update answered")) {
        rig.sequence->updateQuestionAnswered();
    } else {
        qWarning("no such event: %s", qPrintable(event));
        return false;
    }
    return true;
}

void tst_TarsilConnectionSequence::eachStateAndEvent_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("scriptArgument");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("event");
    // The state the event leads to (for a replug: where the new connection ends).
    QTest::addColumn<QString>("next");
    // What the panel area shows then; a trailing '*' takes any ending.
    QTest::addColumn<QString>("shown");
    // The boxes open then.
    QTest::addColumn<QStringList>("boxes");
    // How many connections were made on the way.
    QTest::addColumn<int>("connections");

    const QStringList none;
    const QStringList unplugBox{QStringLiteral("Instrument disconnected")};
    const QStringList errorBox{QStringLiteral("Communication error")};
    const QString noDevice = QStringLiteral("placeholder: No devices connected!");
    const QString connecting = QStringLiteral("placeholder: Connecting...");
    const QString readingSettings = QStringLiteral("placeholder: Reading the instrument's settings...");
    const QString readingCalibration = QStringLiteral("placeholder: Reading the instrument's calibration...");
    const QString readingBoard = QStringLiteral("placeholder: Reading the extension board...");
    const QString failed = QStringLiteral("placeholder: Communication error");
    const QString held = QStringLiteral("hold notice+recording");
    const QString refusal = QStringLiteral("placeholder: Unable to obtaine device signature:\nCommunication timed out");
    const QString closed = QString();
    const QString t2 = QStringLiteral("tarsil2");
    const QString mod = QStringLiteral("mod");
    const QString alto = QStringLiteral("alto");
    const auto row = [&](const QString& family, bool script, const QString& from, const QString& event,
                         const QString& next, const QString& shown, const QStringList& boxes, int connections) {
        QTest::addRow("%s, %s", qPrintable(from), qPrintable(event))
            << family << script << from << event << next << shown << boxes << connections;
    };
    // The events every state meets, and where a connected one reconnects to.
    const auto rows = [&](const QString& family, bool script, const QString& from, const QList<QStringList>& outcomes) {
        const QStringList events = {"unplug", "error", "box closed", "Main menu", "close", "replug", "script"};
        Q_ASSERT(outcomes.size() == events.size());
        for (int i = 0; i < events.size(); ++i) {
            const QStringList& o = outcomes.at(i);
            const QStringList boxes = o.value(2).isEmpty() ? QStringList() : o.value(2).split(QLatin1Char('|'));
            row(family, script, from, events.at(i), o.at(0), o.at(1), boxes, o.value(3).toInt());
        }
    };
    const QString ID = unplugBox.first();
    const QString CE = errorBox.first();

    rows(t2, false, "NoInstrument",
         {{"NoInstrument", noDevice}, {"NoInstrument", noDevice}, {"NoInstrument", noDevice},
          {"NoInstrument", noDevice}, {"Closed", closed}, {"Ready", "list", "", "1"}, {"NoInstrument", noDevice}});
    rows(t2, false, "PluggedIn",
         {{"NoInstrument", noDevice}, {"PluggedIn", connecting}, {"PluggedIn", connecting}, {"PluggedIn", connecting},
          {"Closed", closed}, {"Ready", "list", "", "1"}, {"PluggedIn", connecting}});
    // An instrument unplugged while it is connected is no refusal. Bytes that are no reply,
    // while a read after its purge looks for its reply (the firmware check's, the signature's),
    // are dropped: the read goes on waiting.
    rows(t2, false, "Connecting",
         {{"NoInstrument", noDevice, ID}, {"Connecting", connecting}, {"Connecting", connecting},
          {"Connecting", connecting}, {"Closed", closed}, {"Ready", "list", "", "1"}, {"Connecting", connecting}});
    // "Main menu" leaves the connected instrument: it is connected again (and held where it was).
    rows(t2, false, "Identifying",
         {{"NoInstrument", noDevice, ID}, {"Identifying", connecting}, {"Identifying", connecting},
          {"Connecting", connecting}, {"Closed", closed}, {"Ready", "list", "", "1"}, {"Identifying", connecting}});
    rows(t2, false, "ReadingSettings",
         {{"NoInstrument", noDevice, ID}, {"Failed", failed, CE}, {"ReadingSettings", readingSettings},
          {"ReadingSettings", readingSettings, "", "1"}, {"Closed", closed}, {"Ready", "list", "", "1"},
          {"ReadingSettings", readingSettings}});
    rows(t2, true, "ReadingCalibration",
         {{"NoInstrument", noDevice, ID}, {"Failed", failed, CE}, {"ReadingCalibration", readingCalibration},
          {"ReadingCalibration", readingCalibration, "", "1"}, {"Closed", closed}, {"Ready", "graph", "", "1"},
          {"ReadingCalibration", readingCalibration}});
    rows(mod, false, "ReadingBoard",
         {{"NoInstrument", noDevice, ID}, {"Failed", failed, CE}, {"ReadingBoard", readingBoard},
          {"ReadingBoard", readingBoard, "", "1"}, {"Closed", closed}, {"Ready", "board", "", "1"},
          {"ReadingBoard", readingBoard}});
    // A recording that waits for the user stays whatever ends the connection.
    rows(t2, false, "WaitingForRecording",
         {{"NoInstrument", "recording", ID}, {"Failed", held, CE}, {"WaitingForRecording", held},
          {"ReadingSettings", readingSettings}, {"Closed", closed}, {"HeldForRecording", held, "", "1"},
          {"WaitingForRecording", held}});
    rows(t2, false, "HeldForRecording",
         {{"NoInstrument", "recording", ID}, {"Failed", held, CE}, {"HeldForRecording", held}, {"Ready", "list"},
          {"Closed", closed}, {"HeldForRecording", held, "", "1"}, {"HeldForRecording", held}});
    rows(t2, false, "Ready, list",
         {{"NoInstrument", noDevice, ID}, {"Failed", "list", CE}, {"Ready", "list"}, {"Ready", "list", "", "1"},
          {"Closed", closed}, {"Ready", "list", "", "1"}, {"Ready", "graph"}});
    // "Main menu" disconnects; the instrument, still plugged in, is connected again.
    rows(t2, false, "Ready, script",
         {{"NoInstrument", noDevice, ID}, {"Failed", "graph", CE}, {"Ready", "graph"}, {"Ready", "list", "", "1"},
          {"Closed", closed}, {"Ready", "list", "", "1"}, {"Ready", "graph"}});
    rows(mod, false, "Ready, board",
         {{"NoInstrument", noDevice, ID}, {"Failed", "board", CE}, {"Ready", "board"}, {"Ready", "board", "", "1"},
          {"Closed", closed}, {"Ready", "board", "", "1"}, {"Ready", "board"}});
    // One box at a time: the unplug's box takes the refusal's place. (The signature read's last
    // purge was answered by nothing: noise is dropped until a reply comes.)
    rows(t2, false, "Refused, signature",
         {{"NoInstrument", noDevice, ID}, {"Refused", refusal, "Connection"}, {"Refused", refusal},
          {"Connecting", connecting, "Connection"}, {"Closed", closed}, {"Ready", "list", "", "1"},
          {"Refused", refusal, "Connection"}});
    // Unconnected: the refusal holds until the device list changes.
    rows(t2, false, "Refused, attempt",
         {{"NoInstrument", noDevice, "Error connecting"}, {"Refused", "placeholder: *", "Error connecting"},
          {"Refused", "placeholder: *"}, {"Refused", "placeholder: *", "Error connecting"}, {"Closed", closed},
          {"Ready", "list", "", "1"}, {"Refused", "placeholder: *", "Error connecting"}});
    const QString unsupported = QStringLiteral("placeholder: Unable to connect to the device. It is not supported.");
    rows(QStringLiteral("tarsil2,ZKAH008020001"), false, "Refused, unsupported",
         {{"NoInstrument", noDevice, "Connection error"}, {"Refused", unsupported, "Connection error"},
          {"Refused", unsupported}, {"Refused", unsupported, "Connection error"}, {"Closed", closed},
          {"Refused", unsupported, "Connection error"}, {"Refused", unsupported, "Connection error"}});
    // The error box's close disconnects; the instrument is connected again.
    rows(t2, false, "Failed",
         {{"NoInstrument", noDevice, ID}, {"Failed", "list", CE}, {"Ready", "list", "", "1"},
          {"Failed", "list", CE}, {"Closed", closed}, {"Ready", "list", "", "1"}, {"Failed", "list", CE}});
    // The close ends once its commands were answered, or can no longer be (an unplug, the
    // link's failure), or its backstop came, and the update question was answered.
    rows(alto, false, "Closing",
         {{"Closed", closed}, {"Closed", closed}, {"Closing", closed}, {"Closing", closed}, {"Closing", closed},
          {"Closed", closed}, {"Closing", closed}});
    row(alto, false, "Closing", "backstop", "Closed", closed, none, 0);
    row(alto, false, "Closing", "update answered", "Closing", closed, none, 0);
    rows(alto, false, "Closing, question open",
         {{"Closing", closed}, {"Closing", closed}, {"Closing", closed}, {"Closing", closed}, {"Closing", closed},
          {"Closing", closed}, {"Closing", closed}});
    row(alto, false, "Closing, question open", "backstop", "Closing", closed, none, 0);
    row(alto, false, "Closing, question open", "update answered", "Closed", closed, none, 0);
    rows(t2, false, "Closed",
         {{"Closed", closed}, {"Closed", closed}, {"Closed", closed}, {"Closed", closed}, {"Closed", closed},
          {"Closed", closed}, {"Closed", closed}});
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
    QFETCH(int, connections);
    TestDialogs dialogs;
    Rig rig(family, scriptArgument ? graphScript() : QString(), from == QLatin1String("Refused, unsupported"));
    rig.dialogs = &dialogs;
    // A communication error's box stays until the row looks: what it leaves is the row's.
    rig.shownBoxes.holdSelfClosing = true;
    QVERIFY(rig.simulated);
    QVERIFY2(reach(rig, from), qPrintable(rig.states.join(QStringLiteral(", ")) + QStringLiteral(" / ") + rig.shown()
                                          + QStringLiteral(" / ") + rig.boxes().join(QLatin1Char(','))));
    const int sentBefore = rig.instrument().requests().size();
    const int connectionsBefore = rig.sequence->connectionNumber();
    const int closedBefore = rig.closedCount;
    rig.states.clear();
    rig.texts.clear();
    rig.mostBoxes = rig.boxCount();

    // The link's noise reaches it wherever one is open: nowhere before the attempt or after
    // a refused one; a link that failed may be closed already (the row's outcome is the same).
    const QStringList unopened = {"NoInstrument", "PluggedIn", "Refused, attempt", "Refused, unsupported"};
    const bool taken = apply(rig, event);
    if (event == QLatin1String("error") && from != QLatin1String("Failed"))
        QCOMPARE(taken, !unopened.contains(from));
    else if (event != QLatin1String("error"))
        QVERIFY(taken);
    const auto shows = [&] {
        const QString now = rig.shown();
        return shown.endsWith(QLatin1Char('*')) ? now.startsWith(shown.chopped(1)) : now == shown;
    };
    const auto describe = [&] {
        return rig.states.join(QStringLiteral(", ")) + QStringLiteral(" / ") + rig.shown() + QStringLiteral(" / ")
               + rig.boxes().join(QLatin1Char(','));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(S::stateName(rig.state()) == next && shows()
                                  && rig.sequence->connectionNumber() >= connectionsBefore + connections,
                              qPrintable(describe()), TestWait::LimitMs);
    // Nothing more comes of it: a second later, no reconnection began where none should have.
    // (A plugged-in instrument is connected a second after the poll: PluggedIn is looked at
    // before then.)
    QVERIFY(TestWait::passPostedEvents());
    if (next != QLatin1String("PluggedIn"))
        QVERIFY(TestWait::passTimers(1200));
    QCOMPARE(S::stateName(rig.state()), next);
    QVERIFY2(shows(), qPrintable(rig.shown()));
    QCOMPARE(rig.sequence->connectionNumber(), connectionsBefore + connections);
    QCOMPARE(rig.boxes(), boxes);
    QVERIFY2(rig.mostBoxes <= 1, qPrintable(describe()));
    QVERIFY2(dialogs.messages.isEmpty() || event == QLatin1String("script"),
             qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
    // A connection that is ending never says it is connected.
    if ((event == QLatin1String("unplug") || event == QLatin1String("error")) && !TarsilConnectionTransitions::isReady(rig.state())) {
        for (const QString& text : qAsConst(rig.texts))
            QVERIFY2(!text.startsWith(QLatin1String("Connected")), qPrintable(rig.texts.join(QLatin1Char('|'))));
    }
    if (next == QLatin1String("Closed"))
        QCOMPARE(rig.closedCount, 1);
    else
        QCOMPARE(rig.closedCount, closedBefore);
    if (event == QLatin1String("close")) {
        // Nothing but the family's safe state goes out after the close.
        const QList<quint8> sent = commandsFrom(rig.instrument(), sentBefore);
        const QList<quint8> safe = safeState(rig.context.deviceType, rig.context.connectionState.productId(), false);
        for (quint8 command : sent)
            QVERIFY2(safe.contains(command), qPrintable(hex(sent)));
        QCOMPARE(rig.mainMenuButton.isVisibleTo(&rig.host), false);
    }
}

void tst_TarsilConnectionSequence::closeEndsEveryActivity_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("script");
    // What the panels do when the window closes.
    QTest::addColumn<QString>("activity");
    // How long the update question of the close stays open.
    QTest::addColumn<int>("questionMs");

    // Every family of the table, busy as its example script (or its board) keeps it: the
    // simulated instrument, the script and what its panels do. Runs that restart one after the
    // other, polls and a stream would all go on while the question is open.
    struct Busy
    {
        const char* instrument;
        const char* script;
        const char* activity;
    };
    typedef TarsilContext C;
    const QMap<int, Busy> busy = {
        {C::TarsilI, {"tarsil1", "live-read-outs.kvx", "runs"}},
        {C::TarsilII, {"tarsil2", "live-read-outs.kvx", "runs"}},
        {C::QuorinAlto, {"alto", "live-read-outs.kvx", "runs"}},
        {C::QuorinGeneric, {"generic", "supply.kvx", "polls"}},
        {C::QuorinTrio, {"trio", "live-read-outs.kvx", "runs"}},
        {C::QuorinGeneric2, {"generic25", "supply.kvx", "polls"}},
        {C::TarsilMod, {"mod", "", "stream"}},
        {C::QuorinCalma, {"calma", "supply.kvx", "polls"}},
        {C::QuorinWavo, {"wavo", "supply-with-recording.kvx", "polls"}},
        {C::QuorinOndo, {"ondo", "supply.kvx", "polls"}},
    };
    for (int family : TarsilFamilies::families()) {
        bool known = false;
        safeState(family, DeviceProductId(), false, &known);
        if (!busy.contains(family) || !known)
            QFAIL(qPrintable(QStringLiteral("family %1 has no close row").arg(family)));
        const Busy& b = busy.value(family);
        QTest::addRow("%s (%d), %s, question open", qPrintable(TarsilFamilies::name(family)), family, b.activity)
            << QString::fromLatin1(b.instrument) << QString::fromLatin1(b.script) << QString::fromLatin1(b.activity)
            << 3000;
    }
    // The output is switched on once the calibration, read again first, answers or fails: not
    // after the window has closed, with the question answered at once or left open.
    QTest::newRow("Quorin Generic, switch-on waiting for the calibration")
        << "generic" << "supply.kvx" << "switch-on" << 0;
    QTest::newRow("Quorin Generic, switch-on waiting, question open") << "generic" << "supply.kvx" << "switch-on" << 4000;
}

void tst_TarsilConnectionSequence::closeEndsEveryActivity()
{
    // The window closes while the panels are busy: from the close on, only the family's safe
    // state reaches the instrument (for a Tarsil I or II the stop of a run that was going, else
    // nothing), and nothing after it, however long the update question stays open.
    QFETCH(QString, instrument);
    QFETCH(QString, script);
    QFETCH(QString, activity);
    QFETCH(int, questionMs);
    TestDialogs dialogs;
    Rig rig(instrument, QString());
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    const bool switchOn = activity == QLatin1String("switch-on");
    if (switchOn) {
        // The calibration never answers, and its read again fails after a second.
        DeviceProtocolSettings::instance().replyTimeoutMs = 1000;
        rig.poll();
        QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Identifying, TestWait::LimitMs);
        for (int command = 0; command < 256; ++command) {
            if (TarsilFamilies::readsCalibration(rig.context, rig.context.deviceType, char(command)))
                rig.instrument().setMuted(quint8(command), true);
        }
    } else {
        rig.poll();
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
    if (!script.isEmpty())
        emit rig.view->scriptChosen(example(TarsilFamilies::examplesFolder(rig.context.deviceType), script));
    QVERIFY2(rig.area->panels().size() >= 1 && rig.shown() != QLatin1String("list"), qPrintable(rig.shown()));
    // The panels are at work: their runs, polls or the switch-on under way.
    int sent = rig.instrument().requests().size();
    if (activity == QLatin1String("stream"))
        QTRY_VERIFY_WITH_TIMEOUT(commandsFrom(rig.instrument(), 0).contains(Tarsil_Mod_RequestDispatcher::StartStream),
                                 TestWait::LimitMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument().requests().size() > sent + 2, TestWait::LimitMs);
    if (switchOn) {
        auto* supply = rig.area->findChild<TarsilPSUWidget*>();
        QVERIFY(supply);
        QCOMPARE(supply->calibrationNote(), QStringLiteral("Values uncalibrated"));
        QPushButton* button = nullptr;
        for (QPushButton* candidate : supply->findChildren<QPushButton*>())
            if (candidate->property(TarsilPSULayoutParts::StateProperty).toString() == QLatin1String("off"))
                button = candidate;
        QVERIFY(button);
        sent = rig.instrument().requests().size();
        button->click();
        // The calibration is read again before the output goes on.
        QTRY_VERIFY_WITH_TIMEOUT(rig.instrument().requests().size() > sent, TestWait::LimitMs);
    }

    // Whether a run was going as the close began (before it ends the panels' activity).
    bool closing = false;
    bool runGoing = false;
    connect(rig.sequence, &S::stateChanged, &rig, [&] {
        if (rig.state() == S::Closing && !closing) {
            closing = true;
            runGoing = rig.context.dataStream.state() != PlotDataStream::Idle;
        }
    });
    const int before = rig.instrument().requestCount();
    rig.closeAsTheWindowDoes(questionMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.closedCount == 1, TestWait::LimitMs);
    const QList<quint8> safe = safeState(rig.context.deviceType, rig.context.connectionState.productId(), runGoing);
    // Long enough for a run, a poll, a read again and its switch-on to have come.
    QVERIFY(TestWait::passTimers(2500));
    QList<quint8> after = commandsFrom(rig.instrument(), before);
    // A request on its way when the window closed may still arrive first (the close lets the one
    // under way finish; with no safe state to send, only that one).
    if (safe.isEmpty() && !after.isEmpty())
        after.removeFirst();
    while (!after.isEmpty() && !safe.isEmpty() && after.first() != safe.first())
        after.removeFirst();
    QCOMPARE(hex(after), hex(safe));
    QVERIFY(rig.area->panels().isEmpty());
}

void tst_TarsilConnectionSequence::communicationErrorWhileReadingIsOne()
{
    // A Tarsil II whose settings read 0x45 gets no answer, and the link's framing is lost a
    // second into the reads: that is a communication error, with its box and a disconnection,
    // never a list of what could not be read.
    TestDialogs dialogs;
    Rig rig(QStringLiteral("tarsil2"), QString());
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    rig.instrument().setMuted(0x45, true);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::ReadingSettings, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(commandsFrom(rig.instrument(), 0).contains(0x45), TestWait::LimitMs);
    const int connection = rig.sequence->connectionNumber();
    QVERIFY(rig.instrument().pushBytes(Garbage));
    // (The box closes by itself: what it came up with is looked at in the record.)
    QTRY_VERIFY_WITH_TIMEOUT(!rig.atBoxes.isEmpty(), TestWait::LimitMs);
    QCOMPARE(rig.atBoxes, QStringList{QStringLiteral("Communication error / Failed / placeholder: Communication error")});
    // The box closes by itself and the instrument is disconnected, then connected again.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sequence->connectionNumber() > connection, TestWait::LimitMs);
    QCOMPARE(rig.shownBoxes.titles(), QStringList{QStringLiteral("Communication error")});
    QVERIFY2(rig.states.contains(QStringLiteral("Leaving")), qPrintable(rig.states.join(QStringLiteral(", "))));
    QVERIFY2(!rig.states.contains(QStringLiteral("Ready")), qPrintable(rig.states.join(QStringLiteral(", "))));
    for (const QString& text : qAsConst(rig.texts))
        QVERIFY2(!text.startsWith(QLatin1String("Connected")), qPrintable(text));
}

void tst_TarsilConnectionSequence::modGetsItsStopWhileTheStartWaits()
{
    // A Tarsil Mod whose stream start is unanswered when the window closes: its stop is the
    // close's own, and the close ends only once it was answered, so the instrument never goes
    // on streaming.
    DeviceProtocolSettings::instance().replyTimeoutMs = 1500;
    Rig rig(QStringLiteral("mod"), QString());
    QVERIFY(rig.simulated);
    rig.instrument().setMuted(Tarsil_Mod_RequestDispatcher::StartStream, true);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready && rig.shown() == QLatin1String("board"), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(commandsFrom(rig.instrument(), 0).contains(Tarsil_Mod_RequestDispatcher::StartStream),
                             TestWait::LimitMs);
    const int before = rig.instrument().requestCount();
    bool stopSeenAtTheEnd = false;
    connect(rig.sequence, &S::closed, this, [&] {
        stopSeenAtTheEnd = commandsFrom(rig.instrument(), before).contains(Tarsil_Mod_RequestDispatcher::StopStream);
    });
    rig.sequence->close();
    rig.sequence->updateQuestionAnswered();
    QCOMPARE(rig.closedCount, 0);
    QTRY_VERIFY_WITH_TIMEOUT(rig.closedCount == 1, TestWait::LimitMs);
    QVERIFY(stopSeenAtTheEnd);
    QCOMPARE(hex(commandsFrom(rig.instrument(), before)), hex({Tarsil_Mod_RequestDispatcher::StopStream}));
}

void tst_TarsilConnectionSequence::oldLinksErrorAfterAReplugActsOnNothing()
{
    // An error of a connection that has ended, still on its way when the instrument was
    // plugged in again, acts neither on the new connection nor on the recording kept meanwhile.
    TestDialogs dialogs;
    Rig rig(QStringLiteral("tarsil2"), QString());
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    QVERIFY2(reach(rig, QStringLiteral("WaitingForRecording")), qPrintable(rig.states.join(QStringLiteral(", "))));
    const int connection = rig.sequence->connectionNumber();
    const QPointer<QObject> oldLink = rig.sequence->errorReceiver();
    QVERIFY(oldLink);
    // Its error is on its way as the instrument goes and comes back.
    QCoreApplication::postEvent(oldLink, new DevicePacketErrorEvent(DeviceResult::error(QStringLiteral("late"))));
    rig.simulated->unplug();
    rig.poll();
    rig.closeBoxes();
    for (int command = 0; command < 256; ++command)
        rig.instrument().setMuted(quint8(command), false);
    rig.simulated->replug();
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::HeldForRecording, TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(1200));
    QCOMPARE(rig.state(), S::HeldForRecording);
    QCOMPARE(rig.shown(), QStringLiteral("hold notice+recording"));
    QCOMPARE(rig.sequence->connectionNumber(), connection + 1);
    QVERIFY(rig.boxes().isEmpty());
    // The same error sent to the new connection's link is that connection's.
    DevicePacketErrorEvent error(DeviceResult::error(QStringLiteral("now")));
    QCoreApplication::sendEvent(rig.sequence->errorReceiver(), &error);
    QCOMPARE(rig.state(), S::Failed);
}

void tst_TarsilConnectionSequence::oneBoxAtATime()
{
    // The attempt refused and its box left open, the instrument unplugged, plugged in and
    // unplugged again while it is being connected: one box, the latest.
    TestDialogs dialogs;
    Rig rig(QStringLiteral("tarsil2"), QString());
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    QVERIFY(reach(rig, QStringLiteral("Refused, attempt")));
    rig.simulated->unplug();
    rig.poll();
    rig.simulated->bootloader().setMuted(PageSizeQuery, true);
    const auto queries = [&rig] { return rig.simulated->bootloader().commandBytes().count(char(PageSizeQuery)); };
    const int queriesBefore = queries();
    rig.simulated->replug();
    rig.poll();
    // Unplugged once the firmware check has the link open and waits for its read.
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Connecting && queries() > queriesBefore, TestWait::LimitMs);
    QCOMPARE(rig.boxes(), QStringList{QStringLiteral("Error connecting")});
    rig.simulated->unplug();
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::NoInstrument, TestWait::LimitMs);
    QCOMPARE(rig.boxes(), QStringList{QStringLiteral("Instrument disconnected")});
    QVERIFY(rig.mostBoxes <= 1);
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

void tst_TarsilConnectionSequence::brokenScriptBoxOnceAndTakingNothing()
{
    // A "-script" script that does not open gets its box, and the list is offered instead. The
    // box does not hold the connection: the settings are read and the list comes, every
    // setting read, while it is open. A reconnection while it is open adds no other. It is one
    // of the connection's boxes: an unplug or a communication error takes its place (never two
    // at once), and the next connection that does not open the script says so again.
    TestDialogs dialogs;
    const QString broken = MainWindowTestSupport::writeScript(m_scripts, QStringLiteral("broken.kvx"), "<config><ui>");
    Rig rig(QStringLiteral("tarsil2"), broken);
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    const QStringList scriptBox{QStringLiteral("Script")};
    const auto reconnected = [&](int connection) {
        return QTest::qWaitFor(
            [&] { return rig.state() == S::Ready && rig.sequence->connectionNumber() > connection; },
            TestWait::LimitMs);
    };
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
    QCOMPARE(rig.shown(), QStringLiteral("list"));
    QCOMPARE(rig.sequence->unreadSettings(), QStringList());
    QVERIFY(rig.sequence->calibrationKnown());
    QVERIFY(!rig.sequence->scriptFromCommandLine());
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages.first().startsWith(QLatin1String("3 Script: The selected script cannot be opened:")),
             qPrintable(dialogs.messages.first()));
    QCOMPARE(rig.boxes(), scriptBox);

    // Connected again while it is open: the same box stays, no other comes.
    int connection = rig.sequence->connectionNumber();
    rig.sequence->mainMenu();
    QVERIFY(reconnected(connection));
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(rig.boxes(), scriptBox);

    // Unplugged: the unplug's box takes its place. Plugged in again, the script still does not
    // open, and its box takes the unplug's place.
    rig.simulated->unplug();
    rig.poll();
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes(), QStringList{QStringLiteral("Instrument disconnected")}, TestWait::LimitMs);
    connection = rig.sequence->connectionNumber();
    rig.simulated->replug();
    rig.poll();
    QVERIFY(reconnected(connection));
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes(), scriptBox, TestWait::LimitMs);
    QCOMPARE(dialogs.messages.size(), 2);

    // A communication error: its box takes the place of the script's; closing by itself, it
    // disconnects, and the next connection says again that the script does not open.
    connection = rig.sequence->connectionNumber();
    const int boxesBefore = rig.shownBoxes.shown.size();
    QVERIFY(rig.instrument().pushBytes(Garbage));
    QTRY_VERIFY_WITH_TIMEOUT(rig.shownBoxes.shown.size() > boxesBefore, TestWait::LimitMs);
    QCOMPARE(rig.shownBoxes.titles().mid(boxesBefore), QStringList{QStringLiteral("Communication error")});
    QVERIFY(reconnected(connection));
    QTRY_COMPARE_WITH_TIMEOUT(rig.boxes(), scriptBox, TestWait::LimitMs);
    QCOMPARE(dialogs.messages.size(), 3);
    QVERIFY2(rig.mostBoxes <= 1, qPrintable(rig.states.join(QStringLiteral(", "))));
}

void tst_TarsilConnectionSequence::mainMenuWhileIdentifyingLeavesOnlyTheRecording()
{
    // A recording kept from an unplug, and the instrument plugged in again: "Main menu" pressed
    // while its signature is read lets the recording go and leaves the instrument connected,
    // which goes on to its list.
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    QVERIFY2(reach(rig, QStringLiteral("HeldForRecording")), qPrintable(rig.states.join(QStringLiteral(", "))));
    // Pulled out once more: the recording stays; plugged in, its signature read is held.
    rig.simulated->unplug();
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::NoInstrument, TestWait::LimitMs);
    QCOMPARE(rig.shown(), QStringLiteral("recording"));
    rig.closeBoxes();
    const auto queries = [&rig] { return rig.simulated->bootloader().commandBytes().count(char(PageSizeQuery)); };
    int queriesBefore = -1;
    connect(rig.sequence, &S::stateChanged, &rig, [&] {
        if (rig.state() == S::Identifying && queriesBefore < 0) {
            rig.simulated->bootloader().setMuted(PageSizeQuery, true);
            queriesBefore = queries();
        }
    });
    rig.simulated->replug();
    rig.poll();
    // "Main menu" once the signature read was sent.
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Identifying && queriesBefore >= 0 && queries() > queriesBefore,
                             TestWait::LimitMs);
    QCOMPARE(rig.view->mainMenuOffered(), TarsilConnectionTransitions::LeaveRecording);
    const int connection = rig.sequence->connectionNumber();

    rig.sequence->mainMenu();
    QCOMPARE(rig.state(), S::Identifying);
    QCOMPARE(rig.shown(), QStringLiteral("placeholder: Connecting..."));
    QCOMPARE(rig.view->mainMenuOffered(), TarsilConnectionTransitions::NoMainMenu);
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
    rig.dialogs = &dialogs;
    QVERIFY(rig.simulated);
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, TestWait::LimitMs);
    for (int round = 0; round < 2; ++round) {
        rig.states.clear();
        rig.simulated->unplug();
        rig.poll();
        QCOMPARE(rig.boxes(), QStringList{QStringLiteral("Instrument disconnected")});
        rig.closeBoxes();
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
        QVERIFY(rig.boxes().isEmpty());
    }
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join(QLatin1Char('\n'))));
}

void tst_TarsilConnectionSequence::communicationErrorStopsTheInstrument_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<quint8>("stop");
    QTest::newRow("Tarsil II run") << QStringLiteral("tarsil2") << quint8(D::Stop);
    QTest::newRow("Tarsil Mod stream") << QStringLiteral("mod") << quint8(Tarsil_Mod_RequestDispatcher::StopStream);
}

void tst_TarsilConnectionSequence::communicationErrorStopsTheInstrument()
{
    // A communication error during a run, 20 times in a row: each time the run's stop reaches
    // the instrument at the error, while its box is still open, and so before its connection
    // goes (the instrument was not unplugged and would stream on), so the reconnection meets a
    // quiet line and reaches Ready with no second error.
    // The streams keep the serial line busy: a purge at the reconnection would meet a packet on
    // its way if the instrument still streamed.
    QFETCH(QString, family);
    QFETCH(quint8, stop);
    const int rounds = 20;
    const int limitMs = TestWait::LimitMs;
    const bool mod = family == QLatin1String("mod");
    Rig rig(family, mod ? QString() : fastRunScript());
    QVERIFY(rig.simulated);
    if (mod)
        rig.simulated->modStreamer()->setInterval(0.002);
    FtdiSimPacketInstrument& instrument = rig.instrument();
    // The error's box stays until the round closes it.
    rig.shownBoxes.holdSelfClosing = true;
    int sentFrom = 0;
    QList<bool> stoppedBeforeTheClose;
    connect(&rig.context.connectionState, &USBConnectionState::connectionStatusChanged, &rig, [&] {
        if (!rig.context.connectionState.isConnected())
            stoppedBeforeTheClose << commandsFrom(instrument, sentFrom).contains(stop);
    });
    rig.poll();
    for (int round = 1; round <= rounds; ++round) {
        const QString where = QStringLiteral("round %1: %2").arg(round).arg(rig.states.join(QStringLiteral(", ")));
        // Connected again (after the first round with the recording kept, which goes).
        QVERIFY2(QTest::qWaitFor([&] {
                     return rig.state() == S::Ready || rig.state() == S::HeldForRecording || rig.state() == S::Failed;
                 }, limitMs),
                 qPrintable(where));
        QVERIFY2(rig.state() != S::Failed, qPrintable(where));
        if (rig.state() == S::HeldForRecording) {
            rig.sequence->mainMenu();
            QCOMPARE(rig.state(), S::Ready);
        }
        if (!mod) {
            TarsilGraphWidgetBase* graph = MainWindowTestSupport::graphPanel(rig.area->panels());
            QVERIFY2(graph, qPrintable(rig.shown()));
            QVERIFY(QTest::qWaitFor([&] {
                return graph->startStopButton()->isEnabled() && !MainWindowTestSupport::documentWaits(rig.context);
            }, limitMs));
            graph->startStopButton()->click();
        }
        // The run (the board's stream) goes on.
        QVERIFY2(QTest::qWaitFor([&] { return rig.context.dataStream.state() == PlotDataStream::Running; }, limitMs),
                 qPrintable(where));
        QCOMPARE(rig.boxes(), QStringList());
        sentFrom = instrument.requestCount();
        const int connection = rig.sequence->connectionNumber();
        instrument.pushBytes(Garbage);
        QVERIFY2(QTest::qWaitFor([&] { return rig.state() == S::Failed; }, limitMs), qPrintable(where));
        QCOMPARE(rig.boxes(), QStringList{QStringLiteral("Communication error")});
        QVERIFY2(QTest::qWaitFor([&] { return commandsFrom(instrument, sentFrom).contains(stop); }, limitMs),
                 qPrintable(QStringLiteral("round %1: sent %2").arg(round).arg(hex(commandsFrom(instrument, sentFrom)))));
        QCOMPARE(rig.boxes(), QStringList{QStringLiteral("Communication error")});
        rig.closeBoxes();
        QVERIFY2(QTest::qWaitFor([&] { return rig.sequence->connectionNumber() > connection; }, limitMs),
                 qPrintable(where));
        QCOMPARE(stoppedBeforeTheClose.size(), round);
        QVERIFY2(stoppedBeforeTheClose.last(), qPrintable(QStringLiteral("round %1: sent %2").arg(round).arg(hex(commandsFrom(instrument, sentFrom)))));
    }
    QVERIFY(QTest::qWaitFor([&] { return rig.state() == S::Ready || rig.state() == S::HeldForRecording || rig.state() == S::Failed; }, limitMs));
    QCOMPARE(rig.states.count(QStringLiteral("Failed")), rounds);
    QVERIFY(rig.mostBoxes <= 1);
}

void tst_TarsilConnectionSequence::bytesThatWereNoReplyRefuseNothing()
{
    // While the firmware check reads the signature, the instrument sends bytes that are no
    // packet, once: the link's stream breaks under the read. The read takes the link up again
    // and tries again: the instrument is connected, with no refusal and no box.
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    std::atomic<int> broken(0);
    FtdiSimPacketInstrument* instrument = &rig.instrument();
    rig.simulated->setObserver([instrument, &broken](FtdiSimInstrumentWithBootloader::Kind kind, quint8 command,
                                                     const QByteArray&) {
        // The information page's selection, after the page size was answered: the stream is
        // read in its framing then.
        if (kind == FtdiSimInstrumentWithBootloader::Frame && command == 0x15 && broken++ == 0)
            instrument->pushBytes(Garbage);
    });
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready || rig.state() == S::Refused, 2 * TestWait::LimitMs);
    QVERIFY2(rig.state() == S::Ready,
             qPrintable(rig.states.join(QStringLiteral(", ")) + QStringLiteral(" / ")
                        + rig.texts.join(QStringLiteral(" | "))));
    QVERIFY(broken.load() >= 2);
    QVERIFY2(!rig.states.contains(QStringLiteral("Refused")), qPrintable(rig.states.join(QStringLiteral(", "))));
    QCOMPARE(rig.shownBoxes.titles(), QStringList());
    rig.simulated->setObserver(FtdiSimInstrumentWithBootloader::Observer());
}

void tst_TarsilConnectionSequence::shortReplugEndsARefusal()
{
    // Refused (the instrument could not be opened), then pulled out and plugged in again
    // between two device polls: the next poll notices it, however short it was away, and the
    // instrument is connected anew.
    Rig rig(QStringLiteral("tarsil2"), QString());
    QVERIFY(rig.simulated);
    QVERIFY(reach(rig, QStringLiteral("Refused, attempt")));
    rig.simulated->unplug();
    rig.simulated->replug();
    rig.poll();
    QCOMPARE(S::stateName(rig.state()), QStringLiteral("PluggedIn"));
    rig.closeBoxes();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
}

QTEST_MAIN(tst_TarsilConnectionSequence)
#include "tst_TarsilConnectionSequence.moc"
