/*
 * Converts a Trio measurement setup between its properties, a script element and a five-byte
 * block, and works out its timing. The sample period is kept as a code that indexes periodCodes;
 * the script names and both timing functions draw on that one table, so they agree. A code from a
 * block is stored unchecked and tested only when periodOf looks it up.
 */
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>
#include <QMap>
#include <QSet>

namespace {

struct PeriodCode
{
    const char* scriptName;
    double seconds;
    double rate;
};

// The position of a row is the code sent to the instrument, so rows must not be reordered: code 3
// is "10ms", 0.01 s and 100 samples per second. Seconds and rate are entered separately and must
// stay reciprocal.
const PeriodCode periodCodes[] = {
    {"1ms", 0.001, 1000.0},  {"2ms", 0.002, 500.0},  {"5ms", 0.005, 200.0},
    {"10ms", 0.01, 100.0},   {"20ms", 0.02, 50.0},   {"50ms", 0.05, 20.0},
    {"100ms", 0.1, 10.0},    {"200ms", 0.2, 5.0},    {"500ms", 0.5, 2.0},
    {"1s", 1.0, 1.0},        {"2s", 2.0, 0.5}};
const int periodCodeCount = sizeof(periodCodes) / sizeof(periodCodes[0]);

const QMap<QString, int>& periodNames()
{
    // The map is built on the first call and then reused, so the returned reference stays valid.
    // It turns "50ms" into code 5.
    static const QMap<QString, int> names = [] {
        QMap<QString, int> table;
        for (int code = 0; code < periodCodeCount; ++code)
            table.insert(QString::fromLatin1(periodCodes[code].scriptName), code);
        return table;
    }();
    return names;
}

const QSet<int>& sourceFlags()
{
    // Each flag is a separate bit, and all three together, 515, fit the 16-bit field.
    static const QSet<int> flags{1, 2, 512};
    return flags;
}

// The period table row of a code, or null (reported) for a code outside the table.
const PeriodCode* periodOf(const QVariant& code)
{
    // The bounds test guards the array access: a block's period byte can be as high as 255, while
    // the table ends at code 10.
    const int index = variantToInt(code);
    if (index >= 0 && index < periodCodeCount)
        return &periodCodes[index];
    DriverFields::consistencyCheckFailed("SamplePeriod in 0 .. 10",
                                               "QuorinDriver_Trio_RunMeasurement");
    return nullptr;
}

} // namespace

QuorinDriver_Trio_RunMeasurement::QuorinDriver_Trio_RunMeasurement()
{
    // Code 3 is 10 ms, so the default 1000 samples take 10 seconds.
    setValue(SamplePeriod, 3);
    setValue(SampleCount, 1000);
    setValue(SampleSources, 0);
}

QuorinDriver_Trio_RunMeasurement::QuorinDriver_Trio_RunMeasurement(const QByteArray& data)
    : QuorinDriver_Trio_RunMeasurement()
{
    // On a failed length check the defaults from the delegated constructor remain.
    if (!DriverFields::checkLength(data, 5, "data.count() == 5"))
        return;
    setValue(SamplePeriod, static_cast<int>(static_cast<unsigned char>(data.at(0))));
    setValue(SampleCount, readUInt16LE(data, 1));
    setValue(SampleSources, readUInt16LE(data, 3));
}

QuorinDriver_Trio_RunMeasurement::QuorinDriver_Trio_RunMeasurement(const QDomNode& element,
                                                                   XmlScriptResult& result)
    : QuorinDriver_Trio_RunMeasurement()
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_RunMeasurement, QMap<QString, int> >(
        QStringLiteral("SamplePeriod"), periodNames(), false, this, SamplePeriod));
    // The limit of 50000 fits the unsigned 16-bit count in the block.
    attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_RunMeasurement, int>(
        QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_RunMeasurement, QSet<int> >(
        QStringLiteral("SampleSources"), sourceFlags(), false, this, SampleSources));
    result.add(attributes.parse(element));
}

QByteArray QuorinDriver_Trio_RunMeasurement::toRawData() const
{
    QByteArray data;
    // One byte and two 16-bit words, in the order the block constructor reads; the defaults give
    // 03 E8 03 00 00.
    data.append(static_cast<char>(variantToInt(value(SamplePeriod)) & 0xff));
    appendUInt16LE(data, variantToInt(value(SampleCount)));
    appendUInt16LE(data, variantToInt(value(SampleSources)));
    return data;
}

double QuorinDriver_Trio_RunMeasurement::sampleRate() const
{
    const PeriodCode* period = periodOf(value(SamplePeriod));
    // The fallback of 1.0 keeps the result nonzero for a code outside the table.
    return period ? period->rate : 1.0;
}

double QuorinDriver_Trio_RunMeasurement::samplePeriodSeconds() const
{
    const PeriodCode* period = periodOf(value(SamplePeriod));
    // The fallback of one second matches the fallback rate of one sample per second.
    return period ? period->seconds : 1.0;
}
