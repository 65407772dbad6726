#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>

class QuorinDriver_Calma_SupplyStateTraits
{
};

// What the Calma reports (read with 0x41): its bus voltage. The supply panel polls it and
// follows it through the state observers.
class QuorinDriver_Calma_SupplyState : public QuorinDriver_Calma_SupplyStateTraits,
                                       public Properties<QuorinDriver_Calma_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Calma_SupplyState> IStateChangeObserver;

    enum PropertyId {
        BusVoltage = 0 // volts
    };

    QuorinDriver_Calma_SupplyState();
    // Reply to 0x41 (4 bytes, millivolts).
    explicit QuorinDriver_Calma_SupplyState(const QByteArray& data);
    // A copy carries the values, not the state observers.
    QuorinDriver_Calma_SupplyState(const QuorinDriver_Calma_SupplyState& other) = default;
    // Tells every state observer detached.
    ~QuorinDriver_Calma_SupplyState() override;

    // Takes the values, keeps this object's state observers and tells each stateChanged.
    QuorinDriver_Calma_SupplyState& operator=(const QuorinDriver_Calma_SupplyState& other);

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Calma_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Calma_SupplyState> m_stateObservers;
};
