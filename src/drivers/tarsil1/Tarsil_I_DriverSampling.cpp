/*
 * Carries a sampling setup between an eight-byte device block, a script element and a data stream.
 * The sample period is held throughout as an index into one table, which also supplies the script
 * names and the conversion to rate and seconds. The script constructor states limits for its
 * attributes, while a device block is checked for length alone and its values are stored as
 * received.
 */
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "drivers/TarsilSamplePeriodTable.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

namespace {

// The position of an entry is the index stored in SamplePeriod and sent in the block, so
// reordering or inserting entries changes what existing codes mean. Each entry gives the name, the
// seconds per sample and the reciprocal samples per second.
const TarsilSamplePeriod kPeriods[Tarsil_I_DriverSampling::SamplePeriodCount] = {
    {"500us", 0.0005, 2000}, {"1ms", 0.001, 1000}, {"2ms", 0.002, 500},
    {"5ms", 0.005, 200},     {"10ms", 0.01, 100},  {"20ms", 0.02, 50},
    {"50ms", 0.05, 20},      {"100ms", 0.1, 10},   {"200ms", 0.2, 5},
    {"500ms", 0.5, 2},       {"1s", 1, 1},         {"2s", 2, 0.5},
};

const TarsilSamplePeriodTable& periodTable()
{
    // Built once, on first use, and kept until the program ends, so the name map that
    // samplePeriodNames returns by reference stays valid.
    static const TarsilSamplePeriodTable table(kPeriods, "Tarsil_I_DriverSampling");
    return table;
}

} // namespace

Tarsil_I_DriverSampling::Tarsil_I_DriverSampling()
{
    setDefaults();
}

void Tarsil_I_DriverSampling::setDefaults()
{
    // Index 3 is the 5ms entry, 200 samples per second.
    setValue(SamplePeriod, 3);
    setValue(ADCRange, 0);
    setValue(SampleCount, 1000);
    setValue(SampleSources, 0);
    setValue(SamplesToClear, 0);
    setValue(EventEdge, 1);
    setValue(Trigger, 0);
}

Tarsil_I_DriverSampling::Tarsil_I_DriverSampling(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 8")) {
        setDefaults();
        return;
    }
    setValue(SamplePeriod, int(quint8(data.at(0))));
    setValue(ADCRange, int(quint8(data.at(1))));
    // Read as unsigned, since the script limit of 50000 is beyond a signed 16-bit value.
    setValue(SampleCount, readUInt16LE(data, 2));
    setValue(SampleSources, int(quint8(data.at(4))));
    setValue(SamplesToClear, int(quint8(data.at(5))));
    setValue(EventEdge, int(quint8(data.at(6))));
    setValue(Trigger, int(quint8(data.at(7))));
}

const QMap<QString, int>& Tarsil_I_DriverSampling::samplePeriodNames()
{
    return periodTable().names();
}

Tarsil_I_DriverSampling::Tarsil_I_DriverSampling(const QDomNode& element, XmlScriptResult& result)
    : Tarsil_I_DriverSampling()
{
    static const QSet<int> sources = {1, 2, 4, 8, 16, 64};
    XmlScriptAttributeList attributes;
    typedef Tarsil_I_DriverSampling O;
    // The map lets a script write a name such as "10ms", which stands for index 4.
    attributes.add(new XmlScriptAttribute<O, QMap<QString, int> >(
        QStringLiteral("SamplePeriod"), samplePeriodNames(), false, this, SamplePeriod));
    attributes.add(new XmlScriptAttribute<O, QSet<int> >(
        QStringLiteral("SampleSources"), sources, false, this, SampleSources));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("SamplesToClear"), 0, 31, false, this, SamplesToClear));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("ADCRange"), 0, 1, false, this, ADCRange));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("Trigger"), 0, 4, false, this, Trigger));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("EventEdge"), 0, 1, false, this, EventEdge));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_I_DriverSampling::toRawData() const
{
    // The byte order must match the block constructor; the defaults give 03 00 E8 03 00 00 01 00.
    QByteArray data;
    data.append(char(variantToInt(value(SamplePeriod))));
    data.append(char(variantToInt(value(ADCRange))));
    appendUInt16LE(data, variantToInt(value(SampleCount)));
    data.append(char(variantToInt(value(SampleSources))));
    data.append(char(variantToInt(value(SamplesToClear))));
    data.append(char(variantToInt(value(EventEdge))));
    data.append(char(variantToInt(value(Trigger))));
    return data;
}

double Tarsil_I_DriverSampling::sampleRate() const
{
    // Index 9, the 500ms entry, gives 2 here and 0.5 in samplePeriodSeconds.
    return periodTable().rate(variantToInt(value(SamplePeriod)));
}

double Tarsil_I_DriverSampling::samplePeriodSeconds() const
{
    return periodTable().seconds(variantToInt(value(SamplePeriod)));
}

void Tarsil_I_DriverSampling::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

// The counterpart of write: both go through ClassVersionStream and must change together.
void Tarsil_I_DriverSampling::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
