/*
 * Decodes the Generic supply's eight-byte state reply and applies the calibration to obtain volts
 * and microamperes. Raw words are stored beside the converted readings. Observers belong to the
 * object: assignment replaces the values and then notifies them, and destruction tells them the
 * object is going away.
 */
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"

#include "drivers/DriverFields.h"
#include "device/DeviceByteHelpers.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"

QuorinDriver_Generic_SupplyState::QuorinDriver_Generic_SupplyState()
{
    setValue(RawVoltage, 0);
    setValue(RawCurrent, 0);
    setValue(Voltage, 0);
    setValue(Current, 0);
    setValue(Polarity, 0);
    setValue(DacValue, 0);
    setValue(OutputOn, false);
    setValue(CurrentMode, false);
    setValue(ErrorCode, 0);
    setValue(PolarityText, QStringLiteral("Positive"));
}

QuorinDriver_Generic_SupplyState::QuorinDriver_Generic_SupplyState(const QByteArray& data,
                                                                   const QuorinDriver_Generic_UserData& calibration)
    : QuorinDriver_Generic_SupplyState()
{
    // On a length mismatch the state keeps the delegated defaults: zeros, output off and positive
    // polarity.
    if (!DriverFields::checkLength(data, ReplySize, "data.count() == 8"))
        return;
    // Bit 0 is the output, bit 1 the current mode and the upper six bits the error code: 0x07
    // means on, current mode, error 1.
    const int flags = quint8(data.at(0));
    const int rawVoltage = readUInt16LE(data, 1);
    // The current word is signed, unlike the voltage word: FE FF is -2.
    const int rawCurrent = qint16(readUInt16LE(data, 3));
    const int polarity = quint8(data.at(7));
    setValue(OutputOn, (flags & 1) != 0);
    setValue(CurrentMode, (flags & 2) != 0);
    setValue(ErrorCode, flags >> 2);
    setValue(RawVoltage, rawVoltage);
    setValue(RawCurrent, rawCurrent);
    setValue(DacValue, readUInt16LE(data, 5));
    setValue(Polarity, polarity);

    // A blank or damaged calibration block (a gain word of 0) turns every reading into a
    // division by zero: such readings show as 0, reported once.
    const double volts = calibration.voltageFromRaw(rawVoltage);
    // Needs the volts from the line above, taken before the polarity sign is applied.
    const double current = calibration.currentFromRaw(rawCurrent, volts);
    // Only polarity 1 negates the readings; an undefined value such as 2 leaves their sign alone.
    const double sign = polarity == 1 ? -1.0 : 1.0;
    if (polarity == 1)
        setValue(PolarityText, QStringLiteral("Negative"));
    else
        setValue(PolarityText, polarity == 0 ? QStringLiteral("Positive") : QStringLiteral("Undefined"));
    // One flag is shared by both readings, so a bad block is reported once even if both fail.
    bool notFinite = false;
    setValue(Voltage, DriverFields::roundedReading(sign * volts, &notFinite));
    setValue(Current, DriverFields::roundedReading(sign * current, &notFinite));
    if (notFinite)
        DriverFields::calibrationInvalid("QuorinDriver_Generic_SupplyState");
}

QuorinDriver_Generic_SupplyState& QuorinDriver_Generic_SupplyState::operator=(const QuorinDriver_Generic_SupplyState& other)
{
    m_read = other.m_read;
    Properties<QuorinDriver_Generic_SupplyStateTraits>::operator=(other);
    // Notifies after the copy, so observers read the new state; this object's own observer list is
    // untouched.
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Generic_SupplyState QuorinDriver_Generic_SupplyState::notRead()
{
    QuorinDriver_Generic_SupplyState state;
    typedef Properties<QuorinDriver_Generic_SupplyStateTraits> Values;
    // Clears the defaults through the base assignment, which bypasses this class's operator= and
    // its notification.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

QuorinDriver_Generic_SupplyState::~QuorinDriver_Generic_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

void QuorinDriver_Generic_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Generic_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}

QString QuorinDriver_Generic_SupplyState::errorText() const
{
    switch (value(ErrorCode).toInt()) {
    case 0:
        return QStringLiteral("No error");
    case 1:
        return QStringLiteral("Output short circuit");
    // The code has six bits, so 2 to 63 end up here.
    default:
        return QStringLiteral("Unknown error");
    }
}
