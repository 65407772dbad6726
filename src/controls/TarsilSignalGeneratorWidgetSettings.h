// The settings of a script's "signalgenerator" element: whether the panel shows a preview,
// which output of a Tarsil II it drives, and whether it is the Tarsil II sweep panel. A sweep
// that the connected instrument cannot run is refused with an error text, which the panel shows
// in place of its controls.
#pragma once

#include "frontend/panels/TarsilIWidgetSettings.h"

#include "device/DeviceProductId.h"
#include "device/DeviceVersion.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>
#include <QString>

class TarsilSignalGeneratorWidgetSettingsTraits
{
};

class TarsilSignalGeneratorWidgetSettings : public TarsilIWidgetSettings,
                                            public TarsilSignalGeneratorWidgetSettingsTraits,
                                            public Properties<TarsilSignalGeneratorWidgetSettingsTraits>
{
public:
    enum Id {
        ShowGraph = 1, // bool, false
        DACNumber = 2, // int 1 .. 2, 1
        SweepMode = 3  // bool, false
    };

    TarsilSignalGeneratorWidgetSettings();
    TarsilSignalGeneratorWidgetSettings(const DeviceProductId& identity, const DeviceVersion& firmware,
                                        const QDomNode& element, XmlScriptResult& result);
    ~TarsilSignalGeneratorWidgetSettings() override;

    QString errorText() const { return m_errorText; }
    bool hasError() const { return !m_errorText.isEmpty(); }

    TARSIL_WIDGET_SETTINGS_FACTORIES

    int layoutStretch() override { return 0; }
    // All signal-generator panels of a script share one row.
    int layoutRow() override { return 1; }

private:
    void setDefaults();

    QString m_errorText;
};
