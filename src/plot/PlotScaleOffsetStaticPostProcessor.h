#pragma once

#include "plot/PlotIPostProcessor.h"

// value = (floor(trunc(value) / divisor) * scale + offset) * gain; the division only when
// the divisor is not 1.
class PlotScaleOffsetStaticPostProcessor : public PlotIPostProcessor
{
public:
    PlotScaleOffsetStaticPostProcessor(int divisor, double scale, double offset, double gain);

    void process(QVector<Sample>& samples) override;
    bool isIncremental() const override { return true; }

    // The integer step on its own: floor division of the value truncated towards zero.
    static double divide(double value, int divisor);

private:
    int m_divisor;
    double m_scale;
    double m_offset;
    double m_gain;
};
