// The Alto calibration dialog, headless (samples handed in by the test): the ADC, supply-voltage
// and supply-current procedures with their run counts, computed words and the order of what is
// sent; questions declined with the output on; measurements that cannot be used. Then every
// procedure whole against the simulated supply.
#include "CalibrationTestSupport.h"
#include "FrontEndTestSupport.h"
#include "QuorinFrontEndTestSupport.h"
#include "TestCalibrationInput.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/calibration/Tarsil_QuorinAlto_CalibrateDialog.h"

#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "device/DeviceDriver.h"
#include "plot/PlotDataStream.h"
#include "sim/FtdiSimAltoCommands.h"

#include <QPushButton>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

using namespace FrontEndTestSupport;

namespace {

// A sampling setup that differs from what a calibration run uses, for instance 777 samples against
// 500. A procedure that left its own sampling in the Document would therefore show up when the
// tests compare the two at the end.
QuorinDriver_Alto_Sampling userSampling()
{
    QuorinDriver_Alto_Sampling s;
    s.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 6);
    s.setValue(QuorinDriver_Alto_Sampling::ADC1Range, 2);
    s.setValue(QuorinDriver_Alto_Sampling::SampleSources, 1);
    s.setValue(QuorinDriver_Alto_Sampling::SampleCount, 777);
    return s;
}

bool buttonsEnabled(const QDialog& dialog)
{
    return CalibrationTestSupport::buttonsEnabled(dialog, 10);
}

struct Headless
    : CalibrationTestSupport::HeadlessDialog<Tarsil_QuorinAlto_Document, Tarsil_QuorinAlto_RequestDispatcher,
                                             Tarsil_QuorinAlto_StreamInterpreter, Tarsil_QuorinAlto_CalibrateDialog>
{
    // The Document is filled before open(), so the dialog starts from the user's settings. The 120
    // V set point differs from the voltages the procedures apply, which lets a test recognise its
    // return in the sent commands.
    Headless()
    {
        document.getSampling() = userSampling();
        document.getVoltage().setValue(QuorinDriver_Alto_Voltage::Voltage, 120.0);
        open();
        // Opening the dialog already sends command 27; dropping it here makes the log begin with
        // the first command of the procedure under test.
        dispatcher->sent.clear();
    }

    // Waits for the dialog's next run and ends it with n samples (500 unless given) of the
    // value on each calibrator key.
    bool play(const QMap<int, double>& values, int n = 500)
    {
        // Without a new run there is nothing to feed; the false result fails the QVERIFY around
        // the call.
        if (!nextRun())
            return false;
        // All keys get their samples before the stream stops, because the stop is what ends the
        // run. With n = 300 the dialog sees a run that ended after 300 of 500, and with n = 0 one
        // without samples.
        for (auto it = values.begin(); it != values.end(); ++it)
            dialog->addCalibrationSamples(it.key(), QVector<double>(n, it.value()));
        stream.stop();
        return true;
    }

    // The commands sent, without the start commands of the runs.
    QStringList commands() const
    {
        // A logged line is a two-digit hex code, a space and the payload, so "27 -" becomes "27".
        // Codes 22 and 29 are left out, which keeps the expected lists independent of the number
        // of runs; tests check that through runs.
        QStringList codes;
        for (const QString& line : dispatcher->sent) {
            const QString code = line.left(2);
            if (code != "22" && code != "29")
                codes << code;
        }
        return codes;
    }

    // Encodes the Document's voltage with the user data as it stands at the moment of the call.
    // Call it after the procedure has ended: a new voltage gain then enters the expected bytes as
    // well.
    QString documentSetPoint()
    {
        return QString::fromLatin1(
            document.getVoltage().toRawData(document.getUserData(), document.getPolarity()).toHex());
    }
};

typedef CalibrationTestSupport::PostLog<Tarsil_QuorinAlto_RequestDispatcher> LoggedDispatcher;

// A simulated Alto whose ADC inputs, output voltage and output current read constant words,
// connected, streaming to the data stream, with a calibration dialog on it.
struct Simulated
{
    // The dialog comes last, once the Document has its settings and the dispatcher, interpreter
    // and stream are linked. A failed connection doesn't stop the constructor, so a test must
    // check supply.connected before it uses the driver.
    Simulated(int adc1, int adc2, int voltage, int current)
        : supply(QStringLiteral("ZKah01701")),
          dispatcher(boost::make_shared<LoggedDispatcher>()),
          interpreter(boost::make_shared<Tarsil_QuorinAlto_StreamInterpreter>())
    {
        sim = installAltoCommands(*supply.instrument);
        // The four words are captured by value, since the signal function is called long after the
        // constructor has returned. Any channel other than 1, 2 and 0x80 reads the current word.
        sim->setSignal([=](int channel, int, int) {
            return channel == 1 ? adc1 : channel == 2 ? adc2 : channel == 0x80 ? voltage : current;
        });
        dispatcher->setConnection(supply.connection.get());
        dispatcher->setDocument(&document);
        stream.setDispatcher(dispatcher);
        stream.setInterpreter(interpreter);
        if (supply.connected)
            supply.connection->driver()->registerStreamReceiver(0, &stream, 0);
        document.getSampling() = userSampling();
        document.getVoltage().setValue(QuorinDriver_Alto_Voltage::Voltage, 120.0);
        dialog.reset(new Tarsil_QuorinAlto_CalibrateDialog(nullptr, &document, dispatcher, &stream, interpreter));
    }
    // The dialog goes first because it was given plain pointers to the Document and the stream.
    // The driver must also forget the stream here: members are destroyed in reverse order, so the
    // stream would otherwise be gone while the supply still held its address.
    ~Simulated()
    {
        dialog.reset();
        if (supply.connected)
            supply.connection->driver()->unregisterStreamReceiver(0, 0);
    }

    // Declared first and so destroyed last: the dispatcher keeps a plain pointer to this
    // connection, and the stream is registered with its driver.
    QuorinFrontEndTestSupport::ConnectedSupply supply;
    boost::shared_ptr<FtdiSimAltoStream> sim;
    Tarsil_QuorinAlto_Document document;
    boost::shared_ptr<LoggedDispatcher> dispatcher;
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter;
    PlotDataStream stream;
    std::unique_ptr<Tarsil_QuorinAlto_CalibrateDialog> dialog;
};

} // namespace

class tst_AltoCalibration : public QObject
{
    Q_OBJECT

private slots:
    void factoryTablesAndOutputOff();
    void adcScaleProcedure();
    void adcZeroProcedure();
    void supplyVoltageScaleProcedure();
    void declinedVoltageQuestionSwitchesTheOutputOff();
    void declinedResistanceQuestionSendsNothing();
    void currentProcedures();
    void unusableMeasurementWritesNothing_data();
    void unusableMeasurementWritesNothing();
    void proceduresOnTheSimulatedSupply_data();
    void proceduresOnTheSimulatedSupply();
};

// Checks that the factory creates a dialog only when its first argument is true, and that a
// refused call sends nothing. The second half builds a dialog directly and reads its tables as
// HTML text.
void tst_AltoCalibration::factoryTablesAndOutputOff()
{
    Headless h;
    CalibrationDialogFactory::Targets targets;
    targets.stream = &h.stream;
    targets.altoDocument = &h.document;
    targets.altoDispatcher = h.dispatcher;
    targets.altoInterpreter = h.interpreter;
    QCOMPARE(CalibrationDialogFactory::create(false, CalibrationDialogFactory::Alto, nullptr, targets),
             static_cast<QDialog*>(nullptr));
    QVERIFY(h.dispatcher->sent.isEmpty());
    std::unique_ptr<QDialog> dialog(CalibrationDialogFactory::create(true, CalibrationDialogFactory::Alto, nullptr, targets));
    QVERIFY(qobject_cast<Tarsil_QuorinAlto_CalibrateDialog*>(dialog.get()));
    // Opening the dialog switches the output off.
    QCOMPARE(h.dispatcher->sent, QStringList{"27 -"});
    // Closes the first dialog before a second one is built on the same Document, dispatcher and
    // stream.
    dialog.reset();

    // Indices count from 0, so ADC 1 and range 3 must appear in the last row, ADC2-50mV. The value
    // 42.0 tells that cell from the others, which would also match if rows or columns were swapped
    // while all offsets were 0.
    h.document.getUserData().setAdcOffset(1, 3, 0, 42.0);
    Tarsil_QuorinAlto_CalibrateDialog d(nullptr, &h.document, h.dispatcher, &h.stream, h.interpreter);
    const QString zero = d.zeroTableText();
    QVERIFY(zero.startsWith("<table border=\"0\"><tr><th/><th>500u</th></tr><tr><td>ADC1-5V\t</td><td>0.0</td></tr>"));
    QVERIFY(zero.endsWith("<tr><td>ADC2-50mV\t</td><td>42.0</td></tr></table>"));
    QVERIFY(d.scaleTableText().contains("<tr><td>ADC2-1V\t</td><td>1.0000</td></tr>"));
    QVERIFY(d.supplyVoltageText().startsWith("<b>Scale: </b>"));
    QVERIFY(d.supplyVoltageText().contains("<br/><b>Offset: </b>"));
    QVERIFY(d.supplyCurrentText().contains("<b>Sense resistor [MOhm]: </b>"));
}

// One reference voltage serves both ADCs in a single run. The gain is volts per count: 0.9 V over
// a mean of 3000 counts gives 0.0003 for the first ADC, and over 1800 counts 0.0005 for the
// second.
void tst_AltoCalibration::adcScaleProcedure()
{
    TestCalibrationInput input;
    input.answers << 0.9;
    Headless h;
    h.dialog->runADCScale1VCalibration();
    // The question has been asked and answered by the time the call returns, which is why the
    // answer is queued beforehand and this check needs no wait.
    QCOMPARE(input.asked, QStringList{"Scale calibration | Voltage [V] | 0 | -1..1 | 3"});
    QVERIFY(h.play({{0, 3000.0}, {1, 1800.0}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    // Gives a surplus run or a late command time to appear, so that the counts and lists checked
    // below are final.
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 1);
    QuorinDriver_Alto_UserData expected;
    expected.setAdcGain(0, 1, 0, 0.9 / 3000);
    expected.setAdcGain(1, 1, 0, 0.9 / 1800);
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    // The block is written with 25 and then read back with 45. No output command appears, as this
    // procedure leaves the supply's output alone.
    QCOMPARE(h.commands(), (QStringList{"25", "45"}));
    QCOMPARE(h.dispatcher->sent.filter(QRegularExpression("^25 ")),
             QStringList{"25 " + expected.toRawData().toHex() + " -"});
    // Both sides are encoded with the same default user data and polarity, so that only a
    // difference in the sampling itself can make them unequal, not the gains just calibrated.
    QCOMPARE(h.document.getSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex(),
             userSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

// Feeds each run a different value, so the stored offset tells which run it came from. Taking a
// run that should be thrown away would be off by at least one count.
void tst_AltoCalibration::adcZeroProcedure()
{
    Headless h;
    h.dialog->runADCZeroCalibration();
    // Seven runs: range 0 once, ranges 1 to 3 twice with the first of each pair thrown away.
    for (int i = 0; i < 7; ++i)
        QVERIFY(h.play({{0, 100.0 + i}, {1, -20.0 - i}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 7);
    QuorinDriver_Alto_UserData expected;
    expected.resetAdcOffsets();
    for (int range = 0; range < 4; ++range) {
        // Range 0 uses run 0, and range r from 1 upwards uses run 2r, the second of its pair.
        // Range 2 is measured in runs 3 and 4, so its offsets are 104 and -24.
        const int run = range == 0 ? 0 : 2 * range;
        expected.setAdcOffset(0, range, 0, 100.0 + run);
        expected.setAdcOffset(1, range, 0, -20.0 - run);
    }
    QCOMPARE(h.document.getUserData().toRawData().toHex(), expected.toRawData().toHex());
    QCOMPARE(h.commands(), (QStringList{"25", "45"}));
}

// The voltage gain is counts per volt, the inverse of the ADC gain: 5000 counts at a measured 490
// V give about 10.2. The typed reading counts here, not the nominal voltage.
void tst_AltoCalibration::supplyVoltageScaleProcedure()
{
    TestCalibrationInput input;
    input.answers << 490.0;
    Headless h;
    h.dialog->runSupplyScaleCalibration();
    QCOMPARE(input.asked, QStringList{"Supply scale calibration | Voltage [V] | 0 | 0..1000 | 1"});
    QVERIFY(h.play({{3, 5000.0}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 1);
    QuorinDriver_Alto_UserData expected;
    expected.setVoltageGain(5000.0 / 490.0);
    QCOMPARE(h.document.getUserData().voltageGain(), expected.voltageGain());
    // The output is switched off with 27 before the block is written with 25. The closing 20 and
    // 21 come after the write, so the user's set point is sent in words that follow the new gain.
    QCOMPARE(h.commands(), (QStringList{"20", "21", "26", "27", "25", "45", "20", "21"}));
    // The first command 20 carries the voltage used for calibrating; only the last one must equal
    // the Document's set point.
    QCOMPARE(h.dispatcher->sent.filter(QRegularExpression("^20 ")).last(), "20 " + h.documentSetPoint() + " -");
    QVERIFY(buttonsEnabled(*h.dialog));
}

// No answer is queued, so the question counts as declined. It is asked with the output already on,
// which is why declining must still send commands: leaving at once would keep the calibration
// voltage on the output.
void tst_AltoCalibration::declinedVoltageQuestionSwitchesTheOutputOff()
{
    TestCalibrationInput input;
    Headless h;
    const QByteArray block = h.document.getUserData().toRawData();
    h.dialog->runSupplyScaleCalibration();
    QVERIFY(TestWait::passTimers(50));
    QCOMPARE(h.runs, 0);
    // Switched on at the nominal 500 V for the question, then off again and back to the
    // Document's set point.
    QCOMPARE(h.commands(), (QStringList{"20", "21", "26", "27", "20", "21"}));
    QCOMPARE(h.dispatcher->sent.filter(QRegularExpression("^20 ")).last(), "20 " + h.documentSetPoint() + " -");
    // Compares the whole block with the copy taken before the procedure, so a change to any field
    // is noticed.
    QCOMPARE(h.document.getUserData().toRawData(), block);
    QVERIFY(buttonsEnabled(*h.dialog));
}

// The load resistance is asked for before the output is switched on, so declining has nothing to
// undo. The check uses the raw log instead of commands(), which would hide a run that was started
// by mistake.
void tst_AltoCalibration::declinedResistanceQuestionSendsNothing()
{
    TestCalibrationInput input;
    Headless h;
    h.dialog->runCurrentScaleCalibration();
    QCOMPARE(input.asked, QStringList{"Supply scale calibration | Resistance [MOhm] | 1 | 1..10 | 3"});
    QVERIFY(TestWait::passTimers(50));
    QVERIFY(h.dispatcher->sent.isEmpty());
}

// Runs the three current procedures in sequence on one Document, because the scale procedure
// depends on the compensation stored before it. The single queued answer, 2 MOhm, is for the scale
// procedure; the other two ask nothing.
void tst_AltoCalibration::currentProcedures()
{
    TestCalibrationInput input;
    input.answers << 2.0;
    Headless h;
    // Compensation: the first run only settles, the second counts.
    h.dialog->runCurrentCompensateCalibration();
    // The 999 counts belong to the run that is thrown away. Were they averaged with the 300 of the
    // next run, the compensation would come out more than twice as large.
    QVERIFY(h.play({{4, 999.0}}));
    QVERIFY(h.play({{4, 300.0}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QCOMPARE(h.runs, 2);
    const double gain = h.document.getUserData().voltageGain();
    QuorinDriver_Alto_UserData expected = h.document.getUserData();
    // The compensation is the current reading per count of voltage setting: 300 counts divided by
    // the voltage gain times 2000 V.
    expected.setCurrentCompensation(300.0 / (gain * 2000.0));
    QCOMPARE(h.document.getUserData().rawCurrentCompensation(), expected.rawCurrentCompensation());
    QCOMPARE(h.commands(), (QStringList{"20", "21", "26", "27", "25", "45", "20", "21"}));

    // Clears the command log only; the run counter goes on counting through all three procedures.
    h.dispatcher->sent.clear();
    h.dialog->runCurrentScaleCalibration();
    QVERIFY(h.play({{4, 999.0}}));
    QVERIFY(h.play({{4, 2500.0}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    const QuorinDriver_Alto_UserData& data = h.document.getUserData();
    expected = data;
    // At 2000 V a load of 2 MOhm draws 1000 uA. The compensation stored above accounts for about
    // 300 of the 2500 counts, so about 2200 remain and the gain is near 2.2 counts per uA.
    expected.setCurrentGain((2500.0 - data.currentCompensation() * data.voltageGain() * 2000.0) / (2000.0 / 2.0));
    QCOMPARE(data.currentGain(), expected.currentGain());
    QCOMPARE(h.commands(), (QStringList{"20", "21", "26", "27", "25", "45", "20", "21"}));

    h.dispatcher->sent.clear();
    h.dialog->runCurrentZeroCalibration();
    // Unlike the other two, the zero procedure has no settling run: its first run already counts.
    QVERIFY(h.play({{4, 12.0}}));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    expected = h.document.getUserData();
    expected.setCurrentOffset(12.0);
    QCOMPARE(h.document.getUserData().currentOffset(), expected.currentOffset());
    // There is no 26 in this list, so the output is never switched on for the zero measurement. It
    // is switched off before the run and once more before the block is written.
    QCOMPARE(h.commands(), (QStringList{"27", "27", "25", "45", "20", "21"}));
    // Two runs for the compensation, two for the scale and one for the zero.
    QCOMPARE(h.runs, 5);
}

// Each row names a procedure, the samples and value of its counting run, a part of the expected
// message and the commands still allowed. No list contains 25, since a rejected measurement must
// not reach the supply's block.
void tst_AltoCalibration::unusableMeasurementWritesNothing_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("value");

    QTest::newRow("supply zero, no samples") << "supplyZero" << 0 << "no samples" << QStringList{"27"} << 100.0;
    QTest::newRow("ADC scale, early end") << "adcScale" << 300 << "ended after 300 of 500" << QStringList{} << 100.0;
    // A mean of 0 would have to divide the 1.0 V reference by zero, so the run is rejected
    // although all 500 samples arrived.
    QTest::newRow("ADC scale, mean of 0") << "adcScale" << 500 << "mean of 0 counts" << QStringList{} << 0.0;
    // Procedures that switch the output on must switch it off and restore the set point even when
    // they fail, hence the 27, 20 and 21 at the end.
    QTest::newRow("compensation, early end") << "compensation" << 10 << "ended after 10 of 500"
                                             << QStringList{"20", "21", "26", "27", "20", "21"} << 100.0;
    // Here the samples are fine and the typed reference is not: 100 counts over 0 V gives no gain.
    QTest::newRow("supply scale, reference 0") << "supplyScaleZero" << 500 << "reference of 0 V"
                                               << QStringList{"20", "21", "26", "27", "20", "21"} << 100.0;
}

void tst_AltoCalibration::unusableMeasurementWritesNothing()
{
    QFETCH(QString, procedure);
    QFETCH(int, samples);
    QFETCH(QString, message);
    QFETCH(QStringList, commands);
    QFETCH(double, value);

    TestDialogs dialogs;
    TestCalibrationInput input;
    Headless h;
    // Makes the block differ from the defaults, so that a procedure resetting it on failure is
    // caught as well as one storing a bad result.
    h.document.getUserData().setAdcOffset(0, 0, 0, 5.0);
    const QByteArray block = h.document.getUserData().toRawData();
    // Every calibrator key used by these procedures gets the same value, so one map serves all
    // rows.
    const QMap<int, double> values{{0, value}, {1, value}, {3, value}, {4, value}};
    if (procedure == "supplyZero") {
        h.dialog->runSupplyZeroCalibration();
    } else if (procedure == "adcScale") {
        input.answers << 1.0;
        h.dialog->runADCScale5VCalibration();
    } else if (procedure == "compensation") {
        h.dialog->runCurrentCompensateCalibration();
        // The settling run is played in full, so that the row's short sample count hits the second
        // run, the one that is evaluated.
        QVERIFY(h.play(values));
    } else {
        input.answers << 0.0;
        h.dialog->runSupplyScaleCalibration();
    }
    QVERIFY(h.play(values, samples));
    QTRY_VERIFY_WITH_TIMEOUT(!h.dialog->isRunning(), TestWait::LimitMs);
    QVERIFY(TestWait::passTimers(50));
    // Exactly one message: a failure must be reported, and must not be reported twice.
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages[0].startsWith("2 Calibration: "), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].contains(message), qPrintable(dialogs.messages[0]));
    QCOMPARE(h.commands(), commands);
    QCOMPARE(h.document.getUserData().toRawData(), block);
    QCOMPARE(h.document.getSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex(),
             userSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex());
    QVERIFY(buttonsEnabled(*h.dialog));
}

// Builds the complete expected block for each procedure by changing only the fields it may touch.
// Starting again from the defaults for each row means that a stray change to another field fails
// the comparison.
void tst_AltoCalibration::proceduresOnTheSimulatedSupply_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<double>("answer");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QByteArray>("block");

    // The supply reads ADC1 1200, ADC2 800, output voltage 5000 and output current 2500
    // counts; the block starts with the defaults.
    const QuorinDriver_Alto_UserData defaults;
    QuorinDriver_Alto_UserData b = defaults;
    // The simulated inputs read the same words in every range, so all four ranges end with the
    // same offsets. The seven runs are one for range 0 and two for each of the others.
    for (int range = 0; range < 4; ++range) {
        b.setAdcOffset(0, range, 0, 1200);
        b.setAdcOffset(1, range, 0, 800);
    }
    QTest::newRow("ADC zero") << "adcZero" << 0.0 << 7 << b.toRawData();
    b = defaults;
    // 0.15 V over 1200 counts is 0.000125 V per count, and over 800 counts 0.0001875. Index 2 is
    // the 200 mV range.
    b.setAdcGain(0, 2, 0, 0.15 / 1200);
    b.setAdcGain(1, 2, 0, 0.15 / 800);
    QTest::newRow("ADC scale 200 mV") << "adcScale200mV" << 0.15 << 1 << b.toRawData();
    b = defaults;
    b.setVoltageOffset(5000);
    QTest::newRow("supply zero") << "supplyZero" << 0.0 << 1 << b.toRawData();
    b = defaults;
    b.setVoltageGain(5000 / 490.0);
    QTest::newRow("supply scale") << "supplyScale" << 490.0 << 1 << b.toRawData();
    b = defaults;
    b.setCurrentOffset(2500);
    QTest::newRow("current zero") << "currentZero" << 0.0 << 1 << b.toRawData();
    // The current procedures throw their first run away.
    b = defaults;
    b.setCurrentCompensation(2500 / (defaults.voltageGain() * 2000.0));
    QTest::newRow("compensation") << "compensation" << 0.0 << 2 << b.toRawData();
    b = defaults;
    // 2000 V across 2 MOhm is 1000 uA, so 2500 counts give 2.5 counts per uA. The compensation
    // term is left out, which fits only as long as the default compensation is 0.
    b.setCurrentGain(2500 / (2000.0 / 2.0));
    QTest::newRow("current scale") << "currentScale" << 2.0 << 2 << b.toRawData();
}

// Runs one procedure from start to end with samples and replies coming from the simulated supply,
// then checks the order of the commands, the Document and finally what the supply itself has
// stored.
void tst_AltoCalibration::proceduresOnTheSimulatedSupply()
{
    QFETCH(QString, procedure);
    QFETCH(double, answer);
    QFETCH(int, runs);
    QFETCH(QByteArray, block);

    TestDialogs dialogs;
    TestCalibrationInput input;
    // Queued for each row; procedures that ask no question leave it unused.
    input.answers << answer;
    Simulated s(1200, 800, 5000, 2500);
    QVERIFY(s.supply.connected);
    // If the starting block already equalled the expected one, the comparisons below would pass
    // without any calibration.
    QVERIFY(block != s.document.getUserData().toRawData());
    // Drops what was logged while the dialog was being opened.
    s.dispatcher->commands.clear();

    Tarsil_QuorinAlto_CalibrateDialog& dialog = *s.dialog;
    // Each procedure name in the data table needs an entry here: QMap::value() returns a null
    // member pointer for an unknown name, and calling through that is undefined.
    const QMap<QString, void (Tarsil_QuorinAlto_CalibrateDialog::*)()> procedures{
        {"adcZero", &Tarsil_QuorinAlto_CalibrateDialog::runADCZeroCalibration},
        {"adcScale200mV", &Tarsil_QuorinAlto_CalibrateDialog::runADCScale200mVCalibration},
        {"supplyZero", &Tarsil_QuorinAlto_CalibrateDialog::runSupplyZeroCalibration},
        {"supplyScale", &Tarsil_QuorinAlto_CalibrateDialog::runSupplyScaleCalibration},
        {"currentZero", &Tarsil_QuorinAlto_CalibrateDialog::runCurrentZeroCalibration},
        {"compensation", &Tarsil_QuorinAlto_CalibrateDialog::runCurrentCompensateCalibration},
        {"currentScale", &Tarsil_QuorinAlto_CalibrateDialog::runCurrentScaleCalibration}};
    (dialog.*procedures.value(procedure))();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isRunning(), TestWait::LimitMs);
    QCOMPARE(dialogs.messages, QStringList());
    // The dialog can be finished while its last commands are still being worked off, so the driver
    // has to come to rest before the log is counted.
    QTRY_VERIFY_WITH_TIMEOUT(s.supply.connection->driver()->isIdle(), TestWait::LimitMs);

    // The runs, then exactly one block write and one read-back.
    QCOMPARE(s.dispatcher->count(0x22), runs);
    QCOMPARE(s.dispatcher->count(0x25), 1);
    QCOMPARE(s.dispatcher->count(0x45), 1);
    // The write must follow the last run start; a block written between runs would rest on an
    // incomplete measurement.
    QVERIFY(s.dispatcher->commands.indexOf(0x25) > s.dispatcher->commands.lastIndexOf(0x22));
    QCOMPARE(s.dispatcher->commands.indexOf(0x45), s.dispatcher->commands.indexOf(0x25) + 1);
    // The read-back replaces the Document's block when its reply arrives, so this comparison is
    // repeated until it holds or the limit passes.
    QTRY_COMPARE_WITH_TIMEOUT(s.document.getUserData().toRawData().toHex(), block.toHex(), TestWait::LimitMs);
    QCOMPARE(s.document.getSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex(),
             userSampling().toRawData(QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity()).toHex());
    QVERIFY(buttonsEnabled(dialog));

    // The supply holds the new block.
    s.document.getUserData() = QuorinDriver_Alto_UserData();
    // The Document has just been reset to the defaults, so the expected block can only come back
    // through the supply's reply to this read.
    s.dispatcher->sendCommand(0x45);
    QTRY_COMPARE_WITH_TIMEOUT(s.document.getUserData().toRawData().toHex(), block.toHex(), TestWait::LimitMs);
}

QTEST_MAIN(tst_AltoCalibration)
#include "tst_AltoCalibration.moc"
