// The ends of a connection that the program chooses, and connections that meet an instrument
// that still streams, on the simulated instruments behind their serial line, 20 rounds in a row
// each: "Main menu" one to two seconds into a fast run, for a Tarsil II, a Tarsil I and an Alto:
// the run's stop reaches the instrument before the link closes, and the next connection reaches
// Ready with no box. An instrument left streaming (a stop it ignored, a run that a program which
// went away left going): the next connection reaches Ready with no box. The window's close
// during a Tarsil II run: the stop reaches the instrument before the close ends. Every check
// is made of what the simulated instrument received.
#include "MainWindowTestSupport.h"
#include "TestConnectionRig.h"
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

typedef TarsilConnectionSequence S;
typedef TestConnectionRig Rig;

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
        QVERIFY2(rig.startRun(secondBytes), qPrintable(where + QStringLiteral(": ") + rig.states.join(QStringLiteral(", "))));
        if (round == 1)
            qInfo("Main menu %lld ms after the start", sinceStart.elapsed());
        QVERIFY2(rig.context.dataStream.state() != PlotDataStream::Idle, qPrintable(where));
        const int connection = rig.sequence->connectionNumber();
        const int closes = rig.linkCloses;
        rig.sequence->mainMenu();
        QVERIFY2(QTest::qWaitFor([&] { return rig.linkCloses > closes; }, limitMs), qPrintable(where));
        QCOMPARE(stoppedBeforeTheClose.size(), round);
        QVERIFY2(stoppedBeforeTheClose.last(),
                 qPrintable(where + QStringLiteral(": sent ") + hexCommands(rig.commandsFrom(roundFrom))));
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
        QVERIFY2(rig->startRun(secondBytes / 4), qPrintable(where + QStringLiteral(": ") + rig->states.join(QStringLiteral(", "))));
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
    QVERIFY(rig.startRun(40000));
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
    QVERIFY2(stoppedAtTheEnd, qPrintable(hexCommands(rig.commandsFrom(from))));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.simulated->streaming(), TestWait::LimitMs);
}

QTEST_MAIN(tst_TarsilConnectionEnds)
#include "tst_TarsilConnectionEnds.moc"
