#pragma once

// One second-order IIR section, run as a single channel in direct form II:
//
//     w[n] = x[n] - a1*w[n-1] - a2*w[n-2] + v[n]
//     y[n] = b0*w[n] + b1*w[n-1] + b2*w[n-2]
//
// v[n] is a tiny signal of alternating sign (+-1e-8) that keeps the state out of the
// denormal range when the input decays to zero; it is part of the state, so a run split
// into several calls gives exactly the result of one call.
class FilterBiquad
{
public:
    // A pass-through section (b0 = 1, everything else 0).
    FilterBiquad();
    FilterBiquad(double b0, double b1, double b2, double a1, double a2);

    // Filters n values in place, continuing from the current state.
    void process(double* data, int n);
    double processOne(double x);

    // Zero state, as after construction.
    void reset();

    double b0() const { return m_b0; }
    double b1() const { return m_b1; }
    double b2() const { return m_b2; }
    double a1() const { return m_a1; }
    double a2() const { return m_a2; }

private:
    double m_b0, m_b1, m_b2;
    double m_a1, m_a2;
    double m_w1, m_w2;        // w[n-1], w[n-2]
    double m_antiDenormal;    // flips sign before each sample
};
