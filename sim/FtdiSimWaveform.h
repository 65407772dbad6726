#pragma once

// A signal that a simulated instrument generates on one of its outputs: a DC level, or a
// periodic shape at a frequency with an amplitude around an offset. Used by the simulated
// instruments to work out what their inputs, wired to their own outputs, see at a moment.
//
//     sine      offset + amplitude x sin(2 pi f t)
//     triangle  offset + amplitude x a triangle that rises from 0 at t = 0, between -1 and +1
//     sawtooth  offset + amplitude x a rise from -1 to +1 over each period
//     ramp      offset + amplitude x a rise from 0 to 1 over each period (a Tarsil "ramp")
//
// A frequency of 0 or less leaves the shape at its value of t = 0. A plain value.
class FtdiSimWaveform
{
public:
    enum Shape { DC, Sine, Triangle, Sawtooth, Ramp };

    FtdiSimWaveform() = default;
    FtdiSimWaveform(Shape shape, double frequency, double amplitude, double offset)
        : m_shape(shape), m_frequency(frequency), m_amplitude(amplitude), m_offset(offset)
    {
    }

    static FtdiSimWaveform dc(double level) { return FtdiSimWaveform(DC, 0.0, 0.0, level); }

    Shape shape() const { return m_shape; }
    double frequency() const { return m_frequency; }
    double amplitude() const { return m_amplitude; }
    double offset() const { return m_offset; }

    // The value seconds after the start of the waveform.
    double at(double seconds) const;

private:
    Shape m_shape = DC;
    double m_frequency = 0.0;
    double m_amplitude = 0.0;
    double m_offset = 0.0;
};
