/*
 * Converts a word and feeds it to the median step, which also records it in the history. That
 * history is not owned here and must outlive the operator. After 1 and 1, a spike of 9 still
 * returns 1.
 */
#include "frontend/TarsilStreamInterpreterScaleSignedSpikeFilterOperator.h"

#include "frontend/TarsilStreamInterpreterMedian.h"
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"

TarsilStreamInterpreterScaleSignedSpikeFilterOperator::TarsilStreamInterpreterScaleSignedSpikeFilterOperator(
    double scale, double offset, QVector<double>* history)
    : m_scale(scale), m_offset(offset), m_pHistory(history)
{
    Q_ASSERT(m_pHistory);
}

double TarsilStreamInterpreterScaleSignedSpikeFilterOperator::apply(quint16 raw)
{
    return TarsilStreamInterpreterMedian::step(
        *m_pHistory, TarsilStreamInterpreterScaleSignedOperator::convert(raw, m_scale, m_offset));
}
