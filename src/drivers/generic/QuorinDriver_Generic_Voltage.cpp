#include "drivers/generic/QuorinDriver_Generic_Voltage.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"

QuorinDriver_Generic_Voltage::QuorinDriver_Generic_Voltage()
{
    setValue(Voltage, 10);
    setValue(CurrentLimit, 100);
    setValue(ControlMode, int(ClosedLoop));
    setValue(OpenLoopDacValue, 0);
    setValue(ClosedLoopDacLimit, 50000);
}

QuorinDriver_Generic_Voltage& QuorinDriver_Generic_Voltage::operator=(const QuorinDriver_Generic_Voltage& other)
{
    Properties<QuorinDriver_Generic_VoltageTraits>::operator=(other);
    return *this;
}

QuorinDriver_Generic_Voltage::~QuorinDriver_Generic_Voltage() = default;

QByteArray QuorinDriver_Generic_Voltage::toRawData(const QuorinDriver_Generic_UserData& calibration) const
{
    // The supply reads these codes unsigned: a code outside the field is sent as the nearest
    // one inside it rather than with its high bits cut, which would ask for a wildly different
    // voltage or limit.
    QByteArray rawData;
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToUInt16(
                                calibration.voltageToRaw(value(Voltage).toInt())));
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToUInt16(
                                calibration.currentToRaw(value(CurrentLimit).toInt())));
    appendUInt16LE(rawData, calibration.voltageOffsetCode());
    appendUInt16LE(rawData, calibration.currentOffsetCode());
    appendUInt16LE(rawData, calibration.rawCurrentCompensation());
    rawData.append(char(value(ControlMode).toInt() & 0xff));
    appendUInt16LE(rawData, value(OpenLoopDacValue).toInt());
    appendUInt16LE(rawData, value(ClosedLoopDacLimit).toInt());
    return rawData;
}
