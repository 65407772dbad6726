/*
 * Holds the repeat flag and the pause as properties, filled with defaults or from a script
 * element.
 */
#include "settings/TarsilLoopSettings.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

TarsilLoopSettings::TarsilLoopSettings()
{
    setValue(Loop, false);
    setValue(WaitTime, 5.0);
}

// Delegating first sets 5.0, which remains when the element gives no "WaitTime".
TarsilLoopSettings::TarsilLoopSettings(const QDomNode& element, XmlScriptResult& result)
    : TarsilLoopSettings()
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<TarsilLoopSettings, double>(QStringLiteral("WaitTime"), 0.0, 100.0,
                                                                      false, this, WaitTime));
    setValue(Loop, true); // the element is there, so looping is on
    // Only WaitTime is bound to an attribute, so Loop stays on whatever the parse reports.
    result.add(attributes.parse(element));
}

TarsilLoopSettings& TarsilLoopSettings::operator=(const TarsilLoopSettings& other)
{
    Properties<TarsilLoopSettingsTraits>::operator=(other);
    return *this;
}
