#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Ondo_VoltageTraits
{
};

// The Ondo's output (written with 0x20): a DC level or a waveform around an offset.
class QuorinDriver_Ondo_Voltage : public QuorinDriver_Ondo_VoltageTraits,
                                  public Properties<QuorinDriver_Ondo_VoltageTraits>
{
public:
    enum PropertyId {
        Waveform = 0,  // 0 DC, 1 sawtooth, 2 triangle
        Offset = 1,    // volts, 0 to 50
        Amplitude = 2, // volts, 0 to 25
        Frequency = 3  // hertz, 0.1 to 50
    };

    QuorinDriver_Ondo_Voltage();

    // Payload of 0x20 (7 bytes): waveform, then offset and amplitude in mV and frequency in
    // mHz (16 bits each).
    QByteArray toRawData() const;
};
