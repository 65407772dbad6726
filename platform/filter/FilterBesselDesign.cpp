#include "filter/FilterBesselDesign.h"

#include <cmath>

namespace {

double factorial(int n)
{
    double r = 1.0;
    for (int i = 2; i <= n; ++i)
        r *= i;
    return r;
}

// |H(z)| of b0 + b1 z^-1 + b2 z^-2 over 1 + a1 z^-1 + a2 z^-2 at z = e^{j w}.
double magnitude(double b0, double b1, double b2, double a1, double a2, double w)
{
    const std::complex<double> zi = std::polar(1.0, -w);
    const std::complex<double> zi2 = zi * zi;
    const std::complex<double> num = b0 + b1 * zi + b2 * zi2;
    const std::complex<double> den = 1.0 + a1 * zi + a2 * zi2;
    return std::abs(num / den);
}

} // namespace

double FilterBesselDesign::reverseBesselCoefficient(int k, int n)
{
    return factorial(2 * n - k) / (std::pow(2.0, n - k) * factorial(k) * factorial(n - k));
}

void FilterBesselDesign::prototypePoles(std::complex<double>& p1, std::complex<double>& p2)
{
    // c2 s^2 + c1 s + c0 = 0, solved as a complex quadratic.
    const double c0 = reverseBesselCoefficient(0, 2);
    const double c1 = reverseBesselCoefficient(1, 2);
    const double c2 = reverseBesselCoefficient(2, 2);
    const std::complex<double> root = std::sqrt(std::complex<double>(c1 * c1 - 4.0 * c2 * c0, 0.0));
    p1 = (-c1 + root) / (2.0 * c2);
    p2 = (-c1 - root) / (2.0 * c2);
}

FilterBiquad FilterBesselDesign::lowPass(double cutoffHz, double sampleRateHz)
{
    return design(false, cutoffHz, sampleRateHz);
}

FilterBiquad FilterBesselDesign::highPass(double cutoffHz, double sampleRateHz)
{
    return design(true, cutoffHz, sampleRateHz);
}

FilterBiquad FilterBesselDesign::design(bool highPass, double cutoffHz, double sampleRateHz)
{
    const double fc = cutoffHz / sampleRateHz;
    if (!std::isfinite(fc) || !(fc > 0.0) || !(fc < 0.5))
        return FilterBiquad();

    const double w = std::tan(M_PI * fc);
    std::complex<double> p1, p2;
    prototypePoles(p1, p2);

    // The two prototype poles are a conjugate pair, so one of them gives the denominator.
    std::complex<double> z;
    if (highPass)
        z = (p1 + w) / (p1 - w);
    else
        z = (1.0 + w * p1) / (1.0 - w * p1);
    const double a1 = -2.0 * z.real();
    const double a2 = std::norm(z);

    // Double zero at -1 (low-pass) or +1 (high-pass).
    double b0 = 1.0;
    double b1 = highPass ? -2.0 : 2.0;
    double b2 = 1.0;
    const double normalW = highPass ? M_PI : 0.0;
    const double scale = 1.0 / magnitude(b0, b1, b2, a1, a2, normalW);
    b0 *= scale;
    b1 *= scale;
    b2 *= scale;
    return FilterBiquad(b0, b1, b2, a1, a2);
}
