/*
 * Stores the output polarity as the raw byte of the reply and writes it back through the byte
 * encoder of the Generic supply's polarity class. A new object is positive, and a reply of the
 * wrong length leaves it so.
 */
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"

#include "drivers/DriverFields.h"
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"

QuorinDriver_Alto_Polarity::QuorinDriver_Alto_Polarity()
{
    setValue(Polarity, int(Positive));
}

QuorinDriver_Alto_Polarity::QuorinDriver_Alto_Polarity(const QByteArray& data)
    : QuorinDriver_Alto_Polarity()
{
    if (!DriverFields::checkLength(data, 1, "data.count() == 1"))
        return;
    setValue(Polarity, int(quint8(data.at(0))));
}

QuorinDriver_Alto_Polarity& QuorinDriver_Alto_Polarity::operator=(const QuorinDriver_Alto_Polarity& other)
{
    Properties<QuorinDriver_Alto_PolarityTraits>::operator=(other);
    return *this;
}

QuorinDriver_Alto_Polarity::~QuorinDriver_Alto_Polarity() = default;

QByteArray QuorinDriver_Alto_Polarity::toRawData() const
{
    return QuorinDriver_Generic_Polarity::byteRawData(value(Polarity));
}

bool QuorinDriver_Alto_Polarity::isNegative() const
{
    // Only code 1 counts as negative; the decoder stores any other byte unchanged, and it reads as
    // not negative.
    return value(Polarity).toInt() == Negative;
}
