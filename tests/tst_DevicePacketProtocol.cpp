// The packet protocol against the simulated packet instrument: framing, order, stream
// routing, error path, time-outs, receivers that vanish, synchronous exchanges next to the
// reading worker, and what wakes a worker that sleeps with nothing to do.

#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketFraming.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DevicePurgeRequest.h"
#include "device/DeviceRequestEvent.h"
#include "device/USBFtdiSocket.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimStreamRun.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimTarsilModStreamer.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"
#include "TestRandomSeed.h"
#include "TestEventRecorder.h"
#include "TestLookalikeStreams.h"
#include "TestWait.h"
#include "sim/FtdiSimPacketLink.h"
#include "update/Bootloader.h"
#include "update/BootloaderCommRequest.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;
typedef FtdiSimPacketInstrument P;

Q_DECLARE_METATYPE(TestLookalikeStreams::Case)

namespace {

// Little-endian 16-bit sample words.
QByteArray words(std::initializer_list<int> values, int times = 1)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i) {
        for (int value : values)
            appendUInt16LE(bytes, value);
    }
    return bytes;
}

// A stream packet of a family's kind, with random samples: its framing as the instrument sends
// it (short up to 255 bytes, doubled beyond).
QByteArray familyStreamPacket(const QString& family, QRandomGenerator& random)
{
    const auto sample = [&random](int bits) { return int(random.bounded(1u << bits)); };
    QByteArray payload;
    if (family == QLatin1String("Tarsil I") || family == QLatin1String("Tarsil II")) {
        // A flags byte, then 16 samples of two 12-bit channels (Tarsil II: up to 64 of four).
        const int channels = family == QLatin1String("Tarsil I") ? 2 : 1 + int(random.bounded(4u));
        const int samples = family == QLatin1String("Tarsil I") ? 16 : 1 + int(random.bounded(64u));
        payload.append(char(random.bounded(2u) ? 0 : 0x04));
        for (int i = 0; i < samples * channels; ++i)
            appendUInt16LE(payload, sample(12));
    } else if (family == QLatin1String("Tarsil Mod")) {
        qint16 raw[13];
        for (qint16& value : raw)
            value = qint16(sample(16));
        payload = FtdiSimTarsilModStreamer::readingPacket(raw, random.bounded(2u));
    } else if (family == QLatin1String("Alto") || family == QLatin1String("Trio")) {
        QList<QList<int>> records;
        const int count = 1 + int(random.bounded(32u));
        for (int i = 0; i < count; ++i)
            records << QList<int>{sample(16), sample(16), sample(16), sample(16)};
        payload = family == QLatin1String("Alto") ? FtdiSimAltoStream::packet(0, records)
                                                  : FtdiSimTrioSupply::packet(0, records);
    } else {
        payload = FtdiSimWavoSupply::packet(sample(16), sample(16));
    }
    return FtdiSimStreamRun::streamPacket(payload);
}

} // namespace

class tst_DevicePacketProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesRequests_data();
    void framesRequests();
    void rawRequestIsWrittenUnframed();
    void postedRequestsKeepTheirOrder();
    void streamPacketsBeforeTheReplyComeFirst();
    void longPacketWith32BitLength();
    void unclaimedPacketsAreDropped();
    void statusAndLengthFaults_data();
    void statusAndLengthFaults();
    void brokenStreamFailsTheLink_data();
    void brokenStreamFailsTheLink();
    void unplugWhileOpenFailsTheLink();
    void failedLinksWriteNeverHoldsThePoster();
    void resumedLinkDropsWhatBrokeIt();
    void brokenStreamUnderAReplyWaitFailsTheLink_data();
    void brokenStreamUnderAReplyWaitFailsTheLink();
    void replacedLinksFailureIsNobodysNews();
    void lateReplyTimesOutAndIsDropped();
    void failingQueueQueryForgetsTheRequest();
    void vanishedReceiverGetsNothing();
    void isIdleUntilTheLastEventIsPosted();
    void detachDropsQueuedRequests();
    void exchangeWhileTheWorkerPolls();
    void postedPurgeNeverCutsAPacket();
    void postedPurgeDropsWhatCameBefore();
    void purgeOnASerialLineNeverBreaksTheFraming_data();
    void purgeOnASerialLineNeverBreaksTheFraming();
    void replyIsNeverTakenFromTheStream_data();
    void replyIsNeverTakenFromTheStream();
    void longPacketsAroundTheFoundReplyReadWhole_data();
    void longPacketsAroundTheFoundReplyReadWhole();
    void purgeWithoutARequestLeavesTheStreamFlowing();
    void replyFoundBehindRandomCutsOfEveryFamilysStream_data();
    void replyFoundBehindRandomCutsOfEveryFamilysStream();
    void replyFoundAmongSteadySamples_data();
    void replyFoundAmongSteadySamples();
    void searchSeesThroughLookalikes_data();
    void searchSeesThroughLookalikes();
    void soundBytesNeverFailTheLink_data();
    void soundBytesNeverFailTheLink();
    void quietPurgeWaitsForTheLineToRest();
    void unansweredRequestIsDoneOnceWritten();
    void streamErrorWaitsForTheRunningExchange();
    void destroyedWhileTheWorkerRuns();
    void eventsOutliveTheProtocol();
    void sleepingWorkerWakesWhenSomethingHappens_data();
    void sleepingWorkerWakesWhenSomethingHappens();

private:
    // The instrument behind an FT232H in its synchronous FIFO mode in place of the serial
    // line: what it sends reaches the chip at once.
    void onFifoChip();

    std::unique_ptr<FtdiSimPacketLink> m_link;
    DeviceISocketPtr m_socket;
    std::unique_ptr<DevicePacketProtocol> m_protocol;
    std::unique_ptr<TestEventRecorder> m_recorder;
};

void tst_DevicePacketProtocol::init()
{
    m_link.reset(new FtdiSimPacketLink);
    m_socket = m_link->openSocket();
    QVERIFY(m_socket);
    m_protocol.reset(new DevicePacketProtocol);
    m_protocol->attach(m_socket);
    m_recorder.reset(new TestEventRecorder);
}

void tst_DevicePacketProtocol::onFifoChip()
{
    m_protocol.reset();
    m_socket.reset();
    m_link.reset();
    m_link.reset(new FtdiSimPacketLink(Ftdi::Chip232H));
    m_socket = m_link->openSocket();
    QVERIFY(m_socket);
    m_protocol.reset(new DevicePacketProtocol);
    m_protocol->attach(m_socket);
}

void tst_DevicePacketProtocol::cleanup()
{
    if (m_link)
        m_link->bus->releaseClock(); // also when a check failed while it was held
    m_protocol.reset();
    m_recorder.reset();
    m_socket.reset();
    m_link.reset();
    DeviceProtocolSettings::instance().restoreDefaults();
}

void tst_DevicePacketProtocol::framesRequests_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("two bytes") << QByteArray::fromHex("0102");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("300 bytes") << QByteArray(300, char(0x5A));
}

void tst_DevicePacketProtocol::framesRequests()
{
    QFETCH(QByteArray, payload);
    m_link->instrument->setReply(0x41, QByteArray());
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x41, payload);

    QVERIFY(m_protocol->exchange(request).isOk());

    QByteArray expected;
    expected.append(char(0x05));
    appendUInt32LE(expected, request->id());
    expected.append(char(0x41));
    appendUInt16LE(expected, payload.size());
    expected.append(payload);
    QCOMPARE(m_link->channel()->written(), expected);
    QCOMPARE(m_link->instrument->writeCount(), 1);
    QVERIFY(request->isFinished());
    QVERIFY(request->result().isOk());
}

void tst_DevicePacketProtocol::rawRequestIsWrittenUnframed()
{
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x22, QByteArray::fromHex("a1b2"), 0, true);
    QVERIFY(m_protocol->exchange(request).isOk());
    QCOMPARE(m_link->channel()->written(), QByteArray::fromHex("22a1b2"));
    QCOMPARE(m_link->instrument->rawBytes(), QByteArray::fromHex("22a1b2"));
    QCOMPARE(m_link->instrument->requestCount(), 0);
    QVERIFY(request->isFinished());
}

void tst_DevicePacketProtocol::postedRequestsKeepTheirOrder()
{
    // Each command answers with its own code, a little late, so the order shows.
    for (quint8 command : {quint8(0x41), quint8(0x42), quint8(0x43)})
        m_link->instrument->setReply(command, QByteArray(1, char(command)), 0, 20);

    FtdiSimCommRequestPtr a = FtdiSimCommRequest::make(0x41, QByteArray("A"), 1);
    FtdiSimCommRequestPtr b = FtdiSimCommRequest::make(0x42, QByteArray("B"), 1);
    FtdiSimCommRequestPtr c = FtdiSimCommRequest::make(0x43, QByteArray("C"), 1);
    m_protocol->post(a, m_recorder.get());
    m_protocol->post(b, m_recorder.get());
    m_protocol->post(c, m_recorder.get());

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 3, TestWait::LimitMs);
    const auto events = m_recorder->ofType(DeviceRequestEvent::EventType);
    QCOMPARE(events[0].request, DeviceICommRequestPtr(a));
    QCOMPARE(events[1].request, DeviceICommRequestPtr(b));
    QCOMPARE(events[2].request, DeviceICommRequestPtr(c));
    for (const auto& event : events) {
        QVERIFY(event.result.isOk());
        QCOMPARE(event.request->returnData(), QByteArray(1, event.request->command()));
    }

    // One frame per request, each in a single write, in posting order.
    const QList<Request> requests = m_link->instrument->requests();
    QCOMPARE(requests.count(), 3);
    QCOMPARE(quint32(requests[0].id), quint32(a->id()));
    QCOMPARE(quint32(requests[1].id), quint32(b->id()));
    QCOMPARE(quint32(requests[2].id), quint32(c->id()));
    QCOMPARE(requests[2].payload, QByteArray("C"));
    QCOMPARE(m_link->instrument->writeCount(), 3);
}

void tst_DevicePacketProtocol::streamPacketsBeforeTheReplyComeFirst()
{
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    // While the request waits for its reply, the instrument streams one packet of each kind.
    instrument->setHandler(0x50, [instrument](const Request&) {
        instrument->pushShortStream(QByteArray("short"));
        instrument->pushDoubledStream(QByteArray("doubled"), 0x33);
        instrument->pushPacket(0, QByteArray("long16"));
        instrument->pushLongPacket(0, QByteArray("long32"));
        instrument->pushShortStream(QByteArray());
        return Reply::answer(QByteArray("ok"));
    });

    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x50, QByteArray(), 2);
    m_protocol->post(request, m_recorder.get());

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    const auto& records = m_recorder->records;
    QCOMPARE(records.count(), 6);
    const QList<QByteArray> payloads = {"short", "doubled", "long16", "long32", ""};
    for (int i = 0; i < payloads.count(); ++i) {
        QCOMPARE(records[i].type, int(DevicePacketStreamEvent::EventType));
        QCOMPARE(records[i].streamId, 0);
        QCOMPARE(records[i].data, payloads[i]);
        QVERIFY(records[i].result.isOk());
    }
    QCOMPARE(records[5].type, int(DeviceRequestEvent::EventType));
    QVERIFY(records[5].result.isOk());
    QCOMPARE(request->returnData(), QByteArray("ok"));
}

void tst_DevicePacketProtocol::longPacketWith32BitLength()
{
    // A stream packet longer than a 16-bit length can say, for a stream other than 0 (on a
    // link fast enough to bring it within the socket's read time-out).
    onFifoChip();
    TestEventRecorder other;
    m_protocol->registerStreamReceiver(7, &other);
    QByteArray payload(70000, 0);
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    m_protocol->start();
    QVERIFY(m_link->instrument->pushLongPacket(7, payload));

    QTRY_COMPARE_WITH_TIMEOUT(other.count(DevicePacketStreamEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(other.records[0].streamId, 7);
    QCOMPARE(other.records[0].data, payload);
}

void tst_DevicePacketProtocol::unclaimedPacketsAreDropped()
{
    // A reply to nobody and a stream packet without a receiver are read whole and dropped;
    // the next request still works.
    m_protocol->start();
    QVERIFY(m_link->instrument->pushPacket(99999, QByteArray(40, 'x')));
    QVERIFY(m_link->instrument->pushShortStream(QByteArray(10, 'y')));
    // Read whole: nothing of them is left on the line, in the chip or to read.
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);

    m_link->instrument->setReply(0x44, QByteArray("abc"));
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x44, QByteArray(), 3);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->records.count(), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].type, int(DeviceRequestEvent::EventType));
    QVERIFY(m_recorder->records[0].result.isOk());
    QCOMPARE(request->returnData(), QByteArray("abc"));
}

void tst_DevicePacketProtocol::statusAndLengthFaults_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<QString>("message");

    QTest::newRow("success") << 0 << QByteArray("1234") << 4 << QString("Success");
    QTest::newRow("not recognised") << 1 << QByteArray() << 0
                                    << QString("Instruction was not recognised by target device");
    QTest::newRow("busy") << 2 << QByteArray() << 0 << QString("Target device is busy");
    QTest::newRow("other status") << 0x7F << QByteArray() << 0
                                  << QString("Instruction stream was corrupted (unexpected return value [127])");
    QTest::newRow("short reply") << 0 << QByteArray("123") << 4 << QString("Unexpected packet length.");
    QTest::newRow("long reply") << 0 << QByteArray("12345") << 4 << QString("Unexpected packet length.");
}

void tst_DevicePacketProtocol::statusAndLengthFaults()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(int, expectedLength);
    QFETCH(QString, message);

    m_link->instrument->setReply(0x45, reply, quint8(status));

    // Synchronously, and posted through the worker: the same outcome.
    FtdiSimCommRequestPtr direct = FtdiSimCommRequest::make(0x45, QByteArray(), expectedLength);
    const DeviceResult result = m_protocol->exchange(direct);
    QCOMPARE(result.message(), message);
    QVERIFY(direct->isFinished());
    QCOMPARE(direct->result().message(), message);
    QCOMPARE(direct->returnData(), result.isOk() ? reply : QByteArray());

    FtdiSimCommRequestPtr posted = FtdiSimCommRequest::make(0x45, QByteArray(), expectedLength);
    m_protocol->post(posted, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].result.message(), message);
    QCOMPARE(m_recorder->records[0].result.kind(), result.kind());
    QVERIFY(m_protocol->isRunning()); // a failed request does not end the worker
}

void tst_DevicePacketProtocol::brokenStreamFailsTheLink_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QByteArray doubled = FtdiSimPacketInstrument::doubledStreamPacket(QByteArray("data"));
    doubled[5] = char(doubled[5] ^ 0x01); // the copy of byte 1 differs in one bit
    QTest::newRow("doubled header differs") << doubled << QString("Header checksum (00000100) failed.");
    QTest::newRow("unknown type byte") << QByteArray::fromHex("33000000") << QString("Communication stream is corrupted.");

    QByteArray huge = QByteArray::fromHex("0a00000000") + QByteArray(1, 0);
    appendUInt32LE(huge, int(DevicePacketProtocol::MaxPacketLength + 1));
    QTest::newRow("32-bit length above the cap") << huge << QString("Communication stream is corrupted.");
    QByteArray negative = QByteArray::fromHex("0a00000000") + QByteArray(1, 0) + QByteArray::fromHex("ffffffff");
    QTest::newRow("negative 32-bit length") << negative << QString("Communication stream is corrupted.");
}

void tst_DevicePacketProtocol::brokenStreamFailsTheLink()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);

    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    QVERIFY(m_protocol->isRunning());
    QVERIFY(m_link->instrument->pushBytes(bytes));

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records.last().result.message(), message);
    QCOMPARE(m_recorder->records.last().result.kind(), DeviceResult::Error);
    QCOMPARE(m_recorder->records.last().result.source(), 3);
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->records.count(), 1);

    // The socket stays open for its owner: what is posted now (a run's stop) reaches the
    // instrument, written by the worker, and fails without waiting for a reply that cannot be
    // read. Nothing more is read from the stream.
    QVERIFY(m_link->channel()->isOpen());
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x2C, QByteArray());
    const FtdiSimCommRequestPtr stop = FtdiSimCommRequest::make(0x2C);
    m_protocol->post(stop, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(stop->isFinished());
    QCOMPARE(stop->result().message(), message);
    QCOMPARE(m_link->instrument->requestCount(), 1);
    QCOMPARE(m_link->instrument->requests().first().command, quint8(0x2C));
    // A purge and a raw request fail the same way (the raw one is written).
    const DeviceICommRequestPtr purge(new DevicePurgeRequest);
    const FtdiSimCommRequestPtr raw = FtdiSimCommRequest::make(0x03, QByteArray(), 0, true);
    m_protocol->post(purge, m_recorder.get());
    m_protocol->post(raw, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 3, TestWait::LimitMs);
    QCOMPARE(purge->result().message(), message);
    QCOMPARE(raw->result().message(), message);
    QVERIFY(m_link->instrument->rawBytes().endsWith('\x03'));
    QVERIFY(m_link->instrument->pushShortStream(QByteArray("not read")));
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketStreamEvent::EventType), 0);
    // A synchronous exchange the same way.
    const FtdiSimCommRequestPtr again = FtdiSimCommRequest::make(0x2C);
    QCOMPARE(m_protocol->exchange(again).message(), message);
    QCOMPARE(m_link->instrument->requestCount(), 2);
}

void tst_DevicePacketProtocol::unplugWhileOpenFailsTheLink()
{
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    m_link->instrument->unplug();

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].result.message(), QString("Communication error"));
    QCOMPARE(m_recorder->records[0].result.source(), 0); // a status of the USB driver

    // A request posted afterwards fails: the chip is gone.
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x41);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(request->isFinished());
    QVERIFY(!request->result().isOk());
}

namespace {

// A socket whose writes are held up until the test lets them go (or a ceiling passes), as a
// stalled device holds a USB bulk write until its time-out; it notes the thread that wrote.
class HeldWriteSocket : public DeviceISocket
{
public:
    struct Gate
    {
        std::atomic<bool> hold{false};
        std::atomic<bool> writing{false};
        std::atomic<bool> release{false};
        std::atomic<Qt::HANDLE> writer{nullptr};
    };

    HeldWriteSocket(const DeviceISocketPtr& socket, const std::shared_ptr<Gate>& gate) : m_socket(socket), m_gate(gate) {}

    DeviceISocketPtr clone() const override { return DeviceISocketPtr(new HeldWriteSocket(m_socket->clone(), m_gate)); }
    DeviceResult open(int baudRate) override { return m_socket->open(baudRate); }
    DeviceResult close() override { return m_socket->close(); }
    void cyclePortAndClose() override { m_socket->cyclePortAndClose(); }
    void setThreadPriority(int priority) override { m_socket->setThreadPriority(priority); }
    int threadPriority() const override { return m_socket->threadPriority(); }
    int deviceIndex() const override { return m_socket->deviceIndex(); }
    bool isOpen() const override { return m_socket->isOpen(); }
    DeviceSocketStatus status() override { return m_socket->status(); }
    int purge() override { return m_socket->purge(); }
    void writeByte(char byte) override
    {
        hold();
        m_socket->writeByte(byte);
    }
    int write(const QByteArray& data) override
    {
        hold();
        return m_socket->write(data);
    }
    QByteArray read(int count) override { return m_socket->read(count); }
    void read(char* buffer, int count) override { m_socket->read(buffer, count); }
    void readAvailable(QByteArray& buffer, int maxSize) override { m_socket->readAvailable(buffer, maxSize); }
    int bytesAvailable() override { return m_socket->bytesAvailable(); }
    int waitForBytes(int timeoutMs, const std::atomic<bool>* wake) override { return m_socket->waitForBytes(timeoutMs, wake); }
    void wakeWaiters() override { m_socket->wakeWaiters(); }
    void prepareForHandshake() override { m_socket->prepareForHandshake(); }
    void prepareForPackets() override { m_socket->prepareForPackets(); }
    void setBlockSize(int size) override { m_socket->setBlockSize(size); }
    DeviceResult configureCbusOutputs() override { return m_socket->configureCbusOutputs(); }
    DeviceResult configureCbusCharger() override { return m_socket->configureCbusCharger(); }
    void settleAndPurge() override { m_socket->settleAndPurge(); }
    DeviceResult setCbusPin(bool enable, bool high) override { return m_socket->setCbusPin(enable, high); }

private:
    void hold()
    {
        if (!m_gate->hold)
            return;
        m_gate->writer = QThread::currentThreadId();
        m_gate->writing = true;
        QDeadlineTimer ceiling(TestWait::LimitMs);
        while (!m_gate->release && !ceiling.hasExpired())
            QThread::msleep(1);
        m_gate->writing = false;
    }

    DeviceISocketPtr m_socket;
    std::shared_ptr<Gate> m_gate;
};

} // namespace

void tst_DevicePacketProtocol::failedLinksWriteNeverHoldsThePoster()
{
    // On a failed link, the stop the disconnection sends goes out on a device that holds its
    // writes up (a stalled USB device: a bulk write waits for its time-out): the poster's
    // thread (the window's) returns at once, and the link's own thread does the write.
    const auto gate = std::make_shared<HeldWriteSocket::Gate>();
    m_protocol.reset(new DevicePacketProtocol);
    m_protocol->attach(DeviceISocketPtr(new HeldWriteSocket(m_socket, gate)));
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    QVERIFY(m_link->instrument->pushBytes(QByteArray::fromHex("33000000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, TestWait::LimitMs);

    gate->hold = true;
    const FtdiSimCommRequestPtr stop = FtdiSimCommRequest::make(0x2C);
    QElapsedTimer posting;
    posting.start();
    m_protocol->post(stop, m_recorder.get());
    const qint64 postMs = posting.elapsed();
    // The write is held up in the link's own thread, and the post is back already.
    QTRY_VERIFY_WITH_TIMEOUT(gate->writing, TestWait::LimitMs);
    QVERIFY(gate->writer != QThread::currentThreadId());
    QVERIFY(!stop->isFinished());
    qInfo("the post returned after %lld ms", postMs);
    QVERIFY2(postMs < TestWait::LimitMs / 2, qPrintable(QString::number(postMs)));
    gate->release = true;
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(stop->result().message(), QString("Communication stream is corrupted."));
    QCOMPARE(m_link->instrument->requestCount(), 1);
    m_protocol.reset();
}

void tst_DevicePacketProtocol::resumedLinkDropsWhatBrokeIt()
{
    // Bytes that are no packet break the stream while more of them are still on the line. The
    // link is taken up again; the worker, polling before anything is posted, reads the rest of
    // them: nothing breaks again, and the next request gets its reply.
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    QVERIFY(m_protocol->isRunning());
    QVERIFY(m_link->instrument->pushBytes(QByteArray(256, '\x33')));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(m_protocol->resumeFailedLink());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 1);

    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x4C, QByteArray("ok"));
    const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x4C, QByteArray(), 2);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY2(request->result().isOk(), qPrintable(request->result().message()));
    QCOMPARE(request->returnData(), QByteArray("ok"));
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 1);
}

void tst_DevicePacketProtocol::brokenStreamUnderAReplyWaitFailsTheLink_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QByteArray doubled = FtdiSimPacketInstrument::doubledStreamPacket(QByteArray("data"));
    doubled[5] = char(doubled[5] ^ 0x01);
    QTest::newRow("doubled header differs") << doubled << QString("Header checksum (00000100) failed.");
    QTest::newRow("unknown type byte") << QByteArray::fromHex("33000000") << QString("Communication stream is corrupted.");
}

void tst_DevicePacketProtocol::brokenStreamUnderAReplyWaitFailsTheLink()
{
    // The stream breaks while a posted request waits for its reply: the framing is lost, so
    // the link fails as it does between requests. The error receiver hears of it before the
    // request's own failure. Of the requests queued behind, the one owed to the instrument
    // whatever becomes of the link (a run's stop as the connection ends) is still written on
    // the failed link, once, and finished with its error; the other is not carried out.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x4C, QByteArray());
    m_link->instrument->setMuted(0x4C, true);
    m_link->instrument->setReply(0x4D, QByteArray());
    m_link->instrument->setSilent(0x2C);
    m_protocol->setErrorReceiver(m_recorder.get());
    const FtdiSimCommRequestPtr waiting = FtdiSimCommRequest::make(0x4C);
    const FtdiSimCommRequestPtr queued = FtdiSimCommRequest::make(0x4D);
    const FtdiSimCommRequestPtr owed = FtdiSimCommRequest::make(0x2C);
    owed->setAwaitsReply(false);
    owed->setOutlivesLinkFailure(true);
    m_protocol->post(waiting, m_recorder.get());
    m_protocol->post(queued, m_recorder.get());
    m_protocol->post(owed, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);
    QVERIFY(m_link->instrument->pushBytes(bytes));

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->records.count(), 3, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].type, int(DevicePacketErrorEvent::EventType));
    QCOMPARE(m_recorder->records[0].result.message(), message);
    QCOMPARE(m_recorder->records[1].type, int(DeviceRequestEvent::EventType));
    QCOMPARE(m_recorder->records[1].request, DeviceICommRequestPtr(waiting));
    QCOMPARE(m_recorder->records[1].result.message(), message);
    QCOMPARE(m_recorder->records[2].request, DeviceICommRequestPtr(owed));
    QCOMPARE(m_recorder->records[2].result.message(), message);
    QVERIFY(m_link->channel()->isOpen()); // left to its owner
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->records.count(), 3);
    QVERIFY(!queued->isFinished());
    QCOMPARE(m_link->instrument->requestCount(), 2);
    QCOMPARE(m_link->instrument->requests().at(1).command, quint8(0x2C));
}

void tst_DevicePacketProtocol::replacedLinksFailureIsNobodysNews()
{
    // The socket is replaced (another instrument's) while a request waits on the old one, whose
    // stream then breaks: the request fails, but the error belongs to a link that is gone and
    // reaches nobody; the worker goes on with the new socket.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    const boost::shared_ptr<FtdiSimPacketInstrument> other(new FtdiSimPacketInstrument);
    m_link->bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah01702"), QStringLiteral("Tarsil II"),
                                                 other));
    const DeviceISocketPtr otherSocket(new USBFtdiSocket(1));
    QVERIFY(otherSocket->open(500000).isOk());
    m_link->instrument->setReply(0x4C, QByteArray());
    m_link->instrument->setMuted(0x4C, true);
    other->setReply(0x4D, QByteArray("new!"));
    m_protocol->setErrorReceiver(m_recorder.get());
    const FtdiSimCommRequestPtr waiting = FtdiSimCommRequest::make(0x4C);
    m_protocol->post(waiting, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);

    m_protocol->attach(otherSocket);
    QVERIFY(m_link->instrument->pushBytes(QByteArray::fromHex("33000000")));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].result.message(), QString("Communication stream is corrupted."));
    const FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x4D, QByteArray(), 4);
    m_protocol->post(next, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QVERIFY(next->result().isOk());
    QCOMPARE(next->returnData(), QByteArray("new!"));
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    m_protocol->attach(DeviceISocketPtr());
}

void tst_DevicePacketProtocol::lateReplyTimesOutAndIsDropped()
{
    // A shorter reply time-out in place of the real one. The late reply comes after it: the
    // line's clock is held until the request has timed out, so whatever the schedule the reply
    // cannot come sooner. The next request's reply, which the instrument sends after the late
    // one, comes well within its time-out.
    const int replyTimeoutMs = 800;
    const int lateMs = replyTimeoutMs + 300;
    DeviceProtocolSettings::instance().replyTimeoutMs = replyTimeoutMs;
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_link->instrument->setReply(0x46, QByteArray("late"), 0, lateMs);
    m_link->instrument->setReply(0x47, QByteArray("next"));

    FtdiSimCommRequestPtr late = FtdiSimCommRequest::make(0x46, QByteArray(), 4);
    FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x47, QByteArray(), 4);
    m_link->bus->holdClock();
    QElapsedTimer timer;
    timer.start();
    m_protocol->post(late, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(timer.elapsed() >= replyTimeoutMs);
    QCOMPARE(m_link->channel()->unreadBytes(), 4 + 8); // the late reply, still on its way
    // The late reply falls due; the next request's comes behind it.
    m_link->bus->stepClock(qint64(lateMs) * 1000);
    m_link->bus->releaseClock();
    m_protocol->post(next, m_recorder.get());

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QCOMPARE(m_recorder->records.count(), 2);
    QCOMPARE(m_recorder->records[0].request, DeviceICommRequestPtr(late));
    QCOMPARE(m_recorder->records[0].result.message(), QString("Communication timed out"));
    QVERIFY(late->returnData().isEmpty());
    QCOMPARE(m_recorder->records[1].request, DeviceICommRequestPtr(next));
    QVERIFY(m_recorder->records[1].result.isOk());
    QCOMPARE(next->returnData(), QByteArray("next"));
    QCOMPARE(m_link->channel()->unreadBytes(), 0); // the late reply was read, and dropped
}

void tst_DevicePacketProtocol::failingQueueQueryForgetsTheRequest()
{
    // The driver fails while the exchange waits for its reply: the request ends with the
    // driver's text and the protocol keeps nothing of it, so a reply that still comes for its
    // id is dropped like any unclaimed packet.
    m_link->instrument->setReply(0x4E, QByteArray("late"), 0, 100);
    m_link->bus->failCall(QStringLiteral("getQueueStatus"), Ftdi::IoError);
    FtdiSimCommRequestPtr failed = FtdiSimCommRequest::make(0x4E, QByteArray(), 4);
    const DeviceResult result = m_protocol->exchange(failed);
    QCOMPARE(result.message(), QString("Communication error"));
    QCOMPARE(result.source(), 0);
    QCOMPARE(failed->result().message(), QString("Communication error"));
    QCOMPARE(failed.use_count(), 1L); // not left pending

    m_link->instrument->setReply(0x4F, QByteArray("next"));
    FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x4F, QByteArray(), 4);
    // The late reply is on the line first.
    QTRY_VERIFY_WITH_TIMEOUT(m_link->channel()->readyBytes() > 0, TestWait::LimitMs);
    QVERIFY(m_protocol->exchange(next).isOk());
    QCOMPARE(next->returnData(), QByteArray("next"));
    QVERIFY(failed->returnData().isEmpty());
}

void tst_DevicePacketProtocol::vanishedReceiverGetsNothing()
{
    m_link->instrument->setReply(0x48, QByteArray(), 0, 100);
    m_link->instrument->setReply(0x49, QByteArray());

    TestEventRecorder* doomed = new TestEventRecorder;
    FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x48);
    FtdiSimCommRequestPtr second = FtdiSimCommRequest::make(0x49);
    FtdiSimCommRequestPtr unreceived = FtdiSimCommRequest::make(0x49);
    m_protocol->post(first, doomed);
    m_protocol->post(unreceived, nullptr);
    m_protocol->post(second, m_recorder.get());
    delete doomed; // while its request is in flight

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(first->isFinished());
    QVERIFY(first->result().isOk());
    QVERIFY(unreceived->isFinished());
    QCOMPARE(m_recorder->records.count(), 1);
}

void tst_DevicePacketProtocol::isIdleUntilTheLastEventIsPosted()
{
    QVERIFY(m_protocol->isIdle());
    // The first reply comes when the test sends it: until then neither request can end.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x4A, QByteArray());
    m_link->instrument->setMuted(0x4A, true);
    m_link->instrument->setReply(0x4B, QByteArray());
    const FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x4A);
    m_protocol->post(first, m_recorder.get());
    m_protocol->post(FtdiSimCommRequest::make(0x4B), m_recorder.get());
    QVERIFY(!m_protocol->isIdle());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);
    QVERIFY(!m_protocol->isIdle());
    QVERIFY(m_link->instrument->pushPacket(quint32(first->id()), QByteArray()));
    m_protocol->waitIdle();
    QVERIFY(m_protocol->isIdle());
    QVERIFY(m_protocol->isRunning()); // the worker goes on polling
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
}

void tst_DevicePacketProtocol::detachDropsQueuedRequests()
{
    // The request in flight gets no reply: the detach comes while it waits for one.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_link->instrument->setReply(0x4B, QByteArray());
    m_link->instrument->setMuted(0x4B, true);
    FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x4B);
    FtdiSimCommRequestPtr second = FtdiSimCommRequest::make(0x4B);
    FtdiSimCommRequestPtr third = FtdiSimCommRequest::make(0x4B);
    m_protocol->post(first, m_recorder.get());
    m_protocol->post(second, m_recorder.get());
    m_protocol->post(third, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);

    m_protocol->attach(DeviceISocketPtr());
    QVERIFY(!m_protocol->isRunning());
    QVERIFY(m_protocol->isIdle());
    TestEventRecorder::flushPostedEvents();
    // The request in flight ends as usual; the queued ones are dropped unfinished.
    QVERIFY(first->isFinished());
    QVERIFY(!second->isFinished());
    QVERIFY(!third->isFinished());
    QCOMPARE(m_recorder->count(DeviceRequestEvent::EventType), 1);
    QCOMPARE(m_link->instrument->requestCount(), 1);
}

void tst_DevicePacketProtocol::exchangeWhileTheWorkerPolls()
{
    // The GUI thread exchanges synchronously while the worker polls the stream and carries
    // out posted requests on the same socket. Every byte must reach the right party: all
    // stream packets in order, every reply to its own request.
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_link->instrument->setHandler(0x4C, [](const Request& request) {
        QByteArray reversed = request.payload;
        std::reverse(reversed.begin(), reversed.end());
        return Reply::answer(reversed);
    });
    m_protocol->start();

    const int packets = 600;
    std::atomic<bool> done(false);
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    std::thread streamer([&]() {
        for (int i = 0; i < packets; ++i) {
            QByteArray payload;
            appendUInt32LE(payload, i);
            payload.append(QByteArray(20 + i % 50, char(i)));
            if (i % 2)
                instrument->pushShortStream(payload);
            else
                instrument->pushDoubledStream(payload);
            if (i % 20 == 0)
                QThread::msleep(1);
        }
        done = true;
    });

    QList<FtdiSimCommRequestPtr> posted;
    int exchanges = 0;
    while (!done || exchanges < 100) {
        QByteArray payload = QByteArray::number(exchanges) + "-payload";
        FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x4C, payload, payload.size());
        const DeviceResult result = m_protocol->exchange(request);
        QVERIFY2(result.isOk(), qPrintable(result.message()));
        std::reverse(payload.begin(), payload.end());
        QCOMPARE(request->returnData(), payload);
        if (exchanges % 4 == 0) {
            QByteArray postedPayload = "posted-" + QByteArray::number(exchanges);
            posted.append(FtdiSimCommRequest::make(0x4C, postedPayload, postedPayload.size()));
            m_protocol->post(posted.last(), m_recorder.get());
        }
        ++exchanges;
    }
    streamer.join();

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType), packets, TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), posted.count(), TestWait::LimitMs);
    const auto streamed = m_recorder->ofType(DevicePacketStreamEvent::EventType);
    for (int i = 0; i < packets; ++i)
        QCOMPARE(readUInt32LE(streamed[i].data, 0), i);
    for (const auto& record : m_recorder->ofType(DeviceRequestEvent::EventType)) {
        QVERIFY(record.result.isOk());
        QByteArray expected = static_cast<FtdiSimCommRequest*>(record.request.get())->payload();
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(record.request->returnData(), expected);
    }
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
}

void tst_DevicePacketProtocol::postedPurgeNeverCutsAPacket()
{
    // The instrument streams without a pause while purges are posted one after the other, each
    // with a request behind it (as a signature read does at a connection): each is carried out
    // between two packets, the stream is read again from the request's reply on, so every
    // packet that arrives is whole and the stream never loses its framing. Behind a FIFO chip,
    // where every packet reaches the chip whole (over a serial line the rest of a packet still
    // on its way follows a purge: purgeOnASerialLineNeverBreaksTheFraming).
    onFifoChip();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    std::atomic<bool> done(false);
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    const auto payloadOf = [](int i) {
        QByteArray payload;
        appendUInt32LE(payload, i);
        payload.append(QByteArray(20 + i % 200, char(i)));
        return payload;
    };
    // The packets the instrument could not send (no link open): none.
    std::atomic<int> refused(0);
    // The stream goes on until 20,000 packets are sent and 20 purges were posted during it,
    // however the threads are scheduled.
    const int purgesDuringTheStream = 20;
    const int lastPacket = 1 << 30;
    std::atomic<int> purges(0);
    std::thread streamer([&]() {
        for (int i = 0; (i < 20000 || purges.load() < purgesDuringTheStream) && i < lastPacket; ++i) {
            const bool pushed = i % 2 ? instrument->pushShortStream(payloadOf(i))
                                      : instrument->pushDoubledStream(payloadOf(i));
            refused += pushed ? 0 : 1;
        }
        done = true;
    });
    m_link->instrument->setReply(0x45, QByteArray());
    while (!done) {
        m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
        m_protocol->post(FtdiSimCommRequest::make(0x45), nullptr);
        ++purges;
        QTest::qWait(1);
    }
    streamer.join();
    // The last purge has been carried out, and whatever came after it read: the packet that
    // follows the marker's reply arrives whole, in the stream's framing.
    FtdiSimCommRequestPtr marker = FtdiSimCommRequest::make(0x44, QByteArray(), 0);
    instrument->setHandler(0x44, [instrument, payloadOf, lastPacket](const Request& request) {
        instrument->pushBytes(FtdiSimPacketInstrument::packet(request.id, 0, QByteArray())
                              + FtdiSimPacketInstrument::shortStreamPacket(payloadOf(lastPacket)));
        return Reply::silent();
    });
    m_protocol->post(marker, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_recorder->ofType(DevicePacketStreamEvent::EventType).isEmpty()
                                 && m_recorder->ofType(DevicePacketStreamEvent::EventType).last().data
                                        == payloadOf(lastPacket),
                             TestWait::LimitMs);
    qInfo("%d purges, %d of the packets arrived", purges.load(),
          m_recorder->count(DevicePacketStreamEvent::EventType));
    QVERIFY(purges.load() >= purgesDuringTheStream);
    QCOMPARE(refused.load(), 0);
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    for (const auto& record : m_recorder->ofType(DevicePacketStreamEvent::EventType))
        QCOMPARE(record.data, payloadOf(int(readUInt32LE(record.data, 0))));
    QVERIFY(m_recorder->ofType(DeviceRequestEvent::EventType).first().result.isOk());
}

void tst_DevicePacketProtocol::postedPurgeDropsWhatCameBefore()
{
    // What the instrument sent before the purge goes; the request posted after it is answered.
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    QVERIFY(m_link->instrument->pushShortStream(QByteArray("old")));
    QVERIFY(m_link->instrument->pushPacket(12345, QByteArray("stale reply")));
    m_link->instrument->setReply(0x44, QByteArray("new"));
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x44, QByteArray(), 3);
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY(request->result().isOk());
    QCOMPARE(request->returnData(), QByteArray("new"));
    QCOMPARE(m_recorder->count(DevicePacketStreamEvent::EventType), 0);
}

void tst_DevicePacketProtocol::purgeOnASerialLineNeverBreaksTheFraming_data()
{
    QTest::addColumn<QByteArray>("packet");
    // How much of the packet had reached the chip when the purge came; the rest was on the
    // line and follows it.
    QTest::addColumn<int>("before");
    // Whole packets the instrument streams on with after it.
    QTest::addColumn<int>("more");
    const QByteArray shortPacket = FtdiSimPacketInstrument::shortStreamPacket(QByteArray(248, char(0x42)));
    const QByteArray doubled = FtdiSimPacketInstrument::doubledStreamPacket(QByteArray(242, char(0x42)));
    QCOMPARE(shortPacket.size(), 250);
    QCOMPARE(doubled.size(), 250);
    QTest::newRow("cut after its type byte") << shortPacket << 1 << 0;
    QTest::newRow("cut in its payload") << shortPacket << 120 << 0;
    QTest::newRow("cut before its last byte") << shortPacket << 249 << 0;
    QTest::newRow("doubled, cut in its header") << doubled << 4 << 0;
    QTest::newRow("cut, and the stream goes on") << shortPacket << 60 << 5;
}

void tst_DevicePacketProtocol::purgeOnASerialLineNeverBreaksTheFraming()
{
    // An FT-X at 500,000 baud: the instrument answers a request, and a stream packet of 250
    // bytes follows its reply; the purge posted next comes while the packet is on the line
    // (the chip's purge hook puts the packet's rest on the line at that very moment), so the
    // rest follows the purge. It is never taken for a packet: no "Communication stream is
    // corrupted", the request posted after the purge gets its reply, and the stream after that
    // reply is read in its framing again.
    QFETCH(QByteArray, packet);
    QFETCH(int, before);
    QFETCH(int, more);
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    QCOMPARE(m_link->channel()->chipType(), unsigned(Ftdi::ChipX));
    QCOMPARE(m_link->channel()->baudRate(), quint32(500000));
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    instrument->setHandler(0x44, [instrument, packet, before](const Request& request) {
        instrument->pushBytes(FtdiSimPacketInstrument::packet(request.id, 0, QByteArray("first")) + packet.left(before));
        return Reply::silent();
    });
    std::atomic<int> cut(0);
    instrument->addPurgeHandler([packet, before, more, &cut](FtdiSimPacketInstrument& self, unsigned mask) {
        if (!(mask & Ftdi::PurgeRx) || cut++ > 0)
            return;
        QByteArray rest = packet.mid(before);
        for (int i = 0; i < more; ++i)
            rest += packet;
        self.pushBytes(rest);
    });
    instrument->setHandler(0x45, [instrument](const Request& request) {
        instrument->pushBytes(FtdiSimPacketInstrument::packet(request.id, 0, QByteArray("new"))
                              + FtdiSimPacketInstrument::shortStreamPacket(QByteArray("after")));
        return Reply::silent();
    });
    const FtdiSimCommRequestPtr first = FtdiSimCommRequest::make(0x44, QByteArray(), 5);
    const FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x45, QByteArray(), 3);
    m_protocol->post(first, m_recorder.get());
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    m_protocol->post(next, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType)
                                  + m_recorder->count(DevicePacketErrorEvent::EventType),
                              1, TestWait::LimitMs);
    QCOMPARE(cut.load(), 1);
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    QVERIFY2(first->result().isOk(), qPrintable(first->result().message()));
    QCOMPARE(first->returnData(), QByteArray("first"));
    QVERIFY2(next->result().isOk(), qPrintable(next->result().message()));
    QCOMPARE(next->returnData(), QByteArray("new"));
    // What came after the purge and before the reply went; what followed the reply is read.
    QCOMPARE(m_recorder->ofType(DevicePacketStreamEvent::EventType).first().data, QByteArray("after"));
}

void tst_DevicePacketProtocol::replyIsNeverTakenFromTheStream_data()
{
    // The rest of a packet cut by the purge, which comes first; whether the purge waits for a
    // quiet line; and what the instrument streams between the request's arrival and its reply.
    QTest::addColumn<QByteArray>("cut");
    QTest::addColumn<bool>("quietPurge");
    QTest::addColumn<int>("streamKind");
    const QByteArray cutShort = P::shortStreamPacket(QByteArray(200, char(0x42))).mid(90);
    const QByteArray cutDoubled = P::doubledStreamPacket(QByteArray(400, char(0x11))).mid(3);
    QTest::newRow("a whole reply inside a payload") << cutShort << false << 0;
    QTest::newRow("a whole reply ending a payload") << cutShort << false << 1;
    QTest::newRow("after the rest of a doubled header") << cutDoubled << false << 0;
    QTest::newRow("in the doubled packet first after the cut") << cutShort << false << 2;
    QTest::newRow("in the packet first after a purge of a quiet line") << QByteArray() << true << 3;
    QTest::newRow("ending the packet first after a purge of a quiet line, 20 packets on") << QByteArray() << true << 6;
    QTest::newRow("samples 517/0/1536/0") << cutShort << false << 4;
    QTest::newRow("samples 1280/id/0") << cutShort << false << 5;
    QTest::newRow("samples 1280/id/0, no cut") << QByteArray() << false << 5;
}

void tst_DevicePacketProtocol::replyIsNeverTakenFromTheStream()
{
    // An FT-X at 500,000 baud. A purge is posted (the rest of a packet on the line follows it),
    // then a request; the instrument streams on between the request's arrival and its reply,
    // packets whose payloads hold the request's reply type and id (a whole reply among them).
    // The request gets its own reply, never stream bytes, and the link never fails.
    QFETCH(QByteArray, cut);
    QFETCH(bool, quietPurge);
    QFETCH(int, streamKind);
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->setErrorReceiver(m_recorder.get());
    const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x45, QByteArray(), 6);
    const int id = request->id();
    const QByteArray fake = P::packet(quint32(id), 0, QByteArray("fake!!"));
    const QByteArray filler(24, char(0x31));
    QByteArray ordinary;
    for (int i = 0; i < 4; ++i)
        ordinary += P::shortStreamPacket(QByteArray(10 + i, char(0x61 + i)));
    QByteArray stream;
    switch (streamKind) {
    case 0: stream = ordinary + P::shortStreamPacket(filler + fake + filler); break;
    case 1: stream = ordinary + P::shortStreamPacket(filler + fake); break;
    case 2: stream = P::doubledStreamPacket(filler + fake); break;
    case 3: stream = P::shortStreamPacket(fake + filler); break;
    case 4: {
        // 517, 0, 1536, 0 carry id 2: the same words for the request's id.
        const QByteArray samples = words({(id & 0xFF) << 8 | 0x05, id >> 8, 1536, 0}, 8);
        stream = P::shortStreamPacket(samples) + P::shortStreamPacket(samples);
        break;
    }
    case 5: stream = P::shortStreamPacket(words({1280, id, 0}, 10)) + P::shortStreamPacket(words({1280, id, 0}, 10)); break;
    case 6: stream = P::shortStreamPacket(filler + fake) + ordinary.repeated(5); break;
    }
    stream += P::shortStreamPacket("cd");
    std::atomic<int> cuts(0);
    instrument->addPurgeHandler([cut, &cuts](FtdiSimPacketInstrument& self, unsigned mask) {
        if ((mask & Ftdi::PurgeRx) && cuts++ == 0 && !cut.isEmpty())
            self.pushBytes(cut);
    });
    instrument->setHandler(0x45, [instrument, stream](const Request& r) {
        instrument->pushBytes(stream + P::packet(r.id, 0, QByteArray("right!")) + P::shortStreamPacket("after"));
        return Reply::silent();
    });
    m_protocol->post(DeviceICommRequestPtr(quietPurge ? new DevicePurgeRequest(50, 1000) : new DevicePurgeRequest),
                     nullptr);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY2(request->result().isOk(), qPrintable(request->result().message()));
    QCOMPARE(request->returnData(), QByteArray("right!"));
    // Whatever is still on the line is read in its framing: nothing breaks.
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
}

void tst_DevicePacketProtocol::longPacketsAroundTheFoundReplyReadWhole_data()
{
    QTest::addColumn<bool>("longReply");
    QTest::newRow("a 6,000-byte stream packet behind the reply") << false;
    QTest::newRow("a 6,000-byte long reply found") << true;
}

void tst_DevicePacketProtocol::longPacketsAroundTheFoundReplyReadWhole()
{
    // After a purge on an FT-X at 500,000 baud the search reads ahead; the packet it found, or
    // the one right behind it, is longer than any single read of the socket: both arrive whole.
    QFETCH(bool, longReply);
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    QByteArray big(6000, 0);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x45, QByteArray(), longReply ? big.size() : 2);
    instrument->setHandler(0x45, [instrument, big, longReply](const Request& r) {
        instrument->pushBytes(longReply ? P::longPacket(r.id, 0, big) + P::shortStreamPacket("after")
                                        : P::packet(r.id, 0, QByteArray("ok")) + P::doubledStreamPacket(big));
        return Reply::silent();
    });
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QVERIFY2(request->result().isOk(), qPrintable(request->result().message()));
    QCOMPARE(request->returnData(), longReply ? big : QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType)
                                  + m_recorder->count(DevicePacketErrorEvent::EventType),
                              1, TestWait::LimitMs);
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    QCOMPARE(m_recorder->ofType(DevicePacketStreamEvent::EventType).first().data,
             longReply ? QByteArray("after") : big);
}

void tst_DevicePacketProtocol::purgeWithoutARequestLeavesTheStreamFlowing()
{
    // A purge with no request behind it, on an FT-X at 500,000 baud, while the instrument
    // streams: the rest of the packet it cut is dropped, and the stream flows again once its
    // framing is known, in its own packets, down to the last one, after which the line is
    // quiet. What arrives is the stream's packets from one of them on, none left out.
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();
    QList<QByteArray> payloads;
    for (int i = 0; i < 30; ++i)
        payloads << QByteArray(40 + 7 * i, char('a' + i % 26));
    instrument->addPurgeHandler([payloads](FtdiSimPacketInstrument& self, unsigned mask) {
        if (!(mask & Ftdi::PurgeRx))
            return;
        QByteArray line = P::shortStreamPacket(QByteArray(150, char(0x42))).mid(77);
        for (const QByteArray& payload : payloads)
            line += P::shortStreamPacket(payload);
        self.pushBytes(line);
    });
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!m_recorder->ofType(DevicePacketStreamEvent::EventType).isEmpty()
                                 && m_recorder->ofType(DevicePacketStreamEvent::EventType).last().data == payloads.last(),
                             TestWait::LimitMs);
    const QList<TestEventRecorder::Record> events = m_recorder->ofType(DevicePacketStreamEvent::EventType);
    const int first = payloads.size() - events.size();
    QVERIFY(first > 0);
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(events.at(i).data, payloads.at(first + i));
    // And the stream goes on in its framing.
    QVERIFY(instrument->pushDoubledStream(QByteArray(300, 'z')));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType), events.size() + 1,
                              TestWait::LimitMs);
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
}

void tst_DevicePacketProtocol::replyFoundBehindRandomCutsOfEveryFamilysStream_data()
{
    QTest::addColumn<QString>("family");
    for (const char* family : {"Tarsil I", "Tarsil II", "Tarsil Mod", "Alto", "Trio", "Wavo"})
        QTest::newRow(family) << QString::fromLatin1(family);
}

void tst_DevicePacketProtocol::replyFoundBehindRandomCutsOfEveryFamilysStream()
{
    // A family's stream packets with random samples, cut by the purge at a random point; the
    // instrument streams a random number of packets more (none too) before the reply, and goes
    // on after it. Every round the request gets its reply, and nothing breaks. An FT-X at
    // 500,000 baud.
    QFETCH(QString, family);
    QRandomGenerator random(testRandomSeed(quint32(qHash(family))));
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->setErrorReceiver(m_recorder.get());
    QByteArray cut;
    QByteArray before;
    QByteArray after;
    QMutex mutex;
    instrument->addPurgeHandler([&](FtdiSimPacketInstrument& self, unsigned mask) {
        QMutexLocker lock(&mutex);
        if ((mask & Ftdi::PurgeRx) && !cut.isEmpty())
            self.pushBytes(cut);
    });
    instrument->setHandler(0x45, [&](const Request& r) {
        QMutexLocker lock(&mutex);
        QByteArray reply(6, 0);
        appendUInt32LE(reply, r.id);
        instrument->pushBytes(before + P::packet(r.id, 0, reply.right(6)) + after);
        return Reply::silent();
    });
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        {
            QMutexLocker lock(&mutex);
            const QByteArray packet = familyStreamPacket(family, random);
            cut = packet.mid(1 + int(random.bounded(quint32(packet.size() - 1))));
            before.clear();
            for (int i = int(random.bounded(3u)); i > 0; --i)
                before += familyStreamPacket(family, random);
            after = familyStreamPacket(family, random) + familyStreamPacket(family, random);
        }
        const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x45, QByteArray(), 6);
        QByteArray expected(6, 0);
        appendUInt32LE(expected, request->id());
        expected = expected.right(6);
        const int events = m_recorder->count(DeviceRequestEvent::EventType);
        m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
        m_protocol->post(request, m_recorder.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), events + 1, TestWait::LimitMs);
        QVERIFY2(request->result().isOk(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(request->result().message())));
        QCOMPARE(request->returnData(), expected);
        QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    }
}

namespace {

// Samples that stay the same and read as headers, as a Tarsil II streams them: a flags byte,
// then 16 samples.
enum SteadyKind {
    DoubledLookalike, // channel 1 at 0x08LL beside channel 2 at V: "08 V 00 LL" over and over
    ShortLookalike,   // four channels, channel 2 at 1543: "07 06" every 8 bytes
    PageSizeLookalike // the page-size request's id in sample words: "05 id 00 00 00 02 05 fd"
};

QByteArray steadyPacket(SteadyKind kind, int ll, int v, quint32 id)
{
    QByteArray sample;
    switch (kind) {
    case DoubledLookalike: sample = words({0x0800 | ll, v}); break;
    case ShortLookalike: sample = words({1000, 1543, 2000, 3000}); break;
    case PageSizeLookalike:
        sample.append(char(0x05));
        appendUInt32LE(sample, id);
        sample.append(QByteArray::fromHex("0205fd"));
        break;
    }
    return FtdiSimStreamRun::streamPacket(QByteArray(1, char(0)) + sample.repeated(16));
}

} // namespace

namespace {

// The stream that goes on after a reply: a packet every 1.5 ms (or every intervalUs) from the
// first start on, until the check is over (also when it fails).
struct Streamer
{
    std::atomic<bool> on{false};
    std::thread thread;
    void start(FtdiSimPacketInstrument* instrument, const QByteArray& packet, int intervalUs = 1500)
    {
        if (on.exchange(true))
            return;
        thread = std::thread([this, instrument, packet, intervalUs] {
            while (on) {
                instrument->pushBytes(packet);
                QThread::usleep(unsigned(intervalUs));
            }
        });
    }
    void stop()
    {
        on = false;
        if (thread.joinable())
            thread.join();
    }
    ~Streamer() { stop(); }
};

} // namespace

void tst_DevicePacketProtocol::replyFoundAmongSteadySamples_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("ll");
    QTest::addColumn<int>("v");
    // Where the purge cut the packet on the line.
    QTest::addColumn<int>("cut");
    // The instrument streams on after the reply, or sends two packets and rests.
    QTest::addColumn<bool>("goesOn");
    for (bool goesOn : {false, true}) {
        const char* after = goesOn ? "the stream goes on" : "two packets behind";
        for (const QPair<int, int>& levels : QList<QPair<int, int>>{{0x00, 0x00}, {0x05, 0x41}, {0x40, 0x07}, {0xFF, 0xFF}}) {
            for (int cut : {3, 34, 64}) {
                QTest::addRow("channel 1 at 0x08%02x, channel 2 at %d, cut at %d, %s", levels.first, levels.second, cut,
                              after)
                    << int(DoubledLookalike) << levels.first << levels.second << cut << goesOn;
            }
        }
        for (int cut : {4, 67, 128})
            QTest::addRow("four channels, channel 2 at 1543, cut at %d, %s", cut, after)
                << int(ShortLookalike) << 0 << 0 << cut << goesOn;
        for (int cut : {5, 40})
            QTest::addRow("page-size words of the waiting id, cut at %d, %s", cut, after)
                << int(PageSizeLookalike) << 0 << 0 << cut << goesOn;
    }
}

void tst_DevicePacketProtocol::replyFoundAmongSteadySamples()
{
    // A Tarsil II streams samples that stay the same (its stop ignored) on an FT-X at 500,000
    // baud; the purge cuts one of its packets, the rest follows it and the stream goes on. The
    // request posted behind the purge gets its own reply within 1.5 s (its time-out here), the
    // stream after it is read in its framing, and the link never fails.
    QFETCH(int, kind);
    QFETCH(int, ll);
    QFETCH(int, v);
    QFETCH(int, cut);
    QFETCH(bool, goesOn);
    DeviceProtocolSettings::instance().replyTimeoutMs = 1500;
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());

    DeviceICommRequestPtr request;
    QByteArray reply;
    if (kind == PageSizeLookalike) {
        request = Bootloader(false).request(BootloaderCommRequest::TypePageSize);
        reply = QByteArray::fromHex("ff010001");
    } else {
        request = FtdiSimCommRequest::make(0x45, QByteArray(), 6);
        reply = QByteArray("right!");
    }
    const QByteArray packet = steadyPacket(SteadyKind(kind), ll, v, quint32(request->id()));
    QVERIFY(cut > 0 && cut < packet.size());
    std::atomic<int> cuts(0);
    instrument->addPurgeHandler([&](FtdiSimPacketInstrument& self, unsigned mask) {
        if ((mask & Ftdi::PurgeRx) && cuts++ == 0)
            self.pushBytes(packet.mid(cut) + packet + packet);
    });
    Streamer streamer;
    instrument->setHandler(quint8(request->command()), [&](const Request& r) {
        instrument->pushBytes(packet + P::packet(r.id, 0, reply) + packet + packet);
        if (goesOn)
            streamer.start(instrument, packet);
        return Reply::silent();
    });
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    const DeviceResult result = request->result();
    // The stream behind the reply is read in its framing: its packets arrive whole.
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType) >= 2
                                 || m_recorder->count(DevicePacketErrorEvent::EventType) > 0,
                             TestWait::LimitMs);
    streamer.stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);
    TestEventRecorder::flushPostedEvents();
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(request->returnData(), reply);
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    for (const TestEventRecorder::Record& record : m_recorder->ofType(DevicePacketStreamEvent::EventType))
        QCOMPARE(record.data, packet.mid(2));
}

void tst_DevicePacketProtocol::searchSeesThroughLookalikes_data()
{
    QTest::addColumn<TestLookalikeStreams::Case>("kind");
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("late");
    // A request waits; and whether the stream goes on behind its reply, or the line goes quiet.
    QTest::addColumn<bool>("request");
    QTest::addColumn<bool>("goesOn");
    typedef TestLookalikeStreams L;
    const auto rows = [](L::Case kind, std::initializer_list<int> cuts, std::initializer_list<int> lates,
                         std::initializer_list<bool> goesOns, bool request = true) {
        for (int cut : cuts) {
            for (int late : lates) {
                for (bool goesOn : goesOns)
                    QTest::addRow("%s, cut at %d, %d, %s", qPrintable(L::name(kind)), cut, late,
                                  !request ? "no request" : goesOn ? "streaming on" : "then quiet")
                        << kind << cut << late << request << goesOn;
            }
        }
    };
    // The look-alikes lie past the first CutSpan bytes (the packet the purge cut is shorter).
    rows(L::LateLookalike, {5, 150}, {14, 24}, {true, false});
    rows(L::LateLookalikesChained, {80}, {6, 12}, {true});
    // Busy replies (odd), or successes of the reply's own length.
    rows(L::SpelledReplies, {100, 250}, {2, 3}, {true, false});
    rows(L::LongLookalike, {-10, -30}, {0}, {true, false});
    rows(L::DoubledCutRest, {-8, -16}, {0}, {true, false});
    rows(L::LongHeaderNearZero, {6, 20}, {0}, {true});
    rows(L::LongHeaderNearZero, {6, 20}, {0}, {true}, false);
    // Steady for 3 KB, or for more than the search holds, before the samples change.
    rows(L::SamePeriod, {1, 120}, {20, 500}, {true}, false);
}

void tst_DevicePacketProtocol::searchSeesThroughLookalikes()
{
    // An instrument that ignores its stop streams samples that read as packet headers (see
    // TestLookalikeStreams) through a purge on an FT-X at 500,000 baud: the rest of the packet it
    // cut and more packets follow the purge, then the request posted behind it arrives, the
    // instrument streams on, answers, and streams on again (or goes quiet). The line's clock is
    // held until the request has arrived, so that the bytes come one after the other, whatever the
    // schedule. The request gets its own reply (or its own error) within 1.5 s; without a request
    // the stream flows again; only the stream's own packets are taken for the stream, and the link
    // never fails.
    typedef TestLookalikeStreams L;
    QFETCH(L::Case, kind);
    QFETCH(int, cut);
    QFETCH(int, late);
    QFETCH(bool, request);
    QFETCH(bool, goesOn);
    DeviceProtocolSettings::instance().replyTimeoutMs = 1500;
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    const L::Stream stream = L::make(kind, 0, cut, late);
    QByteArray line = stream.line;
    if (!request) {
        // Long enough for the framing to be told: the stream flows again before the line rests.
        while (line.size() < stream.line.size() + 2 * DevicePacketFraming::CutSpan)
            line += stream.next;
    }
    std::atomic<int> cuts(0);
    instrument->addPurgeHandler([&](FtdiSimPacketInstrument& self, unsigned mask) {
        if ((mask & Ftdi::PurgeRx) && cuts++ == 0)
            self.pushBytes(line);
    });
    Streamer streamer;
    std::atomic<bool> arrived(false);
    instrument->setHandler(0x45, [&](const Request&) {
        instrument->pushBytes(stream.beforeReply + stream.reply + stream.behind
                              + (goesOn ? stream.next + stream.next : QByteArray()));
        if (goesOn)
            streamer.start(instrument, stream.next);
        arrived = true;
        return Reply::silent();
    });
    if (request)
        m_link->bus->holdClock();
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    if (request) {
        m_protocol->post(stream.request, m_recorder.get());
        QTRY_VERIFY_WITH_TIMEOUT(arrived, TestWait::LimitMs);
        m_link->bus->releaseClock();
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
        const DeviceResult result = stream.request->result();
        if (stream.replyError.isEmpty()) {
            QVERIFY2(result.isOk(), qPrintable(result.message()));
            QCOMPARE(stream.request->returnData(), stream.replyData);
        } else {
            QCOMPARE(result.message(), stream.replyError);
        }
    }
    // What follows is read in the stream's framing: its packets arrive whole, the last one too.
    QTRY_VERIFY_WITH_TIMEOUT((!goesOn && request) || m_recorder->count(DevicePacketStreamEvent::EventType) >= 2
                                 || m_recorder->count(DevicePacketErrorEvent::EventType) > 0,
                             TestWait::LimitMs);
    streamer.stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    const QList<TestEventRecorder::Record> events = m_recorder->ofType(DevicePacketStreamEvent::EventType);
    for (const TestEventRecorder::Record& record : events)
        QVERIFY2(stream.payloads.contains(record.data), record.data.toHex(' ').constData());
    if (!request)
        QCOMPARE(events.last().data, stream.payloads.last());
}

namespace {

// Where the line pauses after a purge, what the instrument answers, what it streams.
enum PauseAt { NoPause, InReplyHeader, InReplyPayload, BeforeReply, InPacketBefore, InPacketAfter, InStreamPacket };
enum ReplyKind { OwnReply, UnknownStatus, UnexpectedLength, AfterTimeOut, NoRequest };

const char* pauseName(int at)
{
    switch (at) {
    case InReplyHeader: return "in the reply's header";
    case InReplyPayload: return "in the reply's payload";
    case BeforeReply: return "between packets before the reply";
    case InPacketBefore: return "in a packet before the reply";
    case InPacketAfter: return "in a packet after the reply";
    case InStreamPacket: return "in a stream packet";
    default: return "no pause";
    }
}

// How long count bytes take on a line of 500,000 baud, 11 bits a byte, rounded up.
int lineMs(int count)
{
    return (count * 11 + 499) / 500 + 1;
}

} // namespace

void tst_DevicePacketProtocol::soundBytesNeverFailTheLink_data()
{
    QTest::addColumn<int>("pauseAt");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("reply");
    // Whether the instrument streams on behind its reply (else it rests after two packets).
    QTest::addColumn<bool>("goesOn");
    // 0: packets as fast as the line takes them; otherwise a Tarsil I at a steady 0x08f0, which
    // reads "08 f0 08 f0 08 f0 08 f0" (a doubled header of 61,448 bytes), paced at this many KB/s.
    QTest::addColumn<int>("steadyKBps");
    for (int pauseMs : {30, 100}) {
        for (int at : {InReplyHeader, InReplyPayload, BeforeReply, InPacketBefore}) {
            for (bool goesOn : {false, true})
                QTest::addRow("a pause of %d ms %s, %s", pauseMs, pauseName(at), goesOn ? "streaming on" : "then at rest")
                    << at << pauseMs << int(OwnReply) << goesOn << 0;
        }
        QTest::addRow("a pause of %d ms %s, streaming on", pauseMs, pauseName(InPacketAfter))
            << int(InPacketAfter) << pauseMs << int(OwnReply) << true << 0;
        for (bool goesOn : {false, true})
            QTest::addRow("no request, a pause of %d ms %s, %s", pauseMs, pauseName(InStreamPacket),
                          goesOn ? "streaming on" : "then at rest")
                << int(InStreamPacket) << pauseMs << int(NoRequest) << goesOn << 0;
    }
    for (bool goesOn : {false, true}) {
        const char* after = goesOn ? "streaming on" : "then at rest";
        QTest::addRow("a reply of a status the request does not know, %s", after)
            << int(NoPause) << 0 << int(UnknownStatus) << goesOn << 0;
        QTest::addRow("a reply a byte longer than expected, %s", after)
            << int(NoPause) << 0 << int(UnexpectedLength) << goesOn << 0;
        QTest::addRow("a reply after the request's time-out, %s", after)
            << int(NoPause) << 0 << int(AfterTimeOut) << goesOn << 0;
    }
    for (int rate : {10, 20, 40})
        QTest::addRow("a Tarsil I at a steady 0x08f0, %d KB/s", rate) << int(NoPause) << 0 << int(OwnReply) << true << rate;
}

void tst_DevicePacketProtocol::soundBytesNeverFailTheLink()
{
    // An FT-X at 500,000 baud; the instrument streams through a purge (the rest of the packet it
    // cut comes first), and the request posted behind it gets its reply after a packet or two.
    // Whatever a sound instrument does meanwhile (the line pausing in a header, a payload or
    // between packets, a reply of an unexpected status or length, a reply coming after its
    // request gave up, samples that read as long headers), the request ends as on a line never
    // purged (its reply, its error, its time-out when none came) within its time-out of 1.5 s,
    // the stream goes on in the instrument's own packets, the link never fails, and the next
    // request gets its reply.
    QFETCH(int, pauseAt);
    QFETCH(int, pauseMs);
    QFETCH(int, reply);
    QFETCH(bool, goesOn);
    QFETCH(int, steadyKBps);
    DeviceProtocolSettings::instance().replyTimeoutMs = 1500;
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());

    // The packets the instrument streams: distinct payloads, or a Tarsil I's steady samples.
    QList<QByteArray> packets;
    if (steadyKBps > 0) {
        m_protocol->setLongestStreamPayload(2 + 2 * 255);
        QByteArray payload;
        payload.append(char(64));
        payload.append(char(0));
        payload += words({0x08f0}, 64);
        packets << P::shortStreamPacket(payload);
    } else {
        for (int i = 0; i < 8; ++i)
            packets << P::shortStreamPacket(QByteArray(90 + 13 * i, char('a' + i)));
    }
    QSet<QByteArray> payloads;
    for (const QByteArray& packet : packets)
        payloads << packet.mid(2);
    const auto stream = [&packets](int first, int count) {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += packets.at((first + i) % packets.size());
        return bytes;
    };
    const QByteArray next = packets.last();

    const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x45, QByteArray(), 6);
    QString expected;
    QByteArray replyPayload("right!");
    quint8 status = 0;
    switch (reply) {
    case UnknownStatus:
        status = 0x7e;
        expected = QStringLiteral("Instruction stream was corrupted (unexpected return value [126])");
        break;
    case UnexpectedLength:
        replyPayload = "right!!";
        expected = QStringLiteral("Unexpected packet length.");
        break;
    case AfterTimeOut: expected = QStringLiteral("Communication timed out"); break;
    default: break;
    }

    Streamer streamer;
    const int intervalUs = steadyKBps > 0 ? packets.first().size() * 1000 / steadyKBps : 1500;
    // At the purge: the rest of the packet it cut and two packets. Without a request the line
    // pauses in the middle of the third one, before the stream's framing can be told, and 3 KB
    // of packets follow it.
    const QByteArray line = packets.first().mid(packets.first().size() / 3) + stream(1, 2);
    QByteArray afterPause = stream(3, 1);
    const QByteArray beforePause = line + afterPause.left(afterPause.size() / 2);
    afterPause.remove(0, afterPause.size() / 2);
    int last = 3;
    while (beforePause.size() + afterPause.size() < 3 * 1024)
        afterPause += stream(++last, 1);
    std::atomic<int> cuts(0);
    instrument->addPurgeHandler([&](FtdiSimPacketInstrument& self, unsigned mask) {
        if (!(mask & Ftdi::PurgeRx) || cuts++ > 0)
            return;
        if (reply == NoRequest) {
            self.pushBytes(beforePause);
            self.pushBytes(afterPause, pauseMs + lineMs(beforePause.size()));
        } else {
            self.pushBytes(line);
        }
        if (steadyKBps > 0 || (reply == NoRequest && goesOn))
            streamer.start(&self, next, intervalUs);
    });
    std::atomic<bool> arrived(false);
    // Joined however the check ends.
    struct Joined
    {
        std::thread thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } lateReply;
    instrument->setHandler(0x45, [&](const Request& r) {
        const QByteArray own = P::packet(r.id, status, replyPayload);
        if (steadyKBps > 0) {
            // Between two of the paced packets.
            instrument->pushBytes(own);
            arrived = true;
            return Reply::silent();
        }
        const QByteArray before = stream(3, 1);
        const QByteArray after = stream(4, 2);
        const QByteArray bytes = before + own + after;
        int split = -1;
        switch (pauseAt) {
        case InReplyHeader: split = before.size() + 3; break;
        case InReplyPayload: split = before.size() + 10; break;
        case BeforeReply: split = before.size(); break;
        case InPacketBefore: split = before.size() / 2; break;
        case InPacketAfter: split = before.size() + own.size() + after.size() / 3; break;
        default: break;
        }
        if (reply == AfterTimeOut && goesOn) {
            // The stream goes on all along; the reply comes among its packets after the time-out.
            instrument->pushBytes(before);
            streamer.start(instrument, next);
            lateReply.thread = std::thread([instrument, own] {
                QThread::msleep(1500 + 100);
                instrument->pushBytes(own);
            });
            arrived = true;
            return Reply::silent();
        }
        if (reply == AfterTimeOut) {
            instrument->pushBytes(before);
            instrument->pushBytes(own + after, 1500 + 100);
        } else if (split >= 0) {
            instrument->pushBytes(bytes.left(split));
            instrument->pushBytes(bytes.mid(split), pauseMs + lineMs(split + 1024));
        } else {
            instrument->pushBytes(bytes);
        }
        if (goesOn)
            streamer.start(instrument, next);
        arrived = true;
        return Reply::silent();
    });
    instrument->setReply(0x46, QByteArray("next"));

    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest), nullptr);
    if (reply != NoRequest) {
        m_protocol->post(request, m_recorder.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
        const DeviceResult result = request->result();
        if (expected.isEmpty()) {
            QVERIFY2(result.isOk(), qPrintable(result.message()));
            QCOMPARE(request->returnData(), replyPayload);
        } else {
            QCOMPARE(result.message(), expected);
        }
    }
    if (lateReply.thread.joinable())
        lateReply.thread.join();
    // The stream goes on in its framing: its packets arrive whole (the last one too, at rest).
    if (goesOn || reply == NoRequest)
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType) >= 2
                                     || m_recorder->count(DevicePacketErrorEvent::EventType) > 0,
                                 TestWait::LimitMs);
    streamer.stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_link->channel()->unreadBytes(), 0, TestWait::LimitMs);
    // What the instrument answers next is read in the framing too.
    const FtdiSimCommRequestPtr following = FtdiSimCommRequest::make(0x46, QByteArray(), 4);
    const int requests = m_recorder->count(DeviceRequestEvent::EventType);
    m_protocol->post(following, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), requests + 1, TestWait::LimitMs);
    QVERIFY2(following->result().isOk(), qPrintable(following->result().message()));
    QCOMPARE(following->returnData(), QByteArray("next"));
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    const QList<TestEventRecorder::Record> events = m_recorder->ofType(DevicePacketStreamEvent::EventType);
    for (const TestEventRecorder::Record& record : events)
        QVERIFY2(payloads.contains(record.data), record.data.toHex(' ').constData());
    if (reply == NoRequest)
        QCOMPARE(events.last().data, (goesOn ? next : stream(last, 1)).mid(2));
}

void tst_DevicePacketProtocol::quietPurgeWaitsForTheLineToRest()
{
    // A purge with a quiet span posted while the instrument still sends (the answer of a stop,
    // the last packets of a stream that ends): what comes until the line was quiet that long is
    // dropped, the purge follows, and the request behind it is answered in a quiet line. A line
    // that never rests is purged at the ceiling.
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    m_link->instrument->setReply(0x45, QByteArray("ok"));
    // 200 packets of 100 bytes: about 0.4 s on the line.
    QByteArray tail;
    for (int i = 0; i < 200; ++i)
        tail += P::shortStreamPacket(QByteArray(98, char(i)));
    QVERIFY(instrument->pushBytes(tail));
    const FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x45, QByteArray(), 2);
    const DeviceICommRequestPtr purge(new DevicePurgeRequest(100, 10000));
    QElapsedTimer timer;
    timer.start();
    m_protocol->post(purge, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    // The whole tail went by before the purge (it takes 0.4 s on the line): nothing was left on
    // its way when it was purged, and none of it was taken.
    QVERIFY(timer.elapsed() >= 400);
    QCOMPARE(m_link->channel()->unreadBytes(), 0);
    m_protocol->post(request, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QVERIFY2(request->result().isOk(), qPrintable(request->result().message()));
    QCOMPARE(request->returnData(), QByteArray("ok"));
    QCOMPARE(m_recorder->count(DevicePacketStreamEvent::EventType), 0);

    // A line that never rests: the purge comes at its ceiling.
    std::atomic<bool> streaming(true);
    std::thread streamer([&] {
        while (streaming) {
            instrument->pushShortStream(QByteArray(98, 'x'));
            QThread::msleep(1);
        }
    });
    const FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x45, QByteArray(), 2);
    m_protocol->post(DeviceICommRequestPtr(new DevicePurgeRequest(100, 300)), nullptr);
    m_protocol->post(next, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 3, TestWait::LimitMs);
    streaming = false;
    streamer.join();
    QVERIFY2(next->result().isOk(), qPrintable(next->result().message()));
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
}

void tst_DevicePacketProtocol::unansweredRequestIsDoneOnceWritten()
{
    // A request that awaits no reply (the stop as a connection ends) is done once written, even
    // when the instrument never answers; a reply that does come is nobody's, and the next
    // request gets its own.
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    m_link->instrument->setSilent(0x2C);
    m_link->instrument->setReply(0x21, QByteArray("late"), 0, 50);
    m_link->instrument->setReply(0x44, QByteArray("own"));
    const FtdiSimCommRequestPtr silent = FtdiSimCommRequest::make(0x2C);
    const FtdiSimCommRequestPtr answered = FtdiSimCommRequest::make(0x21);
    const FtdiSimCommRequestPtr next = FtdiSimCommRequest::make(0x44, QByteArray(), 3);
    silent->setAwaitsReply(false);
    answered->setAwaitsReply(false);
    m_protocol->post(silent, m_recorder.get());
    m_protocol->post(answered, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, TestWait::LimitMs);
    QVERIFY(silent->result().isOk());
    QVERIFY(answered->result().isOk());
    QCOMPARE(m_link->instrument->requestCount(), 2);
    m_protocol->post(next, m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 3, TestWait::LimitMs);
    QCOMPARE(next->returnData(), QByteArray("own"));
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), 0);
    QCOMPARE(m_recorder->count(DevicePacketStreamEvent::EventType), 0);
}

void tst_DevicePacketProtocol::streamErrorWaitsForTheRunningExchange()
{
    // The worker's stream read fails while a synchronous exchange waits for its reply on the
    // same socket: the link fails only after the exchange is done. The read
    // fails once the instrument has seen the request, and the instrument answers only after
    // that (a little late), so the failure always falls while the exchange waits. Until then the
    // reader reports activity, so that the worker polls on: nothing on the socket would wake a
    // sleeping worker for the request (the exchange takes every byte of the reply).
    struct FailingReader : DeviceIProtocol::IStreamReader
    {
        FtdiSimPacketInstrument* instrument = nullptr;
        bool readStream(const DeviceISocketPtr&) override
        {
            const QList<Request> requests = instrument->requests();
            if (requests.isEmpty()) {
                QThread::msleep(1);
                return true;
            }
            instrument->pushBytes(FtdiSimPacketInstrument::packet(requests.first().id, 0, QByteArray("late")), 200);
            throw DeviceResult::error(QStringLiteral("Stream reader failed."));
        }
    } reader;
    reader.instrument = m_link->instrument.get();
    m_link->instrument->setSilent(0x4E);
    DeviceProtocolSettings::instance().replyTimeoutMs = TestWait::LimitMs;
    m_protocol->setStreamReader(&reader);
    m_protocol->setErrorReceiver(m_recorder.get());
    m_protocol->start();

    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x4E, QByteArray(), 4);
    const DeviceResult result = m_protocol->exchange(request);
    QVERIFY2(result.isOk(), qPrintable(result.message()));
    QCOMPARE(request->returnData(), QByteArray("late"));

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records.last().result.message(), QString("Stream reader failed."));
    QVERIFY(m_link->channel()->isOpen()); // left to its owner
}

void tst_DevicePacketProtocol::destroyedWhileTheWorkerRuns()
{
    m_link->instrument->setReply(0x4D, QByteArray(), 0, 100);
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->post(FtdiSimCommRequest::make(0x4D), m_recorder.get());
    m_protocol->post(FtdiSimCommRequest::make(0x4D), m_recorder.get());
    QTRY_COMPARE_WITH_TIMEOUT(m_link->instrument->requestCount(), 1, TestWait::LimitMs);
    QVERIFY(m_protocol->isRunning());
    m_protocol.reset(); // joins the worker; nothing may touch the destroyed object afterwards
    QVERIFY(m_link->instrument->pushShortStream(QByteArray("after")));
    TestEventRecorder::flushPostedEvents();
    QCOMPARE(m_recorder->count(DevicePacketStreamEvent::EventType), 0);
}

void tst_DevicePacketProtocol::eventsOutliveTheProtocol()
{
    // Events the worker posted before the protocol went away are still delivered.
    m_link->instrument->setReply(0x4D, QByteArray());
    m_protocol->setErrorReceiver(m_recorder.get());
    FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x4D);
    m_protocol->post(request, m_recorder.get());
    m_protocol->waitIdle();
    m_protocol.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, TestWait::LimitMs);
    QCOMPARE(m_recorder->records[0].request, DeviceICommRequestPtr(request));
    QCOMPARE(m_recorder->records.count(), 1);
}

namespace {

// What can happen while the worker sleeps with nothing to do.
enum WhileAsleep { PostRequest, PushFromAThread, LateBytesFallDue, PacedStreamRuns, ReplaceReader, AttachAnother, Unplug, Detach, Stop };

} // namespace

void tst_DevicePacketProtocol::sleepingWorkerWakesWhenSomethingHappens_data()
{
    QTest::addColumn<int>("event");
    QTest::newRow("a request is posted") << int(PostRequest);
    QTest::newRow("another thread queues bytes") << int(PushFromAThread);
    QTest::newRow("late bytes fall due") << int(LateBytesFallDue);
    QTest::newRow("a paced stream runs") << int(PacedStreamRuns);
    QTest::newRow("the stream reader is replaced") << int(ReplaceReader);
    QTest::newRow("another socket is attached") << int(AttachAnother);
    QTest::newRow("the instrument is unplugged") << int(Unplug);
    QTest::newRow("the socket is detached") << int(Detach);
    QTest::newRow("the worker is stopped") << int(Stop);
}

void tst_DevicePacketProtocol::sleepingWorkerWakesWhenSomethingHappens()
{
    QFETCH(int, event);
    // The worker's own look at the socket, when nothing woke it, comes long after these tests
    // give up: only being woken brings it back in time.
    DeviceProtocolSettings::instance().idleWaitMs = 3600 * 1000;
    const int ceilingMs = 60000;
    m_protocol->registerStreamReceiver(0, m_recorder.get());
    m_protocol->setErrorReceiver(m_recorder.get());
    FtdiSimPacketInstrument* instrument = m_link->instrument.get();
    instrument->setReply(0x41, QByteArray("ok"));
    // A paced stream of 50 samples, 1 ms apart, started by command 0x60: each packet says
    // which samples it carries ("first+count", "!" after the last).
    const boost::shared_ptr<FtdiSimStreamRun> run(new FtdiSimStreamRun);
    FtdiSimStreamRun::attach(run, *instrument);
    instrument->setHandler(0x60, [run](const Request&) {
        FtdiSimStreamRun::Setup setup;
        setup.samplesPerPass = 50;
        setup.maxSamplesPerPacket = 10;
        setup.packet = [](int, int first, int count, bool last) {
            return QByteArray::number(first) + '+' + QByteArray::number(count) + (last ? "!" : "");
        };
        run->start(setup, FtdiSimBus::clockMs());
        return Reply::answer();
    });
    m_protocol->start();
    // The worker found nothing and waits for bytes.
    const auto waiting = [this] {
        const QStringList log = m_link->bus->callLog(m_link->chipId, 0);
        return !log.isEmpty() && log.last() == QLatin1String("waitForReceive");
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), ceilingMs);

    switch (event) {
    case PostRequest: {
        FtdiSimCommRequestPtr request = FtdiSimCommRequest::make(0x41, QByteArray(), 2);
        m_protocol->post(request, m_recorder.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 1, ceilingMs);
        QVERIFY(request->result().isOk());
        QCOMPARE(request->returnData(), QByteArray("ok"));
        // And asleep again, the next one too.
        QTRY_VERIFY_WITH_TIMEOUT(waiting(), ceilingMs);
        m_protocol->post(FtdiSimCommRequest::make(0x41, QByteArray(), 2), m_recorder.get());
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DeviceRequestEvent::EventType), 2, ceilingMs);
        break;
    }
    case PushFromAThread: {
        std::thread pusher([instrument] { instrument->pushShortStream(QByteArray("pushed")); });
        pusher.join();
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType), 1, ceilingMs);
        QCOMPARE(m_recorder->records[0].data, QByteArray("pushed"));
        break;
    }
    case LateBytesFallDue:
        QVERIFY(instrument->pushBytes(FtdiSimPacketInstrument::shortStreamPacket("late"), 300));
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType), 1, ceilingMs);
        QCOMPARE(m_recorder->records[0].data, QByteArray("late"));
        break;
    case PacedStreamRuns: {
        m_protocol->post(FtdiSimCommRequest::make(0x60), m_recorder.get());
        const auto ended = [this] {
            const auto packets = m_recorder->ofType(DevicePacketStreamEvent::EventType);
            return !packets.isEmpty() && packets.last().data.endsWith('!');
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), ceilingMs);
        // Every sample in order, none twice: the stream ran at its own pace to its end.
        int next = 0;
        for (const auto& packet : m_recorder->ofType(DevicePacketStreamEvent::EventType)) {
            const QList<QByteArray> parts = packet.data.split('+');
            QCOMPARE(parts[0].toInt(), next);
            next += parts[1].split('!')[0].toInt();
        }
        QCOMPARE(next, 50);
        QVERIFY(!run->isRunning());
        break;
    }
    case ReplaceReader: {
        // setStreamReader() returns once the worker has passed its reading point again (so the
        // old reader is out of use): the sleeping worker must be woken for it. The new reader
        // then reads the stream.
        struct CountingReader : DeviceIProtocol::IStreamReader
        {
            std::atomic<int> reads{ 0 };
            bool readStream(const DeviceISocketPtr&) override
            {
                ++reads;
                return false;
            }
        } reader;
        // Whatever the outcome, the worker is done with the reader before it goes.
        struct StopFirst
        {
            DevicePacketProtocol* protocol;
            ~StopFirst() { protocol->stop(); }
        } stopFirst{ m_protocol.get() };
        std::atomic<bool> replaced(false);
        std::thread replacer([this, &reader, &replaced] {
            m_protocol->setStreamReader(&reader);
            replaced = true;
        });
        const bool inTime = QTest::qWaitFor([&replaced] { return replaced.load(); }, ceilingMs);
        if (!inTime)
            m_protocol->stop(); // a stopped worker no longer holds setStreamReader() up
        replacer.join();
        QVERIFY2(inTime, "setStreamReader() still waits for the sleeping worker");
        QTRY_VERIFY_WITH_TIMEOUT(reader.reads > 0, ceilingMs);
        QVERIFY(m_protocol->stop());
        break;
    }
    case AttachAnother: {
        // The worker sleeps on the old socket: it takes the new one at once, and with it the
        // stream of the instrument behind it.
        const boost::shared_ptr<FtdiSimPacketInstrument> other(new FtdiSimPacketInstrument);
        m_link->bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QStringLiteral("ZKah01702"),
                                                     QStringLiteral("Tarsil II"), other));
        const DeviceISocketPtr socket(new USBFtdiSocket(1));
        QVERIFY(socket->open(500000).isOk());
        m_protocol->attach(socket);
        QVERIFY(other->pushShortStream(QByteArray("other")));
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketStreamEvent::EventType), 1, ceilingMs);
        QCOMPARE(m_recorder->records[0].data, QByteArray("other"));
        break;
    }
    case Unplug:
        instrument->unplug();
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(DevicePacketErrorEvent::EventType), 1, ceilingMs);
        QVERIFY(m_link->channel()->isOpen()); // left to its owner
        break;
    case Detach:
        m_protocol->attach(DeviceISocketPtr());
        QTRY_VERIFY_WITH_TIMEOUT(!m_protocol->isRunning(), ceilingMs);
        QVERIFY(m_link->channel()->isOpen()); // left to its owner
        break;
    case Stop: {
        std::atomic<bool> stopped(false);
        std::thread stopper([this, &stopped] { stopped = m_protocol->stop(); });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, ceilingMs);
        stopper.join();
        QVERIFY(!m_protocol->isRunning());
        break;
    }
    }
    QCOMPARE(m_recorder->count(DevicePacketErrorEvent::EventType), event == Unplug ? 1 : 0);
}

QTEST_GUILESS_MAIN(tst_DevicePacketProtocol)
#include "tst_DevicePacketProtocol.moc"
