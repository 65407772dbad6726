// The Generic supply calibration dialog against the simulated supply of both models: each
// step's state reads, computed word, block write and read-back and restored set point; the
// block of the selected polarity; declined questions; steps that cannot be finished.
#include "CalibrationTestSupport.h"
#include "QuorinFrontEndTestSupport.h"
#include "TestCalibrationInput.h"
#include "TestDialogs.h"
#include "TestWait.h"

#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/calibration/Tarsil_QuorinGeneric_CalibrateDialog.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"

#include "device/DeviceProtocolSettings.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "sim/FtdiSimGenericCommands.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

using CalibrationTestSupport::buttonsEnabled;
using QuorinFrontEndTestSupport::ConnectedSupply;

typedef QuorinDriver_Generic_CommRequest Op;
typedef Tarsil_QuorinGeneric_CalibrateDialog Dialog;
typedef CalibrationTestSupport::PostLog<Tarsil_QuorinGeneric_RequestDispatcher> Dispatcher;

namespace {

const int Timeout = TestWait::LimitMs;

// What the simulated supply measures: raw voltage and current with the output off and on,
// and a DAC word that moves by 10 for the first reads and then stays.
struct Meter
{
    std::atomic<int> voltageOff{0};
    std::atomic<int> voltageOn{0};
    std::atomic<int> currentOff{0};
    std::atomic<int> currentOn{0};
    std::atomic<int> movingReads{0};
    std::atomic<int> reads{0};
};

// A simulated Generic supply of the serial's model, connected, with its Document read and a
// calibration dialog on it.
struct Simulated
{
    explicit Simulated(const char* serial, int polarity = 0)
        : supply(QString::fromLatin1(serial)), meter(std::make_shared<Meter>()),
          dispatcher(boost::make_shared<Dispatcher>())
    {
        const DeviceProductId model = supply.connection->productId();
        const std::shared_ptr<Meter> m = meter;
        installGenericCommands(*supply.instrument, model,
                               [m](bool on, const QByteArray&, int* voltage, int* current, int* dac) {
                                   *voltage = on ? m->voltageOn : m->voltageOff;
                                   *current = on ? m->currentOn : m->currentOff;
                                   *dac = 1000 + 10 * std::min(m->reads++, int(m->movingReads));
                               });
        document.setModel(model);
        dispatcher->setConnection(supply.connection.get());
        dispatcher->setDocument(&document);
        document.readAllFromDevice(dispatcher);
        // Read once the dispatcher has taken every reply (through the event relay).
        read = QTest::qWaitFor([this] { return dispatcher->commands.size() > 0 && !dispatcher->isPending(&document); },
                               Timeout);
        // Each poll then starts from a DAC word far from the supply's.
        document.getSupplyState().setValue(QuorinDriver_Generic_SupplyState::DacValue, 0);
        document.getPolarity().setValue(QuorinDriver_Generic_Polarity::Polarity, polarity);
        document.getVoltage().setValue(QuorinDriver_Generic_Voltage::Voltage, 150);
        document.getVoltage().setValue(QuorinDriver_Generic_Voltage::CurrentLimit, 300);
        dialog.reset(new Dialog(nullptr, &document, dispatcher));
        dispatcher->commands.clear();
        dispatcher->requests.clear();
        meter->reads = 0;
    }

    DeviceProductId model() const { return supply.connection->productId(); }
    int command(int operation) const { return quint8(Op::commandFor(operation, model())); }

    // The operations posted since the dialog opened.
    QList<int> operations() const
    {
        QList<int> types;
        for (const DeviceICommRequestPtr& request : dispatcher->requests) {
            for (int type = Op::SetVoltage; type <= Op::GetSupplyState; ++type) {
                if (request->isType(type))
                    types << type;
            }
        }
        return types;
    }

    QByteArray lastPayload(int operation) const
    {
        QByteArray payload;
        for (const DeviceICommRequestPtr& request : dispatcher->requests) {
            if (request->isType(operation))
                payload = request->payload();
        }
        return payload;
    }

    QByteArray documentSetPoint(const QuorinDriver_Generic_UserData& block)
    {
        return document.getVoltage().toRawData(block);
    }

    ConnectedSupply supply;
    std::shared_ptr<Meter> meter;
    Tarsil_QuorinGeneric_Document document;
    boost::shared_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Dialog> dialog;
    bool read = false;
};

QuorinDriver_Generic_UserData& blockOf(Tarsil_QuorinGeneric_Document& document, int polarity)
{
    if (!document.getModel().hasPolarity())
        return document.getUserData();
    return polarity ? document.getNegativeUserData() : document.getPositiveUserData();
}

void run(Dialog& dialog, int kind)
{
    switch (kind) {
    case Dialog::VoltageZero:
        dialog.runSupplyZeroCalibration();
        break;
    case Dialog::VoltageScale:
        dialog.runSupplyScaleCalibration();
        break;
    case Dialog::CurrentZero:
        dialog.runCurrentZeroCalibration();
        break;
    case Dialog::CurrentCompensation:
        dialog.runCurrentCompensateCalibration();
        break;
    default:
        dialog.runCurrentScaleCalibration();
        break;
    }
}

} // namespace

class tst_GenericCalibration : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { DeviceProtocolSettings::instance().restoreDefaults(); }

    void factoryOutputOffAndResults();
    void stepsOnTheSimulatedSupply_data();
    void stepsOnTheSimulatedSupply();
    void declinedVoltageQuestionSwitchesTheOutputOff();
    void declinedResistanceQuestionSendsNothing();
    void unfinishedStepWritesNothing_data();
    void unfinishedStepWritesNothing();
};

void tst_GenericCalibration::factoryOutputOffAndResults()
{
    Simulated s("ZKah02501", 1);
    QVERIFY(s.read);
    CalibrationDialogFactory::Targets targets;
    targets.genericDocument = &s.document;
    targets.genericDispatcher = s.dispatcher;
    QCOMPARE(CalibrationDialogFactory::create(false, CalibrationDialogFactory::Generic, nullptr, targets),
             static_cast<QDialog*>(nullptr));
    QVERIFY(s.dispatcher->commands.isEmpty());

    // The dialog of a two-polarity supply set to negative works on the negative block.
    s.document.getNegativeUserData().setVoltageGain(12.3456);
    s.document.getNegativeUserData().setVoltageOffset(-7.5);
    s.document.getNegativeUserData().setCurrentGain(2.0);
    s.document.getNegativeUserData().setCurrentOffset(3.2);
    s.document.getNegativeUserData().setCurrentCompensation(0.25);
    std::unique_ptr<QDialog> created(
        CalibrationDialogFactory::create(true, CalibrationDialogFactory::Generic, nullptr, targets));
    Dialog* dialog = qobject_cast<Dialog*>(created.get());
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Calibration"));
    QCOMPARE(dialog->width(), 500);
    QVERIFY(buttonsEnabled(*dialog, 5));
    // Opening the dialog switches the output off.
    QCOMPARE(s.operations(), QList<int>{Op::OutputOff});

    const double sense = 1.0 / (0.25 * 12.345 / 2.0);
    QCOMPARE(dialog->voltageText(), QStringLiteral("<b>Scale: </b>12.3450<br/><b>Offset: </b>-7.5000"));
    QCOMPARE(dialog->currentText(), QStringLiteral("<b>Scale: </b>2.0000<br/><b>Sense resistor [MOhm]: </b>%1<br/>"
                                                   "<b>Offset: </b>3.2000")
                                        .arg(sense, 0, 'f', 6));
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(dialog->voltageText()));
    QVERIFY(texts.contains(dialog->currentText()));
}

void tst_GenericCalibration::stepsOnTheSimulatedSupply_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("answer");
    QTest::addColumn<int>("movingReads");
    QTest::addColumn<int>("stateReads");
    QTest::addColumn<double>("expected");

    // The single-polarity model: Vcal 2500 V, default gains 7.588 codes per volt and 30.36
    // codes per microampere. Readings: 37 volt codes and -12 current codes with the output off,
    // 18000 volt codes and 900 current codes with it on.
    QTest::newRow("voltage zero") << QByteArray("ZKah01901") << 0 << int(Dialog::VoltageZero) << 0.0 << 0 << 1
                                  << 37.0;
    QTest::newRow("voltage scale") << QByteArray("ZKah01901") << 0 << int(Dialog::VoltageScale) << 2400.0 << 0 << 1
                                   << 18000.0 / 2400.0;
    QTest::newRow("current zero") << QByteArray("ZKah01901") << 0 << int(Dialog::CurrentZero) << 0.0 << 0 << 1
                                  << -12.0;
    // Until stable: the DAC word moves for three reads, then five reads within 4 of the one
    // before end the poll.
    QTest::newRow("compensation") << QByteArray("ZKah01901") << 0 << int(Dialog::CurrentCompensation) << 0.0 << 3
                                  << 9 << 900.0 / (2500 * 7.588);
    // A DAC word that never settles: the poll gives up waiting after 100 reads and the last
    // one counts.
    QTest::newRow("compensation, never settles") << QByteArray("ZKah01901") << 0 << int(Dialog::CurrentCompensation)
                                                 << 0.0 << 1000 << 100 << 900.0 / (2500 * 7.588);
    QTest::newRow("current scale") << QByteArray("ZKah01901") << 0 << int(Dialog::CurrentScale) << 50.0 << 0 << 6
                                   << 900.0 / (2500 / 50.0);
    // The two-polarity model (Vcal 1000 V) with negative output: the negative block.
    QTest::newRow("voltage scale, negative") << QByteArray("ZKah02501") << 1 << int(Dialog::VoltageScale) << 990.0
                                             << 0 << 1 << 18000.0 / 990.0;
    QTest::newRow("compensation, positive") << QByteArray("ZKah02501") << 0 << int(Dialog::CurrentCompensation)
                                            << 0.0 << 0 << 6 << 900.0 / (1000 * 18.86);
}

void tst_GenericCalibration::stepsOnTheSimulatedSupply()
{
    QFETCH(QByteArray, serial);
    QFETCH(int, polarity);
    QFETCH(int, kind);
    QFETCH(double, answer);
    QFETCH(int, movingReads);
    QFETCH(int, stateReads);
    QFETCH(double, expected);

    TestDialogs dialogs;
    TestCalibrationInput input;
    input.answers << answer;
    Simulated s(serial.constData(), polarity);
    QVERIFY(s.read);
    s.meter->voltageOff = 37;
    s.meter->voltageOn = 18000;
    s.meter->currentOff = -12;
    s.meter->currentOn = 900;
    s.meter->movingReads = movingReads;

    const bool twoPolarity = s.document.getModel().hasPolarity();
    QuorinDriver_Generic_UserData& block = blockOf(s.document, polarity);
    const QuorinDriver_Generic_UserData before = block;
    // The block of the other polarity is left alone.
    QuorinDriver_Generic_UserData other = blockOf(s.document, !polarity);
    if (twoPolarity) {
        other.setVoltageGain(1.0);
        blockOf(s.document, !polarity) = other;
    }
    QuorinDriver_Generic_UserData wanted = before;
    switch (kind) {
    case Dialog::VoltageZero:
        wanted.setVoltageOffset(expected);
        break;
    case Dialog::VoltageScale:
        wanted.setVoltageGain(expected);
        break;
    case Dialog::CurrentZero:
        wanted.setCurrentOffset(expected);
        break;
    case Dialog::CurrentCompensation:
        wanted.setCurrentCompensation(expected);
        break;
    default:
        wanted.setCurrentGain(expected);
        break;
    }
    QVERIFY(wanted.toRawData() != before.toRawData());

    run(*s.dialog, kind);
    QVERIFY(!s.dialog->isRunning());
    QCOMPARE(dialogs.messages, QStringList());
    QVERIFY(buttonsEnabled(*s.dialog, 5));
    QCOMPARE(s.meter->reads.load(), stateReads);

    // Output off, then exactly one block write and one read-back, then the Document's set
    // point under the new block.
    const int write = !twoPolarity ? Op::SetUserData : polarity ? Op::SetNegativeUserData : Op::SetPositiveUserData;
    const int readBack = !twoPolarity ? Op::GetUserData : polarity ? Op::GetNegativeUserData : Op::GetPositiveUserData;
    QList<int> operations;
    if (kind == Dialog::VoltageZero || kind == Dialog::CurrentZero)
        operations << Op::OutputOff;
    else
        operations << Op::SetVoltage << Op::OutputOn;
    for (int i = 0; i < stateReads; ++i)
        operations << Op::GetSupplyState;
    operations << Op::OutputOff << write << readBack << Op::SetVoltage;
    QCOMPARE(s.operations(), operations);
    QCOMPARE(s.lastPayload(write).toHex(), wanted.toRawData().toHex());
    QCOMPARE(s.lastPayload(Op::SetVoltage).toHex(), s.documentSetPoint(wanted).toHex());
    if (kind == Dialog::VoltageScale) {
        // Switched on at the calibration voltage under the model's nominal voltage gain.
        QuorinDriver_Generic_UserData nominal = before;
        nominal.resetVoltageGain(s.model());
        QuorinDriver_Generic_Voltage calibration;
        calibration.setValue(QuorinDriver_Generic_Voltage::Voltage, s.document.getModel().calibrationVoltage());
        calibration.setValue(QuorinDriver_Generic_Voltage::CurrentLimit, 100);
        QCOMPARE(s.dispatcher->requests.first()->payload().toHex(), calibration.toRawData(nominal).toHex());
    }

    // The read-back brings the supply's block into the Document; a fresh read shows that the
    // supply holds it.
    QTRY_COMPARE_WITH_TIMEOUT(block.toRawData().toHex(), wanted.toRawData().toHex(), Timeout);
    block = QuorinDriver_Generic_UserData(s.model());
    s.dispatcher->sendOperation(readBack);
    QTRY_COMPARE_WITH_TIMEOUT(block.toRawData().toHex(), wanted.toRawData().toHex(), Timeout);
    if (twoPolarity)
        QCOMPARE(blockOf(s.document, !polarity).toRawData(), other.toRawData());
}

void tst_GenericCalibration::declinedVoltageQuestionSwitchesTheOutputOff()
{
    TestCalibrationInput input;
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    const QByteArray block = s.document.getUserData().toRawData();
    s.dialog->runSupplyScaleCalibration();
    QCOMPARE(input.asked, QStringList{"Supply V-scale calibration | Voltage [V] | 0 | 0..3000 | 1"});
    // Switched on at the calibration voltage for the question, then off again and back to the
    // Document's set point; nothing measured, nothing written.
    QCOMPARE(s.operations(), (QList<int>{Op::SetVoltage, Op::OutputOn, Op::OutputOff, Op::SetVoltage}));
    QCOMPARE(s.lastPayload(Op::SetVoltage), s.documentSetPoint(s.document.getUserData()));
    QCOMPARE(s.document.getUserData().toRawData(), block);
    QVERIFY(!s.dialog->isRunning());
    QVERIFY(buttonsEnabled(*s.dialog, 5));

    // The supply reports its output off.
    s.document.getSupplyState().setValue(QuorinDriver_Generic_SupplyState::OutputOn, true);
    DeviceICommRequestPtr request;
    s.dispatcher->sendOperation(Op::GetSupplyState, QByteArray(), nullptr, &request);
    QVERIFY(s.dispatcher->waitForReply(request, Timeout));
    QCOMPARE(s.document.getSupplyState().value(QuorinDriver_Generic_SupplyState::OutputOn).toBool(), false);
}

void tst_GenericCalibration::declinedResistanceQuestionSendsNothing()
{
    TestCalibrationInput input;
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    s.dialog->runCurrentScaleCalibration();
    QCOMPARE(input.asked, QStringList{"Supply I-scale calibration | Resistance [MOhm] | 1 | 10..200 | 3"});
    QVERIFY(TestWait::passTimers(50));
    QVERIFY(s.dispatcher->commands.isEmpty());
}

void tst_GenericCalibration::unfinishedStepWritesNothing_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("switchedOn");

    QTest::newRow("state read not posted")
        << "fail" << int(Dialog::CurrentScale) << "could not be requested (No device is open)" << true;
    QTest::newRow("state read refused")
        << "refuse" << int(Dialog::CurrentCompensation) << "state could not be read" << true;
    QTest::newRow("state never reported") << "swallow" << int(Dialog::VoltageZero) << "did not report its state within"
                                          << false;
    QTest::newRow("reference of 0 V") << "reference" << int(Dialog::VoltageScale) << "reference of 0 V" << true;
    QTest::newRow("voltage gain of 0") << "gain" << int(Dialog::CurrentCompensation) << "no usable value" << true;
}

void tst_GenericCalibration::unfinishedStepWritesNothing()
{
    QFETCH(QString, trouble);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(bool, switchedOn);

    TestDialogs dialogs;
    TestCalibrationInput input;
    input.answers << (trouble == "reference" ? 0.0 : 20.0);
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    s.meter->voltageOn = 18000;
    s.meter->currentOn = 900;
    const int stateRead = s.command(Op::GetSupplyState);
    if (trouble == "fail") {
        s.dispatcher->fates[stateRead] = Dispatcher::Fail;
    } else if (trouble == "refuse") {
        s.supply.instrument->setHandler(quint8(stateRead), [](const FtdiSimPacketInstrument::Request&) {
            return FtdiSimPacketInstrument::Reply::answer(QByteArray(), 1);
        });
    } else if (trouble == "swallow") {
        s.dispatcher->fates[stateRead] = Dispatcher::Swallow;
        DeviceProtocolSettings::instance().replyTimeoutMs = 200;
    }
    else if (trouble == "gain")
        s.document.getUserData().setVoltageGain(0.0);
    const QByteArray block = s.document.getUserData().toRawData();

    QElapsedTimer timer;
    timer.start();
    run(*s.dialog, kind);
    const qint64 elapsed = timer.elapsed();

    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages[0].startsWith("2 Calibration: "), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].contains(message), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].endsWith("Nothing was written to the instrument."), qPrintable(dialogs.messages[0]));
    // One state read only: a read that could not be posted ends the poll without waiting for
    // the bound, and one that never comes back ends it after the bound (shortened here).
    if (trouble == "fail" || trouble == "swallow" || trouble == "refuse")
        QCOMPARE(s.dispatcher->count(stateRead), 1);
    if (trouble == "fail")
        QVERIFY2(elapsed < Dialog::stateReplyTimeoutMs(), qPrintable(QString::number(elapsed)));
    if (trouble == "swallow")
        QVERIFY(elapsed >= Dialog::stateReplyTimeoutMs());
    QVERIFY(elapsed < Timeout);

    QList<int> written;
    for (int operation : s.operations()) {
        if (operation == Op::SetUserData || operation == Op::GetUserData)
            written << operation;
    }
    QCOMPARE(written, QList<int>());
    QCOMPARE(s.document.getUserData().toRawData(), block);
    QVERIFY(!s.dialog->isRunning());
    QVERIFY(buttonsEnabled(*s.dialog, 5));
    if (switchedOn) {
        // The output the step switched on goes off, and the Document's set point is back.
        QCOMPARE(s.operations().mid(s.operations().size() - 2), (QList<int>{Op::OutputOff, Op::SetVoltage}));
        QCOMPARE(s.lastPayload(Op::SetVoltage), s.documentSetPoint(s.document.getUserData()));
    } else {
        QCOMPARE(s.operations().last(), int(Op::GetSupplyState));
    }
}

QTEST_MAIN(tst_GenericCalibration)
#include "tst_GenericCalibration.moc"
