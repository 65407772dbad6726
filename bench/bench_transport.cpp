// Command transport figures through the simulated packet instrument:
//  - request round trips per second, synchronous (exchange) and posted (worker + event 1002),
//    and the round trip of one request posted alone after a pause (as a panel's poll);
//  - stream throughput: bytes per second delivered as events 1001 to a receiver in the main
//    (GUI) thread, against the 500000-baud link (about 50 kB/s);
//  - CPU use and the worker's wake-ups on an idle connection over 10 s after the last activity
//    (the worker sleeps until bytes arrive or a request is posted).
// Run: build/bench/bench_transport [--quick]

#include "BenchCpuTime.h"

#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketProtocol.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/DeviceRequestEvent.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

const double LinkBytesPerSecond = 500000.0 / 10.0; // 8 data bits + start + stop bit

// Tallies the events sent to it. They are handled in the thread it was made in, here the main one,
// so its counts rise only while that thread runs processEvents.
class Counter : public QObject
{
public:
    std::atomic<qint64> streamBytes{0};
    std::atomic<int> streamPackets{0};
    std::atomic<int> requests{0};

protected:
    void customEvent(QEvent* event) override
    {
        // The type is compared first because the cast below is unchecked.
        if (event->type() == QEvent::Type(DevicePacketStreamEvent::EventType)) {
            streamBytes += static_cast<DevicePacketStreamEvent*>(event)->data().size();
            ++streamPackets;
        } else if (event->type() == QEvent::Type(DeviceRequestEvent::EventType)) {
            ++requests;
        }
    }
};

// Measures the same echo request three ways: blocking, queued in bulk, and one at a time. A failed
// exchange ends the function, so the posted figures are then left out.
void roundTrips(FtdiSimPacketLink& link, DevicePacketProtocol& protocol, int count)
{
    // The instrument echoes the payload, which makes each reply 8 bytes like its request.
    link.instrument->setHandler(0x41, [](const FtdiSimPacketInstrument::Request& request) {
        return FtdiSimPacketInstrument::Reply::answer(request.payload);
    });
    const QByteArray payload("12345678");

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (!protocol.exchange(FtdiSimCommRequest::make(0x41, payload, payload.size())).isOk()) {
            std::printf("exchange failed\n");
            return;
        }
    }
    const double syncRate = count / (timer.nsecsElapsed() / 1e9);

    Counter counter;
    timer.restart();
    // Everything is posted before any event is handled, so this rate is that of a full queue, not
    // count times a single wait.
    for (int i = 0; i < count; ++i)
        protocol.post(FtdiSimCommRequest::make(0x41, payload, payload.size()), &counter);
    // Relies on one request event per post, whatever its outcome, as the count alone ends the
    // wait.
    while (counter.requests < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double postedRate = count / (timer.nsecsElapsed() / 1e9);

    std::printf("round trips: %.0f/s synchronous, %.0f/s posted (%d requests of 8 bytes, 8-byte replies)\n",
                syncRate, postedRate, count);

    // One request at a time, each after a pause, as a panel polls: the time from posting to
    // the event, which includes the worker noticing the request.
    const int single = qMax(50, count / 25);
    // Holds one sample per request: a count of 5000 gives 200 samples, while 500 would give 20 and
    // is raised to 50.
    std::vector<double> micros;
    for (int i = 0; i < single; ++i) {
        QThread::msleep(10);
        // The counter still includes the bulk requests, so the wait looks for a change from this
        // value, not for a total.
        const int before = counter.requests;
        timer.restart();
        protocol.post(FtdiSimCommRequest::make(0x41, payload, payload.size()), &counter);
        // Without WaitForMoreEvents the call returns once the queue is empty. The loop therefore
        // spins, and adds no sleep of its own to the sample.
        while (counter.requests == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        micros.push_back(timer.nsecsElapsed() / 1000.0);
    }
    // Sorted, the percentiles can be read by index: of 200 samples, 100 is the median and 180 the
    // 90% mark.
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double us : micros)
        sum += us;
    std::printf("round trip of a request posted alone after a 10 ms pause: mean %.0f us, median "
                "%.0f us, 90%% %.0f us (%d requests)\n",
                sum / single, micros[micros.size() / 2], micros[micros.size() * 9 / 10], single);
}

// A feeder thread plays the instrument's sending side while this thread receives, and the clock
// stops when the last packet has been delivered.
void streamThroughput(FtdiSimPacketLink& link, DevicePacketProtocol& protocol, int packetSize,
                      qint64 totalBytes)
{
    Counter counter;
    // Registered before the feeder starts, so that the first packets are counted too.
    protocol.registerStreamReceiver(0, &counter);
    // Only whole packets are sent: 8000000 bytes in packets of 1024 make 7812, and the remainder
    // is dropped.
    const int packets = int(totalBytes / packetSize);
    FtdiSimChannelPtr channel = link.channel();
    FtdiSimPacketInstrument* instrument = link.instrument.get();

    const double cpuStart = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    std::thread feeder([&]() {
        const QByteArray payload(packetSize, char(0x3C));
        // Of the sizes main passes, 64 takes the short form, 1024 and 16384 the doubled one.
        const QByteArray packet = packetSize <= 255 ? FtdiSimPacketInstrument::shortStreamPacket(payload)
                                                    : FtdiSimPacketInstrument::doubledStreamPacket(payload);
        QByteArray batch;
        for (int i = 0; i < 32; ++i)
            batch.append(packet);
        for (int sent = 0; sent < packets;) {
            // Holds the feeder back while the reader is behind, which bounds the memory used. The
            // check precedes the push, so the backlog can pass the limit by one batch, over 512
            // KiB with 16384-byte packets.
            if (channel->readyBytes() > 128 * 1024) {
                QThread::usleep(200);
                continue;
            }
            const int n = qMin(32, packets - sent);
            // The last batch is cut at a packet boundary: 7812 packets are 244 full batches and
            // one of 4.
            instrument->pushBytes(n == 32 ? batch : batch.left(n * packet.size()));
            sent += n;
        }
    });
    while (counter.streamPackets < packets)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Includes the feeder and the spinning loop above, not just the protocol's worker.
    const double cpu = processCpuSeconds() - cpuStart;
    feeder.join();
    // The receiver is a local object, so it is unregistered before it goes out of scope.
    protocol.unregisterStreamReceiver(0);

    const double rate = counter.streamBytes / seconds;
    std::printf("stream, %5d-byte packets: %.2f MB/s delivered as events 1001 (%.0f packets/s), "
                "%.0fx the link's %.0f kB/s; CPU %.0f%% of one core\n",
                packetSize, rate / 1e6, counter.streamPackets / seconds, rate / LinkBytesPerSecond,
                LinkBytesPerSecond / 1000.0, 100.0 * cpu / seconds);
}

// Needs seconds above 5, since the second phase is divided by what remains after the first.
void idleCpu(DevicePacketProtocol& protocol, int seconds)
{
    // The last activity was just now: the first 5 s and the rest, each on its own.
    const int firstMs = 5000;
    QElapsedTimer timer;
    timer.start();
    double cpuStart = processCpuSeconds();
    ThreadUsage workerStart = threadUsage("packet worker");
    double firstCpu = 0;
    qint64 firstSwitches = 0;
    bool firstDone = false;
    while (timer.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        // Runs once, at the first pass after 5 s, and takes new baselines so that the later
        // figures exclude the first phase.
        if (!firstDone && timer.elapsed() >= firstMs) {
            firstCpu = processCpuSeconds() - cpuStart;
            firstSwitches = threadUsage("packet worker").switches - workerStart.switches;
            cpuStart = processCpuSeconds();
            workerStart = threadUsage("packet worker");
            firstDone = true;
        }
    }
    const double restCpu = processCpuSeconds() - cpuStart;
    const qint64 restSwitches = threadUsage("packet worker").switches - workerStart.switches;
    const double first = firstMs / 1000.0;
    const double rest = seconds - first;
    std::printf("idle connection over %d s (worker %s): %.1f%% of one core and %.0f worker "
                "wake-ups/s in the first %.0f s, %.2f%% and %.0f wake-ups/s in the %.0f s after; "
                "%.1f%% overall (this loop's own 20 ms naps included)\n",
                seconds, protocol.isRunning() ? "running" : "stopped", 100.0 * firstCpu / first,
                firstSwitches / first, first, 100.0 * restCpu / rest, restSwitches / rest, rest,
                100.0 * (firstCpu + restCpu) / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));

    FtdiSimPacketLink link;
    DeviceISocketPtr socket = link.openSocket();
    if (!socket) {
        std::printf("cannot open the simulated instrument\n");
        return 1;
    }
    DevicePacketProtocol protocol;
    // Set before attach because QThread passes its name on when the thread starts; idleCpu looks
    // the worker up by this same text.
    protocol.setObjectName(QStringLiteral("packet worker")); // the worker thread's name
    protocol.attach(socket);

    roundTrips(link, protocol, quick ? 500 : 5000);
    streamThroughput(link, protocol, 64, quick ? 2000000 : 10000000);
    streamThroughput(link, protocol, 1024, quick ? 8000000 : 50000000);
    streamThroughput(link, protocol, 16384, quick ? 16000000 : 100000000);
    // Comes straight after the streams, as idleCpu counts its first 5 s from the last activity. A
    // quick run leaves 1 s for the second phase.
    idleCpu(protocol, quick ? 6 : 10);
    return 0;
}
