#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_I_DriverPWMTraits
{
};

// The PWM output of a Tarsil I, which can also serve as a digital output: read with command
// 0x42 (2 bytes), written with command 0x23. Scripts set it with "pwm"/"pwm1" (PWM mode) and
// "digiout"/"digiout1" (digital mode) elements and actions.
class Tarsil_I_DriverPWM : public Tarsil_I_DriverPWMTraits,
                           public Properties<Tarsil_I_DriverPWMTraits>
{
public:
    // Id 1 is not used.
    enum Property { Mode = 0, DutyCycle = 2, State = 3 };

    enum OutputMode { ModePWM = 2, ModeDigital = 4 };

    // The element kinds of the XML constructor.
    enum ElementKind { KindDigital = 0, KindPWM = 1 };

    enum { BlockLength = 2 };

    Tarsil_I_DriverPWM();
    explicit Tarsil_I_DriverPWM(const QByteArray& data);
    Tarsil_I_DriverPWM(const QDomNode& element, int kind, XmlScriptResult& result);

    QByteArray toRawData() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
