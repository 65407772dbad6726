#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Wavo_VoltageTraits
{
};

// The Wavo's output (written with 0x20): a DC level or a triangle around an offset.
class QuorinDriver_Wavo_Voltage : public QuorinDriver_Wavo_VoltageTraits,
                                  public Properties<QuorinDriver_Wavo_VoltageTraits>
{
public:
    enum PropertyId {
        Waveform = 0,  // 0 DC, 1 triangle
        Offset = 1,    // volts, -40 to 40
        Amplitude = 2, // volts, 0 to 40
        Frequency = 3  // hertz, 0.1 to 50
    };

    QuorinDriver_Wavo_Voltage();

    // Payload of 0x20 (9 bytes): waveform, offset in mV (signed 32 bits), amplitude in mV and
    // frequency in mHz (16 bits each).
    QByteArray toRawData() const;
};
