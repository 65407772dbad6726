/*
 * Turns floating-point set points into integers that fit a device field, and reports failed checks
 * through qCritical. Both clamps go through truncated first, so NaN and huge values are settled
 * before the 16-bit limits apply.
 */
#include "drivers/TarsilDriverFields.h"

#include <QtDebug>

#include <cmath>
#include <limits>

namespace TarsilDriverFields {

qint64 truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    const double limit = 9223372036854775808.0;
    // The range tests must come before the cast, because converting an out-of-range double to an
    // integer is undefined in C++.
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value); // toward zero
}

int low16(qint64 value)
{
    // Wraps rather than clamps: 70000 gives 4464 and -1 gives 65535.
    return int(quint64(value) & 0xFFFFu);
}

int clampedUnsigned16(double value)
{
    return int(qBound<qint64>(0, truncated(value), 65535));
}

int clampedSigned16(double value)
{
    return int(qBound<qint64>(-32768, truncated(value), 32767));
}

bool checkLength(const QByteArray& data, int length, const char* checkText)
{
    if (data.count() == length)
        return true;
    qCritical("Consistency check failed: %s (%d bytes)", checkText, data.count());
    return false;
}

void consistencyCheckFailed(const char* checkText, const char* where)
{
    qCritical("Consistency check failed: %s in %s", checkText, where);
}

} // namespace TarsilDriverFields
