#pragma once

#include "settings/XmlScriptResult.h"

#include <Properties>

class QDomNode;

class TarsilBlockPulseSettingsTraits
{
};

// The period of a block-pulse script action: how long each phase of the square wave lasts.
class TarsilBlockPulseSettings : public TarsilBlockPulseSettingsTraits,
                                 public Properties<TarsilBlockPulseSettingsTraits>
{
public:
    enum Property { Period = 1 }; // double seconds, default 1.0, script range 0.1 .. 100

    TarsilBlockPulseSettings();
    // From a block-pulse element: "Period" optional; messages go to result.
    TarsilBlockPulseSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilBlockPulseSettings(const TarsilBlockPulseSettings& other) = default;

    // The period in whole milliseconds, truncated toward zero.
    int periodMilliseconds() const;
};
