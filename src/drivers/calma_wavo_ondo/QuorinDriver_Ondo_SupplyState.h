#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>

class QuorinDriver_Ondo_SupplyStateTraits
{
};

// What the Ondo reports (read with 0x41): its bus voltage and whether the output is on. The
// supply panel polls it and follows it through the state observers.
class QuorinDriver_Ondo_SupplyState : public QuorinDriver_Ondo_SupplyStateTraits,
                                      public Properties<QuorinDriver_Ondo_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Ondo_SupplyState> IStateChangeObserver;

    enum PropertyId {
        BusVoltage = 0, // volts
        OutputOn = 1
    };

    QuorinDriver_Ondo_SupplyState();
    // Reply to 0x41 (3 bytes).
    explicit QuorinDriver_Ondo_SupplyState(const QByteArray& data);
    // A copy carries the values, not the state observers.
    QuorinDriver_Ondo_SupplyState(const QuorinDriver_Ondo_SupplyState& other) = default;
    // Tells every state observer detached.
    ~QuorinDriver_Ondo_SupplyState() override;

    // Takes the values, keeps this object's state observers and tells each stateChanged.
    QuorinDriver_Ondo_SupplyState& operator=(const QuorinDriver_Ondo_SupplyState& other);

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    QuorinStateObserverList<QuorinDriver_Ondo_SupplyState> m_stateObservers;
};
