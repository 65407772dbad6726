// The Tarsil I calibration dialog: its procedures headless (samples handed in by the test) and
// whole against the simulated instrument, the result tables, the developer-mode gate, and a
// measurement that cannot be used, which writes nothing.
#include "CalibrationTestSupport.h"
#include "TarsilFrontEndTestSupport.h"
#include "TestCalibrationInput.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/calibration/CalibrationSums.h"
#include "frontend/calibration/CalibrationTableLabel.h"
#include "frontend/calibration/Tarsil_I_CalibrateDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace TarsilFrontEndTestSupport;

namespace {


// Settings a calibration run does not use: the procedures set sources 3, count 200, trigger 0 and
// period indexes 0 to 4, while here they are 17, 1234, 2 and 7. A test that compares the raw block
// with this one afterwards therefore sees any setting the dialog failed to put back.
Tarsil_I_DriverSampling userSampling()
{
    Tarsil_I_DriverSampling s;
    s.setValue(Tarsil_I_DriverSampling::SamplePeriod, 7);
    s.setValue(Tarsil_I_DriverSampling::ADCRange, 1);
    s.setValue(Tarsil_I_DriverSampling::SampleSources, 1 | 16);
    s.setValue(Tarsil_I_DriverSampling::SampleCount, 1234);
    s.setValue(Tarsil_I_DriverSampling::Trigger, 2);
    return s;
}

// The three run buttons enabled.
bool buttonsEnabled(const QDialog& dialog)
{
    return CalibrationTestSupport::buttonsEnabled(dialog, 3);
}

// A dialog on a data stream whose runs the test plays itself.
struct Headless : CalibrationTestSupport::HeadlessDialog<Tarsil_I_Document, Tarsil_I_RequestDispatcher,
                                                         Tarsil_I_StreamInterpreter, Tarsil_I_CalibrateDialog>
{
    Headless()
    {
        // The settings go into the document before the dialog opens, so every procedure starts
        // from them and has them to restore.
        document.getSampling() = userSampling();
        open();
    }

    // Waits for the run the dialog starts, hands it n samples per input and ends it.
    bool play(double adc1, double adc2, int n = Tarsil_I_CalibrateDialog::SamplesPerMeasurement)
    {
        // False when no run starts; callers wrap play() in QVERIFY, so the test stops at that run
        // instead of feeding a dialog that is not measuring.
        if (!nextRun())
            return false;
        // Each input gets its n samples in two batches, alternating with the other input, so the
        // dialog has to add up over several calls and keep the inputs apart. The second batch is n
        // - n / 2, so an odd n is not cut short: 150 gives 75 and 75, 151 gives 75 and 76. With n
        // = 0 all four batches are empty.
        dialog->addCalibrationSamples(0, QVector<double>(n / 2, adc1));
        dialog->addCalibrationSamples(1, QVector<double>(n / 2, adc2));
        dialog->addCalibrationSamples(0, QVector<double>(n - n / 2, adc1));
        dialog->addCalibrationSamples(1, QVector<double>(n - n / 2, adc2));
        // The stop comes after the last batch because the dialog judges the run when it ends;
        // samples handed in later would not count for it.
        stream.stop();
        return true;
    }

    // Only the commands that touch the user data block, in the order sent: 25 carries the block as
    // hex, 44 has no data. The caret and the space keep other numbers that contain 25 or 44 out of
    // the list.
    QStringList writes() const { return dispatcher->sent.filter(QRegularExpression("^(25|44) ")); }
};

// A connected simulated Tarsil I whose inputs read constant words.
struct Simulated : SimulatedCalibration<TarsilI, Tarsil_I_CalibrateDialog>
{
    Simulated(quint16 adc1, quint16 adc2) : SimulatedCalibration(adc1, adc2, userSampling()) {}
};

} // namespace

// The class holds no state; each slot that needs a dialog builds its own fixture on the stack, so
// no document, stream or stored block passes from one test to the next.
class tst_Tarsil1Calibration : public QObject
{
    Q_OBJECT

private slots:
    void sumsTruncateAndCheckTheRun_data();
    void sumsTruncateAndCheckTheRun();
    void onlyDeveloperModeCreatesTheDialog();
    void resultTables();
    void cancelledQuestionStartsNothing();

    void zeroProcedureStoresTheMeanOfEveryRun();
    void scaleProcedureComputesVoltsPerCount();
    void unusableMeasurementWritesNothing_data();
    void unusableMeasurementWritesNothing();

    void zeroProcedureOnTheSimulatedInstrument();
    void scaleProcedureOnTheSimulatedInstrument();
    void stopwatchModeWritesNothing();
};

void tst_Tarsil1Calibration::sumsTruncateAndCheckTheRun_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<int>("expected");
    QTest::addColumn<double>("sum");
    QTest::addColumn<bool>("usable");

    // The fraction is dropped each time, so the sum is 3 and not 5.1, nor the 5 that a single
    // truncation at the end would give.
    QTest::newRow("truncated after every value") << QVector<double>{1.7, 1.7, 1.7} << 3 << 3.0 << true;
    // Rounding down would give -1 after the first value; dropping the fraction gives 0 both times.
    // A mean of 0 is usable here, and it is for the scale procedure to refuse it.
    QTest::newRow("toward zero") << QVector<double>{-0.4, -0.4} << 2 << 0.0 << true;
    QTest::newRow("no values") << QVector<double>{} << 2 << 0.0 << false;
    // The sum is still 10, but two values of three expected make the mean unusable; it is not
    // divided by the smaller count.
    QTest::newRow("fewer than expected") << QVector<double>{5, 5} << 3 << 10.0 << false;
    // The count matches here, so only the check for a finite result can refuse this row.
    QTest::newRow("not finite") << QVector<double>{std::numeric_limits<double>::quiet_NaN(), 1.0} << 2
                                << std::numeric_limits<double>::quiet_NaN() << false;
}

void tst_Tarsil1Calibration::sumsTruncateAndCheckTheRun()
{
    QFETCH(QVector<double>, values);
    QFETCH(int, expected);
    QFETCH(double, sum);
    QFETCH(bool, usable);

    CalibrationSums sums;
    // A value added and cleared first: if clear() left anything behind, the sum would be 100 too
    // high or the count one too many.
    sums.add(0, {100.0});
    sums.clear();
    sums.add(0, values);
    // NaN does not equal itself, so that row is checked with isnan instead of a comparison.
    if (std::isnan(sum))
        QVERIFY(std::isnan(sums.sum(0)));
    else
        QCOMPARE(sums.sum(0), sum);
    QCOMPARE(sums.count(0), values.size());
    // A mark that no usable row yields (their means are 1 and 0). mean() returns an empty text on
    // success; on a refusal it must leave the output as it was, so the mark is still there.
    double mean = -1.0;
    const QString problem = sums.mean(0, expected, &mean);
    QCOMPARE(problem.isEmpty(), usable);
    if (usable)
        QCOMPARE(mean, sum / expected);
    else
        QCOMPARE(mean, -1.0);
}

void tst_Tarsil1Calibration::onlyDeveloperModeCreatesTheDialog()
{
    Headless h;
    CalibrationDialogFactory::Targets targets;
    targets.stream = &h.stream;
    targets.tarsilIDocument = &h.document;
    targets.tarsilIDispatcher = h.dispatcher;
    targets.tarsilIInterpreter = h.interpreter;

    // The targets are complete, so the null result comes from the developer-mode flag alone.
    QCOMPARE(CalibrationDialogFactory::create(false, CalibrationDialogFactory::TarsilI, nullptr, targets),
             static_cast<QDialog*>(nullptr));
    // Created without a parent, so no other object deletes the dialog and the unique_ptr has to.
    std::unique_ptr<QDialog> dialog(
        CalibrationDialogFactory::create(true, CalibrationDialogFactory::TarsilI, nullptr, targets));
    QVERIFY(qobject_cast<Tarsil_I_CalibrateDialog*>(dialog.get()));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Calibration"));
    QCOMPARE(dialog->width(), 500);
}

void tst_Tarsil1Calibration::resultTables()
{
    Headless h;
    Tarsil_I_DriverUserData& data = h.document.getUserData();
    // The indexes are input, range and period: range 0 is the table row ending in -10, range 1 the
    // one ending in -1, and p picks the column.
    for (int p = 0; p < 5; ++p) {
        // A different value in each column, 12.5 to 16.5, so that swapped or shifted columns would
        // show in the text.
        data.setZeroOffset(0, 0, p, 12.5 + p);
        data.setZeroOffset(1, 1, p, -3.0);
        data.setScaleCorrection(0, 0, p, 0.005);
        data.setScaleCorrection(1, 1, p, 0.000123);
        data.setScaleCorrection(0, 1, p, 0.0002);
        data.setScaleCorrection(1, 0, p, 0.01);
    }
    // A second dialog, built once the data is in the document; the fixture's own was opened before
    // these values were set.
    Tarsil_I_CalibrateDialog dialog(nullptr, &h.document, h.dispatcher, &h.stream, h.interpreter);

    // Offsets that were not set appear as 0.0. The comparison is exact, including the two spaces
    // after the shorter row labels.
    QCOMPARE(dialog.zeroTableText(), QStringLiteral("\t\t500u\t1m\t2m\t5m\t10m\n"
                                                    "ADC1-10\t12.5\t13.5\t14.5\t15.5\t16.5\n"
                                                    "ADC1-1  \t0.0\t0.0\t0.0\t0.0\t0.0\n"
                                                    "ADC2-10\t0.0\t0.0\t0.0\t0.0\t0.0\n"
                                                    "ADC2-1  \t-3.0\t-3.0\t-3.0\t-3.0\t-3.0"));
    // Scale values are written with as many decimals as they need, followed by two spaces that
    // belong to the cell text.
    const QString s5 = QStringLiteral("0.005  "), s2 = QStringLiteral("0.0002  "), s01 = QStringLiteral("0.01  "), s123 = QStringLiteral("0.000123  ");
    const auto row = [](const QString& cell) { return QStringList{cell, cell, cell, cell, cell}.join('\t'); };
    const QString row5 = row(s5), row2 = row(s2), row01 = row(s01), row123 = row(s123);
    QCOMPARE(dialog.scaleTableText(), QStringLiteral("\t\t500u\t\t1m\t\t2m\t\t5m\t\t10m\n") + "ADC1-10\t" + row5 +
                                          "\nADC1-1  \t" + row2 + "\nADC2-10\t" + row01 + "\nADC2-1  \t" + row123);
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    QStringList texts;
    for (QLabel* label : labels)
        texts << label->text();
    // The labels must still return the full tabbed text, even though the tables are drawn from
    // separate cells.
    QVERIFY(texts.contains(dialog.zeroTableText()));
    QVERIFY(texts.contains(dialog.scaleTableText()));

    // Drawn as aligned columns: the header's names stand over the five value columns after the
    // row labels, whatever tabs the text has between them.
    int tables = 0;
    for (QLabel* label : labels) {
        const auto* table = dynamic_cast<const CalibrationTableLabel*>(label);
        if (!table)
            continue;
        ++tables;
        const QVector<QStringList> cells = table->cells();
        QCOMPARE(cells.size(), 5);
        QCOMPARE(cells.first(), (QStringList{"", "500u", "1m", "2m", "5m", "10m"}));
        for (const QStringList& row : cells)
            QCOMPARE(row.size(), 6);
        // Row 0 is the header, so index 2 is the second value row. Its label has two trailing
        // spaces in the text and none in the cell.
        QCOMPARE(cells.at(2).first(), QStringLiteral("ADC1-1"));
        // The table must be wider than the texts of a row set end to end, or the columns would
        // have no gap between them.
        QVERIFY(table->sizeHint().width() > table->fontMetrics().horizontalAdvance(cells.at(1).join(QString())));
    }
    // Without this count the loop would pass when no label is a table at all.
    QCOMPARE(tables, 2);
}

void tst_Tarsil1Calibration::cancelledQuestionStartsNothing()
{
    // No answer is queued, which stands for a cancelled question.
    TestCalibrationInput input;
    Headless h;
    h.dialog->runADCScale1VCalibration();
    QCOMPARE(input.asked, QStringList{"Scale calibration | Voltage [V] | 0 | -10..10 | 3"});
    // Pending timers get time to fire first, so a run started with a delay would still be caught
    // by the checks below.
    QVERIFY(TestWait::passTimers(50));
    QVERIFY(h.dispatcher->sent.isEmpty());
    QCOMPARE(h.stream.state(), int(PlotDataStream::Idle));
    QVERIFY(buttonsEnabled(*h.dialog));
    QVERIFY(!h.dialog->isRunning());
}

void tst_Tarsil1Calibration::zeroProcedureStoresTheMeanOfEveryRun()
{
    Headless h;
    // An old offset in a place the procedure must overwrite: input 0, range 1, period index 2
    // belongs to run 7 and has to become 107.
    h.document.getUserData().setZeroOffset(0, 1, 2, 77.0);
    h.dialog->runADCZeroCalibration();
    QVERIFY(!buttonsEnabled(*h.dialog));
    // Ten runs: range 0 then range 1, each at period indexes 0 to 4. Each run reads its own
    // values, so a sum carried over from the run before would show in the offsets.
    for (int i = 0; i < 10; ++i) {
        const Tarsil_I_DriverSampling& running = h.document.getSampling();
        // Checked before the wait: the range for run i must already be in the document when the
        // run before has ended. Run 7, for example, has range 7 / 5 = 1 and period index 7 % 5 =
        // 2.
        QCOMPARE(running.value(Tarsil_I_DriverSampling::ADCRange).toInt(), i / 5);
        QTRY_COMPARE_WITH_TIMEOUT(h.stream.state(), int(PlotDataStream::WaitingForData), TestWait::LimitMs);
        QCOMPARE(h.document.getSampling().value(Tarsil_I_DriverSampling::SamplePeriod).toInt(), i % 5);
        QCOMPARE(h.document.getSampling().value(Tarsil_I_DriverSampling::SampleCount).toInt(), 200);
        QCOMPARE(h.document.getSampling().value(Tarsil_I_DriverSampling::SampleSources).toInt(), 3);
        QCOMPARE(h.document.getSampling().value(Tarsil_I_DriverSampling::Trigger).toInt(), 0);
        // Nothing may be sent to the instrument between runs; the block goes out once, after the
        // tenth.
        QVERIFY(h.writes().isEmpty());
        // The inputs get values of opposite sign, so offsets stored under the wrong input would
        // show as well.
        QVERIFY(h.play(100 + i, -50 - i));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    // Gives an eleventh run the chance to start before the runs are counted.
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 10);
    QCOMPARE(h.stream.state(), int(PlotDataStream::Idle));

    // Starts from a default block and sets all twenty offsets, so the comparison also shows that
    // the scale corrections stayed as they were.
    Tarsil_I_DriverUserData expected;
    for (int i = 0; i < 10; ++i) {
        expected.setZeroOffset(0, i / 5, i % 5, 100 + i);
        expected.setZeroOffset(1, i / 5, i % 5, -50 - i);
    }
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    // The whole block is written once and then read back, in that order.
    QCOMPARE(h.writes(), (QStringList{"25 " + expected.toRawData().toHex() + " -", "44 -"}));
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
    QVERIFY(h.dialog->zeroTableText().contains("ADC1-10\t100.0\t101.0\t102.0\t103.0\t104.0\n"));
}

void tst_Tarsil1Calibration::scaleProcedureComputesVoltsPerCount()
{
    TestCalibrationInput input;
    input.answers << 5.0;
    Headless h;
    h.dialog->runADCScale10VCalibration();
    // Input 2 has a different mean in each run, 2500 down to 500, so its factors run from 0.002 to
    // 0.01 V per count and a result stored under the wrong period would show. The mean never
    // reaches 0, which the procedure would refuse.
    for (int i = 0; i < 5; ++i)
        QVERIFY(h.play(1000, 2500 - 500 * i));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QCOMPARE(h.runs, 5);

    Tarsil_I_DriverUserData expected;
    for (int p = 0; p < 5; ++p) {
        // The 10 V procedure fills range index 0 only; the factors of range 1 and all offsets must
        // keep their defaults.
        expected.setScaleCorrection(0, 0, p, 5.0 / 1000);
        expected.setScaleCorrection(1, 0, p, 5.0 / (2500 - 500 * p));
    }
    // 5 V over a mean of 1000 counts: 0.005 V per count, stored as 5000.
    QCOMPARE(h.document.getUserData().scaleCorrection(0, 0, 3), 0.005);
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    QCOMPARE(h.writes(), (QStringList{"25 " + expected.toRawData().toHex() + " -", "44 -"}));
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

void tst_Tarsil1Calibration::unusableMeasurementWritesNothing_data()
{
    QTest::addColumn<bool>("zero");
    QTest::addColumn<int>("goodRuns");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("message");

    // Fails in the seventh run, after six good means, to show that results already measured are
    // dropped too.
    QTest::newRow("no samples") << true << 6 << 10.0 << 0 << "no samples";
    QTest::newRow("run ended early") << false << 2 << 10.0 << 150 << "ended after 150 of 200 samples";
    // The mean is the divisor of the scale factor, so 0 counts cannot give one.
    QTest::newRow("mean of zero") << false << 0 << 0.0 << 200 << "mean of 0 counts";
    // All 200 samples arrive, so the count is right and only the value makes the mean unusable.
    QTest::newRow("not a number") << true << 0 << std::numeric_limits<double>::quiet_NaN() << 200 << "no usable mean";
}

void tst_Tarsil1Calibration::unusableMeasurementWritesNothing()
{
    QFETCH(bool, zero);
    QFETCH(int, goodRuns);
    QFETCH(double, value);
    QFETCH(int, samples);
    QFETCH(QString, message);

    TestDialogs dialogs;
    TestCalibrationInput input;
    input.answers << 1.0;
    Headless h;
    // Values that differ from a default block, so that an unchanged block can be told from one
    // that was reset.
    Tarsil_I_DriverUserData before;
    before.setZeroOffset(0, 0, 0, 3.0);
    before.setScaleCorrection(1, 0, 4, 0.001);
    h.document.getUserData() = before;

    if (zero)
        h.dialog->runADCZeroCalibration();
    else
        h.dialog->runADCScale10VCalibration();
    for (int i = 0; i < goodRuns; ++i)
        QVERIFY(h.play(100, 200));
    // Only input 1 gets the bad value while input 2 reads a steady 200, so one unusable input must
    // be enough to stop the procedure. A short count applies to both.
    QVERIFY(h.play(value, 200, samples));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));

    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages[0].startsWith("2 Calibration: "), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].contains(message), qPrintable(dialogs.messages[0]));
    QVERIFY(h.writes().isEmpty());
    QCOMPARE(h.stream.state(), int(PlotDataStream::Idle));
    QCOMPARE(h.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QCOMPARE(h.document.getUserData().toRawData().toHex(), before.toRawData().toHex());
    QVERIFY(buttonsEnabled(*h.dialog));

    // The dialog is ready for the next procedure.
    h.dialog->runADCZeroCalibration();
    // Waiting for data again proves that a new run was started after the failure.
    QTRY_COMPARE_WITH_TIMEOUT(h.stream.state(), int(PlotDataStream::WaitingForData), TestWait::LimitMs);
    h.stream.stop();
}

void tst_Tarsil1Calibration::zeroProcedureOnTheSimulatedInstrument()
{
    // The simulated inputs deliver 16-bit words: -104 is sent as 65432 and must come back as an
    // offset of -104, so the word is read as signed.
    Simulated s(402, quint16(-104));
    QVERIFY(s.connected);
    s.dialog->runADCZeroCalibration();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), TestWait::LimitMs);

    Tarsil_I_DriverUserData expected;
    for (int range = 0; range < 2; ++range) {
        for (int p = 0; p < 5; ++p) {
            expected.setZeroOffset(0, range, p, 402);
            expected.setZeroOffset(1, range, p, -104);
        }
    }
    // One block write and one read-back, after the tenth run; the instrument keeps the block:
    // the read-back's reply carries it (once it came, the write before it was carried out).
    QTRY_COMPARE_WITH_TIMEOUT(s.dispatcher->answers(Tarsil_I_RequestDispatcher::ReadUserData).size(), 1,
                              TestWait::LimitMs);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::ReadUserData), 1);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::WriteUserData), 1);
    // With a single write in the list, this pins it directly behind the last start of a run, with
    // no other command between them.
    QCOMPARE(s.dispatcher->commands.indexOf(Tarsil_I_RequestDispatcher::WriteUserData),
             s.dispatcher->commands.lastIndexOf(Tarsil_I_RequestDispatcher::StartSampling) + 1);
    QCOMPARE(s.streamer->runsStarted(), 10);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::StartSampling), 10);
    QCOMPARE(s.dispatcher->answers(Tarsil_I_RequestDispatcher::ReadUserData).first()->returnData().toHex(),
             expected.toRawData().toHex());
    // The block held by the simulated instrument itself, as opposed to the reply above and the
    // document below.
    QCOMPARE(s.commands->block(Tarsil_I_RequestDispatcher::ReadUserData).toHex(), expected.toRawData().toHex());
    QTRY_COMPARE_WITH_TIMEOUT(s.document.getUserData().toRawData().toHex(), expected.toRawData().toHex(),
                              TestWait::LimitMs);
    QCOMPARE(s.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*s.dialog));
}

void tst_Tarsil1Calibration::scaleProcedureOnTheSimulatedInstrument()
{
    TestCalibrationInput input;
    // Gives 0.9 / 3000 = 0.0003 and 0.9 / 1800 = 0.0005 V per count, stored under range index 1,
    // the one the 1 V procedure calibrates.
    input.answers << 0.9;
    Simulated s(3000, 1800);
    QVERIFY(s.connected);
    s.dialog->runADCScale1VCalibration();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), TestWait::LimitMs);

    Tarsil_I_DriverUserData expected;
    for (int p = 0; p < 5; ++p) {
        expected.setScaleCorrection(0, 1, p, 0.9 / 3000);
        expected.setScaleCorrection(1, 1, p, 0.9 / 1800);
    }
    QCOMPARE(s.streamer->runsStarted(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(s.dispatcher->answers(Tarsil_I_RequestDispatcher::ReadUserData).size(), 1,
                              TestWait::LimitMs);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::ReadUserData), 1);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::WriteUserData), 1);
    QCOMPARE(s.dispatcher->answers(Tarsil_I_RequestDispatcher::ReadUserData).first()->returnData().toHex(),
             expected.toRawData().toHex());
    QCOMPARE(s.commands->block(Tarsil_I_RequestDispatcher::ReadUserData).toHex(), expected.toRawData().toHex());
    QCOMPARE(s.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*s.dialog));
}

void tst_Tarsil1Calibration::stopwatchModeWritesNothing()
{
    TestDialogs dialogs;
    Simulated s(402, 402);
    QVERIFY(s.connected);
    // Taken before the procedure, so that the block in the instrument can be compared with it at
    // the end.
    const QByteArray stored = s.commands->block(Tarsil_I_RequestDispatcher::ReadUserData);
    // In this mode a run delivers no samples to the dialog, so the procedure gives up with one
    // message at its first measurement.
    s.document.getMode() = Tarsil_I_Document::ModeStopwatch;
    s.dialog->runADCZeroCalibration();
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), TestWait::LimitMs);
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages[0].contains("no samples"));
    QVERIFY(TestWait::passTimers(100));
    // A write still on its way would be missed by the count below; once the driver is idle,
    // whatever was sent has been carried out.
    QTRY_VERIFY_WITH_TIMEOUT(s.connection.state->driver()->isIdle(), TestWait::LimitMs);
    QCOMPARE(s.dispatcher->count(Tarsil_I_RequestDispatcher::WriteUserData), 0);
    QCOMPARE(s.commands->block(Tarsil_I_RequestDispatcher::ReadUserData), stored);
    QCOMPARE(s.document.getSampling().toRawData().toHex(), userSampling().toRawData().toHex());
    QVERIFY(buttonsEnabled(*s.dialog));
}

// Dialogs and labels are widgets and need a full QApplication, which the guiless variant of this
// macro does not create.
QTEST_MAIN(tst_Tarsil1Calibration)
#include "tst_Tarsil1Calibration.moc"
