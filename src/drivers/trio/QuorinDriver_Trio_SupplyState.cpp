/*
 * Decodes a ten-byte supply reply into property values and tells the state observers when a new
 * state is assigned. An object can start as notRead, without values; assigning a decoded reply to
 * it fills them, turns isRead() true and notifies the observers it has kept. The fault text is
 * built from the stored flags on each call.
 */
#include "drivers/trio/QuorinDriver_Trio_SupplyState.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"


QuorinDriver_Trio_SupplyState::QuorinDriver_Trio_SupplyState()
{
    setValue(Status, 0);
    setValue(Faults, 0);
    setValue(BusVoltage1, 0);
    setValue(BusVoltage2, 0);
    setValue(BusVoltage3, 0);
    setValue(Byte9, 0);
}

QuorinDriver_Trio_SupplyState::QuorinDriver_Trio_SupplyState(const QByteArray& data)
    : QuorinDriver_Trio_SupplyState()
{
    // A reply of another length leaves the zeros of the default constructor, and isRead() still
    // returns true.
    if (!DriverFields::checkLength(data, 10, "data.count() == 10"))
        return;
    setValue(Status, static_cast<int>(static_cast<unsigned char>(data.at(0))));
    setValue(Faults, readUInt16LE(data, 1));
    // The bus words count tenths of a volt: 123 becomes 12.3.
    setValue(BusVoltage1, readUInt16LE(data, 3) / 10.0);
    setValue(BusVoltage2, readUInt16LE(data, 5) / 10.0);
    setValue(BusVoltage3, readUInt16LE(data, 7) / 10.0);
    setValue(Byte9, static_cast<int>(static_cast<unsigned char>(data.at(9))));
}

QuorinDriver_Trio_SupplyState::~QuorinDriver_Trio_SupplyState()
{
    m_stateObservers.notifyDetached(this);
}

QuorinDriver_Trio_SupplyState&
QuorinDriver_Trio_SupplyState::operator=(const QuorinDriver_Trio_SupplyState& other)
{
    // Copied before the values, so that a property observer called during the next assignment
    // already sees the new isRead().
    m_read = other.m_read;
    Properties<QuorinDriver_Trio_SupplyStateTraits>::operator=(other);
    m_stateObservers.notifyChanged(*this);
    return *this;
}

QuorinDriver_Trio_SupplyState QuorinDriver_Trio_SupplyState::notRead()
{
    QuorinDriver_Trio_SupplyState state;
    typedef Properties<QuorinDriver_Trio_SupplyStateTraits> Values;
    // The default constructor has stored zeros; assigning an empty set of values drops them.
    state.Values::operator=(Values());
    state.m_read = false;
    return state;
}

QString QuorinDriver_Trio_SupplyState::faultText() const
{
    static const char* const lines[] = {
        "Output 1 over-temperature",   "Output 2 over-temperature",
        "Output 3 over-temperature",   "Output 1 over-load",
        "Output 2 over-load",          "Output 3 over-load",
        "Low-power USB under-voltage", "High-power USB under-voltage",
        "Low-voltage bus under-voltage"};
    const int flags = variantToInt(value(Faults));
    QString text;
    for (int bit = 0; bit < 9; ++bit) {
        // Flags 0x0009 have bits 0 and 3 set and give the over-temperature and over-load lines of
        // output 1; bits above 8 have no text.
        if ((flags & (1 << bit)) != 0) {
            text += QLatin1String(lines[bit]);
            text += QLatin1Char('\n');
        }
    }
    if (!text.isEmpty())
        text.chop(1);
    return text;
}

void QuorinDriver_Trio_SupplyState::addStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.add(observer);
}

void QuorinDriver_Trio_SupplyState::removeStateChangeObserver(IStateChangeObserver* observer)
{
    m_stateObservers.remove(observer);
}
