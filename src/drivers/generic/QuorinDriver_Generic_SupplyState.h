#pragma once

#include "drivers/QuorinStateObserverList.h"

#include <Properties>

#include <QByteArray>
#include <QString>

class QuorinDriver_Generic_UserData;

class QuorinDriver_Generic_SupplyStateTraits
{
};

// The Generic supply's measured output state (GetSupplyState, polled by the supply panel).
// Like the Alto's, it keeps a list of state observers that belongs to the object, not to its
// value.
class QuorinDriver_Generic_SupplyState : public QuorinDriver_Generic_SupplyStateTraits,
                                         public Properties<QuorinDriver_Generic_SupplyStateTraits>
{
public:
    typedef QuorinIStateChangeObserver<QuorinDriver_Generic_SupplyState> IStateChangeObserver;

    enum PropertyId {
        RawVoltage = 0,
        RawCurrent = 1,
        Voltage = 2,
        Current = 3,
        Polarity = 4,
        DacValue = 5,
        OutputOn = 6,
        CurrentMode = 7,
        ErrorCode = 8,
        PolarityText = 9
    };
    enum { ReplySize = 8 };

    QuorinDriver_Generic_SupplyState();
    // Decodes the 8-byte reply with the calibration block of the model and polarity in force;
    // volts and microamperes are signed by the reported polarity and rounded half up.
    QuorinDriver_Generic_SupplyState(const QByteArray& reply, const QuorinDriver_Generic_UserData& calibration);
    // A copy carries the values, not the state observers.
    QuorinDriver_Generic_SupplyState(const QuorinDriver_Generic_SupplyState& other) = default;
    // Takes the other state's values, keeps this state's observers and tells each of them.
    QuorinDriver_Generic_SupplyState& operator=(const QuorinDriver_Generic_SupplyState& other);
    // Tells every state observer detached(this).
    ~QuorinDriver_Generic_SupplyState() override;

    // The state of a supply not read at this connection yet: it holds no value (the fields a
    // panel binds to it show empty) and isRead() is false, until a reply's state is assigned.
    static QuorinDriver_Generic_SupplyState notRead();
    // False for notRead() and what it was assigned to; true for a decoded reply (and the
    // defaults of the default constructor).
    bool isRead() const { return m_read; }

    void addStateChangeObserver(IStateChangeObserver* observer);
    void removeStateChangeObserver(IStateChangeObserver* observer);

    // "No error", "Output short circuit" or "Unknown error".
    QString errorText() const;

private:
    bool m_read = true;
    QuorinStateObserverList<QuorinDriver_Generic_SupplyState> m_stateObservers;
};
