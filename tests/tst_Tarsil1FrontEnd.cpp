// The Tarsil I front-end: what the Document and the dispatcher send (commands, payloads,
// owners), how replies land in the Document, the stream interpreter's decoding, and a whole
// run through the simulated instrument into the data stream and a plot series.
#include "TarsilFrontEndTestSupport.h"
#include "TestWait.h"

#include "plot/PlotSeries.h"

#include <qcustomplot.h>

#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;
using namespace TarsilFrontEndTestSupport;

namespace {

// Shortens the script action that appends its name to a QStringList, so a test can compare which
// actions ran and in what order.
typedef LoggingAction<Tarsil_I_RequestDispatcher> Action;

// Builds a raw packet: byte 0 is the number of words, byte 1 the end flag, then the words, low
// byte first. The size is counted in words, not bytes, and has to fit in one byte. Example:
// samplingPacket(0, {2002}) gives 01 00 d2 07.
QByteArray samplingPacket(int end, std::initializer_list<int> values)
{
    return QByteArray(1, char(values.size())) + QByteArray(1, char(end)) + littleEndianWords(values);
}

// Keeps the calls in the order they come, so a test can check the channel order as well as the
// counts handed over.
class RecordingCalibrator : public Tarsil_I_StreamInterpreter::ICalibrator
{
public:
    void addCalibrationSamples(int channel, const QVector<double>& counts) override
    {
        calls << qMakePair(channel, counts);
    }
    QList<QPair<int, QVector<double>>> calls;
};

// The sources argument is a bit mask of stream keys, so 3 selects ADC 1 and ADC 2. Fields without
// an argument here keep their defaults, and those still show up in the raw block: sampling(11, 1,
// 3, 100) encodes as 0b 01 6400 03 followed by such bytes.
Tarsil_I_DriverSampling sampling(int period, int range, int sources, int count = 1000)
{
    Tarsil_I_DriverSampling s;
    s.setValue(Tarsil_I_DriverSampling::SamplePeriod, period);
    s.setValue(Tarsil_I_DriverSampling::ADCRange, range);
    s.setValue(Tarsil_I_DriverSampling::SampleSources, sources);
    s.setValue(Tarsil_I_DriverSampling::SampleCount, count);
    return s;
}

// 0.0005 V per count and a zero of 2.5 counts on ADC 1, 0.002 V and -4 counts on ADC 2, for
// the 10 V range at every period class.
Tarsil_I_DriverUserData calibration()
{
    // Volts come out as (count - zero) * scale. A count of 102 on ADC 1 gives (102 - 2.5) * 0.0005
    // = 0.04975 V, and -4 on ADC 2 gives exactly 0 V. Only range index 0 is filled, so tests that
    // expect these volts must sample with range 0.
    Tarsil_I_DriverUserData data;
    for (int periodClass = 0; periodClass < Tarsil_I_DriverUserData::PeriodClassCount; ++periodClass) {
        data.setScaleCorrection(0, 0, periodClass, 0.0005);
        data.setZeroOffset(0, 0, periodClass, 2.5);
        data.setScaleCorrection(1, 0, periodClass, 0.002);
        data.setZeroOffset(1, 0, periodClass, -4.0);
    }
    return data;
}

} // namespace

// Qt Test runs each private slot as a test, except init() and cleanup(), which it calls around
// every test and every data row, and the _data slots, which supply the rows. The fixture is
// therefore set up anew each time, and pending requests or log entries do not carry over.
class tst_Tarsil1FrontEnd : public QObject, private FrontEndFixture<TarsilI>
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestsOfEachOperation_data();
    void requestsOfEachOperation();
    void pendingReadsAreNotPostedTwice();
    void startWhileStartPendingPostsNoSecondStart();
    void repliesDecodeIntoTheDocument_data();
    void repliesDecodeIntoTheDocument();
    void errorReplyChangesNothing();
    void replyTellsTheObserversOfTheDocument();

    void samplingLayoutAndCalibration();
    void countersAndEmptyPackets();
    void stopwatchEntries();
    void calibratorGetsOffsetCorrectedCounts();

    void wholeRunThroughTheSimulatedInstrument();
    void stopwatchRunThroughTheSimulatedInstrument();
};

void tst_Tarsil1FrontEnd::init()
{
    setUpFixture();
}

void tst_Tarsil1FrontEnd::cleanup()
{
    tearDownFixture();
}

// Each row names an operation and the mode, then the requests expected in order, then the script
// actions expected in the log. A request reads as command, payload if it has one, and owner: "doc"
// for the Document, "disp" for the dispatcher, "-" for none.
void tst_Tarsil1FrontEnd::requestsOfEachOperation_data()
{
    addOperationColumns();

    // The order matters to pendingReadsAreNotPostedTwice() too, which answers request 0 and
    // expects that to be the DAC read, 43.
    QTest::newRow("read all") << "readAll" << 0
                              << QStringList{"43 doc", "42 doc", "40 doc", "41 doc", "44 doc"}
                              << QStringList{};
    // Each write is followed by its read-back. 0432 is PWM mode 4 and duty cycle 0x32 = 50. In the
    // DAC block 02 is the shape, 6400 the frequency 100, e803 = 1000 the amplitude 1.0 and 2003 =
    // 800 the offset 0.8, both in thousandths.
    QTest::newRow("apply") << "apply" << 0
                           << QStringList{"23 0432 -", "42 -", "24 026400e8032003 -", "43 -"}
                           << QStringList{};
    // Mode 0 sends the sampling block with command 20, mode 1 the stopwatch block with 21. The
    // payload is the block set up in requestsOfEachOperation(), so the two places have to change
    // together.
    QTest::newRow("start sampling")
        << "start" << 0 << QStringList{"22 -", "20 0b01640003000100 disp", "22 -"}
        << QStringList{"pre", "post"};
    // The test leaves the stopwatch settings alone, so the expected payload is that of a default
    // block and follows any change of the defaults.
    QTest::newRow("start stopwatch")
        << "start" << 1 << QStringList{"22 -", "21 " + QString::fromLatin1(Tarsil_I_DriverStopwatch().toRawData().toHex()) + " disp", "22 -"}
        << QStringList{"pre", "post"};
    QTest::newRow("stop") << "stop" << 0 << QStringList{"26 -"} << QStringList{};
    QTest::newRow("finished") << "finished" << 0 << QStringList{"22 -"} << QStringList{"stop"};
    // The close's step (taken only while a run is going): the run's stop, the close's own request.
    QTest::newRow("prepare for close") << "close" << 0 << QStringList{"26 close"} << QStringList{};
}

void tst_Tarsil1FrontEnd::requestsOfEachOperation()
{
    QFETCH(int, mode);

    Tarsil_I_Document& document = *m_document;
    // The mode has to be in the Document before the operation runs, because it decides between the
    // sampling and the stopwatch start. The values below are the ones spelled out as hex in the
    // data rows.
    document.getMode() = mode;
    document.getSampling() = sampling(11, 1, 3, 100);
    document.getPWM().setValue(Tarsil_I_DriverPWM::Mode, 4);
    document.getPWM().setValue(Tarsil_I_DriverPWM::DutyCycle, 50);
    document.getDAC().setValue(Tarsil_I_DriverDAC::WaveformShape, 2);
    document.getDAC().setValue(Tarsil_I_DriverDAC::Frequency, 100);
    document.getDAC().setValue(Tarsil_I_DriverDAC::Amplitude, 1.0);
    document.getDAC().setValue(Tarsil_I_DriverDAC::Offset, 0.8);
    checkOperation(0x22);
}

// A read is skipped while an earlier one with the same command is unanswered. The reply to 43
// clears that one mark, so the second round posts 43 alone and leaves out 42, 40, 41 and 44.
void tst_Tarsil1FrontEnd::pendingReadsAreNotPostedTwice()
{
    m_document->readAllFromDevice(m_dispatcher);
    QCOMPARE(m_dispatcher->sent.size(), 5);
    // The DAC read (the first) has been answered; the rest still wait.
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[0], Tarsil_I_DriverDAC().toRawData());
    m_dispatcher->sent.clear();
    m_document->readAllFromDevice(m_dispatcher);
    QCOMPARE(m_dispatcher->sent, QStringList{"43 doc"});

    // Writes and read-backs go out however many are pending.
    m_dispatcher->sent.clear();
    // One apply makes four requests, two writes and two read-backs, so two give 8. The read-back
    // 43 goes out although the 43 posted just above is still waiting.
    m_document->applyToDevice(m_dispatcher);
    m_document->applyToDevice(m_dispatcher);
    QCOMPARE(m_dispatcher->sent.size(), 8);
}

// The pre-start action runs for both calls, but the second finds the first start unanswered and
// posts nothing. Scripts hooked in there must therefore cope with running without a new start. The
// reply, though empty, clears the mark, and the third call posts again.
void tst_Tarsil1FrontEnd::startWhileStartPendingPostsNoSecondStart()
{
    m_document->setPreStartActions({TarsilIScriptActionPtr(new Action(&m_log, "pre"))});
    m_dispatcher->start();
    m_dispatcher->start();
    QCOMPARE(m_log, (QStringList{"pre", "pre"}));
    QCOMPARE(m_dispatcher->sent.size(), 1);
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[0], QByteArray());
    m_dispatcher->start();
    QCOMPARE(m_dispatcher->sent.size(), 2);
}

// Rows hold the command, the reply bytes and whether the reply is delivered as a warning. The
// warning row expects the same decoding as the plain one: a warning still carries usable data,
// unlike an error.
void tst_Tarsil1FrontEnd::repliesDecodeIntoTheDocument_data()
{
    addReplyColumns();
    QTest::newRow("sampling") << 0x40 << QByteArray::fromHex("0b01640003000100") << false;
    QTest::newRow("stopwatch") << 0x41 << QByteArray::fromHex("e803000201") << false;
    QTest::newRow("pwm") << 0x42 << QByteArray::fromHex("0432") << false;
    QTest::newRow("dac") << 0x43 << QByteArray::fromHex("026400e8032003") << false;
    QTest::newRow("dac as warning") << 0x43 << QByteArray::fromHex("026400e8032003") << true;
    QTest::newRow("user data") << 0x44 << calibration().toRawData() << false;
}

void tst_Tarsil1FrontEnd::repliesDecodeIntoTheDocument()
{
    const int command = deliverRowReply();
    QFETCH(QByteArray, reply);

    Tarsil_I_Document& d = *m_document;
    // Encoding the stored values again and comparing with the reply checks the whole block at
    // once, so a field that is dropped or misplaced on the way in shows up. The last branch takes
    // whatever is not listed, which is 0x44 for the present rows; a row with a new command needs
    // its own branch.
    const QByteArray stored = command == 0x40   ? d.getSampling().toRawData()
                              : command == 0x41 ? d.getStopwatch().toRawData()
                              : command == 0x42 ? d.getPWM().toRawData()
                              : command == 0x43 ? d.getDAC().toRawData()
                                                : d.getUserData().toRawData();
    QCOMPARE(stored.toHex(), reply.toHex());
    // The reply must also clear the pending mark, or the next read of that block would be skipped.
    QVERIFY(!m_dispatcher->isPending(m_document.get(), char(command)));
}

void tst_Tarsil1FrontEnd::errorReplyChangesNothing()
{
    checkErrorReplyKeepsUserData(0x44, calibration());
}

void tst_Tarsil1FrontEnd::replyTellsTheObserversOfTheDocument()
{
    // Bound widgets observe the Document's own value set, so a reply must land in it.
    class Observer : public Properties<Tarsil_I_DriverSamplingTraits>::IChangeObserver
    {
    public:
        // Keyed by property id, so a later change of the same property replaces the earlier one
        // and the test sees the final value.
        void onChanged(int id, const QVariant& value) override { changes.insert(id, value); }
        void onError(int, const QString&) override {}
        void onDetach(Properties<Tarsil_I_DriverSamplingTraits>*) override {}
        QMap<int, QVariant> changes;
    } observer;
    m_document->getSampling().addObserver(&observer);
    // Sending with the Document as owner is what routes the reply to it. In the reply 0b is the
    // period 11 and 6400, low byte first, the count 100.
    m_dispatcher->send(0x40, QByteArray(), m_document.get());
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[0], QByteArray::fromHex("0b01640003000100"));
    QCOMPARE(observer.changes.value(Tarsil_I_DriverSampling::SamplePeriod).toInt(), 11);
    QCOMPARE(observer.changes.value(Tarsil_I_DriverSampling::SampleCount).toInt(), 100);
    // The observer is local while the Document lives until cleanup(), so it has to be taken off
    // before it goes out of scope.
    m_document->getSampling().removeObserver(&observer);
}

void tst_Tarsil1FrontEnd::samplingLayoutAndCalibration()
{
    Tarsil_I_StreamInterpreter interpreter;
    // Period index 3 is a step of 0.005 s. Three samples per channel starting at 1.0 s therefore
    // end at 1.015 s, which is where the next packet begins.
    interpreter.configure(0, sampling(3, 0, 3), Tarsil_I_DriverStopwatch(), calibration());
    StreamData out;
    // Sources 1 and 2, size 6: three samples of ADC 1, then three of ADC 2.
    interpreter.interpret(out, 1.0, samplingPacket(0, {102, 202, 302, -4, 96, 196}));
    QCOMPARE(out.x(1), (QVector<double>{1.0, 1.005, 1.01}));
    QCOMPARE(out.x(2), out.x(1));
    // The running median: the first value, the lower of two, the middle of three.
    QCOMPARE(out.y(1), (QVector<double>{0.04975, 0.04975, 0.09975}));
    QCOMPARE(out.y(2), (QVector<double>{0.0, 0.0, 0.2}));
    QVERIFY(qFuzzyCompare(out.endTime(), 1.015));
    QVERIFY(!out.isEnd());
    QVERIFY(!out.isLoop());

    // The median window runs on into the next packet; any non-zero byte 1 ends the run.
    StreamData next;
    // The window holds up to five values. With 402 it has four, and the lower middle one is 202,
    // giving 0.09975. With 502 it has five and gives 302; 602 pushes out 102 and gives 402. The
    // flag 0x80 is negative where char is signed, so the end test has to be for non-zero, not for
    // greater than zero.
    interpreter.interpret(next, out.endTime(), samplingPacket(0x80, {402, 502, 602, 0, 0, 0}));
    QCOMPARE(next.y(1), (QVector<double>{0.09975, 0.14975, 0.19975}));
    QVERIFY(next.isEnd());
    QVERIFY(!next.isLoop());

    // A period above the last calibrated class uses the class of period index 4.
    interpreter.configure(0, sampling(9, 0, 1), Tarsil_I_DriverStopwatch(), calibration());
    StreamData slow;
    interpreter.interpret(slow, 0.0, samplingPacket(0, {2002}));
    QCOMPARE(slow.y(1), (QVector<double>{0.99975}));
    QCOMPARE(slow.endTime(), 0.5);
}

void tst_Tarsil1FrontEnd::countersAndEmptyPackets()
{
    Tarsil_I_StreamInterpreter interpreter;
    // Sources 4, 16 and 8: the shared word goes out under key 16 only.
    interpreter.configure(0, sampling(0, 0, 4 | 16 | 8), Tarsil_I_DriverStopwatch(), calibration());
    StreamData out;
    interpreter.interpret(out, 0.0, samplingPacket(0, {65535, 32768, 7, 0}));
    QCOMPARE(out.y(16), (QVector<double>{65535, 32768}));
    QCOMPARE(out.y(8), (QVector<double>{7, 0}));
    QVERIFY(out.x(4).isEmpty());
    QCOMPARE(out.x(8), (QVector<double>{0.0, 0.0005}));

    // Size 0: every selected channel, empty; the time does not move.
    StreamData empty;
    interpreter.interpret(empty, 2.0, samplingPacket(1, {}));
    // StreamData counts as filled once it has channels, even channels without samples, so a
    // receiver still gets the end flag of an empty packet.
    QVERIFY(!empty.isEmpty());
    QVERIFY(empty.x(16).isEmpty());
    QVERIFY(empty.x(8).isEmpty());
    QCOMPARE(empty.endTime(), 2.0);
    QVERIFY(empty.isEnd());
}

void tst_Tarsil1FrontEnd::stopwatchEntries()
{
    Tarsil_I_StreamInterpreter interpreter;
    interpreter.configure(1, sampling(3, 0, 3), Tarsil_I_DriverStopwatch(), calibration());
    StreamData out;
    // Size 5: two entries; the fifth word is ignored. The start time is not added.
    interpreter.interpret(out, 9.0, samplingPacket(0, {0, 1, 4000, 0, 0x7777}));
    QCOMPARE(out.x(255), (QVector<double>{0.016384, 0.001}));
    QCOMPARE(out.y(255), (QVector<double>{0, 1}));
    QCOMPARE(out.endTime(), 0.001);

    StreamData next;
    interpreter.interpret(next, 0.0, samplingPacket(1, {8000, 0}));
    // Entry numbers run on across packets: 0 and 1 went out before, so this one is 2.
    QCOMPARE(next.y(255), (QVector<double>{2}));
    QVERIFY(next.isEnd());

    StreamData none;
    interpreter.interpret(none, 3.0, samplingPacket(0, {}));
    QVERIFY(none.x(255).isEmpty());
    // Here an empty packet gives an end time of 0, not the 3.0 passed in; in sampling mode the
    // time passed in is kept.
    QCOMPARE(none.endTime(), 0.0);

    // After a new configure() the numbering begins at 0 again.
    interpreter.configure(1, sampling(3, 0, 3), Tarsil_I_DriverStopwatch(), calibration());
    StreamData restarted;
    interpreter.interpret(restarted, 0.0, samplingPacket(0, {4000, 0}));
    QCOMPARE(restarted.y(255), (QVector<double>{0}));
}

void tst_Tarsil1FrontEnd::calibratorGetsOffsetCorrectedCounts()
{
    Tarsil_I_StreamInterpreter interpreter;
    RecordingCalibrator calibrator;
    interpreter.configure(0, sampling(3, 0, 1 | 2 | 8), Tarsil_I_DriverStopwatch(), calibration());
    StreamData without;
    interpreter.interpret(without, 0.0, samplingPacket(0, {12, 0, 5}));
    QVERIFY(calibrator.calls.isEmpty());

    interpreter.setCalibrator(&calibrator);
    StreamData out;
    // Six words over three sources are two each. The calibrator gets counts less the zero offset,
    // neither scaled nor median-filtered: 12 and 22 become 9.5 and 19.5, -6 and 0 become -2 and 4.
    // Channels count from 0, so key 1 is channel 0. Source 8 is no ADC and causes no call.
    interpreter.interpret(out, 0.0, samplingPacket(0, {12, 22, -6, 0, 5, 6}));
    QCOMPARE(calibrator.calls.size(), 2);
    QCOMPARE(calibrator.calls[0].first, 0);
    QCOMPARE(calibrator.calls[0].second, (QVector<double>{9.5, 19.5}));
    QCOMPARE(calibrator.calls[1].first, 1);
    QCOMPARE(calibrator.calls[1].second, (QVector<double>{-2.0, 4.0}));
    // The calibrator is declared after the interpreter and destroyed before it, so the interpreter
    // must let go of the pointer first.
    interpreter.setCalibrator(nullptr);
}

void tst_Tarsil1FrontEnd::wholeRunThroughTheSimulatedInstrument()
{
    // Declared before the simulated instrument so that it outlives the Document, whose post-stop
    // action writes into it.
    QStringList log;
    SimulatedTarsil<TarsilI> s;
    s.commands->setBlock(0x44, calibration().toRawData());
    // The ADC inputs read constant words, so the median filter leaves them as they are. The
    // counter starts six below the 16-bit limit and wraps to 0 at index 6, well inside the 40
    // samples.
    s.streamer->setSampleSource([](int key, int index) -> quint32 {
        return key == 1 ? 402 : key == 2 ? quint16(-104) : quint32(65530 + index) & 0xFFFF;
    });
    QVERIFY(s.connect());

    Tarsil_I_Document& document = s.document;
    const auto& dispatcher = s.dispatcher;
    const auto& interpreter = s.interpreter;
    document.setPostStopActions({TarsilIScriptActionPtr(new Action(&log, "post-stop"))});

    {
        PlotDataStream& stream = s.openStream();
        PlotSeries adc1(&stream, 1, false);
        PlotSeries adc2(&stream, 2, false);
        PlotSeries counter(&stream, 16, true);

        document.readAllFromDevice(dispatcher);
        // 0x44 is the last of the five reads. The settings below are made after the waits, since a
        // reply that landed later would overwrite them.
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(&document, 0x44), TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(&document, 0x41), TestWait::LimitMs);
        QCOMPARE(document.getUserData().toRawData().toHex(), calibration().toRawData().toHex());

        document.getSampling() = sampling(0, 0, 1 | 2 | 16, 40);
        // The interpreter works from what configure() was given, so the call has to follow the new
        // sampling settings and come before the run starts.
        interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
        stream.start(1);
        QCOMPARE(stream.state(), int(PlotDataStream::WaitingForData));
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        QCOMPARE(log, QStringList{"post-stop"});

        // The graph panel's timer moves what arrived into the graphs.
        QCustomPlot plot;
        adc1.flush(plot.addGraph());
        adc2.flush(plot.addGraph());
        counter.flush(plot.addGraph());
        const QVector<Sample> volts1 = adc1.samples();
        const QVector<Sample> volts2 = adc2.samples();
        const QVector<Sample> counts = counter.samples();
        QCOMPARE(volts1.size(), 40);
        QCOMPARE(volts2.size(), 40);
        QCOMPARE(counts.size(), 40);
        for (int i = 0; i < 40; ++i) {
            // qFuzzyCompare compares relative to the size of its arguments and is no use around 0,
            // which is the first x value; adding 1.0 to both sides avoids that.
            QVERIFY(qFuzzyCompare(volts1[i].x + 1.0, 1.0 + i * 0.0005));
            QVERIFY(qFuzzyCompare(volts1[i].y, (402 - 2.5) * 0.0005));
            QVERIFY(qFuzzyCompare(volts2[i].y, (-104 + 4.0) * 0.002));
            // The counter wraps at 65536 and is unwrapped on the way in.
            QCOMPARE(counts[i].y, double(65530 + i) - 65536.0);
        }
        // The instrument got the sampling block of the run.
        QCOMPARE(s.commands->block(0x40).toHex(), document.getSampling().toRawData().toHex());
    }
}

void tst_Tarsil1FrontEnd::stopwatchRunThroughTheSimulatedInstrument()
{
    SimulatedTarsil<TarsilI> s;
    // Small packets spread the three entries over more than one, so the entry numbers have to run
    // on between packets. 65536 ticks do not fit in one word and exercise the high word.
    s.streamer->setSamplesPerPacket(2);
    s.streamer->setStopwatchTicks({4000, 8000, 65536});
    QVERIFY(s.connect());

    Tarsil_I_Document& document = s.document;
    document.getMode() = Tarsil_I_Document::ModeStopwatch;
    document.getStopwatch().setValue(Tarsil_I_DriverStopwatch::StopwatchDuration, 250);
    const auto& interpreter = s.interpreter;
    {
        PlotDataStream& stream = s.openStream();
        PlotSeries entries(&stream, 255, false);
        interpreter->configure(document.getMode(), document.getSampling(), document.getStopwatch(),
                               document.getUserData());
        stream.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        QCustomPlot plot;
        entries.flush(plot.addGraph());
        const QVector<Sample> samples = entries.samples();
        QCOMPARE(samples.size(), 3);
        QCOMPARE(samples[0].x, 0.001);
        QCOMPARE(samples[1].x, 0.002);
        QCOMPARE(samples[2].x, 0.016384);
        // The third entry is number 2, counted over the whole run and not within its packet.
        QCOMPARE(samples[2].y, 2.0);
        // The stopwatch run went out with its own block, not the sampling block.
        QCOMPARE(s.commands->block(0x41).toHex(), document.getStopwatch().toRawData().toHex());
        QCOMPARE(s.commands->block(0x40).toHex(), Tarsil_I_DriverSampling().toRawData().toHex());
    }
}

QTEST_MAIN(tst_Tarsil1FrontEnd)
#include "tst_Tarsil1FrontEnd.moc"
