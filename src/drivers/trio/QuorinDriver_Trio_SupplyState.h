#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>
#include <QString>

class QuorinDriver_Trio_SupplyStateTraits
{
};

// What the Trio reports about its bus and outputs (read with 0x49). The supply panel polls it
// and follows it through the state observers.
class QuorinDriver_Trio_SupplyState : public QuorinDriver_Trio_SupplyStateTraits,
                                      public Properties<QuorinDriver_Trio_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Trio_SupplyState> IStateChangeObserver;

    enum PropertyId {
        Status = 0,      // status bits (bus on, outputs 2/3 switchable, outputs 1-3 on, fault)
        Faults = 1,      // fault flags, see faultText
        BusVoltage1 = 2, // volts
        BusVoltage2 = 3,
        BusVoltage3 = 4,
        Byte9 = 5
    };

    enum StatusBit {
        StatusBusOn = 0x01,
        StatusOutputs23Switchable = 0x02,
        StatusOutput1On = 0x04,
        StatusOutput2On = 0x08,
        StatusOutput3On = 0x10,
        StatusFault = 0x20
    };

    QuorinDriver_Trio_SupplyState();
    // Reply to 0x49 (10 bytes).
    explicit QuorinDriver_Trio_SupplyState(const QByteArray& data);
    // A copy carries the values, not the state observers.
    QuorinDriver_Trio_SupplyState(const QuorinDriver_Trio_SupplyState& other) = default;
    // Tells every state observer detached.
    ~QuorinDriver_Trio_SupplyState() override;

    // Takes the values (the property observers hear of them), keeps this object's state
    // observers and then tells each of them stateChanged.
    QuorinDriver_Trio_SupplyState& operator=(const QuorinDriver_Trio_SupplyState& other);

    // One line per fault flag that is set, in flag order, separated by newlines.
    QString faultText() const;

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Trio_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Trio_SupplyState> m_stateObservers;
};
