// The Tarsil II front-end: what the Document and the dispatcher send (commands, payloads,
// owners), how replies land in the Document, the stream interpreter's decoding (sampling,
// frequency, offset, trip and stopwatch packets), and whole runs through the simulated
// instrument into the data stream and plot series, looping runs included.
#include "TarsilFrontEndTestSupport.h"
#include "TestWait.h"

#include "plot/PlotSeries.h"

#include <qcustomplot.h>

#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;
using namespace TarsilFrontEndTestSupport;

namespace {

// S shortens the many S::... keys below. Action is the logging action tied to this instrument's
// dispatcher, used for the post-stop actions of the whole-run tests.
typedef Tarsil_II_DriverSampling S;
typedef LoggingAction<Tarsil_II_RequestDispatcher> Action;

// Turns each call into one string, "channel: counts / values", so a single comparison checks the
// number, order and content of the calls. Numbers are written with QString::number's default six
// significant digits, so differences beyond those do not show.
class RecordingCalibrator : public Tarsil_II_StreamInterpreter::ICalibrator
{
public:
    void addCalibrationSamples(int channel, const QVector<double>& counts,
                               const QVector<double>& values) override
    {
        calls << QStringLiteral("%1: %2 / %3").arg(channel).arg(list(counts), list(values));
    }
    static QString list(const QVector<double>& values)
    {
        QStringList texts;
        for (double v : values)
            texts << QString::number(v);
        return texts.join(',');
    }
    QStringList calls;
};

// Counts the reports, so a test can tell one call from none or from several.
class TripCounter : public Tarsil_II_StreamInterpreter::ITripHandler
{
public:
    void tripped() override { ++trips; }
    int trips = 0;
};

// Keeps every reported state in order, so that a passing state such as LoopEnded can still be
// found after the stream has moved on.
class StateLog : public PlotDataStream::IStateObserver
{
public:
    void stateChanged(int state) override { states << state; }
    void streamDestroyed(PlotDataStream*) override {}
    QList<int> states;
};

// A packet: flag byte, then little-endian 16-bit words.
QByteArray packet(int flags, std::initializer_list<int> words)
{
    // The words follow a single byte, so they start at offset 1: packet(0, {2051}) is 00 03 08.
    return QByteArray(1, char(flags)) + littleEndianWords(words);
}

// Period and ranges are codes, not physical units: the tests below rely on period 1 being 20 us, 5
// being 500 us and 6 being 1 ms. The sources are a bit mask: 1 is ADC 1, 2 is ADC 2, 16 the
// counter and 64 the frequency input. Filters and HardwareLoop are not set here; a test that needs
// them sets them on the result.
S sampling(int period, int range1, int range2, int sources, int count = 1000)
{
    S s;
    s.setValue(S::SamplePeriod, period);
    s.setValue(S::ADC1Range, range1);
    s.setValue(S::ADC2Range, range2);
    s.setValue(S::SampleSources, sources);
    s.setValue(S::SampleCount, count);
    return s;
}

// Nominal scales; zero offsets of 3 counts on ADC 1 (range 0) and -2 counts on ADC 2
// (range 1), without low-pass, at every period class.
Tarsil_II_DriverUserData calibration()
{
    Tarsil_II_DriverUserData data;
    typedef Tarsil_II_DriverUserData::CalibrationKey Key;
    for (int period : {1, 3}) {
        // The key names the converter (counted from 0), its range, the period class and the
        // low-pass state. The offset is subtracted from the raw count, so an ADC 1 word of 2051
        // becomes 2048 and an ADC 2 word of 2046 becomes 2048 as well.
        data.setZeroOffset(Key(0, 0, period, false), 3.0);
        data.setZeroOffset(Key(1, 1, period, false), -2.0);
    }
    return data;
}

// Half of the 4096 counts is a convenient test value: 2048 counts are 5 V on range 0 and 1 V on
// range 1.
const double Volts0 = 10.0 / 4096; // range 0, per count
const double Volts1 = 2.0 / 4096;  // range 1

} // namespace

// The document, the dispatcher and the check helpers come from the fixture base. QObject has to
// stay the first base class, because moc requires it.
class tst_Tarsil2FrontEnd : public QObject, private FrontEndFixture<TarsilII>
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestsOfEachOperation_data();
    void requestsOfEachOperation();
    void pendingReadsAreNotPostedTwice();
    void repliesDecodeIntoTheDocument_data();
    void repliesDecodeIntoTheDocument();
    void pwmReplyKeepsWhatTheReplyDoesNotCarry();
    void errorReplyChangesNothing();

    void samplingLayoutCalibrationAndFrequency();
    void offsetPacketsReplaceTheZeroOffsets();
    void tripPacketsCallTheHandlerOnly();
    void stopwatchEntries();
    void calibratorGetsCountsAndValues();

    void wholeRunThroughTheSimulatedInstrument();
    void instrumentLoopUntilStopped();
};

// Qt Test calls init() and cleanup() around each test function and, for data-driven ones, around
// each row, so the fixture is set up anew every time.
void tst_Tarsil2FrontEnd::init()
{
    setUpFixture();
}

void tst_Tarsil2FrontEnd::cleanup()
{
    tearDownFixture();
}

// A row gives the operation, the mode (0 sampling, 1 stopwatch), the expected requests and the
// expected log of actions. A request reads "command payload owner" in hex, the payload being left
// out when empty; "doc" is the Document, "disp" the dispatcher and "-" no owner. The payloads
// depend on the values set in requestsOfEachOperation(), so the two must be changed together.
void tst_Tarsil2FrontEnd::requestsOfEachOperation_data()
{
    addOperationColumns();

    QTest::newRow("read all") << "readAll" << 0
                              << QStringList{"45 doc", "46 doc", "47 doc", "43 doc", "44 doc",
                                             "42 doc", "40 doc", "48 doc", "49 doc"}
                              << QStringList{};
    // Each settings write 2n is followed by the matching read 4n, so the Document ends up with
    // what the instrument reports back. Only 2a has no read after it.
    QTest::newRow("apply") << "apply" << 0
                           << QStringList{"23 021900 -", "43 -", "24 050001 -", "44 -",
                                          "22 e8030000 -", "42 -", "2a -", "25 026400e8030cfe -",
                                          "45 -", "26 0000000000d007 -", "46 -",
                                          "27 0100dc059cff -", "47 -"}
                           << QStringList{};
    // The order matters: the trigger levels (27) go out ahead of the start command (20 for
    // sampling, 21 for the stopwatch). Both belong to the dispatcher, while the surrounding 2b
    // requests have no owner.
    QTest::newRow("start sampling")
        << "start" << 0
        << QStringList{"2b -", "27 0100dc059cff disp", "20 0401020100f401000041000000 disp", "2b -"}
        << QStringList{"pre", "post"};
    QTest::newRow("start stopwatch")
        << "start" << 1 << QStringList{"2b -", "27 0100dc059cff disp", "21 2c010102 disp", "2b -"}
        << QStringList{"pre", "post"};
    QTest::newRow("stop") << "stop" << 0 << QStringList{"2c -"} << QStringList{};
    QTest::newRow("finished") << "finished" << 0 << QStringList{"2b -"} << QStringList{"stop"};
    // The close's step (taken only while a run is going): the run's stop, the close's own request.
    QTest::newRow("prepare for close") << "close" << 0 << QStringList{"2c close"} << QStringList{};
}

// Sets every group of settings to values that can be told apart in the payloads of the rows, then
// leaves the operation and the comparison to the fixture. All values are set for every row,
// although a row such as "stop" sends none of them.
void tst_Tarsil2FrontEnd::requestsOfEachOperation()
{
    QFETCH(int, mode);

    Tarsil_II_Document& d = *m_document;
    d.getMode() = mode;
    // Encoded as 04 01 02 for period and ranges, 01 00 for the two filters, f4 01 00 00 for the
    // count of 500 and 41 for the sources 1 | 64.
    d.getSampling() = sampling(4, 1, 2, 1 | 64, 500);
    d.getSampling().setValue(S::LP1Filter, true);
    // A duration of 300 is 0x012c, so the stopwatch payload is 2c 01, then 01 for the edge and 02
    // for the trigger.
    d.getStopwatch().setValue(Tarsil_II_DriverStopwatch::StopwatchDuration, 300);
    d.getStopwatch().setValue(Tarsil_II_DriverStopwatch::EventEdge, 1);
    d.getStopwatch().setValue(Tarsil_II_DriverStopwatch::Trigger, 2);
    // Gives 02 19 00: mode 2, duty cycle 25 (0x19), state and trip clear.
    d.getPWM1().setValue(Tarsil_II_DriverPWM::Mode, 2);
    d.getPWM1().setValue(Tarsil_II_DriverPWM::DutyCycle, 25);
    d.getPWM1().setValue(Tarsil_II_DriverPWM::State, 0);
    d.getPWM1().setValue(Tarsil_II_DriverPWM::Trip, 0);
    // Gives 05 00 01. With state and trip both set, one of them shares the first byte with mode 4
    // and the other fills the last byte.
    d.getPWM2().setValue(Tarsil_II_DriverPWM::Mode, 4);
    d.getPWM2().setValue(Tarsil_II_DriverPWM::DutyCycle, 0);
    d.getPWM2().setValue(Tarsil_II_DriverPWM::State, 1);
    d.getPWM2().setValue(Tarsil_II_DriverPWM::Trip, 1);
    d.getPWMFrequency().setValue(Tarsil_II_DriverPWMFrequency::Frequency, 1000);
    // Gives 02 6400 e803 0cfe. The frequency is sent doubled (50 becomes 100), and the voltages
    // are sent as signed thousandths: 1.0 becomes 1000 and -0.5 becomes -500, which is 0xfe0c.
    d.getDAC1().setValue(Tarsil_II_DriverDAC::WaveformShape, 2);
    d.getDAC1().setValue(Tarsil_II_DriverDAC::Frequency, 50);
    d.getDAC1().setValue(Tarsil_II_DriverDAC::Amplitude, 1.0);
    d.getDAC1().setValue(Tarsil_II_DriverDAC::Offset, -0.5);
    d.getDAC2().setValue(Tarsil_II_DriverDAC::WaveformShape, 0);
    d.getDAC2().setValue(Tarsil_II_DriverDAC::Frequency, 0);
    d.getDAC2().setValue(Tarsil_II_DriverDAC::Amplitude, 0.0);
    d.getDAC2().setValue(Tarsil_II_DriverDAC::Offset, 2.0);
    // Gives 01 00 dc05 9cff: the two edges, then 1500 and -100 as signed 16-bit words.
    d.getTriggerLevel().setValue(Tarsil_II_DriverTriggerLevel::EventEdge, 1);
    d.getTriggerLevel().setValue(Tarsil_II_DriverTriggerLevel::ADCEdge, 0);
    d.getTriggerLevel().setValue(Tarsil_II_DriverTriggerLevel::EventLevel, 1500);
    d.getTriggerLevel().setValue(Tarsil_II_DriverTriggerLevel::ADCLevel, -100);
    checkOperation(0x2b);
}

// A read stays pending until its reply arrives, and a pending read is not posted again. Both a
// good reply and an error end the wait.
void tst_Tarsil2FrontEnd::pendingReadsAreNotPostedTwice()
{
    m_document->readAllFromDevice(m_dispatcher);
    QCOMPARE(m_dispatcher->sent.size(), 9);
    // Indices follow the order of the "read all" row: 2 is command 47 and 7 is command 48. The
    // other seven stay unanswered, so a second round may post just these two.
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[2], Tarsil_II_DriverTriggerLevel().toRawData());
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[7], QByteArray(), DeviceResult::Error);
    m_dispatcher->sent.clear();
    m_document->readAllFromDevice(m_dispatcher);
    QCOMPARE(m_dispatcher->sent, (QStringList{"47 doc", "48 doc"}));

    // A second start while the first is unanswered posts neither the trigger nor the start.
    m_dispatcher->sent.clear();
    m_dispatcher->start();
    m_dispatcher->start();
    QCOMPARE(m_dispatcher->sent.size(), 2);
}

// Each row is a read command with a reply. The same bytes are expected when the stored settings
// are encoded again, so the round trip covers decoding and encoding together.
void tst_Tarsil2FrontEnd::repliesDecodeIntoTheDocument_data()
{
    addReplyColumns();
    QTest::newRow("sampling") << 0x40 << QByteArray::fromHex("0401020100f401000041000001") << false;
    QTest::newRow("stopwatch") << 0x41 << QByteArray::fromHex("2c010102") << false;
    QTest::newRow("pwm frequency") << 0x42 << QByteArray::fromHex("e8030000") << false;
    QTest::newRow("pwm 1") << 0x43 << QByteArray::fromHex("021900") << false;
    QTest::newRow("pwm 2") << 0x44 << QByteArray::fromHex("050001") << true;
    QTest::newRow("dac 1") << 0x45 << QByteArray::fromHex("026400e8030cfe") << false;
    QTest::newRow("dac 2") << 0x46 << QByteArray::fromHex("0000000000d007") << false;
    QTest::newRow("trigger level") << 0x47 << QByteArray::fromHex("0100dc059cff") << true;
    QTest::newRow("user data") << 0x48 << calibration().toRawData() << false;
    QTest::newRow("dac calibration") << 0x49 << QByteArray::fromHex("05fa7072") << false;
}

// Picks the part of the Document that belongs to the row's command, so a reply stored in the wrong
// place, such as PWM 2's in PWM 1, fails the comparison.
void tst_Tarsil2FrontEnd::repliesDecodeIntoTheDocument()
{
    const int command = deliverRowReply();
    QFETCH(QByteArray, reply);

    Tarsil_II_Document& d = *m_document;
    QByteArray stored;
    switch (command) {
    case 0x40: stored = d.getSampling().toRawData(); break;
    case 0x41: stored = d.getStopwatch().toRawData(); break;
    case 0x42: stored = d.getPWMFrequency().toRawData(); break;
    // The argument false selects the form that matches the three-byte reply.
    case 0x43: stored = d.getPWM1().toRawData(false); break;
    case 0x44: stored = d.getPWM2().toRawData(false); break;
    case 0x45: stored = d.getDAC1().toRawData(); break;
    case 0x46: stored = d.getDAC2().toRawData(); break;
    case 0x47: stored = d.getTriggerLevel().toRawData(); break;
    case 0x48: stored = d.getUserData().toRawData(); break;
    // This branch serves 0x49, the one command of the rows without a case of its own.
    default: stored = d.getDACCalibration().toRawData(); break;
    }
    // Comparing hex text makes a failure message show the differing bytes.
    QCOMPARE(stored.toHex(), reply.toHex());
}

// The three-byte PWM reply carries neither Seconds nor TimerMode. Decoding has to update the
// existing settings object; replacing it with a fresh one would lose both values.
void tst_Tarsil2FrontEnd::pwmReplyKeepsWhatTheReplyDoesNotCarry()
{
    m_document->getPWM1().setValue(Tarsil_II_DriverPWM::Seconds, 12.5);
    m_document->getPWM1().setValue(Tarsil_II_DriverPWM::TimerMode, true);
    // Posting the read by hand puts it at requests[0], which is then answered. The duty cycle byte
    // 0x19 is the 25 checked below, proof that the reply was really decoded.
    m_dispatcher->send(0x43, QByteArray(), nullptr);
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[0], QByteArray::fromHex("021900"));
    QCOMPARE(m_document->getPWM1().value(Tarsil_II_DriverPWM::Seconds).toDouble(), 12.5);
    QVERIFY(m_document->getPWM1().value(Tarsil_II_DriverPWM::TimerMode).toBool());
    QCOMPARE(m_document->getPWM1().value(Tarsil_II_DriverPWM::DutyCycle).toInt(), 25);
    // The other output is not touched.
    QVERIFY(!m_document->getPWM2().value(Tarsil_II_DriverPWM::Seconds).isValid()
            || m_document->getPWM2().value(Tarsil_II_DriverPWM::Seconds).toDouble() != 12.5);
}

void tst_Tarsil2FrontEnd::errorReplyChangesNothing()
{
    checkErrorReplyKeepsUserData(0x48, calibration());
}

// Checks how a packet is cut into blocks. A block holds one word for each selected source in the
// order of the source bits, except that the frequency takes two words, low word first.
void tst_Tarsil2FrontEnd::samplingLayoutCalibrationAndFrequency()
{
    Tarsil_II_StreamInterpreter interpreter;
    interpreter.configure(0, sampling(1, 0, 1, 1 | 2 | 16 | 64), Tarsil_II_DriverStopwatch(), calibration());
    StreamData out;
    // Two blocks of ADC 1, ADC 2, counter, frequency low and high word.
    interpreter.interpret(out, 0.5, packet(0, {2051, 2046, 65535, 32000, 0,  //
                                               1027, -2050, 3, 0, 0}));
    QCOMPARE(out.x(1).size(), 2);
    // Period 1 is 20 us, so the second block lies at 0.5 + 0.00002. The end time is that of the
    // block that would follow, 0.50004, where the next packet can continue.
    QVERIFY(qFuzzyCompare(out.x(1)[1], 0.50002));
    QCOMPARE(out.x(64), out.x(1));
    QCOMPARE(out.y(1), (QVector<double>{2048 * Volts0, 1024 * Volts0})); // lower of 5 V and 2.5 V
    // Adding back the 2 counts of the zero offset: 2046 gives 2048 and -2050 gives -2048, so ADC
    // words are signed.
    QCOMPARE(out.y(2), (QVector<double>{2048 * Volts1, -2048 * Volts1}));
    // The counter word is unsigned and gets no offset; 65535 must not turn into -1.
    QCOMPARE(out.y(16), (QVector<double>{65535, 3}));
    // The value is a period in ticks of a 32 MHz clock: 32000000 / 32000 is 1000 Hz. A count of 0
    // yields 0 Hz instead of a division by zero.
    QCOMPARE(out.y(64), (QVector<double>{1000.0, 0.0}));
    QVERIFY(qFuzzyCompare(out.endTime(), 0.50004));
    QVERIFY(!out.isEnd());

    // With sources 1 and 64 a block is 6 bytes; a count of 1 is 32 MHz. End and loop flags.
    interpreter.configure(0, sampling(1, 0, 1, 1 | 64), Tarsil_II_DriverStopwatch(), calibration());
    StreamData looped;
    // 0x09 combines the end flag 0x01 with the loop flag 0x08.
    interpreter.interpret(looped, 0.0, packet(0x09, {1027, 1, 0}));
    QCOMPARE(looped.y(1), (QVector<double>{1024 * Volts0}));
    QCOMPARE(looped.y(64), (QVector<double>{3.2e7}));
    QVERIFY(looped.isEnd());
    QVERIFY(looped.isLoop());

    // The flag byte alone: every selected channel, empty, and the time does not move.
    StreamData bare;
    interpreter.interpret(bare, 4.0, packet(0x01, {}));
    QVERIFY(!bare.isEmpty());
    QVERIFY(bare.x(1).isEmpty() && bare.x(64).isEmpty());
    QCOMPARE(bare.endTime(), 4.0);
    QVERIFY(bare.isEnd());
}

// Flag 0x80 marks a packet with two signed 32-bit sums, one for each ADC. They replace the zeros
// taken from the calibration until the next configure().
void tst_Tarsil2FrontEnd::offsetPacketsReplaceTheZeroOffsets()
{
    Tarsil_II_StreamInterpreter interpreter;
    interpreter.configure(0, sampling(1, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    QCOMPARE(interpreter.zeroADC1(), 3.0);
    QCOMPARE(interpreter.zeroADC2(), -2.0);

    StreamData offsets;
    // Sums -20000 and 40000 at oversampling 1: zeros of -1 and 2 counts; no samples.
    interpreter.interpret(offsets, 1.0, packet(0x80, {-20000 & 0xFFFF, 0xFFFF, 40000, 0}));
    QVERIFY(offsets.isEmpty());
    QVERIFY(!offsets.isEnd());
    QCOMPARE(interpreter.zeroADC1(), -1.0);
    QCOMPARE(interpreter.zeroADC2(), 2.0);
    StreamData out;
    // The new zero is in use at once: 2047 - (-1) is 2048 counts. With the calibrated zero of 3 it
    // would be 2044.
    interpreter.interpret(out, 0.0, packet(0, {2047}));
    QCOMPARE(out.y(1), (QVector<double>{2048 * Volts0}));

    // At period 5 (500 us) a sum counts four times; the end flag of an offset packet counts.
    interpreter.configure(0, sampling(5, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    StreamData slow;
    // With the factor of four, 20000 gives 4 counts and 10000 gives 2.
    interpreter.interpret(slow, 0.0, packet(0x81, {20000, 0, 10000, 0}));
    QCOMPARE(interpreter.zeroADC1(), 4.0);
    QCOMPARE(interpreter.zeroADC2(), 2.0);
    QVERIFY(slow.isEnd());

    // configure brings back the calibrated zeros.
    interpreter.configure(0, sampling(1, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    QCOMPARE(interpreter.zeroADC1(), 3.0);
}

// Flag 0x40 marks a trip report. It takes precedence over the other flags, so the end and loop
// bits and the words in the packet have no effect on the run.
void tst_Tarsil2FrontEnd::tripPacketsCallTheHandlerOnly()
{
    Tarsil_II_StreamInterpreter interpreter;
    TripCounter handler;
    // The setter returns the handler that was just passed in.
    QCOMPARE(interpreter.setTripHandler(&handler), &handler);
    interpreter.configure(0, sampling(1, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    StreamData out;
    interpreter.interpret(out, 2.0, packet(0x40 | 0x08 | 0x01, {100, 200}));
    QCOMPARE(handler.trips, 1);
    QVERIFY(out.isEmpty());
    QVERIFY(!out.isEnd());
    QVERIFY(!out.isLoop());

    interpreter.setTripHandler(nullptr);
    StreamData again;
    // Trip and offset flag together, with no payload and no handler: the packet has to be accepted
    // quietly, and the former handler must not be called any more.
    interpreter.interpret(again, 0.0, packet(0xC0, {}));
    QCOMPARE(handler.trips, 1);
}

// In mode 1 each pair of words is a 32-bit tick count. The entries go to channel 255, with the
// time as key and a running number as value.
void tst_Tarsil2FrontEnd::stopwatchEntries()
{
    Tarsil_II_StreamInterpreter interpreter;
    interpreter.configure(1, sampling(1, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    StreamData out;
    // 32 000 000 ticks are one second; the start time is not added.
    interpreter.interpret(out, 7.0, packet(0, {0x4800, 0x01E8, 32, 0}));
    QCOMPARE(out.x(255), (QVector<double>{1.0, 1e-6}));
    QCOMPARE(out.y(255), (QVector<double>{0, 1}));
    QCOMPARE(out.endTime(), 1e-6);

    // An offset flag in a stopwatch run is just another stopwatch packet; the count goes on.
    StreamData next;
    // The entries go on with numbers 2 and 3 because the interpreter keeps the count between
    // packets. The end flag 0x01 is still honoured.
    interpreter.interpret(next, 0.0, packet(0x81, {64, 0, 96, 0}));
    QCOMPARE(next.y(255), (QVector<double>{2, 3}));
    QCOMPARE(next.x(255), (QVector<double>{2e-6, 3e-6}));
    QVERIFY(next.isEnd());

    interpreter.configure(1, sampling(1, 0, 1, 1), Tarsil_II_DriverStopwatch(), calibration());
    StreamData restarted;
    // The number is 0 again, since configure() starts the count anew.
    interpreter.interpret(restarted, 0.0, packet(0, {32, 0}));
    QCOMPARE(restarted.y(255), (QVector<double>{0}));
}

// The calibrator sees the counts after the zero offset was taken off, along with the resulting
// voltages.
void tst_Tarsil2FrontEnd::calibratorGetsCountsAndValues()
{
    Tarsil_II_StreamInterpreter interpreter;
    RecordingCalibrator calibrator;
    interpreter.setCalibrator(&calibrator);
    interpreter.configure(0, sampling(1, 0, 1, 2 | 16), Tarsil_II_DriverStopwatch(), calibration());
    StreamData out;
    interpreter.interpret(out, 0.0, packet(0, {2046, 9, 1022, 9}));
    // One call for the whole packet, with ADC 2 as channel 1 because converters are counted from 0
    // here. The counter words (9) are not passed on. With 2 / 4096 V per count the text is "1:
    // 2048,1024 / 1,0.5".
    QCOMPARE(calibrator.calls, QStringList{QStringLiteral("1: 2048,1024 / %1,%2")
                                               .arg(2048 * Volts1)
                                               .arg(1024 * Volts1)});
}

void tst_Tarsil2FrontEnd::wholeRunThroughTheSimulatedInstrument()
{
    // Declared before the simulated instrument, so both outlive it; the interpreter and the
    // post-stop action keep pointers to them.
    TripCounter trips;
    QStringList log;
    SimulatedTarsil<TarsilII> s;
    s.commands->setBlock(0x48, calibration().toRawData());
    s.streamer->setOffsetSums(-20000, 40000);
    // Raw words by source bit. ADC 1 is always 2047; the frequency count alternates between 16000
    // at even and 32000 at odd positions, which is 2000 Hz and 1000 Hz.
    s.streamer->setSampleSource([](int key, int index) -> quint32 {
        return key == 1 ? 2047 : key == 64 ? quint32(16000 + 16000 * (index % 2)) : 0;
    });
    QVERIFY(s.connect());

    Tarsil_II_Document& document = s.document;
    const auto& dispatcher = s.dispatcher;
    const auto& interpreter = s.interpreter;
    const auto& streamer = s.streamer;
    interpreter->setTripHandler(&trips);
    document.setPostStopActions({TarsilIScriptActionPtr(new Action(&log, "post-stop"))});

    {
        // The inner block makes the series go away before the instrument and the stream they are
        // attached to.
        PlotDataStream& stream = s.openStream();
        PlotSeries adc1(&stream, 1, false);
        PlotSeries frequency(&stream, 64, false);

        document.readAllFromDevice(dispatcher);
        // The replies arrive through the event loop, so the test has to wait. 0x48 is waited for
        // as well, since the calibration it brings is compared next and configures the interpreter
        // later.
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(&document, 0x49), TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(&document, 0x48), TestWait::LimitMs);
        QCOMPARE(document.getUserData().toRawData().toHex(), calibration().toRawData().toHex());

        // A trip report reaches the handler even while no run is going on.
        QVERIFY(streamer->pushTrip(true));
        QTRY_COMPARE_WITH_TIMEOUT(trips.trips, 1, TestWait::LimitMs);
        QCOMPARE(stream.state(), int(PlotDataStream::Idle));

        document.getSampling() = sampling(1, 0, 1, 1 | 64, 50);
        // Has to come before start(): the interpreter cuts the packets by this layout, here three
        // words to a block. It also loads the calibrated zero of 3 counts, which the run's offset
        // packet then replaces.
        interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
        stream.start(1);
        // The stream is Idle again only when the whole run has been received, so the samples can
        // be read after this wait.
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        QCOMPARE(log, QStringList{"post-stop"});

        QCustomPlot plot;
        adc1.flush(plot.addGraph());
        frequency.flush(plot.addGraph());
        const QVector<Sample> volts = adc1.samples();
        const QVector<Sample> hertz = frequency.samples();
        QCOMPARE(volts.size(), 50);
        QCOMPARE(hertz.size(), 50);
        for (int i = 0; i < 50; ++i) {
            // The offset packet that opened the run set ADC 1's zero to -1 count.
            QCOMPARE(volts[i].y, 2048 * Volts0);
            QCOMPARE(hertz[i].y, i % 2 ? 1000.0 : 2000.0);
            // qFuzzyCompare works with a relative tolerance and is useless around 0, the key of
            // the first sample. Adding 1 to both sides avoids that.
            QVERIFY(qFuzzyCompare(hertz[i].x + 1.0, 1.0 + i * 20e-6));
        }
        // The trigger levels went out before the start command with its sampling block.
        QCOMPARE(s.commands->block(0x40).toHex(), document.getSampling().toRawData().toHex());
        QCOMPARE(s.commands->block(0x47).toHex(), document.getTriggerLevel().toRawData().toHex());
    }
}

// In a hardware loop the instrument repeats the pass by itself. The stream reports LoopEnded
// between passes, and the post-stop actions must wait for the real stop.
void tst_Tarsil2FrontEnd::instrumentLoopUntilStopped()
{
    QStringList log;
    SimulatedTarsil<TarsilII> s;
    QVERIFY(s.connect());

    Tarsil_II_Document& document = s.document;
    const auto& interpreter = s.interpreter;
    const auto& streamer = s.streamer;
    document.setPostStopActions({TarsilIScriptActionPtr(new Action(&log, "post-stop"))});
    {
        StateLog states;
        PlotDataStream& stream = s.openStream();
        stream.addStateObserver(&states);
        PlotSeries adc1(&stream, 1, false);

        // 100 samples of 1 ms per pass, repeated by the instrument.
        document.getSampling() = sampling(6, 0, 1, 1, 100);
        document.getSampling().setValue(S::HardwareLoop, true);
        interpreter->configure(0, document.getSampling(), document.getStopwatch(), document.getUserData());
        stream.start(1);
        // The end of a pass is looked up in the recorded states, because polling stream.state()
        // could miss it.
        QTRY_VERIFY_WITH_TIMEOUT(states.states.contains(int(PlotDataStream::LoopEnded)), TestWait::LimitMs);
        // One pass is over, yet no post-stop action has run.
        QVERIFY(log.isEmpty());
        // A second Running shows that data of the next pass arrived without another start().
        QTRY_VERIFY_WITH_TIMEOUT(states.states.count(int(PlotDataStream::Running)) >= 2, TestWait::LimitMs);
        stream.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        QCOMPARE(log, QStringList{"post-stop"});
        // Only the first three states are fixed; how many passes follow before the stop takes
        // effect depends on timing.
        QCOMPARE(states.states.mid(0, 3),
                 (QList<int>{PlotDataStream::WaitingForData, PlotDataStream::Running,
                             PlotDataStream::LoopEnded}));
        QCOMPARE(states.states.last(), int(PlotDataStream::Idle));
        QVERIFY(streamer->passesCompleted() >= 1);
        QVERIFY(!streamer->isRunning());
        // The observer is a local of this block, so it has to be taken off the stream before it is
        // destroyed.
        stream.removeStateObserver(&states);
    }
}

// QCustomPlot is a widget, so a GUI-capable application object is needed.
QTEST_MAIN(tst_Tarsil2FrontEnd)
#include "tst_Tarsil2FrontEnd.moc"
