#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>

class QuorinDriver_Alto_UserData;

class QuorinDriver_Alto_SupplyStateTraits
{
};

// What the Alto measures and reports about its output (reply to 0x46, polled by the supply
// panel). Besides its values it keeps a list of state observers, which belongs to the object,
// not to its value: copies start without observers and assignment keeps the target's.
class QuorinDriver_Alto_SupplyState : public QuorinDriver_Alto_SupplyStateTraits,
                                      public Properties<QuorinDriver_Alto_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Alto_SupplyState> IStateChangeObserver;

    enum PropertyId {
        RawVoltage = 0,
        RawCurrent = 1,
        Voltage = 2,
        Current = 3,
        OutputOn = 4,
        CurrentMode = 5,
        ErrorCode = 6
    };
    enum { ReplySize = 5 };

    QuorinDriver_Alto_SupplyState();
    // Decodes a 0x46 reply; volts and microamperes come from the calibration block, rounded
    // half up.
    QuorinDriver_Alto_SupplyState(const QByteArray& reply, const QuorinDriver_Alto_UserData& calibration);
    // A copy carries the values, not the state observers.
    QuorinDriver_Alto_SupplyState(const QuorinDriver_Alto_SupplyState& other) = default;
    // Takes the other state's values, keeps this state's observers and tells each of them.
    QuorinDriver_Alto_SupplyState& operator=(const QuorinDriver_Alto_SupplyState& other);
    // Tells every state observer detached(this).
    ~QuorinDriver_Alto_SupplyState() override;

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Alto_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Alto_SupplyState> m_stateObservers;
};
