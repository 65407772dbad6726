// The simulated instruments that a user meets (TarsilSimulatedInstrument, "-script" and the
// script list on TARSIL_SIMULATED_INSTRUMENT) measure their own outputs as a working instrument
// would: a run recorded through the program (simulated bus, protocol, stream interpreter with
// the calibration read from the instrument, data stream) shows the signal generators at their
// frequency, amplitude and offset, whatever the sample period and range; the counters follow
// the PWM outputs; the supplies read their set voltage and the current of a load, within the
// limits set. A start taken while a run streams ends that run where it is: nothing of it follows
// the start's answer.
#include "TestConnect.h"
#include "TestEventRecorder.h"
#include "TestWait.h"

#include "device/DeviceDriver.h"
#include "device/DevicePacketProtocol.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/USBConnectionState.h"
#include "device/USBFtdiSocket.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Voltage.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "drivers/trio/QuorinDriver_Trio_HVBus.h"
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "ftdi/FtdiBackend.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilModStreamer.h"
#include "sim/FtdiSimTarsilStreamer.h"

#include <QtTest>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

const int Timeout = TestWait::LimitMs;

struct Generator
{
    double frequency;
    double amplitude;
    double offset;
};

// What a recorded sine shows: its amplitude and middle from its extremes, its frequency from the
// times it crosses the middle.
struct Measured
{
    double amplitude = 0.0;
    double middle = 0.0;
    double frequency = 0.0;
};

Measured measure(const QVector<Sample>& samples)
{
    Measured measured;
    if (samples.isEmpty())
        return measured;
    double low = samples.first().y;
    double high = low;
    for (const Sample& s : samples) {
        low = qMin(low, s.y);
        high = qMax(high, s.y);
    }
    measured.amplitude = (high - low) / 2;
    measured.middle = (high + low) / 2;
    // Crossings of the middle, up and down (the recorded sine rises and falls steadily between
    // its extremes), each at the time interpolated between its two samples; from the fifth
    // sample on, where the spike filter delays every sample alike.
    QVector<double> crossings;
    for (int i = 5; i < samples.size(); ++i) {
        const double y0 = samples[i - 1].y - measured.middle;
        const double y1 = samples[i].y - measured.middle;
        if ((y0 < 0) != (y1 < 0))
            crossings << samples[i - 1].x + (samples[i].x - samples[i - 1].x) * (-y0 / (y1 - y0));
    }
    if (crossings.size() >= 2)
        measured.frequency = (crossings.size() - 1) / (2 * (crossings.last() - crossings.first()));
    return measured;
}

// Opens the simulated bus's instrument at 500000 baud with a packet protocol whose stream 0
// goes to packets; false when it did not open.
bool openProtocol(DeviceISocketPtr* socket, std::unique_ptr<DevicePacketProtocol>* protocol, QObject* packets)
{
    socket->reset(new USBFtdiSocket(0));
    if (!(*socket)->open(500000).isOk())
        return false;
    protocol->reset(new DevicePacketProtocol);
    (*protocol)->registerStreamReceiver(0, packets);
    (*protocol)->attach(*socket);
    (*protocol)->start();
    return true;
}

QVector<Sample> received(PlotSeries& series)
{
    series.flush(nullptr);
    return series.rawSamples();
}

// A family's simulated instrument as TARSIL_SIMULATED_INSTRUMENT installs it, connected through
// the program's connection state, with the family's Document, dispatcher and stream
// interpreter, and a data stream registered for its packets.
template <class Document, class Dispatcher, class Interpreter>
struct SimulatedRig
{
    explicit SimulatedRig(const QString& family)
        : dispatcher(boost::make_shared<Dispatcher>()), interpreter(boost::make_shared<Interpreter>())
    {
        QString error;
        simulated = TarsilSimulatedInstrument::install(family, &error);
        state.reset(new USBConnectionState);
        const QVector<DevicePtr> devices = USBConnectionState::enumerateDevices(true);
        connected = simulated && devices.size() == 1 && TestConnect::connect(state.get(), devices[0]).isOk();
        dispatcher->setDocument(&document);
        dispatcher->setConnection(state.get());
        stream.reset(new PlotDataStream);
        stream->setDispatcher(dispatcher);
        stream->setInterpreter(interpreter);
        if (connected)
            state->driver()->registerStreamReceiver(0, stream.get(), 0);
    }
    ~SimulatedRig()
    {
        if (connected)
            state->driver()->unregisterStreamReceiver(0, 0);
        stream.reset();
        state.reset();
        simulated.reset();
        FtdiBackend::setInstance(FtdiBackendPtr());
    }

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    std::unique_ptr<USBConnectionState> state;
    bool connected = false;
    Document document;
    boost::shared_ptr<Dispatcher> dispatcher;
    boost::shared_ptr<Interpreter> interpreter;
    std::unique_ptr<PlotDataStream> stream;
};

typedef SimulatedRig<Tarsil_I_Document, Tarsil_I_RequestDispatcher, Tarsil_I_StreamInterpreter> TarsilIRig;
typedef SimulatedRig<Tarsil_II_Document, Tarsil_II_RequestDispatcher, Tarsil_II_StreamInterpreter> TarsilIIRig;

// A family's simulated instrument as TARSIL_SIMULATED_INSTRUMENT installs it, spoken to through
// the packet protocol on a socket, one request at a time, as the program's supply panels do.
struct SimulatedSupply
{
    explicit SimulatedSupply(const QString& family)
    {
        QString error;
        simulated = TarsilSimulatedInstrument::install(family, &error);
        socket.reset(new USBFtdiSocket(0));
        open = simulated && socket->open(500000).isOk();
        if (open)
            protocol->attach(socket);
    }
    ~SimulatedSupply()
    {
        protocol.reset();
        socket.reset();
        simulated.reset();
        FtdiBackend::setInstance(FtdiBackendPtr());
    }

    // The reply to the request with the payload; empty on failure.
    QByteArray send(QuorinDriverCommRequestBase* request, const QByteArray& payload = QByteArray())
    {
        const boost::shared_ptr<QuorinDriverCommRequestBase> held(request);
        held->setPayload(payload);
        protocol->exchange(held);
        return held->result().isOk() ? held->returnData() : QByteArray();
    }

    std::unique_ptr<TarsilSimulatedInstrument> simulated;
    DeviceISocketPtr socket;
    std::unique_ptr<DevicePacketProtocol> protocol{new DevicePacketProtocol};
    bool open = false;
};

// The readings of the Mod's extension board, as its panels get them.
class ModReadings : public Tarsil_Mod_StreamInterpreter::IResultObserver
{
public:
    void newResult(const QMap<int, double>& reading, bool supplyOn) override
    {
        readings << qMakePair(reading, supplyOn);
    }
    void interpreterDestroyed(Tarsil_Mod_StreamInterpreter*) override {}

    QList<QPair<QMap<int, double>, bool>> readings;
};

void compareWithGenerator(const QVector<Sample>& samples, const Generator& generator, int count, double step)
{
    QCOMPARE(samples.size(), count);
    const Measured measured = measure(samples);
    // Within 3 % (the spike filter, a running median of five, flattens the peaks a little) and
    // a few steps of the ADC.
    const QString shown = QStringLiteral("amplitude %1 V, middle %2 V, %3 Hz")
                              .arg(measured.amplitude)
                              .arg(measured.middle)
                              .arg(measured.frequency);
    QVERIFY2(std::fabs(measured.amplitude - generator.amplitude) <= 0.03 * generator.amplitude + 3 * step,
             qPrintable(shown));
    QVERIFY2(std::fabs(measured.middle - generator.offset) <= 0.02 * generator.amplitude + 3 * step,
             qPrintable(shown));
    QVERIFY2(std::fabs(measured.frequency - generator.frequency) <= 0.01 * generator.frequency, qPrintable(shown));
}

} // namespace

Q_DECLARE_METATYPE(Generator)

class tst_SimulatedInstruments : public QObject
{
    Q_OBJECT

private slots:
    void tarsilIRunShowsTheGenerator_data();
    void tarsilIRunShowsTheGenerator();
    void tarsilIIRunShowsBothGenerators_data();
    void tarsilIIRunShowsBothGenerators();
    void tarsilIIPwmDrivesTheCounters();
    void tarsilIInputTwoSeesTheDigitalOutput();
    void altoMeasuresItsLoad();
    void genericMeasuresItsLoad();
    void trioInputsSeeTheOutputs();
    void wavoMeasuresItsLoad();
    void modStreamsItsBoard();
    void unplugTakesThePower_data();
    void unplugTakesThePower();
    void aStartLeavesNothingOfTheRunBefore_data();
    void aStartLeavesNothingOfTheRunBefore();
};

void tst_SimulatedInstruments::tarsilIRunShowsTheGenerator_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("range");
    QTest::addColumn<Generator>("generator");
    // Sample periods: 0 500 us, 1 1 ms, 4 10 ms; ranges: 0 the 10 V, 1 the 1 V range.
    QTest::newRow("10 Hz at 1 ms") << 1 << 1000 << 0 << Generator{10, 1.5, 0};
    QTest::newRow("2 Hz at 10 ms, offset") << 4 << 200 << 0 << Generator{2, 4, 1};
    QTest::newRow("20 Hz at 500 us, 1 V range") << 0 << 600 << 1 << Generator{20, 0.8, 0.2};
}

void tst_SimulatedInstruments::tarsilIRunShowsTheGenerator()
{
    QFETCH(int, period);
    QFETCH(int, count);
    QFETCH(int, range);
    QFETCH(Generator, generator);
    TarsilIRig rig(QStringLiteral("tarsil1"));
    QVERIFY(rig.connected);
    Tarsil_I_Document& document = rig.document;
    // The instrument's calibration, read as on connection.
    document.readAllFromDevice(rig.dispatcher);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dispatcher->isPending(&document, 0x44), Timeout);
    QVERIFY(document.getUserData().toRawData() != Tarsil_I_DriverUserData().toRawData());

    Tarsil_I_DriverDAC& dac = document.getDAC();
    dac.setValue(Tarsil_I_DriverDAC::WaveformShape, int(Tarsil_I_DriverDAC::ShapeSine));
    dac.setValue(Tarsil_I_DriverDAC::Frequency, generator.frequency);
    dac.setValue(Tarsil_I_DriverDAC::Amplitude, generator.amplitude);
    dac.setValue(Tarsil_I_DriverDAC::Offset, generator.offset);
    document.applyToDevice(rig.dispatcher);

    typedef Tarsil_I_DriverSampling S;
    document.getSampling().setValue(S::SamplePeriod, period);
    document.getSampling().setValue(S::ADCRange, range);
    document.getSampling().setValue(S::SampleCount, count);
    document.getSampling().setValue(S::SampleSources, 1);
    PlotSeries adc1(rig.stream.get(), 1, false);
    rig.interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
    rig.stream->start(1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
    compareWithGenerator(received(adc1), generator, count, range == 0 ? 10.0 / 2048 : 1.25 / 2048);
}

void tst_SimulatedInstruments::tarsilIIRunShowsBothGenerators_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("range1");
    QTest::addColumn<int>("range2");
    QTest::addColumn<Generator>("generator1");
    QTest::addColumn<Generator>("generator2");
    // Sample periods: 3 100 us, 6 1 ms (8 conversions a sample), 9 10 ms (16); ranges: 0 the
    // 5 V, 1 the 1 V range.
    QTest::newRow("100 Hz at 100 us") << 3 << 2000 << 0 << 0 << Generator{100, 2, 0} << Generator{50, 1, 0.5};
    QTest::newRow("10 Hz at 1 ms, 1 V range") << 6 << 1000 << 1 << 0 << Generator{10, 0.6, 0.2}
                                              << Generator{5, 3, -1};
    QTest::newRow("2 Hz at 10 ms") << 9 << 200 << 0 << 0 << Generator{2, 3, -1} << Generator{1.5, 4, 0.5};
}

void tst_SimulatedInstruments::tarsilIIRunShowsBothGenerators()
{
    QFETCH(int, period);
    QFETCH(int, count);
    QFETCH(int, range1);
    QFETCH(int, range2);
    QFETCH(Generator, generator1);
    QFETCH(Generator, generator2);
    TarsilIIRig rig(QStringLiteral("tarsil2"));
    QVERIFY(rig.connected);
    Tarsil_II_Document& document = rig.document;
    document.readAllFromDevice(rig.dispatcher);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dispatcher->isPending(&document, 0x48), Timeout);
    QVERIFY(document.getUserData().toRawData() != Tarsil_II_DriverUserData().toRawData());

    const Generator generators[2] = {generator1, generator2};
    Tarsil_II_DriverDAC* dacs[2] = {&document.getDAC1(), &document.getDAC2()};
    for (int i = 0; i < 2; ++i) {
        dacs[i]->setValue(Tarsil_II_DriverDAC::WaveformShape, int(Tarsil_II_DriverDAC::ShapeSine));
        dacs[i]->setValue(Tarsil_II_DriverDAC::Frequency, generators[i].frequency);
        dacs[i]->setValue(Tarsil_II_DriverDAC::Amplitude, generators[i].amplitude);
        dacs[i]->setValue(Tarsil_II_DriverDAC::Offset, generators[i].offset);
    }
    document.applyToDevice(rig.dispatcher);

    typedef Tarsil_II_DriverSampling S;
    document.getSampling().setValue(S::SamplePeriod, period);
    document.getSampling().setValue(S::ADC1Range, range1);
    document.getSampling().setValue(S::ADC2Range, range2);
    document.getSampling().setValue(S::SampleCount, count);
    document.getSampling().setValue(S::SampleSources, 1 | 2);
    PlotSeries adc1(rig.stream.get(), 1, false);
    PlotSeries adc2(rig.stream.get(), 2, false);
    rig.interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
    rig.stream->start(1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
    const double steps[2] = {5.0 / 2048, 1.0 / 2048};
    compareWithGenerator(received(adc1), generator1, count, steps[range1]);
    if (QTest::currentTestFailed())
        return;
    compareWithGenerator(received(adc2), generator2, count, steps[range2]);
}

void tst_SimulatedInstruments::tarsilIIPwmDrivesTheCounters()
{
    // PWM 1 at 2 kHz on the event counter, PWM 2 on the frequency input.
    TarsilIIRig rig(QStringLiteral("tarsil2"));
    QVERIFY(rig.connected);
    Tarsil_II_Document& document = rig.document;
    document.getPWMFrequency().setValue(Tarsil_II_DriverPWMFrequency::Frequency, 2000);
    document.getPWM1().setValue(Tarsil_II_DriverPWM::Mode, int(Tarsil_II_DriverPWM::ModePWM));
    document.getPWM1().setValue(Tarsil_II_DriverPWM::DutyCycle, 30);
    document.getPWM2().setValue(Tarsil_II_DriverPWM::Mode, int(Tarsil_II_DriverPWM::ModePWM));
    document.getPWM2().setValue(Tarsil_II_DriverPWM::DutyCycle, 60);
    document.applyToDevice(rig.dispatcher);

    typedef Tarsil_II_DriverSampling S;
    document.getSampling().setValue(S::SamplePeriod, 6); // 1 ms
    document.getSampling().setValue(S::SampleCount, 300);
    document.getSampling().setValue(S::SampleSources, 16 | 64);
    PlotSeries counter(rig.stream.get(), 16, false);
    PlotSeries frequency(rig.stream.get(), 64, false);
    rig.interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
    rig.stream->start(1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
    const QVector<Sample> counts = received(counter);
    const QVector<Sample> hertz = received(frequency);
    QCOMPARE(counts.size(), 300);
    QCOMPARE(hertz.size(), 300);
    // Two edges a millisecond, on the run's own time base.
    const double rate = (counts.last().y - counts.first().y) / (counts.last().x - counts.first().x);
    QVERIFY2(std::fabs(rate - 2000) < 40, qPrintable(QString::number(rate)));
    for (const Sample& s : hertz)
        QCOMPARE(s.y, 2000.0);
}

void tst_SimulatedInstruments::tarsilIInputTwoSeesTheDigitalOutput()
{
    // The PWM output's mean level on ADC 2: 40 % of 5 V, then the digital output high.
    TarsilIRig rig(QStringLiteral("tarsil1"));
    QVERIFY(rig.connected);
    Tarsil_I_Document& document = rig.document;
    document.readAllFromDevice(rig.dispatcher);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.dispatcher->isPending(&document, 0x44), Timeout);
    typedef Tarsil_I_DriverSampling S;
    document.getSampling().setValue(S::SamplePeriod, 1);
    document.getSampling().setValue(S::SampleCount, 100);
    document.getSampling().setValue(S::SampleSources, 2);
    PlotSeries adc2(rig.stream.get(), 2, false);
    const QList<QPair<int, double>> settings = {{40, 2.0}, {-1, 5.0}};
    for (const auto& setting : settings) {
        Tarsil_I_DriverPWM& pwm = document.getPWM();
        pwm.setValue(Tarsil_I_DriverPWM::Mode, setting.first < 0 ? int(Tarsil_I_DriverPWM::ModeDigital)
                                                                 : int(Tarsil_I_DriverPWM::ModePWM));
        pwm.setValue(Tarsil_I_DriverPWM::DutyCycle, qMax(0, setting.first));
        pwm.setValue(Tarsil_I_DriverPWM::State, true);
        document.applyToDevice(rig.dispatcher);
        adc2.clear();
        rig.interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                                   document.getUserData());
        rig.stream->start(1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
        const QVector<Sample> volts = received(adc2);
        QCOMPARE(volts.size(), 100);
        QVERIFY2(std::fabs(volts.last().y - setting.second) < 0.01, qPrintable(QString::number(volts.last().y)));
    }
}

void tst_SimulatedInstruments::altoMeasuresItsLoad()
{
    // The 10 MOhm load draws 50 uA at 500 V; a limit of 20 uA holds the current there and
    // leaves 200 V, in current mode; off, nothing.
    SimulatedSupply supply(QStringLiteral("alto"));
    QVERIFY(supply.open);
    const QuorinDriver_Alto_UserData calibration(supply.send(new QuorinDriver_Alto_CommRequest(0x45)));
    const QuorinDriver_Alto_Polarity positive;
    const auto state = [&]() {
        return QuorinDriver_Alto_SupplyState(supply.send(new QuorinDriver_Alto_CommRequest(0x46)), calibration);
    };
    QuorinDriver_Alto_Voltage setPoint;
    setPoint.setValue(QuorinDriver_Alto_Voltage::Voltage, 500);
    setPoint.setValue(QuorinDriver_Alto_Voltage::CurrentLimit, 100);
    supply.send(new QuorinDriver_Alto_CommRequest(0x20), setPoint.toRawData(calibration, positive));
    supply.send(new QuorinDriver_Alto_CommRequest(0x26));
    QuorinDriver_Alto_SupplyState on = state();
    QVERIFY(std::fabs(on.value(QuorinDriver_Alto_SupplyState::Voltage).toDouble() - 500) < 0.2);
    QVERIFY(std::fabs(on.value(QuorinDriver_Alto_SupplyState::Current).toDouble() - 50) < 0.1);
    QVERIFY(!on.value(QuorinDriver_Alto_SupplyState::CurrentMode).toBool());

    setPoint.setValue(QuorinDriver_Alto_Voltage::CurrentLimit, 20);
    supply.send(new QuorinDriver_Alto_CommRequest(0x20), setPoint.toRawData(calibration, positive));
    on = state();
    QVERIFY(std::fabs(on.value(QuorinDriver_Alto_SupplyState::Voltage).toDouble() - 200) < 0.2);
    QVERIFY(std::fabs(on.value(QuorinDriver_Alto_SupplyState::Current).toDouble() - 20) < 0.1);
    QVERIFY(on.value(QuorinDriver_Alto_SupplyState::CurrentMode).toBool());

    supply.send(new QuorinDriver_Alto_CommRequest(0x27));
    const QuorinDriver_Alto_SupplyState off = state();
    QCOMPARE(off.value(QuorinDriver_Alto_SupplyState::Voltage).toDouble(), 0.0);
    QCOMPARE(off.value(QuorinDriver_Alto_SupplyState::Current).toDouble(), 0.0);
}

void tst_SimulatedInstruments::genericMeasuresItsLoad()
{
    const DeviceProductId model(19, 1);
    SimulatedSupply supply(QStringLiteral("generic"));
    QVERIFY(supply.open);
    typedef QuorinDriver_Generic_CommRequest Op;
    const QuorinDriver_Generic_UserData calibration(model, supply.send(new Op(Op::GetUserData, model)));
    QuorinDriver_Generic_Voltage setPoint;
    setPoint.setValue(QuorinDriver_Generic_Voltage::Voltage, 1000);
    setPoint.setValue(QuorinDriver_Generic_Voltage::CurrentLimit, 500);
    supply.send(new Op(Op::SetVoltage, model), setPoint.toRawData(calibration));
    supply.send(new Op(Op::OutputOn, model));
    const QuorinDriver_Generic_SupplyState state(supply.send(new Op(Op::GetSupplyState, model)), calibration);
    QVERIFY(std::fabs(state.value(QuorinDriver_Generic_SupplyState::Voltage).toDouble() - 1000) < 0.5);
    QVERIFY(std::fabs(state.value(QuorinDriver_Generic_SupplyState::Current).toDouble() - 100) < 0.5);
    QVERIFY(!state.value(QuorinDriver_Generic_SupplyState::CurrentMode).toBool());
}

void tst_SimulatedInstruments::trioInputsSeeTheOutputs()
{
    // ADC 1 to 3 see outputs 1 to 3 through 100:1: output 1 at 20 V, 2 off, 3 at 30 V.
    typedef SimulatedRig<Tarsil_QuorinTrio_Document, Tarsil_QuorinTrio_RequestDispatcher,
                         Tarsil_QuorinTrio_StreamInterpreter>
        TrioRig;
    TrioRig rig(QStringLiteral("trio"));
    QVERIFY(rig.connected);
    Tarsil_QuorinTrio_Document& document = rig.document;
    document.readAllFromDevice(rig.dispatcher);
    QTRY_VERIFY_WITH_TIMEOUT(rig.state->driver()->isIdle(), Timeout);
    const DeviceVersion firmware(3, 0);
    rig.dispatcher->sendCommand(0x20, QuorinDriver_Trio_HVBus().toRawData());
    const QList<QPair<int, double>> outputs = {{1, 20.0}, {3, 30.0}};
    for (const auto& output : outputs) {
        QuorinDriver_Trio_Voltage voltage;
        voltage.setValue(QuorinDriver_Trio_Voltage::Voltage, output.second);
        rig.dispatcher->sendCommand(0x20 + output.first, voltage.toRawData(firmware));
        rig.dispatcher->sendCommand(0x29 + output.first);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rig.state->driver()->isIdle(), Timeout);

    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 100);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, 0);
    document.getRunMeasurement().setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 1 | 2 | 0x200);
    PlotSeries adc1(rig.stream.get(), 1, false);
    PlotSeries adc2(rig.stream.get(), 2, false);
    PlotSeries adc3(rig.stream.get(), 0x200, false);
    rig.interpreter->configure(document.getSampling(), document.getRunMeasurement(), document.getUserData());
    rig.stream->start(1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
    const double expected[3] = {0.2, 0.0, 0.3};
    PlotSeries* series[3] = {&adc1, &adc2, &adc3};
    for (int k = 0; k < 3; ++k) {
        const QVector<Sample> volts = received(*series[k]);
        QCOMPARE(volts.size(), 100);
        QVERIFY2(std::fabs(volts.last().y - expected[k]) < 0.002, qPrintable(QString::number(volts.last().y)));
    }
}

void tst_SimulatedInstruments::wavoMeasuresItsLoad()
{
    // 5 V across 100 kOhm: 50 uA, in the program's conversion of the supply's calibration.
    SimulatedSupply supply(QStringLiteral("wavo"));
    QVERIFY(supply.open);
    const QuorinDriver_Wavo_CurrentCalibration calibration(supply.send(new QuorinDriver_Wavo_CommRequest(0x42)));
    QVERIFY(calibration.isValid());
    QuorinDriver_Wavo_Voltage setPoint;
    setPoint.setValue(QuorinDriver_Wavo_Voltage::Offset, 5.0);
    supply.send(new QuorinDriver_Wavo_CommRequest(0x20), setPoint.toRawData());
    supply.send(new QuorinDriver_Wavo_CommRequest(0x22));
    const QuorinDriver_Wavo_SupplyState state(supply.send(new QuorinDriver_Wavo_CommRequest(0x41)));
    const int millivolts = state.value(QuorinDriver_Wavo_SupplyState::OutputVoltage).toInt();
    QCOMPARE(millivolts, 5000);
    const double current =
        calibration.currentFromRaw(state.value(QuorinDriver_Wavo_SupplyState::RawCurrent).toInt(), millivolts);
    QVERIFY2(std::fabs(current - 50.0) < 1.0, qPrintable(QString::number(current)));
}

void tst_SimulatedInstruments::modStreamsItsBoard()
{
    // Started, the Mod streams its board's readings; with the battery on, 9 V on Vsup.
    typedef SimulatedRig<Tarsil_Mod_Document, Tarsil_Mod_RequestDispatcher, Tarsil_Mod_StreamInterpreter> ModRig;
    ModRig rig(QStringLiteral("mod"));
    QVERIFY(rig.connected);
    ModReadings readings;
    rig.interpreter->addResultObserver(&readings);
    rig.dispatcher->send(Tarsil_Mod_RequestDispatcher::SupplyOn, QByteArray(), nullptr);
    rig.interpreter->configure(rig.document.getSampling());
    rig.stream->start(1);
    QTRY_VERIFY_WITH_TIMEOUT(readings.readings.size() >= 3, Timeout);
    rig.stream->stop();
    QTRY_COMPARE_WITH_TIMEOUT(rig.stream->state(), int(PlotDataStream::Idle), Timeout);
    QVERIFY(readings.readings.last().second);
    QVERIFY(std::fabs(readings.readings.last().first.value(8) - 9.0) < 0.01);
    rig.interpreter->removeResultObserver(&readings);
}

void tst_SimulatedInstruments::unplugTakesThePower_data()
{
    // The family, the command that starts a run that goes on until it is stopped with its block,
    // and the read of that block with its length.
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("start");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("length");
    // Both inputs every millisecond, pass after pass.
    Tarsil_II_DriverSampling loop;
    loop.setValue(Tarsil_II_DriverSampling::SampleSources, 1 | 2);
    loop.setValue(Tarsil_II_DriverSampling::HardwareLoop, true);
    QTest::newRow("Tarsil II, a looping run")
        << "tarsil2" << int(Tarsil_II_RequestDispatcher::StartSampling) << loop.toRawData()
        << int(Tarsil_II_RequestDispatcher::ReadSampling) << int(Tarsil_II_DriverSampling::BlockLength);
    QTest::newRow("Tarsil Mod, its stream")
        << "mod" << int(Tarsil_Mod_RequestDispatcher::StartStream) << Tarsil_Mod_DriverSampling().toRawData()
        << int(Tarsil_Mod_RequestDispatcher::ReadSampling) << int(Tarsil_Mod_DriverSampling::BlockLength);
    QuorinDriver_Alto_Sampling repeated;
    repeated.setValue(QuorinDriver_Alto_Sampling::Flag, true);
    QTest::newRow("Alto, a repeating run")
        << "alto" << int(QuorinDriver_Alto_CommRequest::SetSampling)
        << repeated.toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity())
        << int(QuorinDriver_Alto_CommRequest::GetSampling) << int(QuorinDriver_Alto_Sampling::ReplySize);
}

void tst_SimulatedInstruments::unplugTakesThePower()
{
    // A run that goes on when the cable is pulled: the instrument, powered by the bus, lost its
    // power with it. Plugged in again and opened anew, it sends nothing of that run, and
    // answers as usual.
    QFETCH(QString, family);
    QFETCH(int, start);
    QFETCH(QByteArray, block);
    QFETCH(int, read);
    QFETCH(int, length);
    QString error;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::install(family, &error);
    QVERIFY2(simulated, qPrintable(error));
    DeviceISocketPtr socket;
    std::unique_ptr<DevicePacketProtocol> protocol;
    TestEventRecorder before;
    QVERIFY(openProtocol(&socket, &protocol, &before));
    const FtdiSimCommRequestPtr run = FtdiSimCommRequest::make(quint8(start), block, 0);
    QElapsedTimer pace;
    pace.start();
    QVERIFY(protocol->exchange(run).isOk());
    QTRY_VERIFY_WITH_TIMEOUT(before.count(DevicePacketStreamEvent::EventType) >= 3, Timeout);
    // The time in which the run sent three packets (on this machine, now).
    const qint64 threePacketsMs = pace.elapsed();

    simulated->unplug();
    protocol.reset();
    socket.reset();
    simulated->replug();
    TestEventRecorder after;
    QVERIFY(openProtocol(&socket, &protocol, &after));
    // It answers. Then the program looks at what the instrument sends over a span in which the
    // run sent three packets: a run still going would have made them by the last of those
    // looks (a hook added last sees each look after the run's own), and a reply asked for then
    // comes behind them. None came. The span passes under any load on the bus's promises: a
    // hook added while the program waits for bytes is asked at once, and a program waiting
    // looks again when the time the hook gave falls due.
    const FtdiSimCommRequestPtr answered = FtdiSimCommRequest::make(quint8(read), QByteArray(), length);
    QVERIFY(protocol->exchange(answered).isOk());
    struct Polls
    {
        std::atomic<qint64> first{-1};
        std::atomic<qint64> last{-1};
    };
    const auto polls = std::make_shared<Polls>();
    simulated->instrument().addPollHandler([polls, threePacketsMs](FtdiSimPacketInstrument&, qint64 nowMs) {
        qint64 first = -1;
        polls->first.compare_exchange_strong(first, nowMs);
        polls->last = nowMs;
        const qint64 due = polls->first + threePacketsMs;
        return nowMs < due ? due : FtdiDeviceModel::NothingDue;
    });
    QTRY_VERIFY_WITH_TIMEOUT(polls->first >= 0 && polls->last - polls->first >= threePacketsMs, Timeout);
    const FtdiSimCommRequestPtr behind = FtdiSimCommRequest::make(quint8(read), QByteArray(), length);
    QVERIFY(protocol->exchange(behind).isOk());
    QVERIFY(TestWait::passPostedEvents());
    QCOMPARE(after.count(DevicePacketStreamEvent::EventType), 0);
    protocol.reset();
}

void tst_SimulatedInstruments::aStartLeavesNothingOfTheRunBefore_data()
{
    // The family whose runs a thread of its own streams, and the start with its block.
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("start");
    QTest::addColumn<QByteArray>("block");
    // Input 1 every 100 us, for 5 s.
    Tarsil_II_DriverSampling sampling;
    sampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 3);
    sampling.setValue(Tarsil_II_DriverSampling::SampleSources, 1);
    sampling.setValue(Tarsil_II_DriverSampling::SampleCount, 50000);
    QTest::newRow("Tarsil II, a run") << "tarsil2" << int(Tarsil_II_RequestDispatcher::StartSampling)
                                      << sampling.toRawData();
    QTest::newRow("Tarsil Mod, its stream") << "mod" << int(Tarsil_Mod_RequestDispatcher::StartStream)
                                            << Tarsil_Mod_DriverSampling().toRawData();
}

void tst_SimulatedInstruments::aStartLeavesNothingOfTheRunBefore()
{
    // A start that comes while a run streams ends that run where it is, as a real instrument
    // does: once the start's answer is out, every packet is the new run's, its first one the
    // run's first sample, even when a packet of the run before was being made as the start
    // came (each packet is made slowly here). 20 starts in a row.
    QFETCH(QString, family);
    QFETCH(int, start);
    QFETCH(QByteArray, block);
    QString error;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::install(family, &error);
    QVERIFY2(simulated, qPrintable(error));
    // Every sample is its index in the run.
    if (FtdiSimTarsilStreamer* streamer = simulated->tarsilStreamer())
        streamer->setSampleSource([](int, int index) {
            if (index % 16 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return quint32(index);
        });
    if (FtdiSimTarsilModStreamer* streamer = simulated->modStreamer())
        streamer->setReadingSource([](int channel, int index, bool) {
            if (channel == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            return qint16(index);
        });
    DeviceISocketPtr socket;
    std::unique_ptr<DevicePacketProtocol> protocol;
    TestEventRecorder events;
    QVERIFY(openProtocol(&socket, &protocol, &events));
    for (int round = 1; round <= 20; ++round) {
        const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(quint8(start), block, 0);
        const int from = events.records.size();
        protocol->post(request, &events);
        // The start's answer, and a packet behind it.
        int answer = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = from; answer < 0 && i < events.records.size(); ++i) {
                    if (events.records.at(i).request == request)
                        answer = i;
                }
                for (int i = answer < 0 ? events.records.size() : answer + 1; i < events.records.size(); ++i) {
                    if (events.records.at(i).type == DevicePacketStreamEvent::EventType)
                        return true;
                }
                return false;
            }(),
            Timeout);
        QVERIFY(events.records.at(answer).result.isOk());
        for (int i = answer + 1; i < events.records.size(); ++i) {
            const TestEventRecorder::Record& record = events.records.at(i);
            if (record.type != DevicePacketStreamEvent::EventType)
                continue;
            // The flags or status byte, then the first sample's word.
            QVERIFY2(record.data.size() >= 3, record.data.toHex().constData());
            QVERIFY2(record.data.mid(1, 2) == QByteArray(2, 0),
                     qPrintable(QStringLiteral("round %1, after the start's answer: %2")
                                    .arg(round)
                                    .arg(QString::fromLatin1(record.data.toHex()))));
            break;
        }
    }
    protocol.reset();
}

QTEST_MAIN(tst_SimulatedInstruments)
#include "tst_SimulatedInstruments.moc"
