#pragma once

#include <Properties>

#include <QByteArray>
#include <QVariant>

class QuorinDriver_Generic_PolarityTraits
{
};

// The output polarity of the two-polarity Generic model: read with GetPolarity, written with
// SetPolarity.
class QuorinDriver_Generic_Polarity : public QuorinDriver_Generic_PolarityTraits,
                                      public Properties<QuorinDriver_Generic_PolarityTraits>
{
public:
    enum PropertyId { Polarity = 0 };
    enum Value { Positive = 0, Negative = 1 };

    QuorinDriver_Generic_Polarity();
    // Decodes the 1-byte reply.
    explicit QuorinDriver_Generic_Polarity(const QByteArray& reply);
    QuorinDriver_Generic_Polarity(const QuorinDriver_Generic_Polarity& other) = default;
    QuorinDriver_Generic_Polarity& operator=(const QuorinDriver_Generic_Polarity& other);
    ~QuorinDriver_Generic_Polarity() override;

    QByteArray toRawData() const;

    // The one-byte block encoder: bits 0-7 of the value's integer. One-byte blocks of the
    // other supplies encode through it too.
    static QByteArray byteRawData(const QVariant& value);
};
