// Decoding speed of the Quorin stream interpreters (Alto, Trio, Wavo): decoded samples per
// second (one sample = one value of one channel) and packet bytes per second, against a plain
// loop that reads the same words and scales them into a vector. The link carries at most
// 50 kB/s; an interpreter should keep up with 100 times that (5 MB/s) without effort.
//
// Build with optimisation (RelWithDebInfo or Release) before reading the numbers.
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"
#include "plot/StreamData.h"
#include "sim/FtdiSimAltoStream.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <cstdio>
#include <functional>

namespace {

volatile double g_sink = 0.0;

struct Figures
{
    double samplesPerSecond;
    double bytesPerSecond;
};

// Runs decode over the packets until at least 0.5 s have passed.
Figures measure(const QList<QByteArray>& packets, int samplesPerPacket,
                const std::function<void(const QByteArray&)>& decode)
{
    qint64 bytesPerRound = 0;
    for (const QByteArray& p : packets)
        bytesPerRound += p.size();
    QElapsedTimer timer;
    timer.start();
    qint64 rounds = 0;
    do {
        for (const QByteArray& p : packets)
            decode(p);
        ++rounds;
    } while (timer.nsecsElapsed() < 500000000LL);
    const double seconds = timer.nsecsElapsed() * 1e-9;
    return Figures{rounds * packets.count() * double(samplesPerPacket) / seconds,
                   rounds * double(bytesPerRound) / seconds};
}

// The plain loop: every 16-bit word after the header, signed, minus an offset, times a scale.
std::function<void(const QByteArray&)> plainLoop(int header, int stride, int words)
{
    return [=](const QByteArray& packet) {
        const uchar* b = reinterpret_cast<const uchar*>(packet.constData());
        const int n = (packet.size() - header) / stride;
        QVector<double> out(n * words);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            for (int w = 0; w < words; ++w) {
                const uchar* p = b + header + i * stride + 2 * w;
                out[k++] = (double(qint16(quint16(p[0] | (p[1] << 8)))) - 3.0) * 0.001;
            }
        }
        g_sink = g_sink + out.value(0);
    };
}

void report(const char* name, const Figures& interpreter, const Figures& plain)
{
    std::printf("%-34s %12.3g samples/s %10.3g MB/s   plain loop %12.3g samples/s   ratio %.1f\n", name,
                interpreter.samplesPerSecond, interpreter.bytesPerSecond / 1e6, plain.samplesPerSecond,
                plain.samplesPerSecond / interpreter.samplesPerSecond);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Quorin stream interpreters (need: 5 MB/s, 100 x the link)\n");

    // Alto: all four channels, 32 samples a packet (4 words each).
    {
        QuorinDriver_Alto_Sampling sampling;
        sampling.setValue(QuorinDriver_Alto_Sampling::SampleSources, 0x183);
        QuorinDriver_Alto_UserData calibration;
        calibration.setCurrentCompensation(0.5);
        Tarsil_QuorinAlto_StreamInterpreter interpreter;
        interpreter.configure(sampling, calibration);
        QList<QByteArray> packets;
        for (int p = 0; p < 64; ++p) {
            QList<QList<int>> samples;
            for (int i = 0; i < 32; ++i)
                samples << QList<int>{1000 + (i * 7 + p) % 300, -500 + i, 1056 + i % 5, 300 + (i % 3)};
            packets << FtdiSimAltoStream::packet(0, samples);
        }
        double t = 0.0;
        const Figures decoded = measure(packets, 32 * 4, [&](const QByteArray& packet) {
            StreamData out;
            interpreter.interpret(out, t, packet);
            t = out.endTime();
        });
        report("Alto, 4 channels, 32 samples", decoded, measure(packets, 32 * 4, plainLoop(1, 8, 4)));
        // ADC1 and the current: the voltage word is decoded but hidden.
        sampling.setValue(QuorinDriver_Alto_Sampling::SampleSources, 0x101);
        interpreter.configure(sampling, calibration);
        QList<QByteArray> hidden;
        for (int p = 0; p < 64; ++p) {
            QList<QList<int>> samples;
            for (int i = 0; i < 32; ++i)
                samples << QList<int>{1000 + i, 1056, 300};
            hidden << FtdiSimAltoStream::packet(0, samples);
        }
        const Figures hiddenDecoded = measure(hidden, 32 * 2, [&](const QByteArray& packet) {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
        });
        report("Alto, ADC1 + current (hidden V)", hiddenDecoded, measure(hidden, 32 * 2, plainLoop(1, 6, 2)));
    }

    // Trio: three channels, 40 samples a packet.
    {
        QuorinDriver_Trio_RunMeasurement run;
        run.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 0x203);
        Tarsil_QuorinTrio_StreamInterpreter interpreter;
        interpreter.configure(QuorinDriver_Trio_Sampling(), run,
                              QuorinDriver_Trio_UserData(FtdiSimTrioSupply::defaultCalibrationBlock()));
        QList<QByteArray> packets;
        for (int p = 0; p < 64; ++p) {
            QList<QList<int>> records;
            for (int i = 0; i < 40; ++i)
                records << QList<int>{i, -i, p + i};
            packets << FtdiSimTrioSupply::packet(0, records);
        }
        const Figures decoded = measure(packets, 40 * 3, [&](const QByteArray& packet) {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
        });
        report("Trio, 3 channels, 40 samples", decoded, measure(packets, 40 * 3, plainLoop(2, 6, 3)));
    }

    // Wavo: one sample (two channels) per 6-byte packet.
    {
        Tarsil_QuorinWavo_StreamInterpreter interpreter;
        interpreter.configure(1 << 30, QuorinDriver_Wavo_CurrentCalibration(FtdiSimWavoSupply::defaultCalibrationBlock()));
        QList<QByteArray> packets;
        for (int p = 0; p < 256; ++p)
            packets << FtdiSimWavoSupply::packet(p - 128, 1000 + p);
        const Figures decoded = measure(packets, 2, [&](const QByteArray& packet) {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
        });
        report("Wavo, 2 channels, 1 sample", decoded, measure(packets, 2, plainLoop(0, 6, 2)));
    }
    return 0;
}
