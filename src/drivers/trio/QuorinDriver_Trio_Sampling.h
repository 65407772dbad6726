#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Trio_SamplingTraits
{
};

// The input ranges of the Trio's three ADC inputs (written with 0x24, read with 0x44).
// Range codes: 0 = 1 V, 1 = 100 mV, 2 = 20 mV, 3 = 5 mV full scale.
class QuorinDriver_Trio_Sampling : public QuorinDriver_Trio_SamplingTraits,
                                   public Properties<QuorinDriver_Trio_SamplingTraits>
{
public:
    enum PropertyId { ADC1Range = 0, ADC2Range = 1, ADC3Range = 2 };

    QuorinDriver_Trio_Sampling();
    // Reply to 0x44 (3 bytes).
    explicit QuorinDriver_Trio_Sampling(const QByteArray& data);

    // Payload of 0x24 (3 bytes).
    QByteArray toRawData() const;
};
