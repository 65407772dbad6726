// The ends of a connection that the program chooses, and connections that meet an instrument
// that still streams, on the simulated instruments behind their serial line, 20 rounds in a row
// each: "Main menu" one to two seconds into a fast run, for a Tarsil II, a Tarsil I and an Alto:
// the run's stop reaches the instrument before the link closes, and the next connection reaches
// Ready with no box. An instrument left streaming (a stop it ignored, a run that a program which
// went away left going): the next connection reaches Ready with no box. The window's close
// during a Tarsil II run: the stop reaches the instrument before the close ends. Every check
// is made of what the simulated instrument received.
#include "MainWindowTestSupport.h"
#include "TestProgramFolders.h"
#include "TestWait.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilPanelArea.h"
#include "app/TarsilScriptPanelReaders.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/TarsilApplicationTraits.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

typedef TarsilConnectionSequence S;

// A sequence with its view and panel area, as the main widget builds them, opening the script
// of "-script" at every connection; on a family's simulated instrument, or on one that a rig
// before it (a program that went away) left as it was. The device poll runs when the test says.
class Rig : public QObject
{
public:
    Rig(const QString& family, const QString& script, std::unique_ptr<TarsilSimulatedInstrument> left = nullptr)
        : simulated(left ? std::move(left) : MainWindowTestSupport::install(family))
    {
        TarsilFamilies::create(context);
        context.customJob.reset(new TarsilPackageCustomJob);
        context.firmwareUpdater.reset(
            new PackageFirmwareUpdater(&host, context.customJob, QStringLiteral("Tarsil"), QString(), false));
        context.connectionState.setTraits(DeviceITraitsPtr(new TarsilApplicationTraits));
        context.connectionState.setUpdater(context.firmwareUpdater);
        area = new TarsilPanelArea(&host);
        area->showPlaceholder();
        view = new TarsilConnectionView(&context, area, &mainMenuButton, &statusBar, &host, script);
        sequence = new TarsilConnectionSequence(&context, view, &host, script);
        connect(sequence, &S::stateChanged, this, [this] {
            const QString name = S::stateName(sequence->state());
            if (states.isEmpty() || states.last() != name)
                states << name;
            if (sequence->state() == S::Connecting && simulated)
                streamingAtConnecting << simulated->streaming();
        });
        connect(&context.connectionState, &USBConnectionState::connectionStatusChanged, this, [this] {
            if (!context.connectionState.isConnected())
                ++linkCloses;
        });
        context.dataStream.installEventFilter(this);
    }
    ~Rig() override
    {
        context.dataStream.removeEventFilter(this);
        delete sequence;
        delete view;
    }

    void poll() { context.connectionState.onTimeout(); }
    S::State state() const { return sequence->state(); }
    FtdiSimPacketInstrument& instrument() const { return simulated->instrument(); }
    // The commands the instrument received from the request index on.
    QList<quint8> commandsFrom(int index) const
    {
        QList<quint8> commands;
        const QList<FtdiSimPacketInstrument::Request> requests = instrument().requests();
        for (int i = index; i < requests.size(); ++i)
            commands << requests.at(i).command;
        return commands;
    }

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    TarsilContext context;
    QWidget host;
    QStatusBar statusBar;
    QPushButton mainMenuButton;
    TarsilPanelArea* area = nullptr;
    TarsilConnectionView* view = nullptr;
    TarsilConnectionSequence* sequence = nullptr;
    MainWindowTestSupport::ShownBoxes shownBoxes;
    QStringList states;
    // Whether the instrument streamed as each connection began.
    QList<bool> streamingAtConnecting;
    int linkCloses = 0;
    // The bytes of the stream packets the data stream was handed.
    qint64 streamBytes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (int(event->type()) == int(DevicePacketStreamEvent::EventType))
            streamBytes += static_cast<DevicePacketStreamEvent*>(event)->data().size();
        return false;
    }
};

QString hex(const QList<quint8>& commands)
{
    QStringList bytes;
    for (quint8 command : commands)
        bytes << QStringLiteral("%1").arg(command, 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(' '));
}

} // namespace

class tst_TarsilConnectionEnds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void mainMenuStopsTheRun_data();
    void mainMenuStopsTheRun();
    void connectionMeetsAStreamingInstrument_data();
    void connectionMeetsAStreamingInstrument();
    void closeDuringARunStopsIt();

private:
    // The rows of both: each family's instrument, a script whose run keeps the serial line
    // busy, its stop command and the stream bytes one second of the run brings.
    void familyRows();
    // Waits for the connection to offer the script's graph, starts its run and waits until
    // the data stream was handed bytes more (at least one packet): false when that did not
    // come.
    bool startRun(Rig& rig, qint64 bytes);

    QTemporaryDir m_home;
    QTemporaryDir m_scripts;
};

void tst_TarsilConnectionEnds::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scripts.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    TarsilScriptPanelReaders::install();
}

void tst_TarsilConnectionEnds::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_TarsilConnectionEnds::familyRows()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint8>("stop");
    QTest::addColumn<qint64>("secondBytes");
    // A Tarsil II at 100 us: 10,000 samples of two 16-bit words a second, the serial line
    // nearly full; a Tarsil I at 500 us; an Alto's recording of its four channels at 5 ms.
    QTest::newRow("Tarsil II")
        << QStringLiteral("tarsil2")
        << MainWindowTestSupport::writeScript(
               m_scripts, QStringLiteral("tarsil2.kvx"),
               "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
               "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>")
        << quint8(Tarsil_II_RequestDispatcher::Stop) << qint64(40000);
    QTest::newRow("Tarsil I")
        << QStringLiteral("tarsil1")
        << MainWindowTestSupport::writeScript(
               m_scripts, QStringLiteral("tarsil1.kvx"),
               "<config device=\"1\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
               "<sampling SamplePeriod=\"500us\" SampleSources=\"1|2\" SampleCount=\"20000\"/></config>")
        << quint8(Tarsil_I_RequestDispatcher::Stop) << qint64(8000);
    QTest::newRow("Alto")
        << QStringLiteral("alto")
        << MainWindowTestSupport::writeScript(
               m_scripts, QStringLiteral("alto.kvx"),
               "<config><titel name=\"Recording\"/><ui><graph SampleSources=\"1|2|128|256\"/></ui>"
               "<sampling SampleMode=\"Normal\" SamplePeriod=\"5ms\" SampleSources=\"1|2|128|256\" "
               "SampleCount=\"2000\"/></config>")
        << quint8(QuorinDriver_Alto_CommRequest::StopMeasurement) << qint64(1600);
}

bool tst_TarsilConnectionEnds::startRun(Rig& rig, qint64 bytes)
{
    const int limitMs = TestWait::LimitMs;
    TarsilGraphWidgetBase* graph = nullptr;
    if (!QTest::qWaitFor([&] {
            graph = rig.state() == S::Ready ? MainWindowTestSupport::graphPanel(rig.area->panels()) : nullptr;
            return graph && graph->startStopButton()->isEnabled()
                   && !MainWindowTestSupport::documentWaits(rig.context);
        }, limitMs))
        return false;
    const qint64 from = rig.streamBytes;
    graph->startStopButton()->click();
    return QTest::qWaitFor([&] { return rig.streamBytes - from >= qMax<qint64>(bytes, 1); }, limitMs);
}

void tst_TarsilConnectionEnds::mainMenuStopsTheRun_data()
{
    familyRows();
}

void tst_TarsilConnectionEnds::mainMenuStopsTheRun()
{
    // "Main menu" a second or two into the run, 20 times: each time the run's stop reaches the
    // instrument before the link closes (it is not waited for: the link closes once it is
    // written), and the instrument, stopped, gives the next connection a quiet line: it reaches
    // Ready again with no box.
    QFETCH(QString, family);
    QFETCH(QString, script);
    QFETCH(quint8, stop);
    QFETCH(qint64, secondBytes);
    const int rounds = 20;
    const int limitMs = TestWait::LimitMs;
    Rig rig(family, script);
    QVERIFY(rig.simulated);
    // Whether the stop had reached the instrument when each link closed.
    int roundFrom = 0;
    QList<bool> stoppedBeforeTheClose;
    connect(&rig.context.connectionState, &USBConnectionState::connectionStatusChanged, &rig, [&] {
        if (!rig.context.connectionState.isConnected())
            stoppedBeforeTheClose << rig.commandsFrom(roundFrom).contains(stop);
    });
    rig.poll();
    QElapsedTimer sinceStart;
    for (int round = 1; round <= rounds; ++round) {
        rig.states.clear();
        const int boxesBefore = rig.shownBoxes.shown.size();
        const QString where = QStringLiteral("round %1").arg(round);
        roundFrom = rig.instrument().requests().size();
        sinceStart.start();
        QVERIFY2(startRun(rig, secondBytes), qPrintable(where + QStringLiteral(": ") + rig.states.join(QStringLiteral(", "))));
        if (round == 1)
            qInfo("Main menu %lld ms after the start", sinceStart.elapsed());
        QVERIFY2(rig.context.dataStream.state() != PlotDataStream::Idle, qPrintable(where));
        const int connection = rig.sequence->connectionNumber();
        const int closes = rig.linkCloses;
        rig.sequence->mainMenu();
        QVERIFY2(QTest::qWaitFor([&] { return rig.linkCloses > closes; }, limitMs), qPrintable(where));
        QCOMPARE(stoppedBeforeTheClose.size(), round);
        QVERIFY2(stoppedBeforeTheClose.last(),
                 qPrintable(where + QStringLiteral(": sent ") + hex(rig.commandsFrom(roundFrom))));
        QVERIFY2(QTest::qWaitFor([&] {
                     return (rig.state() == S::Ready && rig.sequence->connectionNumber() > connection)
                            || rig.state() == S::Refused || rig.state() == S::Failed;
                 }, 2 * limitMs),
                 qPrintable(where + QStringLiteral(": ") + rig.states.join(QStringLiteral(", "))));
        QCOMPARE(S::stateName(rig.state()), QStringLiteral("Ready"));
        QVERIFY2(rig.shownBoxes.shown.size() == boxesBefore,
                 qPrintable(where + QStringLiteral(": ") + rig.shownBoxes.shown.join(QStringLiteral(" | "))));
        QVERIFY2(!rig.simulated->streaming(), qPrintable(where));
    }
}

void tst_TarsilConnectionEnds::connectionMeetsAStreamingInstrument_data()
{
    familyRows();
}

void tst_TarsilConnectionEnds::connectionMeetsAStreamingInstrument()
{
    // An instrument still streaming when a connection begins, 20 times: every other round it
    // ignored the stop that "Main menu" sent (a stop lost on its way), in the others the
    // program went away in the middle of the run without a word (killed, or its computer
    // asleep) and a new one starts. The connection reads through the stream and reaches Ready
    // with no box.
    QFETCH(QString, family);
    QFETCH(QString, script);
    QFETCH(quint8, stop);
    QFETCH(qint64, secondBytes);
    const int rounds = 20;
    const int limitMs = TestWait::LimitMs;
    std::unique_ptr<Rig> rig(new Rig(family, script));
    QVERIFY(rig->simulated);
    rig->poll();
    for (int round = 1; round <= rounds; ++round) {
        const QString where = QStringLiteral("round %1").arg(round);
        QVERIFY2(startRun(*rig, secondBytes / 4), qPrintable(where + QStringLiteral(": ") + rig->states.join(QStringLiteral(", "))));
        QVERIFY(rig->simulated->streaming());
        if (round % 2) {
            // The stop is written, and the instrument does not take it.
            rig->instrument().setMuted(stop, true);
            const int closes = rig->linkCloses;
            rig->sequence->mainMenu();
            QVERIFY2(QTest::qWaitFor([&] { return rig->linkCloses > closes; }, limitMs), qPrintable(where));
            rig->instrument().setMuted(stop, false);
        } else {
            // The program goes away without a word; another one starts.
            std::unique_ptr<TarsilSimulatedInstrument> left = std::move(rig->simulated);
            rig.reset();
            rig.reset(new Rig(family, script, std::move(left)));
            rig->poll();
        }
        rig->states.clear();
        rig->streamingAtConnecting.clear();
        const int boxesBefore = rig->shownBoxes.shown.size();
        QVERIFY2(QTest::qWaitFor([&] {
                     return (rig->state() == S::Ready && !rig->streamingAtConnecting.isEmpty())
                            || rig->state() == S::Refused || rig->state() == S::Failed;
                 }, 2 * limitMs),
                 qPrintable(where + QStringLiteral(": ") + rig->states.join(QStringLiteral(", "))));
        QVERIFY2(rig->state() == S::Ready,
                 qPrintable(where + QStringLiteral(": ") + rig->states.join(QStringLiteral(", ")) + QStringLiteral(" / ")
                            + rig->shownBoxes.shown.join(QStringLiteral(" | "))));
        // The connection began while the instrument streamed, and met no box on its way.
        QCOMPARE(rig->streamingAtConnecting, QList<bool>{true});
        QVERIFY2(rig->shownBoxes.shown.size() == boxesBefore,
                 qPrintable(where + QStringLiteral(": ") + rig->shownBoxes.shown.join(QStringLiteral(" | "))));
        QVERIFY2(!rig->states.contains(QStringLiteral("Refused")) && !rig->states.contains(QStringLiteral("Failed")),
                 qPrintable(where + QStringLiteral(": ") + rig->states.join(QStringLiteral(", "))));
    }
}

void tst_TarsilConnectionEnds::closeDuringARunStopsIt()
{
    // The window closes during a Tarsil II run: the run's stop reaches the instrument before
    // the close ends, and the instrument stops streaming.
    const QString script = MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("close.kvx"),
        "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>");
    Rig rig(QStringLiteral("tarsil2"), script);
    QVERIFY(rig.simulated);
    rig.poll();
    QVERIFY(startRun(rig, 40000));
    const int from = rig.instrument().requests().size();
    bool stoppedAtTheEnd = false;
    connect(rig.sequence, &S::closed, &rig, [&] {
        stoppedAtTheEnd = rig.commandsFrom(from).contains(quint8(Tarsil_II_RequestDispatcher::Stop));
    });
    bool ended = false;
    connect(rig.sequence, &S::closed, &rig, [&] { ended = true; });
    // As the window closes: from an event, with its update question answered at once.
    QTimer::singleShot(0, &rig.host, [&] {
        rig.sequence->close();
        rig.sequence->updateQuestionAnswered();
    });
    QVERIFY(QTest::qWaitFor([&] { return ended; }, TestWait::LimitMs));
    QVERIFY2(stoppedAtTheEnd, qPrintable(hex(rig.commandsFrom(from))));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.simulated->streaming(), TestWait::LimitMs);
}

QTEST_MAIN(tst_TarsilConnectionEnds)
#include "tst_TarsilConnectionEnds.moc"
