/*
 * Decodes the Calma's bus voltage and tells observers when a new reading is assigned. A reply of
 * the wrong length keeps the default of 0 and still counts as read.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_SupplyState.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

QuorinDriver_Calma_SupplyState::QuorinDriver_Calma_SupplyState()
{
    setValue(BusVoltage, 0);
}

QuorinDriver_Calma_SupplyState::QuorinDriver_Calma_SupplyState(const QByteArray& data)
    : QuorinDriver_Calma_SupplyState()
{
    if (!DriverFields::checkLength(data, 4, "data.count() == 4"))
        return;
    // Kept unsigned so that a word with its top bit set does not become a negative voltage; 48000
    // decodes to 48 V.
    const quint32 millivolts = static_cast<quint32>(readUInt32LE(data, 0));
    setValue(BusVoltage, static_cast<double>(millivolts) * 0.001);
}

QuorinDriver_Calma_SupplyState::~QuorinDriver_Calma_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

QuorinDriver_Calma_SupplyState&
QuorinDriver_Calma_SupplyState::operator=(const QuorinDriver_Calma_SupplyState& other)
{
    m_read = other.m_read;
    Properties<QuorinDriver_Calma_SupplyStateTraits>::operator=(other);
    // Runs after both the flag and the values are in place, so observers do not see a half-updated
    // state.
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Calma_SupplyState QuorinDriver_Calma_SupplyState::notRead()
{
    QuorinDriver_Calma_SupplyState state;
    typedef Properties<QuorinDriver_Calma_SupplyStateTraits> Values;
    // Empties the value set through the base assignment, since the default constructor has already
    // stored a 0.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

void QuorinDriver_Calma_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Calma_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}
