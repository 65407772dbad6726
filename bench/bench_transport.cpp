// Command transport figures through the simulated packet instrument:
//  - request round trips per second, synchronous (exchange) and posted (worker + event 1002);
//  - stream throughput: bytes per second delivered as events 1001 to a receiver in the main
//    (GUI) thread, against the 500000-baud link (about 50 kB/s);
//  - CPU use of an idle connection over 10 s (the worker polls without pausing for 5 s after
//    the last activity, then every 5 ms).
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

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

const double LinkBytesPerSecond = 500000.0 / 10.0; // 8 data bits + start + stop bit

class Counter : public QObject
{
public:
    std::atomic<qint64> streamBytes{0};
    std::atomic<int> streamPackets{0};
    std::atomic<int> requests{0};

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Type(DevicePacketStreamEvent::EventType)) {
            streamBytes += static_cast<DevicePacketStreamEvent*>(event)->data().size();
            ++streamPackets;
        } else if (event->type() == QEvent::Type(DeviceRequestEvent::EventType)) {
            ++requests;
        }
    }
};

void roundTrips(FtdiSimPacketLink& link, DevicePacketProtocol& protocol, int count)
{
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
    for (int i = 0; i < count; ++i)
        protocol.post(FtdiSimCommRequest::make(0x41, payload, payload.size()), &counter);
    while (counter.requests < count)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double postedRate = count / (timer.nsecsElapsed() / 1e9);

    std::printf("round trips: %.0f/s synchronous, %.0f/s posted (%d requests of 8 bytes, 8-byte replies)\n",
                syncRate, postedRate, count);
}

void streamThroughput(FtdiSimPacketLink& link, DevicePacketProtocol& protocol, int packetSize,
                      qint64 totalBytes)
{
    Counter counter;
    protocol.registerStreamReceiver(0, &counter);
    const int packets = int(totalBytes / packetSize);
    FtdiSimChannelPtr channel = link.channel();
    FtdiSimPacketInstrument* instrument = link.instrument.get();

    const double cpuStart = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    std::thread feeder([&]() {
        const QByteArray payload(packetSize, char(0x3C));
        const QByteArray packet = packetSize <= 255 ? FtdiSimPacketInstrument::shortStreamPacket(payload)
                                                    : FtdiSimPacketInstrument::doubledStreamPacket(payload);
        QByteArray batch;
        for (int i = 0; i < 32; ++i)
            batch.append(packet);
        for (int sent = 0; sent < packets;) {
            if (channel->readyBytes() > 128 * 1024) {
                QThread::usleep(200);
                continue;
            }
            const int n = qMin(32, packets - sent);
            instrument->pushBytes(n == 32 ? batch : batch.left(n * packet.size()));
            sent += n;
        }
    });
    while (counter.streamPackets < packets)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;
    feeder.join();
    protocol.unregisterStreamReceiver(0);

    const double rate = counter.streamBytes / seconds;
    std::printf("stream, %5d-byte packets: %.2f MB/s delivered as events 1001 (%.0f packets/s), "
                "%.0fx the link's %.0f kB/s; CPU %.0f%% of one core\n",
                packetSize, rate / 1e6, counter.streamPackets / seconds, rate / LinkBytesPerSecond,
                LinkBytesPerSecond / 1000.0, 100.0 * cpu / seconds);
}

void idleCpu(DevicePacketProtocol& protocol, int seconds)
{
    // The last activity was just now; measure the fast-poll window and what follows separately.
    QElapsedTimer timer;
    timer.start();
    double cpuStart = processCpuSeconds();
    double windowCpu = 0;
    bool windowDone = false;
    while (timer.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        if (!windowDone && timer.elapsed() >= DevicePacketProtocol::FastPollWindowMs) {
            windowCpu = processCpuSeconds() - cpuStart;
            cpuStart = processCpuSeconds();
            windowDone = true;
        }
    }
    const double restCpu = processCpuSeconds() - cpuStart;
    const double window = DevicePacketProtocol::FastPollWindowMs / 1000.0;
    const double rest = seconds - window;
    std::printf("idle connection over %d s (worker %s): %.1f%% of one core in the first %.0f s "
                "(fast polling after activity), %.2f%% in the %.0f s after; %.1f%% overall\n",
                seconds, protocol.isRunning() ? "running" : "stopped", 100.0 * windowCpu / window,
                window, 100.0 * restCpu / rest, rest, 100.0 * (windowCpu + restCpu) / seconds);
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
    protocol.attach(socket);

    roundTrips(link, protocol, quick ? 500 : 5000);
    streamThroughput(link, protocol, 64, quick ? 2000000 : 10000000);
    streamThroughput(link, protocol, 1024, quick ? 8000000 : 50000000);
    streamThroughput(link, protocol, 16384, quick ? 16000000 : 100000000);
    idleCpu(protocol, quick ? 6 : 10);
    return 0;
}
