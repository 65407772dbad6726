#include "plot/PlotCsvText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

const int kDigits = 6; // significant digits

// Whether the value is exactly the 7-digit decimal n x 10^q (n from 1000000 to 9999999).
bool isExactly(double magnitude, std::int64_t n, int q)
{
    if (q >= 0) {
        // An integer; beyond 10^22 the odd part of n x 10^q does not fit a double's mantissa.
        if (q > 22 || magnitude != std::trunc(magnitude) || magnitude >= 1e30)
            return false;
        unsigned __int128 t = static_cast<unsigned __int128>(n);
        for (int i = 0; i < q; ++i)
            t *= 10;
        return static_cast<unsigned __int128>(magnitude) == t;
    }
    // n / 10^p is a binary fraction only when 5^p divides n (so p is at most 10).
    const int p = -q;
    if (p > 10)
        return false;
    std::int64_t five = 1;
    for (int i = 0; i < p; ++i)
        five *= 5;
    if (n % five != 0)
        return false;
    return magnitude == std::ldexp(double(n / five), -p);
}

// %g layout of the digits (no trailing zeros, at least one) with the decimal exponent of
// the first digit.
char* layout(char* out, bool negative, const char* digits, int count, int exponent)
{
    while (count > 1 && digits[count - 1] == '0')
        --count;
    if (negative)
        *out++ = '-';
    if (exponent < -4 || exponent >= kDigits) {
        *out++ = digits[0];
        if (count > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, std::size_t(count - 1));
            out += count - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e < 10)
            *out++ = '0';
        return std::to_chars(out, out + 8, e).ptr;
    }
    if (exponent < 0) {
        *out++ = '0';
        *out++ = '.';
        for (int i = 0; i < -exponent - 1; ++i)
            *out++ = '0';
        std::memcpy(out, digits, std::size_t(count));
        return out + count;
    }
    for (int i = 0; i <= exponent; ++i)
        *out++ = i < count ? digits[i] : '0';
    if (count > exponent + 1) {
        *out++ = '.';
        std::memcpy(out, digits + exponent + 1, std::size_t(count - exponent - 1));
        out += count - exponent - 1;
    }
    return out;
}

// The digits and the exponent of a text in scientific notation ("d.ddde+XX").
int splitScientific(const char* text, const char* end, char* digits, int& exponent)
{
    int count = 0;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    exponent = 0;
    if (p < end)
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    return count;
}

char* fromScientific(char* out, bool negative, const char* text, const char* end)
{
    char digits[24];
    int exponent = 0;
    const int count = splitScientific(text, end, digits, exponent);
    return layout(out, negative, digits, count, exponent);
}

typedef unsigned __int128 Wide;

int bitsOf(Wide v)
{
    const std::uint64_t high = std::uint64_t(v >> 64);
    if (high)
        return 128 - __builtin_clzll(high);
    const std::uint64_t low = std::uint64_t(v);
    return low ? 64 - __builtin_clzll(low) : 0;
}

const Wide* powersOfTen()
{
    static const struct Table
    {
        Wide p[39];
        Table()
        {
            p[0] = 1;
            for (int i = 1; i < 39; ++i)
                p[i] = p[i - 1] * 10;
        }
    } table;
    return table.p;
}

// The six significant digits of a normal positive double, exactly: the whole number of the
// value x 10^(5 - exponent) from 100000 to 999999, with a half rounded away from zero, and
// the decimal exponent of the first digit. False for magnitudes beyond what 128-bit whole
// numbers hold here (the caller then takes the slower way).
bool sixDigits(double magnitude, std::uint32_t& digits, int& exponent)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased = int(bits >> 52);
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const int e = biased - 1075; // magnitude = m x 2^e exactly
    const Wide* ten = powersOfTen();
    // floor(log10(2^(biased - 1023))): the exponent of the first digit, or one less
    int estimate = ((biased - 1023) * 78913) >> 18;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int s = kDigits - 1 - estimate;
        Wide q, r, divisor;
        if (s >= 0) {
            if (s > 22)
                return false;
            const Wide scaled = Wide(m) * ten[s];
            if (e >= 0) {
                if (bitsOf(scaled) + e > 127)
                    return false;
                q = scaled << e;
                r = 0;
                divisor = 1;
            } else {
                const int k = -e;
                if (k > 127)
                    return false;
                divisor = Wide(1) << k;
                q = scaled >> k;
                r = scaled & (divisor - 1);
            }
        } else {
            const int t = -s;
            if (t > 38)
                return false;
            Wide number;
            if (e >= 0) {
                if (64 - __builtin_clzll(m) + e > 127)
                    return false;
                number = Wide(m) << e;
                divisor = ten[t];
            } else {
                const int k = -e;
                if (bitsOf(ten[t]) + k > 127)
                    return false;
                number = m;
                divisor = ten[t] << k;
            }
            q = number / divisor;
            r = number % divisor;
        }
        if (q < 100000) {
            --estimate;
            continue;
        }
        if (q >= 1000000) {
            ++estimate;
            continue;
        }
        digits = std::uint32_t(q);
        if (r != 0 && 2 * r >= divisor)
            ++digits;
        exponent = estimate;
        if (digits == 1000000) {
            digits = 100000;
            ++exponent;
        }
        return true;
    }
    return false;
}

} // namespace

char* PlotCsvText::writeNumber(char* out, double value)
{
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return out + 3;
    }
    if (std::isinf(value)) {
        if (value < 0)
            *out++ = '-';
        std::memcpy(out, "inf", 3);
        return out + 3;
    }
    if (value == 0.0) {
        *out++ = '0';
        return out;
    }

    // The shortest text that reads back as the value: its digits decide the rounding to six
    // digits, except when it has exactly seven ending in 5. Then the value may lie a little
    // below, a little above or exactly on the half: only the exact half rounds differently
    // from printf (away from zero, not to even).
    const bool negative = value < 0.0;
    const double magnitude = negative ? -value : value;
    if (magnitude < std::numeric_limits<double>::min()) {
        // Subnormal: too few bits for the shortest text to decide six digits; no exact half.
        char rounded[40];
        const char* end = std::to_chars(rounded, rounded + sizeof rounded, magnitude,
                                        std::chars_format::scientific, kDigits - 1).ptr;
        return fromScientific(out, negative, rounded, end);
    }
    std::uint32_t six = 0;
    int sixExponent = 0;
    if (sixDigits(magnitude, six, sixExponent)) {
        char digits[kDigits];
        for (int i = kDigits - 1; i >= 0; --i) {
            digits[i] = char('0' + six % 10);
            six /= 10;
        }
        return layout(out, negative, digits, kDigits, sixExponent);
    }

    char text[40];
    const char* end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
    char digits[24];
    int exponent = 0;
    int count = splitScientific(text, end, digits, exponent);

    if (count > kDigits) {
        bool up;
        if (digits[kDigits] != '5' || count > kDigits + 1) {
            up = digits[kDigits] >= '5';
        } else {
            std::int64_t n = 0;
            for (int i = 0; i <= kDigits; ++i)
                n = n * 10 + (digits[i] - '0');
            if (isExactly(magnitude, n, exponent - kDigits)) {
                up = true;
            } else {
                // Correctly rounded by the library, which only differs on the exact half.
                char rounded[40];
                const char* end = std::to_chars(rounded, rounded + sizeof rounded, magnitude,
                                                std::chars_format::scientific, kDigits - 1).ptr;
                return fromScientific(out, negative, rounded, end);
            }
        }
        count = kDigits;
        if (up) {
            int i = kDigits - 1;
            while (i >= 0 && digits[i] == '9')
                digits[i--] = '0';
            if (i >= 0) {
                ++digits[i];
            } else {
                digits[0] = '1';
                ++exponent;
            }
        }
    }
    return layout(out, negative, digits, count, exponent);
}

char* PlotCsvText::writeInteger(char* out, int value)
{
    return std::to_chars(out, out + MaxNumberLength, value).ptr;
}
