// The number panel base with a family of the test's own: read-out rows and their order, digits
// and scaling, the Clear counters button, and the measurement that restarts after every idle.
#include "TestLatePreparation.h"
#include "TestWait.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/RestartEvent.h"
#include "frontend/panels/TarsilRunHold.h"
#include "frontend/panels/TarsilNumberWidgetBase.h"

#include "device/DevicePacketStreamEvent.h"
#include "plot/PlotNumberWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

namespace {

typedef TarsilNumberWidgetSettings N;
typedef TarsilDataPresentationSettings P;

class CountingDispatcher : public TarsilRequestDispatcherBase
{
public:
    // Only counts the runs asked for. No device answers, so a test plays the device's part by
    // passing packets to the stream with send().
    void start() override { ++starts; }
    void requestStop() override {}
    void finished() override {}
    int starts = 0;
};

// Packet: byte 0 the end flag, then one value per byte for channels 1, 2 and 512.
class ByteInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    // Turns the bytes after the flag into points at startTime + 1, startTime + 2 and so on, the
    // same points for the three channels. With startTime 0, the packet 00 01 03 gives (1, 1) and
    // (2, 3).
    void interpret(StreamData& out, double startTime, const QByteArray& packet) override
    {
        QVector<double> x, y;
        for (int i = 1; i < packet.size(); ++i) {
            x << startTime + i;
            // The cast to quint8 keeps a byte above 0x7f positive where char is signed.
            y << double(quint8(packet[i]));
        }
        // A packet with the flag alone adds no points and leaves the end time as it is; x.last()
        // needs at least one point.
        if (!x.isEmpty()) {
            for (int channel : {1, 2, 512})
                out.setX(channel, x), out.setY(channel, y);
            out.setEndTime(x.last());
        }
        // The size check comes first because an empty packet has no byte 0; it counts as "not the
        // end".
        out.setEnd(!packet.isEmpty() && packet[0]);
    }
};

class TestNumberPanel : public TarsilNumberWidgetBase
{
public:
    TestNumberPanel(const N& settings, boost::shared_ptr<CountingDispatcher> dispatcher, PlotDataStream* stream)
        : TarsilNumberWidgetBase(nullptr, settings, settings.presentations(), dispatcher, stream)
    {
        // Called here and not from the base constructor, where the virtual call would not yet
        // reach this class's startAcquisition(). The counters below are already 0 when this body
        // runs, so a new panel shows one acquisition.
        startMeasurement();
    }
    void clearCounters() override { ++clears; }
    void startAcquisition() override { ++acquisitions; }
    int clears = 0;
    int acquisitions = 0;
};

} // namespace

// The tests share a pattern: init() gives the stream a counting dispatcher and the byte
// interpreter, the panel starts a run as it is built, and send() plays the device. The start
// counter and the stream's state then tell whether a run began, waits or ended.
class tst_NumberPanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyPanelStillMeasures();
    void rowsDigitsAndScaling();
    void clearCountersButton();
    void restartsAfterEveryIdle();
    void restartsWaitForALatePreparation();

private:
    void send(int end, const QByteArray& values);

    std::unique_ptr<PlotDataStream> m_stream;
    boost::shared_ptr<CountingDispatcher> m_dispatcher;
};

void tst_NumberPanel::init()
{
    m_stream.reset(new PlotDataStream);
    m_dispatcher = boost::make_shared<CountingDispatcher>();
    m_stream->setDispatcher(m_dispatcher);
    m_stream->setInterpreter(boost::make_shared<ByteInterpreter>());
}

void tst_NumberPanel::cleanup()
{
    m_stream.reset();
    m_dispatcher.reset();
}

// Puts the flag byte before the values and delivers the packet with sendEvent, which returns only
// when the stream has handled it, so read-outs can be compared on the next line.
void tst_NumberPanel::send(int end, const QByteArray& values)
{
    DevicePacketStreamEvent event(0, QByteArray(1, char(end)) + values, DeviceResult());
    QCoreApplication::sendEvent(m_stream.get(), &event);
}

void tst_NumberPanel::emptyPanelStillMeasures()
{
    TestNumberPanel panel(N(), m_dispatcher, m_stream.get());
    QVERIFY(panel.readOuts().isEmpty());
    QVERIFY(!panel.clearCountersButton());
    QCOMPARE(panel.acquisitions, 1);
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(m_stream->state(), int(PlotDataStream::WaitingForData));
}

void tst_NumberPanel::rowsDigitsAndScaling()
{
    N settings;
    // The sources are a sum of channel flags: 514 | 1 = 515 = 512 + 2 + 1, which makes three rows.
    settings.setValue(N::SampleSources, 514 | 1);
    settings.setValue(N::DecimalDigits, 2);
    // value() gives a copy, so the changed presentation has to be inserted again under channel 2
    // before the panel is built from the settings.
    P p = settings.presentations().value(2);
    p.setValue(P::YScaling, 2.0);
    p.setValue(P::YOffset, 1.0);
    p.setValue(P::Label, QStringLiteral("Probe"));
    p.setValue(P::YDescription, QStringLiteral("mV"));
    settings.presentations().insert(2, p);
    TestNumberPanel panel(settings, m_dispatcher, m_stream.get());
    QCOMPARE(panel.readOuts().size(), 3);
    QList<int> order;
    for (const auto& row : panel.readOuts()) {
        order << row.first;
        QCOMPARE(row.second->digitCount(), 7);
    }
    QCOMPARE(order, (QList<int>{1, 2, 512}));
    QStringList labels;
    for (QLabel* label : panel.findChildren<QLabel*>())
        labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Probe")));
    QVERIFY(labels.contains(QStringLiteral("mV")));

    send(0, QByteArray("\x01\x03", 2));
    send(1, QByteArray());
    // Channel 1 is unscaled: the mean of 1 and 3. Channel 2 multiplies first and then adds the
    // offset, 1 * 2 + 1 = 3 and 3 * 2 + 1 = 7; adding first would give 4 and 8, and a mean of 6.
    QCOMPARE(panel.readOuts().at(0).second->text(), QStringLiteral("2.00"));
    QCOMPARE(panel.readOuts().at(1).second->text(), QStringLiteral("5.00")); // (3 + 7) / 2
}

void tst_NumberPanel::clearCountersButton()
{
    N settings;
    settings.setValue(N::ShowClearCounterWidget, true);
    TestNumberPanel panel(settings, m_dispatcher, m_stream.get());
    QVERIFY(panel.clearCountersButton());
    QCOMPARE(panel.clearCountersButton()->toolTip(), QStringLiteral("Clear counters"));
    QTest::mouseClick(panel.clearCountersButton(), Qt::LeftButton);
    QCOMPARE(panel.clears, 1);
}

void tst_NumberPanel::restartsAfterEveryIdle()
{
    N settings;
    settings.setValue(N::SampleSources, 1);
    TestNumberPanel panel(settings, m_dispatcher, m_stream.get());
    // The constructor made the first start and each idle adds one, so pass number run begins with
    // exactly run starts. The single sample is also run, which makes the mean easy to tell apart,
    // for example "2.000" in the second pass.
    for (int run = 1; run <= 3; ++run) {
        QCOMPARE(m_dispatcher->starts, run);
        send(0, QByteArray(1, char(run)));
        send(1, QByteArray());
        QCOMPARE(panel.readOuts().first().second->text(), QStringLiteral("%1.000").arg(run));
        // The restart comes from the event loop, not from inside the notification.
        QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
        QTRY_COMPARE_WITH_TIMEOUT(m_stream->state(), int(PlotDataStream::WaitingForData), TestWait::LimitMs);
    }
    // One acquisition from the constructor and three restarts; the stop below brings the fifth
    // start.
    QCOMPARE(panel.acquisitions, 4);
    // A stop from elsewhere ends the run; the panel starts the next one.
    m_stream->stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_dispatcher->starts, 5, TestWait::LimitMs);
}

void tst_NumberPanel::restartsWaitForALatePreparation()
{
    TestLatePreparation late;
    // Set before the panel is built, because the constructor already asks for the first run and so
    // for its preparation.
    TarsilRunPreparation::set(m_dispatcher.get(), late.callable());
    N settings;
    settings.setValue(N::SampleSources, 1);
    // On the heap, so that the panel can be destroyed below while a preparation is still pending.
    auto panel = std::make_unique<TestNumberPanel>(settings, m_dispatcher, m_stream.get());
    QVERIFY(panel->isPreparing());
    QCOMPARE(late.runs, 1);
    QCOMPARE(m_dispatcher->starts, 0);

    // Restarts while the run waits start nothing more, and do not prepare again.
    for (int i = 0; i < 3; ++i) {
        RestartEvent restart;
        QCoreApplication::sendEvent(panel.get(), &restart);
    }
    QCOMPARE(late.runs, 1);
    // Takes the held completion out of the list and calls it. The run starts inside this call, so
    // the counters can be compared without the event loop.
    late.pending.takeFirst()();
    QVERIFY(!panel->isPreparing());
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(panel->acquisitions, 1);
    QCOMPARE(m_stream->state(), int(PlotDataStream::WaitingForData));

    // The run's end prepares the next one; the user's Stop meanwhile holds it.
    send(1, QByteArray(1, char(4)));
    QTRY_COMPARE_WITH_TIMEOUT(late.runs, 2, TestWait::LimitMs);
    TarsilRunHold::hold(m_stream.get());
    // The preparation ends while the hold is set: its completion runs, but the start count stays
    // at 1.
    late.pending.takeFirst()();
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));

    // Released, the next restart prepares again; the panel goes before that ends: no run.
    TarsilRunHold::release(m_stream.get());
    RestartEvent restart;
    QCoreApplication::sendEvent(panel.get(), &restart);
    QCOMPARE(late.runs, 3);
    // The completion outlives the panel here, and calling it afterwards must neither start a run
    // nor reach the destroyed panel.
    panel.reset();
    late.pending.takeFirst()();
    QCOMPARE(m_dispatcher->starts, 1);
    QCOMPARE(m_stream->state(), int(PlotDataStream::Idle));
}

QTEST_MAIN(tst_NumberPanel)
#include "tst_NumberPanel.moc"
