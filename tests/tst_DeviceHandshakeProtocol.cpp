// The handshake protocol against the simulated bootloader: the byte sequence of an exchange,
// refused acknowledges, stale bytes, raw requests, queued requests and their receivers, and
// the worker's sleep between requests.

#include "device/DeviceHandshakeProtocol.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceRequestEvent.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimHandshakeInstrument.h"
#include "sim/FtdiSimCommRequest.h"
#include "TestEventRecorder.h"
#include "TestWait.h"
#include "device/USBFtdiSocket.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

typedef FtdiSimHandshakeInstrument::Command Command;

// Drives the protocol directly, without a DeviceDriver: init() opens the socket and attaches it,
// work that the driver does in normal use.
class tst_DeviceHandshakeProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exchangeSequence_data();
    void exchangeSequence();
    void refusedAcknowledge_data();
    void refusedAcknowledge();
    void staleBytesFailOneExchange_data();
    void staleBytesFailOneExchange();
    void rawRequestSendsCommandAndPayloadOnly();
    void missingReplyTimesOut();
    void queuedRequestsPostTheirEvents();
    void sleepingWorkerWakesForRequestsAndEnds();

private:
    FtdiSimBusPtr m_bus;
    boost::shared_ptr<FtdiSimHandshakeInstrument> m_bootloader;
    // The id plug() returned. The tests need it to reach the chip's channel and look at its unread
    // bytes and time-out.
    int m_chipId = -1;
    DeviceISocketPtr m_socket;
    std::unique_ptr<DeviceHandshakeProtocol> m_protocol;
};

void tst_DeviceHandshakeProtocol::init()
{
    // The bus must be installed and the chip plugged in before the socket opens, because index 0
    // is looked up there.
    m_bus = FtdiSimBus::install();
    m_bootloader.reset(new FtdiSimHandshakeInstrument);
    m_chipId = m_bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah01701"),
                                                      QStringLiteral("Tarsil II"), m_bootloader));
    m_socket.reset(new USBFtdiSocket(0));
    QVERIFY(m_socket->open(500000).isOk());
    m_protocol.reset(new DeviceHandshakeProtocol);
    // Attached after the open, since attaching also sets the read time-out on the channel, as
    // missingReplyTimesOut() relies on.
    m_protocol->attach(m_socket);
}

void tst_DeviceHandshakeProtocol::cleanup()
{
    // The protocol goes before the socket it was attached to, so its worker is not left using a
    // socket already given up.
    m_protocol.reset();
    m_socket.reset();
    m_bootloader.reset();
    m_bus.reset();
    // The installed backend is global. Resetting m_bus drops only this object's pointer, so the
    // instance is cleared as well and the next init() starts from nothing.
    FtdiBackend::setInstance(FtdiBackendPtr());
    DeviceProtocolSettings::instance().restoreDefaults();
}

void tst_DeviceHandshakeProtocol::exchangeSequence_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("payload and reply") << QByteArray::fromHex("aabbcc") << QByteArray::fromHex("01020304");
    QTest::newRow("no payload") << QByteArray() << QByteArray::fromHex("0102030405");
    QTest::newRow("no reply") << QByteArray::fromHex("11") << QByteArray();
}

void tst_DeviceHandshakeProtocol::exchangeSequence()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    Command command;
    command.payloadLength = payload.size();
    command.reply = reply;
    m_bootloader->setCommand(0x10, command);

    // The request expects exactly as many bytes as the bootloader was told to reply, so a complete
    // exchange leaves nothing unread.
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x10, payload, reply.size());
    const DeviceResult result = m_protocol->exchange(request);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(request->returnData(), reply);
    // The bootloader sees the command byte and then the payload, with no length or framing: the
    // first row gives 10 aa bb cc.
    QCOMPARE(m_bootloader->receivedBytes(), QByteArray(1, char(0x10)) + payload);
    // Every acknowledge and reply byte was taken: nothing is left on the line.
    QCOMPARE(m_bus->channel(m_chipId)->unreadBytes(), 0);
    // The handshake protocol leaves finishing to its caller.
    QVERIFY(!request->isFinished());
}

void tst_DeviceHandshakeProtocol::refusedAcknowledge_data()
{
    QTest::addColumn<int>("ack");
    QTest::addColumn<int>("secondAck");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("message");
    // A refused command stops the exchange before the payload, so only 0x20 goes out.
    QTest::newRow("busy on the command") << 2 << 0 << QByteArray::fromHex("20")
                                         << QString("Target device is busy");
    // Here the command is accepted with 0 and the payload refused with 1, so all three bytes have
    // been sent by the time the exchange fails.
    QTest::newRow("unknown on the payload") << 0 << 1 << QByteArray::fromHex("20aabb")
                                            << QString("Instruction was not recognised by target device");
}

void tst_DeviceHandshakeProtocol::refusedAcknowledge()
{
    QFETCH(int, ack);
    QFETCH(int, secondAck);
    QFETCH(QByteArray, sent);
    QFETCH(QString, message);
    Command command;
    command.payloadLength = 2;
    command.ack = quint8(ack);
    command.secondAck = quint8(secondAck);
    // A reply is set although neither row should get that far. A protocol that read on after a
    // refusal could show it in returnData().
    command.reply = QByteArray("xy");
    m_bootloader->setCommand(0x20, command);

    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x20, QByteArray::fromHex("aabb"), 2);
    QCOMPARE(m_protocol->exchange(request).message(), message);
    QCOMPARE(m_bootloader->receivedBytes(), sent);
    QVERIFY(request->returnData().isEmpty());
}

void tst_DeviceHandshakeProtocol::staleBytesFailOneExchange_data()
{
    QTest::addColumn<int>("stale");
    QTest::newRow("two bytes") << 2;
    QTest::newRow("more than a socket reads at once") << 10000;
}

void tst_DeviceHandshakeProtocol::staleBytesFailOneExchange()
{
    QFETCH(int, stale);
    Command command;
    command.reply = QByteArray("ok");
    m_bootloader->setCommand(0x30, command);
    QVERIFY(m_bootloader->pushBytes(QByteArray(stale, char(0x55))));
    // All stale bytes must be readable before the exchange starts. Any that arrived later would
    // disturb the second exchange, which has to succeed.
    QTRY_COMPARE_WITH_TIMEOUT(m_bus->channel(m_chipId)->readyBytes(), stale, TestWait::LimitMs);

    FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x30, QByteArray(), 2);
    QCOMPARE(m_protocol->exchange(first).message(), QString("Unexpected received data."));
    QVERIFY(m_bootloader->receivedBytes().isEmpty()); // nothing was sent
    // The failing exchange also empties the line, even for 10,000 bytes, which takes more than one
    // read. That is why the next one succeeds.
    QCOMPARE(m_bus->channel(m_chipId)->unreadBytes(), 0);

    FtdiSimCommRequestPtr second = FtdiSimCommRequest::make(0x30, QByteArray(), 2);
    QVERIFY(m_protocol->exchange(second).isOk());
    QCOMPARE(second->returnData(), QByteArray("ok"));
}

void tst_DeviceHandshakeProtocol::rawRequestSendsCommandAndPayloadOnly()
{
    // The last argument makes the request raw. No command 0x40 is set on the bootloader, so the
    // exchange can succeed only because no acknowledge is checked.
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x40, QByteArray::fromHex("0102"), 0, true);
    QVERIFY(m_protocol->exchange(request).isOk());
    QCOMPARE(m_bootloader->receivedBytes(), QByteArray::fromHex("400102"));
}

void tst_DeviceHandshakeProtocol::missingReplyTimesOut()
{
    // A shorter socket time-out in place of the real one: taking the socket over again
    // applies it.
    DeviceProtocolSettings::instance().socketTimeoutMs = 300;
    m_protocol->attach(m_socket);
    QCOMPARE(m_bus->channel(m_chipId)->readTimeoutMs(), quint32(300));

    Command command;
    command.reply = QByteArray("ab"); // the request waits for four bytes
    m_bootloader->setCommand(0x50, command);
    // Four bytes are expected and "ab" brings two, so the read waits for the other two until the
    // 300 ms are over.
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x50, QByteArray(), 4);
    QCOMPARE(m_protocol->exchange(request).message(), QString("Communication timed out"));

    // The timed-out read took what had come; the next exchange starts clean.
    m_bootloader->setCommand(0x50, Command());
    QCOMPARE(m_bus->channel(m_chipId)->unreadBytes(), 0);
    QVERIFY(m_protocol->exchange(FtdiSimCommRequest::make(0x50)).isOk());
}

void tst_DeviceHandshakeProtocol::queuedRequestsPostTheirEvents()
{
    Command command;
    command.payloadLength = 1;
    command.reply = QByteArray("r");
    m_bootloader->setCommand(0x60, command);

    TestEventRecorder recorder;
    // On the heap, so that it can be deleted while its request may still be queued or running.
    TestEventRecorder* doomed = new TestEventRecorder;
    FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x60, QByteArray("1"), 1);
    FtdiSimCommRequestPtr lost = FtdiSimCommRequest::make(0x60, QByteArray("2"), 1);
    // 0x61 is not set on the bootloader. The request is refused, which shows that a failed request
    // posts its event too.
    FtdiSimCommRequestPtr last = FtdiSimCommRequest::make(0x61, QByteArray("3"), 1);
    m_protocol->post(first, &recorder);
    m_protocol->post(lost, doomed);
    m_protocol->post(last, &recorder);
    // This thread has not handled events since the posts, so the receiver is gone before an event
    // could reach it. Qt discards events posted to a destroyed object.
    delete doomed;
    QVERIFY(m_protocol->isRunning());

    // Three requests were posted, but only the two whose receiver still exists can be counted.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    m_protocol->waitIdle();
    QCOMPARE(recorder.records[0].request, DeviceICommRequestPtr(first));
    QVERIFY(recorder.records[0].result.isOk());
    QCOMPARE(first->returnData(), QByteArray("r"));
    QCOMPARE(lost->returnData(), QByteArray("r")); // carried out, nobody told
    QCOMPARE(recorder.records[1].request, DeviceICommRequestPtr(last));
    QCOMPARE(recorder.records[1].result.message(), QString("Instruction was not recognised by target device"));
    // The literals are split because "\x601" would be read as one escape. The five bytes are 60 31
    // 60 32 61: the payload "3" is missing because its command was refused.
    QCOMPARE(m_bootloader->receivedBytes(), QByteArray("\x60" "1" "\x60" "2" "\x61", 5));

    // Attaching a null socket detaches the protocol and ends its worker.
    m_protocol->attach(DeviceISocketPtr());
    QVERIFY(!m_protocol->isRunning());
}

// The worker sleeps between requests: a request posted meanwhile wakes it, and so do a stop
// and a detach, which end it.
void tst_DeviceHandshakeProtocol::sleepingWorkerWakesForRequestsAndEnds()
{
    // The worker's own look at its queue, when nothing woke it, comes long after these tests
    // give up: only being woken brings it back in time.
    DeviceProtocolSettings::instance().idleWaitMs = 3600 * 1000;
    // One minute against an idle wait of one hour: a missed wake-up fails the test instead of
    // being hidden by the worker's own look at its queue.
    const int ceilingMs = 60000;
    Command command;
    command.reply = QByteArray("r");
    m_bootloader->setCommand(0x60, command);
    TestEventRecorder recorder;
    // The worker is new in the first round. The second and third posts meet one that has already
    // run out of work.
    for (int i = 1; i <= 3; ++i) {
        // Carried out, then asleep (idle) until the next one.
        m_protocol->post(FtdiSimCommRequest::make(0x60, QByteArray(), 1), &recorder);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(DeviceRequestEvent::EventType), i, ceilingMs);
        m_protocol->waitIdle();
    }
    for (const auto& record : recorder.records)
        QVERIFY(record.result.isOk());

    std::atomic<bool> stopped(false);
    // Stopping runs on its own thread, so this one can give up after the ceiling if stop() never
    // returns. The flag becomes true only when stop() returns true.
    std::thread stopper([this, &stopped] { stopped = m_protocol->stop(); });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, ceilingMs);
    // The thread writes to a local variable, so it must have ended before this function returns.
    stopper.join();

    // The socket is still attached after a stop, so the worker can start again without a new
    // attach(). The detach below then has a running worker to end.
    m_protocol->start();
    QVERIFY(m_protocol->isRunning());
    m_protocol->attach(DeviceISocketPtr());
    QTRY_VERIFY_WITH_TIMEOUT(!m_protocol->isRunning(), ceilingMs);
}

QTEST_GUILESS_MAIN(tst_DeviceHandshakeProtocol)
#include "tst_DeviceHandshakeProtocol.moc"
