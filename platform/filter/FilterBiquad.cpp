/*
 * Filters samples through one second-order section whose two delays and alternating offset carry
 * over between calls until reset().
 */
#include "filter/FilterBiquad.h"

namespace {
const double kAntiDenormal = 1e-8;
}

FilterBiquad::FilterBiquad() : FilterBiquad(1.0, 0.0, 0.0, 0.0, 0.0) {}

FilterBiquad::FilterBiquad(double b0, double b1, double b2, double a1, double a2)
    : m_b0(b0), m_b1(b1), m_b2(b2), m_a1(a1), m_a2(a2)
{
    reset();
}

void FilterBiquad::reset()
{
    m_w1 = 0.0;
    m_w2 = 0.0;
    m_antiDenormal = kAntiDenormal;
}

double FilterBiquad::processOne(double x)
{
    // Flipped before use, so the first sample after reset() gets -1e-8.
    m_antiDenormal = -m_antiDenormal;
    const double w = x - m_a1 * m_w1 - m_a2 * m_w2 + m_antiDenormal;
    const double y = m_b0 * w + m_b1 * m_w1 + m_b2 * m_w2;
    // Oldest first; the other order would put w in both delays.
    m_w2 = m_w1;
    m_w1 = w;
    return y;
}

void FilterBiquad::process(double* data, int n)
{
    for (int i = 0; i < n; ++i)
        data[i] = processOne(data[i]);
}
