// The Tarsil I and Tarsil II graph and number panels: their choices and bindings, run length,
// counter reset, the Tarsil II sweep rule, device loop and extra boxes, and a whole run of each
// graph panel against its simulated instrument, exported to CSV and PNG.
#include "PanelTestSupport.h"
#include "TarsilFrontEndTestSupport.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_GraphWidget.h"
#include "frontend/tarsil1/Tarsil_I_NumberWidget.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_GraphWidget.h"
#include "frontend/tarsil2/Tarsil_II_NumberWidget.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "device/DeviceDriver.h"
#include "plot/Plot.h"
#include "plot/PlotNumberWidget.h"
#include "plot/PlotSeries.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimTarsilStreamer.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <cmath>

using namespace FrontEndTestSupport;
using namespace PanelTestSupport;
using namespace TarsilFrontEndTestSupport;

namespace {

typedef TarsilGraphWidgetSettings G;
typedef TarsilNumberWidgetSettings N;

// Runs a whole measurement from the start button and exports it; returns the plotted samples
// of the first series.
void runAndExport(TarsilGraphWidgetBase* panel, PlotDataStream* stream, int expectedSamples)
{
    QTemporaryDir dir;
    TestDialogs dialogs;
    startFromButton(panel);
    // A failed QVERIFY or QCOMPARE returns only from the function it stands in, so a failure
    // inside startFromButton has to be asked for here. Without this the waits below would run to
    // their limits for a run that never began.
    if (QTest::currentTestFailed())
        return;
    // Both texts are accepted because the first data may already have arrived when the text is
    // read.
    QVERIFY(panel->statusText() == QLatin1String("Waiting for trigger") || panel->statusText() == QLatin1String("Running"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->statusText(), QStringLiteral("Running"), TestWait::LimitMs);
    // Checked directly after the wait, with no events handled in between, so the panel cannot
    // reach "Stopped" before the button is looked at.
    QVERIFY(!panel->saveCsvButton()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(panel->statusText(), QStringLiteral("Stopped"), TestWait::LimitMs);
    QCOMPARE(stream->state(), int(PlotDataStream::Idle));
    // seriesIds maps a source key to the id of its graph in the plot, sorted by key. first() is
    // therefore the graph of the smallest key: source 1 when the keys are 1, 2 and 1000.
    const int firstId = panel->seriesIds().first();
    QCOMPARE(panel->plot()->graph(firstId)->dataCount(), expectedSamples);
    exportFromButtons(panel, dialogs, dir, QStringLiteral("run"), QStringLiteral("run.csv"), expectedSamples);
}

} // namespace

// The tests share no members: each one makes its own document, dispatcher and stream. Those built
// on RecordedStream look at the document, the widgets and the command lines kept in the
// dispatcher's sent list; the whole runs and the pictures measure on a SimulatedTarsil. Panels are
// given plain pointers to the document and the stream, so in each test the panel or its parent is
// declared later, or in an inner block, and is destroyed first. An empty interpreter is passed
// only where no run is started.
class tst_TarsilPanels : public QObject
{
    Q_OBJECT
private slots:
    void tarsil1Choices();
    void tarsil1RunLengthAndReplies();
    void tarsil1CountersAndNumberPanel();
    void tarsil2Choices();
    void tarsil2SweepRule();
    void tarsil2DeviceLoopFlag_data();
    void tarsil2DeviceLoopFlag();
    void tarsil2BoxesAndTrigger();
    void tarsil2CountersAndNumberPanel();
    void tarsil1WholeRun();
    void tarsil2WholeRun();
    void screenshots();
};

void tst_TarsilPanels::tarsil1Choices()
{
    RecordedStream<Tarsil_I_Document, Recording<Tarsil_I_RequestDispatcher>> recorded;
    // The three names are references into recorded, not copies, so a change made through them is
    // the one the panel sees.
    auto& [document, dispatcher, stream] = recorded;
    // Sources are bits of a mask. 512 is asked for as well but gets no series on this panel: the
    // keys checked below are only 1 and 2.
    G settings = allBoxes(1 | 2 | 512);
    QWidget parent;
    QWidget* created = settings.createTarsil_IWidget(&parent, &document, dispatcher, &stream,
                                                     boost::make_shared<Tarsil_I_StreamInterpreter>());
    // The factory returns a plain QWidget, so the cast also checks that the right kind of panel
    // was made; another kind gives null and fails the next line.
    auto* panel = dynamic_cast<Tarsil_I_GraphWidget*>(created);
    QVERIFY(panel);
    QCOMPARE(panel->parentWidget(), &parent);
    QCOMPARE(panel->seriesIds().keys(), (QList<int>{1, 2}));
    // items() lists each entry as its text, "=" and the value stored for it.
    QCOMPARE(items(combo(panel, "Sample period")).size(), 12);
    QCOMPARE(items(combo(panel, "Sample period")).last(), QStringLiteral("2 s=11"));
    QCOMPARE(items(combo(panel, "Voltage range")), (QStringList{"10 V=0", "1 V=1"}));
    // The position in the list is not the stored value here: "event" comes second but stores 3.
    // Code that reads or sets this choice has to go through the entry's value, not its index.
    QCOMPARE(items(combo(panel, "Trigger on")),
             (QStringList{"update=0", "event=3", "quadrature 1=1", "quadrature 2=2", "any quadrature=4"}));
    QVERIFY(box(panel, "Counters"));
    QVERIFY(!box(panel, "Low-pass filtering"));

    // Choosing "2 s" stores 11 and the time span becomes SampleCount x 2 s.
    combo(panel, "Sample period")->setCurrentIndex(11);
    QCOMPARE(document.getSampling().value(Tarsil_I_DriverSampling::SamplePeriod).toInt(), 11);
    // The axis is in seconds: the document's 1000 samples at 2 s each end at 2000.
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(1))->maxKey(), 2000.0);
    QVERIFY(dispatcher->sent.isEmpty()); // the choice travels with the next start
}

void tst_TarsilPanels::tarsil1RunLengthAndReplies()
{
    RecordedStream<Tarsil_I_Document, Recording<Tarsil_I_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    // The mode has to be set before the panel is made, since the panel picks its series as it is
    // built. In stopwatch mode the requested source 1 gives way to one series with key 255.
    document.getMode() = Tarsil_I_Document::ModeStopwatch;
    document.getStopwatch().setValue(Tarsil_I_DriverStopwatch::StopwatchDuration, 2500);
    std::unique_ptr<Tarsil_I_GraphWidget> panel(new Tarsil_I_GraphWidget(
        nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream, {}));
    QCOMPARE(panel->seriesIds().keys(), QList<int>{255});
    // The duration is stored in milliseconds and the axis is in seconds, so 2500 becomes 2.5.
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(255))->maxKey(), 2.5);

    // A Sampling reply updates the combos through the bindings.
    Tarsil_I_DriverSampling reply;
    reply.setValue(Tarsil_I_DriverSampling::SamplePeriod, 2);
    reply.setValue(Tarsil_I_DriverSampling::ADCRange, 1);
    reply.setValue(Tarsil_I_DriverSampling::Trigger, 4);
    // The whole block is assigned at once, as when a reply arrives. The combos are bound to the
    // document's own object, so the bindings must survive the assignment and report each changed
    // value: 2 selects "2 ms", 1 selects "1 V" and 4 selects "any quadrature".
    document.getSampling() = reply;
    QCOMPARE(combo(panel.get(), "Sample period")->currentText(), QStringLiteral("2 ms"));
    QCOMPARE(combo(panel.get(), "Voltage range")->currentText(), QStringLiteral("1 V"));
    QCOMPARE(combo(panel.get(), "Trigger on")->currentText(), QStringLiteral("any quadrature"));
}

void tst_TarsilPanels::tarsil1CountersAndNumberPanel()
{
    RecordedStream<Tarsil_I_Document, Recording<Tarsil_I_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    auto interpreter = boost::make_shared<Tarsil_I_StreamInterpreter>();
    {
        // The graph panel lives in its own block so that it is gone before the number panel starts
        // to measure on the same stream.
        Tarsil_I_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream,
                                   interpreter);
        QPushButton* clear = box(&panel, "Counters")->findChild<QPushButton*>();
        QTest::mouseClick(clear, Qt::LeftButton);
        QTest::mouseClick(clear, Qt::LeftButton);
        // A recorded line holds the command in hex, then its payload in hex if it has one, and the
        // owner's name last. Two clicks must give two lines: a repeated reset is neither merged
        // nor dropped.
        QCOMPARE(dispatcher->sent, (QStringList{"22 1c -", "22 1c -"}));
    }
    // Emptied so that the first line found below comes from the number panel.
    dispatcher->sent.clear();
    N settings;
    // The mask 1 | 4 has two bits set, which gives the two read-outs counted below.
    settings.setValue(N::SampleSources, 1 | 4);
    settings.setValue(N::ShowClearCounterWidget, true);
    QWidget parent;
    // Making the number panel through the factory starts a measurement with no click, so the
    // stream, the dispatcher and the interpreter must all be ready before this call.
    auto* number = dynamic_cast<Tarsil_I_NumberWidget*>(
        settings.createTarsil_IWidget(&parent, &document, dispatcher, &stream, interpreter));
    QVERIFY(number);
    QCOMPARE(number->readOuts().size(), 2);
    // Started at once: the start command went out.
    QCOMPARE(stream.state(), int(PlotDataStream::WaitingForData));
    QVERIFY(!dispatcher->sent.isEmpty());
    QVERIFY(dispatcher->sent.first().startsWith(QLatin1String("20 ")));
    // The start commands are dropped so that the click's line stands alone. The stream is still
    // waiting for data at this point, so the counters can be reset during a measurement.
    dispatcher->sent.clear();
    QTest::mouseClick(number->clearCountersButton(), Qt::LeftButton);
    QCOMPARE(dispatcher->sent, QStringList{"22 1c -"});
}

void tst_TarsilPanels::tarsil2Choices()
{
    RecordedStream<Tarsil_II_Document, Recording<Tarsil_II_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    // Source 4 is in the mask but gets no series on this panel; the keys that remain are 1, 2, 16
    // and 64.
    G settings = allBoxes(1 | 2 | 4 | 16 | 64);
    QWidget parent;
    auto* panel = dynamic_cast<Tarsil_II_GraphWidget*>(
        settings.createTarsil_IIWidget(&parent, &document, dispatcher, &stream, {}));
    QVERIFY(panel);
    QCOMPARE(panel->seriesIds().keys(), (QList<int>{1, 2, 16, 64}));
    const QStringList periods = items(combo(panel, "Sample period"));
    QCOMPARE(periods.size(), 17);
    QCOMPARE(periods.first(), QStringLiteral("10 us=0"));
    QCOMPARE(periods.last(), QStringLiteral("2 s=16"));
    QCOMPARE(items(combo(panel, "Voltage range ADC1")), (QStringList{"5 V=0", "1 V=1", "200 mV=2", "50 mV=3"}));
    QVERIFY(combo(panel, "Voltage range ADC2"));
    QCOMPARE(items(combo(panel, "Trigger on")), (QStringList{"update=0", "event=1", "ADC 1=2", "ADC 2=3"}));
    // Position and value run opposite ways here: "rising" is first and stores 1, "falling" is
    // second and stores 0.
    QCOMPARE(items(combo(panel, "ADC edge")), (QStringList{"rising=1", "falling=0"}));

    combo(panel, "Voltage range ADC1")->setCurrentIndex(3);
    QCOMPARE(document.getSampling().value(Tarsil_II_DriverSampling::ADC1Range).toInt(), 3);
    // Any Sampling change renews the time span; in stopwatch mode it is the stopwatch duration.
    document.getSampling().setValue(Tarsil_II_DriverSampling::SampleCount, 500);
    // 500 samples end at 0.5 s, so the document's sample period is 1 ms at this point.
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(1))->maxKey(), 0.5);
    document.getMode() = Tarsil_II_Document::ModeStopwatch;
    document.getStopwatch().setValue(Tarsil_II_DriverStopwatch::StopwatchDuration, 300);
    // The sample count is changed last, because it is a Sampling change that renews the time span.
    // The span must then come from the 300 ms duration, giving 0.3 s; 600 samples of 1 ms would
    // give 0.6 s.
    document.getSampling().setValue(Tarsil_II_DriverSampling::SampleCount, 600);
    // The series is still found under key 1: a panel that exists already keeps its series when the
    // mode changes, while one made in stopwatch mode has key 255.
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(1))->maxKey(), 0.3);
}

void tst_TarsilPanels::tarsil2SweepRule()
{
    RecordedStream<Tarsil_II_Document, Recording<Tarsil_II_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    {
        Tarsil_II_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream,
                                    {});
        QVERIFY(panel.timeBaseBox()->isEnabled());
        // Shape 3 is the sweep. One sweeping generator, whichever of the two, is enough to disable
        // the time base box.
        document.getDAC2().setValue(Tarsil_II_DriverDAC::WaveformShape, 3);
        QVERIFY(!panel.timeBaseBox()->isEnabled());
        // DAC1 starts to sweep before DAC2 stops, so at least one sweeps throughout. The last
        // change is DAC2 leaving the sweep, and the box must stay disabled: the rule has to look
        // at both generators, not just at the one that changed.
        document.getDAC1().setValue(Tarsil_II_DriverDAC::WaveformShape, 3);
        document.getDAC2().setValue(Tarsil_II_DriverDAC::WaveformShape, 0);
        QVERIFY(!panel.timeBaseBox()->isEnabled());
        // Now neither generator has shape 3 (DAC1 has 1, DAC2 has 0), and the box comes back.
        document.getDAC1().setValue(Tarsil_II_DriverDAC::WaveformShape, 1);
        QVERIFY(panel.timeBaseBox()->isEnabled());
    }
    // A panel made while a generator sweeps starts with the box disabled.
    document.getDAC1().setValue(Tarsil_II_DriverDAC::WaveformShape, 3);
    Tarsil_II_GraphWidget later(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream, {});
    QVERIFY(!later.timeBaseBox()->isEnabled());
}

void tst_TarsilPanels::tarsil2DeviceLoopFlag_data()
{
    QTest::addColumn<double>("waitTime");
    QTest::addColumn<bool>("deviceLoop");
    // With no wait between runs the instrument repeats them itself. With a wait of 0.5 the panel's
    // software loop has to start each run.
    QTest::newRow("0.0") << 0.0 << true;
    QTest::newRow("0.5") << 0.5 << false;
}

void tst_TarsilPanels::tarsil2DeviceLoopFlag()
{
    QFETCH(double, waitTime);
    QFETCH(bool, deviceLoop);
    RecordedStream<Tarsil_II_Document, Recording<Tarsil_II_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    // Gives the dispatcher a fixed name as owner, so that the recorded start line ends in "disp"
    // and can be compared as text.
    dispatcher->nameOwner(dispatcher.get(), "disp");
    document.getLoopSettings().setValue(TarsilLoopSettings::Loop, true);
    document.getLoopSettings().setValue(TarsilLoopSettings::WaitTime, waitTime);
    // The flag is first set to the opposite of what is expected, so the test passes only if
    // startMeasurement writes it. In the row "0.0" it goes from false to true.
    document.getSampling().setValue(Tarsil_II_DriverSampling::HardwareLoop, !deviceLoop);
    Tarsil_II_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream,
                                boost::make_shared<Tarsil_II_StreamInterpreter>());
    panel.startMeasurement();
    QCOMPARE(document.getSampling().value(Tarsil_II_DriverSampling::HardwareLoop).toBool(), deviceLoop);
    // Exactly one of the two loops may be active; with both, or with neither, runs would be
    // repeated twice over or not at all.
    QCOMPARE(panel.isSoftwareLoopArmed(), !deviceLoop);
    // The flag went out with the start command's Sampling block.
    QString start;
    // Keeps the last start command among the recorded lines. If there is none, start stays empty
    // and the comparison fails.
    for (const QString& line : dispatcher->sent)
        if (line.startsWith(QLatin1String("20 ")))
            start = line;
    // The expected payload is made from the document as it is after the start. A flag written only
    // after the command had gone out would make the two differ.
    QCOMPARE(start, QStringLiteral("20 %1 disp").arg(QString::fromLatin1(document.getSampling().toRawData().toHex())));
    panel.stopMeasurement();
}

void tst_TarsilPanels::tarsil2BoxesAndTrigger()
{
    RecordedStream<Tarsil_II_Document, Recording<Tarsil_II_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    {
        G settings = allBoxes(1);
        // Without the box, runLockedWidgets must not keep an entry for it: two widgets remain, and
        // the panel made below lists the low-pass box as well.
        settings.setValue(G::ShowLPFilterWidget, false);
        Tarsil_II_GraphWidget panel(nullptr, settings, {}, G().presentations(), &document, dispatcher, &stream, {});
        QVERIFY(!box(&panel, "Low-pass filtering"));
        QCOMPARE(panel.runLockedWidgets().size(), 2);
    }
    Tarsil_II_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream, {});
    QGroupBox* lowPass = box(&panel, "Low-pass filtering");
    QVERIFY(lowPass);
    QVERIFY(panel.runLockedWidgets().contains(lowPass));
    // The field is looked up by its label; a missing field or one of another type gives null,
    // which the next line catches.
    auto* dcBlocking = qobject_cast<QCheckBox*>(field(&panel, "DC blocking"));
    QVERIFY(dcBlocking && field(&panel, "ADC1 low-pass filter") && field(&panel, "ADC2 low-pass filter"));
    dcBlocking->setChecked(true);
    QCOMPARE(document.getSampling().value(Tarsil_II_DriverSampling::DCBlocking).toBool(), true);

    QComboBox* trigger = combo(&panel, "Trigger on");
    QWidget* adcEdge = field(&panel, "ADC edge");
    QWidget* adcLevel = field(&panel, "ADC level [mV]");
    QWidget* eventLevel = field(&panel, "Event level [mV]");
    // isEnabled also takes in the parents, so the event level being enabled shows that the box
    // around it is enabled too.
    QVERIFY(!adcEdge->isEnabled() && !adcLevel->isEnabled() && eventLevel->isEnabled());
    // The two ADC fields follow the trigger choice: enabled for "ADC 2", disabled again for
    // "event".
    trigger->setCurrentIndex(3); // ADC 2
    QVERIFY(adcEdge->isEnabled() && adcLevel->isEnabled());
    trigger->setCurrentIndex(1); // event
    QVERIFY(!adcEdge->isEnabled() && !adcLevel->isEnabled() && eventLevel->isEnabled());
    auto* level = qobject_cast<QSpinBox*>(adcLevel);
    // The ADC level is signed, from -4000 to 4000 mV.
    QCOMPARE(level->minimum(), -4000);
    QCOMPARE(level->maximum(), 4000);
    QCOMPARE(qobject_cast<QSpinBox*>(eventLevel)->maximum(), 5000);
    qobject_cast<QSpinBox*>(eventLevel)->setValue(1200);
    // The level goes to the document's trigger level block, not to Sampling, where the other
    // choices of this panel are kept.
    QCOMPARE(document.getTriggerLevel().value(Tarsil_II_DriverTriggerLevel::EventLevel).toInt(), 1200);
}

void tst_TarsilPanels::tarsil2CountersAndNumberPanel()
{
    RecordedStream<Tarsil_II_Document, Recording<Tarsil_II_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    {
        Tarsil_II_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher, &stream,
                                    {});
        QPushButton* clear = box(&panel, "Counters")->findChild<QPushButton*>();
        QTest::mouseClick(clear, Qt::LeftButton);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(dispatcher->sent, (QStringList{"2b -", "2b -"}));
    }
    dispatcher->sent.clear();
    N settings;
    settings.setValue(N::SampleSources, 2);
    settings.setValue(N::ShowClearCounterWidget, true);
    QWidget parent;
    auto* number = dynamic_cast<Tarsil_II_NumberWidget*>(settings.createTarsil_IIWidget(
        &parent, &document, dispatcher, &stream, boost::make_shared<Tarsil_II_StreamInterpreter>()));
    QVERIFY(number);
    QCOMPARE(stream.state(), int(PlotDataStream::WaitingForData));
    // Making the number panel has already sent its start commands; they are dropped so that only
    // the click's line is left.
    dispatcher->sent.clear();
    QTest::mouseClick(number->clearCountersButton(), Qt::LeftButton);
    QCOMPARE(dispatcher->sent, QStringList{"2b -"});
}

void tst_TarsilPanels::tarsil1WholeRun()
{
    SimulatedTarsil<TarsilI> s;
    // Source 1 rises by one with each sample, from 2048 at index 0 to 2247 at index 199, while the
    // other source stays at 100. The function captures nothing, so it depends on no state of the
    // test.
    s.streamer->setSampleSource([](int key, int index) -> quint32 { return key == 1 ? 2048 + index : 100; });
    QVERIFY(s.connect());
    Tarsil_I_Document& document = s.document;
    const auto& dispatcher = s.dispatcher;
    const auto& interpreter = s.interpreter;
    {
        PlotDataStream& stream = s.openStream();
        document.getSampling().setValue(Tarsil_I_DriverSampling::SamplePeriod, 0);
        // This count has to equal the one passed to runAndExport below, which compares it with the
        // points in the plot.
        document.getSampling().setValue(Tarsil_I_DriverSampling::SampleCount, 200);
        document.getSampling().setValue(Tarsil_I_DriverSampling::SampleSources, 1 | 2);
        std::unique_ptr<QWidget> panel(allBoxes(1 | 2).createTarsil_IWidget(nullptr, &document, dispatcher, &stream,
                                                                           interpreter));
        runAndExport(static_cast<TarsilGraphWidgetBase*>(panel.get()), &stream, 200);
        // The panel is destroyed here, while the stream and the document it points to still exist.
        panel.reset();
    }
}

void tst_TarsilPanels::tarsil2WholeRun()
{
    SimulatedTarsil<TarsilII> s;
    // Source 1 climbs in steps of 10, from 0 to 2990 over 300 samples, and the other source stays
    // at 500.
    s.streamer->setSampleSource([](int key, int index) -> quint32 { return key == 1 ? quint32(index * 10) : 500; });
    QVERIFY(s.connect());
    Tarsil_II_Document& document = s.document;
    const auto& dispatcher = s.dispatcher;
    const auto& interpreter = s.interpreter;
    {
        PlotDataStream& stream = s.openStream();
        document.getSampling().setValue(Tarsil_II_DriverSampling::SamplePeriod, 6);
        document.getSampling().setValue(Tarsil_II_DriverSampling::SampleCount, 300);
        document.getSampling().setValue(Tarsil_II_DriverSampling::SampleSources, 1 | 2);
        G settings = allBoxes(1 | 2);
        TarsilCalculationSettings difference;
        // In an expression "#1" and "#2" stand for the sources with those keys.
        difference.setValue(TarsilCalculationSettings::Expression, QStringLiteral("#1-#2"));
        settings.calculations() << difference;
        std::unique_ptr<QWidget> panel(
            settings.createTarsil_IIWidget(nullptr, &document, dispatcher, &stream, interpreter));
        auto* graph = static_cast<TarsilGraphWidgetBase*>(panel.get());
        runAndExport(graph, &stream, 300);
        // The calculated series is found under key 1000, apart from the source keys. It must have
        // a point for every sample, so 300 like the series it is made from.
        QCOMPARE(graph->plot()->graph(graph->seriesIds().value(1000))->dataCount(), 300);
        panel.reset();
    }
}

// Pictures for a visual check, taken only when TARSIL_SCREENSHOT_DIR names a folder: a Tarsil II
// graph panel in the middle of a run beside a number panel on the same stream, against the
// simulated instrument. With TARSIL_SCREENSHOT_HOLD (seconds) the window stays up that long
// after each picture, so the whole screen can be grabbed from outside.
void tst_TarsilPanels::screenshots()
{
    const QString folder = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        QSKIP("TARSIL_SCREENSHOT_DIR is not set");
    // Gives 0 when the variable is unset or is not a number, and the window is then not held.
    const int hold = qEnvironmentVariableIntValue("TARSIL_SCREENSHOT_HOLD");
    // TARSIL_SCREENSHOT_DARK: the same with a dark desktop palette.
    if (qEnvironmentVariableIsSet("TARSIL_SCREENSHOT_DARK")) {
        // The palette applies to the whole application and is not put back. It is set before the
        // window is made, and this is the last test, so no other test runs with it.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(60, 60, 64));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Mid, QColor(90, 90, 96));
        QApplication::setPalette(dark);
    }

    SimulatedTarsil<TarsilII> s;
    s.streamer->setOffsetSums(0, 0);
    // Source 1 is a sine of amplitude 1200 with a period of about 942 samples. Source 2 is a
    // sawtooth that falls from 600 to -596 in 300 samples and then jumps back. Negative values go
    // through qint16 and quint16 so that only the low 16 bits carry the sign: -596 becomes 64940,
    // with the upper half zero. Any other source goes up by one every 40 samples.
    s.streamer->setSampleSource([](int key, int index) -> quint32 {
        if (key == 1)
            return quint32(quint16(qint16(1200 * std::sin(index / 150.0))));
        if (key == 2)
            return quint32(quint16(qint16(600 - 4 * (index % 300))));
        return quint32(index / 40);
    });
    QVERIFY(s.connect());
    Tarsil_II_Document& document = s.document;
    const auto& dispatcher = s.dispatcher;
    const auto& interpreter = s.interpreter;
    {
        PlotDataStream& stream = s.openStream();
        document.getSampling().setValue(Tarsil_II_DriverSampling::SamplePeriod, 6);
        document.getSampling().setValue(Tarsil_II_DriverSampling::SampleCount, 4000);
        document.getSampling().setValue(Tarsil_II_DriverSampling::SampleSources, 1 | 2 | 16);

        QWidget window;
        window.setWindowTitle(QStringLiteral("Tarsil"));
        QVBoxLayout* layout = new QVBoxLayout(&window);
        G graphSettings = allBoxes(1 | 2);
        TarsilCalculationSettings sum;
        sum.setValue(TarsilCalculationSettings::Expression, QStringLiteral("#1+#2"));
        sum.presentation().setValue(TarsilDataPresentationSettings::Label, QStringLiteral("ADC 1 + ADC 2"));
        sum.presentation().setValue(TarsilDataPresentationSettings::YDescription, QStringLiteral("Voltage [V]"));
        // Added before the panel is made from these settings, as in tarsil2WholeRun.
        graphSettings.calculations() << sum;
        QWidget* graph = graphSettings.createTarsil_IIWidget(&window, &document, dispatcher, &stream, interpreter);
        layout->addWidget(graph, 3);
        N numberSettings;
        numberSettings.setValue(N::SampleSources, 1 | 2);
        numberSettings.setValue(N::ShowClearCounterWidget, true);
        // Making this panel starts the measurement, so it comes after the graph panel, which
        // shares the stream and shows the run without its own start button being used. It is also
        // the layout's second item, which the itemAt(1) calls below rely on.
        layout->addWidget(numberSettings.createTarsil_IIWidget(&window, &document, dispatcher, &stream, interpreter), 1);
        window.resize(1100, 820);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* panel = static_cast<TarsilGraphWidgetBase*>(graph);

        // Mid-run: the number panel started the first run; wait for the plot to grow.
        QTRY_COMPARE_WITH_TIMEOUT(panel->statusText(), QStringLiteral("Running"), TestWait::LimitMs);
        // qWait keeps handling events, so samples go on arriving and being drawn before the
        // picture is taken.
        QTest::qWait(1500);
        // save returns false if the picture cannot be written, for example when the folder does
        // not exist; the test does not create it.
        QVERIFY(window.grab().save(folder + QStringLiteral("/tarsil2_graph_running.png")));
        if (hold > 0)
            QTest::qWait(hold * 1000);
        // After a run: the read-outs show the means.
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<TarsilNumberWidgetBase*>(layout->itemAt(1)->widget())
                                      ->readOuts()
                                      .first()
                                      .second->text()
                                      .isEmpty(), TestWait::LimitMs);
        QTest::qWait(300);
        QVERIFY(window.grab().save(folder + QStringLiteral("/tarsil2_after_run.png")));
        if (hold > 0)
            QTest::qWait(hold * 1000);
        // Deleting the number panel ends the measurement it started, and it also takes the item
        // out of the layout. The wait for Idle then lets the stream come to rest before the window
        // and the simulated instrument are destroyed.
        delete layout->itemAt(1)->widget();
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
    }
}

// Provides the application object that the widgets need and runs the slots in the order they are
// declared. The moc include below has to stay, because a class with Q_OBJECT is defined in this
// source file.
QTEST_MAIN(tst_TarsilPanels)
#include "tst_TarsilPanels.moc"
