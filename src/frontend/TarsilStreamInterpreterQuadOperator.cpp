/*
 * Widens the word to double without sign, scale or offset.
 */
#include "frontend/TarsilStreamInterpreterQuadOperator.h"

double TarsilStreamInterpreterQuadOperator::apply(quint16 raw)
{
    return double(raw);
}
