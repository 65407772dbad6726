#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Generic_UserData;

class QuorinDriver_Generic_VoltageTraits
{
};

// The Generic supply's output set point and control loop, written with SetVoltage. The
// GetVoltage reply is never decoded.
class QuorinDriver_Generic_Voltage : public QuorinDriver_Generic_VoltageTraits,
                                     public Properties<QuorinDriver_Generic_VoltageTraits>
{
public:
    enum PropertyId {
        Voltage = 0,
        CurrentLimit = 1,
        ControlMode = 2,
        OpenLoopDacValue = 3,
        ClosedLoopDacLimit = 4
    };
    enum Mode { ClosedLoop = 0, OpenLoop = 1 };
    enum { PayloadSize = 15 };

    QuorinDriver_Generic_Voltage();
    QuorinDriver_Generic_Voltage(const QuorinDriver_Generic_Voltage& other) = default;
    QuorinDriver_Generic_Voltage& operator=(const QuorinDriver_Generic_Voltage& other);
    ~QuorinDriver_Generic_Voltage() override;

    // The 15-byte payload of SetVoltage with the calibration block of the model and polarity
    // in force. The voltage and current codes are clamped to the unsigned 16-bit field.
    QByteArray toRawData(const QuorinDriver_Generic_UserData& calibration) const;
};
