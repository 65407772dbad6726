#include "VariantConversion.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

QString withoutSpaces(const QString& text)
{
    QString result = text;
    result.remove(QLatin1Char(' '));
    return result;
}

// Truncation toward zero; a value that no int can hold (NaN, beyond the int range) is
// limited instead of being left to undefined behaviour.
int truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

double variantToDouble(const QVariant& value, bool* ok)
{
    if (value.type() == QVariant::String)
        return QLocale().toDouble(withoutSpaces(value.toString()), ok);
    return value.toDouble(ok);
}

int variantToInt(const QVariant& value, bool* ok)
{
    if (value.type() == QVariant::String)
        return QLocale().toInt(withoutSpaces(value.toString()), ok);
    return truncateToInt(value.toDouble(ok));
}

QString variantToString(const QVariant& value)
{
    const int type = value.userType();
    if (type == QMetaType::Double || type == QMetaType::Float)
        return withoutSpaces(QLocale().toString(value.toDouble(), 'g', 6));
    return value.toString();
}
