#pragma once

#include "app/TarsilScriptElementReaders.h"
#include "app/TarsilScriptSource.h"

#include "frontend/TarsilIScriptAction.h"

#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Sampling.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Voltage.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/trio/QuorinDriver_Trio_PWM.h"
#include "drivers/trio/QuorinDriver_Trio_PWMFrequency.h"
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"
#include "settings/TarsilLoopSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomElement>
#include <QDomNode>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class TarsilScriptFileTraits
{
};

// One ".kvx" script read for the connected instrument family: its title, run mode, the value
// sets of every family (only the connected family's are read from the file), loop settings,
// action lists, panel settings and PWM-override actions, and every message the read produced.
// All reading happens in the constructor, which never throws; afterwards the object is only
// read. Getters hand out copies; copied lists share their actions and panel settings.
class TarsilScriptFile : public TarsilScriptFileTraits, public Properties<TarsilScriptFileTraits>
{
public:
    enum Property { DeviceType = 0, Device = 1, Title = 2 };

    // The panels one script may open; the examples open at most five.
    static const int MaxPanels = 64;

    TarsilScriptFile(const QString& path, const TarsilScriptSource& source);
    ~TarsilScriptFile() override;

    bool isValid() const { return m_result.ok; }
    // True when the script's "device" attribute names another family than the connected one.
    bool isForAnotherDevice() const { return value(Device).toInt() != value(DeviceType).toInt(); }
    QStringList getErrors() const { return m_result.messages; }
    int getDeviceType() const { return value(DeviceType).toInt(); }
    QString getTitle() const { return value(Title).toString(); }
    int getMode() const { return m_mode; }
    TarsilLoopSettings getLoopSettings() const { return m_loopSettings; }
    TarsilScriptActionList getPreStartActions() const { return m_preStartActions; }
    TarsilScriptActionList getPostStartActions() const { return m_postStartActions; }
    TarsilScriptActionList getPostStopActions() const { return m_postStopActions; }
    QList<TarsilIWidgetSettingsPtr> getWidgetSettings() const { return m_widgetSettings; }
    TarsilPWMOverrideScriptActionList getPWMOverrideActions() const { return m_pwmOverrideActions; }

    Tarsil_I_DriverSampling getTarsil_I_DriverSampling() const { return m_t1Sampling; }
    Tarsil_I_DriverStopwatch getTarsil_I_DriverStopwatch() const { return m_t1Stopwatch; }
    Tarsil_I_DriverPWM getTarsil_I_DriverPWM() const { return m_t1PWM; }
    Tarsil_I_DriverDAC getTarsil_I_DriverDAC() const { return m_t1DAC; }
    Tarsil_II_DriverSampling getTarsil_II_DriverSampling() const { return m_t2Sampling; }
    Tarsil_II_DriverStopwatch getTarsil_II_DriverStopwatch() const { return m_t2Stopwatch; }
    Tarsil_II_DriverPWMFrequency getTarsil_II_DriverPWMFrequency() const { return m_t2PWMFrequency; }
    Tarsil_II_DriverPWM getTarsil_II_DriverPWM1() const { return m_t2PWM1; }
    Tarsil_II_DriverPWM getTarsil_II_DriverPWM2() const { return m_t2PWM2; }
    Tarsil_II_DriverDAC getTarsil_II_DriverDAC1() const { return m_t2DAC1; }
    Tarsil_II_DriverDAC getTarsil_II_DriverDAC2() const { return m_t2DAC2; }
    Tarsil_II_DriverTriggerLevel getTarsil_II_DriverTriggerLevel() const { return m_t2TriggerLevel; }
    QuorinDriver_Alto_Sampling getQuorinDriver_Alto_Sampling() const { return m_altoSampling; }
    QuorinDriver_Alto_Voltage getQuorinDriver_Alto_Voltage() const { return m_altoVoltage; }
    QuorinDriver_Alto_Polarity getQuorinDriver_Alto_Polarity() const { return m_altoPolarity; }
    QuorinDriver_Alto_PWM getQuorinDriver_Alto_PWM() const { return m_altoPWM; }
    QuorinDriver_Alto_PWMFrequency getQuorinDriver_Alto_PWMFrequency() const { return m_altoPWMFrequency; }
    QuorinDriver_Generic_Voltage getQuorinDriver_Generic_Voltage() const { return m_genericVoltage; }
    QuorinDriver_Trio_Sampling getQuorinDriver_Trio_Sampling() const { return m_trioSampling; }
    QuorinDriver_Trio_RunMeasurement getQuorinDriver_Trio_RunMeasurement() const { return m_trioRunMeasurement; }
    QuorinDriver_Trio_Voltage getQuorinDriver_Trio_Voltage1() const { return m_trioVoltage1; }
    QuorinDriver_Trio_Voltage getQuorinDriver_Trio_Voltage2() const { return m_trioVoltage2; }
    QuorinDriver_Trio_Voltage getQuorinDriver_Trio_Voltage3() const { return m_trioVoltage3; }
    QuorinDriver_Trio_PWM getQuorinDriver_Trio_PWM1() const { return m_trioPWM1; }
    QuorinDriver_Trio_PWM getQuorinDriver_Trio_PWM2() const { return m_trioPWM2; }
    QuorinDriver_Trio_PWMFrequency getQuorinDriver_Trio_PWMFrequency() const { return m_trioPWMFrequency; }
    QuorinDriver_Calma_Voltage getQuorinDriver_Calma_Voltage() const { return m_calmaVoltage; }
    QuorinDriver_Ondo_Voltage getQuorinDriver_Ondo_Voltage() const { return m_ondoVoltage; }
    QuorinDriver_Wavo_Sampling getQuorinDriver_Wavo_Sampling() const { return m_wavoSampling; }
    QuorinDriver_Wavo_Voltage getQuorinDriver_Wavo_Voltage() const { return m_wavoVoltage; }

private:
    TarsilScriptFile(const TarsilScriptFile&) = delete;
    TarsilScriptFile& operator=(const TarsilScriptFile&) = delete;

    void takeDocumentValues(const TarsilScriptSource& source);
    void processFile(const QString& path, const TarsilScriptSource& source);
    void parseConfig(const QDomNode& document, const TarsilScriptSource& source);
    void parseTarsilI(const QDomNode& config, const TarsilScriptSource& source);
    void parseTarsilII(const QDomNode& config, const TarsilScriptSource& source);
    void parseQuorinAlto(const QDomNode& config, const TarsilScriptSource& source);
    void parseQuorinTrio(const QDomNode& config, const TarsilScriptSource& source);
    void parseQuorinWavo(const QDomNode& config, const TarsilScriptSource& source);
    void parseQuorinSupply(const QDomNode& config, const TarsilScriptSource& source);

    // Reads an element of the family's "config" into the script.
    typedef std::function<void(const QDomElement& element)> ElementReader;
    // A family's elements besides "titel" and "ui", by name.
    typedef QHash<QString, ElementReader> ElementTable;
    // The run mode a run element leaves as it was.
    static const int KeepMode = -1;

    // The children of "config": "titel", "ui" (panels compared in the order of names) and the
    // family's elements; other elements are skipped. A script with more than MaxPanels panels
    // is refused before anything but its title is read.
    void parseFamily(const QDomNode& config, const QStringList& panels, const TarsilScriptSource& source,
                     const ElementTable& elements);
    // Reads an element into block with the block's constructor (element, arguments..., result).
    template <class Block, class... Arguments>
    ElementReader into(Block* block, Arguments... arguments);
    // A run element ("sampling", "stopwatch"): sets the run mode (unless KeepMode), reads the
    // element into block, then its action lists and (withLoop) its loop settings.
    template <class Block>
    ElementReader runInto(Block* block, int mode, bool withLoop, const TarsilScriptSource& source);

    void parseTitle(const QDomNode& element);
    // Panels of "ui", compared in the order of names.
    void parseUi(const QDomNode& element, const QStringList& names, const TarsilScriptSource& source);
    // Children "prestart", "poststart", "poststop" (and "loop" when withLoop) of a run element.
    void parseRunChildren(const QDomNode& element, bool withLoop, const TarsilScriptSource& source);

    void parseTarsilIActions(const QDomNode& list, const TarsilScriptSource& source,
                             TarsilScriptActionList* actions);
    void parseTarsilIIActions(const QDomNode& list, const TarsilScriptSource& source,
                              TarsilScriptActionList* actions);
    // Alto and Trio lists: the same elements with the family's codes.
    void parseQuorinAltoActions(const QDomNode& list, const TarsilScriptSource& source,
                                TarsilScriptActionList* actions);
    // A "pwmoverride" element through its registered reader; nothing while none is registered.
    void parsePWMOverride(const QDomNode& element, int family, const TarsilScriptSource& source,
                          TarsilScriptActionList* actions);

    XmlScriptResult m_result;
    int m_mode;
    Tarsil_I_DriverSampling m_t1Sampling;
    Tarsil_I_DriverStopwatch m_t1Stopwatch;
    Tarsil_I_DriverPWM m_t1PWM;
    Tarsil_I_DriverDAC m_t1DAC;
    Tarsil_II_DriverSampling m_t2Sampling;
    Tarsil_II_DriverStopwatch m_t2Stopwatch;
    Tarsil_II_DriverPWMFrequency m_t2PWMFrequency;
    Tarsil_II_DriverPWM m_t2PWM1;
    Tarsil_II_DriverPWM m_t2PWM2;
    Tarsil_II_DriverDAC m_t2DAC1;
    Tarsil_II_DriverDAC m_t2DAC2;
    Tarsil_II_DriverTriggerLevel m_t2TriggerLevel;
    QuorinDriver_Alto_Sampling m_altoSampling;
    QuorinDriver_Alto_Voltage m_altoVoltage;
    QuorinDriver_Alto_Polarity m_altoPolarity;
    QuorinDriver_Alto_PWM m_altoPWM;
    QuorinDriver_Alto_PWMFrequency m_altoPWMFrequency;
    QuorinDriver_Generic_Voltage m_genericVoltage;
    QuorinDriver_Trio_Sampling m_trioSampling;
    QuorinDriver_Trio_RunMeasurement m_trioRunMeasurement;
    QuorinDriver_Trio_Voltage m_trioVoltage1;
    QuorinDriver_Trio_Voltage m_trioVoltage2;
    QuorinDriver_Trio_Voltage m_trioVoltage3;
    QuorinDriver_Trio_PWM m_trioPWM1;
    QuorinDriver_Trio_PWM m_trioPWM2;
    QuorinDriver_Trio_PWMFrequency m_trioPWMFrequency;
    QuorinDriver_Calma_Voltage m_calmaVoltage;
    QuorinDriver_Ondo_Voltage m_ondoVoltage;
    QuorinDriver_Wavo_Sampling m_wavoSampling;
    QuorinDriver_Wavo_Voltage m_wavoVoltage;
    TarsilLoopSettings m_loopSettings;
    TarsilScriptActionList m_preStartActions;
    TarsilScriptActionList m_postStartActions;
    TarsilScriptActionList m_postStopActions;
    QList<TarsilIWidgetSettingsPtr> m_widgetSettings;
    TarsilPWMOverrideScriptActionList m_pwmOverrideActions;
};
