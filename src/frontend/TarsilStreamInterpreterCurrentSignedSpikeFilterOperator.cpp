/*
 * Turns a raw word into a compensated current: the signed, scaled value goes through the running
 * median, then the quotient of the last compensation set and the divisor is taken off.
 */
#include "frontend/TarsilStreamInterpreterCurrentSignedSpikeFilterOperator.h"

#include "frontend/TarsilStreamInterpreterMedian.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"

TarsilStreamInterpreterCurrentSignedSpikeFilterOperator::TarsilStreamInterpreterCurrentSignedSpikeFilterOperator(
    double scale, double offset, double divisor, QVector<double>* history)
    : m_scale(scale), m_offset(offset), m_divisor(divisor), m_compensation(0.0), m_pHistory(history)
{
    Q_ASSERT(m_pHistory);
}

double TarsilStreamInterpreterCurrentSignedSpikeFilterOperator::apply(quint16 raw)
{
    const double median = TarsilStreamInterpreterMedian::step(
        *m_pHistory, TarsilStreamInterpreterScaleSignedOperator::convert(raw, m_scale, m_offset));
    // Subtracted after the median, so the history holds uncompensated values.
    return median - m_compensation / m_divisor;
}
