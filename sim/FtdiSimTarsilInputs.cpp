/*
 * Computes the raw words that a simulated Tarsil would sample if its own outputs were wired to its
 * inputs. The constructor takes over the PWM state from the command set, and accepted() follows
 * later writes through the observer. runSource() freezes a run's setup and calibration into a
 * function that returns the word for a channel key and sample index. Generator blocks are read
 * only when a sample needs them. The PWM outputs, counter bases and generators are shared by all
 * runs and guarded by m_mutex.
 */
#include "sim/FtdiSimTarsilInputs.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "settings/VariantConversion.h"
#include "sim/FtdiSimBus.h"

#include <QMutexLocker>

#include <cmath>
#include <limits>

namespace {

// Command codes: Tarsil I, then Tarsil II.
const quint8 T1ReadDAC = 0x43;
const quint8 T1ReadPWM = 0x42;
const quint8 T1ReadUserData = 0x44;
const quint8 T1ClearCounters = 0x22;
const quint8 T1WritePWM = 0x23;
const quint8 T2ReadDAC[2] = {0x45, 0x46};
const quint8 T2ReadPWMFrequency = 0x42;
const quint8 T2ReadPWM[2] = {0x43, 0x44};
const quint8 T2ReadUserData = 0x48;
const quint8 T2WritePWMFrequency = 0x22;
const quint8 T2WritePWM[2] = {0x23, 0x24};
const quint8 T2ClearCounters = 0x2B;

// Each value is both the key that sample() is asked for and the bit that clears this counter in a
// mask.
const int CounterKeys[3] = {4, 8, 16};
const int AdcSpan = 2048; // a 12-bit conversion: -2048 to 2047
const double GeneratorLimit = 5.0;
const double TarsilIPwmFrequency = 1000.0;
const double FrequencyClock = 32000000.0;
const int PwmModeBits = 6;
const int PwmMode = 2;

// The signed ADC word of volts through a conversion of voltsPerCount and zero (counts), within
// span conversions' worth of counts.
quint32 adcWord(double volts, double voltsPerCount, double zero, int span)
{
    // Without a usable scale only the zero is left. 1 V at 0.004882 V per count with a zero of 3.5
    // gives 208.33, which is rounded to 208.
    double counts = voltsPerCount > 0.0 ? volts / voltsPerCount + zero : zero;
    counts = qBound(double(-span), std::round(counts), double(span - 1));
    // A span widened by oversampling can pass 16 bits, so the word is held to its signed field as
    // well.
    counts = qBound(-32768.0, counts, 32767.0);
    // The sign stays within the low 16 bits: -1 becomes 65535, not a 32-bit value with all bits
    // set.
    return quint16(qint16(int(counts)));
}

} // namespace

// What one run needs for its samples, copied into the source function. The pass is held by pointer
// so that every copy of that function sees the same start time, and so that it can change although
// the captured run is const.
struct FtdiSimTarsilInputs::Run
{
    // When the pass of the samples asked for started: a pass that a Tarsil II repeats by
    // itself starts anew at sample 0.
    struct Pass
    {
        qint64 startMs = 0;
        int lastIndex = -1;
    };

    double period = 0.001;
    int count = 0;
    std::shared_ptr<Pass> pass = std::make_shared<Pass>();
    double voltsPerCount[2] = {0.0, 0.0};
    double zero[2] = {0.0, 0.0};
    int span = AdcSpan;
};

FtdiSimTarsilInputs::Ptr FtdiSimTarsilInputs::create(Family family, const FtdiSimTarsilCommands::Ptr& commands)
{
    const Ptr inputs(new FtdiSimTarsilInputs(family, commands));
    // The observer holds a weak link, so the command set does not keep the inputs alive; once they
    // are gone, its notices have no effect.
    const std::weak_ptr<FtdiSimTarsilInputs> weak = inputs;
    commands->setObserver([weak](quint8 command, const QByteArray& payload) {
        if (const Ptr strong = weak.lock())
            strong->accepted(command, payload);
    });
    return inputs;
}

FtdiSimTarsilInputs::FtdiSimTarsilInputs(Family family, const FtdiSimTarsilCommands::Ptr& commands)
    : m_family(family), m_commands(commands)
{
    // Starts from the stored blocks, so commands accepted before the inputs existed still count.
    // No lock is needed, as create() sets the observer only after construction.
    const qint64 now = FtdiSimBus::clockMs();
    if (m_family == TarsilI) {
        m_pwm[0] = FtdiSimPulseOutput(5.0, TarsilIPwmFrequency);
        applyPwmBlock(0, m_commands->block(T1ReadPWM), now);
    } else {
        const double frequency = quint32(readUInt32LE(m_commands->block(T2ReadPWMFrequency), 0));
        for (int output = 0; output < 2; ++output) {
            m_pwm[output] = FtdiSimPulseOutput(5.0, frequency);
            applyPwmBlock(output, m_commands->block(T2ReadPWM[output]), now);
        }
    }
}

// Sets one output from its block, of which only the first two bytes matter: flags and duty. Apart
// from the constructor, the caller must hold m_mutex.
void FtdiSimTarsilInputs::applyPwmBlock(int output, const QByteArray& block, qint64 nowMs)
{
    if (block.size() < 2)
        return;
    const int flags = quint8(block.at(0));
    const int duty = quint8(block.at(1));
    FtdiSimPulseOutput& pwm = m_pwm[output];
    if (m_family == TarsilI) {
        // Flags 3 masked with 6 give 2, a PWM output; flags 1 give 0, a steady output whose level
        // is bit 0.
        if ((flags & PwmModeBits) == PwmMode)
            pwm.setPwm(duty, nowMs);
        else
            pwm.setLevel(flags & 1, nowMs);
        return;
    }
    // Tarsil II: bit 7 marks a timed output whose timer does not run, with its state inverted.
    const bool timed = flags & 0x80;
    // The timed bit overrides the PWM mode. Flags 0x83 give a low level and 0x82 a high one, as
    // bit 0 is inverted.
    if ((flags & PwmModeBits) == PwmMode && !timed)
        pwm.setPwm(duty, nowMs);
    else
        pwm.setLevel(bool(flags & 1) != timed, nowMs);
}

void FtdiSimTarsilInputs::clearCounters(int keys, qint64 nowMs)
{
    // All three counters count the rising edges of output 0. Clearing one stores the present count
    // as its base, which sample() subtracts, so the others keep their values. A mask of 20 clears
    // the counters of keys 4 and 16.
    const quint64 edges = m_pwm[0].risingEdges(nowMs);
    for (int k = 0; k < 3; ++k) {
        if (keys & CounterKeys[k])
            m_counterBase[k] = edges;
    }
}

void FtdiSimTarsilInputs::accepted(quint8 command, const QByteArray& payload)
{
    const qint64 now = FtdiSimBus::clockMs();
    // Runs as the command set's observer, so the set's own lock is already free; taking m_mutex
    // here can't block against a sample that is reading a block.
    QMutexLocker lock(&m_mutex);
    if (m_family == TarsilI) {
        if (command == T1WritePWM)
            applyPwmBlock(0, payload, now);
        else if (command == T1ClearCounters && !payload.isEmpty())
            clearCounters(quint8(payload.at(0)), now);
        return;
    }
    // One frequency block serves both outputs.
    if (command == T2WritePWMFrequency && payload.size() == 4) {
        for (FtdiSimPulseOutput& pwm : m_pwm)
            pwm.setFrequency(quint32(readUInt32LE(payload, 0)), now);
    } else if (command == T2WritePWM[0] || command == T2WritePWM[1]) {
        applyPwmBlock(command == T2WritePWM[0] ? 0 : 1, payload, now);
    } else if (command == T2ClearCounters) {
        // This command has no payload to choose from, so it clears the counter of key 16 only.
        clearCounters(16, now);
    }
}

FtdiSimTarsilInputs::SampleSource FtdiSimTarsilInputs::runSource(const QByteArray& sampling, qint64 nowMs,
                                                                 const qint32* offsetSums)
{
    Run run;
    // The sample times count from here until sample() sees a Tarsil II pass repeat.
    run.pass->startMs = nowMs;
    if (m_family == TarsilI) {
        typedef Tarsil_I_DriverSampling S;
        const S setup(sampling);
        run.period = setup.samplePeriodSeconds();
        run.count = variantToInt(setup.value(S::SampleCount));
        const int range = variantToInt(setup.value(S::ADCRange));
        const int period = variantToInt(setup.value(S::SamplePeriod));
        // The calibration is read once, so a block written during the run takes effect with the
        // next one. The generators, in contrast, follow a write at once.
        const Tarsil_I_DriverUserData calibration(m_commands->block(T1ReadUserData));
        for (int channel = 0; channel < 2; ++channel) {
            run.voltsPerCount[channel] = calibration.scaleCorrection(channel, range, period);
            run.zero[channel] = calibration.zeroOffset(channel, range, period);
        }
    } else {
        typedef Tarsil_II_DriverSampling S;
        typedef Tarsil_II_DriverUserData::CalibrationKey Key;
        const S setup(sampling);
        run.period = setup.samplePeriodSeconds();
        run.count = variantToInt(setup.value(S::SampleCount));
        const int period = variantToInt(setup.value(S::SamplePeriod));
        const double factor = Tarsil_II_DriverUserData::oversamplingFactor(period);
        // Oversampling raises the counts for the same voltage, so the range grows by the same
        // factor.
        run.span = int(AdcSpan * factor);
        const Tarsil_II_DriverUserData calibration(m_commands->block(T2ReadUserData));
        const Key keys[2] = {Key(0, variantToInt(setup.value(S::ADC1Range)), period, setup.value(S::LP1Filter).toBool()),
                             Key(1, variantToInt(setup.value(S::ADC2Range)), period, setup.value(S::LP2Filter).toBool())};
        for (int channel = 0; channel < 2; ++channel) {
            run.voltsPerCount[channel] = calibration.voltsPerCount(keys[channel]);
            run.zero[channel] = offsetSums ? offsetSums[channel] * factor / 20000.0
                                           : calibration.zeroOffset(keys[channel]);
        }
        if (setup.value(S::ClearCounter).toBool()) {
            // Locked only for this step, because clearCounters() changes state that other runs and
            // accepted() use too.
            QMutexLocker lock(&m_mutex);
            clearCounters(16, nowMs);
        }
    }
    // The source keeps the inputs alive for as long as it is held.
    const Ptr self = shared_from_this();
    return [self, run](int key, int index) { return self->sample(run, key, index); };
}

double FtdiSimTarsilInputs::generatorVolts(int generator, const Run& run, int index)
{
    const quint8 readCommand = m_family == TarsilI ? T1ReadDAC : T2ReadDAC[generator];
    Generator& g = m_generators[generator];
    // The caller holds m_mutex while block() takes the command set's lock. That order works
    // because the set releases its lock before it calls accepted().
    const QByteArray block = m_commands->block(readCommand);
    // Decoded again only after a change. A block that is not 7 bytes long leaves the generator as
    // it was.
    if (block != g.block && block.size() == 7) {
        // Tarsil I: shape (0 DC, 1 ramp, 2 sine), hertz, millivolts amplitude and offset;
        // Tarsil II: the same in half hertz, shape 3 a sweep with its span and start.
        g.block = block;
        const int shape = quint8(block.at(0));
        const double frequency = readUInt16LE(block, 1) * (m_family == TarsilI ? 1.0 : 0.5);
        const double offset = qint16(readUInt16LE(block, 5)) / 1000.0;
        g.sweep = m_family == TarsilII && shape == 3;
        // Bytes 3 and 4 are read twice: signed as the span, so that a sweep may run downwards, and
        // unsigned as the amplitude of the other shapes.
        g.sweepSpan = qint16(readUInt16LE(block, 3)) / 1000.0;
        g.sweepStart = offset;
        const double amplitude = readUInt16LE(block, 3) / 1000.0;
        const FtdiSimWaveform::Shape shapes[3] = {FtdiSimWaveform::DC, FtdiSimWaveform::Ramp, FtdiSimWaveform::Sine};
        g.waveform = FtdiSimWaveform(shape >= 0 && shape < 3 ? shapes[shape] : FtdiSimWaveform::DC, frequency,
                                     amplitude, offset);
    }
    double volts;
    // The sweep spreads over the samples of a pass and stops one step short of its full span. From
    // 1 V with a span of 2 V, sample 50 of 100 is at 2 V. A count of 0 leaves the start voltage.
    if (g.sweep)
        volts = g.sweepStart + (run.count > 0 ? g.sweepSpan * (index % run.count) / run.count : 0.0);
    else
        volts = g.waveform.at(index * run.period);
    return qBound(-GeneratorLimit, volts, GeneratorLimit);
}

quint32 FtdiSimTarsilInputs::sample(const Run& run, int key, int index)
{
    QMutexLocker lock(&m_mutex);
    Run::Pass& pass = *run.pass;
    // A Tarsil II asks for its samples in order, channel after channel, and only it repeats
    // its passes.
    if (m_family == TarsilII && index < pass.lastIndex)
        pass.startMs = FtdiSimBus::clockMs();
    pass.lastIndex = index;
    // The moment the sample belongs to, even if it is asked for later. Counters and frequency are
    // evaluated at this time: sample 500 at a period of 1 ms lies 500 ms after the start.
    const qint64 atMs = pass.startMs + qint64(std::llround(index * run.period * 1000.0));
    switch (key) {
    case 1:
        return adcWord(generatorVolts(0, run, index), run.voltsPerCount[0], run.zero[0], run.span);
    case 2: {
        const double volts = m_family == TarsilI ? m_pwm[0].meanVolts() : generatorVolts(1, run, index);
        return adcWord(volts, run.voltsPerCount[1], run.zero[1], run.span);
    }
    case 4:
    case 8:
    case 16: {
        const int k = key == 4 ? 0 : key == 8 ? 1 : 2;
        // The counter is 16 bits wide and wraps: 65537 edges since the last clear read as 1.
        return quint32((m_pwm[0].risingEdges(atMs) - m_counterBase[k]) & 0xFFFF);
    }
    case 64: {
        // The frequency input sees PWM output 1 and reports its period in clock ticks: 1000 Hz
        // gives 32000.
        const double frequency = m_pwm[1].frequencyAt(atMs);
        // An output that does not toggle would divide by zero, so it reads as 0.
        if (frequency <= 0.0)
            return 0;
        // Very low frequencies would exceed 32 bits, so the tick count is held at the largest
        // value.
        return quint32(qMin(std::round(FrequencyClock / frequency), double(std::numeric_limits<quint32>::max())));
    }
    default:
        return 0;
    }
}

// Builds a raw user data block and stores it nowhere; it counts for runs started after it has been
// placed in the command set.
QByteArray FtdiSimTarsilInputs::factoryCalibration(Family family)
{
    // Gains within a percent and a half of nominal, zeros a few counts off: what a calibrated
    // instrument stores.
    const double gains[2] = {1.012, 0.991};
    const double zeros[2] = {3.5, -2.0};
    if (family == TarsilI) {
        const double nominal[2] = {0.004882, 0.000610};
        Tarsil_I_DriverUserData calibration;
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                for (int periodClass = 0; periodClass < Tarsil_I_DriverUserData::PeriodClassCount; ++periodClass) {
                    // Channel 0 in range 0 gets 0.004882 * 1.012, about 0.004941 V per count, the
                    // same for each period class.
                    calibration.setScaleCorrection(channel, range, periodClass, nominal[range] * gains[channel]);
                    calibration.setZeroOffset(channel, range, periodClass, zeros[channel]);
                }
            }
        }
        return calibration.toRawData();
    }
    typedef Tarsil_II_DriverUserData::CalibrationKey Key;
    // Volts per count before the gain error: 2048 counts of the first range make 5 V, those of the
    // last 0.05 V.
    const double nominal[4] = {10.0 / 4096, 2.0 / 4096, 0.4 / 4096, 0.1 / 4096};
    Tarsil_II_DriverUserData calibration;
    for (int channel = 0; channel < 2; ++channel) {
        for (int range = 0; range < 4; ++range) {
            for (int period : Tarsil_II_DriverUserData::calibrationSamplePeriods()) {
                // Both filter settings get an entry, as the filter is part of the key that
                // runSource() looks up.
                for (bool lowPass : {false, true}) {
                    const Key key(channel, range, period, lowPass);
                    calibration.setScaleCorrection(key, nominal[range] * gains[channel]);
                    calibration.setZeroOffset(key, zeros[channel]);
                }
            }
        }
    }
    return calibration.toRawData();
}
