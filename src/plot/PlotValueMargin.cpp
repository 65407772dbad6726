/*
 * Widens a data range for its axis: 0 to 10 becomes -0.3 to 10.3 on a linear axis.
 */
#include "plot/PlotValueMargin.h"

#include <cmath>

QCPRange PlotValueMargin::around(const QCPAxis* axis, double lower, double upper)
{
    if (axis && axis->scaleType() == QCPAxis::stLogarithmic) {
        if (!(lower > 0.0) || !(upper > lower))
            return QCPRange(lower, upper);
        // For 1 to 100 the factor is 100^0.03, about 1.148, giving about 0.871 to 114.8.
        const double factor = std::pow(upper / lower, Fraction);
        if (!std::isfinite(factor))
            return QCPRange(lower, upper);
        return QCPRange(lower / factor, upper * factor);
    }
    const double margin = (upper - lower) * Fraction;
    // Empty, inverted and non-finite ranges come back unchanged.
    if (!std::isfinite(margin) || margin <= 0.0)
        return QCPRange(lower, upper);
    return QCPRange(lower - margin, upper + margin);
}
