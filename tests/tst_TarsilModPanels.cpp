// The Tarsil Mod panels: what the panel factory sends per board, the schematic view's read-outs,
// battery button and recording, its CSV export, the preview without instrument, the debug panel,
// and a whole connection through the simulated instrument.
#include "FrontEndTestSupport.h"
#include "TestWait.h"

#include "frontend/mod/Tarsil_Mod_DebugWidget.h"
#include "frontend/mod/Tarsil_Mod_Dialogs.h"
#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_GraphicsView.h"
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Resource.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"

#include "device/DeviceDriver.h"
#include "plot/Plot.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimTarsilModStreamer.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;

namespace {

// The recording dispatcher notes each request as a line of text in its sent list, which the tests
// compare with the lines they expect or clear before the step they check.
typedef Recording<Tarsil_Mod_RequestDispatcher> RecordingDispatcher;

// Builds one reading packet with v1 on channel 0 and zero counts on the other twelve channels. The
// volts become the nearest whole count, so the panel gets v1 only to within half a count; v1
// divided by VoltsPerCount must fit into 16 signed bits.
QByteArray packet(double v1, bool supplyOn)
{
    qint16 raw[13] = {};
    raw[0] = qint16(qRound(v1 / Tarsil_Mod_StreamInterpreter::VoltsPerCount));
    return FtdiSimTarsilModStreamer::readingPacket(raw, supplyOn);
}

// Hands one packet to the interpreter, as if it had come from the instrument. The StreamData
// result is dropped: the tests look at what reaches the panel, which gets its readings from the
// interpreter. The time argument stays 0.0 for each packet, so the times a recording shows can't
// come from here.
void feed(Tarsil_Mod_StreamInterpreter& interpreter, double v1, bool supplyOn)
{
    StreamData out;
    interpreter.interpret(out, 0.0, packet(v1, supplyOn));
}

// What the panel recorded of a channel: (time, volts) per reading.
QVector<QPointF> recordedOf(const Tarsil_Mod_Schematic& panel, int channel)
{
    QVector<QPointF> points;
    for (const Sample& sample : panel.plot()->series(panel.seriesId(channel))->samples())
        points << QPointF(sample.x, sample.y);
    return points;
}

} // namespace

// Qt Test runs init and cleanup around each test function and around each row of its data
// function, so no row sees the panel, requests or readings of another. A function whose name ends
// in _data fills the rows for the test of the same name.
class tst_TarsilModPanels : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void createPanelCommandOrder_data();
    void createPanelCommandOrder();
    void readoutTexts_data();
    void readoutTexts();
    void batteryButtonFollowsTheInstrument();
    void recordingStartsOnTheSupplyChange();
    void recordingStartsAtOnceOnTheOscillator();
    void stopWhileArmedRecordsNothing();
    void csvExportThroughTheDialog();
    void recordingSavedOrNot();
    void instrumentGoneKeepsTheRecording_data();
    void instrumentGoneKeepsTheRecording();
    void previewSendsNothing_data();
    void previewSendsNothing();
    void debugPanel();
    void wholeConnectionThroughTheSimulatedInstrument();

private:
    // Makes the panel the factory picks for this extension type. The panel is a child of m_parent,
    // so a test must not delete it, and it ends in cleanup. A test may call this more than once;
    // the earlier panels then live on beside the new one.
    QWidget* createPanel(int type);

    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<Tarsil_Mod_Document> m_document;
    boost::shared_ptr<RecordingDispatcher> m_dispatcher;
    boost::shared_ptr<Tarsil_Mod_StreamInterpreter> m_interpreter;
    std::unique_ptr<PlotDataStream> m_stream;
};

void tst_TarsilModPanels::init()
{
    // The order follows the links: the dispatcher takes a plain pointer to the document, and the
    // stream takes the dispatcher and the interpreter, so each object exists before the one that
    // refers to it.
    m_parent.reset(new QWidget);
    m_document.reset(new Tarsil_Mod_Document);
    m_dispatcher = boost::make_shared<RecordingDispatcher>();
    m_dispatcher->setDocument(m_document.get());
    // Gives the dispatcher a name for the sent list: a request it owns itself ends in "disp", as
    // in "20 04e80301 disp".
    m_dispatcher->nameOwner(m_dispatcher.get(), "disp");
    m_interpreter = boost::make_shared<Tarsil_Mod_StreamInterpreter>();
    m_stream.reset(new PlotDataStream);
    m_stream->setDispatcher(m_dispatcher);
    m_stream->setInterpreter(m_interpreter);
}

void tst_TarsilModPanels::cleanup()
{
    // The dialog hooks are static and would outlive the test, while the lambdas the tests install
    // capture local variables by reference. Default-constructed hooks go back in here, so that a
    // later test can't call into a dead stack frame.
    Tarsil_Mod_Dialogs::setSaveFileName(Tarsil_Mod_Dialogs::SaveFileName());
    Tarsil_Mod_Dialogs::setCritical(Tarsil_Mod_Dialogs::Critical());
    // The parent goes first and takes the panels with it, as they were made with plain pointers to
    // the document and the stream. The document goes last, since the dispatcher was given a plain
    // pointer to it.
    m_parent.reset();
    m_stream.reset();
    m_interpreter.reset();
    m_dispatcher.reset();
    m_document.reset();
}

QWidget* tst_TarsilModPanels::createPanel(int type)
{
    // The factory takes no type argument here: it reads the board from the document's extension
    // block, one byte holding the type. The block must therefore be set before the call.
    m_document->getExtension() = Tarsil_Mod_DriverExtension(QByteArray(1, char(type)));
    return Tarsil_Mod_PanelFactory::createPanel(m_parent.get(), m_document.get(), m_dispatcher,
                                                m_stream.get(), m_interpreter);
}

// Command 22 turns the supply on and 23 turns it off, as the buttons of the debug panel show. A
// known board gets its supply command before command 20, which carries the sampling bytes; only
// the RC board, type 5, starts with its supply off. Types 0 and 4 get the debug panel and no
// supply command, so the supply stays as it was.
void tst_TarsilModPanels::createPanelCommandOrder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("schematic");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("resistors") << 3 << true << QStringList{"22 -", "20 04e80301 disp"};
    QTest::newRow("rc") << 5 << true << QStringList{"23 -", "20 04e80301 disp"};
    QTest::newRow("bridge") << 7 << true << QStringList{"22 -", "20 04e80301 disp"};
    // The oscillator board is the one row whose sampling bytes differ: they begin with 00 where
    // the others begin with 04.
    QTest::newRow("rc oscillator") << 9 << true << QStringList{"22 -", "20 00e80301 disp"};
    QTest::newRow("no extension") << 0 << false << QStringList{"20 04e80301 disp"};
    QTest::newRow("unknown") << 4 << false << QStringList{"20 04e80301 disp"};
}

void tst_TarsilModPanels::createPanelCommandOrder()
{
    QFETCH(int, type);
    QFETCH(bool, schematic);
    QFETCH(QStringList, sent);
    QWidget* panel = createPanel(type);
    QVERIFY(panel);
    QCOMPARE(panel->parent(), m_parent.get());
    QCOMPARE(qobject_cast<Tarsil_Mod_Schematic*>(panel) != nullptr, schematic);
    // The lists are compared whole, so a swapped order, a repeated request or an extra one fails
    // as well as a missing one.
    QCOMPARE(m_dispatcher->sent, sent);
    // The factory has started the stream, but no packet has been fed yet, so it is still waiting
    // for its first data.
    QCOMPARE(m_stream->state(), int(PlotDataStream::WaitingForData));
    // The document and the interpreter each hold a copy of the sampling settings. Their raw bytes
    // must agree once the panel exists, or the interpreter would work with other settings than
    // those sent.
    QCOMPARE(m_interpreter->sampling().toRawData(), m_document->getSampling().toRawData());
}

// A tie rounds upwards, not away from zero: 0.005 gives 0.01, but -0.005 gives 0.00, without a
// minus sign. Away from a tie the nearest value wins, so -1.236 becomes -1.24.
void tst_TarsilModPanels::readoutTexts_data()
{
    QTest::addColumn<double>("volts");
    QTest::addColumn<QString>("text");
    QTest::newRow("down") << 1.234 << "1.23 V";
    QTest::newRow("negative") << -1.236 << "-1.24 V";
    QTest::newRow("two decimals") << 2.5 << "2.50 V";
    QTest::newRow("half up") << 0.005 << "0.01 V";
    QTest::newRow("negative half up") << -0.005 << "0.00 V";
}

void tst_TarsilModPanels::readoutTexts()
{
    QFETCH(double, volts);
    QFETCH(QString, text);
    QCOMPARE(Tarsil_Mod_Schematic::readoutText(volts), text);

    // The same volts now go through a panel. newResult is called directly with a map from channel
    // to volts, so no conversion to counts can shift a value that lies exactly on a tie.
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(7));
    QMap<int, double> reading;
    reading.insert(0, volts);
    reading.insert(8, 9.0);
    reading.insert(12, 3.0); // no probe on this board
    panel->newResult(reading, true);
    QCOMPARE(panel->probeText(0), text);
    QCOMPARE(panel->probeText(8), QStringLiteral("9.00 V"));
    // The bridge board does have a probe on channel 1. Its text stays empty because the map holds
    // no value for it; a missing value must not show as 0.00 V.
    QCOMPARE(panel->probeText(1), QString()); // not in this reading
}

// The caption names what a click will do, so it is the opposite of the supply's state. The state
// comes from two sources: a click changes it at once, and the supply flag of each reading then
// sets it to what the instrument reports.
void tst_TarsilModPanels::batteryButtonFollowsTheInstrument()
{
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(5));
    QPushButton* button = panel->supplyButton();
    QVERIFY(button);
    // No reading has come yet. The caption fits the supply-off command that the factory sent for
    // this board.
    QCOMPARE(button->text(), QStringLiteral("Turn battery on"));
    feed(*m_interpreter, 1.0, true);
    QCOMPARE(button->text(), QStringLiteral("Turn battery off"));
    QCOMPARE(panel->itemText(0), QStringLiteral("On"));

    m_dispatcher->sent.clear();
    // The last reading said on, so the first click sends 23 and the caption turns without waiting
    // for a reading. The second click must go by that new state and send 22; if it went by the
    // last reading, it would send 23 again.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("Turn battery on"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(m_dispatcher->sent, (QStringList{"23 -", "22 -"}));
    // After the second click the panel takes the battery to be on, but this reading says off, and
    // the reading wins.
    feed(*m_interpreter, 1.0, false);
    QCOMPARE(button->text(), QStringLiteral("Turn battery on"));
    QCOMPARE(panel->itemText(0), QStringLiteral("Off"));

    // Boards whose supply is on have no battery button.
    for (int type : {3, 7, 9})
        QVERIFY(!qobject_cast<Tarsil_Mod_Schematic*>(createPanel(type))->supplyButton());
}

// On the RC board a click on the record button only arms the recording. The panel then compares
// the supply flag of each reading with the one before, and a change starts the recording with both
// readings, so that the curve shows the voltage just before the switch.
void tst_TarsilModPanels::recordingStartsOnTheSupplyChange()
{
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(5));
    // The panel needs a reading before it is armed to know the supply is off, which decides
    // whether the prompt asks for on or off.
    feed(*m_interpreter, 0.5, false);
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Armed));
    QCOMPARE(panel->recordButton()->text(), QStringLiteral("Stop recording"));
    QCOMPARE(panel->statusLabel()->text(),
             QStringLiteral("<b>Recording armed. Turn the battery on to start the recording!</b>"));

    feed(*m_interpreter, 0.25, false); // still off: nothing recorded
    QCOMPARE(panel->recordedCount(), 0);
    feed(*m_interpreter, 1.234, true); // the switch: the reading before it at 0 s, this one at 0.2 s
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Recording));
    QCOMPARE(panel->statusLabel()->text(), QString());
    // The series is fetched once and used to the end of the test, so the second start must empty
    // this same object rather than put a new one in its place.
    const boost::shared_ptr<PlotSeries> series = panel->plot()->series(panel->seriesId(0));
    QCOMPARE(series->name(), QStringLiteral("Capacitor voltage"));
    QVector<Sample> samples = series->samples();
    QCOMPARE(samples.size(), 2);
    QCOMPARE(samples[0].x, 0.0);
    QCOMPARE(samples[0].y, 0.25);
    QCOMPARE(samples[1].x, 0.2);
    // The plot stores volts rounded to two decimals, as the read-out shows them: 1.234 goes in and
    // 1.23 is recorded.
    QCOMPARE(samples[1].y, 1.23);

    // Two readings are in already and i runs from 2 to 200, which adds 199 and makes 201, the
    // sample count of this board's overlay. The recording must then end by itself, without a
    // click.
    for (int i = 2; i < 201; ++i)
        feed(*m_interpreter, 2.0, true);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    QCOMPARE(panel->recordButton()->text(), QStringLiteral("Start recording"));
    feed(*m_interpreter, 2.0, true); // no more after the count
    samples = series->samples();
    QCOMPARE(samples.size(), 201);
    // The expected time is added up step by step, 200 steps of 0.2 s or about 40 s, so it gathers
    // the same kind of rounding error as a clock that moves on by one step per reading.
    double time = 0.0;
    for (int i = 0; i < 200; ++i)
        time += 0.2;
    QCOMPARE(samples.last().x, time);

    // A second start clears the plot and starts again from 0 s; the battery is on now.
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QVERIFY(series->samples().isEmpty());
    QCOMPARE(panel->statusLabel()->text(),
             QStringLiteral("<b>Recording armed. Turn the battery off to start the recording!</b>"));
    // Two samples come from one new reading: the one before the change arrived while the panel was
    // idle. The panel must therefore keep the latest reading outside a recording too.
    feed(*m_interpreter, 1.0, false);
    QCOMPARE(series->samples().size(), 2);
    QCOMPARE(series->samples().first().x, 0.0);
}

// This board's overlay doesn't wait for a supply change, so the click goes straight to Recording
// and the first reading after it is the sample at 0 s.
void tst_TarsilModPanels::recordingStartsAtOnceOnTheOscillator()
{
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(9));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Recording));
    // Feeds four readings more than the 1001 the overlay asks for; the surplus must be dropped.
    // The voltage is a sawtooth from 0 to 2.99 V that starts again after 300 readings.
    for (int i = 0; i < 1005; ++i)
        feed(*m_interpreter, 0.01 * (i % 300), true);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    // The packets carry a voltage on channel 0 only, yet channels 1 and 4 must get a sample per
    // reading as well, so that the three curves have the same length and times.
    for (int channel : {0, 1, 4}) {
        const QVector<Sample> samples = panel->plot()->series(panel->seriesId(channel))->samples();
        QCOMPARE(samples.size(), 1001);
        QCOMPARE(samples.first().x, 0.0);
        // From 0 s, 1000 steps of 0.01 s make 10 s. The tolerance takes up the rounding error of
        // adding the steps.
        QVERIFY(qAbs(samples.last().x - 10.0) < 1e-9);
    }
}

// The second click disarms the panel. The supply then goes on and off again, which would start an
// armed recording, and nothing may be recorded.
void tst_TarsilModPanels::stopWhileArmedRecordsNothing()
{
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(5));
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    feed(*m_interpreter, 1.0, true);
    feed(*m_interpreter, 1.0, false);
    QCOMPARE(panel->recordedCount(), 0);
    QVERIFY(panel->plot()->series(panel->seriesId(0))->samples().isEmpty());
}

void tst_TarsilModPanels::csvExportThroughTheDialog()
{
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(5));
    // One reading before the supply change and one with it give a recording of two samples, the
    // two rows expected in the file.
    feed(*m_interpreter, 0.5, false);
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    feed(*m_interpreter, 1.0, true);

    QTemporaryDir dir;
    QStringList asked;
    // The name has no ending, so the export must add its own: the same answer becomes run.csv for
    // one button and run.png for the other.
    QString answer = dir.filePath(QStringLiteral("run"));
    // The lambda holds answer by reference, so a later assignment changes what the next dialog
    // returns without installing the hook again.
    Tarsil_Mod_Dialogs::setSaveFileName([&](QWidget*, const QString& caption, const QString&,
                                            const QString& filter) {
        asked << caption + QLatin1Char(' ') + filter;
        return answer;
    });
    QStringList errors;
    Tarsil_Mod_Dialogs::setCritical([&](QWidget*, const QString& title, const QString& text) {
        errors << title + QLatin1String(": ") + text;
    });
    QTest::mouseClick(panel->csvButton(), Qt::LeftButton);
    QFile csv(dir.filePath(QStringLiteral("run.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The file is opened without text mode, so the line ends are compared as they are on disk.
    // Whole numbers are written without decimals: 1.00 V on the panel is 1 here.
    QCOMPARE(QString::fromLatin1(csv.readAll()),
             QStringLiteral("Index, Capacitor voltage:Time [s],Capacitor voltage:Voltage [V]\n"
                            "0, 0, 0.5\n1, 0.2, 1\n"));
    QTest::mouseClick(panel->pngButton(), Qt::LeftButton);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("run.png"))));
    QCOMPARE(asked, (QStringList{"Save to CSV *.csv;;*.dat", "Save to PNG *.png"}));
    QVERIFY(errors.isEmpty());

    // The folder doesn't exist, so the save fails. The message must name the path exactly as
    // given: the name already has an ending, upper case or not, and gets no .csv behind it.
    answer = dir.filePath(QStringLiteral("missing/run.DAT"));
    QTest::mouseClick(panel->csvButton(), Qt::LeftButton);
    QCOMPARE(errors, QStringList{QStringLiteral("Save error: Unable to save CSV file to %1").arg(answer)});

    answer.clear(); // cancelled
    QTest::mouseClick(panel->csvButton(), Qt::LeftButton);
    // Still the one error from the failed save: an empty name means the user cancelled, which is
    // no failure and shows no message.
    QCOMPARE(errors.size(), 1);
}

// The board's recording graph is a recording as a graph panel's: unsaved while it holds readings
// not saved since; a CSV or PNG export saves it (and says so); a reading recorded after the save,
// or a new recording, makes it unsaved again; a save that fails saves nothing.
void tst_TarsilModPanels::recordingSavedOrNot()
{
    // The oscillator board records from the click on, so this test needs no supply change to get a
    // recording.
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(9));
    TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
    QVERIFY(recording);
    QVERIFY(!recording->hasRecording() && !recording->recordingUnsaved());
    QTemporaryDir dir;
    QString answer;
    Tarsil_Mod_Dialogs::setSaveFileName([&](QWidget*, const QString&, const QString&, const QString&) { return answer; });
    QStringList errors;
    Tarsil_Mod_Dialogs::setCritical([&](QWidget*, const QString& title, const QString&) { errors << title; });
    // Counts the announcements of a save: a successful export adds one, a failed one adds none.
    QSignalSpy saved(panel, &Tarsil_Mod_Schematic::recordingSaved);

    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    // The click has started a recording, but without a reading there is nothing to save yet.
    QVERIFY(!recording->hasRecording());
    for (int i = 0; i < 3; ++i)
        feed(*m_interpreter, 1.0, true);
    QVERIFY(recording->hasRecording() && recording->recordingUnsaved());

    answer = dir.filePath(QStringLiteral("first.csv"));
    QTest::mouseClick(panel->csvButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 1);
    QVERIFY(recording->hasRecording() && !recording->recordingUnsaved());
    // Still recording: the next reading is not in the file.
    feed(*m_interpreter, 2.0, true);
    QVERIFY(recording->recordingUnsaved());
    // Stopping leaves the reading taken after the first save unsaved, so the failed export below
    // has something to lose.
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    answer = dir.filePath(QStringLiteral("missing/second.png"));
    QTest::mouseClick(panel->pngButton(), Qt::LeftButton);
    QCOMPARE(errors, QStringList{QStringLiteral("Save error")});
    QCOMPARE(saved.count(), 1);
    QVERIFY(recording->recordingUnsaved());
    answer = dir.filePath(QStringLiteral("second.png"));
    QTest::mouseClick(panel->pngButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 2);
    QVERIFY(!recording->recordingUnsaved());
    // Readings while no recording goes on change nothing.
    feed(*m_interpreter, 3.0, true);
    QVERIFY(!recording->recordingUnsaved());

    // A new recording clears the one saved: nothing to save until its first reading.
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QVERIFY(!recording->hasRecording() && !recording->recordingUnsaved());
    feed(*m_interpreter, 1.0, true);
    QVERIFY(recording->recordingUnsaved());
}

// The instrument goes away (an unplug, a communication error), while the board records or after:
// the recording stays as it was, nothing of the next instrument reaches it (its readings, the
// battery and recording buttons), the line beside the buttons says how the instrument went, and
// the CSV export saves every reading recorded.
void tst_TarsilModPanels::instrumentGoneKeepsTheRecording_data()
{
    // How the instrument went and whether the board was recording at that moment both shape the
    // status line, so each pairing has its own row.
    QTest::addColumn<int>("loss");
    QTest::addColumn<bool>("during");
    QTest::addColumn<QString>("status");
    QTest::newRow("unplugged after the recording")
        << int(TarsilIRecordingPanel::Unplugged) << false << "<b>Instrument disconnected</b>";
    QTest::newRow("unplugged during the recording")
        << int(TarsilIRecordingPanel::Unplugged) << true << "<b>Instrument disconnected during the recording</b>";
    QTest::newRow("communication error after the recording")
        << int(TarsilIRecordingPanel::CommunicationError) << false << "<b>Communication error</b>";
    QTest::newRow("communication error during the recording")
        << int(TarsilIRecordingPanel::CommunicationError) << true << "<b>Communication error during the recording</b>";
}

void tst_TarsilModPanels::instrumentGoneKeepsTheRecording()
{
    QFETCH(int, loss);
    QFETCH(bool, during);
    QFETCH(QString, status);
    const auto how = TarsilIRecordingPanel::InstrumentLoss(loss);
    auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(createPanel(5));
    TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
    QVERIFY(recording);
    feed(*m_interpreter, 0.5, false);
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    // The supply change starts the recording with the 0.5 V reading and this one; the two readings
    // after it make four samples.
    feed(*m_interpreter, 1.0, true);
    feed(*m_interpreter, 1.5, true);
    feed(*m_interpreter, 2.0, true);
    if (!during)
        QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    const QVector<QPointF> recorded = recordedOf(*panel, 0);
    QCOMPARE(recorded.size(), 4);
    // Drops the requests of the panel's creation, so that the empty list expected below speaks
    // only for what follows.
    m_dispatcher->sent.clear();

    QVERIFY(!recording->isWithoutInstrument());
    // The return value tells whether the loss cut a recording short. It is false when the
    // recording had been stopped before, though that recording is still kept and still unsaved.
    QCOMPARE(recording->endWithoutInstrument(how), during);
    QVERIFY(recording->isWithoutInstrument());
    QCOMPARE(recording->instrumentLoss(), how);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    QCOMPARE(panel->statusLabel()->text(), status);
    QVERIFY(recording->recordingUnsaved());

    // The next instrument's readings, and the buttons that would send to it.
    feed(*m_interpreter, 4.0, false);
    feed(*m_interpreter, 4.0, true);
    QCOMPARE(recordedOf(*panel, 0), recorded);
    QCOMPARE(panel->probeText(0), QStringLiteral("2.00 V"));
    QVERIFY(!panel->recordButton()->isEnabled());
    QVERIFY(!panel->supplyButton()->isEnabled());
    // The clicks are tried on the disabled buttons too: a click that got through would clear the
    // recording or send a supply command.
    QTest::mouseClick(panel->recordButton(), Qt::LeftButton);
    QTest::mouseClick(panel->supplyButton(), Qt::LeftButton);
    QCOMPARE(recordedOf(*panel, 0), recorded);
    QCOMPARE(m_dispatcher->sent, QStringList());

    QTemporaryDir dir;
    Tarsil_Mod_Dialogs::setSaveFileName(
        [&](QWidget*, const QString&, const QString&, const QString&) { return dir.filePath(QStringLiteral("kept")); });
    QTest::mouseClick(panel->csvButton(), Qt::LeftButton);
    QFile csv(dir.filePath(QStringLiteral("kept.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Four rows, 0.2 s apart: the readings of 4 V fed after the loss must not be among them.
    QCOMPARE(QString::fromLatin1(csv.readAll()),
             QStringLiteral("Index, Capacitor voltage:Time [s],Capacitor voltage:Voltage [V]\n"
                            "0, 0, 0.5\n1, 0.2, 1\n2, 0.4, 1.5\n3, 0.6, 2\n"));
    QVERIFY(!recording->recordingUnsaved());
}

void tst_TarsilModPanels::previewSendsNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("board");
    QTest::newRow("resistors") << 3 << "Tarsil-Ext-R";
    QTest::newRow("rc") << 5 << "Tarsil-Ext-RC";
    QTest::newRow("bridge") << 7 << "Tarsil-Ext-Bridge";
}

// createSchematic gets only a parent and a type, so the panel has no document, dispatcher, stream
// or interpreter. It must still show its board and take clicks on its buttons without opening a
// dialog or starting a recording.
void tst_TarsilModPanels::previewSendsNothing()
{
    QFETCH(int, type);
    QFETCH(QString, board);
    int asked = 0;
    Tarsil_Mod_Dialogs::setSaveFileName([&](QWidget*, const QString&, const QString&, const QString&) {
        ++asked;
        return QString();
    });
    Tarsil_Mod_Schematic* panel = Tarsil_Mod_PanelFactory::createSchematic(m_parent.get(), type);
    QVERIFY(panel);
    const Tarsil_Mod_Resource resource(board);
    for (const Tarsil_Mod_Resource::Probe& probe : resource.probes())
        QCOMPARE(panel->probeText(probe.channel), QString());
    // The scene is exactly as large as the board's picture, so the probe positions of the overlay
    // are pixels of that picture.
    QCOMPARE(panel->scene()->sceneRect(), QRectF(resource.pixmap().rect()));
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(asked, 0);
    QCOMPARE(panel->recordState(), int(Tarsil_Mod_Schematic::Idle));
    if (panel->supplyButton())
        QCOMPARE(panel->supplyButton()->text(), QStringLiteral("Turn battery on"));
    // Only a board whose overlay has a graph line gets a plot; on the others plot() is null and
    // must not be followed.
    QCOMPARE(panel->plot() != nullptr, resource.hasGraph());
    QTest::keyClick(panel, Qt::Key_F5);
    QVERIFY(m_dispatcher->sent.isEmpty());

    // Screenshots for a look by eye: TARSIL_MOD_SCREENS names a folder.
    const QString screens = QString::fromLocal8Bit(qgetenv("TARSIL_MOD_SCREENS"));
    // Runs only when the variable is set; an ordinary run ends here.
    if (!screens.isEmpty()) {
        // Without a parent the panel becomes a window of its own that can be shown. It also loses
        // its owner, hence the delete further down.
        panel->setParent(nullptr);
        panel->resize(type == 5 ? QSize(1000, 800) : QSize(1100, 560));
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTest::qWait(200);
        QVERIFY(panel->grab().save(QStringLiteral("%1/%2.png").arg(screens, board)));
        delete panel;
        // The same boards, and the oscillator, with live read-outs.
        const QString boards[] = {board, type == 5 ? QStringLiteral("Tarsil-Ext-RC-Osc") : QString()};
        for (const QString& live : boards) {
            if (live.isEmpty())
                continue;
            // This view gets the interpreter but no document, dispatcher or stream: it can show
            // readings and has nothing to send with. It lives on the stack and is gone before the
            // next board's view is made.
            Tarsil_Mod_Schematic view(nullptr, nullptr, boost::shared_ptr<Tarsil_Mod_RequestDispatcher>(),
                                      nullptr, m_interpreter, Tarsil_Mod_Resource(live), 0.2);
            view.resize(type == 5 ? QSize(1000, 800) : QSize(1100, 560));
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            qint16 raw[13];
            // Gives each channel its own value with alternating signs, so mixed-up probes show in
            // the picture. The largest, for channel 12, is 2000 + 2500 * 12 = 32000, which still
            // fits into 16 signed bits.
            for (int i = 0; i < 13; ++i)
                raw[i] = qint16((i % 2 ? -1 : 1) * (2000 + 2500 * i));
            StreamData out;
            m_interpreter->interpret(out, 0.0, FtdiSimTarsilModStreamer::readingPacket(raw, true));
            QTest::qWait(200);
            QVERIFY(view.grab().save(QStringLiteral("%1/%2-live.png").arg(screens, live)));
        }
    }
}

void tst_TarsilModPanels::debugPanel()
{
    auto* panel = qobject_cast<Tarsil_Mod_DebugWidget*>(createPanel(0));
    QVERIFY(panel);
    QCOMPARE(panel->extensionText(), QStringLiteral("No extension"));
    // The panel exists already; its text must follow the document's present content rather than a
    // copy taken at creation.
    m_document->getExtension() = Tarsil_Mod_DriverExtension(QByteArray(1, char(1)));
    QCOMPARE(panel->extensionText(), QStringLiteral("Unknown extension"));

    QMap<int, double> reading;
    reading.insert(0, 1.234);
    reading.insert(12, -1.236);
    panel->newResult(reading, false);
    // The debug panel writes the bare number, rounded as on the schematic but without the unit.
    QCOMPARE(panel->readout(0), QStringLiteral("1.23"));
    QCOMPARE(panel->readout(12), QStringLiteral("-1.24"));
    QCOMPARE(panel->readout(5), QString());

    m_dispatcher->sent.clear();
    // The supply has two separate buttons here and no toggle. Pressing "Power on" twice must send
    // 22 twice, whatever state the panel last saw.
    for (const char* name : {"Power on", "Power on", "Power off"}) {
        for (QPushButton* button : panel->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String(name))
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    QCOMPARE(m_dispatcher->sent, (QStringList{"22 -", "22 -", "23 -"}));

    // The interpreter going first leaves the panel nothing to unregister from.
    m_stream->setInterpreter(boost::shared_ptr<Tarsil_Mod_StreamInterpreter>());
    // The stream has let go of the interpreter just above and the fixture lets go here, while the
    // panel still lives; cleanup destroys the panel afterwards.
    m_interpreter.reset();
}

void tst_TarsilModPanels::wholeConnectionThroughTheSimulatedInstrument()
{
    SimulatedConnection connection;
    const FtdiSimTarsilCommands::Ptr commands = FtdiSimTarsilCommands::tarsilMod();
    commands->install(*connection.link->instrument);
    const FtdiSimTarsilModStreamer::Ptr streamer = FtdiSimTarsilModStreamer::create(commands);
    streamer->install(connection.link->instrument);
    streamer->setExtensionType(5);
    streamer->setInterval(0.02);
    // Channel 0 reads zero until the supply is on and 1000 counts or more after that, so a
    // read-out other than 0.00 V proves that the supply command reached the instrument and a later
    // reading came back.
    streamer->setReadingSource([](int channel, int index, bool supplyOn) -> qint16 {
        return qint16(channel == 0 && supplyOn ? 1000 + index : 0);
    });
    QVERIFY(connection.connect());

    Tarsil_Mod_Document document;
    auto dispatcher = boost::make_shared<Tarsil_Mod_RequestDispatcher>();
    dispatcher->setDocument(&document);
    dispatcher->setConnection(connection.state.get());
    auto interpreter = boost::make_shared<Tarsil_Mod_StreamInterpreter>();
    {
        // The stream lives in this inner block, so it ends before the interpreter and the
        // dispatcher declared outside. The parent widget below is declared after it and so takes
        // the panel down first.
        PlotDataStream stream;
        stream.setDispatcher(dispatcher);
        stream.setInterpreter(interpreter);
        connection.state->driver()->registerStreamReceiver(0, &stream, 0);

        document.readAllFromDevice(dispatcher);
        // The replies come in asynchronously. The factory chooses the panel from the document's
        // extension, so the read must be finished before createPanel is called.
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher->isPending(&document, 0x41), TestWait::LimitMs);
        QCOMPARE(document.getExtension().value(Tarsil_Mod_DriverExtension::Name).toString(),
                 QStringLiteral("RC charge/discharge"));

        QWidget parent;
        auto* panel = qobject_cast<Tarsil_Mod_Schematic*>(Tarsil_Mod_PanelFactory::createPanel(
            &parent, &document, dispatcher, &stream, interpreter));
        QVERIFY(panel);
        QTRY_VERIFY_WITH_TIMEOUT(streamer->isRunning(), TestWait::LimitMs);
        // The instrument has received the same sampling bytes as the command order test expects
        // for this board.
        QCOMPARE(commands->block(0x40).toHex(), QByteArray("04e80301"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->probeText(0), QStringLiteral("0.00 V"), TestWait::LimitMs);
        QCOMPARE(panel->itemText(0), QStringLiteral("Off"));

        QTest::mouseClick(panel->supplyButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panel->itemText(0), QStringLiteral("On"), TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(panel->probeText(0) != QStringLiteral("0.00 V"), TestWait::LimitMs);

        // Stopping needs the instrument too, so the test waits for the stream to become idle; by
        // then the instrument must have stopped sending.
        stream.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stream.state(), int(PlotDataStream::Idle), TestWait::LimitMs);
        QVERIFY(!streamer->isRunning());
        // The driver holds a plain pointer to the stream, which must be taken back before the
        // block ends and the stream is destroyed.
        connection.state->driver()->unregisterStreamReceiver(0, 0);
    }
    streamer->shutdown();
}

// Supplies a main that creates the application object before any test runs, without which no
// widget can be made.
QTEST_MAIN(tst_TarsilModPanels)
#include "tst_TarsilModPanels.moc"
