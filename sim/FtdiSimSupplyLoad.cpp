/*
 * Models the load by Ohm's law with a current limit, then turns the result into meter codes with
 * the gains and offsets of the calibration words.
 */
#include "sim/FtdiSimSupplyLoad.h"

#include "drivers/QuorinDriver_SupplyCalibrationWords.h"

#include <QtGlobal>

#include <cmath>

namespace {

int heldWord(double code, bool unsignedField = false)
{
    // Infinity and NaN have no defined conversion to int.
    if (!std::isfinite(code))
        return 0;
    return int(qBound(unsignedField ? 0.0 : -32768.0, std::round(code), unsignedField ? 65535.0 : 32767.0));
}

} // namespace

FtdiSimSupplyLoad::Reading FtdiSimSupplyLoad::across(double setVolts, double limit) const
{
    Reading reading;
    reading.volts = setVolts;
    reading.current = m_resistance > 0.0 ? setVolts / m_resistance : 0.0;
    // The limit works on the magnitude and keeps the sign. 10 V across a resistance of 2 would
    // drive 5; a limit of 3 gives a current of 3 and leaves 6 V.
    if (limit >= 0.0 && std::fabs(reading.current) > limit) {
        reading.current = reading.current < 0.0 ? -limit : limit;
        reading.volts = reading.current * m_resistance;
        reading.limited = true;
    }
    return reading;
}

int FtdiSimSupplyLoad::rawVoltage(const QuorinDriver_SupplyCalibrationWords& words, double volts,
                                  bool unsignedField)
{
    return heldWord(words.voltageGain() * volts + words.voltageOffset(), unsignedField);
}

int FtdiSimSupplyLoad::rawCurrent(const QuorinDriver_SupplyCalibrationWords& words, const Reading& reading)
{
    return heldWord(words.currentGain() * reading.current + words.currentOffset()
                    + words.voltageGain() * reading.volts * words.currentCompensation());
}
