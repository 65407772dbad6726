/*
 * Holds the Wavo's output settings, starting from DC at 0 V, and packs them into the payload of
 * 0x20.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

QuorinDriver_Wavo_Voltage::QuorinDriver_Wavo_Voltage()
{
    setValue(Waveform, 0);
    setValue(Offset, 0);
    setValue(Amplitude, 1.0);
    setValue(Frequency, 10.0);
}

QByteArray QuorinDriver_Wavo_Voltage::toRawData() const
{
    QByteArray data;
    data.append(static_cast<char>(variantToInt(value(Waveform)) & 0xff));
    // The offset may be negative and reaches 40000 mV, beyond a signed 16-bit word's 32767, so it
    // takes four bytes.
    appendUInt32LE(data, DriverFields::clampedSigned32(variantToDouble(value(Offset)) * 1000.0));
    appendUInt16LE(data,
                   DriverFields::clampedUnsigned16(variantToDouble(value(Amplitude)) * 1000.0));
    // 10 Hz is sent as 10000, bytes 10 27.
    appendUInt16LE(data,
                   DriverFields::clampedUnsigned16(variantToDouble(value(Frequency)) * 1000.0));
    return data;
}
