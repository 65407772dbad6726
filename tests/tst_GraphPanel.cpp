// The graph panel base with a family of the test's own: the boxes it builds, the series and
// their processing chains per presentation, the run display following the stream, the software
// and device loops, the visibility and cursor boxes, and CSV/PNG export through the dialogs.
#include "TestDialogs.h"
#include "TestLatePreparation.h"
#include "TestWait.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "frontend/panels/TarsilNumberWidgetBase.h"
#include "frontend/panels/TarsilPanelIcons.h"
#include "frontend/panels/RestartEvent.h"

#include "device/DevicePacketStreamEvent.h"
#include "plot/Plot.h"
#include "plot/PlotNumberWidget.h"
#include "plot/PlotLinearisePostProcessor.h"
#include "plot/PlotScaleOffsetStaticPostProcessor.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracer.h"
#include "plot/TarsilCalculationAdaptor.h"
#include "plot/TarsilFilterPostProcessor.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

namespace {

typedef TarsilDataPresentationSettings P;
typedef TarsilGraphWidgetSettings G;

// Stands in for the device side: it sends no request and produces no data, it only counts. The
// stream and the panels of a test share one instance, so a test can compare the counts to tell
// whether a run was begun, asked to stop or finished, whoever caused it.
class CountingDispatcher : public TarsilRequestDispatcherBase
{
public:
    void start() override { ++starts; }
    void requestStop() override { ++stops; }
    void finished() override { ++finishes; }
    int starts = 0;
    int stops = 0;
    int finishes = 0;
};

// Packet: byte 0 flags (1 end, 2 loop); then one sample value per byte for every channel.
class ByteInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    // Turns one packet into samples spaced 0.01 s apart, whatever rate the panel reports. With
    // startTime 0, the bytes 00 01 02 03 give x = 0.01, 0.02, 0.03 and y = 1, 2, 3, with neither
    // end nor loop set.
    void interpret(StreamData& out, double startTime, const QByteArray& packet) override
    {
        // The flag byte is read further down, so a packet without even that byte has to leave
        // before it.
        if (packet.isEmpty())
            return;
        QVector<double> x, y;
        // Counting starts behind the flag byte, so the first sample lies one step after startTime
        // and not on it.
        for (int i = 1; i < packet.size(); ++i) {
            x << startTime + 0.01 * i;
            // A plain char may be signed; without the cast, bytes from 128 upwards could arrive as
            // negative sample values.
            y << double(quint8(packet[i]));
        }
        // A packet with flags alone adds no samples and leaves the end time as it was. The tests
        // use this to end a run without changing the data count.
        if (!x.isEmpty()) {
            // The same values go to each of these channels, so a test can choose its sources
            // freely without building a different packet.
            for (int channel : {1, 2, 4, 8, 16, 64, 255})
                out.setX(channel, x), out.setY(channel, y);
            out.setEndTime(x.last());
        }
        // The two flags are independent bits: 1 ends the run, 2 marks a loop, and 3 sets both,
        // which is how the end of one device loop pass is sent.
        out.setEnd(packet[0] & 1);
        out.setLoop(packet[0] & 2);
    }
};

// A stage that leaves the samples alone. Only its type matters: chainText() recognises it and so
// shows where the family's own stage sits in a chain.
class MarkerStage : public PlotIPostProcessor
{
public:
    void process(QVector<Sample>&) override {}
    bool isIncremental() const override { return true; }
};

// A panel family whose answers to the base come from plain members. A test sets them through the
// constructor or directly, then watches the counters to see which hooks the base called. Members
// changed after construction only matter for hooks that are asked again later, such as
// runDuration() or loopSettings().
class TestPanel : public TarsilGraphWidgetBase
{
public:
    TestPanel(const G& settings, boost::shared_ptr<CountingDispatcher> dispatcher, PlotDataStream* stream,
              int mode = 0, double rate = 100.0, bool familyStage = false, bool deviceLoop = false)
        : TarsilGraphWidgetBase(nullptr, settings, settings.calculations(), settings.presentations(), dispatcher,
                                stream),
          mode(mode), rate(rate), familyStage(familyStage), deviceLoop(deviceLoop)
    {
        // The layout is built here and not in the base's constructor, because virtual calls made
        // there would not reach the overrides of this class, and members such as mode and rate
        // would not be set yet.
        createLayout();
    }

    void fillSamplePeriods(Combo* combo) override
    {
        combo->addItem(QStringLiteral("1 s"), 0);
        combo->addItem(QStringLiteral("2 s"), 1);
        // The combo box is remembered so that runDuration() can follow the user's choice: index 1
        // doubles the run.
        periods = combo;
    }
    // The base gets one entry per range and a label made from the id, such as "Range 0". With the
    // two ids of adcRangeIds() and the period box this accounts for the three combo boxes counted
    // in boxesFollowTheSettings().
    QString fillAdcRange(Combo* combo, int id) override
    {
        combo->addItem(QStringLiteral("1 V"), 0);
        return QStringLiteral("Range %1").arg(id);
    }
    void fillTriggerSources(Combo* combo) override { combo->addItem(QStringLiteral("update"), 0); }
    void addTriggerWidgets(QFormLayout*, Combo*) override {}
    void addExtraBoxes(QHBoxLayout*, const G&, QList<QWidget*>&) override {}
    bool useDeviceLoop() override { return deviceLoop; }
    // Nothing is acquired here. The count shows how often the panel itself prepared a run, as
    // opposed to runs that others began on the stream.
    void startAcquisition() override { ++acquisitions; }
    void clearCounters() override { ++clears; }
    // The base gets a pointer to the member, so values a test writes into loop before
    // startMeasurement() are the ones the run sees.
    TarsilLoopSettings* loopSettings() override { return &loop; }
    // The second period doubles the run, as a family's sampling property would.
    double runDuration() override { return periods && periods->currentIndex() == 1 ? 2.0 * duration : duration; }
    // Kept as the inverse of the rate, so that the two answers cannot disagree: a rate of 100
    // gives 0.01 s. The rate must not be zero.
    double samplePeriod() override { return 1.0 / rate; }
    double sampleRate() override { return rate; }
    // The channels this family can deliver. A source in the settings that is not listed here gets
    // no series, as chainPerPresentation() shows with 512.
    QList<int> sampleSources() override { return {1, 2, 4, 64}; }
    int measurementMode() override { return mode; }
    QList<int> adcRangeIds() override { return {0, 1}; }
    bool hasCounters() override { return familyHasCounters; }
    // A null pointer means that the family has no stage of its own; the base may then add its
    // filter. When a stage is returned, it takes the place of the filter, as the "family stage
    // wins" row checks.
    boost::shared_ptr<PlotIPostProcessor> createPostProcessor(int) override
    {
        return familyStage ? boost::make_shared<MarkerStage>() : boost::shared_ptr<PlotIPostProcessor>();
    }

    using TarsilGraphWidgetBase::updateTimeSpan;

    int mode;
    double rate;
    bool familyStage;
    bool deviceLoop;
    // Static because the layout is built inside the constructor: a normal member could not be
    // changed by a test before the base asks for it.
    static bool familyHasCounters;
    double duration = 2.0;
    // Stays null when the base does not ask for the periods, so runDuration() tests it before use.
    QComboBox* periods = nullptr;
    int acquisitions = 0;
    int clears = 0;
    TarsilLoopSettings loop;
};

// The value outlives each panel and test, so a test that changes it has to put it back.
bool TestPanel::familyHasCounters = true;

// A number panel of the same family: it measures all the time on the same stream.
class TestNumberPanel : public TarsilNumberWidgetBase
{
public:
    TestNumberPanel(boost::shared_ptr<CountingDispatcher> dispatcher, PlotDataStream* stream,
                    const TarsilNumberWidgetSettings& settings = TarsilNumberWidgetSettings())
        : TarsilNumberWidgetBase(nullptr, settings, settings.presentations(), dispatcher, stream)
    {
        // Measuring begins with construction. On an idle stream, creating this panel is therefore
        // enough to raise the dispatcher's start count.
        startMeasurement();
    }
    void clearCounters() override {}
    void startAcquisition() override {}
};

// Writes a chain as text so that one comparison covers both the kinds of stage and their order,
// for example "scale,linearise,family". An empty chain gives an empty text.
QString chainText(const QList<boost::shared_ptr<PlotIPostProcessor> >& chain)
{
    QStringList parts;
    // A stage of a type not known here becomes "?" instead of being skipped, so an unexpected
    // stage makes the comparison fail rather than pass unnoticed.
    for (const auto& stage : chain) {
        if (dynamic_cast<PlotScaleOffsetStaticPostProcessor*>(stage.get()))
            parts << QStringLiteral("scale");
        else if (dynamic_cast<PlotLinearisePostProcessor*>(stage.get()))
            parts << QStringLiteral("linearise");
        else if (auto* f = dynamic_cast<TarsilFilterPostProcessor*>(stage.get()))
            parts << QStringLiteral("filter%1").arg(f->selector());
        else if (dynamic_cast<MarkerStage*>(stage.get()))
            parts << QStringLiteral("family");
        else
            parts << QStringLiteral("?");
    }
    return parts.join(',');
}

// Searches the whole widget tree below the panel and returns the first group box with this title,
// or null. The tests use null as the proof that a box was not built, so a misspelt title would
// look like a missing box.
QGroupBox* box(QWidget* panel, const QString& title)
{
    for (QGroupBox* b : panel->findChildren<QGroupBox*>())
        if (b->title() == title)
            return b;
    return nullptr;
}

// Looks at the direct children of the plot widget only. dynamic_cast works from the C++ type
// alone, whereas findChildren() relies on the class having its own Q_OBJECT.
QList<PlotTracer*> tracers(Plot* plot)
{
    QList<PlotTracer*> found;
    for (QObject* child : plot->plotWidget()->children())
        if (auto* tracer = dynamic_cast<PlotTracer*>(child))
            found << tracer;
    return found;
}

} // namespace

// QtTest runs init() and cleanup() around each test function, and around each row of a data-driven
// one. Every case thus begins with an idle stream and counters at zero, which is why the tests can
// compare absolute counts.
class tst_GraphPanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void defaultLayout();
    void boxesFollowTheSettings();
    void chainPerPresentation_data();
    void chainPerPresentation();
    void stopwatchAndCalculatedSeries();
    void singleRunDisplay();
    void stopWhileWaitingForTrigger();
    void startWaitsForALatePreparation_data();
    void startWaitsForALatePreparation();
    void softwareLoopWait_data();
    void softwareLoopWait();
    void softwareLoopRestartsAndStops();
    void instrumentGoneKeepsTheRecording_data();
    void instrumentGoneKeepsTheRecording();
    void deviceLoopPreparesEachPass();
    void anotherClientsRunMovesTheDisplay();
    void userStopHoldsAutomaticRestarts();
    void userStopEndsAnotherPanelsLoop();
    void panelPicturesAreMadeOnce();
    void plotGetsTheRoomBesideANumberPanel();
    void visibilityAndCursors();
    void samplingChangeStopsAndRescales();
    void exportFiles_data();
    void exportFiles();

private:
    void send(int flags, const QByteArray& values = QByteArray());

    // The panels hold this stream as a plain pointer. They must be gone before it is, which holds
    // because the tests keep them in local variables that end before cleanup() runs.
    std::unique_ptr<PlotDataStream> m_stream;
    boost::shared_ptr<CountingDispatcher> m_dispatcher;
};

void tst_GraphPanel::init()
{
    m_stream.reset(new PlotDataStream);
    m_dispatcher = boost::make_shared<CountingDispatcher>();
    // The stream gets the same dispatcher that the tests hand to their panels, so starts and stops
    // from either side end up in one set of counters.
    m_stream->setDispatcher(m_dispatcher);
    m_stream->setInterpreter(boost::make_shared<ByteInterpreter>());
}

void tst_GraphPanel::cleanup()
{
    m_stream.reset();
    m_dispatcher.reset();
}

// Plays the device: puts the flag byte before the values and hands the packet to the stream.
// send(1, "\x04") becomes the bytes 01 04, one sample of value 4 together with the end of the run.
void tst_GraphPanel::send(int flags, const QByteArray& values)
{
    DevicePacketStreamEvent event(0, QByteArray(1, char(flags)) + values, DeviceResult());
    // sendEvent() delivers before it returns, so the stream's state can be checked on the next
    // line, and the event may live on the stack. postEvent() would need a heap object and a turn
    // of the event loop.
    QCoreApplication::sendEvent(m_stream.get(), &event);
}

// With untouched settings no source is selected, so there is no series and nothing to start, and
// the button stays disabled.
void tst_GraphPanel::defaultLayout()
{
    TestPanel panel(G(), m_dispatcher, m_stream.get());
    // The panel is not shown in this test, so isVisible() would be false for every box. isHidden()
    // tells whether the box itself was hidden.
    QVERIFY(box(&panel, "Cursors") && !box(&panel, "Cursors")->isHidden());
    QVERIFY(box(&panel, "Settings"));
    // The Settings box exists even when none of its parts is asked for; it is only hidden, and it
    // still belongs to the widgets locked during a run.
    QVERIFY(box(&panel, "Settings")->isHidden());
    QVERIFY(panel.runLockedWidgets().contains(box(&panel, "Settings")));
    // Unlike the Settings box, these are not created at all, so a lookup by title finds nothing.
    for (const char* hidden : {"Triggering", "Visibility", "Counters"})
        QVERIFY2(!box(&panel, hidden), hidden);
    QVERIFY(panel.seriesIds().isEmpty());
    QVERIFY(!panel.startStopButton()->isEnabled());
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
    QCOMPARE(panel.statusPicture(), QStringLiteral(":stopped.png"));
    QCOMPARE(panel.startStopPicture(), QStringLiteral(":forward.png"));
    QVERIFY(!panel.startStopButton()->icon().isNull());
    QCOMPARE(panel.saveCsvButton()->toolTip(), QStringLiteral("Save graph in CSV format."));
    QCOMPARE(panel.savePngButton()->toolTip(), QStringLiteral("Save graph to *.png file."));
}

void tst_GraphPanel::boxesFollowTheSettings()
{
    G settings;
    for (int id : {G::ShowSamplingWidget, G::ShowADCRangeWidget, G::ShowTriggerWidget, G::ShowVisibilityWidget,
                   G::ShowClearCounterWidget})
        settings.setValue(id, true);
    // Sources are a bit mask: 1 | 2 selects the channels 1 and 2, and each gets its own check box
    // in the Visibility box below.
    settings.setValue(G::SampleSources, 1 | 2);
    {
        TestPanel panel(settings, m_dispatcher, m_stream.get());
        QVERIFY(!box(&panel, "Settings")->isHidden());
        QCOMPARE(box(&panel, "Settings")->findChildren<QComboBox*>().size(), 3);
        QVERIFY(panel.runLockedWidgets().contains(box(&panel, "Triggering")));
        // Showing or hiding a series does not touch the measurement, so this box stays usable
        // during a run, while the trigger box is locked.
        QVERIFY(!panel.runLockedWidgets().contains(box(&panel, "Visibility")));
        QCOMPARE(panel.visibilityBoxes().size(), 2);
        QGroupBox* counters = box(&panel, "Counters");
        QVERIFY(counters);
        QPushButton* clear = counters->findChild<QPushButton*>();
        QCOMPARE(clear->toolTip(), QStringLiteral("Clear counters"));
        QTest::mouseClick(clear, Qt::LeftButton);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(panel.clears, 2);
    }
    // A family without counters never shows the box.
    TestPanel::familyHasCounters = false;
    // The flag is read while the panel is being built, so it must be false before this line.
    TestPanel without(settings, m_dispatcher, m_stream.get());
    // Put back before the check that follows: a failing QVERIFY leaves the function at once and
    // would leave the flag false for the later tests.
    TestPanel::familyHasCounters = true;
    QVERIFY(!box(&without, "Counters"));
}

// Each row gives changed presentation values, a sample rate, whether the family has its own stage,
// and the chain expected from them. QVariantMap needs text keys, so the setting ids are written as
// strings and converted back in the test.
void tst_GraphPanel::chainPerPresentation_data()
{
    QTest::addColumn<QVariantMap>("presentation");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("familyStage");
    QTest::addColumn<QString>("chain");

    QTest::newRow("plain") << QVariantMap() << 100.0 << false << "";
    QTest::newRow("offset only") << QVariantMap{{"6", 0.5}} << 100.0 << false << "scale";
    QTest::newRow("modulus") << QVariantMap{{"7", 4}} << 100.0 << false << "scale";
    QTest::newRow("NaN scaling") << QVariantMap{{"5", qQNaN()}} << 100.0 << false << "scale";
    QTest::newRow("linearise") << QVariantMap{{"100", true}} << 100.0 << false << "linearise";
    // The same filter values are used in this row and the next, only the rate differs. At a rate
    // of 100 the value 50.0 is exactly half the rate and no filter is added; at 200 it is below
    // half and the filter appears.
    QTest::newRow("filter at the limit") << QVariantMap{{"301", 1}, {"302", 50.0}} << 100.0 << false << "";
    QTest::newRow("filter low-pass") << QVariantMap{{"301", 1}, {"302", 50.0}} << 200.0 << false << "filter0";
    // The filter's selector is one less than the stored choice: 1 gives filter0 and 2 gives
    // filter1. A 3 adds no stage.
    QTest::newRow("filter high-pass") << QVariantMap{{"301", 2}, {"302", 50.0}} << 200.0 << false << "filter1";
    QTest::newRow("filter 3 adds nothing") << QVariantMap{{"301", 3}, {"302", 50.0}} << 200.0 << false << "";
    // All stages are asked for at once, which fixes their order. The filter values would give a
    // filter at this rate, yet the family's stage stands in its place.
    QTest::newRow("family stage wins") << QVariantMap{{"5", 2.0}, {"100", true}, {"301", 1}, {"302", 10.0}}
                                       << 200.0 << true << "scale,linearise,family";
}

void tst_GraphPanel::chainPerPresentation()
{
    QFETCH(QVariantMap, presentation);
    QFETCH(double, rate);
    QFETCH(bool, familyStage);
    QFETCH(QString, chain);
    G settings;
    settings.setValue(G::SampleSources, 1 | 512);
    // value() returns a copy. The changes below therefore reach the settings only through the
    // insert() after the loop, and that has to happen before the panel is built.
    P p = settings.presentations().value(1);
    for (auto it = presentation.cbegin(); it != presentation.cend(); ++it)
        p.setValue(it.key().toInt(), it.value());
    settings.presentations().insert(1, p);
    TestPanel panel(settings, m_dispatcher, m_stream.get(), 0, rate, familyStage);
    // 512 is asked for, but the family does not deliver it.
    QCOMPARE(panel.seriesIds().keys(), QList<int>{1});
    QCOMPARE(chainText(panel.processingChain(1)), chain);
    QVERIFY(panel.startStopButton()->isEnabled());
}

// Measurement mode 1 replaces the selected sources by the single series 255. Calculated channels
// are numbered from 1000 in the order of their list, so two calculations give 1000 and 1001.
void tst_GraphPanel::stopwatchAndCalculatedSeries()
{
    G settings;
    settings.setValue(G::SampleSources, 1 | 2);
    settings.setValue(G::ShowVisibilityWidget, true);
    P stopwatch = settings.presentations().value(255);
    stopwatch.setValue(P::YScaling, 3.0);
    stopwatch.setValue(P::DefaultRange, 100.0);
    // A filter is chosen here on purpose: the chain expected below holds the scaling alone.
    stopwatch.setValue(P::Filter, 1);
    settings.presentations().insert(255, stopwatch);
    TarsilCalculationSettings sum;
    sum.setValue(TarsilCalculationSettings::Expression, QStringLiteral("#1+#2"));
    sum.presentation().setValue(P::Label, QStringLiteral("Sum"));
    // The second calculation is left at its defaults, without an expression set here. It still
    // takes a place and gets the id 1001.
    settings.calculations() << sum << TarsilCalculationSettings();

    TestPanel panel(settings, m_dispatcher, m_stream.get(), 1, 1000.0);
    QCOMPARE(panel.seriesIds().keys(), (QList<int>{255, 1000, 1001}));
    QCOMPARE(chainText(panel.processingChain(255)), QStringLiteral("scale"));
    const PlotSeries::Range range = panel.plot()->series(panel.seriesIds().value(255))->valueRange();
    QVERIFY(range.valid);
    // The range is checked with a tolerance: each end must reach at least 5 but may lie less than
    // 1 beyond it. The 100.0 set as default range does not show up in it.
    QVERIFY(range.lower <= -5.0 && range.lower > -6.0);
    QVERIFY(range.upper >= 5.0 && range.upper < 6.0);
    // The expression "#1+#2" names two channels, and the adaptor must report both as used.
    QCOMPARE(panel.adaptor(1000)->usedChannelCount(), 2);
    QCOMPARE(panel.visibilityBoxes().size(), 3);
    // The property holds the plot's id of the series, not the channel number; seriesIds()
    // translates from one to the other. Index 1 is the first calculated series, since the boxes
    // follow the order 255, 1000, 1001.
    QCOMPARE(panel.visibilityBoxes().at(1)->property("SeriesID").toInt(), panel.seriesIds().value(1000));

    // Only calculated channels: nothing to start.
    G calculationsOnly;
    calculationsOnly.calculations() << sum;
    TestPanel onlyCalculations(calculationsOnly, m_dispatcher, m_stream.get());
    QCOMPARE(onlyCalculations.seriesIds().keys(), QList<int>{1000});
    QVERIFY(onlyCalculations.adaptor(1000));
    QVERIFY(!onlyCalculations.startStopButton()->isEnabled());
}

// Follows one run without a loop from the click to the end packet and checks at each step what the
// user sees: status, pictures, export buttons and the locked settings.
void tst_GraphPanel::singleRunDisplay()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    settings.setValue(G::ShowSamplingWidget, true);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    QWidget* settingsBox = box(&panel, "Settings");

    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    QCOMPARE(m_stream->state(), int(PlotDataStream::WaitingForData));
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(panel.acquisitions, 1);
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for trigger"));
    QCOMPARE(panel.statusPicture(), QStringLiteral(":waiting.png"));
    QCOMPARE(panel.startStopPicture(), QStringLiteral(":stop.png"));
    // Export is blocked while a run is on and comes back with its end.
    QVERIFY(!panel.saveCsvButton()->isEnabled());
    QVERIFY(!panel.savePngButton()->isEnabled());
    QVERIFY(!settingsBox->isEnabled());
    // The button is not locked with the rest, because during a run it is the way to stop it.
    QVERIFY(panel.startStopButton()->isEnabled());
    QVERIFY(panel.updateTimer().isActive());

    send(0, QByteArray("\x01\x02\x03", 3));
    QCOMPARE(panel.statusText(), QStringLiteral("Running"));
    QCOMPARE(panel.statusPicture(), QStringLiteral(":running.png"));
    // During a run the samples reach the graph with the panel's update timer, so the count has to
    // be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 3, TestWait::LimitMs);
    send(1, QByteArray("\x04", 1));
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
    QCOMPARE(panel.startStopPicture(), QStringLiteral(":forward.png"));
    QVERIFY(panel.saveCsvButton()->isEnabled());
    QVERIFY(settingsBox->isEnabled());
    QVERIFY(!panel.updateTimer().isActive());
    // No waiting here: the end of the run brings the remaining sample into the graph at once,
    // although the update timer has already stopped. Three samples from the first packet and one
    // from the last make 4.
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 4);
    QCOMPARE(m_dispatcher->finishes, 1);
}

// No data has arrived, so the second click brings the stream to idle directly, without an end
// packet. Once data flows this is different: deviceLoopPreparesEachPass() shows a stopped stream
// that keeps running until the end packet.
void tst_GraphPanel::stopWhileWaitingForTrigger()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for trigger"));
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
    QCOMPARE(m_dispatcher->stops, 1);
    QVERIFY(panel.savePngButton()->isEnabled());
}

void tst_GraphPanel::startWaitsForALatePreparation_data()
{
    // What happens while the run waits for its preparation, and whether the run then starts.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("runs");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("user's stop") << "stop" << false;
    QTest::newRow("instrument gone") << "gone" << false;
    QTest::newRow("panel gone") << "deleted" << false;
}

void tst_GraphPanel::startWaitsForALatePreparation()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, runs);
    G settings;
    settings.setValue(G::SampleSources, 1);
    // Held by pointer so that one of the rows can delete the panel while its preparation is still
    // pending.
    auto panel = std::make_unique<TestPanel>(settings, m_dispatcher, m_stream.get());
    TestLatePreparation late;
    // The preparation is registered for the dispatcher, not for the panel. The text given here is
    // what the status shows during the wait.
    TarsilRunPreparation::set(m_dispatcher.get(), late.callable(), QStringLiteral("Reading the calibration..."));

    // Start returns at once: the run waits, and the status says what for.
    QTest::mouseClick(panel->startStopButton(), Qt::LeftButton);
    QCOMPARE(late.runs, 1);
    QVERIFY(panel->isPreparing());
    QCOMPARE(panel->statusText(), QStringLiteral("Reading the calibration..."));
    QCOMPARE(panel->startStopPicture(), QStringLiteral(":stop.png"));
    // While the preparation is pending, neither the stream, the dispatcher nor the family's
    // acquisition has been touched, so giving up now leaves nothing to undo.
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
    QCOMPARE(m_dispatcher->starts, 0);
    QCOMPARE(panel->acquisitions, 0);

    if (meanwhile == "stop") {
        // The button already acts as Stop during the wait, and the panel returns to its stopped
        // state without waiting for the preparation to finish.
        QTest::mouseClick(panel->startStopButton(), Qt::LeftButton);
        QVERIFY(!panel->isPreparing());
        QCOMPARE(panel->statusText(), QStringLiteral("Stopped"));
        QCOMPARE(panel->startStopPicture(), QStringLiteral(":forward.png"));
        QVERIFY(panel->savePngButton()->isEnabled());
    } else if (meanwhile == "gone") {
        // No run had begun.
        QVERIFY(!panel->endWithoutInstrument(TestPanel::Unplugged));
        QCOMPARE(panel->statusText(), QStringLiteral("Instrument disconnected"));
    } else if (meanwhile == "deleted") {
        panel.reset();
    }
    // Finishes the preparation only now, after the stop, the loss or the deletion. The late answer
    // must not start a run the user gave up, nor reach a panel that no longer exists.
    late.pending.takeFirst()();
    QCOMPARE(m_dispatcher->starts, runs ? 1 : 0);
    QCOMPARE(m_stream->state(), int(runs ? PlotDataStream::WaitingForData : PlotDataStream::Idle));
    // Only the row that deleted the panel ends here; the checks below need a living one.
    if (!panel)
        return;
    QVERIFY(!panel->isPreparing());
    QCOMPARE(panel->acquisitions, runs ? 1 : 0);
    if (runs)
        QCOMPARE(panel->statusText(), QStringLiteral("Waiting for trigger"));
    if (meanwhile == "stop") {
        QCOMPARE(panel->statusText(), QStringLiteral("Stopped"));
        // The next Start prepares again, and then runs.
        QTest::mouseClick(panel->startStopButton(), Qt::LeftButton);
        // The cancelled preparation is not reused although it finished in the meantime: a second
        // one is requested, and the run starts only when that one is done.
        QCOMPARE(late.runs, 2);
        late.pending.takeFirst()();
        QCOMPARE(m_dispatcher->starts, 1);
        QCOMPARE(panel->statusText(), QStringLiteral("Waiting for trigger"));
    }
}

void tst_GraphPanel::softwareLoopWait_data()
{
    QTest::addColumn<double>("waitTime");
    QTest::addColumn<int>("milliseconds");
    QTest::newRow("5 s") << 5.0 << 5000;
    QTest::newRow("2.5 s") << 2.5 << 2500;
    // The wait in seconds becomes whole milliseconds by cutting off, not rounding: 1.0009 s is
    // 1000.9 ms and gives 1000. In the next row 0.4 ms becomes 0, a restart without delay.
    QTest::newRow("1.0009 s") << 1.0009 << 1000;
    QTest::newRow("0.0004 s") << 0.0004 << 0;
}

void tst_GraphPanel::softwareLoopWait()
{
    QFETCH(double, waitTime);
    QFETCH(int, milliseconds);
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    // The loop must be set before the start, since the panel is expected to be armed as soon as
    // startMeasurement() returns.
    panel.loop.setValue(TarsilLoopSettings::Loop, true);
    panel.loop.setValue(TarsilLoopSettings::WaitTime, waitTime);
    panel.startMeasurement();
    QVERIFY(panel.isSoftwareLoopArmed());
    // One packet carries a sample and the end of the run. With the software loop armed, the panel
    // goes on to wait for its restart instead of showing "Stopped".
    send(1, QByteArray("\x01", 1));
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for loop restart"));
    QCOMPARE(panel.statusPicture(), QStringLiteral(":waiting.png"));
    QVERIFY(panel.loopTimer().isActive());
    QVERIFY(panel.loopTimer().isSingleShot());
    QCOMPARE(panel.loopTimer().interval(), milliseconds);
    // A pending restart counts as part of the measurement, so export stays blocked between two
    // passes.
    QVERIFY(!panel.saveCsvButton()->isEnabled());
}

// Unlike the device loop, the software loop begins a new run for each pass, so both the
// dispatcher's starts and the panel's acquisitions go up with every restart.
void tst_GraphPanel::softwareLoopRestartsAndStops()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    panel.loop.setValue(TarsilLoopSettings::Loop, true);
    // Even a wait of zero does not restart from within the end packet, which is why the waiting
    // status can still be seen right after send().
    panel.loop.setValue(TarsilLoopSettings::WaitTime, 0.0);
    TarsilCalculationSettings calculation;
    panel.startMeasurement();
    send(0, QByteArray("\x05\x06", 2));
    send(1, QByteArray());
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for loop restart"));
    // The restart goes through the event loop: a new run, a cleared plot.
    QTRY_COMPARE_WITH_TIMEOUT(m_dispatcher->starts, 2, TestWait::LimitMs);
    QCOMPARE(panel.acquisitions, 2);
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for trigger"));
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 0);
    send(1, QByteArray("\x07", 1));
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for loop restart"));
    // Pressing the button while waiting stops for good.
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
    QVERIFY(!panel.isSoftwareLoopArmed());
    // Gives a restart that might still be pending time to happen; checking the count straight
    // after the click would prove nothing.
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(m_dispatcher->starts, 2);
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
}

// How the instrument went, and what the graph says of it (during a run, and when none ran):
// nothing was unplugged when a communication error ended the connection.
void tst_GraphPanel::instrumentGoneKeepsTheRecording_data()
{
    // The loss is carried as an int, a type QtTest columns take without registration, and is cast
    // back to the enum in the test.
    QTest::addColumn<int>("loss");
    QTest::addColumn<QString>("duringRun");
    QTest::addColumn<QString>("notRunning");
    QTest::newRow("unplugged") << int(TarsilGraphWidgetBase::Unplugged)
                               << QStringLiteral("Instrument disconnected during the run")
                               << QStringLiteral("Instrument disconnected");
    QTest::newRow("communication error") << int(TarsilGraphWidgetBase::CommunicationError)
                                         << QStringLiteral("Communication error during the run")
                                         << QStringLiteral("Communication error");
}

void tst_GraphPanel::instrumentGoneKeepsTheRecording()
{
    // The instrument goes in the middle of a looping run, with a restart already on its way:
    // the samples stay, nothing starts or clears them again, whatever the stream does next.
    QFETCH(int, loss);
    QFETCH(QString, duringRun);
    QFETCH(QString, notRunning);
    const auto how = TarsilGraphWidgetBase::InstrumentLoss(loss);
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    QVERIFY(!panel.hasRecording());
    panel.loop.setValue(TarsilLoopSettings::Loop, true);
    panel.loop.setValue(TarsilLoopSettings::WaitTime, 0.0);
    panel.startMeasurement();
    send(0, QByteArray("\x05\x06\x07", 3));
    QCOMPARE(panel.statusText(), QStringLiteral("Running"));
    QVERIFY(panel.hasRecording());
    // The event is only queued here. It is delivered later, when the test lets events pass, and so
    // meets a panel whose run has already ended with the instrument.
    QCoreApplication::postEvent(&panel, new RestartEvent);

    // The return value tells whether a run was cut short: true here, false for the idle panel at
    // the end of this test and for one still preparing.
    QVERIFY(panel.endWithoutInstrument(how));
    QCOMPARE(panel.statusText(), duringRun);
    QCOMPARE(panel.instrumentLoss(), how);
    QCOMPARE(panel.statusPicture(), QStringLiteral(":stopped.png"));
    QCOMPARE(panel.startStopPicture(), QStringLiteral(":forward.png"));
    // Without an instrument there is nothing to start, so the button is disabled, while the export
    // buttons are enabled to save what was recorded.
    QVERIFY(!panel.startStopButton()->isEnabled());
    QVERIFY(panel.saveCsvButton()->isEnabled() && panel.savePngButton()->isEnabled());
    // At a normal end these widgets are unlocked again; after the loss they stay disabled.
    for (QWidget* widget : panel.runLockedWidgets())
        QVERIFY(!widget->isEnabled());
    QVERIFY(!panel.isSoftwareLoopArmed());
    QVERIFY(!panel.loopTimer().isActive() && !panel.updateTimer().isActive());
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 3);

    QVERIFY(TestWait::passTimers(50));
    m_stream->resetState();
    // The stream is started directly, as another client would do it. A panel that still followed
    // the stream would change its status, clear the plot or take the new sample.
    m_stream->start(1);
    send(1, QByteArray("\x09", 1));
    // One start came from startMeasurement() and one from the line above. A third would mean that
    // the queued restart had been obeyed.
    QCOMPARE(m_dispatcher->starts, 2); // the stream's own start only
    QCOMPARE(panel.acquisitions, 1);
    QCOMPARE(panel.statusText(), duringRun);
    QVERIFY(!panel.startStopButton()->isEnabled());
    // Asks the plot to take over new samples at once, so that the count of 3 cannot be right
    // merely because no update had happened yet.
    panel.plot()->updateIncremental();
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 3);

    // A panel that was not running says so.
    TestPanel stopped(settings, m_dispatcher, m_stream.get());
    QVERIFY(!stopped.endWithoutInstrument(how));
    QCOMPARE(stopped.statusText(), notRunning);
}

// In a device loop the run goes on by itself: the dispatcher is started once for all passes, while
// the panel prepares each pass with its own startAcquisition().
void tst_GraphPanel::deviceLoopPreparesEachPass()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get(), 0, 100.0, false, true);
    panel.loop.setValue(TarsilLoopSettings::Loop, true);
    panel.startMeasurement();
    // The loop setting is on, but the family answers that the device does the looping, so the
    // software restart must stay out of it.
    QVERIFY(!panel.isSoftwareLoopArmed());
    send(0, QByteArray("\x01\x02", 2));
    // The flags 1 and 2 together end the pass but not the run: the stream goes to LoopEnded
    // instead of Idle, and the status stays "Running".
    send(1 | 2, QByteArray("\x03", 1));
    QCOMPARE(m_stream->state(), int(PlotDataStream::LoopEnded));
    QCOMPARE(panel.acquisitions, 2);
    QCOMPARE(panel.statusText(), QStringLiteral("Running"));
    // The finished pass stays on display, 2 + 1 = 3 samples, until the first packet of the next
    // one arrives.
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 3);
    // The next pass begins with a cleared plot.
    send(0, QByteArray("\x09", 1));
    panel.plot()->updateIncremental();
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 1);
    QTest::mouseClick(panel.startStopButton(), Qt::LeftButton);
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
    QCOMPARE(m_dispatcher->stops, 1);
    // The stop is only a request while data is flowing. The panel already shows "Stopped", but the
    // stream becomes idle only with the end packet.
    QCOMPARE(m_stream->state(), int(PlotDataStream::Running));
    send(1, QByteArray());
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
    QCOMPARE(m_dispatcher->starts, 1);
}

void tst_GraphPanel::anotherClientsRunMovesTheDisplay()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    m_stream->start(1);
    QCOMPARE(panel.statusText(), QStringLiteral("Waiting for trigger"));
    QCOMPARE(panel.acquisitions, 0); // the stream was not idle when the panel saw the start
    send(1, QByteArray("\x01", 1));
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));
}

void tst_GraphPanel::userStopHoldsAutomaticRestarts()
{
    // A number panel restarts the stream whenever it becomes idle, and the graph follows every
    // run. The user's Stop must hold that restart: the graph stays stopped with its export
    // offered until the user starts again or opens a script (new panels).
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel graph(settings, m_dispatcher, m_stream.get());
    std::unique_ptr<TestNumberPanel> number(new TestNumberPanel(m_dispatcher, m_stream.get()));
    // The number panel started the stream while it was being built; the graph shows that run
    // without having started it.
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(graph.statusText(), QStringLiteral("Waiting for trigger"));
    send(0, QByteArray("\x01\x02", 2));
    QCOMPARE(graph.statusText(), QStringLiteral("Running"));

    QTest::mouseClick(graph.startStopButton(), Qt::LeftButton);
    QCOMPARE(m_dispatcher->stops, 1);
    send(1, QByteArray("\x03", 1)); // the instrument's end of the stopped run
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(graph.statusText(), QStringLiteral("Stopped"));
    QVERIFY(graph.saveCsvButton()->isEnabled());
    QVERIFY(graph.savePngButton()->isEnabled());
    // The last sample came after the Stop but still belongs to the stopped run, so it is kept: 2 +
    // 1 = 3.
    QCOMPARE(graph.plot()->graph(graph.seriesIds().value(1))->dataCount(), 3);

    // Start: the graph's run, then the number panel measures on by itself again.
    QTest::mouseClick(graph.startStopButton(), Qt::LeftButton);
    QCOMPARE(m_dispatcher->starts, 2);
    send(1, QByteArray("\x04", 1));
    // The second start was the graph's own; the third comes from the number panel, which proves
    // that the user's Start lifted the hold. It does not happen inside send(), hence the waiting.
    QTRY_COMPARE_WITH_TIMEOUT(m_dispatcher->starts, 3, TestWait::LimitMs);
    QCOMPARE(graph.statusText(), QStringLiteral("Waiting for trigger"));

    // Stopped while waiting for the first data: idle at once, and held as well.
    QTest::mouseClick(graph.startStopButton(), Qt::LeftButton);
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(m_dispatcher->starts, 3);
    QCOMPARE(graph.statusText(), QStringLiteral("Stopped"));

    // A stop that is no user's Stop (a changed sampling) keeps the restart.
    number.reset(new TestNumberPanel(m_dispatcher, m_stream.get())); // a script opened again
    // A newly built panel starts measuring even though the user's Stop was still in force.
    QCOMPARE(m_dispatcher->starts, 4);
    // Stops the stream directly and not through a panel's button. Only the button sets the hold,
    // so the number panel restarts as usual.
    m_stream->stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_dispatcher->starts, 5, TestWait::LimitMs);
}

void tst_GraphPanel::userStopEndsAnotherPanelsLoop()
{
    // Two graphs on one stream, the first looping by itself: the Stop pressed on the second
    // ends the first one's loop too.
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel looping(settings, m_dispatcher, m_stream.get());
    TestPanel other(settings, m_dispatcher, m_stream.get());
    looping.loop.setValue(TarsilLoopSettings::Loop, true);
    // The wait of 0.05 s is half of the 100 ms passed at the end, so a restart that was still
    // armed would show up in the start count.
    looping.loop.setValue(TarsilLoopSettings::WaitTime, 0.05);
    looping.startMeasurement();
    send(0, QByteArray("\x01", 1));
    QTest::mouseClick(other.startStopButton(), Qt::LeftButton);
    send(1, QByteArray());
    QCOMPARE(looping.statusText(), QStringLiteral("Stopped"));
    QVERIFY(!looping.isSoftwareLoopArmed());
    QVERIFY(TestWait::passTimers(100));
    QCOMPARE(m_dispatcher->starts, 1);
}

void tst_GraphPanel::panelPicturesAreMadeOnce()
{
    // Every run-state change shows a status picture. Each picture is one icon for the whole
    // program, so its rendered pixmaps come from the cache instead of adding entries under the
    // keys of a new icon at every change.
    for (const char* name : {":stopped.png", ":running.png", ":waiting.png", ":stop.png"}) {
        const QIcon first = TarsilPanelIcons::icon(QLatin1String(name));
        QVERIFY(!first.isNull());
        // Copies of one QIcon share their cache key, while an icon built anew gets a new one.
        // Equal keys therefore show that both calls returned the same icon; the pixmaps are
        // compared in the same way.
        QCOMPARE(TarsilPanelIcons::icon(QLatin1String(name)).cacheKey(), first.cacheKey());
        QCOMPARE(TarsilPanelIcons::pixmap(QLatin1String(name), 32).cacheKey(),
                 TarsilPanelIcons::pixmap(QLatin1String(name), 32).cacheKey());
    }
}

void tst_GraphPanel::plotGetsTheRoomBesideANumberPanel()
{
    // A graph and a number panel share a column as a script puts them (stretch 1 each). The
    // plot gets the room the column has beyond the read-outs' rows, and never less than about
    // 200 pixels, nor less than its longest value-axis title needs; the read-outs shrink when
    // the column is short, their texts with them.
    G settings;
    settings.setValue(G::SampleSources, 1 | 2);
    P voltage = settings.presentations().value(1);
    voltage.setValue(P::YDescription, QStringLiteral("Supply voltage at the output terminals [V]"));
    settings.presentations().insert(1, voltage);
    TarsilNumberWidgetSettings numberSettings;
    numberSettings.setValue(TarsilNumberWidgetSettings::SampleSources, 1 | 2);
    QWidget column;
    QVBoxLayout* layout = new QVBoxLayout(&column);
    TestPanel* graph = new TestPanel(settings, m_dispatcher, m_stream.get());
    TestNumberPanel* number = new TestNumberPanel(m_dispatcher, m_stream.get(), numberSettings);
    // Adding the panels to the layout makes them children of the column, which deletes them at the
    // end of the test, before cleanup() removes the stream.
    layout->addWidget(graph, 1);
    layout->addWidget(number, 1);
    column.resize(900, 1400);
    column.show();
    // The sizes compared below are only meaningful once the window is shown and the layout has
    // given the panels their space.
    QVERIFY(QTest::qWaitForWindowExposed(&column));

    QCustomPlot* plot = graph->plot()->plotWidget();
    const QCPAxis* axis = plot->graph(0)->valueAxis();
    QVERIFY(plot->height() > number->height());
    // Both have the same stretch, yet the number panel gets just its preferred height and the
    // surplus goes to the plot.
    QCOMPARE(number->height(), number->sizeHint().height());
    // The title of a value axis is drawn along the axis, so the width of its text is compared with
    // the height of the axis rectangle. The long title set above makes this a real demand.
    QVERIFY2(axis->axisRect()->height() > QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()),
             qPrintable(QString::number(axis->axisRect()->height())));
    const int roomyText = number->findChildren<QLabel*>().first()->font().pixelSize();

    column.resize(900, column.minimumSizeHint().height());
    // The window may take its new size with a delay, so the test waits for it before measuring the
    // panels.
    QTRY_COMPARE_WITH_TIMEOUT(column.height(), column.minimumSizeHint().height(), TestWait::LimitMs);
    QVERIFY(plot->height() >= 200);
    QVERIFY2(axis->axisRect()->height() > QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()),
             qPrintable(QString::number(axis->axisRect()->height())));
    QVERIFY(number->height() < number->sizeHint().height());
    // The font is compared with the size noted in the roomy column: the texts must shrink together
    // with their rows, not be cut off.
    QVERIFY(number->findChildren<QLabel*>().first()->font().pixelSize() < roomyText);
    for (const auto& row : number->readOuts())
        QVERIFY(row.second->height() >= 20);
}

void tst_GraphPanel::visibilityAndCursors()
{
    G settings;
    settings.setValue(G::SampleSources, 1 | 2);
    settings.setValue(G::ShowVisibilityWidget, true);
    // The second cursor is off at the start. Its tracers are created all the same: four exist, but
    // only two are enabled.
    settings.setValue(G::ShowCursor2, false);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    const int id2 = panel.seriesIds().value(2);
    QCheckBox* second = panel.visibilityBoxes().at(1);
    QCOMPARE(second->property("SeriesID").toInt(), id2);
    second->setChecked(false);
    QVERIFY(!panel.plot()->graph(id2)->visible());
    second->setChecked(true);
    QVERIFY(panel.plot()->graph(id2)->visible());

    const QList<PlotTracer*> cursors = tracers(panel.plot());
    QCOMPARE(cursors.size(), 4);
    int enabled = 0;
    for (PlotTracer* t : cursors)
        enabled += t->isEnabled() ? 1 : 0;
    QCOMPARE(enabled, 2);
    // The option is switched by its name through the input register rather than by a click, and
    // events are processed before the result is read.
    panel.inputRegister().input(QStringLiteral("ShowCursor2"))->setValue(true);
    QCoreApplication::processEvents();
    enabled = 0;
    for (PlotTracer* t : cursors)
        enabled += t->isEnabled() ? 1 : 0;
    QCOMPARE(enabled, 4);

    // No cursors without the Cursors box.
    settings.setValue(G::ShowCursorWidget, false);
    TestPanel without(settings, m_dispatcher, m_stream.get());
    QVERIFY(tracers(without.plot()).isEmpty());
}

void tst_GraphPanel::samplingChangeStopsAndRescales()
{
    G settings;
    settings.setValue(G::SampleSources, 1);
    settings.setValue(G::ShowSamplingWidget, true);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    // The plot took its time span when the panel was built with the default duration of 2 s, so a
    // later change has to be passed on with updateTimeSpan().
    panel.duration = 20.0;
    panel.updateTimeSpan();
    QCOMPARE(panel.plot()->series(panel.seriesIds().value(1))->maxKey(), 20.0);
    QCOMPARE(panel.plot()->plotWidget()->xAxis->range().upper, 20.0);

    // A user's choice during a run asks the run to stop and renews the time span at once.
    panel.startMeasurement();
    send(0, QByteArray("\x01", 1));
    QComboBox* periods = box(&panel, "Settings")->findChild<QComboBox*>();
    box(&panel, "Settings")->setEnabled(true); // as if the user reached it
    // The second period doubles the run in runDuration(): 2 x 20 s gives the 40 s expected below.
    periods->setCurrentIndex(1);
    QCOMPARE(m_dispatcher->stops, 1);
    QCOMPARE(panel.plot()->series(panel.seriesIds().value(1))->maxKey(), 40.0);
    // The samples recorded with the old period are removed at once, although the stopped run ends
    // only with the packet that follows.
    QCOMPARE(panel.plot()->graph(panel.seriesIds().value(1))->dataCount(), 0);
    send(1, QByteArray());
    QCOMPARE(panel.statusText(), QStringLiteral("Stopped"));

    // The Refresh key rescales the axes after a zoom.
    panel.plot()->plotWidget()->xAxis->setRange(0.0, 1.0);
    QTest::keySequence(&panel, QKeySequence(QKeySequence::Refresh));
    QCOMPARE(panel.plot()->plotWidget()->xAxis->range().upper, 40.0);
    panel.plot()->plotWidget()->xAxis->setRange(0.0, 1.0);
    // An ordinary key must leave the zoom alone, so the upper end stays at 1.0.
    QTest::keyClick(&panel, Qt::Key_A);
    QCOMPARE(panel.plot()->plotWidget()->xAxis->range().upper, 1.0);
}

// Each row gives the name entered in the dialog and the file that must appear. A known ending is
// kept in the case it was typed, and .dat counts as known for CSV. Any other ending is treated as
// part of the name, so run.txt becomes run.txt.csv.
void tst_GraphPanel::exportFiles_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("csv appended") << true << "run" << "run.csv";
    QTest::newRow("DAT kept") << true << "run.DAT" << "run.DAT";
    QTest::newRow("Csv kept") << true << "run.Csv" << "run.Csv";
    QTest::newRow("txt gets csv") << true << "run.txt" << "run.txt.csv";
    QTest::newRow("png appended") << false << "shot" << "shot.png";
    QTest::newRow("PNG kept") << false << "shot.PNG" << "shot.PNG";
}

void tst_GraphPanel::exportFiles()
{
    QFETCH(bool, csv);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir;
    TestDialogs dialogs;
    G settings;
    settings.setValue(G::SampleSources, 1);
    TestPanel panel(settings, m_dispatcher, m_stream.get());
    panel.resize(600, 400);
    panel.startMeasurement();
    // Samples and end come in one packet, so the run is already over and both export buttons are
    // enabled for the clicks below.
    send(1, QByteArray("\x01\x02", 2));

    // Exactly one answer is supplied for the file dialog. The second click finds none left, which
    // stands for a cancelled dialog.
    dialogs.fileNames << dir.filePath(typed);
    QTest::mouseClick(csv ? panel.saveCsvButton() : panel.savePngButton(), Qt::LeftButton);
    QCOMPARE(dialogs.asked, QStringList{csv ? "Save to CSV | *.csv;;*.dat" : "Save to PNG | *.png"});
    // When the file is missing or empty, the failure text lists what the folder does contain,
    // which shows a wrongly built name at once.
    QVERIFY2(QFileInfo(dir.filePath(written)).size() > 0, qPrintable(QDir(dir.path()).entryList().join(',')));
    QVERIFY(dialogs.messages.isEmpty());

    // Cancelled: nothing happens.
    QTest::mouseClick(csv ? panel.saveCsvButton() : panel.savePngButton(), Qt::LeftButton);
    QVERIFY(dialogs.messages.isEmpty());

    // A folder that does not exist: the error box.
    const QString bad = dir.filePath(QStringLiteral("missing/") + typed);
    dialogs.fileNames << bad;
    QTest::mouseClick(csv ? panel.saveCsvButton() : panel.savePngButton(), Qt::LeftButton);
    // The message names the file with its ending already added, for example missing/run.csv when
    // only "run" was typed.
    QCOMPARE(dialogs.messages,
             QStringList{QStringLiteral("3 Save error: Unable to save %1 file to %2")
                             .arg(csv ? "CSV" : "PNG", dir.filePath(QStringLiteral("missing/") + written))});
}

// Provides main() with the application object that the widgets need. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_GraphPanel)
#include "tst_GraphPanel.moc"
