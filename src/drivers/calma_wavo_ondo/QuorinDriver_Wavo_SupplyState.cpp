/*
 * Decodes the Wavo's seven-byte state reply into status, raw current and output voltage, and
 * reports changes to registered observers. The current stays a raw word here; converting it to
 * microamperes takes a QuorinDriver_Wavo_CurrentCalibration and the voltage in millivolts, the
 * unit stored here.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

QuorinDriver_Wavo_SupplyState::QuorinDriver_Wavo_SupplyState()
{
    setValue(Status, 0);
    setValue(RawCurrent, 0);
    setValue(OutputVoltage, 0);
}

QuorinDriver_Wavo_SupplyState::QuorinDriver_Wavo_SupplyState(const QByteArray& data)
    : QuorinDriver_Wavo_SupplyState()
{
    if (!DriverFields::checkLength(data, 7, "data.count() == 7"))
        return;
    // Read as unsigned so that a status byte of 0x80 or more does not turn negative.
    setValue(Status, static_cast<int>(static_cast<unsigned char>(data.at(0))));
    setValue(RawCurrent, static_cast<int>(static_cast<qint16>(readUInt16LE(data, 1))));
    // The signed cast keeps negative outputs: 78 EC FF FF is -5000 mV.
    setValue(OutputVoltage, static_cast<int>(static_cast<qint32>(readUInt32LE(data, 3))));
}

QuorinDriver_Wavo_SupplyState::~QuorinDriver_Wavo_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

QuorinDriver_Wavo_SupplyState&
QuorinDriver_Wavo_SupplyState::operator=(const QuorinDriver_Wavo_SupplyState& other)
{
    m_read = other.m_read;
    Properties<QuorinDriver_Wavo_SupplyStateTraits>::operator=(other);
    // Comes last, so observers find the new values and read flag already in place.
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Wavo_SupplyState QuorinDriver_Wavo_SupplyState::notRead()
{
    QuorinDriver_Wavo_SupplyState state;
    typedef Properties<QuorinDriver_Wavo_SupplyStateTraits> Values;
    // Empties the property set; the default zeros would look like a measurement.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

void QuorinDriver_Wavo_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Wavo_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}
