// Whether a measurement repeats by itself and how long to wait between two runs. A script
// turns looping on by containing a "loop" element, which may give "WaitTime" in seconds.
#pragma once

#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilLoopSettingsTraits
{
};

class TarsilLoopSettings : public TarsilLoopSettingsTraits, public Properties<TarsilLoopSettingsTraits>
{
public:
    enum Id {
        Loop = 1,     // bool, default false: repeat after each run
        WaitTime = 2, // double seconds, default 5.0, script range 0 .. 100
    };

    // Looping off, 5 seconds.
    TarsilLoopSettings();
    // From a "loop" element: looping on, "WaitTime" optional. Messages go to result.
    TarsilLoopSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilLoopSettings(const TarsilLoopSettings& other) = default;
    TarsilLoopSettings& operator=(const TarsilLoopSettings& other);
};
