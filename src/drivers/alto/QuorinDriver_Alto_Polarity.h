#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Alto_PolarityTraits
{
};

// The Alto's output polarity: read with 0x41, written with 0x21. Scripts do not set it.
class QuorinDriver_Alto_Polarity : public QuorinDriver_Alto_PolarityTraits,
                                   public Properties<QuorinDriver_Alto_PolarityTraits>
{
public:
    enum PropertyId { Polarity = 0 };
    enum Value { Positive = 0, Negative = 1 };

    QuorinDriver_Alto_Polarity();
    // Decodes the 1-byte reply to 0x41.
    explicit QuorinDriver_Alto_Polarity(const QByteArray& reply);
    QuorinDriver_Alto_Polarity(const QuorinDriver_Alto_Polarity& other) = default;
    QuorinDriver_Alto_Polarity& operator=(const QuorinDriver_Alto_Polarity& other);
    ~QuorinDriver_Alto_Polarity() override;

    // The 1-byte payload of 0x21.
    QByteArray toRawData() const;

    // True when the polarity's value is 1.
    bool isNegative() const;
};
