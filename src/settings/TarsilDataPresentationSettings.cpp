/*
 * Keeps the display settings of one data channel as a set of variants: the constructors fill it
 * from defaults and then from a script element, and the getters convert the entries to plain
 * types. yAxis additionally reads and extends a map shared by the series of a graph, so its answer
 * for a grouped series can depend on earlier calls. defaultDataPresentations builds a ready-made
 * set for each sample source.
 */
#include "settings/TarsilDataPresentationSettings.h"

#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"

typedef TarsilDataPresentationSettings Presentation;

// Every Id gets a value, so the getters find no unset entry on a fresh object. A new Id needs its
// line here as well.
TarsilDataPresentationSettings::TarsilDataPresentationSettings()
{
    setValue(Label, QStringLiteral("Data"));
    setValue(YScaling, 1.0);
    setValue(YOffset, 0.0);
    setValue(YDescription, QStringLiteral("Y"));
    setValue(YMin, 0.0);
    setValue(YMax, 0.0);
    setValue(YModulus, 1.0);
    setValue(YAxis, 0);
    setValue(DefaultRange, 1.0);
    setValue(AxisGroup, 1);
    setValue(Linearise, false);
    setValue(Colour, QColor(Qt::red));
    setValue(Filter, 0);
    setValue(FilterFC, 100.0);
}

TarsilDataPresentationSettings::TarsilDataPresentationSettings(const TarsilDataPresentationSettings& base,
                                                               const QDomNode& element, XmlScriptResult& result)
    : TarsilDataPresentationSettings(base)
{
    // DefaultRange and AxisGroup have no attribute, so they come from base unchanged whatever the
    // element says.
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Presentation, QString>(QStringLiteral("Label"), false, this, Label));
    attributes.add(new XmlScriptAttribute<Presentation, double>(QStringLiteral("YScaling"), -1000000.0, 1000000.0, false, this, YScaling));
    attributes.add(new XmlScriptAttribute<Presentation, double>(QStringLiteral("YOffset"), -1000000.0, 1000000.0, false, this, YOffset));
    attributes.add(new XmlScriptAttribute<Presentation, QString>(QStringLiteral("YDescription"), false, this, YDescription));
    attributes.add(new XmlScriptAttribute<Presentation, double>(QStringLiteral("YMin"), -1000000.0, 1000000.0, false, this, YMin));
    attributes.add(new XmlScriptAttribute<Presentation, double>(QStringLiteral("YMax"), -1000000.0, 1000000.0, false, this, YMax));
    // The range starts at 1 because the value is a divisor. A script stores an int where the
    // constructor stores the double 1.0; yModulus converts either.
    attributes.add(new XmlScriptAttribute<Presentation, int>(QStringLiteral("YModulus"), 1, 1000000, false, this, YModulus));
    attributes.add(new XmlScriptAttribute<Presentation, int>(QStringLiteral("YAxis"), 0, 2, false, this, YAxis));
    attributes.add(new XmlScriptAttribute<Presentation, bool>(QStringLiteral("Linearise"), false, this, Linearise));
    attributes.add(new XmlScriptAttribute<Presentation, QColor>(QStringLiteral("Colour"), false, this, Colour));
    attributes.add(new XmlScriptAttribute<Presentation, int>(QStringLiteral("Filter"), 0, 2, false, this, Filter));
    attributes.add(new XmlScriptAttribute<Presentation, double>(QStringLiteral("FilterFC"), 1.0, 2000.0, false, this, FilterFC));
    result.add(attributes.parse(element));
}

TarsilDataPresentationSettings& TarsilDataPresentationSettings::operator=(const TarsilDataPresentationSettings& other)
{
    // The class has no data members of its own, so this copies its whole state. A member added
    // later would need its own assignment here.
    Properties<TarsilDataPresentationSettingsTraits>::operator=(other);
    return *this;
}

QString TarsilDataPresentationSettings::label() const { return variantToString(value(Label)); }
double TarsilDataPresentationSettings::yMin() const { return variantToDouble(value(YMin)); }
double TarsilDataPresentationSettings::yMax() const { return variantToDouble(value(YMax)); }
double TarsilDataPresentationSettings::yScaling() const { return variantToDouble(value(YScaling)); }
double TarsilDataPresentationSettings::yOffset() const { return variantToDouble(value(YOffset)); }
int TarsilDataPresentationSettings::yModulus() const { return variantToInt(value(YModulus)); }
double TarsilDataPresentationSettings::defaultRange() const { return variantToDouble(value(DefaultRange)); }

// The default ends 0.0 and 0.0 give false, an automatic range; -5 and 5 give true. The order of
// the ends is not checked, so 5 and -5 give true as well.
bool TarsilDataPresentationSettings::hasYRange() const
{
    // != is true when either side is NaN.
    return variantToDouble(value(YMax)) != variantToDouble(value(YMin));
}

bool TarsilDataPresentationSettings::linearise() const { return value(Linearise).toBool(); }

QColor TarsilDataPresentationSettings::colour() const { return value(Colour).value<QColor>(); }

int TarsilDataPresentationSettings::filter() const { return variantToInt(value(Filter)); }
double TarsilDataPresentationSettings::filterFC() const { return variantToDouble(value(FilterFC)); }

// YAxis 1 and 2 answer at once and leave axisMap alone. Any other value goes by group, where the
// axis is stored under key 0 of the group's inner map and found there by the next series of the
// same group.
TarsilDataPresentationSettings::AxisId TarsilDataPresentationSettings::yAxis(AxisMap& axisMap) const
{
    const int axis = variantToInt(value(YAxis));
    if (axis == 1)
        return AxisId(0, 0);
    if (axis == 2)
        return AxisId(1, 0);

    const int group = variantToInt(value(AxisGroup));
    // constFind looks without inserting, whereas operator[] would create an empty group.
    const auto known = axisMap.constFind(group);
    if (known != axisMap.constEnd() && known->contains(0))
        return known->value(0);
    AxisId chosen(0, 0);
    // A group that has entries only under other keys gets the side of its first entry and, as
    // index, the number of entries: with the single entry (1, 0) the result is (1, 1). A group
    // without entries keeps (0, 0).
    if (known != axisMap.constEnd() && !known->isEmpty())
        chosen = AxisId(known->first().first, known->size());
    // Creates the group when it is missing. known must not be used after this write, which may
    // detach or change the map.
    axisMap[group][0] = chosen;
    return chosen;
}

namespace {

// What is not passed in keeps the constructor's value: the range stays automatic, YAxis stays 0
// and so the group decides the axis. A halfRange of 5.0 stands for a span of 10.
Presentation sourceDefault(double halfRange, int group, const QString& description, const QString& label,
                           const QColor& colour)
{
    Presentation p;
    p.setValue(Presentation::DefaultRange, halfRange);
    p.setValue(Presentation::AxisGroup, group);
    p.setValue(Presentation::YDescription, description);
    p.setValue(Presentation::Label, label);
    p.setValue(Presentation::Colour, colour);
    return p;
}

} // namespace

// The default colours tell apart the sources that one family's graph shows together (Tarsil I:
// ADC 1 and 2, Quad 1 and 2, Events 1; Tarsil II: ADC 1 and 2, Events 1, Frequency; Alto: ADC 1
// and 2, supply voltage and current; Trio: ADC 1 to 3; Wavo: supply voltage and current), also
// for colour-blind eyes: blue, vermillion, bluish green and reddish purple from the Okabe-Ito
// set, a violet and grey. All are of middle lightness, so that they stand out on the light and
// on the dark background of the plot alike.
void defaultDataPresentations(QMap<int, TarsilDataPresentationSettings>& presentations)
{
    const QString voltage = QStringLiteral("Voltage [V]");
    const QString count = QStringLiteral("Count");
    const QColor blue(0x2f, 0x8f, 0xd8);
    const QColor vermillion(0xd5, 0x5e, 0x00);
    const QColor green(0x00, 0x9e, 0x73);
    const QColor purple(0xcc, 0x79, 0xa7);
    const QColor violet(0xa0, 0x40, 0xf0);
    const QColor grey(0x80, 0x80, 0x80);
    // The ADC channels form group 1 and all other sources group 2. Green, purple and blue occur
    // more than once, which works only because the sources sharing a colour are not shown in one
    // graph; check the families listed above before changing one.
    presentations.insert(0x1, sourceDefault(5.0, 1, voltage, QStringLiteral("ADC 1"), blue));
    presentations.insert(0x2, sourceDefault(5.0, 1, voltage, QStringLiteral("ADC 2"), vermillion));
    presentations.insert(0x200, sourceDefault(5.0, 1, voltage, QStringLiteral("ADC 3"), green));
    presentations.insert(0x80, sourceDefault(5.0, 2, voltage, QStringLiteral("Supply voltage"), green));
    presentations.insert(0x100, sourceDefault(5.0, 2, QStringLiteral("Current [uA]"), QStringLiteral("Supply current"),
                                              purple));
    presentations.insert(0x4, sourceDefault(5.0, 2, count, QStringLiteral("Quad 1"), purple));
    presentations.insert(0x8, sourceDefault(5.0, 2, count, QStringLiteral("Quad 2"), green));
    presentations.insert(0x10, sourceDefault(5.0, 2, count, QStringLiteral("Events 1"), violet));
    presentations.insert(0x40, sourceDefault(100.0, 2, QStringLiteral("Frequency [Hz]"), QStringLiteral("Frequency"),
                                             grey));
    // Unlike the other keys this is no single bit: 0xff contains the bits of 0x1 to 0x80, so it
    // has to be compared as a whole value and not tested by mask.
    presentations.insert(0xff, sourceDefault(5.0, 2, count, QStringLiteral("Stopwatch"), blue));
}
