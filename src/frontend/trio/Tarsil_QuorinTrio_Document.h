#pragma once

#include "drivers/trio/QuorinDriver_Trio_HVBus.h"
#include "drivers/trio/QuorinDriver_Trio_PWM.h"
#include "drivers/trio/QuorinDriver_Trio_PWMFrequency.h"
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"
#include "drivers/trio/QuorinDriver_Trio_SupplyState.h"
#include "drivers/trio/QuorinDriver_Trio_UserData.h"
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"
#include "frontend/TarsilIScriptAction.h"
#include "frontend/TarsilReads.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_QuorinTrio_RequestDispatcher;

class TarsilScriptFile;

// The live state of the connected Trio supply (family 5): one value set per device feature
// (bus, three outputs, two PWM outputs and their frequency, channel ranges, run parameters,
// calibration block, supply state) and the script's three action lists. The value sets are
// handed out as themselves, the lists as copies. GUI thread only.
class Tarsil_QuorinTrio_Document : public QObject
{
public:
    Tarsil_QuorinTrio_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);
    ~Tarsil_QuorinTrio_Document() override;

    QuorinDriver_Trio_HVBus& getHVBus() { return m_hvBus; }
    QuorinDriver_Trio_Voltage& getVoltage1() { return m_voltage1; }
    QuorinDriver_Trio_Voltage& getVoltage2() { return m_voltage2; }
    QuorinDriver_Trio_Voltage& getVoltage3() { return m_voltage3; }
    QuorinDriver_Trio_PWM& getPWM1() { return m_pwm1; }
    QuorinDriver_Trio_PWM& getPWM2() { return m_pwm2; }
    QuorinDriver_Trio_PWMFrequency& getPWMFrequency() { return m_pwmFrequency; }
    QuorinDriver_Trio_Sampling& getSampling() { return m_sampling; }
    QuorinDriver_Trio_RunMeasurement& getRunMeasurement() { return m_runMeasurement; }
    QuorinDriver_Trio_UserData& getUserData() { return m_userData; }
    QuorinDriver_Trio_SupplyState& getSupplyState() { return m_supplyState; }

    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    void setPreStartActions(const TarsilScriptActionList& actions) { m_preStartActions = actions; }
    void setPostStartActions(const TarsilScriptActionList& actions) { m_postStartActions = actions; }
    void setPostStopActions(const TarsilScriptActionList& actions) { m_postStopActions = actions; }

    // Reads both PWM outputs, the PWM frequency, the ranges, the run parameters, the
    // calibration block and the supply state, with the Document as owner.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>& dispatcher);
    // Reads what a script never sets and a run's conversion needs: the calibration block,
    // with the Document as owner. For a script opened without readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>& dispatcher);
    // Writes both PWM outputs and the frequency (each read back), the PWM update, the three set
    // points (in the form of the connected firmware) and the ranges; nothing is skipped.
    void applyToDevice(const boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>& dispatcher);

    // What the connection reads again goes back to a new Document's value, so that nothing an
    // earlier connection read stays: at every connection the calibration block, and the supply
    // state is not read (QuorinDriver_Trio_SupplyState::notRead); with AllSettings also sampling,
    // PWM outputs and frequency and the run parameters. The three voltages, which no connection
    // reads, stay here as they were set, but no script starts from them: a script (also
    // "-script", opened again at every reconnection) sets all three from its own values, 0 V
    // where it sets none, the supply's safe state, and that is what the supply is written.
    void forgetReadValues(TarsilReads reads);

private:
    QuorinDriver_Trio_HVBus m_hvBus;
    QuorinDriver_Trio_Voltage m_voltage1;
    QuorinDriver_Trio_Voltage m_voltage2;
    QuorinDriver_Trio_Voltage m_voltage3;
    QuorinDriver_Trio_PWM m_pwm1;
    QuorinDriver_Trio_PWM m_pwm2;
    QuorinDriver_Trio_PWMFrequency m_pwmFrequency;
    QuorinDriver_Trio_Sampling m_sampling;
    QuorinDriver_Trio_RunMeasurement m_runMeasurement;
    QuorinDriver_Trio_UserData m_userData;
    QuorinDriver_Trio_SupplyState m_supplyState;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
};
