#pragma once

#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Sampling.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Voltage.h"
#include "frontend/TarsilReads.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_QuorinWavo_RequestDispatcher;

class TarsilScriptFile;

// The live state of the connected Wavo supply (family 9): the waveform set point, the last
// measured state, the current calibration and the sample count of a streamed measurement.
// Each accessor hands out the member itself. GUI thread only.
class Tarsil_QuorinWavo_Document : public QObject
{
public:
    Tarsil_QuorinWavo_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);
    ~Tarsil_QuorinWavo_Document() override;

    QuorinDriver_Wavo_Voltage& getVoltage() { return m_voltage; }
    QuorinDriver_Wavo_SupplyState& getSupplyState() { return m_supplyState; }
    QuorinDriver_Wavo_CurrentCalibration& getCurrentCalibration() { return m_currentCalibration; }
    QuorinDriver_Wavo_Sampling& getSampling() { return m_sampling; }

    // Reads the current calibration, without owner.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>& dispatcher);
    // The same read, with the Document as owner: the current calibration is all a script
    // never sets. For a script opened without readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>& dispatcher);
    // Writes the set point, without owner and without read-back.
    void applyToDevice(const boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>& dispatcher);

    // At a connection (every one reads the same: the current calibration), so that nothing an
    // earlier connection read stays: the current calibration goes back to a new Document's, and
    // the supply state is not read (QuorinDriver_Wavo_SupplyState::notRead). The set point stays.
    void forgetReadValues(TarsilReads reads);

private:
    QuorinDriver_Wavo_Voltage m_voltage;
    QuorinDriver_Wavo_SupplyState m_supplyState;
    QuorinDriver_Wavo_CurrentCalibration m_currentCalibration;
    QuorinDriver_Wavo_Sampling m_sampling;
};
