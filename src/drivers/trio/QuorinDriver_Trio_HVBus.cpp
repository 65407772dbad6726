/*
 * Holds the bus voltage range, initially 0, and packs its low eight bits into a one-byte payload.
 */
#include "drivers/trio/QuorinDriver_Trio_HVBus.h"

#include "settings/VariantConversion.h"

QuorinDriver_Trio_HVBus::QuorinDriver_Trio_HVBus()
{
    setValue(VoltageRange, 0);
}

QByteArray QuorinDriver_Trio_HVBus::toRawData() const
{
    QByteArray data;
    data.append(static_cast<char>(variantToInt(value(VoltageRange)) & 0xff));
    return data;
}
