#pragma once

#include <QtGlobal>

// A PWM output of a simulated instrument that can also serve as a digital output, followed in
// time (milliseconds on the simulated bus's clock), as the instrument's own inputs see it when
// the output is wired to them:
// - an analog input behind a low-pass filter sees its mean level: the duty cycle's share of the
//   high level while it pulses, the high level or 0 V as a digital output;
// - a counter input counts its rising edges: the PWM frequency's worth per second while it
//   pulses (a duty cycle strictly between 0 and 100 %), one per switch from low to high as a
//   digital output (an owner clears a counter by taking the count of the moment as its zero);
// - a frequency input measures its frequency: the PWM frequency while it pulses, the rate of
//   its last two rising edges while it is switched at that rate, otherwise 0.
// A plain value, not thread-safe: its owner guards it.
class FtdiSimPulseOutput
{
public:
    // A low output of the high level given, PWM frequency frequency (Hz).
    explicit FtdiSimPulseOutput(double highVolts = 5.0, double frequency = 1000.0)
        : m_highVolts(highVolts), m_frequency(frequency)
    {
    }

    // PWM at the duty cycle (%), from nowMs on. A duty cycle of 0 or 100 % (or a PWM frequency
    // of 0) holds the output low or high.
    void setPwm(int dutyPercent, qint64 nowMs);
    // The PWM frequency (Hz), from nowMs on; the output keeps its mode.
    void setFrequency(double frequency, qint64 nowMs);
    // A digital level, from nowMs on.
    void setLevel(bool high, qint64 nowMs);

    bool isPulsing() const;
    double meanVolts() const;
    // Rising edges counted up to atMs (not before the last change).
    quint64 risingEdges(qint64 atMs) const;
    double frequencyAt(qint64 atMs) const;

private:
    // Adds the edges of the pulsing since the last change up to nowMs.
    void advance(qint64 nowMs);
    // The steady level after a change from nowMs on, given whether the output pulsed before.
    void holdLevel(bool high, bool wasPulsing, qint64 nowMs);

    double m_highVolts;
    double m_frequency;
    bool m_pwmMode = false;
    int m_duty = 0;
    bool m_level = false; // while not pulsing
    double m_edges = 0.0;
    qint64 m_sinceMs = 0;
    qint64 m_lastRiseMs = -1;
    qint64 m_previousRiseMs = -1;
};
