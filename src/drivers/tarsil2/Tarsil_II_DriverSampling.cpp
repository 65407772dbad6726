/*
 * Describes a sampling run and converts it between a 13-byte block, a script element and stored
 * values. The sample period is stored as an index into a fixed table, and the same index is sent
 * to the instrument; names, rates and times are looked up from it when needed. The block
 * constructor and toRawData() share one byte layout and must change together. A script element
 * starts from the defaults, so attributes it leaves out keep them.
 */
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"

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

// The position of a row is the value sent in byte 0, so rows must not be reordered or inserted in
// between. Each row holds the script name, the period in seconds and its reciprocal, the rate: row
// 6 is 1 ms and 1000 samples per second.
const TarsilSamplePeriod kPeriods[Tarsil_II_DriverSampling::SamplePeriodCount] = {
    {"10us", 0.00001, 100000}, {"20us", 0.00002, 50000}, {"50us", 0.00005, 20000},
    {"100us", 0.0001, 10000},  {"200us", 0.0002, 5000},  {"500us", 0.0005, 2000},
    {"1ms", 0.001, 1000},      {"2ms", 0.002, 500},      {"5ms", 0.005, 200},
    {"10ms", 0.01, 100},       {"20ms", 0.02, 50},       {"50ms", 0.05, 20},
    {"100ms", 0.1, 10},        {"200ms", 0.2, 5},        {"500ms", 0.5, 2},
    {"1s", 1, 1},              {"2s", 2, 0.5},
};

// The table is built on the first call and then lives until the program ends. This avoids
// depending on the initialization order of other static objects and keeps returned references
// valid.
const TarsilSamplePeriodTable& periodTable()
{
    static const TarsilSamplePeriodTable table(kPeriods, "Tarsil_II_DriverSampling");
    return table;
}

} // namespace

Tarsil_II_DriverSampling::Tarsil_II_DriverSampling()
{
    setDefaults();
}

void Tarsil_II_DriverSampling::setDefaults()
{
    // Index 6 is 1 ms, so with the default 1000 samples a run lasts one second.
    setValue(SamplePeriod, 6);
    setValue(ADC1Range, 0);
    setValue(ADC2Range, 0);
    setValue(LP1Filter, false);
    setValue(LP2Filter, false);
    setValue(SampleCount, 1000);
    setValue(DCBlocking, false);
    setValue(SampleSources, 0);
    setValue(ClearCounter, false);
    setValue(Trigger, 0);
    setValue(HardwareLoop, false);
}

Tarsil_II_DriverSampling::Tarsil_II_DriverSampling(const QByteArray& data)
{
    // The later offsets are fixed, so a block of another length is not decoded in part; the whole
    // setup takes the defaults.
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 13")) {
        setDefaults();
        return;
    }
    setValue(SamplePeriod, int(quint8(data.at(0))));
    setValue(ADC1Range, int(quint8(data.at(1))));
    setValue(ADC2Range, int(quint8(data.at(2))));
    setValue(LP1Filter, data.at(3) != 0);
    setValue(LP2Filter, data.at(4) != 0);
    setValue(SampleCount, readUInt16LE(data, 5));
    // This flag occupies two bytes, 7 and 8, and a nonzero word counts as on. The exact number is
    // not kept: a reply holding 500 would be sent back as 20000.
    setValue(DCBlocking, readUInt16LE(data, 7) != 0);
    setValue(SampleSources, int(quint8(data.at(9))));
    setValue(ClearCounter, data.at(10) != 0);
    setValue(Trigger, int(quint8(data.at(11))));
    setValue(HardwareLoop, data.at(12) != 0);
}

const QMap<QString, int>& Tarsil_II_DriverSampling::samplePeriodNames()
{
    return periodTable().names();
}

// HardwareLoop has no attribute here, so it keeps the false set by the default constructor.
Tarsil_II_DriverSampling::Tarsil_II_DriverSampling(const QDomNode& element,
                                                   XmlScriptResult& result)
    : Tarsil_II_DriverSampling()
{
    // The permitted values are listed singly: a sum such as 3 is not among them, and neither is
    // the default 0.
    static const QSet<int> sources = {1, 2, 16, 64};
    typedef Tarsil_II_DriverSampling O;
    XmlScriptAttributeList attributes;
    // The script gives a period by name, and the map supplies the index to store: "1ms" stands for
    // 6.
    attributes.add(new XmlScriptAttribute<O, QMap<QString, int> >(
        QStringLiteral("SamplePeriod"), samplePeriodNames(), false, this, SamplePeriod));
    attributes.add(new XmlScriptAttribute<O, QSet<int> >(
        QStringLiteral("SampleSources"), sources, false, this, SampleSources));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("ADC1Range"), 0, 3, false, this, ADC1Range));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("ADC2Range"), 0, 3, false, this, ADC2Range));
    attributes.add(new XmlScriptAttribute<O, bool>(
        QStringLiteral("LP1Filter"), false, this, LP1Filter));
    attributes.add(new XmlScriptAttribute<O, bool>(
        QStringLiteral("LP2Filter"), false, this, LP2Filter));
    attributes.add(new XmlScriptAttribute<O, bool>(
        QStringLiteral("DCBlocking"), false, this, DCBlocking));
    attributes.add(new XmlScriptAttribute<O, bool>(
        QStringLiteral("ClearCounter"), false, this, ClearCounter));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("Trigger"), 0, 3, false, this, Trigger));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverSampling::toRawData() const
{
    QByteArray data;
    // Five single bytes, two words and four single bytes make up the 13 bytes that the block
    // constructor requires. Adding or moving a field shifts the fixed offsets there.
    data.append(char(variantToInt(value(SamplePeriod))));
    data.append(char(variantToInt(value(ADC1Range))));
    data.append(char(variantToInt(value(ADC2Range))));
    data.append(char(variantToInt(value(LP1Filter))));
    data.append(char(variantToInt(value(LP2Filter))));
    appendUInt16LE(data, variantToInt(value(SampleCount)));
    // On is sent as the word 20000 (20 4E), not as 1, and off as 0.
    appendUInt16LE(data, value(DCBlocking).toBool() ? 20000 : 0);
    data.append(char(variantToInt(value(SampleSources))));
    data.append(char(variantToInt(value(ClearCounter))));
    data.append(char(variantToInt(value(Trigger))));
    data.append(char(value(HardwareLoop).toBool() ? 1 : 0));
    return data;
}

double Tarsil_II_DriverSampling::sampleRate() const
{
    // The rate can be below one: index 16, a period of 2 s, gives 0.5 samples per second.
    return periodTable().rate(variantToInt(value(SamplePeriod)));
}

double Tarsil_II_DriverSampling::samplePeriodSeconds() const
{
    return periodTable().seconds(variantToInt(value(SamplePeriod)));
}

double Tarsil_II_DriverSampling::measurementDuration() const
{
    // The product is computed in double, so long runs do not overflow: 50000 samples at 2 s give
    // 100000 s.
    return variantToInt(value(SampleCount)) * samplePeriodSeconds();
}

void Tarsil_II_DriverSampling::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverSampling::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
