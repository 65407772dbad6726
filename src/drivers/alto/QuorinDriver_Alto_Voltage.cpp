#include "drivers/alto/QuorinDriver_Alto_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"

QuorinDriver_Alto_Voltage::QuorinDriver_Alto_Voltage()
{
    setValue(Voltage, 10);
    setValue(CurrentLimit, 1000);
}

QuorinDriver_Alto_Voltage& QuorinDriver_Alto_Voltage::operator=(const QuorinDriver_Alto_Voltage& other)
{
    Properties<QuorinDriver_Alto_VoltageTraits>::operator=(other);
    return *this;
}

QuorinDriver_Alto_Voltage::~QuorinDriver_Alto_Voltage() = default;

QByteArray QuorinDriver_Alto_Voltage::toRawData(const QuorinDriver_Alto_UserData& calibration,
                                                const QuorinDriver_Alto_Polarity& polarity) const
{
    // A code that does not fit the field is sent as the nearest code that does: cutting its
    // high bits would ask for a wildly different voltage or limit.
    QByteArray rawData;
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToInt16(
                                calibration.voltageToRaw(value(Voltage).toInt(), polarity)));
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToInt16(
                                calibration.currentToRaw(value(CurrentLimit).toInt(), polarity)));
    appendUInt16LE(rawData, calibration.voltageOffsetCode());
    appendUInt16LE(rawData, calibration.currentOffsetCode());
    appendUInt16LE(rawData, calibration.rawCurrentCompensation());
    return rawData;
}
