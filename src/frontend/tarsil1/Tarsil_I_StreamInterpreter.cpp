/*
 * Decodes stream packets one at a time into x and y series for the plot. interpret() checks the
 * packet's frame and then follows the mode set by configure(): sampling words become values on a
 * time axis built from the sample period, stopwatch words become event times with a running entry
 * number as y. configure() has to come before a run's first packet, because the spike-filter
 * histories and the entry number carry over between packets.
 */
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"

#include "frontend/TarsilStreamInterpreterQuadOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedSpikeFilterOperator.h"
#include "settings/VariantConversion.h"

namespace {

const int HeaderLength = 2;

inline quint16 wordAt(const QByteArray& packet, int offset)
{
    // Without the quint8 casts a low byte of 0x80 or above could be sign-extended and fill the
    // high byte with ones; bytes 0x92 0x34 give 0x3492.
    return quint16(quint8(packet[offset]) | (quint8(packet[offset + 1]) << 8));
}

} // namespace

Tarsil_I_StreamInterpreter::Tarsil_I_StreamInterpreter()
    : m_mode(0), m_pCalibrator(nullptr), m_entryCounter(0)
{
}

Tarsil_I_StreamInterpreter::~Tarsil_I_StreamInterpreter() {}

void Tarsil_I_StreamInterpreter::configure(int mode, const Tarsil_I_DriverSampling& sampling,
                                           const Tarsil_I_DriverStopwatch& stopwatch,
                                           const Tarsil_I_DriverUserData& userData)
{
    m_mode = mode;
    m_sampling = sampling;
    m_stopwatch = stopwatch;
    m_userData = userData;
    m_entryCounter = 0;
    m_adc1History.clear();
    m_adc2History.clear();
}

void Tarsil_I_StreamInterpreter::interpret(StreamData& out, double startTime,
                                           const QByteArray& packet)
{
    // Default for a packet rejected further down: it takes up no time.
    out.setEndTime(startTime);
    if (packet.size() < HeaderLength)
        return; // no flag byte: nothing to decode, nothing to end
    out.setEnd(packet[1] != 0);
    // The cast keeps counts above 127 positive. Five words call for 2 + 2 * 5 = 12 bytes, and this
    // match keeps the later wordAt() reads inside the packet.
    const int size = quint8(packet[0]);
    if (packet.size() != HeaderLength + 2 * size)
        return;
    if (m_mode == 0)
        interpretSampling(out, startTime, packet, size);
    else
        interpretStopwatch(out, packet, size);
}

void Tarsil_I_StreamInterpreter::interpretSampling(StreamData& out, double startTime,
                                                   const QByteArray& packet, int size)
{
    const int sources = variantToInt(m_sampling.value(Tarsil_I_DriverSampling::SampleSources));
    // Bits 4 and 16 share one block, so either or both count once. Sources 11 (1 + 2 + 8) give 3
    // blocks, and 30 words then make n = 10 samples per channel.
    const int blockCount = ((sources & 1) ? 1 : 0) + ((sources & 2) ? 1 : 0) +
                           ((sources & (4 | 16)) ? 1 : 0) + ((sources & 8) ? 1 : 0);
    if (blockCount == 0 || size % blockCount != 0)
        return;
    const int n = size / blockCount;
    const double period = m_sampling.samplePeriodSeconds();

    const int range = variantToInt(m_sampling.value(Tarsil_I_DriverSampling::ADCRange));
    const int periodIndex = variantToInt(m_sampling.value(Tarsil_I_DriverSampling::SamplePeriod));
    const double scale1 = m_userData.scaleCorrection(0, range, periodIndex);
    const double scale2 = m_userData.scaleCorrection(1, range, periodIndex);
    const double zero1 = m_userData.zeroOffset(0, range, periodIndex);
    const double zero2 = m_userData.zeroOffset(1, range, periodIndex);

    // The operators are rebuilt for each packet; the history members are what lets the spike
    // filter continue across a packet boundary.
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc1(scale1, zero1, &m_adc1History);
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc2(scale2, zero2, &m_adc2History);
    TarsilStreamInterpreterQuadOperator counter;
    TarsilStreamInterpreterScaleSignedOperator counts1(1.0, zero1);
    TarsilStreamInterpreterScaleSignedOperator counts2(1.0, zero2);

    struct Slot
    {
        bool selected;
        int key;
        TarsilIStreamInterpreterOperator* step;
        TarsilIStreamInterpreterOperator* calibration;
        int calibrationChannel;
    };
    // The order has to match the blocks in the packet, since index runs on from slot to slot and
    // an unselected slot uses up no words. With bits 4 and 16 both set, the block goes to
    // ChannelCounterAlt.
    const Slot channelSlots[] = {
        {(sources & 1) != 0, ChannelADC1, &adc1, &counts1, 0},
        {(sources & 2) != 0, ChannelADC2, &adc2, &counts2, 1},
        {(sources & (4 | 16)) != 0, (sources & 16) ? ChannelCounterAlt : ChannelCounter, &counter,
         nullptr, -1},
        {(sources & 8) != 0, ChannelCounter2, &counter, nullptr, -1},
    };

    int index = HeaderLength;
    for (const Slot& slot : channelSlots) {
        if (!slot.selected)
            continue;
        const bool calibrate = m_pCalibrator && slot.calibration;
        QVector<double> x(n);
        QVector<double> y(n);
        QVector<double> counts;
        if (calibrate)
            counts.resize(n);
        for (int i = 0; i < n; ++i, index += 2) {
            const quint16 word = wordAt(packet, index);
            x[i] = startTime + i * period;
            y[i] = slot.step->apply(word);
            if (calibrate)
                counts[i] = slot.calibration->apply(word);
        }
        if (calibrate)
            m_pCalibrator->addCalibrationSamples(slot.calibrationChannel, counts);
        out.setX(slot.key, x);
        out.setY(slot.key, y);
        out.setStartOffset(slot.key, 0.0);
    }
    // One period past the last sample: 10 samples at 1 ms from 0 s lie at 0 to 9 ms and end at 10
    // ms.
    out.setEndTime(startTime + n * period);
}

void Tarsil_I_StreamInterpreter::interpretStopwatch(StreamData& out, const QByteArray& packet,
                                                    int size)
{
    const int entries = size / 2;
    const double tick = Tarsil_I_DriverStopwatch::tickSeconds();
    QVector<double> x(entries);
    QVector<double> y(entries);
    double lastTime = 0.0;
    int index = HeaderLength;
    for (int e = 0; e < entries; ++e, index += 4) {
        y[e] = double(m_entryCounter++);
        const quint32 low = wordAt(packet, index);
        const quint32 high = wordAt(packet, index + 2);
        // Low word 0 with high word 1 is 65536 ticks, or 16.384 ms. The largest pair gives 2^32 -
        // 1, so the unsigned sum cannot overflow.
        lastTime = double(high * 65536u + low) * tick;
        x[e] = lastTime;
    }
    out.setX(ChannelStopwatch, x);
    out.setY(ChannelStopwatch, y);
    out.setStartOffset(ChannelStopwatch, 0.0);
    out.setEndTime(lastTime);
}
