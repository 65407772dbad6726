// What the inputs of a simulated Tarsil I or Tarsil II measure: the instrument's own outputs,
// wired back to its inputs as on a test bench.
#pragma once

#include "sim/FtdiSimPulseOutput.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimWaveform.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <memory>

// The wiring:
// - Tarsil I: ADC 1 sees the signal generator, ADC 2 the PWM output's mean level (a PWM output
//   behind a low-pass filter, or the digital output's 0 or 5 V); every counter counts the PWM
//   output's rising edges (a PWM frequency of 1 kHz: the instrument has no setting for it).
// - Tarsil II: ADC 1 sees signal generator 1, ADC 2 signal generator 2; the event counter
//   counts the rising edges of PWM output 1, the frequency input measures PWM output 2.
//
// A signal generator's value at a sample is its waveform (DC, ramp, sine; a Tarsil II sweep
// steps from its start to its stop over the run's samples) at the sample's time, the sample
// index times the sample period, so that a pass starts at the waveform's start; its output
// stays within +/-5 V. An ADC word is that voltage converted back through the calibration block
// the instrument holds at the start of the run (for the run's input range, sample period and,
// on a Tarsil II, low-pass setting): the program, converting with the same block, shows the
// generator's voltage. The word stays within the ADC's span (12 bits, and on a Tarsil II times
// the samples its longer periods add up), so an input driven beyond its range clips there. The
// PWM outputs follow the command set's writes as they come (FtdiSimTarsilCommands::setObserver)
// on the bus's clock; counters count from the last clear command or, on a Tarsil II whose run
// asks for it, from the start of the run.
//
// The generator trims, the low-pass filters and the DC blocking of a Tarsil II are not
// simulated. Thread-safe: the command handlers tell it of writes and the streaming thread asks
// it for samples.
class FtdiSimTarsilInputs : public std::enable_shared_from_this<FtdiSimTarsilInputs>
{
public:
    enum Family { TarsilI = 1, TarsilII = 2 };

    typedef std::shared_ptr<FtdiSimTarsilInputs> Ptr;
    // The raw word of a channel key at a sample index of the pass (as FtdiSimTarsilStreamer
    // asks for it).
    typedef std::function<quint32(int key, int index)> SampleSource;

    // The inputs of the instrument whose blocks the command set keeps; they observe its
    // writes from now on.
    static Ptr create(Family family, const FtdiSimTarsilCommands::Ptr& commands);

    // The samples of a sampling run started at nowMs (bus clock) with this setup block. With
    // offsetSums (Tarsil II: the zero sums the run's offset packets report), the words are made
    // for those zero offsets instead of the calibration block's.
    SampleSource runSource(const QByteArray& sampling, qint64 nowMs, const qint32* offsetSums = nullptr);

    // The calibration block of a simulated instrument as it comes from the factory: every input
    // a little off the nominal scale and zero.
    static QByteArray factoryCalibration(Family family);

    // A write or action command the command set accepted.
    void accepted(quint8 command, const QByteArray& payload);

private:
    struct Run;
    struct Generator
    {
        QByteArray block; // the block the waveform was decoded from
        FtdiSimWaveform waveform;
        bool sweep = false;
        double sweepStart = 0.0;
        double sweepSpan = 0.0;
    };

    FtdiSimTarsilInputs(Family family, const FtdiSimTarsilCommands::Ptr& commands);

    quint32 sample(const Run& run, int key, int index);
    // The generator's voltage at sample index of the run (lock held).
    double generatorVolts(int generator, const Run& run, int index);
    void applyPwmBlock(int output, const QByteArray& block, qint64 nowMs);
    void clearCounters(int keys, qint64 nowMs);

    const Family m_family;
    const FtdiSimTarsilCommands::Ptr m_commands;
    QMutex m_mutex;
    Generator m_generators[2];
    FtdiSimPulseOutput m_pwm[2];
    // The edge count of PWM output 1 when each counter (keys 4, 8, 16) was last cleared.
    quint64 m_counterBase[3] = {0, 0, 0};
};
