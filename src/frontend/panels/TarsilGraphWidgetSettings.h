// The settings of a script's "graph" element: which sample sources get a series, which boxes the
// graph panel shows, how each channel is presented and the calculated channels. The factory
// operations build the graph panel of the streaming families (Tarsil I and II, Alto, Trio, Wavo).
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "settings/TarsilCalculationSettings.h"
#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QMap>
#include <QSet>
#include <QVector>

class TarsilGraphWidgetSettingsTraits
{
};

class TarsilGraphWidgetSettings : public TarsilIWidgetSettings,
                                  public TarsilGraphWidgetSettingsTraits,
                                  public Properties<TarsilGraphWidgetSettingsTraits>
{
public:
    enum Id {
        SampleSources = 0,          // int bit set, 0: the sources that get a series
        ShowCursor1 = 1,            // bool true
        ShowCursor2 = 2,            // bool true
        ShowSamplingWidget = 3,     // bool false: "Sample period" row
        ShowADCRangeWidget = 4,     // bool false: input-range rows
        ShowClearCounterWidget = 5, // bool false: "Counters" box
        ShowVisibilityWidget = 6,   // bool false: "Visibility" box
        ShowCursorWidget = 7,       // bool true: "Cursors" box
        ShowTriggerWidget = 8,      // bool false: "Triggering" box
        ShowLPFilterWidget = 9,     // bool false: a family's low-pass filter box
        Antialiasing = 10,          // bool true
        IncrementalUpdate = 11,     // bool true: the plot grows during a run
    };

    // The defaults: no sources, cursors shown, the default presentation of every sample source,
    // no calculated channels.
    TarsilGraphWidgetSettings();
    // From a "graph" element; messages go to result.
    TarsilGraphWidgetSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilGraphWidgetSettings(const TarsilGraphWidgetSettings& other);
    TarsilGraphWidgetSettings& operator=(const TarsilGraphWidgetSettings& other);
    ~TarsilGraphWidgetSettings() override;

    // The sample-source flags a script may name: 1, 2, 4, 8, 16, 64, 128, 256, 512.
    static const QSet<int>& allowedSampleSources();

    const QMap<int, TarsilDataPresentationSettings>& presentations() const { return m_presentations; }
    QMap<int, TarsilDataPresentationSettings>& presentations() { return m_presentations; }
    const QVector<TarsilCalculationSettings>& calculations() const { return m_calculations; }
    QVector<TarsilCalculationSettings>& calculations() { return m_calculations; }

    TARSIL_WIDGET_SETTINGS_FACTORIES

    int layoutStretch() override { return 1; }
    int layoutRow() override { return -1; }

private:
    QMap<int, TarsilDataPresentationSettings> m_presentations;
    QVector<TarsilCalculationSettings> m_calculations;
};
