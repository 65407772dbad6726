#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverPWMTraits
{
};

// One PWM output of a Tarsil II, which can also serve as a digital or a timed output: read with
// command 0x43 (output 1) or 0x44 (output 2), 3 bytes; written with 0x23 or 0x24.
class Tarsil_II_DriverPWM : public Tarsil_II_DriverPWMTraits,
                            public Properties<Tarsil_II_DriverPWMTraits>
{
public:
    enum Property {
        Mode = 0,
        DutyCycle = 1,
        State = 2,
        Trip = 3,
        Seconds = 4,  // length of a timed output; not part of the block
        TimerMode = 5 // the output was set up as a timed output
    };

    enum OutputMode { ModePWM = 2, ModeDigital = 4 };

    // The element kinds of the XML constructor: "digiout"/"digiout1"/"digiout2",
    // "pwm"/"pwm1"/"pwm2" and "timer1"/"timer2".
    enum ElementKind { KindDigital = 0, KindPWM = 1, KindTimer = 2 };

    enum { BlockLength = 3 };

    Tarsil_II_DriverPWM();
    // Decodes a reply on top of the current settings of the same output, so that Seconds and
    // TimerMode keep their values.
    Tarsil_II_DriverPWM(const QByteArray& data, const Tarsil_II_DriverPWM& current);
    Tarsil_II_DriverPWM(const QDomNode& element, int kind, XmlScriptResult& result);

    // timerRunning: the PWM panel's on-timer for this output runs. A timed output whose timer
    // does not run goes out with bit 7 set, its inverted state and duty cycle 0.
    QByteArray toRawData(bool timerRunning) const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;
};
