// Locale-aware conversions of property values (QVariant) into numbers and display text.
// Everything the user types and sees goes through these, in the default (system) locale.
// Script text is never read with them: scripts are read in the C locale.
#pragma once

#include <QString>
#include <QVariant>

// Text: every space (U+0020) is removed, then the text is read as a number of the default
// locale. Any other value: QVariant::toDouble. ok receives whether the conversion succeeded.
double variantToDouble(const QVariant& value, bool* ok = nullptr);

// Text: every space is removed, then the text is read as an integer of the default locale.
// Any other value: QVariant::toDouble, truncated toward zero.
int variantToInt(const QVariant& value, bool* ok = nullptr);

// Doubles and floats: six significant digits in the default locale (exponent form for very
// large and very small magnitudes), spaces removed. Anything else: QVariant::toString.
QString variantToString(const QVariant& value);
