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

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Ondo_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Ondo_SupplyState> m_stateObservers;
};
