/*
 * Decodes the Ondo's three-byte state reply into two properties and keeps the observers of a state
 * object informed. A decoded state takes effect when it is assigned to the observed object, which
 * copies the read flag and the values and then notifies. The destructor sends the last
 * notification.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_SupplyState.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

QuorinDriver_Ondo_SupplyState::QuorinDriver_Ondo_SupplyState()
{
    setValue(BusVoltage, 0);
    setValue(OutputOn, false);
}

QuorinDriver_Ondo_SupplyState::QuorinDriver_Ondo_SupplyState(const QByteArray& data)
    : QuorinDriver_Ondo_SupplyState()
{
    // A reply of the wrong length leaves the delegated defaults: 0 V and output off.
    if (!DriverFields::checkLength(data, 3, "data.count() == 3"))
        return;
    // Bytes 0 and 1 are millivolts, low byte first: F0 55 is 22000, giving 22 V.
    setValue(BusVoltage, readUInt16LE(data, 0) * 0.001);
    setValue(OutputOn, data.at(2) != 0);
}

QuorinDriver_Ondo_SupplyState::~QuorinDriver_Ondo_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

QuorinDriver_Ondo_SupplyState&
QuorinDriver_Ondo_SupplyState::operator=(const QuorinDriver_Ondo_SupplyState& other)
{
    m_read = other.m_read;
    Properties<QuorinDriver_Ondo_SupplyStateTraits>::operator=(other);
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Ondo_SupplyState QuorinDriver_Ondo_SupplyState::notRead()
{
    QuorinDriver_Ondo_SupplyState state;
    typedef Properties<QuorinDriver_Ondo_SupplyStateTraits> Values;
    // Calls the base assignment directly, so the defaults are replaced by an empty set without
    // notifying.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

void QuorinDriver_Ondo_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Ondo_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}
