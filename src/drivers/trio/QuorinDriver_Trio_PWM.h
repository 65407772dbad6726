#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Trio_PWMTraits
{
};

// One PWM output of the Trio with its digital-output mode (PWM 1: 0x26 / 0x46, PWM 2:
// 0x27 / 0x47).
class QuorinDriver_Trio_PWM : public QuorinDriver_Trio_PWMTraits,
                              public Properties<QuorinDriver_Trio_PWMTraits>
{
public:
    enum PropertyId {
        UpdateMask = 0, // what a write changes: 2 the duty cycle, 4 the state
        DutyCycle = 1,  // percent, 0 to 100
        State = 2       // digital output level; no value until set
    };

    // What a script element sets: 1 the duty cycle ("pwm", "pwm1", "pwm2"), 0 the digital
    // output ("digiout", "digiout1", "digiout2").
    enum XmlVariant { DigitalOutputVariant = 0, DutyCycleVariant = 1 };

    QuorinDriver_Trio_PWM();
    // Reply to 0x46 or 0x47 (2 bytes).
    explicit QuorinDriver_Trio_PWM(const QByteArray& data);
    QuorinDriver_Trio_PWM(const QDomNode& element, int variant, XmlScriptResult& result);

    // Payload of 0x26 or 0x27 (2 bytes).
    QByteArray toRawData() const;
};
