/*
 * Holds the Ondo's output settings, starting from DC at 0 V, and packs them into the payload of
 * 0x20.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

QuorinDriver_Ondo_Voltage::QuorinDriver_Ondo_Voltage()
{
    setValue(Waveform, 0);
    setValue(Offset, 0.0);
    setValue(Amplitude, 0.0);
    setValue(Frequency, 1.0);
}

QByteArray QuorinDriver_Ondo_Voltage::toRawData() const
{
    QByteArray data;
    data.append(static_cast<char>(variantToInt(value(Waveform)) & 0xff));
    // Needs Offset, Amplitude and Frequency to stay consecutive and in payload order; 2.5 V
    // becomes 2500, sent as C4 09.
    for (int id = Offset; id <= Frequency; ++id)
        appendUInt16LE(data,
                       DriverFields::clampedUnsigned16(variantToDouble(value(id)) * 1000.0));
    return data;
}
