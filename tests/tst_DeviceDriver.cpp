// The device driver over the simulated bus: opening and closing, requests without a device,
// and pushing and popping the handshake protocol on a running packet protocol.

#include "device/DeviceDriver.h"
#include "device/DeviceHandshakeProtocol.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceRequestEvent.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimCommRequest.h"
#include "TestEventRecorder.h"
#include "TestWait.h"
#include "sim/FtdiSimPacketLink.h"
#include "TestSocketDevice.h"
#include "device/USBFtdiSocket.h"

#include <QtTest>

#include <QElapsedTimer>

#include <memory>

#include <time.h>

namespace {

// CPU time the calling thread has used so far.
qint64 threadCpuMs()
{
    timespec t;
    // This clock advances only while the calling thread runs on a core. Time spent asleep adds
    // nothing, and neither does the work of other threads.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole milliseconds, rounded down: 2 s and 3,999,999 ns give 2003. The cast comes before the
    // multiplication so that the product is computed in 64 bits.
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

// QtTest calls init() and cleanup() around each test slot, so every test starts with a new link,
// driver and packet protocol, and no device open.
class tst_DeviceDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void withoutDevice();
    void secondOpenIsRefused();
    void failingSecondarySocketClosesBoth();
    void closeDropsQueuedRequests();
    void waitIdleDoesNotSpin();
    void pushAndPopRestoreThePacketProtocol();
    void eventsOfAPoppedProtocolStillArrive();

private:
    DevicePtr device(const QVector<int>& indexes) const;

    std::unique_ptr<FtdiSimPacketLink> m_link;
    std::unique_ptr<DeviceDriver> m_driver;
    DeviceIProtocolPtr m_packets;
    // Receives the events of posted requests. It lives as long as the test object, so init()
    // clears its records instead of creating a new one.
    TestEventRecorder m_recorder;
};

// Builds a device with one socket per index, in the order given. The sockets are opened later,
// through the driver's open().
DevicePtr tst_DeviceDriver::device(const QVector<int>& indexes) const
{
    QVector<DeviceISocketPtr> sockets;
    for (int index : indexes)
        sockets.append(DeviceISocketPtr(new USBFtdiSocket(index)));
    return DevicePtr(new TestSocketDevice(QString::fromLatin1(FtdiSimPacketLink::serialNumber()), sockets));
}

void tst_DeviceDriver::init()
{
    m_link.reset(new FtdiSimPacketLink);
    m_driver.reset(new DeviceDriver);
    m_packets.reset(new DevicePacketProtocol);
    // The packet protocol takes place 0 before any open. The tests post, exchange, push and pop
    // with the same index.
    m_driver->setProtocol(m_packets, 0);
    m_recorder.clear();
}

void tst_DeviceDriver::cleanup()
{
    // The settings are shared by the whole process. Without this, the longer reply time-out of
    // closeDropsQueuedRequests() would carry over into the tests after it.
    DeviceProtocolSettings::instance().restoreDefaults();
    // Reverse order of init(): the driver and the protocol go while the simulated link they use
    // still exists.
    m_driver.reset();
    m_packets.reset();
    m_link.reset();
}

void tst_DeviceDriver::withoutDevice()
{
    QVERIFY(m_driver->isIdle());
    QCOMPARE(m_driver->socketStatus().state, int(DeviceSocketStatus::StateNotOpen));
    m_driver->close(); // nothing to do

    FtdiSimCommRequestPtr posted = FtdiSimCommRequest::make(0x41);
    QCOMPARE(m_driver->post(posted, &m_recorder, 0).message(), QString("No device is open"));
    FtdiSimCommRequestPtr exchanged = FtdiSimCommRequest::make(0x41);
    QCOMPARE(m_driver->exchange(exchanged, 0).message(), QString("No device is open"));
    // A refused request is reported through the returned result alone: neither request is
    // finished, the protocol has nothing queued and the instrument saw no write.
    QVERIFY(!posted->isFinished());
    QVERIFY(!exchanged->isFinished());
    QVERIFY(m_packets->isIdle());
    QCOMPARE(m_link->instrument->writeCount(), 0);
}

void tst_DeviceDriver::secondOpenIsRefused()
{
    DevicePtr first = device({0});
    QVERIFY(m_driver->open(first, 500000).isOk());
    QCOMPARE(m_driver->socketStatus().state, int(DeviceSocketStatus::StateRead));
    // This is a second device object for the same index. It is refused because a device is open,
    // and the comparison below shows that the refusal did not replace the first one.
    QCOMPARE(m_driver->open(device({0}), 500000).message(), QString("Another device is already open"));
    QCOMPARE(m_driver->device(), first);

    // The first device still carries requests.
    m_link->instrument->setReply(0x41, QByteArray("ok"));
    // The last argument is the number of reply bytes the request reads, here the two of "ok".
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x41, QByteArray(), 2);
    QVERIFY(m_driver->exchange(request, 0).isOk());
    QCOMPARE(request->returnData(), QByteArray("ok"));

    m_driver->close();
    QVERIFY(!m_driver->device());
    QVERIFY(!m_link->channel()->isOpen());
}

void tst_DeviceDriver::failingSecondarySocketClosesBoth()
{
    // Index 1 does not exist on the bus: the secondary socket fails to open.
    const DeviceResult result = m_driver->open(device({0, 1}), 500000);
    QVERIFY(!result.isOk());
    QVERIFY(!m_driver->device());
    // Index 0 exists, so its socket can open before index 1 fails. A failed open must not leave
    // that channel open.
    QVERIFY(!m_link->channel()->isOpen());
    // Opening index 0 again succeeds only if the failed attempt left neither the driver nor the
    // channel taken.
    QVERIFY(m_driver->open(device({0}), 500000).isOk());
}

void tst_DeviceDriver::closeDropsQueuedRequests()
{
    QVERIFY(m_driver->open(device({0}), 500000).isOk());
    // The first request gets no reply: the close comes while it waits for one.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x42, QByteArray());
    m_link->instrument->setMuted(0x42, true);
    QList<FtdiSimCommRequestPtr> requests;
    for (int i = 0; i < 3; ++i) {
        requests.append(FtdiSimCommRequest::make(0x42));
        QVERIFY(m_driver->post(requests.last(), &m_recorder, 0).isOk());
    }
    QVERIFY(!m_driver->isIdle());
    // Closing before the worker has written the first request would test an untouched queue. One
    // counted request shows that the first is under way and the other two are still waiting.
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);

    m_driver->close();
    QVERIFY(m_driver->isIdle());
    QVERIFY(!m_packets->isRunning());
    // Delivers whatever has been posted so far, so that the count below misses no event.
    TestEventRecorder::flushPostedEvents();
    QVERIFY(!requests[1]->isFinished());
    QVERIFY(!requests[2]->isFinished());
    // The request cut off by the close may or may not be reported, so zero and one event are both
    // accepted. Two would mean that a dropped request was reported too.
    QVERIFY(m_recorder.count(DeviceRequestEvent::EventType) <= 1);
    QCOMPARE(m_link->instrument->requestCount(), 1);
}

void tst_DeviceDriver::waitIdleDoesNotSpin()
{
    // Waiting for a slow request keeps no core busy: the waiting thread sleeps until the
    // worker is done.
    QVERIFY(m_driver->open(device({0}), 500000).isOk());
    m_link->instrument->setReply(0x44, QByteArray(), 0, 1000);
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x44);
    QVERIFY(m_driver->post(request, &m_recorder, 0).isOk());
    // If the request were already done, waitIdle() would return at once and the measurement would
    // show nothing.
    QVERIFY(!m_driver->isIdle());

    QElapsedTimer wall;
    wall.start();
    const qint64 cpuBefore = threadCpuMs();
    m_driver->waitIdle();
    const qint64 cpu = threadCpuMs() - cpuBefore;
    const qint64 waited = wall.elapsed();

    QVERIFY(m_driver->isIdle());
    QVERIFY(request->isFinished());
    // Half of the 1000 given to setReply(): the clock starts after the post, so part of the delay
    // may have passed by then.
    QVERIFY(waited >= 500);
    // The limit scales with the wait: 1000 ms of waiting allows less than 250 ms of CPU time,
    // while a polling loop would use nearly all of it.
    QVERIFY2(cpu < waited / 4, qPrintable(QStringLiteral("%1 ms of CPU in %2 ms").arg(cpu).arg(waited)));
}

void tst_DeviceDriver::pushAndPopRestoreThePacketProtocol()
{
    QVERIFY(m_driver->open(device({0}), 500000).isOk());
    m_link->instrument->setReply(0x43, QByteArray("p"));
    QVERIFY(m_driver->post(FtdiSimCommRequest::make(0x43, QByteArray(), 1), &m_recorder, 0).isOk());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(m_packets->isRunning());
    const DeviceISocketPtr packetSocket = m_packets->socket();

    DeviceIProtocolPtr handshake(new DeviceHandshakeProtocol);
    m_driver->pushProtocol(handshake, 0);
    QCOMPARE(m_driver->protocol(0), handshake);
    // Both protocols work on the same device index, so the lower one must stop before the upper
    // one reads, or they would take each other's bytes.
    QVERIFY(!m_packets->isRunning());
    QVERIFY(handshake->isRunning()); // the packet protocol ran, so the handshake one does
    // Polled rather than checked once, so the handshake protocol may receive its socket after
    // pushProtocol() has returned.
    QTRY_VERIFY_WITH_TIMEOUT(handshake->socket(), TestWait::LimitMs);
    QCOMPARE(handshake->socket()->deviceIndex(), packetSocket->deviceIndex());

    // Bytes now go out unframed, through the handshake protocol.
    QVERIFY(m_driver->exchange(FtdiSimCommRequest::make(0x77, QByteArray("hs"), 0, true), 0).isOk());
    // The escape ends at "h", which is no hex digit, so the expected bytes are 0x77, "h" and "s".
    QCOMPARE(m_link->instrument->rawBytes(), QByteArray("\x77hs"));

    m_driver->popProtocol(0);
    QCOMPARE(m_driver->protocol(0), m_packets);
    QVERIFY(m_packets->isRunning());
    QCOMPARE(m_packets->socket()->deviceIndex(), packetSocket->deviceIndex());
    FtdiSimCommRequestPtr after = FtdiSimCommRequest::make(0x43, QByteArray(), 1);
    QVERIFY(m_driver->post(after, &m_recorder, 0).isOk());
    // The count goes from one to two although three requests were carried out: the exchange() in
    // between returned its result directly and posted no event.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QVERIFY(after->result().isOk());
    QCOMPARE(after->returnData(), QByteArray("p"));
}

void tst_DeviceDriver::eventsOfAPoppedProtocolStillArrive()
{
    // The driver releases the popped protocol right away; the events its worker posted before
    // must still reach their receivers.
    QVERIFY(m_driver->open(device({0}), 500000).isOk());
    // The test keeps no pointer to this protocol, so nothing here prolongs its life after the pop.
    m_driver->pushProtocol(DeviceIProtocolPtr(new DeviceHandshakeProtocol), 0);
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x78, QByteArray("x"), 0, true);
    QVERIFY(m_driver->post(request, &m_recorder, 0).isOk());
    // The request must be done before the pop, otherwise the pop could cut it off and there would
    // be no successful result to deliver.
    m_driver->waitIdle();
    m_driver->popProtocol(0);
    QCOMPARE(m_driver->protocol(0), m_packets);

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder.count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder.records[0].request, DeviceICommRequestPtr(request));
    QVERIFY(m_recorder.records[0].result.isOk());
}

// Creates a QCoreApplication without a GUI. Its event handling is what delivers the posted request
// events to the recorder.
QTEST_GUILESS_MAIN(tst_DeviceDriver)
#include "tst_DeviceDriver.moc"
