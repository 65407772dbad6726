/*
 * Converts doubles to integers by bringing them into range before any cast, because casting an
 * out-of-range double is undefined in C++. The int and clamped 16-bit and 32-bit conversions build
 * on truncated(); roundedReading() has its own limits because it rounds. Failed checks are logged
 * and the program goes on.
 */
#include "drivers/DriverFields.h"

#include <QtDebug>

#include <cmath>
#include <limits>

namespace DriverFields {

qint64 truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    const double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value); // toward zero
}

int truncatedToInt(double value)
{
    // The bounds are applied in 64 bits, before the narrowing to int.
    return int(qBound<qint64>(std::numeric_limits<int>::min(), truncated(value),
                              std::numeric_limits<int>::max()));
}

int low16(qint64 value)
{
    // This wraps instead of clamping: -1 gives 65535 and 65536 gives 0.
    return int(quint64(value) & 0xFFFFu);
}

int clampedUnsigned16(double value)
{
    // For example 70000.0 gives 65535, 12.9 gives 12 and -3.5 gives 0.
    return int(qBound<qint64>(0, truncated(value), 65535));
}

int clampedSigned16(double value)
{
    return int(qBound<qint64>(-32768, truncated(value), 32767));
}

int clampedSigned32(double value)
{
    return truncatedToInt(value);
}

int roundedReading(double value, bool* notFinite)
{
    if (!std::isfinite(value)) {
        // The flag pointer may be null when the caller does not need to know.
        if (notFinite)
            *notFinite = true;
        return 0;
    }
    // qRound itself is defined only where its result fits an int.
    const double limit = double(std::numeric_limits<int>::max());
    if (value >= limit)
        return std::numeric_limits<int>::max();
    if (value <= -limit)
        return std::numeric_limits<int>::min();
    return qRound(value);
}

void calibrationInvalid(const char* where)
{
    qWarning("%s: the calibration is invalid (a gain word is 0); its readings are shown as 0",
             where);
}

bool checkLength(const QByteArray& data, int length, const char* checkText)
{
    if (data.count() == length)
        return true;
    consistencyCheckFailed(checkText, "reply decoder");
    return false;
}

void consistencyCheckFailed(const char* checkText, const char* where)
{
    qWarning("ASSERT: \"%s\" in %s", checkText, where);
}

} // namespace DriverFields
