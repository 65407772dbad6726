#pragma once

#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_Voltage.h"
#include "frontend/TarsilReads.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_QuorinCalma_RequestDispatcher;

class TarsilScriptFile;

// The live state of the connected Calma supply: its set point and its last reported state.
// Each accessor hands out the member itself. GUI thread only.
class Tarsil_QuorinCalma_Document : public QObject
{
public:
    Tarsil_QuorinCalma_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);
    ~Tarsil_QuorinCalma_Document() override;

    QuorinDriver_Calma_Voltage& getVoltage() { return m_voltage; }
    QuorinDriver_Calma_SupplyState& getSupplyState() { return m_supplyState; }

    // Reads nothing: the supply state arrives with the power-supply panel's first poll.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>& dispatcher);
    // Writes the set point (0x20), without owner and without read-back.
    void applyToDevice(const boost::shared_ptr<Tarsil_QuorinCalma_RequestDispatcher>& dispatcher);

    // At a connection (whatever it reads), so that nothing an earlier connection read stays: the
    // supply state is not read (QuorinDriver_Calma_SupplyState::notRead). The set point stays.
    void forgetReadValues(TarsilReads reads);

private:
    QuorinDriver_Calma_Voltage m_voltage;
    QuorinDriver_Calma_SupplyState m_supplyState;
};
