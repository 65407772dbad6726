#pragma once

#include "frontend/TarsilIScriptAction.h"

#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "frontend/TarsilReads.h"
#include "settings/TarsilLoopSettings.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_II_RequestDispatcher;

class TarsilScriptFile;

// The program's live copy of every parameter block of a connected Tarsil II, with the script's
// run mode (0 sampling run, 1 stopwatch run), loop settings and action lists. The accessors
// return the members themselves; the dispatcher decodes every reply into them.
class Tarsil_II_Document : public QObject
{
public:
    enum Mode { ModeSampling = 0, ModeStopwatch = 1 };

    Tarsil_II_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);

    int& getMode() { return m_mode; }
    Tarsil_II_DriverSampling& getSampling() { return m_sampling; }
    Tarsil_II_DriverStopwatch& getStopwatch() { return m_stopwatch; }
    Tarsil_II_DriverPWMFrequency& getPWMFrequency() { return m_pwmFrequency; }
    Tarsil_II_DriverPWM& getPWM1() { return m_pwm1; }
    Tarsil_II_DriverPWM& getPWM2() { return m_pwm2; }
    Tarsil_II_DriverDAC& getDAC1() { return m_dac1; }
    Tarsil_II_DriverDAC& getDAC2() { return m_dac2; }
    Tarsil_II_DriverDACCalibration& getDACCalibration() { return m_dacCalibration; }
    Tarsil_II_DriverTriggerLevel& getTriggerLevel() { return m_triggerLevel; }
    TarsilLoopSettings& getLoopSettings() { return m_loopSettings; }
    Tarsil_II_DriverUserData& getUserData() { return m_userData; }

    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    void setPreStartActions(const TarsilScriptActionList& actions) { m_preStartActions = actions; }
    void setPostStartActions(const TarsilScriptActionList& actions) { m_postStartActions = actions; }
    void setPostStopActions(const TarsilScriptActionList& actions) { m_postStopActions = actions; }

    // Reads DAC 1, DAC 2, TriggerLevel, PWM 1, PWM 2, PWMFrequency, Sampling, UserData and
    // DACCalibration, each with the Document as owner. The Stopwatch is not read.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher);
    // Reads what a script never sets and a run's conversion needs: UserData (the calibration)
    // and DACCalibration, with the Document as owner. For a script opened without
    // readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher);
    // Writes the script's outputs, each followed by its read-back, without owner: PWM 1,
    // PWM 2, PWMFrequency, the PWM update command, DAC 1, DAC 2, TriggerLevel.
    void applyToDevice(const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher);

    // What the connection reads again goes back to a new Document's value, so that nothing an
    // earlier connection read stays: the calibration (UserData, DACCalibration) at every
    // connection, and with AllSettings also Sampling, PWMFrequency, PWM 1 and 2, DAC 1 and 2 and
    // TriggerLevel. The Stopwatch, which no read fills, stays as it was set.
    void forgetReadValues(TarsilReads reads);

private:
    int m_mode;
    Tarsil_II_DriverSampling m_sampling;
    Tarsil_II_DriverStopwatch m_stopwatch;
    Tarsil_II_DriverPWMFrequency m_pwmFrequency;
    Tarsil_II_DriverPWM m_pwm1;
    Tarsil_II_DriverPWM m_pwm2;
    Tarsil_II_DriverDAC m_dac1;
    Tarsil_II_DriverDAC m_dac2;
    Tarsil_II_DriverDACCalibration m_dacCalibration;
    Tarsil_II_DriverTriggerLevel m_triggerLevel;
    TarsilLoopSettings m_loopSettings;
    Tarsil_II_DriverUserData m_userData;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
};
