#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Calma_VoltageTraits
{
};

// The Calma's output set point (written with 0x20): a coarse voltage in millivolts and a fine
// voltage in microvolts.
class QuorinDriver_Calma_Voltage : public QuorinDriver_Calma_VoltageTraits,
                                   public Properties<QuorinDriver_Calma_VoltageTraits>
{
public:
    enum PropertyId {
        CoarseVoltage = 0, // millivolts, 0 to 52000
        FineVoltage = 1    // microvolts, -2500 to 2500
    };

    QuorinDriver_Calma_Voltage();

    // Payload of 0x20 (6 bytes): the coarse voltage (16 bits), then the fine voltage in
    // 0.001 uV (signed 32 bits).
    QByteArray toRawData() const;
};
