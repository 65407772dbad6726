/*
 * Reads one flat element, which carries the attributes of several sources, into a map of
 * presentations keyed by source. A table gives each source its attribute prefix and suffixes,
 * flatReader makes a reader for each pair, bound to the map entry of that source, and a single
 * parse runs them all. The readers hold plain pointers into the map, so entries must not be added
 * or removed between binding and parsing.
 */
#include "settings/TarsilDataPresentationSettings_deprecated.h"

#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

#include <QStringList>

typedef TarsilDataPresentationSettings Presentation;

namespace {

// One row of the table: source is the key in the presentations map, prefix the start of the
// attribute names. The row for 0x1 with prefix "ADC1" and suffix "YMin" stands for the attribute
// "ADC1YMin".
struct FlatSource
{
    int source;
    const char* prefix;
    // Property suffixes in declaration order; "Linearise" stands before the prefix.
    QStringList suffixes;
};

// The suffix selects both the Id written in owner and the value type. The bounds equal those in
// the element constructor of TarsilDataPresentationSettings, so both script forms accept the same
// ranges; change them together.
XmlScriptIAttribute* flatReader(const QString& suffix, const QString& name, Presentation* owner)
{
    const double wide = 1000000.0;
    if (suffix == QLatin1String("Label"))
        return new XmlScriptAttribute<Presentation, QString>(name, false, owner, Presentation::Label);
    if (suffix == QLatin1String("YDescription"))
        return new XmlScriptAttribute<Presentation, QString>(name, false, owner, Presentation::YDescription);
    if (suffix == QLatin1String("YMin"))
        return new XmlScriptAttribute<Presentation, double>(name, -wide, wide, false, owner, Presentation::YMin);
    if (suffix == QLatin1String("YMax"))
        return new XmlScriptAttribute<Presentation, double>(name, -wide, wide, false, owner, Presentation::YMax);
    if (suffix == QLatin1String("YScaling"))
        return new XmlScriptAttribute<Presentation, double>(name, -wide, wide, false, owner, Presentation::YScaling);
    if (suffix == QLatin1String("YModulus"))
        return new XmlScriptAttribute<Presentation, int>(name, 1, 1000000, false, owner, Presentation::YModulus);
    if (suffix == QLatin1String("YAxis"))
        return new XmlScriptAttribute<Presentation, int>(name, 0, 2, false, owner, Presentation::YAxis);
    if (suffix == QLatin1String("Colour"))
        return new XmlScriptAttribute<Presentation, QColor>(name, false, owner, Presentation::Colour);
    if (suffix == QLatin1String("Filter"))
        return new XmlScriptAttribute<Presentation, int>(name, 0, 2, false, owner, Presentation::Filter);
    if (suffix == QLatin1String("FilterFC"))
        return new XmlScriptAttribute<Presentation, double>(name, 1.0, 2000.0, false, owner, Presentation::FilterFC);
    // Only "Linearise" is left at this point. The assertion vanishes in release builds, where an
    // unknown suffix would become a bool reader, so a new suffix needs its own branch above.
    Q_ASSERT(suffix == QLatin1String("Linearise"));
    return new XmlScriptAttribute<Presentation, bool>(name, false, owner, Presentation::Linearise);
}

} // namespace

// An entry already in the map is the base for its source and keeps what the element does not
// mention. A missing one starts from the general defaults, "Data" in red, and not from those of
// defaultDataPresentations.
TarsilDataPresentationSettings_deprecated::TarsilDataPresentationSettings_deprecated(
    QMap<int, TarsilDataPresentationSettings>& presentations, const QDomNode& element, XmlScriptResult& result)
{
    // Sources 0x80, 0x100 and 0x200 have no flat attributes, and their entries stay untouched.
    // Filters exist only for the ADC rows and YModulus only for the quadrature rows.
    const QList<FlatSource> sources = {
        {0x1, "ADC1", {"Label", "YScaling", "YDescription", "YMin", "YMax", "Colour", "YAxis", "Filter", "FilterFC"}},
        {0x2, "ADC2", {"Label", "YScaling", "YDescription", "YMin", "YMax", "YAxis", "Colour", "Filter", "FilterFC"}},
        {0x4, "Quadrature1", {"Label", "YDescription", "YScaling", "YModulus", "YMin", "YMax", "YAxis", "Colour", "Linearise"}},
        {0x8, "Quadrature2", {"Label", "YDescription", "YScaling", "YModulus", "YMin", "YMax", "YAxis", "Colour", "Linearise"}},
        {0x10, "Event1", {"Label", "YScaling", "YDescription", "YMin", "YMax", "YAxis", "Colour", "Linearise"}},
        {0x40, "Frequency1", {"Label", "YScaling", "YDescription", "YMin", "YMax", "YAxis", "Colour"}},
        {0xff, "Stopwatch", {"Label", "YScaling", "YDescription", "YMin", "YMax", "YAxis", "Colour"}},
    };

    // Every source is in the map before the first reader takes the address of an entry, so no
    // later insertion can move an entry a reader points at.
    for (const FlatSource& flat : sources)
        presentations[flat.source];

    XmlScriptAttributeList attributes;
    for (const FlatSource& flat : sources) {
        Presentation* owner = &presentations[flat.source];
        const QString prefix = QLatin1String(flat.prefix);
        for (const QString& suffix : flat.suffixes) {
            // "Linearise" goes in front, as in "LineariseEvent1"; the other suffixes follow the
            // prefix, as in "Event1Label".
            const QString name = suffix == QLatin1String("Linearise") ? suffix + prefix : prefix + suffix;
            attributes.add(flatReader(suffix, name, owner));
        }
    }
    result.add(attributes.parse(element));
}
