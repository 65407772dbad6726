/*
 * Encodes an output's set point, held as property values, for the firmware version that will
 * receive it. Major version 1 gets the voltage word alone; others also get waveform, frequency and
 * amplitude.
 */
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "device/DeviceVersion.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

QuorinDriver_Trio_Voltage::QuorinDriver_Trio_Voltage()
{
    setValue(Voltage, 0);
    setValue(Waveform, 0);
    setValue(Amplitude, 0.0);
    setValue(Frequency, 1.0);
}

QuorinDriver_Trio_Voltage::QuorinDriver_Trio_Voltage(const QByteArray& data,
                                                     const DeviceVersion& firmware)
{
    if (firmware.major == 1)
        DriverFields::checkLength(data, 2, "data.count() == 2");
    else
        DriverFields::checkLength(data, 7, "data.count() == 7");
    // Set whatever the length check finds; no byte of the reply is decoded.
    setValue(Voltage, 0);
}

int QuorinDriver_Trio_Voltage::voltageCode(double volts)
{
    // 1 V gives 399.99 and so code 399; the 16-bit range is used up at about 163.84 V.
    const double code = ((volts / 40.0) * 65535.0) / 4.096;
    return DriverFields::clampedUnsigned16(code);
}

QByteArray QuorinDriver_Trio_Voltage::toRawData(const DeviceVersion& firmware) const
{
    const int major = firmware.major;
    QByteArray data;
    appendUInt16LE(data, voltageCode(variantToDouble(value(Voltage))));
    if (major == 1)
        return data;
    data.append(static_cast<char>(variantToInt(value(Waveform)) & 0xff));
    // 1 Hz is sent as 1000 for major version 2 and as 100 for later ones, so the word reaches
    // 65.535 Hz or 655.35 Hz.
    const double scale = (major == 2) ? 1000.0 : 100.0;
    appendUInt16LE(data,
                   DriverFields::clampedUnsigned16(variantToDouble(value(Frequency)) * scale));
    appendUInt16LE(data, voltageCode(variantToDouble(value(Amplitude))));
    return data;
}
