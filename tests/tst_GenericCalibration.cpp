// The Generic supply calibration dialog against the simulated supply of both models: each
// step's state reads, computed word, block write and read-back and restored set point; the
// block of the selected polarity; declined questions; steps that cannot be finished; a state
// read answered late while other events go on, and a measurement ended by closing the dialog
// or by the connection's end.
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
#include <QPointer>
#include <QSet>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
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

    // Waits until the dialog's step has ended, allowing each of its state reads the whole
    // ceiling: a poll that never settles makes a hundred of them, 100 ms apart.
    bool stepEnds() const
    {
        while (dialog->isRunning()) {
            const int reads = meter->reads;
            if (!QTest::qWaitFor([&] { return !dialog->isRunning() || meter->reads != reads; }, Timeout))
                return false;
        }
        return true;
    }

    // Leaves the state reads unanswered until the test answers them, with neither the driver
    // nor the dialog giving up on one within the test's wait.
    void holdStateReads()
    {
        DeviceProtocolSettings::instance().replyTimeoutMs = Timeout;
        supply.instrument->setMuted(quint8(command(Op::GetSupplyState)), true);
        heldFrom = supply.instrument->requests().size();
    }

    // Waits until a held state read has reached the supply; its packet id, 0 if none came.
    quint32 heldStateRead() const
    {
        quint32 id = 0;
        const bool came = QTest::qWaitFor(
            [&] {
                const QList<FtdiSimPacketInstrument::Request> requests = supply.instrument->requests();
                for (int i = heldFrom; i < requests.size() && !id; ++i) {
                    if (requests[i].command == command(Op::GetSupplyState))
                        id = requests[i].id;
                }
                return id != 0;
            },
            Timeout);
        return came ? id : 0;
    }

    ConnectedSupply supply;
    std::shared_ptr<Meter> meter;
    Tarsil_QuorinGeneric_Document document;
    boost::shared_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Dialog> dialog;
    bool read = false;
    int heldFrom = 0;
};

QuorinDriver_Generic_UserData& blockOf(Tarsil_QuorinGeneric_Document& document, int polarity)
{
    if (!document.getModel().hasPolarity())
        return document.getUserData();
    return polarity ? document.getNegativeUserData() : document.getPositiveUserData();
}

// Handles the events posted to it and notes, at that moment, what the test wants to know.
class EventProbe : public QObject
{
public:
    std::function<bool()> look;
    bool handled = false;
    bool seen = false;

    // Posts an event to the probe and waits until it has been handled.
    bool postAndWait()
    {
        handled = false;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        return QTest::qWaitFor([this] { return handled; }, Timeout);
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        handled = true;
        seen = look && look();
        return true;
    }
};

// A state reply of the single-polarity supply: output off, the raw voltage given, no current,
// DAC word 1000, positive polarity.
QByteArray stateReply(int rawVoltage)
{
    QByteArray reply(1, '\0');
    for (int word : {rawVoltage, 0, 1000}) {
        reply.append(char(word & 0xff));
        reply.append(char((word >> 8) & 0xff));
    }
    reply.append('\0');
    return reply;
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
    void eventsGoOnWhileTheStateReadIsLate();
    void closingTheDialogEndsTheMeasurement_data();
    void closingTheDialogEndsTheMeasurement();
    void connectionEndEndsTheMeasurement();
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
    // The step goes on from events, its run buttons disabled until it ends.
    QVERIFY(s.dialog->isRunning());
    QVERIFY(!buttonsEnabled(*s.dialog, 5));
    QVERIFY(s.stepEnds());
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
    QSet<int> answered;
    connect(s.dispatcher.get(), &TarsilRequestDispatcherBase::requestAnswered, this,
            [&](int id, bool) { answered << id; });
    DeviceICommRequestPtr request;
    s.dispatcher->sendOperation(Op::GetSupplyState, QByteArray(), nullptr, &request);
    QVERIFY(request);
    QTRY_VERIFY_WITH_TIMEOUT(answered.contains(request->id()), Timeout);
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
    // Never posted to the driver, so the driver's own time-out (200 ms here) does not end it:
    // the dialog's ceiling does, 2 x 200 ms + 1 s.
    QTest::newRow("state never reported") << "swallow" << int(Dialog::VoltageZero)
                                          << "The supply did not report its state within 1.4 s." << false;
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
    // A read that fails ends the step by its failure: the ceiling lies beyond the test's wait.
    if (trouble == "fail" || trouble == "refuse")
        DeviceProtocolSettings::instance().replyTimeoutMs = Timeout;
    const QByteArray block = s.document.getUserData().toRawData();

    QElapsedTimer timer;
    timer.start();
    run(*s.dialog, kind);
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), Timeout);
    const qint64 elapsed = timer.elapsed();

    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY2(dialogs.messages[0].startsWith("2 Calibration: "), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].contains(message), qPrintable(dialogs.messages[0]));
    QVERIFY2(dialogs.messages[0].endsWith("Nothing was written to the instrument."), qPrintable(dialogs.messages[0]));
    // One state read only: a read that could not be posted or failed ends the poll without
    // waiting for the ceiling, and one that never comes back ends it at the ceiling.
    if (trouble == "fail" || trouble == "swallow" || trouble == "refuse")
        QCOMPARE(s.dispatcher->count(stateRead), 1);
    if (trouble == "swallow")
        QVERIFY2(elapsed >= Dialog::stateReplyTimeoutMs(), qPrintable(QString::number(elapsed)));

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

void tst_GenericCalibration::eventsGoOnWhileTheStateReadIsLate()
{
    TestDialogs dialogs;
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    s.holdStateReads();
    const QuorinDriver_Generic_UserData before = s.document.getUserData();

    s.dialog->runSupplyZeroCalibration();
    QVERIFY(s.dialog->isRunning());
    const quint32 id = s.heldStateRead();
    QVERIFY(id);

    // What is posted now is handled while the measurement still waits for the state.
    EventProbe probe;
    probe.look = [&] { return s.dialog->isRunning() && !buttonsEnabled(*s.dialog, 5); };
    QVERIFY(probe.postAndWait());
    QVERIFY(probe.seen);

    // The late reply ends the step as an early one would.
    QVERIFY(s.supply.instrument->pushPacket(id, stateReply(37)));
    QTRY_VERIFY_WITH_TIMEOUT(!s.dialog->isRunning(), Timeout);
    QCOMPARE(dialogs.messages, QStringList());
    QVERIFY(buttonsEnabled(*s.dialog, 5));
    QuorinDriver_Generic_UserData wanted = before;
    wanted.setVoltageOffset(37.0);
    QCOMPARE(s.lastPayload(Op::SetUserData).toHex(), wanted.toRawData().toHex());
    QCOMPARE(s.dispatcher->count(s.command(Op::GetSupplyState)), 1);
}

void tst_GenericCalibration::closingTheDialogEndsTheMeasurement_data()
{
    QTest::addColumn<bool>("deleted"); // the dialog is deleted, or closed (which deletes it later)
    QTest::newRow("closed") << false;
    QTest::newRow("deleted") << true;
}

void tst_GenericCalibration::closingTheDialogEndsTheMeasurement()
{
    QFETCH(bool, deleted);
    TestDialogs dialogs;
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    s.holdStateReads();
    const QByteArray block = s.document.getUserData().toRawData();
    QSignalSpy answered(s.dispatcher.get(), &TarsilRequestDispatcherBase::requestAnswered);

    // The compensation step switches the output on at the calibration voltage.
    s.dialog->runCurrentCompensateCalibration();
    const quint32 id = s.heldStateRead();
    QVERIFY(id);
    int readId = -1;
    for (const DeviceICommRequestPtr& request : s.dispatcher->requests) {
        if (request->isType(Op::GetSupplyState))
            readId = request->id();
    }
    if (deleted) {
        s.dialog.reset();
    } else {
        const QPointer<Dialog> dialog(s.dialog.release());
        dialog->reject();
        QVERIFY(!dialog->isRunning());
        QVERIFY(buttonsEnabled(*dialog, 5));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, Timeout);
    }
    // Nothing written; the output goes off and the Document's set point is back.
    const QList<int> operations = s.operations();
    QCOMPARE(operations.mid(operations.size() - 2), (QList<int>{Op::OutputOff, Op::SetVoltage}));
    QCOMPARE(s.lastPayload(Op::SetVoltage), s.documentSetPoint(s.document.getUserData()));
    QVERIFY(!operations.contains(Op::SetUserData));
    QCOMPARE(s.document.getUserData().toRawData(), block);

    // The reply that comes after all ends nothing more: no message, nothing sent.
    QVERIFY(s.supply.instrument->pushPacket(id, stateReply(37)));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(answered.cbegin(), answered.cend(),
                    [&](const QList<QVariant>& arguments) { return arguments.at(0).toInt() == readId; }),
        Timeout);
    // A step going on would hear of the reply from an event posted before this one.
    EventProbe probe;
    QVERIFY(probe.postAndWait());
    QCOMPARE(dialogs.messages, QStringList());
    QCOMPARE(s.operations(), operations);
    QCOMPARE(s.document.getUserData().toRawData(), block);
}

void tst_GenericCalibration::connectionEndEndsTheMeasurement()
{
    TestDialogs dialogs;
    Simulated s("ZKah01901");
    QVERIFY(s.read);
    // The state read is taken, but never answered (as a driver drops what it holds when its
    // instrument goes), and the ceiling lies beyond the test's wait.
    const int stateRead = s.command(Op::GetSupplyState);
    s.dispatcher->fates[stateRead] = Dispatcher::Swallow;
    DeviceProtocolSettings::instance().replyTimeoutMs = Timeout;
    const QByteArray block = s.document.getUserData().toRawData();

    s.dialog->runCurrentCompensateCalibration();
    QTRY_COMPARE_WITH_TIMEOUT(s.dispatcher->count(stateRead), 1, Timeout);
    // The step ends with the connection, not at its ceiling.
    s.supply.connection->disconnectDevice();
    QVERIFY(!s.dialog->isRunning());
    QVERIFY(buttonsEnabled(*s.dialog, 5));
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, Timeout);
    QCOMPARE(dialogs.messages[0], QStringLiteral("2 Calibration: The supply was disconnected during the measurement. "
                                                 "Nothing was written to the instrument."));
    QCOMPARE(s.document.getUserData().toRawData(), block);
    QVERIFY(!s.operations().contains(Op::SetUserData));
}

QTEST_MAIN(tst_GenericCalibration)
#include "tst_GenericCalibration.moc"
