/*
 * Decodes packets in two stages: configure copies a run's settings and derives scales and zero
 * offsets, then interpret reads each packet's flag byte and passes the packet to the offset,
 * sampling or stopwatch decoder. Zero offsets, spike-filter histories and the stopwatch entry
 * count are members, so they carry over between packets until configure sets them anew. Lengths
 * are checked before any multi-byte read, and a packet of the wrong length leaves those members as
 * they were.
 */
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "frontend/TarsilStreamInterpreterQuadOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"
#include "frontend/TarsilStreamInterpreterScaleSignedSpikeFilterOperator.h"
#include "settings/VariantConversion.h"

namespace {

const int OffsetPacketLength = 9;
const double FrequencyClock = 32000000.0;

// The quint8 casts keep a byte of 0x80 or more from being sign-extended into the high byte. Bytes
// 0x34 0x12 give 0x1234. The caller must make sure that both bytes exist.
inline quint16 wordAt(const QByteArray& packet, int offset)
{
    return quint16(quint8(packet[offset]) | (quint8(packet[offset + 1]) << 8));
}

inline quint32 longAt(const QByteArray& packet, int offset)
{
    // Widened before the shift so that the high word is not shifted into the sign bit of an int.
    // Bytes 00 00 01 00 give 65536.
    return quint32(wordAt(packet, offset)) | (quint32(wordAt(packet, offset + 2)) << 16);
}

} // namespace

Tarsil_II_StreamInterpreter::Tarsil_II_StreamInterpreter()
    : m_mode(0), m_pCalibrator(nullptr), m_pTripHandler(nullptr), m_entryCounter(0),
      m_scale1(0.0), m_scale2(0.0), m_zero1(0.0), m_zero2(0.0)
{
    computeFactors();
}

Tarsil_II_StreamInterpreter::~Tarsil_II_StreamInterpreter() {}

void Tarsil_II_StreamInterpreter::configure(int mode, const Tarsil_II_DriverSampling& sampling,
                                            const Tarsil_II_DriverStopwatch& stopwatch,
                                            const Tarsil_II_DriverUserData& userData)
{
    m_mode = mode;
    m_sampling = sampling;
    m_stopwatch = stopwatch;
    m_userData = userData;
    m_entryCounter = 0;
    m_adc1History.clear();
    m_adc2History.clear();
    // Must follow the copies above, as it reads m_sampling and m_userData. It also replaces zero
    // offsets taken from an offset packet of the previous run.
    computeFactors();
}

void Tarsil_II_StreamInterpreter::computeFactors()
{
    typedef Tarsil_II_DriverSampling S;
    typedef Tarsil_II_DriverUserData::CalibrationKey Key;
    const int period = variantToInt(m_sampling.value(S::SamplePeriod));
    // The calibration is looked up by input index, range, sample period and filter setting, so a
    // change to one of these needs a new configure before it affects the conversion.
    const Key key1(0, variantToInt(m_sampling.value(S::ADC1Range)), period,
                   m_sampling.value(S::LP1Filter).toBool());
    const Key key2(1, variantToInt(m_sampling.value(S::ADC2Range)), period,
                   m_sampling.value(S::LP2Filter).toBool());
    m_scale1 = m_userData.voltsPerCount(key1);
    m_scale2 = m_userData.voltsPerCount(key2);
    m_zero1 = m_userData.zeroOffset(key1);
    m_zero2 = m_userData.zeroOffset(key2);
}

void Tarsil_II_StreamInterpreter::interpret(StreamData& out, double startTime,
                                            const QByteArray& packet)
{
    // Default for packets that bring no samples: they take up no time. The sampling and stopwatch
    // decoders overwrite it once they accept a packet.
    out.setEndTime(startTime);
    if (packet.isEmpty())
        return; // no flag byte: nothing to decode, nothing to end
    const quint8 flags = quint8(packet[0]);
    if (flags & FlagTrip) {
        // A trip report neither carries samples nor ends the run.
        if (m_pTripHandler)
            m_pTripHandler->tripped();
        return;
    }
    // Set before decoding, so 0x81 in a sampling run both ends the run and delivers new offsets.
    out.setEnd((flags & FlagEnd) != 0);
    out.setLoop((flags & FlagLoop) != 0);
    // The mode is tested before the offset flag, so a stopwatch packet is never read as offsets.
    if (m_mode != 0)
        interpretStopwatch(out, packet);
    else if (flags & FlagOffset)
        interpretOffsets(packet);
    else
        interpretSampling(out, startTime, packet);
}

void Tarsil_II_StreamInterpreter::interpretOffsets(const QByteArray& packet)
{
    if (packet.size() != OffsetPacketLength)
        return;
    const int period = variantToInt(m_sampling.value(Tarsil_II_DriverSampling::SamplePeriod));
    const double factor = Tarsil_II_DriverUserData::oversamplingFactor(period);
    // The sums are signed, hence the qint32 cast. With a factor of 1, a sum of 40000 gives an
    // offset of 2.0 counts. The scales stay unchanged, and the next sampling packet uses the new
    // offsets.
    m_zero1 = double(qint32(longAt(packet, 1))) * factor / 20000.0;
    m_zero2 = double(qint32(longAt(packet, 5))) * factor / 20000.0;
}

void Tarsil_II_StreamInterpreter::interpretSampling(StreamData& out, double startTime,
                                                    const QByteArray& packet)
{
    const int sources = variantToInt(m_sampling.value(Tarsil_II_DriverSampling::SampleSources));
    const bool has1 = sources & ChannelADC1;
    const bool has2 = sources & ChannelADC2;
    const bool hasCounter = sources & ChannelCounter;
    const bool hasFrequency = sources & ChannelFrequency;
    const int blockCount = (has1 ? 1 : 0) + (has2 ? 1 : 0) + (hasCounter ? 1 : 0) +
                           (hasFrequency ? 2 : 0);
    const int dataLength = packet.size() - 1;
    if (blockCount == 0) {
        // Nothing selected: only a bare flag byte fits.
        return;
    }
    // Example: ADC 1 and frequency (sources 65) make 3 words or 6 bytes per block, so a 13-byte
    // packet holds 2 blocks, with ADC 1 at bytes 1 and 7 and frequency at bytes 3 and 9.
    const int blockBytes = blockCount * 2;
    if (dataLength % blockBytes != 0)
        return;
    const int blocks = dataLength / blockBytes;
    const double period = m_sampling.samplePeriodSeconds();

    // Built anew for each packet to pick up the latest zero offsets, while the history behind the
    // pointer outlives the packet.
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc1(m_scale1, m_zero1, &m_adc1History);
    TarsilStreamInterpreterScaleSignedSpikeFilterOperator adc2(m_scale2, m_zero2, &m_adc2History);
    TarsilStreamInterpreterQuadOperator counter;
    // A scale of 1.0 leaves the values in counts, less the zero offset, for the calibrator.
    TarsilStreamInterpreterScaleSignedOperator counts1(1.0, m_zero1);
    TarsilStreamInterpreterScaleSignedOperator counts2(1.0, m_zero2);

    struct Slot
    {
        bool selected;
        int key;
        int words;
        TarsilIStreamInterpreterOperator* step;
        TarsilIStreamInterpreterOperator* calibration;
        int calibrationChannel;
    };
    // The row order is the order of the words within a block, because offset advances row by row;
    // a row without a step is read as a 32-bit period count.
    const Slot channelSlots[] = {
        {has1, ChannelADC1, 1, &adc1, &counts1, 0},
        {has2, ChannelADC2, 1, &adc2, &counts2, 1},
        {hasCounter, ChannelCounter, 1, &counter, nullptr, -1},
        {hasFrequency, ChannelFrequency, 2, nullptr, nullptr, -1},
    };

    int offset = 1;
    for (const Slot& slot : channelSlots) {
        if (!slot.selected)
            continue;
        const bool calibrate = m_pCalibrator && slot.calibration;
        QVector<double> x(blocks);
        QVector<double> y(blocks);
        QVector<double> counts;
        if (calibrate)
            counts.resize(blocks);
        for (int b = 0; b < blocks; ++b) {
            const int at = offset + b * blockBytes;
            x[b] = b * period + startTime;
            if (slot.step) {
                const quint16 word = wordAt(packet, at);
                y[b] = slot.step->apply(word);
                if (calibrate)
                    counts[b] = slot.calibration->apply(word);
            } else {
                const double count = double(longAt(packet, at));
                // The count is a whole number, so this tests for zero and avoids the division:
                // 32000 gives 1000 Hz, 0 gives 0 Hz.
                y[b] = count > 0.9 ? FrequencyClock / count : 0.0;
            }
        }
        if (calibrate)
            m_pCalibrator->addCalibrationSamples(slot.calibrationChannel, counts, y);
        out.setX(slot.key, x);
        out.setY(slot.key, y);
        out.setStartOffset(slot.key, 0.0);
        offset += slot.words * 2;
    }
    // One period past the last sample: 2 blocks of 0.001 s from 0.5 s lie at 0.5 and 0.501 and end
    // at 0.502.
    out.setEndTime(blocks * period + startTime);
}

void Tarsil_II_StreamInterpreter::interpretStopwatch(StreamData& out, const QByteArray& packet)
{
    const int dataLength = packet.size() - 1;
    if (dataLength % 4 != 0)
        return;
    const int entries = dataLength / 4;
    const double tick = Tarsil_II_DriverStopwatch::tickSeconds();
    QVector<double> x(entries);
    QVector<double> y(entries);
    double lastTime = 0.0;
    for (int e = 0; e < entries; ++e) {
        // Numbering continues across packets: after one with 3 entries, the next starts at 3.
        y[e] = double(m_entryCounter++);
        // The stamp is used as it stands, without adding a packet start time: 32000000 ticks of
        // 31.25 ns are 1 s.
        lastTime = double(longAt(packet, 1 + 4 * e)) * tick;
        x[e] = lastTime;
    }
    out.setX(ChannelStopwatch, x);
    out.setY(ChannelStopwatch, y);
    out.setStartOffset(ChannelStopwatch, 0.0);
    out.setEndTime(lastTime);
}
