#pragma once

#include "filter/FilterBiquad.h"

#include <complex>

// Second-order Bessel designs, as digital biquads.
//
// The analog prototype is the reverse Bessel polynomial of order 2, s^2 + 3s + 3, whose
// roots are the prototype poles, used as they are (no -3 dB renormalisation: the
// prototype has unit group delay at DC). The poles are moved to the digital plane by the
// bilinear transform with pre-warping at cutoff / sampleRate:
//   low-pass:  z = (1 + W p) / (1 - W p),        zeros at z = -1
//   high-pass: z = (p + W) / (p - W),            zeros at z = +1
// with W = tan(pi * cutoff / sampleRate). The numerator is then scaled so that the gain is
// exactly 1 at DC (low-pass) or at the Nyquist frequency (high-pass).
//
// A design whose cut-off is not strictly between 0 and half the sample rate (or is not a
// finite number) cannot be made; it yields a pass-through section.
class FilterBesselDesign
{
public:
    static FilterBiquad lowPass(double cutoffHz, double sampleRateHz);
    static FilterBiquad highPass(double cutoffHz, double sampleRateHz);

    // The two analog prototype poles (roots of the reverse Bessel polynomial of order 2).
    static void prototypePoles(std::complex<double>& p1, std::complex<double>& p2);

    // The reverse Bessel polynomial coefficient of s^k for order n:
    // (2n-k)! / (2^(n-k) k! (n-k)!).
    static double reverseBesselCoefficient(int k, int n);

private:
    static FilterBiquad design(bool highPass, double cutoffHz, double sampleRateHz);
};
