#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>

class QuorinDriver_Wavo_SupplyStateTraits
{
};

// What the Wavo reports (read with 0x41): whether the output is on, the raw output current and
// the output voltage. The supply panel polls it and follows it through the state observers.
class QuorinDriver_Wavo_SupplyState : public QuorinDriver_Wavo_SupplyStateTraits,
                                      public Properties<QuorinDriver_Wavo_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Wavo_SupplyState> IStateChangeObserver;

    enum PropertyId {
        Status = 0,       // 1: the output is on; anything else: off
        RawCurrent = 1,   // raw signed ADC word
        OutputVoltage = 2 // millivolts, signed
    };

    QuorinDriver_Wavo_SupplyState();
    // Reply to 0x41 (7 bytes).
    explicit QuorinDriver_Wavo_SupplyState(const QByteArray& data);
    // A copy carries the values, not the state observers.
    QuorinDriver_Wavo_SupplyState(const QuorinDriver_Wavo_SupplyState& other) = default;
    // Tells every state observer detached.
    ~QuorinDriver_Wavo_SupplyState() override;

    // Takes the values, keeps this object's state observers and tells each stateChanged.
    QuorinDriver_Wavo_SupplyState& operator=(const QuorinDriver_Wavo_SupplyState& other);

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Wavo_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Wavo_SupplyState> m_stateObservers;
};
