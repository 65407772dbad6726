// The settings of a script's "pwmcontrol" element: which rows and groups the PWM panel shows and
// the upper bounds of its duty-cycle inputs. The factory operations build the PWM panel of
// Tarsil I, Tarsil II, Trio and Basso, and register the Tarsil I, Tarsil II and Basso panels with
// every PWM-override action of the script.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "controls/TarsilPWMOverrideScriptAction.h"

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilPWMWidgetSettingsTraits
{
};

class TarsilPWMWidgetSettings : public TarsilIWidgetSettings,
                                public TarsilPWMWidgetSettingsTraits,
                                public Properties<TarsilPWMWidgetSettingsTraits>
{
public:
    enum Id {
        ShowFrequency = 1, // bool, true
        ShowPWM1 = 2,      // bool, true
        ShowPWM2 = 3,      // bool, true
        PWMMaxLimit = 4,   // int 0 .. 100, 100
        PWM1MaxLimit = 5,  // int 0 .. 100, 100
        PWM2MaxLimit = 6,  // int 0 .. 100, 100
        ShowPWMOnly = 7,   // bool, true
        ShowDigiOnly = 8,  // bool, false
        ShowTimer = 9      // bool, false
    };

    TarsilPWMWidgetSettings();
    // From a "pwmcontrol" element; messages go to result. actions is the script's list of
    // PWM-override actions, which may still grow after this element has been read.
    TarsilPWMWidgetSettings(const QDomNode& element, XmlScriptResult& result,
                            TarsilPWMOverrideScriptActionList* actions);
    ~TarsilPWMWidgetSettings() override;

    TARSIL_WIDGET_SETTINGS_FACTORIES

    int layoutStretch() override { return 0; }
    int layoutRow() override { return -1; }

private:
    void setDefaults();
    void registerPanel(TarsilPWMOverrideScriptAction::IPWMOverride* panel);

    TarsilPWMOverrideScriptActionList* m_pPWMOverrideActions = nullptr;
};
