// Decoding speed of the Tarsil stream interpreters: decoded samples per second of each
// interpreter, against a plain loop that reads the same bytes and converts them the same way
// (without the spike filter and without StreamData), and against what 100 times the link's
// 50 kB/s would demand.
//
// Build with optimisation (RelWithDebInfo or Release) before reading the numbers.
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

const double kLinkBytesPerSecond = 50000.0;
// The two factors make 5,000,000 bytes per second, which report() turns into samples per second
// for each case's packet layout.
const double kHeadroom = 100.0;

// Each plain loop adds one of its results here. Accesses to a volatile must really happen, so the
// compiler cannot drop that result as unused.
volatile double g_sink = 0.0;

// Stores the low byte first, the order wordAt() reads. Negative values go in as two's complement:
// -2048 is 0xF800 and becomes the bytes 00 F8.
void appendWord(QByteArray& bytes, int value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

// The quint8 casts stop a byte above 127 from being sign-extended into the rest of the word. The
// result is 0 to 65535, so callers with signed samples cast it to qint16: 63488 becomes -2048.
// Nothing checks the offset against the packet's size.
inline int wordAt(const char* data, int offset)
{
    return quint8(data[offset]) | (quint8(data[offset + 1]) << 8);
}

// Runs work (which decodes one packet and returns its sample count) for about 0.4 s and
// returns samples per second.
double rate(const std::function<int()>& work)
{
    long long samples = 0;
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    while (timer.nsecsElapsed() < 400000000LL) {
        // A batch of 100 packets between clock readings keeps the timer's own cost small. The run
        // can therefore go past 0.4 s by up to one batch.
        for (int i = 0; i < 100; ++i)
            samples += work();
        ++rounds;
    }
    // The clock is read again here, so the time of the last batch's overrun is counted along with
    // its samples.
    return double(samples) / (double(timer.nsecsElapsed()) * 1e-9);
}

void report(const char* name, int packetBytes, int samplesPerPacket, double interpreted, double plain)
{
    // The cast avoids integer division: 510 bytes for 254 samples is about 2.008, not 2. The
    // packet's leading bytes count as part of the load.
    const double bytesPerSample = double(packetBytes) / samplesPerPacket;
    const double needed = kHeadroom * kLinkBytesPerSecond / bytesPerSample;
    std::printf("%-34s %12.0f %12.0f %7.2f %12.0f %8.1fx\n", name, interpreted, plain,
                interpreted / plain, needed, interpreted / needed);
}

} // namespace

int main()
{
    std::printf("%-34s %12s %12s %7s %12s %9s\n", "case (samples/s)", "interpreter", "plain loop",
                "ratio", "100x link", "margin");

    // Tarsil I sampling, both ADC inputs: 127 samples per input in one packet of 254 words.
    {
        Tarsil_I_DriverSampling sampling;
        sampling.setValue(Tarsil_I_DriverSampling::SampleSources, 3);
        sampling.setValue(Tarsil_I_DriverSampling::SamplePeriod, 0);
        Tarsil_I_DriverUserData calibration;
        // Every c gets the same scale for both first indexes, so the single factor read back for
        // the plain loop stands for all of them.
        for (int c = 0; c < 5; ++c) {
            calibration.setScaleCorrection(0, 0, c, 0.0005);
            calibration.setScaleCorrection(1, 0, c, 0.0005);
            calibration.setZeroOffset(0, 0, c, 2.5);
        }
        Tarsil_I_StreamInterpreter interpreter;
        interpreter.configure(0, sampling, Tarsil_I_DriverStopwatch(), calibration);
        QByteArray packet;
        // These two bytes are the number of words that follow, low byte first. The plain loop
        // skips them by starting at offset 2.
        packet.append(char(254));
        packet.append(char(0));
        for (int i = 0; i < 254; ++i)
            appendWord(packet, (i * 37) % 4096 - 2048);
        const double scale = calibration.scaleCorrection(0, 0, 0);
        const double zero = calibration.zeroOffset(0, 0, 0);
        double time = 0.0;
        const double interpreted = rate([&] {
            // A fresh StreamData for each packet puts its construction and destruction inside the
            // interpreter's measured time.
            StreamData out;
            interpreter.interpret(out, time, packet);
            // Each packet starts where the previous one ended, so time keeps growing over the run.
            // The plain loop later uses the final value as a fixed start.
            time = out.endTime();
            return 254;
        });
        // Allocated outside the timed work, so the plain loop only pays for overwriting them.
        std::vector<double> x(254), y(254);
        const double plain = rate([&] {
            const char* data = packet.constData();
            for (int i = 0; i < 254; ++i) {
                // The modulo restarts the time at word 127, because the second input's samples
                // cover the same span as the first's.
                x[i] = time + (i % 127) * 0.0005;
                // The offset is taken off before scaling: the first word, -2048, gives (-2048 -
                // 2.5) * 0.0005 = -1.02525.
                y[i] = (double(qint16(wordAt(data, 2 + 2 * i))) - zero) * scale;
            }
            g_sink = g_sink + y[253];
            return 254;
        });
        report("Tarsil I sampling, ADC 1 and 2", packet.size(), 254, interpreted, plain);
    }

    // Tarsil I sampling, counters only (keys 16 and 8).
    {
        Tarsil_I_DriverSampling sampling;
        sampling.setValue(Tarsil_I_DriverSampling::SampleSources, 16 | 8);
        Tarsil_I_StreamInterpreter interpreter;
        interpreter.configure(0, sampling, Tarsil_I_DriverStopwatch(), Tarsil_I_DriverUserData());
        QByteArray packet;
        packet.append(char(254));
        packet.append(char(0));
        for (int i = 0; i < 254; ++i)
            appendWord(packet, i * 101);
        const double interpreted = rate([&] {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
            return 254;
        });
        std::vector<double> x(254), y(254);
        const double plain = rate([&] {
            const char* data = packet.constData();
            for (int i = 0; i < 254; ++i) {
                x[i] = (i % 127) * 0.005;
                // Counter words stay unsigned, so there is no qint16 cast here.
                y[i] = double(wordAt(data, 2 + 2 * i));
            }
            g_sink = g_sink + y[253];
            return 254;
        });
        report("Tarsil I sampling, counters", packet.size(), 254, interpreted, plain);
    }

    // Tarsil I stopwatch: 127 entries per packet.
    {
        Tarsil_I_StreamInterpreter interpreter;
        // The leading 1 goes with stopwatch data; the sampling cases pass 0.
        interpreter.configure(1, Tarsil_I_DriverSampling(), Tarsil_I_DriverStopwatch(),
                              Tarsil_I_DriverUserData());
        QByteArray packet;
        packet.append(char(254));
        packet.append(char(0));
        // Each entry is a 32-bit count, low word first, so 127 entries again fill 254 words. Entry
        // 17 is 68000, stored as 2464 and 1.
        for (int i = 0; i < 127; ++i) {
            appendWord(packet, (i * 4000) & 0xFFFF);
            appendWord(packet, (i * 4000) >> 16);
        }
        const double interpreted = rate([&] {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
            return 127;
        });
        std::vector<double> x(127), y(127);
        const double plain = rate([&] {
            const char* data = packet.constData();
            for (int e = 0; e < 127; ++e) {
                y[e] = e;
                // Entry 17 becomes 1 * 65536 + 2464 = 68000 ticks, times 2.5e-7 s = 0.017 s, so
                // entries lie 1 ms apart.
                x[e] = double(quint32(wordAt(data, 4 + 4 * e)) * 65536u + quint32(wordAt(data, 2 + 4 * e))) * 2.5e-7;
            }
            g_sink = g_sink + x[126];
            return 127;
        });
        report("Tarsil I stopwatch", packet.size(), 127, interpreted, plain);
    }

    // Tarsil II sampling: ADC 1, ADC 2, counter and frequency, 100 blocks per packet.
    {
        Tarsil_II_DriverSampling sampling;
        sampling.setValue(Tarsil_II_DriverSampling::SampleSources, 1 | 2 | 16 | 64);
        sampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 1);
        Tarsil_II_StreamInterpreter interpreter;
        interpreter.configure(0, sampling, Tarsil_II_DriverStopwatch(), Tarsil_II_DriverUserData());
        const int blocks = 100;
        // A single byte precedes the data here, so words start at odd offsets and the packet is
        // 1001 bytes long.
        QByteArray packet(1, '\0');
        for (int b = 0; b < blocks; ++b) {
            appendWord(packet, (b * 37) % 4096 - 2048);
            appendWord(packet, (b * 53) % 4096 - 2048);
            appendWord(packet, b);
            // The frequency channel takes two words, low one first, so a block is five words (10
            // bytes) but only four samples.
            appendWord(packet, 32000 + b);
            appendWord(packet, 0);
        }
        const int samples = blocks * 4;
        const double interpreted = rate([&] {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
            return samples;
        });
        std::vector<double> x(samples), y(samples);
        const double plain = rate([&] {
            const char* data = packet.constData();
            for (int b = 0; b < blocks; ++b) {
                const int at = 1 + b * 10;
                const double t = b * 20e-6;
                // All four channels of a block share one time.
                x[4 * b] = x[4 * b + 1] = x[4 * b + 2] = x[4 * b + 3] = t;
                y[4 * b] = double(qint16(wordAt(data, at))) * 0.00244;
                y[4 * b + 1] = double(qint16(wordAt(data, at + 2))) * 0.00244;
                y[4 * b + 2] = double(wordAt(data, at + 4));
                const double count = double(quint32(wordAt(data, at + 6)) | (quint32(wordAt(data, at + 8)) << 16));
                // Counts are whole numbers, so the test only excludes 0 and with it a division by
                // zero. A count of 32000 gives 1000.
                y[4 * b + 3] = count > 0.9 ? 32e6 / count : 0.0;
            }
            g_sink = g_sink + y[samples - 1];
            return samples;
        });
        report("Tarsil II sampling, 4 channels", packet.size(), samples, interpreted, plain);
    }

    // Tarsil II stopwatch: 100 entries per packet.
    {
        Tarsil_II_StreamInterpreter interpreter;
        interpreter.configure(1, Tarsil_II_DriverSampling(), Tarsil_II_DriverStopwatch(),
                              Tarsil_II_DriverUserData());
        QByteArray packet(1, '\0');
        // Entry 3 is 96000, stored as 30464 and 1; at 3.125e-8 s per tick it reads back as 0.003
        // s.
        for (int e = 0; e < 100; ++e) {
            appendWord(packet, (e * 32000) & 0xFFFF);
            appendWord(packet, (e * 32000) >> 16);
        }
        const double interpreted = rate([&] {
            StreamData out;
            interpreter.interpret(out, 0.0, packet);
            return 100;
        });
        std::vector<double> x(100), y(100);
        const double plain = rate([&] {
            const char* data = packet.constData();
            for (int e = 0; e < 100; ++e) {
                y[e] = e;
                // Widening to quint32 before the shift keeps a high word of 0x8000 or more from
                // reaching the sign bit of an int.
                x[e] = double(quint32(wordAt(data, 1 + 4 * e)) | (quint32(wordAt(data, 3 + 4 * e)) << 16)) * 3.125e-8;
            }
            g_sink = g_sink + x[99];
            return 100;
        });
        report("Tarsil II stopwatch", packet.size(), 100, interpreted, plain);
    }
    return 0;
}
