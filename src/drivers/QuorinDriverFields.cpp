/*
 * Limits scaled values to the range of their integer field before truncating them, and logs failed
 * checks without stopping the program.
 */
#include "drivers/QuorinDriverFields.h"

#include <QtGlobal>

#include <limits>

namespace QuorinDriverFields {

int clampedUnsigned16(double scaled)
{
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // gives 0.
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 65535.0)
        return 65535;
    return static_cast<int>(scaled);
}

int clampedSigned32(double scaled)
{
    // Only NaN differs from itself. It must be caught here, because it would pass both range tests
    // below and reach the cast.
    if (scaled != scaled)
        return 0;
    if (scaled >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(scaled);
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

} // namespace QuorinDriverFields
