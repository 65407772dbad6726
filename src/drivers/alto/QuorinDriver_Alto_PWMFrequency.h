#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Alto_PWMFrequencyTraits
{
};

// The PWM frequency in hertz: read with 0x43, written with 0x23.
class QuorinDriver_Alto_PWMFrequency : public QuorinDriver_Alto_PWMFrequencyTraits,
                                       public Properties<QuorinDriver_Alto_PWMFrequencyTraits>
{
public:
    enum PropertyId { Frequency = 0 };
    enum { ReplySize = 4 };

    QuorinDriver_Alto_PWMFrequency();
    // Decodes a 0x43 reply.
    explicit QuorinDriver_Alto_PWMFrequency(const QByteArray& reply);
    // The "pwmfrequency" element. Starts without values: an element without the attribute
    // leaves Frequency without a value.
    QuorinDriver_Alto_PWMFrequency(const QDomNode& element, XmlScriptResult& result);
    QuorinDriver_Alto_PWMFrequency(const QuorinDriver_Alto_PWMFrequency& other) = default;
    QuorinDriver_Alto_PWMFrequency& operator=(const QuorinDriver_Alto_PWMFrequency& other);
    ~QuorinDriver_Alto_PWMFrequency() override;

    // The 4-byte payload of 0x23.
    QByteArray toRawData() const;
};
