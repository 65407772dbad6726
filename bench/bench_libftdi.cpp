// The libftdi1 backend at the full line rate: the real libftdi1 above the libusb test double
// (tests/usbdouble), an FT-X instrument streaming packets at 500 kbaud (8 data bits, even
// parity: 45 455 bytes/s) for 30 s into the packet protocol, while
//  - another thread asks for the receive-queue count every millisecond (how long the answer
//    takes, how much waits in the backend's buffer),
//  - the main thread exchanges a request every 100 ms (reply round trip against the protocol's
//    reply time-out),
//  - the chip's receive FIFO overflows, as a real one does, whenever the host stops fetching
//    for longer than the FIFO lasts (class 'a': no flow control).
// Every stream packet carries a sequence number; the receiver checks that each one arrives,
// in order.
// With --idle, no stream: the request round trip (posted to the worker, and synchronous) of a
// quiet connection, then what the packet worker and the whole process cost at rest: CPU time
// and wake-ups (context switches) over the 5 s after one request and the 5 s after those.
// Run: build/bench/bench_libftdi [--seconds N] [--ft232r] [--idle]
// (it runs itself again with the double preloaded when started without it).

#include "BenchCpuTime.h"

#include "device/DevicePacketErrorEvent.h"
#include "device/DevicePacketProtocol.h"
#include "device/DevicePacketStreamEvent.h"
#include "device/USBFtdiSocket.h"
#include "ftdi/LibFtdiBackend.h"
#include "sim/FtdiSimCommRequest.h"
#include "sim/FtdiSimPacketInstrument.h"

#include "UsbDoubleClient.h"

#include "device/DeviceRequestEvent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const double kLineBytesPerSecond = 500000.0 / 11.0;
const int kStreamPayload = 64;
const quint8 kEchoCommand = 0x41;

quint32 readLE(const QByteArray& data, int offset, int bytes)
{
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= quint32(quint8(data.at(offset + i))) << (8 * i);
    return value;
}

// The instrument side: answers request frames with a reply packet of the same id and payload
// (in the writing thread, from the double's write callback), and streams numbered packets.
class Instrument
{
public:
    explicit Instrument(int device) : m_device(device) {}

    static void written(void* user, int, int, const unsigned char* data, int length)
    {
        static_cast<Instrument*>(user)->received(
            QByteArray(reinterpret_cast<const char*>(data), length));
    }

    void stream(const std::atomic<bool>& running)
    {
        while (running) {
            // The instrument keeps a little ahead of the line; the double paces the bytes at
            // the line rate.
            while (UsbDouble::pending(m_device, 0) < 1024) {
                QByteArray payload(kStreamPayload, char(0x5A));
                const quint32 n = sent++;
                for (int i = 0; i < 4; ++i)
                    payload[i] = char((n >> (8 * i)) & 0xFF);
                const QByteArray packet = FtdiSimPacketInstrument::shortStreamPacket(payload);
                UsbDouble::send(m_device, 0, packet.constData(), packet.size());
            }
            QThread::usleep(500);
        }
    }

    std::atomic<quint32> sent{ 0 };
    std::atomic<int> replies{ 0 };

private:
    void received(const QByteArray& data)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_input += data;
        while (m_input.size() >= 8) {
            if (quint8(m_input.at(0)) != 0x05) {
                m_input.remove(0, 1);
                continue;
            }
            const int length = int(readLE(m_input, 6, 2));
            if (m_input.size() < 8 + length)
                break;
            const quint32 id = readLE(m_input, 1, 4);
            const QByteArray reply =
                FtdiSimPacketInstrument::packet(id, 0, m_input.mid(8, length));
            m_input.remove(0, 8 + length);
            UsbDouble::send(m_device, 0, reply.constData(), reply.size());
            ++replies;
        }
    }

    const int m_device;
    std::mutex m_mutex;
    QByteArray m_input;
};

class Receiver : public QObject
{
public:
    quint32 expected = 0;
    qint64 packets = 0;
    qint64 bytes = 0;
    qint64 missing = 0;
    qint64 errors = 0;
    QString streamError;

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Type(DevicePacketErrorEvent::EventType)) {
            streamError = static_cast<DevicePacketErrorEvent*>(event)->result().message();
            return;
        }
        if (event->type() != QEvent::Type(DevicePacketStreamEvent::EventType))
            return;
        const auto* e = static_cast<DevicePacketStreamEvent*>(event);
        if (!e->result().isOk() || e->data().size() != kStreamPayload) {
            ++errors;
            return;
        }
        const quint32 n = readLE(e->data(), 0, 4);
        if (n != expected)
            missing += qint64(n) - qint64(expected);
        expected = n + 1;
        ++packets;
        bytes += e->data().size() + 2;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1))];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

class RequestCounter : public QObject
{
public:
    int done = 0;

protected:
    void customEvent(QEvent* event) override
    {
        if (event->type() == QEvent::Type(DeviceRequestEvent::EventType))
            ++done;
    }
};

// The quiet connection: round trips, then the worker's CPU time in its fast-poll window.
int idleWorker(DevicePacketProtocol& protocol, const char* chip)
{
    const int rounds = 500;
    // Requests come at uneven times (2-7 ms apart), so the round trips sample every phase of
    // the chip's latency timer.
    quint32 seed = 12345;
    const auto gapMicros = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 2000 + int((seed >> 8) % 5000);
    };
    RequestCounter counter;
    std::vector<double> postedMicros, exchangeMicros;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        const int before = counter.done;
        t.start();
        protocol.post(FtdiSimCommRequest::make(kEchoCommand, QByteArray("12345678"), 8), &counter);
        while (counter.done == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        postedMicros.push_back(t.nsecsElapsed() / 1000.0);
        QThread::usleep(gapMicros()); // as a panel would: a request now and then
        t.start();
        if (!protocol.exchange(FtdiSimCommRequest::make(kEchoCommand, QByteArray("12345678"), 8)).isOk()) {
            std::printf("exchange failed\n");
            return 1;
        }
        exchangeMicros.push_back(t.nsecsElapsed() / 1000.0);
        QThread::usleep(gapMicros());
    }
    std::printf("libftdi1 + test double, %s, quiet connection (latency timer 2 ms)\n", chip);
    std::printf("round trip, posted to the worker: mean %.0f us, median %.0f us, 90%% %.0f us, max %.0f us\n",
                mean(postedMicros), percentile(postedMicros, 0.5), percentile(postedMicros, 0.9),
                *std::max_element(postedMicros.begin(), postedMicros.end()));
    std::printf("round trip, synchronous exchange: mean %.0f us, median %.0f us, 90%% %.0f us, max %.0f us\n",
                mean(exchangeMicros), percentile(exchangeMicros, 0.5), percentile(exchangeMicros, 0.9),
                *std::max_element(exchangeMicros.begin(), exchangeMicros.end()));

    // One request, then 5 s and 5 s more with nothing to do.
    const int before = counter.done;
    protocol.post(FtdiSimCommRequest::make(kEchoCommand, QByteArray("12345678"), 8), &counter);
    while (counter.done == before)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (const char* stretch : { "the 5 s after one request", "the 5 s after those" }) {
        const ThreadUsage worker0 = threadUsage("packet worker");
        const ThreadUsage process0 = threadUsage(QByteArray());
        const double cpu0 = processCpuSeconds();
        QElapsedTimer window;
        window.start();
        QThread::msleep(5000);
        const double seconds = window.nsecsElapsed() / 1e9;
        const ThreadUsage worker1 = threadUsage("packet worker");
        const ThreadUsage process1 = threadUsage(QByteArray());
        const double workerCpu = worker1.cpuSeconds - worker0.cpuSeconds;
        const double process = processCpuSeconds() - cpu0;
        const qint64 workerSwitches = worker1.switches - worker0.switches;
        const qint64 otherSwitches = process1.switches - process0.switches - workerSwitches;
        std::printf("%s: packet worker %.2f%% of a core, %.1f wake-ups/s; whole process %.1f%%, "
                    "its other threads (the reader, the test double's chip) %.1f wake-ups/s\n",
                    stretch, 100.0 * workerCpu / seconds, workerSwitches / seconds,
                    100.0 * process / seconds, otherSwitches / seconds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    UsbDouble::ensurePreloaded(argv, TARSIL_USBDOUBLE_LIBRARY);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int seconds = 30;
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = qMax(1, args.at(at + 1).toInt());
    const bool ft232r = args.contains(QStringLiteral("--ft232r"));
    const bool idle = args.contains(QStringLiteral("--idle"));

    UsbDouble::reset();
    UsbDouble::setLogBulk(false);
    const int device = UsbDouble::plug(ft232r ? USBDOUBLE_FT232R : USBDOUBLE_FTX, 1, "2",
                                       "Orvane", "Tarsil II", "ZKah01701");
    UsbDouble::setByteRate(device, 0, kLineBytesPerSecond);
    Instrument instrument(device);
    UsbDouble::setWriteHandler(device, 0, &Instrument::written, &instrument);

    const boost::shared_ptr<LibFtdiBackend> backend(new LibFtdiBackend());
    FtdiBackend::setInstance(backend);
    quint32 count = 0;
    backend->createDeviceInfoList(&count);
    DeviceISocketPtr socket(new USBFtdiSocket(0));
    const DeviceResult opened = socket->open(500000);
    if (!opened.isOk()) {
        std::printf("cannot open the instrument: %s\n", qPrintable(opened.message()));
        return 1;
    }
    DevicePacketProtocol protocol;
    protocol.setObjectName(QStringLiteral("packet worker")); // the worker thread's name
    Receiver receiver;
    protocol.registerStreamReceiver(0, &receiver);
    protocol.setErrorReceiver(&receiver);
    protocol.attach(socket);
    protocol.start();
    if (idle) {
        const int result = idleWorker(protocol, ft232r ? "FT232R" : "FT-X");
        protocol.stop();
        socket->close();
        FtdiBackend::setInstance(FtdiBackendPtr());
        return result;
    }

    std::atomic<bool> streaming(true), measuring(true);
    std::thread streamer([&] { instrument.stream(streaming); });

    // Queue-status answers and backlog, sampled every millisecond from a thread of its own.
    std::vector<double> queueMicros, baselineMicros;
    queueMicros.reserve(size_t(seconds) * 1000);
    baselineMicros.reserve(size_t(seconds) * 1000);
    int queueFailures = 0;
    qint64 maxQueued = 0, maxPending = 0;
    std::thread sampler([&] {
        QElapsedTimer t;
        while (measuring) {
            t.start();
            int queued = 0;
            try {
                queued = socket->bytesAvailable();
            } catch (const DeviceResult&) {
                ++queueFailures;
            }
            queueMicros.push_back(t.nsecsElapsed() / 1000.0);
            // The same timing around nothing: what the host's scheduling alone costs.
            t.start();
            baselineMicros.push_back(t.nsecsElapsed() / 1000.0);
            maxQueued = qMax<qint64>(maxQueued, queued);
            maxPending = qMax(maxPending, UsbDouble::pending(device, 0));
            QThread::usleep(1000);
        }
    });

    // Requests every 100 ms from the main thread while the stream runs.
    std::vector<double> replyMillis;
    int replyFailures = 0;
    QElapsedTimer total, sinceRequest;
    total.start();
    sinceRequest.start();
    quint32 requestNumber = 0;
    while (total.elapsed() < seconds * 1000 && receiver.streamError.isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (sinceRequest.elapsed() >= 100) {
            sinceRequest.restart();
            QByteArray payload(8, '\0');
            const quint32 n = requestNumber++;
            for (int i = 0; i < 4; ++i)
                payload[i] = char((n >> (8 * i)) & 0xFF);
            QElapsedTimer rtt;
            rtt.start();
            const DeviceResult r =
                protocol.exchange(FtdiSimCommRequest::make(kEchoCommand, payload, 8));
            replyMillis.push_back(rtt.nsecsElapsed() / 1e6);
            if (!r.isOk() && ++replyFailures == 1)
                std::printf("first failed request: %s\n", qPrintable(r.message()));
        }
        QThread::msleep(1);
    }
    const double streamSeconds = total.elapsed() / 1000.0;
    streaming = false;
    streamer.join();
    // Everything sent reaches the receiver once the line has drained.
    QElapsedTimer drain;
    drain.start();
    while (receiver.expected < instrument.sent && drain.elapsed() < 10000
           && receiver.streamError.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    measuring = false;
    sampler.join();
    protocol.stop();
    socket->close();
    FtdiBackend::setInstance(FtdiBackendPtr());

    const quint32 sent = instrument.sent;
    if (!receiver.streamError.isEmpty())
        std::printf("the stream ended with an error: %s\n", qPrintable(receiver.streamError));
    std::printf("libftdi1 + test double, %s, 500 kbaud 8E1 (%.0f bytes/s line rate), %d s\n",
                ft232r ? "FT232R (256-byte receive FIFO)" : "FT-X (512-byte receive FIFO)",
                kLineBytesPerSecond, seconds);
    std::printf("stream: %u packets sent, %lld delivered, %lld skipped in the sequence, %lld never "
                "arrived, %lld broken; %.0f bytes/s delivered (%.1f%% of the line), receive-FIFO "
                "overflow %lld bytes\n",
                sent, receiver.packets, receiver.missing, qint64(sent) - qint64(receiver.expected),
                receiver.errors, receiver.bytes / streamSeconds,
                100.0 * receiver.bytes / streamSeconds / kLineBytesPerSecond,
                UsbDouble::dropped(device, 0));
    const auto over1ms = [](const std::vector<double>& v) {
        return std::count_if(v.begin(), v.end(), [](double us) { return us >= 1000.0; });
    };
    std::printf("queue status (%zu calls under load): median %.1f us, 99.9%% %.1f us, max %.1f us, "
                "%ld of them 1 ms or longer; %d failed\n",
                queueMicros.size(), percentile(queueMicros, 0.5), percentile(queueMicros, 0.999),
                queueMicros.empty() ? 0.0 : *std::max_element(queueMicros.begin(), queueMicros.end()),
                long(over1ms(queueMicros)), queueFailures);
    std::printf("  the same timing around no call at all: max %.1f us, %ld of them 1 ms or longer "
                "(the host's scheduling; load average when run: see uptime)\n",
                baselineMicros.empty() ? 0.0
                                       : *std::max_element(baselineMicros.begin(), baselineMicros.end()),
                long(over1ms(baselineMicros)));
    std::printf("backlog: at most %lld bytes waiting in the backend's buffer, at most %lld bytes "
                "not yet fetched from the chip\n",
                maxQueued, maxPending);
    std::printf("requests: %zu exchanged (%d replies sent), %d failed; round trip median %.1f ms, "
                "max %.1f ms (reply time-out %d ms)\n",
                replyMillis.size(), int(instrument.replies), replyFailures,
                percentile(replyMillis, 0.5),
                replyMillis.empty() ? 0.0 : *std::max_element(replyMillis.begin(), replyMillis.end()),
                DevicePacketProtocol::ReplyTimeoutMs);
    return 0;
}
