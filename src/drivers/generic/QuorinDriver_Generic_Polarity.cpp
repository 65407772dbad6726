#include "drivers/generic/QuorinDriver_Generic_Polarity.h"

#include "drivers/QuorinDriverFields.h"
QuorinDriver_Generic_Polarity::QuorinDriver_Generic_Polarity()
{
    setValue(Polarity, int(Positive));
}

QuorinDriver_Generic_Polarity::QuorinDriver_Generic_Polarity(const QByteArray& reply)
    : QuorinDriver_Generic_Polarity()
{
    if (!QuorinDriverFields::checkLength(reply, 1, "data.size() == 1"))
        return;
    setValue(Polarity, int(quint8(reply.at(0))));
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
    return QByteArray(1, char(value.toInt() & 0xff));
}
