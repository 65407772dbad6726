#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Trio_PWMFrequencyTraits
{
};

// The frequency shared by both PWM outputs of the Trio (written with 0x25, read with 0x45).
class QuorinDriver_Trio_PWMFrequency : public QuorinDriver_Trio_PWMFrequencyTraits,
                                       public Properties<QuorinDriver_Trio_PWMFrequencyTraits>
{
public:
    enum PropertyId {
        Frequency = 0 // hertz, 1 to 100000
    };

    QuorinDriver_Trio_PWMFrequency();
    // Reply to 0x45 (4 bytes); the frequency is stored as an unsigned int.
    explicit QuorinDriver_Trio_PWMFrequency(const QByteArray& data);
    // The "pwmfrequency" element. Starts without values: an element without the attribute
    // leaves the frequency without a value, which goes out as 0.
    QuorinDriver_Trio_PWMFrequency(const QDomNode& element, XmlScriptResult& result);

    // Payload of 0x25 (4 bytes).
    QByteArray toRawData() const;
};
