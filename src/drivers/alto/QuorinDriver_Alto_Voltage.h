#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Alto_Polarity;
class QuorinDriver_Alto_UserData;

class QuorinDriver_Alto_VoltageTraits
{
};

// The Alto's output set point: target volts and current limit in microamperes, written with
// 0x20. The instrument's read-back (0x40) is never decoded.
class QuorinDriver_Alto_Voltage : public QuorinDriver_Alto_VoltageTraits,
                                  public Properties<QuorinDriver_Alto_VoltageTraits>
{
public:
    enum PropertyId { Voltage = 0, CurrentLimit = 1 };
    enum { PayloadSize = 10 };

    QuorinDriver_Alto_Voltage();
    QuorinDriver_Alto_Voltage(const QuorinDriver_Alto_Voltage& other) = default;
    QuorinDriver_Alto_Voltage& operator=(const QuorinDriver_Alto_Voltage& other);
    ~QuorinDriver_Alto_Voltage() override;

    // The 10-byte payload of 0x20: voltage code, current code (both clamped to the signed
    // 16-bit field), voltage and current offset codes, compensation word.
    QByteArray toRawData(const QuorinDriver_Alto_UserData& calibration,
                         const QuorinDriver_Alto_Polarity& polarity) const;
};
