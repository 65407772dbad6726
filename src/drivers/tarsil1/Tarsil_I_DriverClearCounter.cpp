/*
 * Builds the one-byte payload that selects which counters to clear, from a default mask or from a
 * script element.
 */
#include "drivers/tarsil1/Tarsil_I_DriverClearCounter.h"

#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_I_DriverClearCounter::Tarsil_I_DriverClearCounter()
{
    // Both quadrature counters and the event counter.
    setValue(SampleSources, 4 + 8 + 16);
}

Tarsil_I_DriverClearCounter::Tarsil_I_DriverClearCounter(const QDomNode& element,
                                                         XmlScriptResult& result)
    : Tarsil_I_DriverClearCounter()
{
    // Each accepted value is a single bit, and 32 is not among them; all six together make 95,
    // which still fits the one payload byte.
    static const QSet<int> sources = {1, 2, 4, 8, 16, 64};
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Tarsil_I_DriverClearCounter, QSet<int> >(
        QStringLiteral("SampleSources"), sources, true, this, SampleSources));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_I_DriverClearCounter::toRawData() const
{
    QByteArray data;
    // The default mask 4 + 8 + 16 goes out as 0x1C.
    data.append(char(variantToInt(value(SampleSources))));
    return data;
}
