/*
 * Drives a PlotDataStream through scripted runs with fake collaborators and checks what each of
 * them saw, then tests ChannelRecord on its own for unwrapping, averaging and column handover.
 * Step texts go through run(), which calls the stream or sends it a DevicePacketStreamEvent. The
 * stream then calls the fake dispatcher, interpreter, clients and observers, and these append to
 * the shared g_log, so one list shows the order of calls across all of them. Fixture clears that
 * log and wires the fakes up, so it has to be built before a test reads the log.
 */
#include "plot/ChannelRecord.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DeviceResult.h"
#include "plot/PlotDataStream.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Everything the fakes see, in order: "s<state>" observer, "d:start" / "d:stop" / "d:fin"
// dispatcher, "i<start time>" interpreter, "n<channel>" / "f" client.
QStringList g_log;

// Its instrument takes a start at once, unless told to answer it later (held, then taken).
class FakeDispatcher : public PlotDataStream::IUSBDispatcher
{
public:
    // A hold covers one start only: it leaves taken false until a "take" step sets it, and held is
    // cleared here so that the start after it is taken at once again.
    void start() override
    {
        g_log << "d:start";
        ++starts;
        taken = !held;
        held = false;
    }
    // Only records the request. No end packet follows by itself, so a test that wants a running
    // stream to end after a stop has to send the "e" packet as well.
    void requestStop() override { g_log << "d:stop"; ++stops; }
    void finished() override { g_log << "d:fin"; ++finishes; }
    bool startTaken() const override { return taken; }
    int starts = 0, stops = 0, finishes = 0;
    bool held = false;
    bool taken = true;
};

// A packet is a text of comma-separated parts: "c<ch>:<v>/<v>/..." samples of channel ch at
// keys start + 0.1, start + 0.2, ...; "o<ch>=<v>" a start offset; "e" end; "l" loop; "n"
// nothing.
class FakeInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    // Parts are handled from left to right and each fills a different piece of the output. A part
    // that matches no branch, such as "n", leaves the output untouched, so the packet carries
    // neither samples nor an end time and the next packet gets the same start time.
    void interpret(StreamData& out, double startTime, const QByteArray& packet) override
    {
        g_log << QStringLiteral("i%1").arg(startTime);
        for (const QString& part : QString::fromLatin1(packet).split(',', Qt::SkipEmptyParts)) {
            if (part == "e") {
                out.setEnd(true);
            } else if (part == "l") {
                out.setLoop(true);
            } else if (part.startsWith('o')) {
                const QStringList kv = part.mid(1).split('=');
                out.setStartOffset(kv[0].toInt(), kv[1].toDouble());
            } else if (part.startsWith('c')) {
                const int colon = part.indexOf(':');
                const int ch = part.mid(1, colon - 1).toInt();
                QVector<double> xs, ys;
                const QStringList values = part.mid(colon + 1).split('/');
                for (int i = 0; i < values.size(); ++i) {
                    // Keys count from the start time the stream passed in, so they show whether
                    // its time base went on or restarted: with start 0.2 the first sample lies at
                    // 0.3.
                    xs << startTime + 0.1 * (i + 1);
                    ys << values[i].toDouble();
                }
                out.setX(ch, xs);
                out.setY(ch, ys);
                // The stream passes this end time as the start time of the next packet. "c1:1/2"
                // at 0 ends at 0.2, which is why the following packet logs "i0.2".
                out.setEndTime(startTime + 0.1 * values.size());
            }
        }
    }
};

// Empties the record at each notification and keeps the samples of all its registrations in one
// list, in the order of delivery. A client registered for two channels therefore gets them
// interleaved.
class LogClient : public PlotDataStream::IStreamClient
{
public:
    void newSamples(ChannelRecord& record) override
    {
        g_log << QStringLiteral("n%1").arg(record.channelId());
        // Taking removes the samples from the record; left there, they would come back with the
        // next packet and be counted twice.
        const QVector<Sample> s = record.takeSamples();
        taken += s;
    }
    void streamFinished() override { g_log << "f"; }
    void detachStream() override { detached = true; }
    QVector<Sample> samples() const override { return taken; }
    QVector<Sample> taken;
    bool detached = false;
};

// A client that runs a hook after taking its samples.
class HookClient : public LogClient
{
public:
    // The hook runs while the stream is still handing out the packet, which lets a test change the
    // registrations in the middle of a delivery. The samples are taken first, so even a client
    // that unregisters itself in the hook has kept them.
    void newSamples(ChannelRecord& record) override
    {
        LogClient::newSamples(record);
        if (onSamples)
            onSamples();
    }
    std::function<void()> onSamples;
};

class LogObserver : public PlotDataStream::IStateObserver
{
public:
    // The state is logged before the hook runs, so whatever the hook causes, such as a nested
    // start or stop, appears in the log after the state that set it off.
    void stateChanged(int state) override
    {
        g_log << QStringLiteral("s%1").arg(state);
        if (onChange)
            onChange(state);
    }
    // Keeps the pointer as an address to compare; the stream is being destroyed and the pointer
    // must not be followed later.
    void streamDestroyed(PlotDataStream* s) override { destroyedBy = s; }
    std::function<void(int)> onChange;
    PlotDataStream* destroyedBy = nullptr;
};

// sendEvent delivers synchronously, so the event can live on the stack and every reaction is in
// g_log when this returns. With error set, the event carries a failed DeviceResult next to the
// packet.
void send(PlotDataStream& stream, const QByteArray& packet, bool error = false)
{
    const DeviceResult result = error ? DeviceResult::error("stream broke") : DeviceResult();
    DevicePacketStreamEvent event(0, packet, result);
    QCoreApplication::sendEvent(&stream, &event);
}

// Runs a step list: "start", "start3" (averaging 3), "stop", "err", a packet text "p:...",
// "held" (the instrument answers the next start only at "take").
void run(PlotDataStream& stream, const QStringList& steps)
{
    // The cast holds only for a stream whose dispatcher is a FakeDispatcher, as Fixture sets it;
    // the "held" and "take" steps reach into that fake directly.
    FakeDispatcher* const dispatcher = static_cast<FakeDispatcher*>(stream.dispatcher().get());
    for (const QString& step : steps) {
        if (step == "held")
            dispatcher->held = true;
        else if (step == "take")
            dispatcher->taken = true;
        else if (step.startsWith("start"))
            stream.start(step.size() > 5 ? step.mid(5).toInt() : 1);
        else if (step == "stop")
            stream.stop();
        else if (step == "err")
            send(stream, QByteArray(), true);
        else if (step.startsWith("p:"))
            send(stream, step.mid(2).toLatin1());
        else
            QFAIL(qPrintable("bad step " + step));
    }
}

// The stream is the last member and so is destroyed first, while the dispatcher, interpreter,
// observer and client it was given still exist. Locals that a test declares after its Fixture die
// before the stream and have to be unregistered by then; those declared before it outlive it.
struct Fixture
{
    Fixture()
    {
        g_log.clear();
        stream.setDispatcher(dispatcher);
        stream.setInterpreter(interpreter);
        stream.addStateObserver(&observer);
        stream.addClient(&client, 1, false);
    }
    // Unregistering first means the stream's destructor has no call to make to this observer and
    // client.
    ~Fixture() { stream.removeStateObserver(&observer); stream.removeClient(&client); }
    boost::shared_ptr<FakeDispatcher> dispatcher = boost::make_shared<FakeDispatcher>();
    boost::shared_ptr<FakeInterpreter> interpreter = boost::make_shared<FakeInterpreter>();
    LogObserver observer;
    LogClient client;
    PlotDataStream stream;
};

} // namespace

class tst_PlotDataStream : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the steps, the whole expected log, the final state and the dispatcher's call
    // counts. In the logs, state 0 is idle, 1 waiting for the first packet, 2 running and 3 the
    // pause after a loop pass.
    void stateMachine_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("finalState");
        QTest::addColumn<QList<int>>("dispatcherCalls"); // start, requestStop, finished

        // Steps and log are split at spaces, so a packet text must not contain any; its parts are
        // separated by commas.
        auto row = [](const char* name, const QString& steps, const QString& log, int state,
                      QList<int> calls) {
            QTest::newRow(name) << steps.split(' ', Qt::SkipEmptyParts)
                                << log.split(' ', Qt::SkipEmptyParts) << state << calls;
        };
        row("stop while idle", "stop", "", 0, {0, 0, 0});
        // The interpreter still reads a packet that arrives while idle, but the client on channel
        // 1 gets no "n1" and no state changes.
        row("packet while idle", "p:c1:5,e", "i0", 0, {0, 0, 0});
        row("error while idle", "err", "", 0, {0, 0, 0});
        row("start", "start", "s1 d:start", 1, {1, 0, 0});
        row("start twice", "start start", "s1 d:start", 1, {1, 0, 0});
        // While no packet has come, a stop ends the run at once: clients hear "f", the dispatcher
        // is told it finished, and idle is announced last.
        row("stop while waiting", "start stop", "s1 d:start d:stop f d:fin s0", 0, {1, 1, 1});
        // The first packet moves the stream to running before it is interpreted. The two samples
        // end at 0.2, so the second packet is read from there, and its data reaches the client
        // before the end does.
        row("run to its end", "start p:c1:1/2 p:c1:3,e",
            "s1 d:start s2 i0 n1 i0.2 n1 f d:fin s0", 0, {1, 0, 1});
        row("end packet without data", "start p:c1:1 p:n,e",
            "s1 d:start s2 i0 n1 i0.1 f d:fin s0", 0, {1, 0, 1});
        // The empty first packet still switches to running, but sets no end time, so the packet
        // after it starts at 0 again.
        row("first packet without data", "start p:n p:c1:1,e",
            "s1 d:start s2 i0 i0 n1 f d:fin s0", 0, {1, 0, 1});
        row("other channel only", "start p:c2:1,e", "s1 d:start s2 i0 f d:fin s0", 0, {1, 0, 1});
        row("start while running", "start p:c1:1 start", "s1 d:start s2 i0 n1", 2, {1, 0, 0});
        // Once data flows, a stop only asks the instrument: the state stays 2 and finished() is
        // not called until an end packet arrives, as the next row shows.
        row("stop while running", "start p:c1:1 stop", "s1 d:start s2 i0 n1 d:stop", 2, {1, 1, 0});
        row("stop then end", "start p:c1:1 stop p:e",
            "s1 d:start s2 i0 n1 d:stop i0.1 f d:fin s0", 0, {1, 1, 1});
        // An end with the loop flag tells the clients "f" but leaves the dispatcher unfinished,
        // because the same instrument run goes on with another pass.
        row("loop pass", "start p:c1:1,e,l", "s1 d:start s2 i0 n1 f s3", 3, {1, 0, 0});
        // The next packet takes the stream from 3 back to 2 without a new "d:start", and it is
        // read from 0 although the previous pass ended at 0.2.
        row("loop restarts time base", "start p:c1:1/2,e,l p:c1:3,e",
            "s1 d:start s2 i0 n1 f s3 s2 i0 n1 f d:fin s0", 0, {1, 0, 1});
        row("stop while loop ended", "start p:c1:1,e,l stop",
            "s1 d:start s2 i0 n1 f s3 d:stop", 3, {1, 1, 0});
        row("start while loop ended", "start p:c1:1,e,l start",
            "s1 d:start s2 i0 n1 f s3", 3, {1, 0, 0});
        // An error goes through state 2 even when no packet came before it, so observers see 1, 2,
        // 0 and not a direct jump from waiting to idle. The same detour shows below for an error
        // in state 3.
        row("error while waiting", "start err", "s1 d:start s2 f d:fin s0", 0, {1, 0, 1});
        row("error while running", "start p:c1:1 err", "s1 d:start s2 i0 n1 f d:fin s0", 0, {1, 0, 1});
        row("error while loop ended", "start p:c1:1,e,l err",
            "s1 d:start s2 i0 n1 f s3 s2 f d:fin s0", 0, {1, 0, 1});
        row("second run", "start p:c1:1,e start p:c1:2,e",
            "s1 d:start s2 i0 n1 f d:fin s0 s1 d:start s2 i0 n1 f d:fin s0", 0, {2, 0, 2});
        // What the instrument sends before it takes the run's start is the rest of what it did
        // before: dropped unread (no interpreter counts it), the run still waiting.
        row("packets before the start is taken", "held start p:c1:9 p:c1:8/7 take p:c1:1 p:c1:2,e",
            "s1 d:start s2 i0 n1 i0.1 n1 f d:fin s0", 0, {1, 0, 1});
        row("an earlier run's end before the start is taken", "held start p:c1:9,e take p:c1:1,e",
            "s1 d:start s2 i0 n1 f d:fin s0", 0, {1, 0, 1});
        row("only packets before the start is taken", "held start p:c1:9 p:c1:8,e", "s1 d:start", 1, {1, 0, 0});
        // The first packet is dropped without an "i" entry because the run is waiting for its
        // start. The stop ends that run, so the packet after it meets an idle stream and is
        // interpreted as in the idle row above, again without reaching the client.
        row("stop before the start is taken", "held start p:c1:9 stop p:c1:1,e",
            "s1 d:start d:stop f d:fin s0 i0", 0, {1, 1, 1});
        // Only packets are dropped while the start is outstanding; an error ends the run even
        // then.
        row("error before the start is taken", "held start p:c1:9 err", "s1 d:start s2 f d:fin s0", 0, {1, 0, 1});
        // The first run was taken at once, which must not carry over: after the held second start,
        // the end packet of value 9 has to leave the new run waiting.
        row("a second run waits for its own start", "start p:c1:1,e held start p:c1:9,e take p:c1:2,e",
            "s1 d:start s2 i0 n1 f d:fin s0 s1 d:start s2 i0 n1 f d:fin s0", 0, {2, 0, 2});
    }
    void stateMachine()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(int, finalState);
        QFETCH(QList<int>, dispatcherCalls);
        Fixture f;
        run(f.stream, steps);
        QCOMPARE(g_log, expected);
        QCOMPARE(f.stream.state(), finalState);
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE((QList<int>{f.dispatcher->starts, f.dispatcher->stops, f.dispatcher->finishes}),
                 dispatcherCalls);
    }

    // Checks the keys as the client receives them: 0.1 and 0.2 from the first packet, 0.3 and 0.4
    // from the next two, then 0.1 again after the loop. The comparison is fuzzy because sums such
    // as 0.2 + 0.1 are not exactly 0.3 in binary.
    void keysFollowTheTimeBase()
    {
        Fixture f;
        run(f.stream, {"start", "p:c1:1/2", "p:c1:3", "p:c1:4,e,l", "p:c1:5,e"});
        QVector<double> keys;
        for (const Sample& s : f.client.taken)
            keys << s.x;
        QCOMPARE(keys.size(), 5);
        QVERIFY(qFuzzyCompare(keys[2], 0.3));
        QVERIFY(qFuzzyCompare(keys[3], 0.4));
        QVERIFY(qFuzzyCompare(keys[4], 0.1)); // the loop restarted the time base
    }

    // A run holds only the samples sent after the instrument took its start, keyed from 0; what
    // came before counts as a stream nobody asked for.
    void runHoldsOnlyWhatFollowsItsStart()
    {
        Fixture f;
        run(f.stream, {"held", "start", "p:c1:-5/-6", "p:c1:-7,e"});
        QVERIFY(f.stream.streamsUnasked());
        QVERIFY(f.client.taken.isEmpty());
        run(f.stream, {"take", "p:c1:1/2", "p:c1:3,e"});
        QCOMPARE(f.client.taken.size(), 3);
        QCOMPARE(f.client.taken[0].y, 1.0);
        // The dropped packets held three samples; had they moved the time base, the first key
        // would not be 0.1.
        QVERIFY(qFuzzyCompare(f.client.taken[0].x, 0.1));
        QVERIFY(qFuzzyCompare(f.client.taken[2].x, 0.3));
        QVERIFY(!f.stream.streamsUnasked());

        // Stopped before the instrument took it: the stream that goes on is nobody's run.
        run(f.stream, {"held", "start", "p:c1:9", "stop"});
        QCOMPARE(f.stream.state(), int(PlotDataStream::Idle));
        QVERIFY(f.stream.streamsUnasked());
        // Still the three samples of the run before: the 9 was sent ahead of the start and never
        // reached the client.
        QCOMPARE(f.client.taken.size(), 3);
    }

    // With a null interpreter a packet still moves a waiting run to state 2, but nobody reads the
    // "e" in it, so the run does not end and no client is called.
    void noInterpreter()
    {
        Fixture f;
        f.stream.setInterpreter(boost::shared_ptr<PlotDataStream::IStreamInterpreter>());
        run(f.stream, {"p:c1:1", "start", "p:c1:1,e"});
        QCOMPARE(g_log, QStringList({"s1", "d:start", "s2"}));
        f.stream.stop();
        QCOMPARE(f.stream.state(), 2); // only asks the instrument
    }

    // Start offsets seed the unwrap offset on the first packet of a run only; samples
    // reach each registration in registration order.
    void startOffsetsAndRegistrations()
    {
        Fixture f;
        LogClient two;
        f.stream.addClient(&two, 2, false);
        // The same client registers twice, for channels 2 and 1. Each registration is served
        // separately, which gives "n1 n2 n1" per packet and, with the fixture's client, three "f"
        // entries at the end.
        f.stream.addClient(&two, 1, false);
        QVERIFY(f.stream.hasChannel(2));
        QVERIFY(!f.stream.hasChannel(4));
        run(f.stream, {"start", "p:c1:1,c2:7,o1=100,o2=200", "p:c1:2,c2:8,o1=1000,e"});
        QCOMPARE(g_log, QStringList({"s1", "d:start", "s2", "i0", "n1", "n2", "n1", "i0.1",
                                     "n1", "n2", "n1", "f", "f", "f", "d:fin", "s0"}));
        QCOMPARE(f.client.taken.size(), 2);
        // 1 plus the start offset 100. The second packet's o1=1000 is ignored, so its value 2
        // becomes 102 and not 1002.
        QCOMPARE(f.client.taken[0].y, 101.0);
        QCOMPARE(f.client.taken[1].y, 102.0);
        QCOMPARE(two.taken.size(), 4);
        QCOMPARE(two.taken[0].y, 207.0);
        QCOMPARE(two.taken[1].y, 101.0);
        QCOMPARE(two.taken[2].y, 208.0);

        // "two" dies before the fixture's stream, and the stream calls detachStream on clients it
        // still holds, so it has to be unregistered before this function ends.
        f.stream.removeClient(&two);
        QVERIFY(!f.stream.hasChannel(2));
        f.stream.removeClient(&two); // not registered: nothing happens
        f.stream.resetClient(&two);
        QVERIFY(f.stream.hasChannel(1));
    }

    // The count passed to start() reaches the client's record: 1, 2 and 3 become one mean of 2,
    // and the 4 that fills no group is not delivered even though the run ends.
    void averagingFromStart()
    {
        Fixture f;
        run(f.stream, {"start3", "p:c1:1/2/3/4,e"});
        QCOMPARE(f.client.taken.size(), 1);
        QCOMPARE(f.client.taken[0].y, 2.0);
    }

    // The stream disables its widgets for the run and afterwards gives each its earlier state
    // back, so a button that was disabled before stays disabled. One button is deleted in the
    // middle of the run to show that the stream copes with widgets that vanish.
    void widgets()
    {
        Fixture f;
        QPushButton enabled, disabled, loopy;
        QPushButton* dies = new QPushButton;
        disabled.setEnabled(false);
        f.stream.addWidgetToDisable(&enabled);
        f.stream.addWidgetToDisable(&disabled);
        f.stream.addWidgetToDisable(dies);
        f.stream.start(1);
        QVERIFY(!enabled.isEnabled());
        QVERIFY(!disabled.isEnabled());
        QVERIFY(!dies->isEnabled());
        delete dies;
        run(f.stream, {"p:c1:1,e,l"});
        QVERIFY(!enabled.isEnabled()); // a loop pass keeps them disabled
        run(f.stream, {"p:c1:1,e"});
        QVERIFY(enabled.isEnabled());
        QVERIFY(!disabled.isEnabled());
        // A second run still works after the dead widget was dropped.
        f.stream.start(1);
        QVERIFY(!enabled.isEnabled());
        // No packet came, so this stop ends the run at once and the widgets are restored without
        // an end packet.
        f.stream.stop();
        QVERIFY(enabled.isEnabled());
    }

    // Observers may unregister themselves or others, or start the next run, from inside a
    // notification.
    void reentrantObservers()
    {
        Fixture f;
        // Both are declared after the fixture and die before its stream. That works because the
        // first notification to "leaves" unregisters the two of them.
        LogObserver leaves, other;
        leaves.onChange = [&](int) {
            f.stream.removeStateObserver(&leaves);
            f.stream.removeStateObserver(&other);
        };
        f.stream.addStateObserver(&leaves);
        f.stream.addStateObserver(&other);
        f.stream.start(1);
        // Whatever the set order, "other" is called at most once, "leaves" exactly once.
        QVERIFY(g_log.count("s1") == 2 || g_log.count("s1") == 3);
        f.stream.stop();
        // Only the fixture's observer is left by now, so the idle state is logged once.
        QCOMPARE(g_log.count("s0"), 1);

        // Restart from the end notification: the new run runs with the widgets disabled,
        // and the widgets come back as they were before the first run.
        QPushButton button;
        f.stream.addWidgetToDisable(&button);
        int restarts = 0;
        f.observer.onChange = [&](int state) {
            // Restarts on the first idle notification only; without the counter, the stop further
            // down would start yet another run and the stream would never be idle.
            if (state == 0 && restarts++ == 0)
                f.stream.start(1);
        };
        g_log.clear();
        f.stream.start(1);
        QVERIFY(!button.isEnabled());
        run(f.stream, {"p:c1:1,e"});
        // The nested start runs inside the "s0" notification, so its entries follow directly after
        // it. The outer call must not touch the new run when it resumes, hence the check for state
        // 1 below.
        QCOMPARE(g_log, QStringList({"s1", "d:start", "s2", "i0", "n1", "f", "d:fin", "s0",
                                     "s1", "d:start"}));
        QCOMPARE(f.stream.state(), 1);
        QVERIFY(!button.isEnabled());
        f.stream.stop();
        QCOMPARE(f.stream.state(), 0);
        QVERIFY(button.isEnabled());

        // An observer that stops the run from the waiting notification.
        f.observer.onChange = [&](int state) {
            if (state == 1)
                f.stream.stop();
        };
        g_log.clear();
        f.stream.start(1);
        QCOMPARE(f.stream.state(), 0);
        QVERIFY(button.isEnabled());
        // One start from the first part, one from the explicit start after it and one from the
        // restart make 3. Here the waiting state is announced before the dispatcher is started, so
        // a stop in that notification has to keep start() from going on to "d:start".
        QCOMPARE(f.dispatcher->starts, 3); // the stopped run never started the instrument
        QCOMPARE(g_log, QStringList({"s1", "d:stop", "f", "d:fin", "s0"}));
        f.observer.onChange = nullptr;
    }

    // A client may unregister itself or others, or register new ones, while a packet is
    // delivered: every registration present when delivery starts and not removed meanwhile
    // gets the packet; one made meanwhile starts with the next packet.
    void clientsChangingDuringDelivery()
    {
        HookClient leaves, next, removed, last, late; // outlive the stream, should a check fail
        Fixture f;
        // Leaves only the four hook clients registered. The fixture's destructor removes this
        // client once more, which does nothing for a client that is not registered.
        f.stream.removeClient(&f.client);
        leaves.onSamples = [&] { f.stream.removeClient(&leaves); };
        // "next" stands between "leaves" and "removed" in the registration order, so it takes away
        // a client whose turn is still to come and adds one behind the last.
        next.onSamples = [&] {
            f.stream.removeClient(&removed);
            f.stream.addClient(&late, 1, false);
        };
        for (HookClient* client : {&leaves, &next, &removed, &last})
            f.stream.addClient(client, 1, false);
        run(f.stream, {"start", "p:c1:1"});
        QCOMPARE(leaves.taken.size(), 1);
        QCOMPARE(next.taken.size(), 1);
        QCOMPARE(removed.taken.size(), 0);
        QCOMPARE(last.taken.size(), 1);
        QCOMPARE(late.taken.size(), 0);

        // Without this the hook would register "late" a second time with the next packet.
        next.onSamples = nullptr;
        run(f.stream, {"p:c1:2,e"});
        QCOMPARE(leaves.taken.size(), 1);
        QCOMPARE(next.taken.size(), 2);
        QCOMPARE(last.taken.size(), 2);
        QCOMPARE(late.taken.size(), 1);
        QCOMPARE(late.taken[0].y, 2.0);
    }

    void observersInRegistrationOrder()
    {
        QVector<int> order;
        // The stream keeps plain pointers to the observers. Holding each through a unique_ptr
        // keeps its address fixed while the vector grows.
        std::vector<std::unique_ptr<LogObserver>> observers; // outlive the stream
        Fixture f;
        for (int i = 0; i < 24; ++i) {
            observers.emplace_back(new LogObserver);
            observers.back()->onChange = [&order, i](int) { order << i; };
            f.stream.addStateObserver(observers.back().get());
        }
        // A second entry would add another 3 to the order, and a moved one would put the 3 at the
        // end; the expected list is plain 0 to 23.
        f.stream.addStateObserver(observers[3].get()); // held once, keeps its place
        f.stream.start(1);
        QVector<int> expected;
        for (int i = 0; i < 24; ++i)
            expected << i;
        QCOMPARE(order, expected);
        QCOMPARE(g_log.first(), QStringLiteral("s1")); // the fixture's observer came first
    }

    // Deletes the stream with a client and an observer still registered: the destructor itself has
    // to tell both. Afterwards the stream pointer is only compared, not followed.
    void destruction()
    {
        LogClient client;
        LogObserver observer;
        PlotDataStream* stream = new PlotDataStream;
        stream->addClient(&client, 1, false);
        stream->addStateObserver(&observer);
        delete stream;
        QVERIFY(client.detached);
        QCOMPARE(observer.destroyedBy, stream);
    }

    // A value more than 40000 away from the one before counts as a wrap and shifts the offset by
    // 65536. A fresh record compares its first value with 0.
    void unwrap_data()
    {
        QTest::addColumn<QVector<double>>("earlier"); // raw values of an earlier call
        QTest::addColumn<QVector<double>>("raw");
        QTest::addColumn<QVector<double>>("expected");
        const QVector<double> none;
        // 65530 is too far from 0, so the offset becomes -65536 and the value -6; 65535 gives -1.
        // Then 3 would be -65533, too far from -1, so the offset returns to 0.
        QTest::newRow("wrap downwards") << none << QVector<double>{65530, 65535, 3}
                                        << QVector<double>{-6, -1, 3};
        QTest::newRow("wrap upwards") << none << QVector<double>{5, 65533}
                                      << QVector<double>{5, -3};
        // Even the very first value is shifted: 50000 - 65536 = -15536. 30000 in the next row is
        // within 40000 of 0 and stays.
        QTest::newRow("high first value") << none << QVector<double>{50000}
                                          << QVector<double>{-15536};
        QTest::newRow("low first value") << none << QVector<double>{30000}
                                         << QVector<double>{30000};
        // The earlier call climbs 0, 30000, 65000 in steps below 40000, so no offset arises. From
        // 65535 the drop to 3 is then a wrap upwards: 3 + 65536 = 65539.
        QTest::newRow("after 65000") << QVector<double>{30000, 65000} << QVector<double>{65530, 65535, 3}
                                     << QVector<double>{65530, 65535, 65539};
        // The limit itself is not a wrap; the distance must exceed 40000.
        QTest::newRow("no step at 40000") << QVector<double>{0} << QVector<double>{40000}
                                          << QVector<double>{40000};
    }
    void unwrap()
    {
        QFETCH(QVector<double>, earlier);
        QFETCH(QVector<double>, raw);
        QFETCH(QVector<double>, expected);
        ChannelRecord record(4, true);
        if (!earlier.isEmpty()) {
            record.append(QVector<double>(earlier.size(), 0.0), earlier);
            // Takes the earlier samples out, so that the second take holds only the raw values
            // under test, while the last value stays behind as the reference for the next one.
            QCOMPARE(record.takeSamples().last().y, earlier.last());
        }
        QVector<double> keys;
        for (int i = 0; i < raw.size(); ++i)
            keys << i + 1.0;
        record.append(keys, raw);
        QVector<double> got;
        for (const Sample& s : record.takeSamples())
            got << s.y;
        QCOMPARE(got, expected);

        ChannelRecord plain(4, false);
        plain.append(keys, raw);
        QCOMPARE(plain.takeSamples().size(), raw.size());
    }

    void averaging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<QVector<double>>("expectedKeys");
        QTest::addColumn<QVector<double>>("expectedValues");
        // An average takes the key of its first sample: 1, 2 and 3 give 2.0 at 0.1. The 4 waits
        // for two more values and is not returned.
        QTest::newRow("remainder stays") << 3 << QVector<double>{1, 2, 3, 4}
                                         << QVector<double>{0.1} << QVector<double>{2.0};
        // Groups do not overlap: 1 and 2 give 1.5 at 0.1, 3 and 5 give 4.0 at 0.3.
        QTest::newRow("two averages") << 2 << QVector<double>{1, 2, 3, 5}
                                      << QVector<double>{0.1, 0.3} << QVector<double>{1.5, 4.0};
        QTest::newRow("one") << 1 << QVector<double>{7, 8}
                             << QVector<double>{0.1, 0.2} << QVector<double>{7, 8};
        QTest::newRow("zero counts as one") << 0 << QVector<double>{7}
                                            << QVector<double>{0.1} << QVector<double>{7};
    }
    void averaging()
    {
        QFETCH(int, count);
        QFETCH(QVector<double>, values);
        QFETCH(QVector<double>, expectedKeys);
        QFETCH(QVector<double>, expectedValues);
        ChannelRecord record(1, false);
        record.setAveraging(count);
        QVector<double> keys;
        for (int i = 0; i < values.size(); ++i)
            keys << 0.1 * (i + 1);
        record.append(keys, values);
        const QVector<Sample> out = record.takeSamples();
        QCOMPARE(out.size(), expectedKeys.size());
        for (int i = 0; i < out.size(); ++i) {
            QVERIFY(qFuzzyCompare(out[i].x, expectedKeys[i]));
            QCOMPARE(out[i].y, expectedValues[i]);
        }
    }

    void averagingAcrossCallsAndReset()
    {
        ChannelRecord record(1, false);
        record.setAveraging(3);
        record.append({0.1, 0.2, 0.3, 0.4}, {1, 2, 3, 4});
        QCOMPARE(record.takeSamples().size(), 1);
        record.append({0.5, 0.6}, {5, 6});
        const QVector<Sample> next = record.takeSamples();
        QCOMPARE(next.size(), 1);
        QCOMPARE(next[0].x, 0.4); // the remainder started this average
        // The mean of 4, 5 and 6, the 4 having waited in the record since the first call.
        QCOMPARE(next[0].y, 5.0);
        record.append({0.7}, {7});
        QVERIFY(record.takeSamples().isEmpty());
        // Drops the waiting 7 but keeps the averaging count. Had the 7 stayed, the next mean would
        // be (7 + 8 + 9) / 3 = 8.
        record.reset();
        record.append({0.8, 0.9, 1.0}, {8, 9, 10});
        QCOMPARE(record.takeSamples().first().y, 9.0); // the 7 was dropped
        QVERIFY(record.takeSamples().isEmpty());
    }

    // Long takes, whose values the record unwraps many at once where nothing steps, give
    // what the value-by-value rule gives, bit for bit, however the samples are split.
    void unwrapLongRuns()
    {
        QVector<double> raw;
        for (int i = 0; i < 3000; ++i) {
            double v = std::fmod(i * 97.0 + 0.25, 65536.0); // a counter wrapping every ~676
            if (i % 331 == 7)
                v = qQNaN();
            if (i > 2000)
                v = -v; // and counting down
            raw << v;
        }
        // The rule, value by value, from a fresh record.
        QVector<double> expected;
        double offset = 0.0;
        double prev = 0.0;
        for (double y : raw) {
            // After a NaN this difference is NaN for that value and for the next one. Both
            // comparisons are then false, so the offset stays as it was, and the record has to do
            // the same.
            const double d = prev - (y + offset);
            if (d > 40000.0)
                offset += 65536.0;
            else if (d < -40000.0)
                offset -= 65536.0;
            expected << y + offset;
            prev = expected.last();
        }
        // The pieces are 3000 at once, three of 1000, and sizes that do not divide 3000, which
        // leave a short last piece. The samples are taken after each piece, so offset and last
        // value must carry over from call to call.
        for (int piece : {3000, 1000, 255, 7}) {
            ChannelRecord record(4, true);
            QVector<double> got;
            for (int start = 0; start < raw.size(); start += piece) {
                const QVector<double> values = raw.mid(start, piece);
                record.append(QVector<double>(values.size(), 1.0), values);
                for (const Sample& s : record.takeSamples())
                    got << s.y;
            }
            QCOMPARE(got.size(), expected.size());
            for (int i = 0; i < got.size(); ++i) {
                // Compares bytes because a NaN is unequal even to itself and QCOMPARE allows
                // doubles a small tolerance.
                if (std::memcmp(&got[i], &expected[i], sizeof(double)) != 0)
                    QFAIL(qPrintable(QString("pieces of %1, value %2: %3, expected %4").arg(piece).arg(i)
                                         .arg(got[i], 0, 'g', 17).arg(expected[i], 0, 'g', 17)));
            }
        }
    }

    // Columns handed to a record are taken over while nothing waits and appended after
    // what waits otherwise; taking into columns appends after what they hold, averaged as
    // the samples are.
    void columnsHandedOver()
    {
        ChannelRecord record(1, false);
        SampleColumn keys;
        SampleColumn values;
        keys.append(0.1);
        values.append(-0.0);
        keys.append(0.2);
        values.append(2.0);
        const double* given = keys.constData();
        record.appendColumns(keys, values);
        QVERIFY(keys.isEmpty() && values.isEmpty());
        SampleColumn takenKeys;
        SampleColumn takenValues;
        record.takeSamples(takenKeys, takenValues);
        QCOMPARE(takenKeys.constData(), given); // the same column, not a copy
        const double zero = takenValues.at(0);
        // The zero start offset is added even to columns that are taken over, and -0.0 + 0.0 is
        // +0.0. Since -0.0 == 0.0 is true, only signbit can tell the two apart.
        QVERIFY(zero == 0.0 && !std::signbit(zero)); // as value + 0.0
        QCOMPARE(takenValues.at(1), 2.0);

        keys.append(0.3);
        values.append(3.0);
        record.appendColumns(keys, values);
        // The handover left both columns empty, so they can be filled again with just the new
        // sample. An old one left in them would make the pending count 4 and not 3.
        keys.append(0.4);
        values.append(4.0);
        record.appendColumns(keys, values);
        record.append({0.5}, {5.0});
        QCOMPARE(record.pendingCount(), 3);
        record.takeSamples(takenKeys, takenValues);
        QCOMPARE(takenKeys.size(), 5);
        QCOMPARE(takenKeys.at(4), 0.5);
        QCOMPARE(takenValues.at(3), 4.0);
        QCOMPARE(record.pendingCount(), 0);

        record.setAveraging(2);
        record.append({0.6, 0.7, 0.8}, {6.0, 7.0, 8.0});
        record.takeSamples(takenKeys, takenValues);
        QCOMPARE(takenKeys.size(), 6);
        QCOMPARE(takenKeys.at(5), 0.6);
        // 6 and 7 average to 6.5 under the key 0.6, appended behind the five samples already
        // there. The 8 stays in the record.
        QCOMPARE(takenValues.at(5), 6.5);
        record.append({0.9}, {10.0});
        QCOMPARE(record.takeSamples().first().y, 9.0); // the 8 waited for the 10
    }

    // Without unwrapping, the values come out as value + start offset, bit for bit: with a zero
    // offset a negative zero turns positive and a NaN stays a NaN, whichever append brought it.
    void offsetAddedBitForBit_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("scaled"); // appended as 1 * value + 0
        QTest::newRow("zero offset") << 0.0 << false;
        // Adding -0.0 keeps a negative zero negative, whereas 0.0 turns it positive, so the two
        // zero offsets give different bits.
        QTest::newRow("negative zero offset") << -0.0 << false;
        QTest::newRow("offset") << 1.5 << false;
        QTest::newRow("zero offset, scaled append") << 0.0 << true;
    }
    void offsetAddedBitForBit()
    {
        QFETCH(double, offset);
        QFETCH(bool, scaled);
        const double nan = qQNaN();
        // The special values stand in the middle call, so in the first round they are appended
        // behind waiting samples and followed by more.
        const QVector<QVector<double>> calls = {{1.0, 2.0}, {-0.0, nan, -qInf(), 0.0}, {3.0, -2.5}};
        ChannelRecord record(1, false);
        // Set once for both rounds: the offset has to survive takeSamples().
        record.setUnwrapOffset(offset);
        for (int round = 0; round < 2; ++round) { // all three calls pending, then one by one
            QVector<double> want;
            QVector<Sample> got;
            for (const QVector<double>& values : calls) {
                const QVector<double> keys(values.size(), 1.0);
                if (scaled)
                    record.append(keys.constData(), values.constData(), values.size(), 1.0, 0.0);
                else
                    record.append(keys, values);
                for (double v : values)
                    want << (scaled ? 1.0 * v + 0.0 : v) + offset;
                if (round == 1)
                    got += record.takeSamples();
            }
            if (round == 0)
                got = record.takeSamples();
            QCOMPARE(got.size(), want.size());
            for (int i = 0; i < want.size(); ++i) {
                const double g = got[i].y;
                // For a NaN it is enough that the result is a NaN too; its bits are not compared.
                // Everything else must match exactly, including the sign of zero.
                QVERIFY2(std::isnan(g) ? std::isnan(want[i]) : std::memcmp(&g, &want[i], sizeof g) == 0,
                         qPrintable(QString("round %1, value %2: %3").arg(round).arg(i).arg(g)));
            }
        }
    }

    // Across calls the unwrap compares with the last value returned, which with averaging
    // is a mean.
    void unwrapAgainstLastMean()
    {
        ChannelRecord record(4, true);
        record.setAveraging(2);
        record.append({0.1, 0.2}, {65000, 65534});
        // 65000 and 65534 unwrap to -536 and -2 with the offset at -65536, and their mean is -269.
        QCOMPARE(record.takeSamples().first().y, -269.0); // -536 and -2
        record.append({0.3, 0.4}, {0, 1});
        // With that offset the raw 0 would be -65536, more than 40000 below -269, so the offset
        // goes back to 0. The values are then 0 and 1, with a mean of 0.5.
        QCOMPARE(record.takeSamples().first().y, 0.5);
    }
};

// With Qt Widgets in use this main creates a QApplication, which the QPushButtons need. The moc
// output is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_PlotDataStream)
#include "tst_PlotDataStream.moc"
