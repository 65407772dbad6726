// The settings of a script's "number" element: which sample sources get a big read-out, how many
// decimals it shows, whether a Clear counters button is offered, and how each channel is
// labelled, scaled and offset. The factory operations build the number panel of Tarsil I and II,
// Alto and Trio.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QMap>
#include <QSet>

class TarsilNumberWidgetSettingsTraits
{
};

class TarsilNumberWidgetSettings : public TarsilIWidgetSettings,
                                   public TarsilNumberWidgetSettingsTraits,
                                   public Properties<TarsilNumberWidgetSettingsTraits>
{
public:
    enum Id {
        SampleSources = 0,          // int bit set, 0
        DecimalDigits = 1,          // int 0 .. 6, 3
        ShowClearCounterWidget = 2, // bool false
    };

    TarsilNumberWidgetSettings();
    // From a "number" element; messages go to result.
    TarsilNumberWidgetSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilNumberWidgetSettings(const TarsilNumberWidgetSettings& other);
    TarsilNumberWidgetSettings& operator=(const TarsilNumberWidgetSettings& other);
    ~TarsilNumberWidgetSettings() override;

    static const QSet<int>& allowedSampleSources();

    const QMap<int, TarsilDataPresentationSettings>& presentations() const { return m_presentations; }
    QMap<int, TarsilDataPresentationSettings>& presentations() { return m_presentations; }

    TARSIL_WIDGET_SETTINGS_FACTORIES

    int layoutStretch() override { return 1; }
    int layoutRow() override { return -1; }

private:
    QMap<int, TarsilDataPresentationSettings> m_presentations;
};
