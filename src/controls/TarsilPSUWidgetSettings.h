// What a script's "psucontrol" element says about one power-supply panel. Only the Alto and
// Basso panel reads the values; every supply family gets its panel from the factory operation
// of its family, the two data-acquisition families none.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilPSUWidgetSettingsTraits
{
};

class TarsilPSUWidgetSettings : public TarsilIWidgetSettings,
                                public TarsilPSUWidgetSettingsTraits,
                                public Properties<TarsilPSUWidgetSettingsTraits>
{
public:
    enum Id {
        ShowPolarity = 0, // bool, true: the Alto panel offers its "Polarity" selector
        ShowMode = 1,     // bool, false: the Alto panel offers "Mode" and the Sweep page
        VoltageLimit = 2, // int 0 .. 2000, 2000: upper bound of the Alto's voltage inputs [V]
        CurrentLimit = 3  // int 0 .. 1000, 1000: upper bound of the Alto's current limits [uA]
    };

    TarsilPSUWidgetSettings();
    // From a "psucontrol" element; messages go to result, whose ok flag clears on any fault.
    TarsilPSUWidgetSettings(const QDomNode& element, XmlScriptResult& result);
    ~TarsilPSUWidgetSettings() override;

    TARSIL_WIDGET_SETTINGS_FACTORIES

    int layoutStretch() override { return 0; }
    int layoutRow() override { return -1; }
};
