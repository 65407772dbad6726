// The stream interpreters of the Alto, Trio and Wavo supplies: sample layout, calibration,
// spike filter, time base and flags, the Alto's hidden voltage word and calibrator, the Wavo's
// countdown; and one table of malformed packets for the three.
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "plot/StreamData.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QtTest>

#include <functional>

namespace {

// One value per sample. The tests write expected results in this form, and compareVectors takes
// both of its sides as such lists.
typedef QVector<double> V;

// The sources argument is a bit mask: in these tests 0x1 and 0x2 are ADC channels, 0x80 the
// voltage and 0x100 the current. Mode defaults to Normal, in which the spike filter runs.
QuorinDriver_Alto_Sampling altoSampling(int sources, int mode = QuorinDriver_Alto_Sampling::Normal)
{
    QuorinDriver_Alto_Sampling sampling;
    sampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 0); // 0.5 ms
    sampling.setValue(QuorinDriver_Alto_Sampling::SampleSources, sources);
    sampling.setValue(QuorinDriver_Alto_Sampling::SampleModeId, mode);
    return sampling;
}

// Voltage 10 counts per volt, current 2 counts per unit, compensation 0.5: a sense resistance
// of 1 / (0.5 x 10 / 2) = 0.4. ADC1 offset 4 counts on range 0.
QuorinDriver_Alto_UserData altoCalibration()
{
    QuorinDriver_Alto_UserData calibration;
    calibration.setVoltageGain(10.0);
    calibration.setCurrentGain(2.0);
    calibration.setCurrentCompensation(0.5);
    calibration.setAdcOffset(0, 0, 0, 4.0);
    return calibration;
}

const double AdcGainRange0 = 10.0 / 4096 / 4; // nominal gain of range 0 at period 0

// Records what the interpreter hands over. Each call appends one vector under its key, so the
// length of a key's list is the number of calls made for it, not the number of samples.
class Calibrator : public Tarsil_QuorinAlto_StreamInterpreter::ICalibrator
{
public:
    QMap<int, QList<V>> samples;
    void addCalibrationSamples(int key, const V& values) override { samples[key] << values; }
};

// Both sides are shifted by 1.0 because qFuzzyCompare is relative and would accept nothing but an
// exact match against 0. The count is checked first, which keeps actual[i] in range. A failure
// here returns from this helper alone: the test is marked as failed, but its next statements still
// run.
void compareVectors(const V& actual, const V& expected)
{
    QCOMPARE(actual.count(), expected.count());
    for (int i = 0; i < expected.count(); ++i) {
        if (!qFuzzyCompare(1.0 + actual[i], 1.0 + expected[i]))
            QFAIL(qPrintable(QStringLiteral("value %1: %2, expected %3").arg(i).arg(actual[i], 0, 'g', 12).arg(expected[i], 0, 'g', 12)));
    }
}

} // namespace

// The common shape of the three interpreters: output, start time, packet. It lets one table drive
// them although their configure calls differ.
typedef std::function<void(StreamData&, double, const QByteArray&)> Interpret;
// QTest stores table cells by meta type, so addColumn and QFETCH of this type need the
// declaration. The macro specialises a Qt template and has to stand outside the unnamed namespace
// above.
Q_DECLARE_METATYPE(Interpret)

class tst_QuorinStreamInterpreters : public QObject
{
    Q_OBJECT
private slots:
    void altoHiddenVoltageCorrectsTheCurrent();
    void altoVoltageAndCurrentFilterAndTime();
    void altoSweepVoltageIsNotFiltered();
    void altoFlagsAndCalibrator();
    void trioLayoutCalibrationAndTime();
    void trioNoSourcesGivesOnlyTheTime();
    void wavoValuesAndCountdown();
    void malformedPackets_data();
    void malformedPackets();
};

// ADC1 and current: the supply sends ADC1, the voltage and the current; the voltage only
// corrects the current of the same sample.
void tst_QuorinStreamInterpreters::altoHiddenVoltageCorrectsTheCurrent()
{
    Tarsil_QuorinAlto_StreamInterpreter interpreter;
    // 0x101 selects ADC1 and the current, yet a sample in the packet has three words, because the
    // voltage is sent along for the correction.
    interpreter.configure(altoSampling(0x101), altoCalibration());
    // ADC1 with a spike in sample 2; voltage 50 V then 40 V; current word 300 (150 units).
    const QByteArray packet = FtdiSimAltoStream::packet(0, {{100, 500, 300}, {100, 500, 300},
                                                            {5000, 400, 300}, {100, 400, 300}});
    StreamData out;
    interpreter.interpret(out, 2.0, packet);
    // The voltage was not asked for, so it must leave neither points nor a start offset in the
    // output.
    QCOMPARE(out.x(0x80), V());
    QVERIFY(!out.hasStartOffset(0x80));
    compareVectors(out.x(1), V{2.0, 2.0005, 2.001, 2.0015});
    // The 5000 in the third sample is gone: the median of the words so far is still 100. Less the
    // offset of 4 that leaves 96 counts, and 96 x 10 / 16384 = 0.0586.
    compareVectors(out.y(1), V(4, (100 - 4) * AdcGainRange0));
    // 150 - voltage / 0.4 of each sample, the voltage being the median of the voltages so far
    // (50, 50, 50, then 40 once two of four are 40).
    compareVectors(out.y(0x100), V{150 - 125, 150 - 125, 150 - 125, 150 - 100});
    QCOMPARE(out.startOffset(0x100), 0.0);
    // The end time lies one period after the last sample, 2.0 + 4 x 0.0005, so that it can serve
    // as the start of the next packet.
    QCOMPARE(out.endTime(), 2.002);
    QVERIFY(!out.isEnd());
}

void tst_QuorinStreamInterpreters::altoVoltageAndCurrentFilterAndTime()
{
    Tarsil_QuorinAlto_StreamInterpreter interpreter;
    // 0x180 asks for the voltage itself, so here it is published as well as used to correct the
    // current.
    QuorinDriver_Alto_Sampling sampling = altoSampling(0x180);
    sampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 3); // 5 ms
    interpreter.configure(sampling, altoCalibration());
    // The voltage filter sees each word twice: a single spike never comes through.
    StreamData out;
    interpreter.interpret(out, 0.0, FtdiSimAltoStream::packet(0, {{500, 300}, {5000, 300}, {500, 300}}));
    compareVectors(out.y(0x80), V{50, 50, 50});
    // Word 300 at 2 counts per unit is 150; 50 V over 0.4 takes off 125, which leaves 25. The
    // voltage spike would have shown here too if the correction used the unfiltered word.
    compareVectors(out.y(0x100), V{25, 25, 25});
    compareVectors(out.x(0x80), V{0.0, 0.005, 0.010});
    QCOMPARE(out.endTime(), 0.015);
    // The next packet continues the filter window and the time base.
    StreamData next;
    // The caller carries the time from packet to packet, while the filter window lives in the
    // interpreter. Both packets must therefore go through the same object without a configure in
    // between.
    interpreter.interpret(next, out.endTime(), FtdiSimAltoStream::packet(0, {{600, 100}}));
    compareVectors(next.x(0x80), V{0.015});
    // The window holds 50, 500, 500, 50, 50 from the first packet: 60 V is its new median.
    compareVectors(next.y(0x80), V{60});
    // The current's window 150, 150, 150, 50 has the median 150; minus 60 / 0.4.
    compareVectors(next.y(0x100), V{0});
}

void tst_QuorinStreamInterpreters::altoSweepVoltageIsNotFiltered()
{
    Tarsil_QuorinAlto_StreamInterpreter interpreter;
    // The words 500, 5000 and -500 come out as 50, 500 and -50 V. In Normal mode the median would
    // flatten such jumps, but in a sweep they are the signal. The negative word also shows that
    // samples are signed.
    interpreter.configure(altoSampling(0x80, QuorinDriver_Alto_Sampling::Sweep), altoCalibration());
    StreamData out;
    interpreter.interpret(out, 0.0, FtdiSimAltoStream::packet(0, {{500}, {5000}, {-500}}));
    compareVectors(out.y(0x80), V{50, 500, -50});
}

void tst_QuorinStreamInterpreters::altoFlagsAndCalibrator()
{
    Tarsil_QuorinAlto_StreamInterpreter interpreter;
    Calibrator calibrator;
    // 0x183 selects four sources, so a sample has four words: ADC1, ADC2, voltage, current. Their
    // calibrator keys are 0, 1, 3 and 4; the keys are not the source bits.
    interpreter.configure(altoSampling(0x183), altoCalibration());
    interpreter.setCalibrator(&calibrator);
    StreamData out;
    // Flags 0x09 are 0x01 for the end of the run plus 0x08 for the loop.
    interpreter.interpret(out, 1.0, FtdiSimAltoStream::packet(0x09, {{104, -20, 500, 300}, {14, 30, 510, 302}}));
    QVERIFY(out.isEnd());
    QVERIFY(out.isLoop());
    QCOMPARE(calibrator.samples.keys(), QList<int>({0, 1, 3, 4}));
    // The calibrator gets counts from before the spike filter and the gains: 104 - 4 = 100 and 14
    // - 4 = 10. The current words below arrive as 300 and 302, without the voltage correction.
    QCOMPARE(calibrator.samples[0], QList<V>{V({100, 10})}); // offset 4 taken off
    QCOMPARE(calibrator.samples[1], QList<V>{V({-20, 30})});
    QCOMPARE(calibrator.samples[3], QList<V>{V({500, 510})});
    QCOMPARE(calibrator.samples[4], QList<V>{V({300, 302})});
    // After the calibrator is detached a further packet must leave its record alone, so the list
    // for key 0 stays at one entry.
    interpreter.setCalibrator(nullptr);
    interpreter.interpret(out, 1.0, FtdiSimAltoStream::packet(0x01, {{1, 2, 3, 4}}));
    QCOMPARE(calibrator.samples[0].count(), 1);

    // Only the flags byte: no samples, the end time stays, the flags count.
    StreamData flagsOnly;
    interpreter.interpret(flagsOnly, 3.5, QByteArray(1, char(0x08)));
    QVERIFY(flagsOnly.isEmpty());
    QVERIFY(!flagsOnly.isEnd());
    QVERIFY(flagsOnly.isLoop());
    QCOMPARE(flagsOnly.endTime(), 3.5);
}

void tst_QuorinStreamInterpreters::trioLayoutCalibrationAndTime()
{
    Tarsil_QuorinTrio_StreamInterpreter interpreter;
    QuorinDriver_Trio_Sampling ranges;
    ranges.setValue(QuorinDriver_Trio_Sampling::ADC3Range, 1);
    // Range 1 on ADC3 acts on channel 512: it selects gain word 31000 and brings in the division
    // by 10 expected below. Channel 1 stays on range 0 with gain word 30000.
    QuorinDriver_Trio_RunMeasurement run;
    run.setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, 3); // 10 ms
    run.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 1 | 512);
    // Offsets 1, 2, 3 counts; gain words 30000 + 1000 x range.
    const QuorinDriver_Trio_UserData calibration(FtdiSimTrioSupply::defaultCalibrationBlock());
    interpreter.configure(ranges, run, calibration);

    // Channel 1 reads offset 0, channel 512 offset 2 of each record; offset 4 is ignored.
    StreamData out;
    interpreter.interpret(out, 1.0, FtdiSimTrioSupply::packet(0, {{257, 3 + 3100, 7777}, {0xFFFF, 3, 7777}}));
    QVERIFY(!out.hasStartOffset(2));
    // 257 less the offset of 1 is 256. 0xFFFF is read as -1, and the offset makes it -2.
    compareVectors(out.y(1), V{256.0 / 32768, -2.0 / 32768});
    // 3103 less the offset of 3 is 3100, scaled by 31000 / 30000 and divided by 10 for the range.
    // The second word equals the offset and gives 0.
    compareVectors(out.y(512), V{3100 * (31000.0 / 30000) / 32768 / 10, 0.0});
    compareVectors(out.x(512), V{1.0, 1.01});
    QCOMPARE(out.endTime(), 1.02);
    QVERIFY(!out.isEnd());
    QVERIFY(!out.isLoop());

    // At the nominal gain word and no offset, raw 0xFFFF is -1/32768 V.
    QuorinDriver_Trio_RunMeasurement one;
    one.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 2);
    QuorinDriver_Trio_UserData nominal;
    // Configuring again replaces ranges, sources and calibration on the same object. Source 2
    // alone now takes the first word of the record, since words are packed by selected source.
    interpreter.configure(QuorinDriver_Trio_Sampling(), one, nominal);
    StreamData single;
    interpreter.interpret(single, 0.0, FtdiSimTrioSupply::packet(1, {{0xFFFF}}));
    compareVectors(single.y(2), V{-1.0 / 32768});
    QVERIFY(single.isEnd());
}

void tst_QuorinStreamInterpreters::trioNoSourcesGivesOnlyTheTime()
{
    Tarsil_QuorinTrio_StreamInterpreter interpreter;
    interpreter.configure(QuorinDriver_Trio_Sampling(), QuorinDriver_Trio_RunMeasurement(),
                          QuorinDriver_Trio_UserData());
    StreamData out;
    // With no source selected the words are dropped, but the packet's three records still advance
    // the time: 0.5 + 3 x 0.01 = 0.53. The end flag counts as well.
    interpreter.interpret(out, 0.5, FtdiSimTrioSupply::packet(1, {{1}, {2}, {3}}));
    QVERIFY(out.isEmpty());
    QCOMPARE(out.endTime(), 0.53); // three samples of 10 ms
    QVERIFY(out.isEnd());
}

void tst_QuorinStreamInterpreters::wavoValuesAndCountdown()
{
    Tarsil_QuorinWavo_StreamInterpreter interpreter;
    const QuorinDriver_Wavo_CurrentCalibration calibration(FtdiSimWavoSupply::defaultCalibrationBlock());
    QVERIFY(calibration.isValid());
    // The Wavo packet has no flag for the end. The interpreter is told how many packets the run
    // has and reports the end with the last one, here the third.
    interpreter.configure(3, calibration);
    StreamData first;
    // Words are little-endian with the raw current first: 0, then 0x2710 = 10000, which reads as
    // 10.0 V at 1000 counts per volt.
    interpreter.interpret(first, 0.0, QByteArray::fromHex("000010270000"));
    compareVectors(first.y(128), V{10.0});
    // A Wavo sample is stamped at the end of its 0.5 ms period, so its time equals the end time.
    // The Alto and Trio stamp their first sample at the start time instead.
    compareVectors(first.x(128), V{0.0005});
    compareVectors(first.y(256), V{calibration.currentFromRaw(0, 10000)});
    QCOMPARE(first.endTime(), 0.0005);
    QVERIFY(!first.isEnd());

    StreamData second;
    interpreter.interpret(second, first.endTime(), FtdiSimWavoSupply::packet(-300, -2500));
    compareVectors(second.y(128), V{-2.5});
    // The current depends on both words, as the calibration takes the raw voltage along with the
    // raw current.
    compareVectors(second.y(256), V{calibration.currentFromRaw(-300, -2500)});
    compareVectors(second.x(256), V{0.001});
    QVERIFY(!second.isEnd());
    StreamData third;
    interpreter.interpret(third, second.endTime(), FtdiSimWavoSupply::packet(1, 1));
    QVERIFY(third.isEnd());
    QVERIFY(!third.isLoop());

    // Without a valid calibration the current reads 0.
    interpreter.configure(1, QuorinDriver_Wavo_CurrentCalibration());
    StreamData uncalibrated;
    interpreter.interpret(uncalibrated, 0.0, FtdiSimWavoSupply::packet(1234, 5000));
    compareVectors(uncalibrated.y(256), V{0.0});
    QVERIFY(uncalibrated.isEnd());
}

void tst_QuorinStreamInterpreters::malformedPackets_data()
{
    // The columns must be declared in the order in which the rows below stream their cells, and
    // with the same types.
    QTest::addColumn<Interpret>("interpret");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("end");
    QTest::addColumn<bool>("loop");

    // The shared pointer is captured by value, so the interpreter outlives this function and the
    // copies of the std::function share it. Each row calls the factory anew and gets its own
    // filter state.
    const auto alto = [](int sources) {
        auto interpreter = std::make_shared<Tarsil_QuorinAlto_StreamInterpreter>();
        interpreter->configure(altoSampling(sources), altoCalibration());
        return Interpret([interpreter](StreamData& out, double t, const QByteArray& p) { interpreter->interpret(out, t, p); });
    };
    const auto trio = [](int sources) {
        auto interpreter = std::make_shared<Tarsil_QuorinTrio_StreamInterpreter>();
        QuorinDriver_Trio_RunMeasurement run;
        run.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, sources);
        interpreter->configure(QuorinDriver_Trio_Sampling(), run, QuorinDriver_Trio_UserData());
        return Interpret([interpreter](StreamData& out, double t, const QByteArray& p) { interpreter->interpret(out, t, p); });
    };
    // The Wavo counts a broken packet as one of the run: the last one still ends the run.
    const auto wavo = [](int remaining) {
        auto interpreter = std::make_shared<Tarsil_QuorinWavo_StreamInterpreter>();
        interpreter->configure(remaining, QuorinDriver_Wavo_CurrentCalibration(FtdiSimWavoSupply::defaultCalibrationBlock()));
        return Interpret([interpreter](StreamData& out, double t, const QByteArray& p) { interpreter->interpret(out, t, p); });
    };
    const QByteArray h = QByteArray::fromHex("0102030405060708090a0b0c0d");

    QTest::newRow("alto empty") << alto(0x183) << QByteArray() << false << false;
    // Flag byte 0x01 and one more byte: a sample of one source takes two bytes, so no value
    // results, yet the end flag is still honoured.
    QTest::newRow("alto half a word") << alto(1) << h.left(2).replace(0, 1, "\x01") << true << false;
    // Four sources take 8 bytes per sample; 7 follow the flags.
    QTest::newRow("alto odd block") << alto(0x183) << (QByteArray("\x09") + h.left(7)) << true << true;
    // The hidden voltage counts in the block size: 0x101 needs three words, 6 bytes. The 4 bytes
    // here would wrongly pass as one sample if just the two selected sources were counted.
    QTest::newRow("alto one block short") << alto(0x101) << (QByteArray("\x08") + h.left(4)) << false << true;
    QTest::newRow("alto no source with data") << alto(0) << (QByteArray("\x01") + h.left(4)) << true << false;
    QTest::newRow("alto no source flags only") << alto(0) << QByteArray("\x09") << true << true;
    QTest::newRow("trio empty") << trio(0x203) << QByteArray() << false << false;
    QTest::newRow("trio flags only") << trio(0x203) << QByteArray("\x01") << true << false;
    // Source mask 0x203 makes records of three words, so 12 bytes hold two records where the count
    // byte claims five.
    QTest::newRow("trio count too high") << trio(0x203) << (QByteArray("\x01\x05") + h.left(12)) << true << false;
    // The explicit length 2 is needed because the literal starts with a zero byte, at which the
    // plain constructor would stop. One record of 2 bytes is announced, but 12 bytes follow.
    QTest::newRow("trio count too low") << trio(1) << (QByteArray("\x00\x01", 2) + h.left(12)) << false << false;
    QTest::newRow("trio count zero with data") << trio(1) << (QByteArray("\x01\x00", 2) + h.left(6)) << true << false;
    QTest::newRow("trio record cut") << trio(0x203) << (QByteArray("\x00\x01", 2) + h.left(5)) << false << false;
    QTest::newRow("trio count 255 of nothing") << trio(0x203) << QByteArray("\x01\xff") << true << false;
    // A good Wavo packet has 6 bytes. An empty one still uses up the last of the run, hence the
    // end; in the next row one packet remains after the broken one, so the end is not set.
    QTest::newRow("wavo empty, last") << wavo(1) << QByteArray() << true << false;
    QTest::newRow("wavo five bytes") << wavo(2) << h.left(5) << false << false;
    QTest::newRow("wavo seven bytes, last") << wavo(1) << h.left(7) << true << false;
}

void tst_QuorinStreamInterpreters::malformedPackets()
{
    QFETCH(Interpret, interpret);
    QFETCH(QByteArray, packet);
    QFETCH(bool, end);
    QFETCH(bool, loop);

    StreamData out;
    // The start time is not zero, so an end time that was kept can be told from one that was
    // merely left at 0.
    interpret(out, 4.25, packet);
    QVERIFY(out.isEmpty());
    QCOMPARE(out.isEnd(), end);
    QCOMPARE(out.isLoop(), loop);
    QCOMPARE(out.endTime(), 4.25);
}

QTEST_MAIN(tst_QuorinStreamInterpreters)
#include "tst_QuorinStreamInterpreters.moc"
