/*
 * Reduces the time to a phase within one period, maps that to a unit value by shape, then scales
 * it by the amplitude and adds the offset.
 */
#include "sim/FtdiSimWaveform.h"

#include <cmath>

double FtdiSimWaveform::at(double seconds) const
{
    if (m_shape == DC)
        return m_offset;
    // The phase in periods, from 0 up to (not including) 1.
    const double cycles = m_frequency > 0.0 ? m_frequency * seconds : 0.0;
    const double phase = cycles - std::floor(cycles);
    double unit = 0.0;
    switch (m_shape) {
    case Sine:
        unit = std::sin(2.0 * M_PI * phase);
        break;
    case Triangle:
        // Phases 0.25, 0.5 and 0.75 give 1, 0 and -1.
        unit = phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0;
        break;
    case Sawtooth:
        unit = 2.0 * phase - 1.0;
        break;
    case Ramp:
        unit = phase;
        break;
    case DC:
        break;
    }
    return m_offset + m_amplitude * unit;
}
