#pragma once

#include <Properties>

#include <QByteArray>

class QuorinDriver_Trio_HVBusTraits
{
};

// The high-voltage bus that feeds the Trio's three outputs: the voltage range it is switched
// on with. Command 0x20 carries it and switches the bus on.
class QuorinDriver_Trio_HVBus : public QuorinDriver_Trio_HVBusTraits,
                                public Properties<QuorinDriver_Trio_HVBusTraits>
{
public:
    enum PropertyId {
        VoltageRange = 0 // 0 "75 V", 1 "100 V"
    };

    QuorinDriver_Trio_HVBus();

    // Payload of 0x20: one byte, the voltage range.
    QByteArray toRawData() const;
};
