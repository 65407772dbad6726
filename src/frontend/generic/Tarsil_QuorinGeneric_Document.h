#pragma once

#include "device/DeviceProductId.h"
#include "drivers/generic/QuorinDriver_Generic_Model.h"
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "frontend/TarsilIScriptAction.h"
#include "frontend/TarsilReads.h"
#include "settings/TarsilLoopSettings.h"

#include <QObject>

#include <boost/shared_ptr.hpp>

class Tarsil_QuorinGeneric_RequestDispatcher;

class TarsilScriptFile;

// The live state of the connected Generic supply (families 4 and 6: models 19/1 and 25/1):
// the calibration blocks (one, or one per output polarity for 25/1), the set point, the
// polarity, the last measured state and the model, plus the script's loop settings and action
// lists (nothing runs them: this family has no measurement run). GUI thread only.
class Tarsil_QuorinGeneric_Document : public QObject
{
public:
    Tarsil_QuorinGeneric_Document();

    // Takes over the values, action lists and loop settings of a valid script (the script
    // reader lives in the application layer, which also holds the definition).
    void loadFromScript(const TarsilScriptFile& script);
    ~Tarsil_QuorinGeneric_Document() override;

    QuorinDriver_Generic_UserData& getUserData() { return m_userData; }
    QuorinDriver_Generic_UserData& getPositiveUserData() { return m_positiveUserData; }
    QuorinDriver_Generic_UserData& getNegativeUserData() { return m_negativeUserData; }
    QuorinDriver_Generic_Voltage& getVoltage() { return m_voltage; }
    QuorinDriver_Generic_Polarity& getPolarity() { return m_polarity; }
    QuorinDriver_Generic_SupplyState& getSupplyState() { return m_supplyState; }
    QuorinDriver_Generic_Model& getModel() { return m_model; }
    TarsilLoopSettings& getLoopSettings() { return m_loopSettings; }

    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    void setPreStartActions(const TarsilScriptActionList& actions) { m_preStartActions = actions; }
    void setPostStartActions(const TarsilScriptActionList& actions) { m_postStartActions = actions; }
    void setPostStopActions(const TarsilScriptActionList& actions) { m_postStopActions = actions; }

    // The connected model: stored, and every calibration block back to that model's defaults.
    void setModel(const DeviceProductId& id);

    // The calibration block that converts the supply's readings now: for 25/1 the block of the
    // current polarity, otherwise the single block.
    QuorinDriver_Generic_UserData& activeUserData();

    // Reads the calibration block(s), the supply state and (25/1) the polarity, with the
    // Document as owner.
    void readAllFromDevice(const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher);
    // Reads what a script never sets and the set point and supply readings are converted
    // with: the calibration block(s) and (25/1) the polarity that chooses between them, with
    // the Document as owner. For a script opened without readAllFromDevice.
    void readCalibrationFromDevice(const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher);
    // Switches the output off; the script's set point stays in the Document.
    void applyToDevice(const boost::shared_ptr<Tarsil_QuorinGeneric_RequestDispatcher>& dispatcher);

    // At a connection (every one reads the same: the calibration, and the polarity of a model
    // that has one), so that nothing an earlier connection read stays: the calibration blocks go
    // back to the model's defaults, the polarity to a new Document's, and the supply state is not
    // read (QuorinDriver_Generic_SupplyState::notRead). The set point stays as it was set.
    void forgetReadValues(TarsilReads reads);

private:
    TarsilLoopSettings m_loopSettings;
    QuorinDriver_Generic_UserData m_userData;
    QuorinDriver_Generic_UserData m_positiveUserData;
    QuorinDriver_Generic_UserData m_negativeUserData;
    QuorinDriver_Generic_Voltage m_voltage;
    QuorinDriver_Generic_Polarity m_polarity;
    QuorinDriver_Generic_SupplyState m_supplyState;
    QuorinDriver_Generic_Model m_model;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
};
