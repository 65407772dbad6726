/*
 * Adds up samples per channel and turns a complete sum into a mean.
 */
#include "frontend/calibration/CalibrationSums.h"

#include <cmath>

void CalibrationSums::clear()
{
    m_sums.clear();
    m_counts.clear();
}

void CalibrationSums::add(int channel, const QVector<double>& values)
{
    double sum = std::trunc(m_sums.value(channel, 0.0));
    for (double value : values) {
        // Truncated after each value, not once at the end: 1.6 and 1.6 give 1, then 2, not 3.
        sum = std::trunc(sum + value);
    }
    m_sums[channel] = sum;
    m_counts[channel] += values.size();
}

QString CalibrationSums::mean(int channel, int expected, double* mean) const
{
    const int n = count(channel);
    if (n == 0 || expected <= 0)
        return QStringLiteral("The measurement delivered no samples.");
    // Checked first, as dividing a short sum by expected would give too small a mean.
    if (n < expected)
        return QStringLiteral("The measurement ended after %1 of %2 samples.").arg(n).arg(expected);
    const double value = sum(channel) / expected;
    if (!std::isfinite(value))
        return QStringLiteral("The measurement gave no usable mean.");
    *mean = value;
    return QString();
}
