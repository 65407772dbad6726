#include "plot/PlotScaleOffsetStaticPostProcessor.h"

#include <cmath>
#include <cstdint>
#include <limits>

PlotScaleOffsetStaticPostProcessor::PlotScaleOffsetStaticPostProcessor(int divisor, double scale,
                                                                       double offset, double gain)
    : m_divisor(divisor), m_scale(scale), m_offset(offset), m_gain(gain)
{
}

double PlotScaleOffsetStaticPostProcessor::divide(double value, int divisor)
{
    // A divisor below 1 has no meaning here (scripts allow 1 and more) and would divide by
    // zero: such a stage leaves the value as it is.
    if (divisor < 1)
        return value;
    // NaN and infinities are no integers: they pass unchanged.
    if (!std::isfinite(value))
        return value;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int32_t>::min())
        && t <= double(std::numeric_limits<int32_t>::max())) {
        int64_t n = int64_t(t);
        if (n < 0)
            n = n + 1 - divisor;
        return double(n / divisor);
    }
    // Beyond 32 bits no cast: the same floor division in floating point.
    return std::floor(t / divisor);
}

void PlotScaleOffsetStaticPostProcessor::process(QVector<Sample>& samples)
{
    const bool dividing = m_divisor != 1;
    for (Sample& s : samples) {
        double v = dividing ? divide(s.y, m_divisor) : s.y;
        s.y = (v * m_scale + m_offset) * m_gain;
    }
}
