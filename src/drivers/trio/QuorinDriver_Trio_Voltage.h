#pragma once

#include <Properties>

#include <QByteArray>

class DeviceVersion;

class QuorinDriver_Trio_VoltageTraits
{
};

// The set point of one Trio output (output 1: 0x21, 2: 0x22, 3: 0x23): a DC voltage and, from
// firmware major version 2 on, a waveform around it. The payload depends on the connected
// supply's firmware version.
class QuorinDriver_Trio_Voltage : public QuorinDriver_Trio_VoltageTraits,
                                  public Properties<QuorinDriver_Trio_VoltageTraits>
{
public:
    enum PropertyId {
        Voltage = 0,   // volts
        Waveform = 1,  // 0 DC, 1 triangle, 2 sawtooth, 3 sinusoidal
        Amplitude = 2, // volts
        Frequency = 3  // hertz
    };

    QuorinDriver_Trio_Voltage();
    // Reply to 0x41 to 0x43 (2 bytes with firmware major version 1, else 7). The set points are
    // never read back: the block holds Voltage 0 and nothing else.
    QuorinDriver_Trio_Voltage(const QByteArray& data, const DeviceVersion& firmware);

    // Payload of 0x21 to 0x23: 2 bytes for firmware major version 1, else 7.
    QByteArray toRawData(const DeviceVersion& firmware) const;

    // The 16-bit code of a voltage: ((v / 40) x 65535) / 4.096, truncated toward zero and held
    // within [0 .. 65535].
    static int voltageCode(double volts);
};
