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

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    QuorinStateObserverList<QuorinDriver_Calma_SupplyState> m_stateObservers;
};
