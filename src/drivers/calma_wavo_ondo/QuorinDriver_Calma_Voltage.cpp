/*
 * Packs the coarse and fine set points into the Calma's six-byte payload, clamping each to its
 * field.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

QuorinDriver_Calma_Voltage::QuorinDriver_Calma_Voltage()
{
    setValue(CoarseVoltage, 0);
    setValue(FineVoltage, 0);
}

QByteArray QuorinDriver_Calma_Voltage::toRawData() const
{
    QByteArray data;
    appendUInt16LE(data, DriverFields::clampedUnsigned16(variantToInt(value(CoarseVoltage))));
    // The factor 1000 turns microvolts into 0.001 uV steps: -2500 becomes -2500000, which needs
    // the signed 32-bit field.
    appendUInt32LE(data,
                   DriverFields::clampedSigned32(variantToDouble(value(FineVoltage)) * 1000.0));
    return data;
}
