#pragma once

#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "frontend/TarsilIScriptAction.h"
#include "frontend/TarsilReads.h"
#include "settings/TarsilLoopSettings.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_QuorinAlto_RequestDispatcher;

class TarsilScriptFile;

// The live state of the connected Alto or Basso supply: every parameter set the program reads
// from or writes to it, the open script's loop settings and its three action lists. The value
// sets are handed out as themselves (bind widgets to them, observe them, assign to them); the
// action lists as copies. Replies, scripts, panels and the calibration dialog change the values;
// what a connection reads again is forgotten as it begins (forgetReadValues). GUI thread only.
class Tarsil_QuorinAlto_Document : public QObject
{
public:
    Tarsil_QuorinAlto_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);
    ~Tarsil_QuorinAlto_Document() override;

    QuorinDriver_Alto_Sampling& getSampling() { return m_sampling; }
    QuorinDriver_Alto_Voltage& getVoltage() { return m_voltage; }
    QuorinDriver_Alto_Polarity& getPolarity() { return m_polarity; }
    QuorinDriver_Alto_PWM& getPWM() { return m_pwm; }
    QuorinDriver_Alto_PWMFrequency& getPWMFrequency() { return m_pwmFrequency; }
    TarsilLoopSettings& getLoopSettings() { return m_loopSettings; }
    QuorinDriver_Alto_UserData& getUserData() { return m_userData; }
    QuorinDriver_Alto_SupplyState& getSupplyState() { return m_supplyState; }

    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    // The script's lists replace the Document's.
    void setPreStartActions(const TarsilScriptActionList& actions) { m_preStartActions = actions; }
    void setPostStartActions(const TarsilScriptActionList& actions) { m_postStartActions = actions; }
    void setPostStopActions(const TarsilScriptActionList& actions) { m_postStopActions = actions; }

    // Reads PWM, PWM frequency, sampling, calibration block and supply state, with the
    // Document as owner (a read still pending is not sent again).
    void readAllFromDevice(const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher);
    // Reads what a script never sets and the set points, runs and supply readings are
    // converted with: the calibration block, with the Document as owner. For a script opened
    // without readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher);
    // Writes what a script sets: output off, PWM, PWM frequency (each read back), the voltage
    // and the polarity (read back). Sampling travels with every start command instead.
    void applyToDevice(const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher);

    // What the connection reads again goes back to a new Document's value, so that nothing an
    // earlier connection read stays: at every connection the calibration block, and the supply
    // state is not read (QuorinDriver_Alto_SupplyState::notRead); with AllSettings also sampling,
    // PWM and PWM frequency. The polarity and the set point, which no connection reads, stay as
    // they were set.
    void forgetReadValues(TarsilReads reads);

private:
    QuorinDriver_Alto_Sampling m_sampling;
    QuorinDriver_Alto_Voltage m_voltage;
    QuorinDriver_Alto_Polarity m_polarity;
    QuorinDriver_Alto_PWM m_pwm;
    QuorinDriver_Alto_PWMFrequency m_pwmFrequency;
    TarsilLoopSettings m_loopSettings;
    QuorinDriver_Alto_UserData m_userData;
    QuorinDriver_Alto_SupplyState m_supplyState;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
};
