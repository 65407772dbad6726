// What a script says about one calculated channel of a graph: the expression, the operation
// applied to its result and the presentation of the result.
#pragma once

#include "settings/TarsilDataPresentationSettings.h"
#include "settings/XmlScriptResult.h"

#include <Properties>

#include <QDomNode>

class TarsilCalculationSettingsTraits
{
};

class TarsilCalculationSettings : public TarsilCalculationSettingsTraits,
                                  public Properties<TarsilCalculationSettingsTraits>
{
public:
    enum Id {
        Operation = 1,  // int 0: 0 the expression's value, 1 its running integral over time
        Expression = 2, // QString "1"
    };

    // Operation 0, expression "1", the presentation "Math" in grey on group 1.
    TarsilCalculationSettings();
    TarsilCalculationSettings(const TarsilCalculationSettings& other) = default;
    // From a "calculation" element: "Operation", "Expression" and every presentation attribute.
    // The presentation's messages come first in result, then those of the calculation's own.
    TarsilCalculationSettings(const QDomNode& element, XmlScriptResult& result);
    TarsilCalculationSettings& operator=(const TarsilCalculationSettings& other);

    const TarsilDataPresentationSettings& presentation() const { return m_presentation; }
    TarsilDataPresentationSettings& presentation() { return m_presentation; }

private:
    TarsilDataPresentationSettings m_presentation;
};
