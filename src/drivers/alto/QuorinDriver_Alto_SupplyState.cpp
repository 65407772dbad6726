/*
 * Turns a five-byte supply reply into volts, current and status flags, and passes new readings on
 * to observers. Decoding starts from the zero defaults, so a reply of the wrong length leaves
 * zeros with isRead() still true. Assigning a decoded state to a long-lived one is what publishes
 * it: the values are replaced first, then the target's own observers are told.
 */
#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"

#include "drivers/DriverFields.h"
#include "device/DeviceByteHelpers.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"

QuorinDriver_Alto_SupplyState::QuorinDriver_Alto_SupplyState()
{
    setValue(RawVoltage, 0);
    setValue(RawCurrent, 0);
    setValue(Voltage, 0);
    setValue(Current, 0);
    setValue(OutputOn, false);
    setValue(CurrentMode, false);
    setValue(ErrorCode, 0);
}

QuorinDriver_Alto_SupplyState::QuorinDriver_Alto_SupplyState(const QByteArray& data,
                                                             const QuorinDriver_Alto_UserData& calibration)
    : QuorinDriver_Alto_SupplyState()
{
    if (!DriverFields::checkLength(data, ReplySize, "data.count() == 5"))
        return;
    const int flags = quint8(data.at(0));
    const qint16 rawVoltage = qint16(readUInt16LE(data, 1));
    const qint16 rawCurrent = qint16(readUInt16LE(data, 3));
    setValue(OutputOn, (flags & 1) != 0);
    setValue(CurrentMode, (flags & 2) != 0);
    // The upper six bits hold the error code: flags 0x0D means output on, current mode off, error
    // 3.
    setValue(ErrorCode, flags >> 2);
    setValue(RawVoltage, int(rawVoltage));
    setValue(RawCurrent, int(rawCurrent));
    // A blank or damaged calibration block (a gain word of 0) turns every reading into a
    // division by zero: such readings show as 0, reported once.
    const double volts = calibration.voltageFromRaw(rawVoltage);
    bool notFinite = false;
    setValue(Voltage, DriverFields::roundedReading(volts, &notFinite));
    // Uses the unrounded volts rather than the Voltage property, so that rounding does not carry
    // over into the current.
    setValue(Current, DriverFields::roundedReading(calibration.currentFromRaw(rawCurrent, volts), &notFinite));
    if (notFinite)
        DriverFields::calibrationInvalid("QuorinDriver_Alto_SupplyState");
}

QuorinDriver_Alto_SupplyState& QuorinDriver_Alto_SupplyState::operator=(const QuorinDriver_Alto_SupplyState& other)
{
    m_read = other.m_read;
    Properties<QuorinDriver_Alto_SupplyStateTraits>::operator=(other);
    // Must come last, so that an observer reading the state back sees the new values and read flag
    // together.
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Alto_SupplyState QuorinDriver_Alto_SupplyState::notRead()
{
    QuorinDriver_Alto_SupplyState state;
    typedef Properties<QuorinDriver_Alto_SupplyStateTraits> Values;
    // The qualified call replaces the zero defaults with an empty value set and bypasses this
    // class's own operator=.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

QuorinDriver_Alto_SupplyState::~QuorinDriver_Alto_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

void QuorinDriver_Alto_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Alto_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}
