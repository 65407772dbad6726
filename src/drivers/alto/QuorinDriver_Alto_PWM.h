#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Alto_PWMTraits
{
};

// The supply's PWM output with its digital-output mode (the Basso panel and the PWM script
// actions drive it): read with 0x44, written with 0x24 and followed by 0x28.
class QuorinDriver_Alto_PWM : public QuorinDriver_Alto_PWMTraits,
                              public Properties<QuorinDriver_Alto_PWMTraits>
{
public:
    enum PropertyId { UpdateMask = 0, DutyCycle = 1, State = 2 };
    // Which part of the block a write changes.
    enum { UpdateDutyCycle = 2, UpdateState = 4 };
    // The script elements: 1 for "pwm" and "pwm1", 0 for "digiout" and "digiout1".
    enum Variant { DigitalOutputVariant = 0, PWMVariant = 1 };
    enum { ReplySize = 2 };

    // UpdateMask 2, DutyCycle 50, State without a value.
    QuorinDriver_Alto_PWM();
    // Decodes a 0x44 reply.
    explicit QuorinDriver_Alto_PWM(const QByteArray& reply);
    // A script element of the variant given; any other variant reads no attribute.
    QuorinDriver_Alto_PWM(const QDomNode& element, int variant, XmlScriptResult& result);
    QuorinDriver_Alto_PWM(const QuorinDriver_Alto_PWM& other) = default;
    QuorinDriver_Alto_PWM& operator=(const QuorinDriver_Alto_PWM& other);
    ~QuorinDriver_Alto_PWM() override;

    // The 2-byte payload of 0x24: the mask, with bit 0 set for a state write of a high
    // level, then the duty cycle.
    QByteArray toRawData() const;
};
