// Connections to an instrument that streams, on the simulated instruments behind their serial
// line. An instrument left streaming (its stop ignored at "Main menu") is brought to rest by
// the next connection: a run started at once records exactly its own samples (a Tarsil II's
// 50,000 at 100 us, 20 rounds; an Alto's recording). One that ignores its stop for good still
// streams its earlier run when the connection is made: a run started at once, or once that run
// has ended, holds exactly its own samples, the first one its own. Every streaming family is quiet once the
// connection is made, and when it begins to stream again on its own, "Main menu" and the
// window's close stop it. "Main menu" while a request waits for a reply that never comes:
// the run's stop still reaches the instrument before the link closes, 20 rounds. Every check
// is made of what the simulated instrument received and of what the recording holds. The same
// through the whole program: a run left going, then one started at once, exported whole; and
// "Main menu" behind a request that waits, then the window's close: one question in all, and
// the stop sent before the program ends.
#include "MainWindowTestSupport.h"
#include "TarsilProgramRun.h"
#include "TestConnectionRig.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestRecording.h"
#include "TestWait.h"

#include "app/TarsilScriptPanelReaders.h"
#include "device/DeviceProtocolSettings.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "ftdi/FtdiBackend.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimTarsilStreamer.h"
#include "sim/FtdiSimTrioSupply.h"

#include <QTemporaryDir>
#include <memory>
#include <QtTest>

typedef TarsilConnectionSequence S;
typedef TestConnectionRig Rig;

namespace {

// A request whose reply the instrument never sends, in the tests of a wait behind it.
const quint8 Unanswered = 0x45;

// What a CSV export of a run (its header, then a row a sample) is not, when it is not exactly
// the samples of one run of the instrument whose first sample of a run stands out of the rest
// (on the first channel, the row's third column); empty when it is.
QString notOneOwnRun(const QList<QByteArray>& rows, int samples)
{
    if (rows.size() - 1 != samples)
        return QStringLiteral("%1 rows where %2 samples were asked for").arg(rows.size() - 1).arg(samples);
    const auto value = [&rows](int sample) { return rows.at(sample + 1).split(',').value(2).trimmed(); };
    if (value(0) == value(1))
        return QStringLiteral("the first sample is not the run's own first: ") + QString::fromLatin1(rows.at(1));
    for (int sample = 1; sample < samples; ++sample) {
        if (value(sample) != value(1))
            return QStringLiteral("sample %1 stands out: ").arg(sample) + QString::fromLatin1(rows.at(sample + 1));
    }
    return QString();
}

} // namespace

class tst_TarsilStreamingInstrument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void newRunRecordsOnlyItsOwn_data();
    void newRunRecordsOnlyItsOwn();
    void connectionLeavesTheInstrumentQuiet_data();
    void connectionLeavesTheInstrumentQuiet();
    void mainMenuBehindAWaitingRequest_data();
    void mainMenuBehindAWaitingRequest();
    void unplugWhileTheStopWaits();
    void stopSurvivesACommunicationError_data();
    void stopSurvivesACommunicationError();
    void wholeProgramRecordsOnlyItsOwnRun_data();
    void wholeProgramRecordsOnlyItsOwnRun();
    void wholeProgramClosesWhileTheStopWaits();
    void wholeProgramStopsThroughACommunicationError();

private:
    // A Tarsil II rig with a fast run going and the request 0x45 written, its reply never to
    // come: the link waits for it. The requests the instrument received before it: *from.
    std::unique_ptr<Rig> runWithARequestWaiting(int* from);
    // A rig of the family whose instrument streams (its run, or a stream it began on its own
    // with script's setup), with the request 0x45 written and waiting for a reply that never
    // comes. The requests the instrument received before it: *from.
    std::unique_ptr<Rig> streamWithARequestWaiting(const QString& family, const QString& script, int* from);

    QTemporaryDir m_home;
    QTemporaryDir m_scripts;
};

void tst_TarsilStreamingInstrument::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scripts.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    TarsilScriptPanelReaders::install();
}

void tst_TarsilStreamingInstrument::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
    DeviceProtocolSettings::instance().restoreDefaults();
}

void tst_TarsilStreamingInstrument::newRunRecordsOnlyItsOwn_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint8>("stop");
    QTest::addColumn<int>("samples");
    // The stop is ignored for good (the next connection's too), not only at "Main menu".
    QTest::addColumn<bool>("ignoredForGood");
    // The run starts once the run left going has ended, not at once.
    QTest::addColumn<bool>("afterItsEnd");
    // A Tarsil II at 100 us, 50,000 samples (5 s), 20 times; an Alto's recording of 2,000
    // samples at 5 ms, twice.
    const QString tarsil2 = MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("own-tarsil2.kvx"),
        "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>");
    for (int round = 1; round <= 20; ++round)
        QTest::addRow("Tarsil II, round %d", round)
            << QStringLiteral("tarsil2") << tarsil2 << quint8(Tarsil_II_RequestDispatcher::Stop) << 50000 << false
            << false;
    const QString alto = MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("own-alto.kvx"),
        "<config><titel name=\"Recording\"/><ui><graph SampleSources=\"1|2|128|256\"/></ui>"
        "<sampling SampleMode=\"Normal\" SamplePeriod=\"5ms\" SampleSources=\"1|2|128|256\" "
        "SampleCount=\"2000\"/></config>");
    for (int round = 1; round <= 2; ++round)
        QTest::addRow("Alto, round %d", round)
            << QStringLiteral("alto") << alto << quint8(QuorinDriver_Alto_CommRequest::StopMeasurement) << 2000
            << false << false;

    // Stops ignored for good, runs of 8 s: the run left going still streams when the next
    // connection is made.
    const struct
    {
        const char* name;
        const char* family;
        const char* script;
        quint8 stop;
        int samples;
    } ignoring[] = {
        {"Tarsil I", "tarsil1",
         "<config device=\"1\"><titel name=\"Run\"/><ui><graph SampleSources=\"1|2\"/></ui>"
         "<sampling SamplePeriod=\"500us\" SampleSources=\"1|2\" SampleCount=\"16000\"/></config>",
         quint8(Tarsil_I_RequestDispatcher::Stop), 16000},
        {"Tarsil II", "tarsil2",
         "<config device=\"2\"><titel name=\"Run\"/><ui><graph SampleSources=\"1|2\"/></ui>"
         "<sampling SamplePeriod=\"200us\" SampleSources=\"1|2\" SampleCount=\"40000\"/></config>",
         quint8(Tarsil_II_RequestDispatcher::Stop), 40000},
        {"Alto", "alto",
         "<config><titel name=\"Run\"/><ui><graph SampleSources=\"1|2|128|256\"/></ui>"
         "<sampling SampleMode=\"Normal\" SamplePeriod=\"5ms\" SampleSources=\"1|2|128|256\" SampleCount=\"1600\"/>"
         "</config>",
         quint8(QuorinDriver_Alto_CommRequest::StopMeasurement), 1600},
        {"Trio", "trio",
         "<config><titel name=\"Run\"/><ui><graph SampleSources=\"1|2|512\"/></ui>"
         "<sampling SamplePeriod=\"5ms\" SampleSources=\"1|2|512\" SampleCount=\"1600\"/></config>",
         quint8(Tarsil_QuorinTrio_RequestDispatcher::StopMeasurement), 1600},
    };
    for (const auto& family : ignoring) {
        const QString script = MainWindowTestSupport::writeScript(
            m_scripts, QStringLiteral("ignored-%1.kvx").arg(QLatin1String(family.family)), family.script);
        for (bool afterItsEnd : {false, true})
            QTest::addRow("%s, stop ignored for good, %s", family.name,
                          afterItsEnd ? "once the run left going ended" : "at once")
                << QString::fromLatin1(family.family) << script << family.stop << family.samples << true << afterItsEnd;
    }
}

void tst_TarsilStreamingInstrument::newRunRecordsOnlyItsOwn()
{
    // An instrument left streaming (its stop ignored at "Main menu"); the next connection
    // brings it to rest before it is used, so a run started at once records exactly what it
    // asked for: every sample of its own (the first one tells: the only one that differs, on
    // the instrument's first channel), none of the run left going.
    // One that ignores its stop for good streams on through the next connection, which reads
    // it for its 1.5 s and goes on: a run started then at once still holds exactly its own
    // samples (the rest of the run left going comes until the instrument takes the new start,
    // and is not the run's); so does a run started once the one left going has ended.
    QFETCH(QString, family);
    QFETCH(QString, script);
    QFETCH(quint8, stop);
    QFETCH(int, samples);
    QFETCH(bool, ignoredForGood);
    QFETCH(bool, afterItsEnd);
    Rig rig(family, script);
    QVERIFY(rig.simulated);
    if (FtdiSimTarsilStreamer* streamer = rig.simulated->tarsilStreamer())
        streamer->setSampleSource([](int key, int index) { return quint32(key == 1 && index == 0 ? 3000 : 1000); });
    if (FtdiSimAltoStream* alto = rig.simulated->altoStream())
        alto->setSignal([](int channel, int, int sample) { return channel == 1 && sample == 0 ? 3000 : 1000; });
    if (FtdiSimTrioSupply* trio = rig.simulated->trio())
        trio->setSignal([](int channel, int sample) { return channel == 1 && sample == 0 ? 3000 : 1000; });
    rig.poll();
    QVERIFY2(rig.startRun(1), qPrintable(rig.story()));
    const int connection = rig.sequence->connectionNumber();
    QVERIFY(rig.leaveStreaming(stop, ignoredForGood));
    rig.streamingAtConnected.clear();
    QVERIFY2(rig.nextConnectionReady(connection),
             qPrintable(rig.story()));
    QCOMPARE(rig.streamingAtConnected, QList<bool>{ignoredForGood});
    if (afterItsEnd)
        QTRY_VERIFY_WITH_TIMEOUT(!rig.simulated->streaming(), 2 * TestWait::LimitMs);
    else if (ignoredForGood)
        QVERIFY2(rig.simulated->streaming(), "the run left going ended before the connection was made");

    // The run, to its end.
    MainWindowTestSupport::RunEnds ends(&rig.context.dataStream);
    QVERIFY(rig.startRun(1));
    TarsilGraphWidgetBase* graph = MainWindowTestSupport::graphPanel(rig.area->panels());
    QVERIFY(graph);
    QTRY_VERIFY_WITH_TIMEOUT(ends.count > 0 && !MainWindowTestSupport::running(graph), 2 * TestWait::LimitMs);
    QTemporaryDir exported;
    const QString path = exported.filePath(QStringLiteral("run.csv"));
    {
        TestDialogs dialogs;
        dialogs.fileNames << path;
        graph->saveCsvButton()->click();
    }
    const QString wrong = notOneOwnRun(csvLines(path), samples);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void tst_TarsilStreamingInstrument::connectionLeavesTheInstrumentQuiet_data()
{
    QTest::addColumn<QString>("family");
    // The script whose run the instrument begins by itself (a Tarsil's runs need a sampling
    // setup; the supplies run what they hold).
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint8>("stop");
    QTest::newRow("Tarsil I") << QStringLiteral("tarsil1")
                              << MainWindowTestSupport::writeScript(
                                     m_scripts, QStringLiteral("quiet-tarsil1.kvx"),
                                     "<config device=\"1\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
                                     "<sampling SamplePeriod=\"500us\" SampleSources=\"1|2\" SampleCount=\"20000\"/></config>")
                              << quint8(Tarsil_I_RequestDispatcher::Stop);
    QTest::newRow("Tarsil II") << QStringLiteral("tarsil2")
                               << MainWindowTestSupport::writeScript(
                                      m_scripts, QStringLiteral("quiet-tarsil2.kvx"),
                                      "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
                                      "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>")
                               << quint8(Tarsil_II_RequestDispatcher::Stop);
    QTest::newRow("Alto") << QStringLiteral("alto") << QString()
                          << quint8(QuorinDriver_Alto_CommRequest::StopMeasurement);
    QTest::newRow("Trio") << QStringLiteral("trio") << QString()
                          << quint8(Tarsil_QuorinTrio_RequestDispatcher::StopMeasurement);
    QTest::newRow("Tarsil Mod") << QStringLiteral("mod") << QString() << quint8(Tarsil_Mod_RequestDispatcher::StopStream);
}

void tst_TarsilStreamingInstrument::connectionLeavesTheInstrumentQuiet()
{
    // An instrument that streams when a connection begins (a stream it began without the window
    // that the last connection's stop did not reach) is quiet once the connection is made.
    // When it begins to stream again on its own, "Main menu" stops it before the link closes,
    // and so does the window's close: what the instrument streams is stopped, whoever began
    // it.
    QFETCH(QString, family);
    QFETCH(QString, script);
    QFETCH(quint8, stop);
    Rig rig(family, script);
    QVERIFY(rig.simulated);
    // The instrument begins its family's run or stream by itself: the window never asked.
    const auto beginsOnItsOwn = [&rig] {
        TarsilFamilies::dispatcher(rig.context, rig.context.deviceType)->start();
        const PlotDataStream& stream = rig.context.dataStream;
        return QTest::qWaitFor([&] {
            return rig.simulated->streaming() && (stream.streamsUnasked() || stream.state() != PlotDataStream::Idle);
        }, TestWait::LimitMs);
    };
    rig.poll();
    QTRY_VERIFY_WITH_TIMEOUT(rig.state() == S::Ready, 2 * TestWait::LimitMs);
    QVERIFY(beginsOnItsOwn());
    int connection = rig.sequence->connectionNumber();
    QVERIFY(rig.leaveStreaming(stop));
    rig.streamingAtConnecting.clear();
    rig.streamingAtConnected.clear();
    QVERIFY2(rig.nextConnectionReady(connection), qPrintable(rig.story()));
    QCOMPARE(rig.streamingAtConnecting, QList<bool>{true});
    // (A Tarsil Mod's board panel begins its own stream once it shows.)
    QCOMPARE(rig.streamingAtConnected, QList<bool>{false});

    // It begins anew: "Main menu" stops it.
    QVERIFY(beginsOnItsOwn());
    connection = rig.sequence->connectionNumber();
    int from = rig.instrument().requests().size();
    bool stoppedBeforeTheClose = false;
    const QMetaObject::Connection watch =
        connect(&rig.context.connectionState, &USBConnectionState::connectionStatusChanged, &rig, [&] {
            if (!rig.context.connectionState.isConnected())
                stoppedBeforeTheClose = rig.commandsFrom(from).contains(stop);
        });
    const int closes = rig.linkCloses;
    rig.sequence->mainMenu();
    QVERIFY(QTest::qWaitFor([&] { return rig.linkCloses > closes; }, TestWait::LimitMs));
    disconnect(watch);
    QVERIFY2(stoppedBeforeTheClose, qPrintable(hexCommands(rig.commandsFrom(from))));
    QVERIFY2(rig.nextConnectionReady(connection), qPrintable(rig.story()));

    // And again: the window's close stops it.
    QVERIFY(beginsOnItsOwn());
    from = rig.instrument().requests().size();
    bool ended = false;
    bool stoppedAtTheEnd = false;
    connect(rig.sequence, &S::closed, &rig, [&] {
        ended = true;
        stoppedAtTheEnd = rig.commandsFrom(from).contains(stop);
    });
    QTimer::singleShot(0, &rig.host, [&] {
        rig.sequence->close();
        rig.sequence->updateQuestionAnswered();
    });
    QVERIFY(QTest::qWaitFor([&] { return ended; }, TestWait::LimitMs));
    QVERIFY2(stoppedAtTheEnd, qPrintable(hexCommands(rig.commandsFrom(from))));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.simulated->streaming(), TestWait::LimitMs);
}

namespace {

// Posts a request the instrument leaves unanswered and waits until it is written: the link then
// waits for its reply. from: where the instrument's requests stood before it.
bool leaveARequestWaiting(Rig& rig, int* from)
{
    rig.instrument().setMuted(Unanswered, true);
    *from = rig.instrument().requests().size();
    if (!rig.context.connectionState.driver()->post(FtdiSimCommRequest::make(Unanswered, QByteArray(), 2), nullptr, 0).isOk())
        return false;
    return QTest::qWaitFor([&] { return rig.commandsFrom(*from).contains(Unanswered); }, TestWait::LimitMs);
}

} // namespace

std::unique_ptr<Rig> tst_TarsilStreamingInstrument::runWithARequestWaiting(int* from)
{
    const QString script = MainWindowTestSupport::writeScript(
        m_scripts, QStringLiteral("waiting.kvx"),
        "<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>");
    std::unique_ptr<Rig> rig(new Rig(QStringLiteral("tarsil2"), script));
    if (!rig->simulated)
        return nullptr;
    rig->poll();
    if (!rig->startRun(4000))
        return nullptr;
    if (!leaveARequestWaiting(*rig, from))
        return nullptr;
    return rig;
}

std::unique_ptr<Rig> tst_TarsilStreamingInstrument::streamWithARequestWaiting(const QString& family,
                                                                             const QString& script, int* from)
{
    if (family == QLatin1String("tarsil2"))
        return runWithARequestWaiting(from);
    std::unique_ptr<Rig> rig(new Rig(family, script));
    if (!rig->simulated)
        return nullptr;
    rig->poll();
    if (!QTest::qWaitFor([&] { return rig->state() == S::Ready; }, 2 * TestWait::LimitMs))
        return nullptr;
    // The instrument begins its family's run or stream by itself.
    TarsilFamilies::dispatcher(rig->context, rig->context.deviceType)->start();
    const PlotDataStream& stream = rig->context.dataStream;
    if (!QTest::qWaitFor([&] {
            return rig->simulated->streaming() && (stream.streamsUnasked() || stream.state() != PlotDataStream::Idle);
        }, TestWait::LimitMs))
        return nullptr;
    if (!leaveARequestWaiting(*rig, from))
        return nullptr;
    return rig;
}

void tst_TarsilStreamingInstrument::mainMenuBehindAWaitingRequest_data()
{
    QTest::addColumn<int>("round");
    for (int round = 1; round <= 20; ++round)
        QTest::addRow("round %d", round) << round;
}

void tst_TarsilStreamingInstrument::mainMenuBehindAWaitingRequest()
{
    // "Main menu" during a Tarsil II run while a request waits for a reply that never comes
    // (the whole of its time-out, shortened here): the run's stop goes once that wait is
    // over, and reaches the instrument before the link closes. From the press on, nothing of
    // the run is shown.
    QFETCH(int, round);
    Q_UNUSED(round);
    DeviceProtocolSettings::instance().replyTimeoutMs = 2500;
    const quint8 stop = Tarsil_II_RequestDispatcher::Stop;
    int from = 0;
    const std::unique_ptr<Rig> waiting = runWithARequestWaiting(&from);
    QVERIFY(waiting);
    Rig& rig = *waiting;
    QList<quint8> sentAtTheClose;
    const QMetaObject::Connection watch =
        connect(&rig.context.connectionState, &USBConnectionState::connectionStatusChanged, &rig, [&] {
            if (!rig.context.connectionState.isConnected())
                sentAtTheClose = rig.commandsFrom(from);
        });
    const int connection = rig.sequence->connectionNumber();
    const int closes = rig.linkCloses;
    rig.sequence->mainMenu();
    // The run's graph went with the press.
    QVERIFY(!MainWindowTestSupport::graphPanel(rig.area->panels()));
    QCOMPARE(rig.sequence->text(), QStringLiteral("Disconnecting..."));
    QVERIFY(QTest::qWaitFor([&] { return rig.linkCloses > closes; }, 2 * TestWait::LimitMs));
    disconnect(watch);
    QVERIFY2(sentAtTheClose.contains(stop) && sentAtTheClose.indexOf(stop) > sentAtTheClose.indexOf(Unanswered),
             qPrintable(hexCommands(sentAtTheClose)));
    rig.instrument().setMuted(Unanswered, false);
    QVERIFY2(rig.nextConnectionReady(connection), qPrintable(rig.story()));
    QVERIFY(!rig.simulated->streaming());
}

void tst_TarsilStreamingInstrument::unplugWhileTheStopWaits()
{
    // "Main menu" behind a request whose reply never comes, its time-out longer than any wait of
    // the test: the instrument is unplugged meanwhile. The unplug is met at once, as any unplug
    // (the link closes, the box says the instrument was disconnected), not once the stop's wait
    // is over.
    DeviceProtocolSettings::instance().replyTimeoutMs = 2 * TestWait::LimitMs;
    int from = 0;
    const std::unique_ptr<Rig> waiting = runWithARequestWaiting(&from);
    QVERIFY(waiting);
    Rig& rig = *waiting;
    const int closes = rig.linkCloses;
    rig.sequence->mainMenu();
    QCOMPARE(rig.state(), S::Stopping);
    const int boxes = rig.shownBoxes.shown.size();
    rig.simulated->unplug();
    QTRY_VERIFY2_WITH_TIMEOUT(rig.linkCloses > closes && rig.shownBoxes.shown.size() > boxes, qPrintable(rig.story()),
                              TestWait::LimitMs);
    QCOMPARE(rig.shownBoxes.titles().mid(boxes), QStringList{QStringLiteral("Instrument disconnected")});
    QVERIFY2(rig.state() == S::NoInstrument || rig.state() == S::PluggedIn, qPrintable(rig.story()));
}

void tst_TarsilStreamingInstrument::stopSurvivesACommunicationError_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint8>("stop");
    // "Main menu", or the window's close.
    QTest::addColumn<bool>("close");
    const quint8 tarsil2Stop = Tarsil_II_RequestDispatcher::Stop;
    for (bool close : {false, true}) {
        const char* end = close ? "the close" : "Main menu";
        for (int round = 1; round <= 10; ++round)
            QTest::addRow("Tarsil II, %s, round %d", end, round) << QStringLiteral("tarsil2") << QString() << tarsil2Stop
                                                                << close;
        const QString tarsil1 = MainWindowTestSupport::writeScript(
            m_scripts, QStringLiteral("error-tarsil1.kvx"),
            "<config device=\"1\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
            "<sampling SamplePeriod=\"500us\" SampleSources=\"1|2\" SampleCount=\"20000\"/></config>");
        QTest::addRow("Tarsil I, %s", end) << QStringLiteral("tarsil1") << tarsil1
                                           << quint8(Tarsil_I_RequestDispatcher::Stop) << close;
        QTest::addRow("Alto, %s", end) << QStringLiteral("alto") << QString()
                                       << quint8(QuorinDriver_Alto_CommRequest::StopMeasurement) << close;
        QTest::addRow("Trio, %s", end) << QStringLiteral("trio") << QString()
                                       << quint8(Tarsil_QuorinTrio_RequestDispatcher::StopMeasurement) << close;
        QTest::addRow("Tarsil Mod, %s", end) << QStringLiteral("mod") << QString()
                                             << quint8(Tarsil_Mod_RequestDispatcher::StopStream) << close;
    }
}

void tst_TarsilStreamingInstrument::stopSurvivesACommunicationError()
{
    // "Main menu", or the window's close, while the instrument streams and a request waits for
    // a reply that does not come (its time-out longer than the test's waits); then the
    // instrument sends bytes that are no packet, within that wait. The link fails, and the
    // stop that waited behind the request is still written on it, once, before the link closes
    // (or the program may end): the instrument is left at rest.
    QFETCH(QString, family);
    QFETCH(QString, script);
    QFETCH(quint8, stop);
    QFETCH(bool, close);
    DeviceProtocolSettings::instance().replyTimeoutMs = 2 * TestWait::LimitMs;
    int from = 0;
    const std::unique_ptr<Rig> waiting = streamWithARequestWaiting(family, script, &from);
    QVERIFY(waiting);
    Rig& rig = *waiting;
    QList<quint8> sent;
    bool over = false;
    const auto takeNote = [&] {
        if (!over)
            sent = rig.commandsFrom(from);
        over = true;
    };
    connect(&rig.context.connectionState, &USBConnectionState::connectionStatusChanged, &rig, [&] {
        if (!rig.context.connectionState.isConnected())
            takeNote();
    });
    connect(rig.sequence, &S::closed, &rig, takeNote);
    if (close) {
        QTimer::singleShot(0, &rig.host, [&] {
            rig.sequence->close();
            rig.sequence->updateQuestionAnswered();
        });
        QVERIFY(QTest::qWaitFor([&] { return rig.state() == S::Closing; }, TestWait::LimitMs));
    } else {
        rig.sequence->mainMenu();
        QCOMPARE(rig.state(), S::Stopping);
    }
    // Still within the request's wait: nothing went after it yet.
    QCOMPARE(rig.commandsFrom(from).mid(1).count(stop), 0);
    QVERIFY(rig.instrument().pushBytes(QByteArray::fromHex("eeeeeeeeeeeeeeee")));
    QVERIFY2(QTest::qWaitFor([&] { return over; }, TestWait::LimitMs), qPrintable(rig.story()));
    QVERIFY2(sent.count(stop) == 1 && sent.indexOf(stop) > sent.indexOf(Unanswered), qPrintable(hexCommands(sent)));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.simulated->streaming(), TestWait::LimitMs);
    // "Main menu" was the user's own end: no box says anything of the error.
    if (!close)
        QVERIFY2(rig.shownBoxes.shown.isEmpty(), qPrintable(rig.story()));
}

namespace {

// Writes a script into the run's home; its path.
QString homeScript(TarsilProgramRun& run, const QString& name, const QByteArray& text)
{
    const QString path = run.homeDirectory() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

// Trace marks of a stop left waiting (see mainMenuBehindAnUnansweredRequest).
struct StopWaits
{
    int starting = -1; // before the run's start
    int leaving = -1; // before "Main menu"
    int answered = -1; // "Main menu" carried out, its question answered
};

// The program on a Tarsil II whose square wave's request (24) is never answered: a run records,
// that request is written and waits for its reply, "Main menu" is pressed and the recording's
// question accepted. The run's stop then waits behind that request for its whole time-out.
void mainMenuBehindAnUnansweredRequest(TarsilProgramRun& run, StopWaits* marks)
{
    run.setInstrument(QStringLiteral("tarsil2"));
    const QString path = homeScript(
        run, QStringLiteral("square.kvx"),
        "<config device=\"2\"><titel name=\"Square\"/><ui><graph SampleSources=\"1|2\"/></ui>"
        "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"50000\">"
        "<prestart><squarewave2 Period=\"1\"/></prestart></sampling></config>");
    QVERIFY(!path.isEmpty());
    QVERIFY(run.start({QStringLiteral("-script"), path}));
    QVERIFY2(run.waitFor(QStringLiteral("^connection on "), TestWait::LimitMs) >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.sendUntilDone(QStringLiteral("mute 24"), TestWait::LimitMs), qPrintable(run.traceText()));
    marks->starting = run.mark();
    QVERIFY2(run.sendUntilDone(QStringLiteral("start"), TestWait::LimitMs), qPrintable(run.traceText()));
    // The run records (its start waited behind the first request 24); the square wave's next
    // request is written, and waits for its reply.
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("Running")), TestWait::LimitMs);
    const int recording = run.mark();
    const int waiting = run.waitFor(QStringLiteral("^request 24 "), TestWait::LimitMs, recording);
    QVERIFY2(waiting >= recording, qPrintable(run.traceText()));
    marks->leaving = run.mark();
    run.send(QStringLiteral("main-menu"));
    const int question = run.waitFor(QStringLiteral("^dialog Recording not saved: "), TestWait::LimitMs, marks->leaving);
    QVERIFY2(question >= marks->leaving, qPrintable(run.traceText()));
    QVERIFY2(run.sendUntilDone(QStringLiteral("accept"), TestWait::LimitMs), qPrintable(run.traceText()));
    marks->answered = run.waitFor(QStringLiteral("^control main-menu$"), TestWait::LimitMs, question);
    QVERIFY2(marks->answered > question, qPrintable(run.traceText()));
}

} // namespace

void tst_TarsilStreamingInstrument::wholeProgramRecordsOnlyItsOwnRun_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("samples");
    // The stop is ignored for good (the next connection's too), not only at "Main menu".
    QTest::addColumn<bool>("ignoredForGood");
    // The run starts once the run left going has ended, not at once.
    QTest::addColumn<bool>("afterItsEnd");
    // The first sample of a run of its own, on the first channel, is within this of the value
    // (nothing is checked when it is negative).
    QTest::addColumn<double>("firstNear");
    QTest::addColumn<double>("firstWithin");
    // A Tarsil II whose ADC 1 sees a sine of 100 Hz from its signal generator: a run of its own
    // begins at 0 V.
    const QByteArray sine("<config device=\"2\"><titel name=\"Fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
                          "<sampling SamplePeriod=\"100us\" SampleSources=\"1|2\" SampleCount=\"%1\" ADC1Range=\"0\"/>"
                          "<dac1 WaveformShape=\"2\" Frequency=\"100\" Amplitude=\"2\" Offset=\"0\"/></config>");
    QTest::newRow("Tarsil II") << QStringLiteral("tarsil2") << QByteArray(sine).replace("%1", "50000")
                               << QStringLiteral("2c") << 50000 << false << false << 0.0 << 0.05;
    QTest::newRow("Alto")
        << QStringLiteral("alto")
        << QByteArray("<config><titel name=\"Recording\"/><ui><graph SampleSources=\"1|2|128|256\"/></ui>"
                      "<sampling SampleMode=\"Normal\" SamplePeriod=\"5ms\" SampleSources=\"1|2|128|256\" "
                      "SampleCount=\"2000\"/></config>")
        << QStringLiteral("29") << 2000 << false << false << 0.0 << -1.0;

    // Stops ignored for good, runs of 8 s, so that the run left going still streams when the
    // next connection is made. An Alto sweeps its output up from 100 V: a run of its own begins
    // there, the run left going ends over 1,000 V. A Trio's outputs are off: only its count
    // tells.
    const struct
    {
        const char* name;
        const char* family;
        QByteArray script;
        const char* stop;
        int samples;
        double firstNear;
        double firstWithin;
    } ignoring[] = {
        {"Tarsil II", "tarsil2", QByteArray(sine).replace("%1", "40000").replace("100us", "200us"), "2c", 40000,
         0.0, 0.05},
        {"Alto", "alto",
         "<config><titel name=\"Sweep\"/><ui><graph SampleSources=\"128\"/></ui>"
         "<sampling SampleMode=\"Sweep\" SamplePeriod=\"5ms\" SampleSources=\"128\" SampleCount=\"1600\" "
         "StartVoltage=\"100\" StopVoltage=\"2000\"/></config>",
         "29", 1600, 100.0, 5.0},
        {"Trio", "trio",
         "<config><titel name=\"Run\"/><ui><graph SampleSources=\"1|2|512\"/></ui>"
         "<sampling SamplePeriod=\"5ms\" SampleSources=\"1|2|512\" SampleCount=\"1600\"/></config>",
         "33", 1600, 0.0, -1.0},
    };
    for (const auto& family : ignoring) {
        // Five times at once, and once after the end of the run left going.
        for (int round = 1; round <= 6; ++round) {
            const bool afterItsEnd = round == 6;
            QTest::addRow("%s, stop ignored for good, %s", family.name,
                          qPrintable(afterItsEnd ? QStringLiteral("once the run left going ended")
                                                 : QStringLiteral("at once, round %1").arg(round)))
                << QString::fromLatin1(family.family) << family.script << QString::fromLatin1(family.stop)
                << family.samples << true << afterItsEnd << family.firstNear << family.firstWithin;
        }
    }
}

void tst_TarsilStreamingInstrument::wholeProgramRecordsOnlyItsOwnRun()
{
    // The program, on an instrument whose stop is lost at "Main menu" (muted, then answered again
    // once the link is off): the instrument streams on into the next connection, which stops it
    // before it reads; the run started at once holds exactly its own samples.
    // On one that ignores its stop for good, the run left going streams on through the next
    // connection (read for its 1.5 s, then the connection goes on): a run started there at once
    // holds exactly the samples it asked for, the first one its own; as does a run started once
    // the run left going ended.
    QFETCH(QString, family);
    QFETCH(QByteArray, script);
    QFETCH(QString, stop);
    QFETCH(int, samples);
    QFETCH(bool, ignoredForGood);
    QFETCH(bool, afterItsEnd);
    QFETCH(double, firstNear);
    QFETCH(double, firstWithin);
    TarsilProgramRun run;
    run.setInstrument(family);
    const QString path = homeScript(run, QStringLiteral("run.kvx"), script);
    QVERIFY(!path.isEmpty());
    QVERIFY(run.start({QStringLiteral("-script"), path}));
    const int connected = run.waitFor(QStringLiteral("^connection on "), TestWait::LimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.sendUntilDone(QStringLiteral("start"), TestWait::LimitMs), qPrintable(run.traceText()));
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("Running")), TestWait::LimitMs);
    QVERIFY2(run.sendUntilDone(QStringLiteral("mute ") + stop, TestWait::LimitMs), qPrintable(run.traceText()));
    const int leaving = run.mark();
    run.send(QStringLiteral("main-menu"));
    // The run's recording was never saved: the user lets it go.
    const int question = run.waitFor(QStringLiteral("^dialog Recording not saved: "), TestWait::LimitMs, leaving);
    QVERIFY2(question >= leaving, qPrintable(run.traceText()));
    QVERIFY2(run.sendUntilDone(QStringLiteral("accept"), TestWait::LimitMs), qPrintable(run.traceText()));
    const int off = run.waitFor(QStringLiteral("^connection off$"), TestWait::LimitMs, question);
    QVERIFY2(off > question, qPrintable(run.traceText()));
    if (!ignoredForGood)
        QVERIFY2(run.sendUntilDone(QStringLiteral("unmute ") + stop, TestWait::LimitMs), qPrintable(run.traceText()));
    const int again = run.waitFor(QStringLiteral("^connection on "), 2 * TestWait::LimitMs, off);
    QVERIFY2(again > off, qPrintable(run.traceText()));
    // The next connection began with the stop, before anything was read.
    const int rest = run.find(QStringLiteral("^request ") + stop + QLatin1Char('$'), off, again);
    QVERIFY2(rest > off, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^request "), off, rest) < 0, qPrintable(run.traceText()));
    if (afterItsEnd) {
        QVERIFY2(run.sendUntilDone(QStringLiteral("quiet"), 2 * TestWait::LimitMs), qPrintable(run.traceText()));
    } else if (ignoredForGood) {
        // The run left going still streams.
        const int asked = run.mark();
        run.send(QStringLiteral("quiet"));
        QVERIFY2(run.waitFor(QStringLiteral("^control-error quiet$"), TestWait::LimitMs, asked) >= asked,
                 qPrintable(run.traceText()));
    }

    const QString csv = run.homeDirectory() + QStringLiteral("/own.csv");
    QVERIFY2(run.sendUntilDone(QStringLiteral("start"), 2 * TestWait::LimitMs), qPrintable(run.traceText()));
    // (Refused until the run has ended.)
    QVERIFY2(run.sendUntilDone(QStringLiteral("export-csv ") + csv, 2 * TestWait::LimitMs), qPrintable(run.traceText()));
    const int exported = run.waitFor(QStringLiteral("^control export-csv "), TestWait::LimitMs, again);
    const QList<QByteArray> rows = csvLines(csv);
    QCOMPARE(rows.size() - 1, samples);
    QVERIFY(rows.last().startsWith(QByteArray::number(samples - 1) + ", "));
    if (firstWithin >= 0.0) {
        const double first = rows.at(1).split(',').value(2).trimmed().toDouble();
        QVERIFY2(qAbs(first - firstNear) < firstWithin, rows.at(1).constData());
    }
    QCOMPARE(run.lines(QStringLiteral("^dialog "), question + 1, exported), QStringList());
}

void tst_TarsilStreamingInstrument::wholeProgramClosesWhileTheStopWaits()
{
    // "Main menu" during a run, and the run's stop waits behind an unanswered request for the
    // whole of its time-out. The window's close in that wait asks nothing again (the graph went
    // with the first answer), and the stop reaches the instrument before the program ends.
    TarsilProgramRun run;
    StopWaits marks;
    mainMenuBehindAnUnansweredRequest(run, &marks);
    if (QTest::currentTestFailed())
        return;
    // Still waiting: the link is open, the stop not written yet.
    QVERIFY2(run.find(QStringLiteral("^connection off$"), marks.leaving, marks.answered) < 0, qPrintable(run.traceText()));
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(2 * TestWait::LimitMs), qPrintable(run.traceText()));
    QVERIFY2(run.exitCode() == 0, qPrintable(run.errorOutput()));
    QCOMPARE(run.lines(QStringLiteral("^dialog Recording not saved"), marks.starting, run.endOfTrace()).size(), 1);
    QVERIFY2(run.find(QStringLiteral("^request 2c$"), marks.answered, run.endOfTrace()) > marks.answered, qPrintable(run.traceText()));
}

void tst_TarsilStreamingInstrument::wholeProgramStopsThroughACommunicationError()
{
    // "Main menu" during a run, and while the run's stop waits behind an unanswered request, the
    // instrument sends bytes that are no packet. The stop still reaches the instrument before the
    // link closes, and nothing but the recording's question was asked.
    TarsilProgramRun run;
    StopWaits marks;
    mainMenuBehindAnUnansweredRequest(run, &marks);
    if (QTest::currentTestFailed())
        return;
    // The stop waits behind request 24: the link is open, the stop not written yet.
    QVERIFY2(run.sendUntilDone(QStringLiteral("comm-error"), TestWait::LimitMs), qPrintable(run.traceText()));
    const int error = run.waitFor(QStringLiteral("^control comm-error$"), TestWait::LimitMs, marks.answered);
    QVERIFY2(error > marks.answered, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^connection off$"), marks.leaving, error) < 0, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^request 2c$"), marks.leaving, error) < 0, qPrintable(run.traceText()));
    const int off = run.waitFor(QStringLiteral("^connection off$"), TestWait::LimitMs, error);
    QVERIFY2(off > error, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^request 2c$"), error, off) > error, qPrintable(run.traceText()));
    // The recording's question alone: the error that came while the connection ended is no news.
    QCOMPARE(run.lines(QStringLiteral("^dialog "), marks.starting, off).size(), 1);
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(2 * TestWait::LimitMs), qPrintable(run.traceText()));
}

QTEST_MAIN(tst_TarsilStreamingInstrument)
#include "tst_TarsilStreamingInstrument.moc"
