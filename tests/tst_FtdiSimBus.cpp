// The simulated bus itself: replies in time and order, faults, unplug and replug, and use from
// several threads at once.
#include "TestWait.h"

#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimRecordingModel.h"

#include <boost/make_shared.hpp>

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

class tst_FtdiSimBus : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void deviceList();
    void heldClockStandsStill();
    void lateRepliesKeepTheirOrder();
    void faultsCountDown();
    void unplugAndReplug();
    void purgeDropsOnlyWhatReachedTheChip();
    void handsOverInUsbPackets_data();
    void handsOverInUsbPackets();
    void waitForReceiveWakesOnArrival();
    void waitsEndOnWakeFlagCloseAndUnplug();
    void pollHookAddedDuringAWaitIsAsked();
    void callLogStaysBounded();
    void instrumentLogStaysBounded();
    void readsKeepTheOrderOfQueuedBytes();
    void concurrentUse();

private:
    FtdiSimBusPtr m_bus;
};

void tst_FtdiSimBus::init()
{
    m_bus = FtdiSimBus::install();
}

void tst_FtdiSimBus::cleanup()
{
    m_bus->releaseClock(); // also when a check failed while it was held
}

void tst_FtdiSimBus::cleanupTestCase()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

void tst_FtdiSimBus::deviceList()
{
    m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah01501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChip dual = FtdiSimChip::twoChannel("ZKbn01701", "Tarsil II", FtdiDeviceModelPtr(), FtdiDeviceModelPtr());
    dual.locationId = 0x5550;
    m_bus->plug(dual);
    quint32 count = 0;
    QCOMPARE(m_bus->createDeviceInfoList(&count), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(count, 3u);
    Ftdi::DeviceListNode nodes[3];
    QCOMPARE(m_bus->getDeviceInfoList(nodes, &count), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(QByteArray(nodes[1].serialNumber), QByteArray("ZKbn01701A"));
    QCOMPARE(QByteArray(nodes[2].description), QByteArray("Tarsil II B"));
    QCOMPARE(nodes[1].locId, 0x5551u);
    QCOMPARE(nodes[2].locId, 0x5552u);
    QCOMPARE(nodes[2].type, 6u);
    QCOMPARE(nodes[0].id, 0x04036001u);

    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(2, &h), Ftdi::Status(Ftdi::Ok));
    Ftdi::Handle again = nullptr;
    QCOMPARE(m_bus->open(2, &again), Ftdi::Status(Ftdi::DeviceNotOpened)); // already open
    count = 3;
    m_bus->getDeviceInfoList(nodes, &count);
    QCOMPARE(nodes[2].flags & 1u, 1u);
    QCOMPARE(m_bus->close(h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->close(h), Ftdi::Status(Ftdi::InvalidHandle));
}

void tst_FtdiSimBus::lateRepliesKeepTheirOrder()
{
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    // On the held clock the delay is exact, whatever the schedule.
    m_bus->holdClock();
    ch->queueReply("late", 300);
    ch->queueReply("next"); // held back behind the late chunk
    quint32 rx = 0;
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QCOMPARE(ch->pendingBytes(), 8);
    m_bus->stepClock(299 * 1000);
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QCOMPARE(ch->pendingBytes(), 8);
    QCOMPARE(ch->chipBytes(), 0); // "next" has not gone ahead either
    m_bus->releaseClock();
    char buffer[8];
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, buffer, 8, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(done, 8u);
    QCOMPARE(QByteArray(buffer, 8), QByteArray("latenext"));
}

// Held, the line's clock stands still for the chip and the models: bytes stay where they are
// until it is stepped on, a wait for a due time sleeps until the step, and let go, the clock
// runs on from where it stood.
void tst_FtdiSimBus::heldClockStandsStill()
{
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    m_bus->holdClock();
    QVERIFY(FtdiSimBus::isClockHeld());
    const qint64 heldAt = FtdiSimBus::clockUs();
    ch->queueReply("abc", 5);
    // A wait whose bytes fall due on the held clock ends at its time-out with none.
    quint32 rx = 99;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_bus->waitForReceive(h, 100, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QVERIFY(timer.elapsed() >= 95);
    QCOMPARE(FtdiSimBus::clockUs(), heldAt);
    QCOMPARE(ch->unreadBytes(), 3);

    // A wait with a time-out past the test's ceiling ends when a step brings its bytes.
    const int calls = m_bus->callLog().size();
    std::atomic<long> threadId(0);
    std::atomic<bool> done(false);
    std::thread waiting([this, h, &rx, &threadId, &done] {
        threadId = TestWait::currentThreadId();
        m_bus->waitForReceive(h, 3600 * 1000, &rx);
        done = true;
    });
    const bool begun = QTest::qWaitFor([&] { return m_bus->callLog().size() > calls; }, TestWait::LimitMs);
    // Asleep, not merely begun, where that can be seen.
    const bool asleep = !TestWait::canSeeThreadsWait() || TestWait::untilWaiting(threadId);
    m_bus->stepClock(100 * 1000); // past the delay, the line and the chip's latency timer
    const bool ended = QTest::qWaitFor([&done] { return done.load(); }, TestWait::LimitMs);
    if (!ended)
        m_bus->close(h);
    waiting.join();
    QVERIFY(begun && asleep);
    QVERIFY2(ended, "the step did not wake the wait");
    QCOMPARE(rx, 3u);
    QCOMPARE(FtdiSimBus::clockUs(), heldAt + 100 * 1000);

    // Let go, it runs on from there.
    m_bus->releaseClock();
    QVERIFY(!FtdiSimBus::isClockHeld());
    QVERIFY(FtdiSimBus::clockUs() >= heldAt + 100 * 1000);
    QTRY_VERIFY_WITH_TIMEOUT(FtdiSimBus::clockUs() > heldAt + 100 * 1000, TestWait::LimitMs);
    m_bus->close(h);
}

void tst_FtdiSimBus::faultsCountDown()
{
    m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah01501", "Tarsil", FtdiDeviceModelPtr()));
    Ftdi::Handle h = nullptr;
    m_bus->open(0, &h);
    m_bus->failCall("setBaudRate", Ftdi::InvalidBaudRate, 2);
    QCOMPARE(m_bus->setBaudRate(h, 1), Ftdi::Status(Ftdi::InvalidBaudRate));
    QCOMPARE(m_bus->setLatencyTimer(h, 2), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setBaudRate(h, 1), Ftdi::Status(Ftdi::InvalidBaudRate));
    QCOMPARE(m_bus->setBaudRate(h, 9600), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->channel(1)->baudRate(), 9600u);
    m_bus->failCall("purge", Ftdi::IoError, 1, 99); // another chip: no effect here
    QCOMPARE(m_bus->purge(h, 3), Ftdi::Status(Ftdi::Ok));
    m_bus->clearFaults();
    QCOMPARE(m_bus->callLog().mid(1), QStringList({ "setBaudRate(1)", "setLatencyTimer(2)", "setBaudRate(1)",
                                                    "setBaudRate(9600)", "purge(3)" }));
}

void tst_FtdiSimBus::unplugAndReplug()
{
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel(FtdiSimRecordingModel::echo()));
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232R, "ZKah01501", "Tarsil", model));
    Ftdi::Handle h = nullptr;
    m_bus->open(0, &h);
    quint32 done = 0;
    QCOMPARE(m_bus->write(h, "ab", 2, &done), Ftdi::Status(Ftdi::Ok));
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->channel(id)->readyBytes(), 2, TestWait::LimitMs);

    m_bus->channel(id)->unplug(); // the model side can pull the cable too
    quint32 count = 9;
    m_bus->createDeviceInfoList(&count);
    QCOMPARE(count, 0u);
    quint32 rx = 0, tx = 0, ev = 0;
    QCOMPARE(m_bus->getStatus(h, &rx, &tx, &ev), Ftdi::Status(Ftdi::IoError));
    QCOMPARE(m_bus->write(h, "c", 1, &done), Ftdi::Status(Ftdi::IoError));

    QVERIFY(m_bus->replug(id));
    QVERIFY(!m_bus->replug(id));
    QCOMPARE(m_bus->getStatus(h, &rx, &tx, &ev), Ftdi::Status(Ftdi::InvalidHandle));
    m_bus->createDeviceInfoList(&count);
    QCOMPARE(count, 1u);
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->channel(id)->unreadBytes(), 0);
    QCOMPARE(model->openCount(), 2);
}

void tst_FtdiSimBus::handsOverInUsbPackets_data()
{
    QTest::addColumn<unsigned>("chipType");
    QTest::addColumn<int>("payload");
    QTest::newRow("FT232R: 64-byte packets") << unsigned(Ftdi::Chip232R) << 62;
    QTest::newRow("FT-X: 64-byte packets") << unsigned(Ftdi::ChipX) << 62;
    QTest::newRow("FT232H: 512-byte packets") << unsigned(Ftdi::Chip232H) << 510;
}

// The chip hands what crossed the line over in USB packets of 64 or 512 bytes with two status
// bytes: a full one at once, what is less when the latency timer the program set runs out,
// counted from its last packet. On the held clock, at the very moments the rule names.
void tst_FtdiSimBus::handsOverInUsbPackets()
{
    QFETCH(unsigned, chipType);
    QFETCH(int, payload);
    QCOMPARE(FtdiSimChannel::usbPacketPayload(chipType), payload);
    const int id = m_bus->plug(FtdiSimChip::singleChannel(chipType, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    m_bus->holdClock();
    QCOMPARE(m_bus->setBaudRate(h, 3000000), Ftdi::Status(Ftdi::Ok)); // 10 bits a byte: 3.3 us
    QCOMPARE(m_bus->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    const int latencyMs = 250;
    QCOMPARE(m_bus->setLatencyTimer(h, latencyMs), Ftdi::Status(Ftdi::Ok)); // counts from now
    QByteArray bytes;
    for (int i = 0; i < payload + 10; ++i)
        bytes.append(char(i * 7));
    ch->queueReply(bytes);
    quint32 rx = 99;
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QCOMPARE(ch->chipBytes(), 0);

    // All of it has crossed the line within 2 ms (520 bytes take 1.7 ms): the full packet went
    // as soon as it was full, the rest waits in the chip.
    m_bus->stepClock(2000);
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(int(rx), payload);
    QCOMPARE(ch->chipBytes(), 10);
    // The timer counts from that packet, which left after the start: at 250 ms it has not run
    // out, 2 ms later it has.
    m_bus->stepClock((latencyMs - 2) * 1000);
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(int(rx), payload);
    QCOMPARE(ch->chipBytes(), 10);
    m_bus->stepClock(2000);
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(int(rx), payload + 10);
    QCOMPARE(ch->chipBytes(), 0);
    QByteArray read(bytes.size(), 0);
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, read.data(), quint32(read.size()), &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(read, bytes);

    // A short reply alone waits for the timer too.
    QCOMPARE(m_bus->setLatencyTimer(h, latencyMs), Ftdi::Status(Ftdi::Ok));
    ch->queueReply("ok");
    m_bus->stepClock((latencyMs - 1) * 1000);
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QCOMPARE(ch->chipBytes(), 2);
    m_bus->stepClock(1000);
    char two[2];
    QCOMPARE(m_bus->read(h, two, 2, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(QByteArray(two, int(done)), QByteArray("ok"));
    QCOMPARE(ch->unreadBytes(), 0);
}

// A purge drops what the program has not read and what the chip holds; what is still on the
// line (a packet partly sent, a late reply) reaches the program afterwards. The clock is held
// while the test looks: at 9,600 baud a byte crosses every millisecond.
void tst_FtdiSimBus::purgeDropsOnlyWhatReachedTheChip()
{
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel);
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah01501", "Tarsil", model));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    m_bus->holdClock();
    QCOMPARE(m_bus->setBaudRate(h, 9600), Ftdi::Status(Ftdi::Ok)); // 10 bits a byte
    // Until it runs out, the chip hands over full packets only.
    QCOMPARE(m_bus->setLatencyTimer(h, 255), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    QByteArray bytes;
    for (int i = 0; i < 2000; ++i)
        bytes.append(char('a' + i % 26));
    ch->queueReply(bytes);
    // In 200 ms, 192 bytes crossed: three packets of 62 reached the program, 6 bytes wait in
    // the chip.
    m_bus->stepClock(200 * 1000);
    QCOMPARE(ch->readyBytes(), 3 * 62);
    QCOMPARE(ch->chipBytes(), 6);
    QCOMPARE(m_bus->purge(h, Ftdi::PurgeTx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(ch->readyBytes(), 3 * 62);
    QCOMPARE(ch->chipBytes(), 6);
    QCOMPARE(m_bus->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(ch->readyBytes(), 0);
    QCOMPARE(ch->chipBytes(), 0);
    const int onTheLine = bytes.size() - 192;
    QCOMPARE(ch->pendingBytes(), onTheLine);
    m_bus->releaseClock();
    QByteArray rest(onTheLine, 0);
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, rest.data(), quint32(rest.size()), &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(int(done), onTheLine);
    QCOMPARE(rest, bytes.right(onTheLine));

    // A late reply is on its way as well.
    QCOMPARE(m_bus->setBaudRate(h, 3000000), Ftdi::Status(Ftdi::Ok));
    m_bus->holdClock();
    ch->queueReply("late", 200);
    QCOMPARE(m_bus->purge(h, Ftdi::PurgeRx | Ftdi::PurgeTx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(ch->unreadBytes(), 4);
    m_bus->releaseClock();
    char late[4];
    QCOMPARE(m_bus->read(h, late, 4, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(QByteArray(late, int(done)), QByteArray("late"));
    QCOMPARE(model->purgeCount(), 3);
}

// A wait for received bytes ends when a model queues some (not at its time-out), finds a
// delayed chunk once it is due, and reports an unplugged chip.
void tst_FtdiSimBus::waitForReceiveWakesOnArrival()
{
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setTimeouts(h, TestWait::LimitMs, 1000), Ftdi::Status(Ftdi::Ok));
    quint32 rx = 99;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(m_bus->waitForReceive(h, 50, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rx, 0u);
    QVERIFY(timer.elapsed() >= 45);

    // The waits below have a time-out far past the test's ceiling: only what they wait for
    // ends them in time. A wait still going at the ceiling is ended by closing the handle.
    const quint32 never = 3600 * 1000;
    struct Wait
    {
        std::atomic<bool> done{ false };
        Ftdi::Status status = 99;
        quint32 rx = 99;
        std::thread thread;
    };
    const auto waitFor = [this, h, never](Wait& wait) {
        wait.thread = std::thread([this, h, never, &wait] {
            wait.status = m_bus->waitForReceive(h, never, &wait.rx);
            wait.done = true;
        });
    };
    const auto ended = [this, &h](Wait& wait) {
        const bool inTime = QTest::qWaitFor([&wait] { return wait.done.load(); }, TestWait::LimitMs);
        if (!inTime) {
            m_bus->close(h);
            h = nullptr;
        }
        wait.thread.join();
        return inTime;
    };

    {
        // The bytes come once the wait has begun (its call is in the log).
        const int calls = m_bus->callLog().size();
        Wait arrival;
        waitFor(arrival);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->callLog().size() > calls, TestWait::LimitMs);
        QCOMPARE(m_bus->callLog().value(calls), QStringLiteral("waitForReceive"));
        ch->queueReply("hi");
        QVERIFY2(ended(arrival), "the wait did not end when the bytes came");
        QCOMPARE(arrival.status, Ftdi::Status(Ftdi::Ok));
        QVERIFY(arrival.rx > 0u); // the chip's first packet may hold only a part
        // The rest may still be on the line: read it all, so that nothing of it can end the
        // next wait.
        char hi[2];
        quint32 done = 0;
        QCOMPARE(m_bus->read(h, hi, 2, &done), Ftdi::Status(Ftdi::Ok));
        QCOMPARE(QByteArray(hi, int(done)), QByteArray("hi"));
        QCOMPARE(ch->unreadBytes(), 0);
    }
    {
        timer.restart();
        ch->queueReply("late", 150);
        Wait due;
        waitFor(due);
        QVERIFY2(ended(due), "the wait did not end when the delayed bytes fell due");
        QCOMPARE(due.status, Ftdi::Status(Ftdi::Ok));
        QVERIFY(due.rx > 0u);
        QVERIFY(timer.elapsed() >= 140);
    }

    ch->unplug();
    QCOMPARE(m_bus->waitForReceive(h, 10, &rx), Ftdi::Status(Ftdi::IoError));
    m_bus->close(h);
}

// A wait for bytes sleeps until something can happen: its caller's wake flag is set (and the
// waits told), its handle is closed, its chip unplugged, or the next packet of a model's paced
// stream falls due. A read waiting for missing bytes also ends on the unplug.
void tst_FtdiSimBus::waitsEndOnWakeFlagCloseAndUnplug()
{
    // A model whose stream sends one packet 200 ms after the first poll, and says so.
    const boost::shared_ptr<FtdiSimPacketInstrument> instrument =
        boost::make_shared<FtdiSimPacketInstrument>();
    std::atomic<qint64> dueMs(-1);
    instrument->addPollHandler([&dueMs](FtdiSimPacketInstrument& source, qint64 nowMs) {
        if (dueMs < 0)
            dueMs = nowMs + 200;
        if (dueMs > 0 && nowMs >= dueMs) {
            dueMs = 0;
            source.pushShortStream(QByteArray("due"));
        }
        return dueMs > 0 ? qint64(dueMs) : FtdiDeviceModel::NothingDue;
    });
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", instrument));
    const int ceilingMs = 60000;
    const quint32 never = 3600 * 1000; // far past every ceiling here
    struct Wait
    {
        std::atomic<bool> done{ false };
        Ftdi::Status status = Ftdi::Ok;
        quint32 rx = 99;
        std::thread thread;
    };
    const auto waitOn = [this, never](Ftdi::Handle h, Wait& wait, const std::atomic<bool>* flag) {
        wait.thread = std::thread([this, never, h, &wait, flag] {
            wait.status = m_bus->waitForReceive(h, never, &wait.rx, flag);
            wait.done = true;
        });
    };

    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setTimeouts(h, ceilingMs, 1000), Ftdi::Status(Ftdi::Ok));
    {
        Wait stream;
        waitOn(h, stream, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(stream.done, ceilingMs);
        stream.thread.join();
        QCOMPARE(stream.status, Ftdi::Status(Ftdi::Ok));
        QVERIFY(stream.rx > 0u && stream.rx <= 5u); // of the short stream packet (2 header bytes and "due"): the chip may hand a part over first
        // The rest of the packet may still be on the line: read it whole, so that nothing of
        // it can end the waits below.
        const QByteArray packet = FtdiSimPacketInstrument::shortStreamPacket("due");
        QByteArray read(packet.size(), 0);
        quint32 done = 0;
        QCOMPARE(m_bus->read(h, read.data(), quint32(read.size()), &done), Ftdi::Status(Ftdi::Ok));
        QCOMPARE(read.left(int(done)), packet);
        QCOMPARE(m_bus->channel(id)->unreadBytes(), 0);
    }
    {
        std::atomic<bool> flag(false);
        Wait woken;
        waitOn(h, woken, &flag);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->callLog().last() == QLatin1String("waitForReceive"), ceilingMs);
        flag = true;
        m_bus->wakeWaiters(h);
        QTRY_VERIFY_WITH_TIMEOUT(woken.done, ceilingMs);
        woken.thread.join();
        QCOMPARE(woken.status, Ftdi::Status(Ftdi::Ok));
        QCOMPARE(woken.rx, 0u);
    }
    {
        Wait closed;
        waitOn(h, closed, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->callLog().last() == QLatin1String("waitForReceive"), ceilingMs);
        QCOMPARE(m_bus->close(h), Ftdi::Status(Ftdi::Ok));
        QTRY_VERIFY_WITH_TIMEOUT(closed.done, ceilingMs);
        closed.thread.join();
        QCOMPARE(closed.status, Ftdi::Status(Ftdi::InvalidHandle));
    }
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setTimeouts(h, never, never), Ftdi::Status(Ftdi::Ok));
    {
        Wait unplugged;
        waitOn(h, unplugged, nullptr);
        std::atomic<bool> readDone(false);
        Ftdi::Status readStatus = Ftdi::Ok;
        std::thread reading([this, h, &readDone, &readStatus] {
            char buffer[4];
            quint32 done = 0;
            readStatus = m_bus->read(h, buffer, 4, &done);
            readDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(m_bus->callLog().filter(QStringLiteral("read(4)")).size() == 1, ceilingMs);
        m_bus->channel(id)->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(unplugged.done && readDone, ceilingMs);
        unplugged.thread.join();
        reading.join();
        QCOMPARE(unplugged.status, Ftdi::Status(Ftdi::IoError));
        QCOMPARE(readStatus, Ftdi::Status(Ftdi::IoError));
    }
    m_bus->close(h);
}

// A poll hook added while the program waits for bytes with nothing due is asked at once: the
// stream it starts does not wait until something else wakes the program.
void tst_FtdiSimBus::pollHookAddedDuringAWaitIsAsked()
{
    TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING();
    const boost::shared_ptr<FtdiSimPacketInstrument> instrument =
        boost::make_shared<FtdiSimPacketInstrument>();
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", instrument));
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    std::atomic<long> threadId(0);
    std::atomic<bool> done(false);
    quint32 rx = 0;
    std::thread waiting([this, h, &threadId, &done, &rx] {
        threadId = TestWait::currentThreadId();
        m_bus->waitForReceive(h, 3600 * 1000, &rx); // far past the test's ceiling
        done = true;
    });
    const bool asleep = TestWait::untilWaiting(threadId);
    auto pushed = std::make_shared<std::atomic<bool>>(false);
    instrument->addPollHandler([pushed](FtdiSimPacketInstrument& source, qint64) {
        if (!pushed->exchange(true))
            source.pushShortStream(QByteArray("new"));
        return FtdiDeviceModel::NothingDue;
    });
    const bool ended = QTest::qWaitFor([&done] { return done.load(); }, TestWait::LimitMs);
    if (!ended)
        m_bus->close(h);
    waiting.join();
    QVERIFY2(asleep, "the wait was not seen asleep");
    QVERIFY2(ended, "the new hook was not asked while the program waited");
    QVERIFY(rx > 0u);
    QCOMPARE(m_bus->channel(id)->unreadBytes(), 5); // the short stream packet, nothing read yet
    m_bus->close(h);
}

// A long run's data calls do not grow the log: it keeps the last DataLogSize of them, and
// every set-up call, in call order.
void tst_FtdiSimBus::callLogStaysBounded()
{
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    m_bus->channel(id)->queueReply("x"); // queue queries that find a byte do not pause
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setBaudRate(h, 9600), Ftdi::Status(Ftdi::Ok));
    quint32 rx = 0;
    for (int i = 0; i < FtdiSimBus::DataLogSize * 3; ++i)
        m_bus->getQueueStatus(h, &rx);
    char byte = 0;
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, &byte, 1, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->purge(h, 1), Ftdi::Status(Ftdi::Ok));

    const QStringList log = m_bus->callLog();
    QCOMPARE(log.size(), 3 + FtdiSimBus::DataLogSize);
    QCOMPARE(log.mid(0, 2), (QStringList{ "open(0)", "setBaudRate(9600)" }));
    QCOMPARE(log.mid(log.size() - 3), (QStringList{ "getQueueStatus", "read(1)", "purge(1)" }));
    QCOMPARE(log.filter("getQueueStatus").size(), FtdiSimBus::DataLogSize - 1);
    QCOMPARE(m_bus->callLog(id, 0), log);
    QCOMPARE(m_bus->callLog(id, 1), QStringList());
    m_bus->clearCallLog();
    QCOMPARE(m_bus->setLatencyTimer(h, 2), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->getQueueStatus(h, &rx), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->callLog(), (QStringList{ "setLatencyTimer(2)", "getQueueStatus" }));
    m_bus->close(h);
}

// An instrument polled for an hour does not grow its request log: it keeps the latest
// requests and raw bytes, and still counts every request.
void tst_FtdiSimBus::instrumentLogStaysBounded()
{
    auto instrument = boost::make_shared<FtdiSimPacketInstrument>();
    instrument->setDefaultHandler([](const FtdiSimPacketInstrument::Request&) {
        return FtdiSimPacketInstrument::Reply::silent();
    });
    m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", instrument));
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));

    const int total = FtdiSimPacketInstrument::RequestLogSize + 5;
    quint32 done = 0;
    for (int id = 1; id <= total; ++id) {
        const QByteArray frame = FtdiSimPacketInstrument::requestFrame(quint32(id), 0x41, QByteArray(1, char(id)));
        QCOMPARE(m_bus->write(h, frame.constData(), quint32(frame.size()), &done), Ftdi::Status(Ftdi::Ok));
    }
    QCOMPARE(instrument->requestCount(), total);
    const QList<FtdiSimPacketInstrument::Request> requests = instrument->requests();
    QCOMPARE(requests.size(), int(FtdiSimPacketInstrument::RequestLogSize));
    QCOMPARE(requests.first().id, 6u);
    QCOMPARE(requests.last().id, quint32(total));

    QByteArray raw;
    for (int i = 0; i < 3 * FtdiSimPacketInstrument::RawLogSize; ++i)
        raw.append(char('a' + i % 23));
    for (int at = 0; at < raw.size(); at += 4096)
        QCOMPARE(m_bus->write(h, raw.constData() + at, 4096, &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(instrument->rawBytes(), raw.right(FtdiSimPacketInstrument::RawLogSize));

    instrument->clearLog();
    QCOMPARE(instrument->requestCount(), 0);
    QVERIFY(instrument->requests().isEmpty());
    QVERIFY(instrument->rawBytes().isEmpty());
    m_bus->close(h);
}

// Bytes queued in many chunks, some of them while earlier ones are half read, come out whole
// and in order.
void tst_FtdiSimBus::readsKeepTheOrderOfQueuedBytes()
{
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, "ZKah02501", "Tarsil", FtdiDeviceModelPtr()));
    FtdiSimChannelPtr ch = m_bus->channel(id);
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setTimeouts(h, 10, 10), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(m_bus->setBaudRate(h, 3000000), Ftdi::Status(Ftdi::Ok));
    QByteArray sent, received;
    for (int i = 0; i < 200; ++i) {
        QByteArray chunk(97 + i % 13, '\0');
        for (int k = 0; k < chunk.size(); ++k)
            chunk[k] = char(sent.size() + k);
        ch->queueReply(chunk);
        sent += chunk;
        char buffer[333];
        quint32 done = 0;
        QCOMPARE(m_bus->read(h, buffer, quint32(i % 3 == 0 ? 333 : 41), &done), Ftdi::Status(Ftdi::Ok));
        received.append(buffer, int(done));
    }
    // The rest, as it comes over the line.
    QCOMPARE(m_bus->setTimeouts(h, TestWait::LimitMs, 10), Ftdi::Status(Ftdi::Ok));
    QByteArray rest(sent.size() - received.size(), '\0');
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, rest.data(), quint32(rest.size()), &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(int(done), rest.size());
    received += rest;
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QCOMPARE(ch->unreadBytes(), 0);
    m_bus->close(h);
}

void tst_FtdiSimBus::concurrentUse()
{
    // A worker writes and reads an echo while another thread polls the status and a third
    // queues stream bytes: every byte arrives once, nothing deadlocks.
    boost::shared_ptr<FtdiSimRecordingModel> model(new FtdiSimRecordingModel(FtdiSimRecordingModel::echo()));
    const int id = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::Chip232H, "ZKah00801", "Tarsil", model));
    Ftdi::Handle h = nullptr;
    QCOMPARE(m_bus->open(0, &h), Ftdi::Status(Ftdi::Ok));
    m_bus->setTimeouts(h, TestWait::LimitMs, TestWait::LimitMs);
    const int rounds = 500;
    std::atomic<bool> stop(false);
    std::atomic<int> failures(0);
    std::atomic<int> streamed(0);

    QThread* poller = QThread::create([&] {
        while (!stop) {
            quint32 rx, tx, ev;
            if (m_bus->getStatus(h, &rx, &tx, &ev) != Ftdi::Ok)
                ++failures;
        }
    });
    QThread* streamer = QThread::create([&] {
        FtdiSimChannelPtr ch = m_bus->channel(id);
        for (int i = 0; i < rounds; ++i) {
            ch->queueReply(QByteArray(1, 's'));
            ++streamed;
            QThread::usleep(50);
        }
    });
    poller->start();
    streamer->start();
    int echoed = 0, stream = 0;
    for (int i = 0; i < rounds; ++i) {
        quint32 done = 0;
        const char byte = 'e';
        if (m_bus->write(h, &byte, 1, &done) != Ftdi::Ok || done != 1)
            ++failures;
        char in[1];
        // Read until the echo came back; stream bytes may come first.
        for (;;) {
            if (m_bus->read(h, in, 1, &done) != Ftdi::Ok || done != 1) {
                ++failures;
                break;
            }
            if (in[0] == 'e') {
                ++echoed;
                break;
            }
            ++stream;
        }
    }
    QVERIFY(streamer->wait(TestWait::LimitMs));
    stop = true;
    QVERIFY(poller->wait(TestWait::LimitMs));
    delete poller;
    delete streamer;
    QCOMPARE(failures.load(), 0);
    QCOMPARE(echoed, rounds);
    // The stream's last bytes may still be on their way: each comes, once.
    const int left = streamed.load() - stream;
    QVERIFY2(left >= 0, qPrintable(QString::number(left)));
    QByteArray rest(left, '\0');
    quint32 done = 0;
    QCOMPARE(m_bus->read(h, rest.data(), quint32(left), &done), Ftdi::Status(Ftdi::Ok));
    QCOMPARE(rest.left(int(done)), QByteArray(left, 's'));
    QCOMPARE(m_bus->channel(id)->unreadBytes(), 0);
    QCOMPARE(model->received().size(), rounds);
}

QTEST_GUILESS_MAIN(tst_FtdiSimBus)
#include "tst_FtdiSimBus.moc"
