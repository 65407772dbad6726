/*
 * Applies a fixed scale and offset to words read as signed counts: 0xFFFF counts as -1, so offset
 * 1 and scale 2 give -4.
 */
#include "frontend/TarsilStreamInterpreterScaleSignedOperator.h"

TarsilStreamInterpreterScaleSignedOperator::TarsilStreamInterpreterScaleSignedOperator(double scale,
                                                                                       double offset)
    : m_scale(scale), m_offset(offset)
{
}

double TarsilStreamInterpreterScaleSignedOperator::apply(quint16 raw)
{
    return convert(raw, m_scale, m_offset);
}
