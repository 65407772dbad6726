/*
 * Converts the Generic supply's polarity between its one-byte wire form and a property, with
 * Positive as the default.
 */
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"

#include "drivers/DriverFields.h"
QuorinDriver_Generic_Polarity::QuorinDriver_Generic_Polarity()
{
    setValue(Polarity, int(Positive));
}

QuorinDriver_Generic_Polarity::QuorinDriver_Generic_Polarity(const QByteArray& data)
    : QuorinDriver_Generic_Polarity()
{
    if (!DriverFields::checkLength(data, 1, "data.size() == 1"))
        return;
    // The byte is stored as received, so values other than Positive and Negative can appear here.
    setValue(Polarity, int(quint8(data.at(0))));
}

QuorinDriver_Generic_Polarity& QuorinDriver_Generic_Polarity::operator=(const QuorinDriver_Generic_Polarity& other)
{
    Properties<QuorinDriver_Generic_PolarityTraits>::operator=(other);
    return *this;
}

QuorinDriver_Generic_Polarity::~QuorinDriver_Generic_Polarity() = default;

QByteArray QuorinDriver_Generic_Polarity::toRawData() const
{
    return byteRawData(value(Polarity));
}

QByteArray QuorinDriver_Generic_Polarity::byteRawData(const QVariant& value)
{
    // Only the low eight bits are sent: 257 goes out as 1.
    return QByteArray(1, char(value.toInt() & 0xff));
}
