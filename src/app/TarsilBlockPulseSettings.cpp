/*
 * Holds the pulse period in seconds and converts it for the timer.
 */
#include "app/TarsilBlockPulseSettings.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

TarsilBlockPulseSettings::TarsilBlockPulseSettings()
{
    setValue(Period, 1.0);
}

// Delegating sets the 1.0 default before the element is parsed.
TarsilBlockPulseSettings::TarsilBlockPulseSettings(const QDomNode& element, XmlScriptResult& result)
    : TarsilBlockPulseSettings()
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<TarsilBlockPulseSettings, double>(QStringLiteral("Period"), 0.1, 100.0,
                                                                            false, this, Period));
    result.add(attributes.parse(element));
}

int TarsilBlockPulseSettings::periodMilliseconds() const
{
    // 2.5 gives 2500 and 0.1239 gives 123; the script maximum of 100 gives 100000, well within
    // int.
    return int(value(Period).toDouble() * 1000.0);
}
