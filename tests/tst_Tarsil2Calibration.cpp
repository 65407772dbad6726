// The Tarsil II calibration dialog: ADC zero and scale procedures and the signal-generator
// procedure headless (samples handed in by the test), the ADC procedures against the simulated
// instrument, the tables, and measurements that cannot be used.
#include "CalibrationTestSupport.h"
#include "TarsilFrontEndTestSupport.h"
#include "TestCalibrationInput.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/calibration/CalibrationTableLabel.h"
#include "frontend/calibration/Tarsil_II_CalibrateDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

using namespace TarsilFrontEndTestSupport;

namespace {

// The key's arguments are input, range, period index and low-pass, with input and range counted
// from 0. Key(1, 2, 3, true) is ADC2 at 200 mV, 100u with the low-pass filter, as the zero table
// in factoryAndTables() shows.
typedef Tarsil_II_DriverUserData::CalibrationKey Key;

// Stands for what the user had set before calibrating. Period 9 and count 4321 occur in none of
// the runs checked here, so a procedure that failed to put the settings back would be noticed when
// the raw blocks are compared.
Tarsil_II_DriverSampling userSampling()
{
    Tarsil_II_DriverSampling s;
    s.setValue(Tarsil_II_DriverSampling::SamplePeriod, 9);
    s.setValue(Tarsil_II_DriverSampling::ADC1Range, 3);
    s.setValue(Tarsil_II_DriverSampling::SampleSources, 1);
    s.setValue(Tarsil_II_DriverSampling::SampleCount, 4321);
    s.setValue(Tarsil_II_DriverSampling::Trigger, 1);
    return s;
}

bool buttonsEnabled(const QDialog& dialog)
{
    return CalibrationTestSupport::buttonsEnabled(dialog, 6);
}

struct Headless : CalibrationTestSupport::HeadlessDialog<Tarsil_II_Document, Tarsil_II_RequestDispatcher,
                                                         Tarsil_II_StreamInterpreter, Tarsil_II_CalibrateDialog>
{
    // The user's sampling has to be in the Document before the dialog opens and a procedure starts
    // to change it; the tests compare with it at the end.
    Headless()
    {
        document.getSampling() = userSampling();
        open();
    }

    // Waits for the dialog's next run and ends it with the samples: counts and volts per input,
    // as many as the run asks for unless n is given.
    bool play(double count1, double count2, double volts1 = 0.0, double volts2 = 0.0, int n = -1)
    {
        // False means the dialog started no further run. Callers wrap play() in QVERIFY, so a
        // procedure that stops too soon fails at the run that is missing.
        if (!nextRun())
            return false;
        // The default of -1 rather than 0 leaves 0 free as a real size, for a run that ends
        // without samples. The count is read after nextRun(), when the dialog has put this run's
        // settings into the Document.
        const int size = n >= 0 ? n : document.getSampling().value(Tarsil_II_DriverSampling::SampleCount).toInt();
        settings << QStringLiteral("r%1 p%2 lp%3 n%4")
                        .arg(document.getSampling().value(Tarsil_II_DriverSampling::ADC1Range).toInt())
                        .arg(document.getSampling().value(Tarsil_II_DriverSampling::SamplePeriod).toInt())
                        .arg(document.getSampling().value(Tarsil_II_DriverSampling::LP1Filter).toBool())
                        .arg(size);
        // Both inputs must be handed over before the stream stops, since the end of the run is
        // what makes the dialog evaluate them.
        dialog->addCalibrationSamples(0, QVector<double>(size, count1), QVector<double>(size, volts1));
        dialog->addCalibrationSamples(1, QVector<double>(size, count2), QVector<double>(size, volts2));
        stream.stop();
        return true;
    }

    // The entries begin with the command, so a pattern such as "^28 " with its anchor and space
    // matches the command and not the same digits inside a payload.
    QStringList sentWith(const QString& pattern) const { return dispatcher->sent.filter(QRegularExpression(pattern)); }

    QStringList settings;
};

// A connected simulated Tarsil II whose inputs read constant words.
struct Simulated : SimulatedCalibration<TarsilII, Tarsil_II_CalibrateDialog>
{
    // The words are raw 16-bit values; a negative count is passed in two's complement, as
    // quint16(-300).
    Simulated(quint16 adc1, quint16 adc2) : SimulatedCalibration(adc1, adc2, userSampling()) {}
};

} // namespace

class tst_Tarsil2Calibration : public QObject
{
    Q_OBJECT

private slots:
    void factoryAndTables();
    void cancelledQuestionStartsNothing();
    void scaleProcedureRecordsEveryOtherRun();
    void zeroProcedureMeasuresEveryRangeAndFilter();
    void dacProcedureTrimsOffsetsAndGains();
    void unusableMeasurementWritesNothing_data();
    void unusableMeasurementWritesNothing();
    void shortDacRunSetsTheGeneratorsBack();
    void scaleProcedureOnTheSimulatedInstrument();
    void zeroProcedureOnTheSimulatedInstrument();
};

void tst_Tarsil2Calibration::factoryAndTables()
{
    Headless h;
    CalibrationDialogFactory::Targets targets;
    targets.stream = &h.stream;
    targets.tarsilIIDocument = &h.document;
    targets.tarsilIIDispatcher = h.dispatcher;
    targets.tarsilIIInterpreter = h.interpreter;
    // With false as the first argument the factory returns no dialog, although the targets are
    // complete.
    QCOMPARE(CalibrationDialogFactory::create(false, CalibrationDialogFactory::TarsilII, nullptr, targets),
             static_cast<QDialog*>(nullptr));
    // Created without a parent, so the test has to own the dialog. It is destroyed before another
    // one is built on the same Document and stream.
    std::unique_ptr<QDialog> dialog(
        CalibrationDialogFactory::create(true, CalibrationDialogFactory::TarsilII, nullptr, targets));
    QVERIFY(qobject_cast<Tarsil_II_CalibrateDialog*>(dialog.get()));
    dialog.reset();

    // A single value that differs from the rest shows whether input, range, period and filter each
    // reach the right row and column.
    h.document.getUserData().setZeroOffset(Key(1, 2, 3, true), 12.5);
    Tarsil_II_CalibrateDialog d(nullptr, &h.document, h.dispatcher, &h.stream, h.interpreter);
    const QStringList zeroLines = d.zeroTableText().split('\n');
    // One header, two inputs with four ranges each, and the empty string after the final line
    // break make 10. The row is 1 + 4 * input + range, so ADC2 at range 2 is row 7.
    QCOMPARE(zeroLines.size(), 10);
    QCOMPARE(zeroLines[0], QStringLiteral("\t\t\t20u-LP\t20u\t100u-LP\t100u"));
    QCOMPARE(zeroLines[1], QStringLiteral("ADC1-5V\t\t0.0\t0.0\t0.0\t0.0"));
    QCOMPARE(zeroLines[7], QStringLiteral("ADC2-200mV\t\t0.0\t0.0\t12.5\t0.0"));
    QCOMPARE(zeroLines[9], QString());
    const QStringList scaleLines = d.scaleTableText().split('\n');
    QCOMPARE(scaleLines[4], QStringLiteral("ADC1-50mV\t\t1.0000\t1.0000\t1.0000\t1.0000"));

    // Drawn as aligned columns: the header's three leading tabs and the rows' label with two
    // tabs put the four names over the four values, for short and long labels alike.
    int tables = 0;
    for (QLabel* label : d.findChildren<QLabel*>()) {
        // The dialog has ordinary labels as well; the cast picks out the ones that draw a table.
        const auto* table = dynamic_cast<const CalibrationTableLabel*>(label);
        if (!table)
            continue;
        ++tables;
        const QVector<QStringList> cells = table->cells();
        // One less than the lines of text, as the empty string after the last line break makes no
        // row. The runs of tabs count as one column step, which leaves five cells: the label and
        // four values.
        QCOMPARE(cells.size(), 9);
        QCOMPARE(cells.first(), (QStringList{"", "20u-LP", "20u", "100u-LP", "100u"}));
        for (const QStringList& row : cells)
            QCOMPARE(row.size(), 5);
        // The text tells the zero table from the scale table, so the test does not depend on the
        // order in which the labels are found.
        if (table->text() == d.zeroTableText()) {
            QCOMPARE(cells.at(1), (QStringList{"ADC1-5V", "0.0", "0.0", "0.0", "0.0"}));
            QCOMPARE(cells.at(7), (QStringList{"ADC2-200mV", "0.0", "0.0", "12.5", "0.0"}));
        }
    }
    QCOMPARE(tables, 2);
}

void tst_Tarsil2Calibration::cancelledQuestionStartsNothing()
{
    // No answer is queued, which acts as cancelling the question. The recorded text shows that the
    // limits follow the range: -0.2 to 0.2 V for 200 mV.
    TestCalibrationInput input;
    Headless h;
    h.dialog->runADCScale200mVCalibration();
    QCOMPARE(input.asked, QStringList{"Scale calibration | Voltage [V] | 0 | -0.2..0.2 | 3"});
    // Gives a run started from a timer the chance to appear before the test checks that nothing
    // was sent.
    QVERIFY(TestWait::passTimers(50));
    QVERIFY(h.dispatcher->sent.isEmpty());
    QVERIFY(buttonsEnabled(*h.dialog));
}

// Four settings take 7 runs: the first is measured at once, and each later one is preceded by a
// run whose samples are dropped. Runs 0, 2, 4 and 6 therefore count.
void tst_Tarsil2Calibration::scaleProcedureRecordsEveryOtherRun()
{
    TestCalibrationInput input;
    input.answers << 0.9;
    Headless h;
    h.dialog->runADCScale1VCalibration();
    QVERIFY(!buttonsEnabled(*h.dialog));
    // The dropped runs read a count of 1. If one of them were used, its scale would be 0.9 / 1
    // instead of, for example, 0.9 / 3000 = 0.0003 V per count. Input 2 reads twice as much, so
    // mixed-up inputs would show as well.
    const double counts[7] = {3000, 1, 2000, 1, 1500, 1, 1000};
    for (double c : counts)
        QVERIFY(h.play(c, 2 * c));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 7);
    // The period changes before the filter does. Each setting after the first appears twice, once
    // for the dropped run and once for the measured one.
    QCOMPARE(h.settings, (QStringList{"r1 p1 lp1 n500", "r1 p3 lp1 n500", "r1 p3 lp1 n500", "r1 p1 lp0 n500",
                                      "r1 p1 lp0 n500", "r1 p3 lp0 n500", "r1 p3 lp0 n500"}));
    Tarsil_II_DriverUserData expected;
    // The correction is the voltage entered divided by the mean count. Everything but range 1
    // stays at its default, so comparing the whole block also shows that no other range was
    // touched.
    expected.setScaleCorrection(Key(0, 1, 1, true), 0.9 / 3000);
    expected.setScaleCorrection(Key(1, 1, 1, true), 0.9 / 6000);
    expected.setScaleCorrection(Key(0, 1, 3, true), 0.9 / 2000);
    expected.setScaleCorrection(Key(1, 1, 3, true), 0.9 / 4000);
    expected.setScaleCorrection(Key(0, 1, 1, false), 0.9 / 1500);
    expected.setScaleCorrection(Key(1, 1, 1, false), 0.9 / 3000);
    expected.setScaleCorrection(Key(0, 1, 3, false), 0.9 / 1000);
    expected.setScaleCorrection(Key(1, 1, 3, false), 0.9 / 2000);
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    // One write and one read-back after the last run, not one for each setting.
    QCOMPARE(h.sentWith("^(29|48) "), (QStringList{"29 " + expected.toRawData().toHex() + " -", "48 -"}));
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

void tst_Tarsil2Calibration::zeroProcedureMeasuresEveryRangeAndFilter()
{
    Headless h;
    h.dialog->runADCZeroCalibration();
    // 31 runs: the first setting counts at once, every later one after a discarded run. Each
    // run reads its own values, so a sum carried over would show.
    for (int i = 0; i < 31; ++i)
        QVERIFY(h.play(100 + i, -100 - i));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 31);
    Tarsil_II_DriverUserData expected;
    // Starts from a reset zero table, because the block is compared as a whole and the procedure
    // measures period indexes 1 and 3 only.
    expected.resetZeroCalibration();
    int run = 0;
    // The nesting has to match the order of the procedure, since each run has its own value:
    // filter outermost, then range, then period. The 16 settings fall on runs 0, 2, 4 up to 30, so
    // the offsets expected for input 1 are 100, 102 and so on up to 130. Both inputs are measured
    // in the same run.
    for (bool lowPass : {true, false}) {
        for (int range = 0; range < 4; ++range) {
            for (int period : {1, 3}) {
                if (run > 0)
                    ++run; // the discarded run before each new setting
                expected.setZeroOffset(Key(0, range, period, lowPass), 100 + run);
                expected.setZeroOffset(Key(1, range, period, lowPass), -100 - run);
                ++run;
            }
        }
    }
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    QCOMPARE(h.sentWith("^(29|48) ").size(), 2);
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
}

void tst_Tarsil2Calibration::dacProcedureTrimsOffsetsAndGains()
{
    Headless h;
    h.dialog->calibrateDACs();
    // The settling run, then seven offset moves: generator 1 reads below 0 V every time and
    // moves up, generator 2 reads above and moves down.
    for (int i = 0; i < 8; ++i)
        QVERIFY(h.play(0, 0, -0.5, 0.5));
    // The settling run at 4 V, then generator 1 reads 4.5 V (no rise) and generator 2 twice
    // 3.9 V and then 4.1 V.
    QVERIFY(h.play(0, 0, 4.5, 3.9));
    QVERIFY(h.play(0, 0, 4.5, 3.9));
    QVERIFY(h.play(0, 0, 4.5, 3.9));
    QVERIFY(h.play(0, 0, 4.5, 4.1));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QCOMPARE(h.runs, 12);
    // Both halves begin with a longer settling run of 1000 samples and go on with runs of 200.
    // Offsets are measured in range 2 and gains in range 0, the 5 V range, which has room for the
    // 4 V output.
    QCOMPARE(h.settings.mid(0, 3), (QStringList{"r2 p5 lp1 n1000", "r2 p4 lp1 n200", "r2 p4 lp1 n200"}));
    QCOMPARE(h.settings.mid(8, 2), (QStringList{"r0 p5 lp1 n1000", "r0 p4 lp1 n200"}));

    const Tarsil_II_DriverDACCalibration& trims = h.document.getDACCalibration();
    QCOMPARE(trims.value(Tarsil_II_DriverDACCalibration::DAC1Offset).toInt(), 127);
    QCOMPARE(trims.value(Tarsil_II_DriverDACCalibration::DAC2Offset).toInt(), -127);
    // The gain search starts at 90 and goes up by one for each reading below 4 V. Generator 1
    // reads 4.5 V and stays at 90; generator 2 is low twice and ends at 92.
    QCOMPARE(trims.value(Tarsil_II_DriverDACCalibration::DAC1Gain).toInt(), 90);
    QCOMPARE(trims.value(Tarsil_II_DriverDACCalibration::DAC2Gain).toInt(), 92);
    // After a successful run the generator offset is still the 4 V of the gain search; it is set
    // back after a failed one, see shortDacRunSetsTheGeneratorsBack().
    QCOMPARE(h.document.getDAC1().value(Tarsil_II_DriverDAC::Offset).toDouble(), 4.0);
    QCOMPARE(h.sentWith("^28 ").size(), 13);
    // The last trim block sent has to equal the one in the Document, so that the instrument and
    // the program end with the same trims.
    QCOMPARE(h.sentWith("^28 ").last(), "28 " + trims.toRawData().toHex() + " -");
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

void tst_Tarsil2Calibration::unusableMeasurementWritesNothing_data()
{
    QTest::addColumn<bool>("zero");
    QTest::addColumn<int>("goodRuns");
    QTest::addColumn<double>("count");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("message");

    // The number of good runs is even in every row, so that the bad run is a measured one: 0, 2
    // and 4 are measured, the odd ones dropped. One sample short of 500 is already too few, and a
    // mean of 0 cannot be used because the voltage is divided by it.
    QTest::newRow("no samples") << true << 4 << 10.0 << 0 << "no samples";
    QTest::newRow("run ended early") << false << 2 << 10.0 << 499 << "ended after 499 of 500 samples";
    QTest::newRow("mean of zero") << false << 0 << 0.0 << 500 << "mean of 0 counts";
}

void tst_Tarsil2Calibration::unusableMeasurementWritesNothing()
{
    QFETCH(bool, zero);
    QFETCH(int, goodRuns);
    QFETCH(double, count);
    QFETCH(int, samples);
    QFETCH(QString, message);

    TestDialogs dialogs;
    TestCalibrationInput input;
    input.answers << 1.0;
    Headless h;
    Tarsil_II_DriverUserData before;
    // A value other than the default makes a reset of the zero table visible: the Document must
    // keep its old data, and the settings measured before the bad run must not reach it either.
    before.setZeroOffset(Key(0, 0, 1, true), 7.0);
    h.document.getUserData() = before;
    if (zero)
        h.dialog->runADCZeroCalibration();
    else
        h.dialog->runADCScale5VCalibration();
    for (int i = 0; i < goodRuns; ++i)
        QVERIFY(h.play(100, 200));
    // In the row with a mean of zero, input 2 still reads 200, so one unusable input is enough to
    // reject the whole procedure.
    QVERIFY(h.play(count, 200, 0.0, 0.0, samples));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    // Leaves time for a late write or a second message, either of which would break the checks
    // below.
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages[0].startsWith("2 Calibration: "), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].contains(message), qPrintable(dialogs.messages[0]));
    QVERIFY(h.sentWith("^(29|48) ").isEmpty());
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QCOMPARE(h.document.getUserData().toRawData().toHex(), before.toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

void tst_Tarsil2Calibration::shortDacRunSetsTheGeneratorsBack()
{
    TestDialogs dialogs;
    Headless h;
    // Neither value is one the procedure would leave behind, so the checks can tell setting back
    // to the user's values from leaving the search as it stood. Both blocks are copied before the
    // procedure starts to change them.
    h.document.getDACCalibration().setValue(Tarsil_II_DriverDACCalibration::DAC1Gain, 120);
    h.document.getDAC1().setValue(Tarsil_II_DriverDAC::Offset, 1.5);
    const QByteArray trims = h.document.getDACCalibration().toRawData();
    const QByteArray dac1 = h.document.getDAC1().toRawData();
    h.dialog->calibrateDACs();
    QVERIFY(h.play(0, 0, -0.5, 0.5));
    // The first run was complete and only settled the output; this one is the first measurement
    // and stops 50 samples short.
    QVERIFY(h.play(0, 0, -0.5, 0.5, 150));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(300));
    QCOMPARE(h.runs, 2);
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages[0].contains("ended after 150 of 200 samples"));
    QCOMPARE(h.document.getDACCalibration().toRawData().toHex(), trims.toHex());
    // Putting the Document back is not enough: the instrument has already been given trial values,
    // so the last trim and generator blocks sent must be the old ones.
    QCOMPARE(h.sentWith("^28 ").last(), "28 " + trims.toHex() + " -");
    QCOMPARE(h.sentWith("^25 ").last(), "25 " + dac1.toHex() + " -");
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

void tst_Tarsil2Calibration::scaleProcedureOnTheSimulatedInstrument()
{
    TestCalibrationInput input;
    input.answers << 0.9;
    // Both inputs read constant words, so the dropped and the measured runs look alike here. The
    // number of runs is what shows that the sequence was followed.
    Simulated s(3000, 1800);
    QVERIFY(s.connected);
    s.dialog->runADCScale1VCalibration();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), TestWait::LimitMs);
    QCOMPARE(s.streamer->runsStarted(), 7);
    Tarsil_II_DriverUserData expected;
    // The loop order is free, unlike in the headless zero test, as every setting gives the same
    // result: 0.9 / 3000 = 0.0003 and 0.9 / 1800 = 0.0005 V per count.
    for (int period : {1, 3}) {
        for (bool lowPass : {true, false}) {
            expected.setScaleCorrection(Key(0, 1, period, lowPass), 0.9 / 3000);
            expected.setScaleCorrection(Key(1, 1, period, lowPass), 0.9 / 1800);
        }
    }
    // The read-back's reply carries the block the instrument keeps.
    QTRY_COMPARE_WITH_TIMEOUT(s.dispatcher->answers(Tarsil_II_RequestDispatcher::ReadUserData).size(), 1,
                              TestWait::LimitMs);
    QCOMPARE(s.dispatcher->count(Tarsil_II_RequestDispatcher::ReadUserData), 1);
    QCOMPARE(s.dispatcher->count(Tarsil_II_RequestDispatcher::WriteUserData), 1);
    QCOMPARE(s.dispatcher->answers(Tarsil_II_RequestDispatcher::ReadUserData).first()->returnData().toHex(),
             expected.toRawData().toHex());
    QCOMPARE(s.commands->block(Tarsil_II_RequestDispatcher::ReadUserData).toHex(), expected.toRawData().toHex());
    // The Document is polled as well, because the reply being there does not mean that it has been
    // decoded already.
    QTRY_COMPARE_WITH_TIMEOUT(s.document.getUserData().toRawData().toHex(), expected.toRawData().toHex(),
                              TestWait::LimitMs);
    QCOMPARE(s.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*s.dialog));
}

void tst_Tarsil2Calibration::zeroProcedureOnTheSimulatedInstrument()
{
    // The word for ADC 2 is 65236, which must be read as signed to give the offset -300.
    Simulated s(700, quint16(-300));
    QVERIFY(s.connected);
    s.dialog->runADCZeroCalibration();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), TestWait::LimitMs);
    // 4 ranges, 2 periods and 2 filter settings make 16 measurements, with 15 dropped runs between
    // them.
    QCOMPARE(s.streamer->runsStarted(), 31);
    Tarsil_II_DriverUserData expected;
    expected.resetZeroCalibration();
    for (int range = 0; range < 4; ++range) {
        for (int period : {1, 3}) {
            for (bool lowPass : {true, false}) {
                expected.setZeroOffset(Key(0, range, period, lowPass), 700);
                expected.setZeroOffset(Key(1, range, period, lowPass), -300);
            }
        }
    }
    // The read-back's reply carries the block the instrument keeps.
    QTRY_COMPARE_WITH_TIMEOUT(s.dispatcher->answers(Tarsil_II_RequestDispatcher::ReadUserData).size(), 1,
                              TestWait::LimitMs);
    QCOMPARE(s.dispatcher->count(Tarsil_II_RequestDispatcher::ReadUserData), 1);
    QCOMPARE(s.dispatcher->count(Tarsil_II_RequestDispatcher::WriteUserData), 1);
    QCOMPARE(s.dispatcher->answers(Tarsil_II_RequestDispatcher::ReadUserData).first()->returnData().toHex(),
             expected.toRawData().toHex());
    QCOMPARE(s.commands->block(Tarsil_II_RequestDispatcher::ReadUserData).toHex(), expected.toRawData().toHex());
    QCOMPARE(s.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
}

QTEST_MAIN(tst_Tarsil2Calibration)
#include "tst_Tarsil2Calibration.moc"
