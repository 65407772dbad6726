// Whole runs of the streaming Quorin supplies through the real driver, protocol and data
// stream: the start command goes to the simulated supply, its packets come back through the
// family interpreter into plot series, calibrated; the run ends by itself, with a stop, or
// repeats in the instrument's own loop.
#include "QuorinFrontEndTestSupport.h"
#include "TestWait.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "sim/FtdiSimCalmaSupply.h"
#include "sim/FtdiSimGenericCommands.h"
#include "sim/FtdiSimOndoSupply.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "sim/FtdiSimAltoCommands.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QtTest>

#include <boost/make_shared.hpp>

using namespace QuorinFrontEndTestSupport;

namespace {

const int Timeout = TestWait::LimitMs;

class StateLog : public PlotDataStream::IStateObserver
{
public:
    QList<int> states;
    void stateChanged(int state) override
    {
        if (states.isEmpty() || states.last() != state)
            states << state;
    }
    void streamDestroyed(PlotDataStream*) override {}
};

QList<int> commandsOf(const FtdiSimPacketInstrument& instrument)
{
    QList<int> commands;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests())
        commands << request.command;
    return commands;
}

// What the plot's update timer moves out of a series: every sample it received so far.
QVector<Sample> received(PlotSeries& series)
{
    series.flush(nullptr);
    return series.rawSamples();
}

// A family dispatcher that notes the command and result of every reply before decoding it.
template <class Dispatcher>
class ReplyLog : public Dispatcher
{
public:
    QStringList failed;
    int replies = 0;

protected:
    void customEvent(QEvent* event) override
    {
        if (DeviceRequestEvent* reply = dynamic_cast<DeviceRequestEvent*>(event)) {
            ++replies;
            if (!reply->result().isOk())
                failed << QStringLiteral("%1: %2").arg(quint8(reply->request()->command()), 2, 16, QLatin1Char('0'))
                              .arg(reply->result().message());
        }
        Dispatcher::customEvent(event);
    }
};

// Read-all, apply and close of a family against its simulated supply: every command is
// answered with success.
template <class Document, class Dispatcher>
void runAgainstSupply(ConnectedSupply& supply, const std::function<void(Document&)>& setUp = nullptr)
{
    QVERIFY(supply.connected);
    Document document;
    if (setUp)
        setUp(document);
    auto dispatcher = boost::make_shared<ReplyLog<Dispatcher>>();
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(&document);
    document.readAllFromDevice(dispatcher);
    document.applyToDevice(dispatcher);
    // The close returns at once; its replies come as events like every other.
    dispatcher->prepareForClose();
    QVERIFY(dispatcher->isPending(dispatcher->closeOwner()));
    QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(dispatcher->closeOwner()), Timeout);
    // (The worker posts a reply before it takes the request off its queue.)
    QTRY_VERIFY_WITH_TIMEOUT(supply.connection->driver()->isIdle(), Timeout);
    const int sent = supply.instrument->requestCount();
    QVERIFY(sent > 0);
    QTRY_COMPARE_WITH_TIMEOUT(dispatcher->replies, sent, Timeout);
    QCOMPARE(dispatcher->failed, QStringList());
}

} // namespace

class tst_QuorinFrontEndRuns : public QObject
{
    Q_OBJECT
private slots:
    void altoRunWithHiddenVoltage();
    void altoDeviceLoopEndsWithStop();
    void trioRunAndEarlyStop();
    void wavoRunCountsDown();
    void everyCommandIsAnswered();
};

void tst_QuorinFrontEndRuns::altoRunWithHiddenVoltage()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimAltoStream> sim = installAltoCommands(*supply.instrument);
    // ADC1 1004 counts, voltage 500 counts (hidden: the current alone is selected), current 300.
    sim->setSignal([](int channel, int, int) { return channel == 1 ? 1004 : channel == 0x80 ? 500 : 300; });

    Tarsil_QuorinAlto_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinAlto_RequestDispatcher>(supply, &document);
    QStringList log;
    document.setPostStopActions({boost::make_shared<LoggingAction>(&log, QStringLiteral("post-stop"))});

    // The calibration block comes from the supply: voltage 10 counts per volt, current 2, a
    // sense resistance of 0.4; ADC1 offset 4 counts.
    QuorinDriver_Alto_UserData calibration;
    calibration.setVoltageGain(10.0);
    calibration.setCurrentGain(2.0);
    calibration.setCurrentCompensation(0.5);
    calibration.setAdcOffset(0, 0, 0, 4.0);
    dispatcher->sendCommand(0x25, calibration.toRawData());
    document.readAllFromDevice(dispatcher);
    QTRY_COMPARE_WITH_TIMEOUT(document.getUserData().voltageGain(), 10.0, Timeout);

    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 0);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleCount, 200);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleSources, 0x101);
    auto interpreter = boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>();
    interpreter->configure(document.getSampling(), document.getUserData());

    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    PlotSeries adc1(&stream, 1, false);
    PlotSeries current(&stream, 0x100, false);
    PlotSeries voltage(&stream, 0x80, false);
    stream.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), Timeout);

    const QVector<Sample> adc = received(adc1);
    const QVector<Sample> amps = received(current);
    QCOMPARE(adc.count(), 200);
    QCOMPARE(amps.count(), 200);
    QVERIFY(received(voltage).isEmpty());
    for (int i = 0; i < 200; ++i) {
        QCOMPARE(adc[i].x, i * 0.0005);
        QCOMPARE(adc[i].y, 1000 * 10.0 / 4096 / 4);
        QCOMPARE(amps[i].y, 150.0 - 50.0 / 0.4);
    }
    QCOMPARE(log, QStringList{QStringLiteral("post-stop")});
    const FtdiSimPacketInstrument::Request start = supply.instrument->requests().last();
    QCOMPARE(int(start.command), 0x22);
    QCOMPARE(start.payload, document.getSampling().toRawData(document.getUserData(), document.getPolarity()));

    // Closing switches the output off and returns at once; the reply is announced once handled.
    QList<const void*> answered;
    QObject::connect(dispatcher.get(), &TarsilRequestDispatcherBase::ownerAnswered,
                     [&](const void* owner) { answered << owner; });
    dispatcher->prepareForClose();
    QVERIFY(dispatcher->isPending(dispatcher->closeOwner()));
    QTRY_COMPARE_WITH_TIMEOUT(answered, QList<const void*>{dispatcher->closeOwner()}, Timeout);
    QCOMPARE(commandsOf(*supply.instrument).last(), 0x27);
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinFrontEndRuns::altoDeviceLoopEndsWithStop()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimAltoStream> sim = installAltoCommands(*supply.instrument);
    sim->setSignal([](int, int pass, int) { return 100 * (pass + 1); });

    Tarsil_QuorinAlto_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinAlto_RequestDispatcher>(supply, &document);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 0);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleCount, 50);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::SampleSources, 0x80);
    document.getSampling().setValue(QuorinDriver_Alto_Sampling::Flag, true);
    auto interpreter = boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>();
    interpreter->configure(document.getSampling(), document.getUserData());

    StateLog states;
    PlotDataStream stream;
    stream.addStateObserver(&states);
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    PlotSeries volts(&stream, 0x80, false);
    stream.start(1);
    // The supply repeats the pass: the stream sees the loop end and the next pass begin.
    QTRY_VERIFY_WITH_TIMEOUT(states.states.count() >= 4, Timeout);
    QCOMPARE(states.states.mid(0, 4), QList<int>({1, 2, 3, 2}));
    stream.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), Timeout);
    QVERIFY(!sim->run().isRunning());
    QVERIFY(commandsOf(*supply.instrument).contains(0x29));
    QCOMPARE(states.states.last(), 0);
    // Samples of a later pass carry its own values: 200 counts at 10.56 counts per volt.
    const QVector<Sample> samples = received(volts);
    QVERIFY(!samples.isEmpty());
    QVERIFY(qAbs(samples.last().y - 100 * (sim->run().passesEnded() + 1) / 10.56) < 1e-9 ||
            qAbs(samples.last().y - 100 * sim->run().passesEnded() / 10.56) < 1e-9);
    stream.removeStateObserver(&states);
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinFrontEndRuns::trioRunAndEarlyStop()
{
    ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion(2, 0));
    QVERIFY(supply.connected);
    const boost::shared_ptr<FtdiSimTrioSupply> sim = FtdiSimTrioSupply::install(*supply.instrument);
    sim->setSignal([](int channel, int i) { return channel == 1 ? 100 + i : -i; });

    Tarsil_QuorinTrio_Document document;
    auto dispatcher = connectedDispatcher<Tarsil_QuorinTrio_RequestDispatcher>(supply, &document);
    // The calibration block (offsets 1, 2, 3 counts) arrives with the read-all.
    document.readAllFromDevice(dispatcher);
    QTRY_COMPARE_WITH_TIMEOUT(document.getUserData().adcOffset(2, 0), 3.0, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(document.getRunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SampleCount).toInt(), 1000, Timeout);

    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, 0); // 1 ms
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 300);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 1 | 512);
    auto interpreter = boost::make_shared<Tarsil_QuorinTrio_StreamInterpreter>();
    interpreter->configure(document.getSampling(), document.getRunMeasurement(), document.getUserData());

    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    PlotSeries first(&stream, 1, false);
    PlotSeries third(&stream, 512, false);
    stream.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), Timeout);

    const QVector<Sample> a = received(first);
    const QVector<Sample> c = received(third);
    QCOMPARE(a.count(), 300);
    QCOMPARE(c.count(), 300);
    for (int i = 0; i < 300; ++i) {
        QCOMPARE(a[i].x, i * 0.001);
        QCOMPARE(a[i].y, (100 + i - 1) / 32768.0);
        QCOMPARE(c[i].y, (-i - 3) / 32768.0);
    }

    // A long run stopped early: 0x33 makes the supply end it with an end packet.
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 50000);
    interpreter->configure(document.getSampling(), document.getRunMeasurement(), document.getUserData());
    first.clear();
    stream.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(first.pendingCount() > 0, Timeout);
    stream.stop();
    QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), Timeout);
    QVERIFY(received(first).count() < 50000);
    QVERIFY(!sim->run().isRunning());
    QVERIFY(commandsOf(*supply.instrument).contains(0x33));
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinFrontEndRuns::wavoRunCountsDown()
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
    interpreter->configure(400, document.getCurrentCalibration());

    PlotDataStream stream;
    supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(interpreter);
    PlotSeries volts(&stream, 128, false);
    PlotSeries amps(&stream, 256, false);
    stream.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), Timeout);

    const QVector<Sample> v = received(volts);
    const QVector<Sample> c = received(amps);
    QCOMPARE(v.count(), 400);
    QCOMPARE(c.count(), 400);
    const QuorinDriver_Wavo_CurrentCalibration calibration = document.getCurrentCalibration();
    for (int i = 0; i < 400; ++i) {
        QVERIFY(qAbs(v[i].x - (i + 1) * 0.0005) < 1e-12);
        QCOMPARE(v[i].y, (1000 + i) * 0.001);
        QCOMPARE(c[i].y, calibration.currentFromRaw(i - 100, 1000 + i));
    }
    QCOMPARE(interpreter->remainingPackets(), 0);
    QCOMPARE(sim->lastSampleCount(), 400);
    supply.connection->driver()->unregisterStreamReceiver(0, 0);
}

void tst_QuorinFrontEndRuns::everyCommandIsAnswered()
{
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        installAltoCommands(*supply.instrument);
        runAgainstSupply<Tarsil_QuorinAlto_Document, Tarsil_QuorinAlto_RequestDispatcher>(supply);
    }
    for (int major : {1, 2}) {
        ConnectedSupply supply(QStringLiteral("ZKah01701"), DeviceVersion(major, 0));
        FtdiSimTrioSupply::install(*supply.instrument);
        runAgainstSupply<Tarsil_QuorinTrio_Document, Tarsil_QuorinTrio_RequestDispatcher>(supply);
    }
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        FtdiSimWavoSupply::install(*supply.instrument);
        runAgainstSupply<Tarsil_QuorinWavo_Document, Tarsil_QuorinWavo_RequestDispatcher>(supply);
    }
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        FtdiSimCalmaSupply::install(*supply.instrument);
        runAgainstSupply<Tarsil_QuorinCalma_Document, Tarsil_QuorinCalma_RequestDispatcher>(supply);
    }
    {
        ConnectedSupply supply(QStringLiteral("ZKah01701"));
        FtdiSimOndoSupply::install(*supply.instrument);
        runAgainstSupply<Tarsil_QuorinOndo_Document, Tarsil_QuorinOndo_RequestDispatcher>(supply);
    }
    for (const char* serial : {"ZKah01901", "ZKah02501"}) {
        ConnectedSupply supply(QString::fromLatin1(serial));
        installGenericCommands(*supply.instrument, supply.connection->productId());
        runAgainstSupply<Tarsil_QuorinGeneric_Document, Tarsil_QuorinGeneric_RequestDispatcher>(
            supply, [&supply](Tarsil_QuorinGeneric_Document& d) { d.setModel(supply.connection->productId()); });
    }
}

QTEST_MAIN(tst_QuorinFrontEndRuns)
#include "tst_QuorinFrontEndRuns.moc"
