#pragma once

#include "frontend/TarsilIScriptAction.h"

#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "frontend/TarsilReads.h"
#include "settings/TarsilLoopSettings.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_I_RequestDispatcher;

class TarsilScriptFile;

// The program's live copy of every parameter block of a connected Tarsil I, with the script's
// run mode (0 sampling run, 1 stopwatch run), loop settings and action lists. The accessors
// return the members themselves: callers read them, bind widgets to them, observe them and
// assign to them. The dispatcher decodes every reply into these members.
class Tarsil_I_Document : public QObject
{
public:
    enum Mode { ModeSampling = 0, ModeStopwatch = 1 };

    Tarsil_I_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);

    int& getMode() { return m_mode; }
    Tarsil_I_DriverSampling& getSampling() { return m_sampling; }
    Tarsil_I_DriverStopwatch& getStopwatch() { return m_stopwatch; }
    Tarsil_I_DriverPWM& getPWM() { return m_pwm; }
    Tarsil_I_DriverDAC& getDAC() { return m_dac; }
    TarsilLoopSettings& getLoopSettings() { return m_loopSettings; }
    Tarsil_I_DriverUserData& getUserData() { return m_userData; }

    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    void setPreStartActions(const TarsilScriptActionList& actions) { m_preStartActions = actions; }
    void setPostStartActions(const TarsilScriptActionList& actions) { m_postStartActions = actions; }
    void setPostStopActions(const TarsilScriptActionList& actions) { m_postStopActions = actions; }

    // Reads every block of the instrument: DAC, PWM, Sampling, Stopwatch, UserData, each with
    // the Document as owner, so a read still pending is not posted twice.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher);
    // Reads what a script never sets and a run's conversion needs: the UserData (the
    // calibration), with the Document as owner. For a script opened without readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher);
    // Writes the script's outputs, each followed by its read-back, without owner: PWM, DAC.
    // Sampling and Stopwatch travel with the start command of every run.
    void applyToDevice(const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher);

    // What the connection reads again goes back to a new Document's value, so that nothing an
    // earlier connection read stays: the calibration (UserData) at every connection, and with
    // AllSettings also DAC, PWM, Sampling and Stopwatch.
    void forgetReadValues(TarsilReads reads);

private:
    int m_mode;
    Tarsil_I_DriverSampling m_sampling;
    Tarsil_I_DriverStopwatch m_stopwatch;
    Tarsil_I_DriverPWM m_pwm;
    Tarsil_I_DriverDAC m_dac;
    TarsilLoopSettings m_loopSettings;
    Tarsil_I_DriverUserData m_userData;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
};
