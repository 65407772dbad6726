// Every shipped example script opened with "-script" in the running program, on its own
// family's simulated instrument: no box, its panels built, a graph's run started by the user
// that ends by itself with all of its samples on screen and exported, a run stopped by the user
// that stays stopped and is exported, and number panels that measure run after run.
#include "MainWindowTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestRecording.h"
#include "TestWait.h"

#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "frontend/panels/TarsilNumberWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace MainWindowTestSupport;

namespace {

const int ConnectLimitMs = TestWait::LimitMs;

// The seam's name of each family's simulated instrument, by example folder.
const QMap<QString, QString>& seamNames()
{
    static const QMap<QString, QString> names = {{"tarsil1", "tarsil1"}, {"tarsil2", "tarsil2"}, {"alto", "alto"},
                                                 {"generic", "generic"}, {"trio", "trio"},       {"calma", "calma"},
                                                 {"wavo", "wavo"},       {"ondo", "ondo"}};
    return names;
}

// Runs the event loop until an event posted now has been handled. Posted events are handled in
// the order they were posted, so whatever was posted before (a panel's restart after a run's
// end, what the opening left to do) has been handled by then, with any run it starts.
bool postedEventsHandled()
{
    struct Marker : QObject
    {
        bool handled = false;
        void customEvent(QEvent*) override { handled = true; }
    } marker;
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
    return QTest::qWaitFor([&marker] { return marker.handled; }, TestWait::LimitMs);
}

// Counts the runs of a data stream that begin, for as long as it lives.
class RunStarts : public PlotDataStream::IStateObserver
{
public:
    explicit RunStarts(PlotDataStream* stream) : m_pStream(stream) { m_pStream->addStateObserver(this); }
    ~RunStarts() override
    {
        if (m_pStream)
            m_pStream->removeStateObserver(this);
    }
    void stateChanged(int state) override { count += state == PlotDataStream::WaitingForData; }
    void streamDestroyed(PlotDataStream*) override { m_pStream = nullptr; }
    int count = 0;

private:
    PlotDataStream* m_pStream;
};

} // namespace

class tst_TarsilExampleScripts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void examples_data();
    void examples();

private:
    QTemporaryDir m_home;
};

void tst_TarsilExampleScripts::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
}

void tst_TarsilExampleScripts::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_TarsilExampleScripts::examples_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("path");
    const QDir root(QStringLiteral(TARSIL_EXAMPLES_DIR));
    for (const QString& family : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(root.filePath(family));
        for (const QString& name : dir.entryList({QStringLiteral("*.kvx")}, QDir::Files))
            QTest::newRow(qPrintable(family + QLatin1Char('/') + name)) << seamNames().value(family)
                                                                        << dir.filePath(name);
    }
}

void tst_TarsilExampleScripts::examples()
{
    // Every example opens on its own family's instrument without a box and builds its panels.
    // An example with a graph records: Start begins a run that ends by itself with the whole
    // recording on screen and exportable, a row per sample, and nothing starts another run;
    // a run stopped by the user stays stopped and offers what it recorded. An example with
    // numbers keeps the instrument measuring, run after run.
    QFETCH(QString, instrument);
    QFETCH(QString, path);
    QVERIFY(!instrument.isEmpty());
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    window.resize(1200, 860);
    window.show();
    TarsilContext* context = window.context();
    RunEnds runEnds(&context->dataStream);
    RunStarts runStarts(&context->dataStream);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), TestWait::LimitMs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    const QList<QWidget*> panels = window.mainWidget()->panels();
    QVERIFY(!panels.isEmpty());

    const QString name = QFileInfo(path).dir().dirName() + QLatin1Char('-') + QFileInfo(path).baseName();
    QTemporaryDir exported;
    if (TarsilGraphWidgetBase* graph = graphPanel(panels)) {
        const int samples = sampleCount(path);
        QVERIFY2(samples > 0, "an example that records says how long");
        QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);
        // Nothing runs before the user's Start: not once the opening is done and what it posted
        // has been handled.
        QVERIFY(postedEventsHandled());
        QVERIFY(!running(graph));
        QCOMPARE(context->dataStream.state(), int(PlotDataStream::Idle));
        QCOMPARE(runStarts.count, 0);

        // Stopped during a run with data (unless the run has ended by itself), it stays stopped
        // and offers the run for export.
        const int before = simulated->instrument().requestCount();
        const int startsBefore = runStarts.count;
        graph->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(running(graph), TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(simulated->instrument().requestCount() > before, TestWait::LimitMs);
        // "Running" once the first data came.
        QTRY_VERIFY_WITH_TIMEOUT(graph->statusText() == QLatin1String("Running") || !running(graph),
                                 TestWait::LimitMs);
        screenshot(&window, name);
        if (running(graph))
            graph->startStopButton()->click();
        QCOMPARE(graph->statusText(), QStringLiteral("Stopped"));
        QTRY_COMPARE_WITH_TIMEOUT(context->dataStream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        // Nothing starts another run: not once the run's end has reached every panel and what
        // they posted for it has been handled ("Stopped" tells that no loop waits to restart).
        QVERIFY(postedEventsHandled());
        QCOMPARE(runStarts.count, startsBefore + 1);
        QCOMPARE(context->dataStream.state(), int(PlotDataStream::Idle));
        QCOMPARE(graph->statusText(), QStringLiteral("Stopped"));
        QVERIFY(!running(graph));
        QVERIFY(graph->savePngButton()->isEnabled());
        screenshot(&window, name + QStringLiteral("-stopped"));
        dialogs.fileNames << exported.filePath(QStringLiteral("stopped.csv"));
        QVERIFY(graph->saveCsvButton()->isEnabled());
        graph->saveCsvButton()->click();
        QList<QByteArray> rows = csvLines(exported.filePath(QStringLiteral("stopped.csv")));
        QVERIFY2(rows.size() > 1 && rows.first().startsWith("Index, "), rows.value(0).constData());
        QVERIFY(rows.size() - 1 <= samples);

        // A whole run: it ends by itself, and stays ended with all of its samples.
        const int ended = runEnds.count;
        const int started = runStarts.count;
        graph->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(running(graph), TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!running(graph), TestWait::LimitMs);
        QCOMPARE(graph->statusText(), QStringLiteral("Stopped"));
        QTRY_COMPARE_WITH_TIMEOUT(context->dataStream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        // Nothing starts another run (as above).
        QVERIFY(postedEventsHandled());
        QCOMPARE(runStarts.count, started + 1);
        QCOMPARE(runEnds.count, ended + 1);
        QCOMPARE(context->dataStream.state(), int(PlotDataStream::Idle));
        QCOMPARE(graph->statusText(), QStringLiteral("Stopped"));
        QVERIFY(graph->savePngButton()->isEnabled());
        screenshot(&window, name + QStringLiteral("-ended"));
        dialogs.fileNames << exported.filePath(QStringLiteral("whole.csv"));
        QVERIFY(graph->saveCsvButton()->isEnabled());
        graph->saveCsvButton()->click();
        rows = csvLines(exported.filePath(QStringLiteral("whole.csv")));
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.size() - 1, samples);
        // Every series holds every sample: the last row is as long as the header.
        QCOMPARE(rows.last().count(','), rows.first().count(','));
        QVERIFY(rows.last().startsWith(QByteArray::number(samples - 1) + ", "));
    } else {
        screenshot(&window, name);
    }
    if (!window.mainWidget()->findChildren<TarsilNumberWidgetBase*>().isEmpty()) {
        // The read-outs measure again after every run.
        const int ended = runEnds.count;
        QTRY_VERIFY_WITH_TIMEOUT(runEnds.count >= ended + 2, TestWait::LimitMs);
    }
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    QVERIFY(context->connectionState.isConnected());
}

QTEST_MAIN(tst_TarsilExampleScripts)
#include "tst_TarsilExampleScripts.moc"
