#include "QuorinDriver_Alto_Polarity.h"

#include "QuorinDriver_Generic_Polarity.h"

QuorinDriver_Alto_Polarity::QuorinDriver_Alto_Polarity()
{
    setValue(Polarity, int(Positive));
}

QuorinDriver_Alto_Polarity::QuorinDriver_Alto_Polarity(const QByteArray& reply)
    : QuorinDriver_Alto_Polarity()
{
    if (reply.count() != 1) {
        qCritical("QuorinDriver_Alto_Polarity: reply of %d bytes, expected 1", int(reply.count()));
        return;
    }
    setValue(Polarity, int(quint8(reply.at(0))));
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
    return value(Polarity).toInt() == Negative;
}
