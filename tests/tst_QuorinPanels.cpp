// The Alto, Trio and Wavo graph and number panels: choices and bindings, run length, the Alto
// sweep rule (also for a panel made while the supply already sweeps) and device loop, the Trio
// and Wavo loop settings, and a whole run of each graph panel against its simulated supply,
// exported to CSV and PNG.
#include "PanelTestSupport.h"
#include "QuorinFrontEndTestSupport.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_GraphWidget.h"
#include "frontend/alto/Tarsil_QuorinAlto_NumberWidget.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_GraphWidget.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_GraphWidget.h"
#include "frontend/trio/Tarsil_QuorinTrio_NumberWidget.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"

#include "device/DeviceDriver.h"
#include "plot/Plot.h"
#include "plot/PlotSeries.h"
#include "sim/FtdiSimAltoCommands.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/make_shared.hpp>

using namespace PanelTestSupport;
using namespace QuorinFrontEndTestSupport;

namespace {

typedef TarsilGraphWidgetSettings G;
typedef TarsilNumberWidgetSettings N;
typedef QuorinDriver_Alto_Sampling AS;
const int Timeout = TestWait::LimitMs;

void runAndExport(TarsilGraphWidgetBase* panel, PlotDataStream* stream, int expectedSamples)
{
    QTemporaryDir dir;
    TestDialogs dialogs;
    startFromButton(panel);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(stream->state() != PlotDataStream::Idle);
    QTRY_COMPARE_WITH_TIMEOUT(panel->statusText(), QStringLiteral("Stopped"), Timeout);
    QCOMPARE(stream->state(), int(PlotDataStream::Idle));
    for (int id : panel->seriesIds())
        QCOMPARE(panel->plot()->graph(id)->dataCount(), expectedSamples);
    exportFromButtons(panel, dialogs, dir, QStringLiteral("run.dat"), QStringLiteral("run.dat"), expectedSamples);
}

} // namespace

class tst_QuorinPanels : public QObject
{
    Q_OBJECT
private slots:
    void altoChoicesAndRunLength();
    void altoSweepRule();
    void altoDeviceLoop_data();
    void altoDeviceLoop();
    void altoNumberPanel();
    void trioChoicesAndNoLoop();
    void wavoSampleCount();
    void altoWholeRun();
    void trioWholeRun();
    void wavoWholeRun();
};

void tst_QuorinPanels::altoChoicesAndRunLength()
{
    RecordedStream<Tarsil_QuorinAlto_Document, Recording<Tarsil_QuorinAlto_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    G settings = allBoxes(1 | 2 | 128 | 256 | 512);
    QWidget parent;
    auto* panel = dynamic_cast<Tarsil_QuorinAlto_GraphWidget*>(
        settings.createQuorinAltoWidget(&parent, &document, dispatcher, &stream, {}));
    QVERIFY(panel);
    QCOMPARE(panel->seriesIds().keys(), (QList<int>{1, 2, 128, 256}));
    QCOMPARE(items(combo(panel, "Sample period")).size(), 12);
    QCOMPARE(items(combo(panel, "Voltage range ADC1")), (QStringList{"5 V=0", "1 V=1", "200 mV=2", "50 mV=3"}));
    QCOMPARE(items(combo(panel, "Trigger on")), QStringList{"update=0"});
    QVERIFY(!box(panel, "Counters"));
    combo(panel, "Voltage range ADC2")->setCurrentIndex(2);
    QCOMPARE(document.getSampling().value(AS::ADC2Range).toInt(), 2);
    document.getSampling().setValue(AS::SampleCount, 1000);
    document.getSampling().setValue(AS::SamplePeriod, 2);
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(1))->maxKey(), 2.0);
}

void tst_QuorinPanels::altoSweepRule()
{
    RecordedStream<Tarsil_QuorinAlto_Document, Recording<Tarsil_QuorinAlto_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    {
        Tarsil_QuorinAlto_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher,
                                            &stream, {});
        QVERIFY(panel.periodBox()->isEnabled());
        document.getSampling().setValue(AS::SampleModeId, 1);
        QVERIFY(!panel.periodBox()->isEnabled());
        document.getSampling().setValue(AS::SampleModeId, 0);
        QVERIFY(panel.periodBox()->isEnabled());
        document.getSampling().setValue(AS::SampleModeId, 1);
    }
    // Made while the supply already sweeps: the box is locked at once, without waiting for the
    // next notice of the mode.
    Tarsil_QuorinAlto_GraphWidget later(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher,
                                        &stream, {});
    QVERIFY(!later.periodBox()->isEnabled());
    document.getSampling().setValue(AS::SampleModeId, 0);
    QVERIFY(later.periodBox()->isEnabled());
}

void tst_QuorinPanels::altoDeviceLoop_data()
{
    QTest::addColumn<double>("waitTime");
    QTest::addColumn<bool>("deviceLoop");
    QTest::newRow("0.0") << 0.0 << true;
    QTest::newRow("5.0") << 5.0 << false;
}

void tst_QuorinPanels::altoDeviceLoop()
{
    QFETCH(double, waitTime);
    QFETCH(bool, deviceLoop);
    RecordedStream<Tarsil_QuorinAlto_Document, Recording<Tarsil_QuorinAlto_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    document.getLoopSettings().setValue(TarsilLoopSettings::Loop, true);
    document.getLoopSettings().setValue(TarsilLoopSettings::WaitTime, waitTime);
    document.getSampling().setValue(AS::Flag, !deviceLoop);
    Tarsil_QuorinAlto_GraphWidget panel(nullptr, allBoxes(1), {}, G().presentations(), &document, dispatcher,
                                        &stream, boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>());
    panel.startMeasurement();
    QCOMPARE(document.getSampling().value(AS::Flag).toBool(), deviceLoop);
    QCOMPARE(panel.isSoftwareLoopArmed(), !deviceLoop);
    const QByteArray payload = document.getSampling().toRawData(document.getUserData(), document.getPolarity());
    QVERIFY2(dispatcher->sent.join('|').contains(QString::fromLatin1(payload.toHex())),
             qPrintable(dispatcher->sent.join('|')));
    panel.stopMeasurement();
}

void tst_QuorinPanels::altoNumberPanel()
{
    RecordedStream<Tarsil_QuorinAlto_Document, Recording<Tarsil_QuorinAlto_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    N settings;
    settings.setValue(N::SampleSources, 128 | 256);
    settings.setValue(N::ShowClearCounterWidget, true);
    QWidget parent;
    auto* number = dynamic_cast<Tarsil_QuorinAlto_NumberWidget*>(settings.createQuorinAltoWidget(
        &parent, &document, dispatcher, &stream, boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>()));
    QVERIFY(number);
    QCOMPARE(number->readOuts().size(), 2);
    QCOMPARE(stream.state(), int(PlotDataStream::WaitingForData));
    const int sent = dispatcher->sent.size();
    QTest::mouseClick(number->clearCountersButton(), Qt::LeftButton);
    QCOMPARE(dispatcher->sent.size(), sent); // the supply has no counters
}

void tst_QuorinPanels::trioChoicesAndNoLoop()
{
    RecordedStream<Tarsil_QuorinTrio_Document, Recording<Tarsil_QuorinTrio_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    QWidget parent;
    auto* panel = dynamic_cast<Tarsil_QuorinTrio_GraphWidget*>(
        allBoxes(1 | 2 | 512 | 128).createQuorinTrioWidget(&parent, &document, dispatcher, &stream, {}));
    QVERIFY(panel);
    QCOMPARE(panel->seriesIds().keys(), (QList<int>{1, 2, 512}));
    QStringList labels;
    for (const auto& entry : combos(panel))
        labels << entry.first;
    QCOMPARE(labels.mid(0, 4), (QStringList{"Sample period", "Voltage range ADC1", "Voltage range ADC2",
                                            "Voltage range ADC2"}));
    QCOMPARE(items(combos(panel).at(3).second), (QStringList{"1 V=0", "100 mV=1", "20 mV=2", "5 mV=3"}));
    combos(panel).at(3).second->setCurrentIndex(3);
    QCOMPARE(document.getSampling().value(QuorinDriver_Trio_Sampling::ADC3Range).toInt(), 3);
    combos(panel).at(2).second->setCurrentIndex(1);
    QCOMPARE(document.getSampling().value(QuorinDriver_Trio_Sampling::ADC2Range).toInt(), 1);
    // "2 s" with 1000 samples: a run of 2000 s.
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 1000);
    combo(panel, "Sample period")->setCurrentIndex(10);
    QCOMPARE(document.getRunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SamplePeriod).toInt(), 10);
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(1))->maxKey(), 2000.0);

    // Even a loop switched on elsewhere is switched off before every start.
    Tarsil_QuorinTrio_GraphWidget::sharedLoopSettings().setValue(TarsilLoopSettings::Loop, true);
    panel->startMeasurement();
    QVERIFY(!panel->isSoftwareLoopArmed());
    QCOMPARE(Tarsil_QuorinTrio_GraphWidget::sharedLoopSettings().value(TarsilLoopSettings::Loop).toBool(), false);
    panel->stopMeasurement();

    N numberSettings;
    numberSettings.setValue(N::SampleSources, 512);
    auto* number = dynamic_cast<Tarsil_QuorinTrio_NumberWidget*>(numberSettings.createQuorinTrioWidget(
        &parent, &document, dispatcher, &stream, boost::make_shared<Tarsil_QuorinTrio_StreamInterpreter>()));
    QVERIFY(number);
    QCOMPARE(stream.state(), int(PlotDataStream::WaitingForData));
}

void tst_QuorinPanels::wavoSampleCount()
{
    RecordedStream<Tarsil_QuorinWavo_Document, Recording<Tarsil_QuorinWavo_RequestDispatcher>> recorded;
    auto& [document, dispatcher, stream] = recorded;
    QWidget parent;
    auto* panel = dynamic_cast<Tarsil_QuorinWavo_GraphWidget*>(
        allBoxes(1 | 128 | 256).createQuorinWavoWidget(&parent, &document, dispatcher, &stream, {}));
    QVERIFY(panel);
    QCOMPARE(panel->seriesIds().keys(), (QList<int>{128, 256}));
    QCOMPARE(panel->samplePeriodBox()->count(), 1);
    QCOMPARE(panel->samplePeriodBox()->itemText(0), QStringLiteral("5 ms"));
    QVERIFY(!panel->samplePeriodBox()->itemData(0).isValid());
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(128))->maxKey(), 0.5);
    panel->samplePeriodBox()->setEnabled(false);
    document.getSampling().setValue(QuorinDriver_Wavo_Sampling::SampleCount, 4000);
    QCOMPARE(panel->plot()->series(panel->seriesIds().value(128))->maxKey(), 2.0);
    QVERIFY(panel->samplePeriodBox()->isEnabled());
    QVERIFY(!box(panel, "Counters"));
    QCOMPARE(Tarsil_QuorinWavo_GraphWidget::sharedLoopSettings().value(TarsilLoopSettings::Loop).toBool(), false);
}

void tst_QuorinPanels::altoWholeRun()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimAltoStream> sim = installAltoCommands(*supply.instrument);
    sim->setSignal([](int channel, int, int i) { return channel == 1 ? 1000 + i : 300; });
    Tarsil_QuorinAlto_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinAlto_RequestDispatcher>(supply, &document);
    document.getSampling().setValue(AS::SamplePeriod, 0);
    document.getSampling().setValue(AS::SampleCount, 200);
    document.getSampling().setValue(AS::SampleSources, 1 | 0x100);
    auto interpreter = boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>();
    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    {
        std::unique_ptr<QWidget> panel(
            allBoxes(1 | 256).createQuorinAltoWidget(nullptr, &document, dispatcher, &stream, interpreter));
        runAndExport(static_cast<TarsilGraphWidgetBase*>(panel.get()), &stream, 200);
    }
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinPanels::trioWholeRun()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion(2, 0));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimTrioSupply> sim = FtdiSimTrioSupply::install(*supply.instrument);
    sim->setSignal([](int channel, int i) { return channel == 1 ? 100 + i : -i; });
    Tarsil_QuorinTrio_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinTrio_RequestDispatcher>(supply, &document);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, 0);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 300);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 1 | 512);
    auto interpreter = boost::make_shared<Tarsil_QuorinTrio_StreamInterpreter>();
    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    {
        std::unique_ptr<QWidget> panel(
            allBoxes(1 | 512).createQuorinTrioWidget(nullptr, &document, dispatcher, &stream, interpreter));
        runAndExport(static_cast<TarsilGraphWidgetBase*>(panel.get()), &stream, 300);
    }
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinPanels::wavoWholeRun()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimWavoSupply> sim = FtdiSimWavoSupply::install(*supply.instrument);
    sim->setSignal([](int i) { return qMakePair(i - 100, 1000 + i); });
    Tarsil_QuorinWavo_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinWavo_RequestDispatcher>(supply, &document);
    document.readAllFromDevice(dispatcher);
    QTRY_VERIFY_WITH_TIMEOUT(document.getCurrentCalibration().isValid(), Timeout);
    document.getSampling().setValue(QuorinDriver_Wavo_Sampling::SampleCount, 400);
    auto interpreter = boost::make_shared<Tarsil_QuorinWavo_StreamInterpreter>();
    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    {
        std::unique_ptr<QWidget> panel(
            allBoxes(128 | 256).createQuorinWavoWidget(nullptr, &document, dispatcher, &stream, interpreter));
        runAndExport(static_cast<TarsilGraphWidgetBase*>(panel.get()), &stream, 400);
    }
    QCOMPARE(sim->lastSampleCount(), 400);
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

QTEST_MAIN(tst_QuorinPanels)
#include "tst_QuorinPanels.moc"
