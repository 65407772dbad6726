// Opening a script in the running program, on simulated instruments: the "-script" option, the
// "Script" boxes of scripts that do not open, the calibration read before a "-script" script's
// values and first run, what a script that opens writes to the instrument, the panels it builds
// (rows included), its post-stop actions once per run, the PWM of a run started as soon as the
// script opens, and a square wave that never reaches the next instrument.
#include "MainWindowTestSupport.h"
#include "PanelTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestWait.h"

#include "app/TarsilBlockPulseScriptAction.h"
#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilScriptListWidget.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "ftdi/FtdiBackend.h"
#include "controls/TarsilPSUWidget.h"
#include "controls/TarsilPWMWidget.h"
#include "controls/TarsilSignalGeneratorWidget.h"
#include "seam/TarsilSimulatedInstrument.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace MainWindowTestSupport;

namespace {

const int ConnectLimitMs = TestWait::LimitMs;

// How often the instrument received a request with this command byte and payload.
int received(const FtdiSimPacketInstrument& instrument, quint8 command, const QByteArray& payload)
{
    int count = 0;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests())
        count += request.command == command && request.payload == payload;
    return count;
}

// The payload of the last request of each command byte the instrument received before the
// first request with command byte until, as hex; empty until that request has come.
QMap<int, QByteArray> lastPayloadsBefore(const FtdiSimPacketInstrument& instrument, quint8 until)
{
    QMap<int, QByteArray> payloads;
    for (const FtdiSimPacketInstrument::Request& request : instrument.requests()) {
        if (request.command == until)
            return payloads;
        payloads[request.command] = request.payload.toHex();
    }
    return {};
}

// The value of the first spin box in the panel's rows labelled label, -1 without one.
int spinValue(QWidget* panel, const QString& label)
{
    const auto* spin = qobject_cast<QSpinBox*>(PanelTestSupport::fields(panel, label).value(0));
    return spin ? spin->value() : -1;
}

// The Alto's "digiout1 State=0": the state part of the PWM block, output off.
QByteArray offPayload()
{
    return QByteArray::fromHex("0432");
}

// The calibration a family's Document holds, as text: what converts the family's runs, set
// points and readings.
QString calibrationOf(TarsilContext& c)
{
    switch (c.deviceType) {
    case TarsilContext::TarsilI:
        return QString::fromLatin1(c.tarsilI.document.getUserData().toRawData().toHex());
    case TarsilContext::TarsilII:
        return QString::fromLatin1(c.tarsilII.document.getUserData().toRawData().toHex() + '/'
                                   + c.tarsilII.document.getDACCalibration().toRawData().toHex());
    case TarsilContext::QuorinAlto:
        return QString::fromLatin1(c.quorinAlto.document.getUserData().toRawData().toHex());
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: {
        Tarsil_QuorinGeneric_Document& d = c.quorinGeneric.document;
        return QString::fromLatin1(d.getUserData().toRawData().toHex() + '/' + d.getPositiveUserData().toRawData().toHex()
                                   + '/' + d.getNegativeUserData().toRawData().toHex());
    }
    case TarsilContext::QuorinTrio: {
        QStringList words;
        for (int input = 0; input < 3; ++input) {
            for (int range = 0; range < 4; ++range)
                words << QString::number(c.quorinTrio.document.getUserData().adcOffset(input, range))
                      << QString::number(c.quorinTrio.document.getUserData().adcGain(input, range));
        }
        return words.join(QLatin1Char(' '));
    }
    case TarsilContext::QuorinWavo:
        return c.quorinWavo.document.getCurrentCalibration().toString();
    default:
        return QString();
    }
}

// A simulated instrument may hold the nominal calibration, which a Document that never read it
// holds too: the Tarsil I and II, Alto and Generic get one of their own, as a calibrated
// instrument has (the Trio's and Wavo's simulated blocks are measured ones).
void giveOwnCalibration(FtdiSimPacketInstrument& instrument, const QString& family)
{
    if (family == QLatin1String("tarsil1")) {
        Tarsil_I_DriverUserData block;
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                for (int periodClass = 0; periodClass < Tarsil_I_DriverUserData::PeriodClassCount; ++periodClass)
                    block.setZeroOffset(channel, range, periodClass, 12.5 - channel * 25);
            }
        }
        instrument.setReply(Tarsil_I_RequestDispatcher::ReadUserData, block.toRawData());
    } else if (family == QLatin1String("tarsil2")) {
        Tarsil_II_DriverUserData block;
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 4; ++range) {
                for (int period : Tarsil_II_DriverUserData::calibrationSamplePeriods()) {
                    for (bool lowPass : {false, true})
                        block.setZeroOffset(Tarsil_II_DriverUserData::CalibrationKey(channel, range, period, lowPass),
                                            12.5 - channel * 25);
                }
            }
        }
        instrument.setReply(Tarsil_II_RequestDispatcher::ReadUserData, block.toRawData());
        Tarsil_II_DriverDACCalibration dac;
        dac.setValue(Tarsil_II_DriverDACCalibration::DAC1Offset, 3);
        dac.setValue(Tarsil_II_DriverDACCalibration::DAC2Gain, 112);
        instrument.setReply(Tarsil_II_RequestDispatcher::ReadDACCalibration, dac.toRawData());
    } else if (family == QLatin1String("alto")) {
        QuorinDriver_Alto_UserData block;
        for (int input = 0; input < 2; ++input) {
            for (int range = 0; range < 4; ++range)
                block.setAdcOffset(input, range, 0, 12.5 - input * 25);
        }
        block.setVoltageGain(block.voltageGain() * 1.03);
        instrument.setReply(QuorinDriver_Alto_CommRequest::GetUserData, block.toRawData());
    } else if (family == QLatin1String("generic")) {
        const DeviceProductId model(19, 1);
        QuorinDriver_Generic_UserData block(model);
        block.setVoltageGain(block.voltageGain() * 1.03);
        block.setCurrentGain(block.currentGain() * 0.97);
        instrument.setReply(
            quint8(QuorinDriver_Generic_CommRequest::commandFor(QuorinDriver_Generic_CommRequest::GetUserData, model)),
            block.toRawData());
    }
}

// Reads the whole instrument into the family's Document again, as a connection without a
// script does; false when the replies did not all come.
bool readEverything(TarsilContext& c)
{
    const auto read = [](auto& family) {
        family.document.readAllFromDevice(family.dispatcher);
        // The calibration once more, for the Document: the instrument answers in the order it
        // was asked, so this reply comes last.
        family.document.readCalibrationFromDevice(family.dispatcher);
        return QTest::qWaitFor([&family] { return !family.dispatcher->isPending(&family.document); },
                               TestWait::LimitMs);
    };
    switch (c.deviceType) {
    case TarsilContext::TarsilI: return read(c.tarsilI);
    case TarsilContext::TarsilII: return read(c.tarsilII);
    case TarsilContext::QuorinAlto: return read(c.quorinAlto);
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: return read(c.quorinGeneric);
    case TarsilContext::QuorinTrio: return read(c.quorinTrio);
    case TarsilContext::QuorinWavo: return read(c.quorinWavo);
    default: return false;
    }
}

// Notes the Document's calibration when the first run starts (the interpreter has just been
// set up for it).
class FirstRunCalibration : public PlotDataStream::IStateObserver
{
public:
    explicit FirstRunCalibration(TarsilContext* context) : m_context(context)
    {
        m_context->dataStream.addStateObserver(this);
    }
    ~FirstRunCalibration() override { m_context->dataStream.removeStateObserver(this); }

    void stateChanged(int state) override
    {
        if (!started && state != PlotDataStream::Idle) {
            started = true;
            calibration = calibrationOf(*m_context);
        }
    }
    void streamDestroyed(PlotDataStream*) override {}

    bool started = false;
    QString calibration;

private:
    TarsilContext* m_context;
};

} // namespace

class tst_TarsilScriptOpening : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void scriptsThatDoNotOpen_data();
    void scriptsThatDoNotOpen();
    void scriptFromCommandLine();
    void scriptFromCommandLineReadsCalibration_data();
    void scriptFromCommandLineReadsCalibration();
    void postStopActionsOncePerRun();
    void startRightAfterOpening_data();
    void startRightAfterOpening();
    void signalGeneratorsShareARow();
    void squareWaveNeverReachesAnotherFamily();
    void calibrationThatNeverAnswers_data();
    void calibrationThatNeverAnswers();
    void statusWhileCalibrationIsReadAgain();

private:
    QString write(const QString& name, const QByteArray& text);

    QTemporaryDir m_home;
    QTemporaryDir m_scripts;
};

void tst_TarsilScriptOpening::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scripts.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
}

void tst_TarsilScriptOpening::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

QString tst_TarsilScriptOpening::write(const QString& name, const QByteArray& text)
{
    return writeScript(m_scripts, name, text);
}

void tst_TarsilScriptOpening::scriptsThatDoNotOpen_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("box");

    const QString head = QStringLiteral("3 Script: The selected script cannot be opened:\n");
    QTest::newRow("two titels without name") << "tarsil1" << QByteArray("<config><titel/><ui/><titel/></config>")
                                             << head + "Attribute \"name\" is missing.\n"
                                                       "Attribute \"name\" is missing.";
    QTest::newRow("other Tarsil") << "tarsil1" << QByteArray("<config device=\"2\"/>")
                                  << head + "Script and target device do not match.";
    QTest::newRow("not XML") << "alto" << QByteArray("<config>") << QString();
    QTest::newRow("65 panels") << "alto" << "<config><ui>" + QByteArray("<graph/>").repeated(65) + "</ui></config>"
                               << head + "The script has 65 panels; a script may have at most 64.";
}

void tst_TarsilScriptOpening::scriptsThatDoNotOpen()
{
    // A "-script" that does not open: its box, then the script list; nothing was written.
    QFETCH(QString, instrument);
    QFETCH(QByteArray, text);
    QFETCH(QString, box);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("bad.kvx"), text);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, TestWait::LimitMs);
    if (box.isEmpty()) // the parser's own text, with line and column
        QVERIFY2(dialogs.messages.first().contains(QRegularExpression(
                     "^3 Script: The selected script cannot be opened:\n.+ \\(\\d+,\\d+\\)$")),
                 qPrintable(dialogs.messages.first()));
    else
        QCOMPARE(dialogs.messages.first(), box);
    QVERIFY(!window.mainWidget()->scriptFromCommandLine());
    QVERIFY(!mainMenuButton(window)->isVisibleTo(&window));
}

void tst_TarsilScriptOpening::scriptFromCommandLine()
{
    // The Alto example from the command line: the Documents take its values, write them, its
    // panels stand in script order, and the instrument gets the post-stop actions once.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("alto"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    const QString path = QStringLiteral(TARSIL_EXAMPLES_DIR "/alto/current-and-voltage.kvx");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 3, TestWait::LimitMs);
    QVERIFY(dialogs.messages.isEmpty());
    const QList<QWidget*> panels = window.mainWidget()->panels();
    QVERIFY(qobject_cast<TarsilPSUWidget*>(panels[0]));
    QVERIFY(qobject_cast<TarsilGraphWidgetBase*>(panels[1]));
    QVERIFY(qobject_cast<TarsilPWMWidget*>(panels[2]));
    QVERIFY(window.mainWidget()->scriptFromCommandLine());
    // "Main menu" is offered here too; its reconnection opens the same script again, as its tool
    // tip says, with the way to the list.
    QVERIFY(mainMenuButton(window)->isVisibleTo(&window));
    QVERIFY2(mainMenuButton(window)->toolTip().contains(QLatin1String("opens current-and-voltage.kvx again"))
                 && mainMenuButton(window)->toolTip().contains(QLatin1String("without -script")),
             qPrintable(mainMenuButton(window)->toolTip()));
    QCOMPARE(context->quorinAlto.document.getSampling().value(QuorinDriver_Alto_Sampling::SampleCount).toInt(),
             1000);
    QCOMPARE(context->quorinAlto.document.getPostStopActions().size(), 3);

    const QByteArray off = offPayload();
    QTRY_COMPARE_WITH_TIMEOUT(received(simulated->instrument(), 0x24, off), 1, TestWait::LimitMs);
}

void tst_TarsilScriptOpening::scriptFromCommandLineReadsCalibration_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QByteArray>("text");
    // A number panel starts the first run while the panels are built; a graph alone waits. The
    // runs sample the panels' inputs (without a "sampling" element nothing would be sampled: no
    // run would bring data, and the number panel would start empty runs one after another).
    QTest::newRow("Tarsil I") << "tarsil1"
                              << QByteArray("<config device=\"1\"><ui><graph SampleSources=\"1|2\"/>"
                                            "<number SampleSources=\"1|2\"/></ui>"
                                            "<sampling SamplePeriod=\"10ms\" SampleSources=\"1|2\" SampleCount=\"100\"/>"
                                            "</config>");
    QTest::newRow("Tarsil II") << "tarsil2"
                               << QByteArray("<config device=\"2\"><ui><graph SampleSources=\"1|2\"/>"
                                             "<number SampleSources=\"1|2\"/></ui>"
                                             "<sampling SamplePeriod=\"1ms\" SampleSources=\"1|2\" SampleCount=\"500\"/>"
                                             "</config>");
    QTest::newRow("Alto") << "alto"
                          << QByteArray("<config><ui><psucontrol/><graph SampleSources=\"1|2\"/>"
                                        "<number SampleSources=\"1|2\"/></ui>"
                                        "<sampling SamplePeriod=\"5ms\" SampleSources=\"1|2\" SampleCount=\"200\"/>"
                                        "</config>");
    QTest::newRow("Trio") << "trio"
                          << QByteArray("<config><ui><graph SampleSources=\"1|2|512\"/>"
                                        "<number SampleSources=\"1|2|512\"/></ui>"
                                        "<sampling SamplePeriod=\"10ms\" SampleSources=\"1|2|512\" SampleCount=\"100\"/>"
                                        "</config>");
    QTest::newRow("Wavo") << "wavo" << QByteArray("<config><ui><psucontrol/><graph SampleSources=\"128|256\"/></ui></config>");
    QTest::newRow("Generic") << "generic" << QByteArray("<config><ui><psucontrol/></ui></config>");
}

void tst_TarsilScriptOpening::scriptFromCommandLineReadsCalibration()
{
    // With "-script" the Documents do not read the instrument at connection, but the
    // calibration, which no script sets, is read before the script's panels are built and its
    // first run starts, which convert with it: it equals what a full read of the instrument
    // gives.
    QFETCH(QString, instrument);
    QFETCH(QByteArray, text);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    giveOwnCalibration(simulated->instrument(), instrument);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("calibrated.kvx"), text);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    FirstRunCalibration firstRun(context);
    QString whenBuilt;
    connect(window.mainWidget(), &TarsilMainWidget::panelsChanged, this, [&] {
        if (whenBuilt.isEmpty() && window.mainWidget()->scriptFromCommandLine())
            whenBuilt = calibrationOf(*context);
    });
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!whenBuilt.isEmpty(), TestWait::LimitMs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    QString used = whenBuilt;
    if (TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels())) {
        QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);
        if (!running(graph))
            graph->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(firstRun.started, TestWait::LimitMs);
        used = firstRun.calibration;
        // "Running" once data came, unless the run has ended already.
        QTRY_VERIFY_WITH_TIMEOUT(graph->statusText() == QLatin1String("Running") || !running(graph),
                                 TestWait::LimitMs);
        if (running(graph))
            graph->startStopButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(context->dataStream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
    }

    TarsilContext unread;
    unread.deviceType = context->deviceType;
    unread.quorinGeneric.document.setModel(context->connectionState.productId());
    const QString uncalibrated = calibrationOf(unread);
    QVERIFY(readEverything(*context));
    const QString calibration = calibrationOf(*context);
    QVERIFY2(calibration != uncalibrated, qPrintable(calibration));
    QCOMPARE(used, calibration);
}

void tst_TarsilScriptOpening::postStopActionsOncePerRun()
{
    // A short Alto run: the pre-start list before the start, the post-stop list once when the
    // script opens and once after the run.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("alto"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("run.kvx"),
                               "<config><titel name=\"short run\"/><ui><graph SampleSources=\"1|2\"/></ui>"
                               "<sampling SamplePeriod=\"5ms\" SampleSources=\"1|2\" SampleCount=\"100\">"
                               "<prestart><pwmfrequency Frequency=\"2000\"/></prestart>"
                               "<poststop><digiout1 State=\"0\"/></poststop></sampling></config>");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 1, TestWait::LimitMs);
    const QByteArray off = offPayload();
    const FtdiSimPacketInstrument& instrument = simulated->instrument();
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    QTRY_COMPARE_WITH_TIMEOUT(received(instrument, 0x24, off), 1, TestWait::LimitMs);
    // Whatever the opening posted has reached the instrument.
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.driver()->isIdle(), TestWait::LimitMs);
    QCOMPARE(received(instrument, 0x23, QByteArray::fromHex("d0070000")), 0);

    TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels());
    QVERIFY(graph);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);
    const QByteArray frequency = QByteArray::fromHex("d0070000");
    const int frequencyWrites = received(instrument, 0x23, frequency);
    graph->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(running(graph), TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!running(graph), TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(received(instrument, 0x24, off), 2, TestWait::LimitMs);
    QCOMPARE(received(instrument, 0x23, frequency), frequencyWrites + 1);
    QVERIFY(TestWait::passTimers(300));
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.driver()->isIdle(), TestWait::LimitMs);
    QCOMPARE(received(instrument, 0x24, off), 2);
    QVERIFY(dialogs.messages.isEmpty());
}

void tst_TarsilScriptOpening::startRightAfterOpening_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("startCommand");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("dutyCycle"); // -1: the run ends before it can be looked at
    QTest::addColumn<int>("frequency"); // -1: the panel has no frequency

    const QString examples = QStringLiteral(TARSIL_EXAMPLES_DIR);
    QTest::newRow("Alto example") << "alto" << examples + "/alto/current-and-voltage.kvx" << 0x22
                                  << QStringList{"24 0228", "23 d0070000"} << 40 << 2000;
    QTest::newRow("Tarsil II example") << "tarsil2" << examples + "/tarsil2/two-channels-with-a-sine-wave.kvx"
                                       << 0x20 << QStringList{"23 021900"} << -1 << 1000;
    QTest::newRow("Trio example") << "trio" << examples + "/trio/three-outputs.kvx" << 0x29
                                  << QStringList{"26 0232", "25 e8030000"} << 50 << 1000;
    // The Tarsil I example drives its output with a square wave: a script of the same kind.
    QTest::newRow("Tarsil I") << "tarsil1"
                              << write(QStringLiteral("tarsil1-pwm.kvx"),
                                       "<config device=\"1\"><titel name=\"pwm\"/>"
                                       "<ui><graph SampleSources=\"1\"/><pwmcontrol/></ui>"
                                       "<sampling SamplePeriod=\"10ms\" SampleSources=\"1\" SampleCount=\"1000\">"
                                       "<prestart><pwm DutyCycle=\"30\"/></prestart>"
                                       "<poststop><digiout State=\"0\"/></poststop></sampling></config>")
                              << 0x20 << QStringList{"23 021e"} << 30 << -1;
}

void tst_TarsilScriptOpening::startRightAfterOpening()
{
    // Start pressed as soon as a script with a PWM panel opens, before the instrument has
    // answered what the opening wrote (its post-stop list switches the PWM output off): the
    // run still starts with the PWM of the pre-start list, and the panel shows it.
    QFETCH(QString, instrument);
    QFETCH(QString, path);
    QFETCH(int, startCommand);
    QFETCH(QStringList, writes);
    QFETCH(int, dutyCycle);
    QFETCH(int, frequency);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    TestDialogs dialogs;
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);

    // The script opens and its run starts in one go, with no reply handled in between.
    QVERIFY(QMetaObject::invokeMethod(window.mainWidget(), "onOpenScript", Qt::DirectConnection, Q_ARG(QString, path)));
    const QList<QWidget*> panels = window.mainWidget()->panels();
    TarsilGraphWidgetBase* graph = graphPanel(panels);
    QWidget* pwm = nullptr;
    for (QWidget* panel : panels) {
        if (qobject_cast<TarsilPWMWidget*>(panel))
            pwm = panel;
    }
    QVERIFY(graph && pwm);
    QVERIFY(graph->startStopButton()->isEnabled());
    graph->startStopButton()->click();

    // What the instrument ran when the run's start command came.
    QMap<int, QByteArray> atStart;
    QTRY_VERIFY_WITH_TIMEOUT(!(atStart = lastPayloadsBefore(simulated->instrument(), quint8(startCommand))).isEmpty(), TestWait::LimitMs);
    for (const QString& expected : writes) {
        const QStringList parts = expected.split(QLatin1Char(' '));
        QCOMPARE(atStart.value(parts[0].toInt(nullptr, 16)), parts[1].toLatin1());
    }
    if (dutyCycle >= 0)
        QTRY_COMPARE_WITH_TIMEOUT(spinValue(pwm, QStringLiteral("Duty cycle [%]")), dutyCycle, TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(spinValue(pwm, QStringLiteral("Frequency [Hz]")), frequency, TestWait::LimitMs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

void tst_TarsilScriptOpening::signalGeneratorsShareARow()
{
    // Two signal generators with a graph between them: one row where the first one stands,
    // the graph below it; the row takes the stretch of its first panel.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil2"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("rows.kvx"),
                               "<config device=\"2\"><titel name=\"rows\"/><ui><number/><signalgenerator/>"
                               "<graph/><signalgenerator DACNumber=\"2\"/></ui></config>");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 4, TestWait::LimitMs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
    const QList<QWidget*> panels = window.mainWidget()->panels();
    auto* first = qobject_cast<TarsilSignalGeneratorWidget*>(panels[1]);
    auto* second = qobject_cast<TarsilSignalGeneratorWidget*>(panels[3]);
    QVERIFY(first && second);

    auto* column = qobject_cast<QVBoxLayout*>(window.mainWidget()->panelArea()->widget()->layout());
    QVERIFY(column);
    const int number = column->indexOf(panels[0]);
    const int graph = column->indexOf(panels[2]);
    QVERIFY(number >= 0 && graph > number);
    QHBoxLayout* row = nullptr;
    int rowIndex = -1;
    for (int i = 0; i < column->count(); ++i) {
        auto* layout = qobject_cast<QHBoxLayout*>(column->itemAt(i)->layout());
        if (layout && layout->indexOf(first) >= 0) {
            row = layout;
            rowIndex = i;
        }
    }
    QVERIFY(row);
    QVERIFY(rowIndex > number && rowIndex < graph);
    QVERIFY(row->indexOf(first) < row->indexOf(second));
    QCOMPARE(column->indexOf(first), -1);
}

void tst_TarsilScriptOpening::squareWaveNeverReachesAnotherFamily()
{
    // A Tarsil I square wave is running when the Tarsil I is pulled and an Alto comes in its
    // place before the wave's next switch: the switch must not reach the Alto (whose 0x23 is
    // a frequency write), and the wave stays silent.
    const std::unique_ptr<TarsilSimulatedInstrument> tarsil = install(QStringLiteral("tarsil1"));
    QVERIFY(tarsil);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("wave.kvx"),
                               "<config device=\"1\"><titel name=\"wave\"/><ui><graph SampleSources=\"1\"/></ui>"
                               "<sampling SampleCount=\"100\"><prestart><squarewave Period=\"8\"/></prestart>"
                               "</sampling></config>");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    TarsilContext* context = window.context();
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window.mainWidget()->panels()), TestWait::LimitMs);
    QCOMPARE(window.mainWidget()->panels().size(), 1);
    TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels());
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);
    if (!running(graph))
        graph->startStopButton()->click();
    // The wave starts with the output off; its timer was started before that request came.
    QTRY_VERIFY_WITH_TIMEOUT(received(tarsil->instrument(), 0x23, QByteArray::fromHex("0432")) >= 1,
                             TestWait::LimitMs);
    // The wave's next switch: with the Tarsil I gone it stops the wave instead of sending.
    const auto* wave =
        dynamic_cast<TarsilBlockPulseScriptAction*>(context->tarsilI.document.getPreStartActions().value(0).get());
    QVERIFY(wave);
    QVERIFY(wave->isRunning());
    const TarsilScriptActionList keep = context->tarsilI.document.getPreStartActions();

    tarsil->unplug();
    const std::unique_ptr<TarsilSimulatedInstrument> alto = install(QStringLiteral("alto"));
    QVERIFY(alto);
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected()
                                 && context->deviceType == TarsilContext::QuorinAlto,
                             ConnectLimitMs);
    // Until the switch has come (8 s after the wave started): the wave stopped, or a switch
    // reached the Alto.
    const auto switchReachedAlto = [&alto] {
        for (const FtdiSimPacketInstrument::Request& request : alto->instrument().requests()) {
            if (request.command == 0x23 && request.payload.size() == 2)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!wave->isRunning() || switchReachedAlto(), TestWait::LimitMs);
    // Whatever was posted before the wave stopped has reached the Alto.
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.driver()->isIdle(), TestWait::LimitMs);
    for (const FtdiSimPacketInstrument::Request& request : alto->instrument().requests())
        QVERIFY2(!(request.command == 0x23 && request.payload.size() == 2), request.payload.toHex().constData());
    QCOMPARE(received(tarsil->instrument(), 0x23, QByteArray::fromHex("0532")), 0);
}

// With "-script", a calibration read that the instrument never answers opens the script with the
// nominal calibration, and says so: in the status bar and on the graph. Before the next run
// (for a supply, before its output goes on) the calibration is read again; the instrument
// answering then, the run converts with it, the supply gets its set point converted with it,
// and the notes go.
void tst_TarsilScriptOpening::calibrationThatNeverAnswers_data()
{
    QTest::addColumn<QString>("instrument");
    // The calibration reads left unanswered: the Tarsil II's two take longer together than the
    // 5 s the opening waits; the Generic's one fails at the driver's time-out first.
    QTest::addColumn<QList<int>>("silent");
    QTest::addColumn<QByteArray>("text");
    // Whether the instrument answers when the calibration is read again.
    QTest::addColumn<bool>("answersLater");
    // Opened with "-script", or from the list: the same either way.
    QTest::addColumn<bool>("fromList");
    const QList<int> tarsil2 = {int(Tarsil_II_RequestDispatcher::ReadUserData),
                                int(Tarsil_II_RequestDispatcher::ReadDACCalibration)};
    const QByteArray graph = "<config><ui><graph SampleSources=\"1\"/></ui><sampling SamplePeriod=\"1ms\" "
                             "SampleSources=\"1\" SampleCount=\"100\"/></config>";
    const QList<int> generic{int(quint8(
        QuorinDriver_Generic_CommRequest::commandFor(QuorinDriver_Generic_CommRequest::GetUserData, DeviceProductId(19, 1))))};
    const QByteArray supply("<config><ui><psucontrol/></ui></config>");
    for (bool fromList : {false, true}) {
        const char* road = fromList ? ", from the list" : ", -script";
        QTest::addRow("Tarsil II, a graph's run%s", road) << "tarsil2" << tarsil2 << graph << true << fromList;
        QTest::addRow("Tarsil II, never answering%s", road) << "tarsil2" << tarsil2 << graph << false << fromList;
        QTest::addRow("Generic, its output switched on%s", road) << "generic" << generic << supply << true << fromList;
    }
}

void tst_TarsilScriptOpening::calibrationThatNeverAnswers()
{
    QFETCH(QString, instrument);
    QFETCH(QList<int>, silent);
    QFETCH(QByteArray, text);
    QFETCH(bool, answersLater);
    QFETCH(bool, fromList);
    const int limitMs = TestWait::LimitMs;
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    giveOwnCalibration(sim, instrument);
    for (int command : silent)
        sim.setMuted(quint8(command), true);
    TestDialogs dialogs;
    QByteArray titled = text;
    titled.replace("<config>", "<config><titel name=\"Uncalibrated\"/>");
    const QString path = write(QStringLiteral("%1/uncalibrated.kvx").arg(instrument), titled);
    QStringList arguments{QStringLiteral("Tarsil")};
    if (!fromList)
        arguments << QStringLiteral("-script") << path;
    TarsilMainWindow window(arguments);
    window.context()->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, QFileInfo(path).absolutePath());
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    if (fromList) {
        // The list names the calibration it could not read, and says what a script does then.
        QTRY_VERIFY_WITH_TIMEOUT(scriptButton(window, QStringLiteral("Uncalibrated")), limitMs);
        auto* notice = window.findChild<QLabel*>(QStringLiteral("unreadSettingsNotice"));
        QVERIFY(notice);
        QVERIFY2(notice->text().contains(QLatin1String("calibration could not be read"))
                     && notice->text().contains(QLatin1String("the calibration is read again before its first run")),
                 qPrintable(notice->text()));
        scriptButton(window, QStringLiteral("Uncalibrated"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!showsScriptList(window) && !window.mainWidget()->panels().isEmpty(), limitMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), limitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window.mainWidget()->panels().isEmpty(), limitMs);
    }

    TarsilContext unread;
    unread.deviceType = context->deviceType;
    unread.quorinGeneric.document.setModel(context->connectionState.productId());
    const QString nominal = calibrationOf(unread);
    QCOMPARE(calibrationOf(*context), nominal);
    QLabel* note = nullptr;
    for (QLabel* label : window.statusBar()->findChildren<QLabel*>())
        if (label->text() == QLatin1String("Uncalibrated"))
            note = label;
    QVERIFY(note && note->isVisibleTo(&window));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("The instrument's calibration could not be read: the values are uncalibrated."));
    TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels());
    auto* supply = window.mainWidget()->findChild<TarsilPSUWidget*>();
    QCOMPARE(graph ? graph->calibrationNote() : supply->calibrationNote(), QStringLiteral("Values uncalibrated"));

    screenshot(&window, QStringLiteral("uncalibrated-") + instrument);

    // The instrument answers again: the next run (or output) reads its calibration first.
    // Still silent, the run goes on uncalibrated, and says so.
    for (int command : silent)
        sim.setMuted(quint8(command), !answersLater);
    const int before = sim.requests().size();
    FirstRunCalibration firstRun(context);
    if (!answersLater) {
        QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), limitMs);
        graph->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(firstRun.started, limitMs);
        QCOMPARE(firstRun.calibration, nominal);
        QCOMPARE(graph->calibrationNote(), QStringLiteral("Values uncalibrated"));
        QVERIFY(note->isVisibleTo(&window));
        QVERIFY(note->toolTip().contains(QLatin1String("also before the last run")));
        return;
    }
    if (graph) {
        QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), limitMs);
        graph->startStopButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(firstRun.started, limitMs);
        QVERIFY2(firstRun.calibration != nominal, qPrintable(firstRun.calibration));
        QCOMPARE(firstRun.calibration, calibrationOf(*context));
        QCOMPARE(graph->calibrationNote(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(context->dataStream.state(), int(PlotDataStream::Idle), limitMs);
    } else {
        QPushButton* onOff = nullptr;
        for (QPushButton* button : supply->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Turn output on"))
                onOff = button;
        QVERIFY(onOff);
        QTest::mousePress(onOff, Qt::LeftButton);
        Tarsil_QuorinGeneric_Document& d = context->quorinGeneric.document;
        // The output goes on once the calibration is read again.
        QTRY_VERIFY_WITH_TIMEOUT(calibrationOf(*context) != nominal, limitMs);
        const DeviceProductId model = context->connectionState.productId();
        const int setVoltage =
            quint8(QuorinDriver_Generic_CommRequest::commandFor(QuorinDriver_Generic_CommRequest::SetVoltage, model));
        const int outputOn =
            quint8(QuorinDriver_Generic_CommRequest::commandFor(QuorinDriver_Generic_CommRequest::OutputOn, model));
        // The set point converted with the calibration read goes before the output is on.
        QList<int> commands;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                commands.clear();
                const QList<FtdiSimPacketInstrument::Request> requests = sim.requests();
                for (int i = before; i < requests.size(); ++i) {
                    const FtdiSimPacketInstrument::Request& r = requests[i];
                    if (r.command == outputOn
                        || (r.command == setVoltage && r.payload == d.getVoltage().toRawData(d.activeUserData())))
                        commands << r.command;
                }
                return commands.contains(outputOn);
            }(),
            limitMs);
        QCOMPARE(commands, (QList<int>{setVoltage, outputOn}));
        QCOMPARE(supply->calibrationNote(), QString());
    }
    QVERIFY(!note->isVisibleTo(&window));
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

void tst_TarsilScriptOpening::statusWhileCalibrationIsReadAgain()
{
    // With "-script" and a calibration that could not be read, Start reads it again first: the
    // graph and the status bar say so while the run waits for it, not that it waits for the
    // trigger; the run then goes on.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil1"));
    QVERIFY(simulated);
    FtdiSimPacketInstrument& sim = simulated->instrument();
    sim.setMuted(quint8(Tarsil_I_RequestDispatcher::ReadUserData), true);
    TestDialogs dialogs;
    const QString path = write(QStringLiteral("read-again.kvx"),
                               "<config><ui><graph SampleSources=\"1\"/></ui><sampling SamplePeriod=\"1ms\" "
                               "SampleSources=\"1\" SampleCount=\"100\"/></config>");
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-script"), path});
    pollNow(window);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.mainWidget()->scriptFromCommandLine(), TestWait::LimitMs);
    TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels());
    QVERIFY(graph);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled(), TestWait::LimitMs);

    // What the graph and the status bar say while Start waits for the calibration.
    QStringList graphSays;
    QStringList statusSays;
    QTimer look;
    look.setInterval(0);
    connect(&look, &QTimer::timeout, this, [&] {
        if (!graphSays.contains(graph->statusText()))
            graphSays << graph->statusText();
        if (!statusSays.contains(window.statusBar()->currentMessage()))
            statusSays << window.statusBar()->currentMessage();
    });
    const QString uncalibrated =
        QStringLiteral("The instrument's calibration could not be read: the values are uncalibrated.");
    look.start();
    graph->startStopButton()->click();
    // The read's replies come as events: the window goes on while the run waits for them.
    QCOMPARE(graph->statusText(), QStringLiteral("Reading the calibration..."));
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Reading the calibration..."));
    // Read in vain: the run goes on, uncalibrated, and the status bar says so.
    QTRY_COMPARE_WITH_TIMEOUT(window.statusBar()->currentMessage(), uncalibrated, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(graph->statusText() != QLatin1String("Reading the calibration..."), TestWait::LimitMs);
    look.stop();
    // Until then neither said anything else (the trigger is waited for only once the run began).
    QCOMPARE(graphSays.first(), QStringLiteral("Reading the calibration..."));
    QCOMPARE(statusSays.mid(0, statusSays.indexOf(uncalibrated)), QStringList{QStringLiteral("Reading the calibration...")});
    QTRY_COMPARE_WITH_TIMEOUT(window.context()->dataStream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

QTEST_MAIN(tst_TarsilScriptOpening)
#include "tst_TarsilScriptOpening.moc"
