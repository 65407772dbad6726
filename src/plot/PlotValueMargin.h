// The room left between a value axis's data range and the plot's frame: a range that the plot
// computes or is given (a fixed or default range, the automatic range of the data) is widened by
// a small part of its span on each side before it goes to the axis, so that a trace at the edge
// of the range, a constant signal at a fixed limit for example, is not drawn on the frame.
#pragma once

#include <qcustomplot.h>

class PlotValueMargin
{
public:
    // Part of the span added below and above (of the decades, on a logarithmic axis).
    static constexpr double Fraction = 0.03;

    // The range of axis for the data range lower to upper.
    static QCPRange around(const QCPAxis* axis, double lower, double upper);
};
