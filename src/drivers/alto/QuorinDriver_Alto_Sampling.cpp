/*
 * Converts the sampling setup between the supply's 14-byte block, a script element and properties.
 * The reply and script constructors first take the defaults, then decode or parse over them, so a
 * reply of the wrong length leaves a complete default setup. decode and toRawData mirror each
 * other field by field. The sweep voltages are volts in the properties but calibrated codes on the
 * wire, so reading and writing need the same calibration and polarity to agree. One period table
 * serves the script names, sampleRate and samplePeriodSeconds.
 */
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"

#include "drivers/DriverFields.h"
#include "device/DeviceByteHelpers.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>
#include <QMap>
#include <QSet>

namespace {

struct PeriodEntry
{
    const char* name;
    double seconds;
    double rate;
};

// A row's position is the SamplePeriod code sent to the supply, so the order is fixed: 500us is 0,
// 1ms is 1 and 2s is 11.
const PeriodEntry Periods[] = {
    { "500us", 0.0005, 2000 }, { "1ms", 0.001, 1000 }, { "2ms", 0.002, 500 },
    { "5ms", 0.005, 200 },     { "10ms", 0.01, 100 },  { "20ms", 0.02, 50 },
    { "50ms", 0.05, 20 },      { "100ms", 0.1, 10 },   { "200ms", 0.2, 5 },
    { "500ms", 0.5, 2 },       { "1s", 1, 1 },         { "2s", 2, 0.5 },
};
const int PeriodCount = int(sizeof(Periods) / sizeof(Periods[0]));

const QMap<QString, int>& sampleModeNames()
{
    static const QMap<QString, int> names = {
        { QStringLiteral("Normal"), QuorinDriver_Alto_Sampling::Normal },
        { QStringLiteral("Sweep"), QuorinDriver_Alto_Sampling::Sweep },
    };
    return names;
}

const QMap<QString, int>& samplePeriodNames()
{
    // Built once on first use; the loop index becomes the code, so the names cannot drift apart
    // from the table.
    static const QMap<QString, int> names = [] {
        QMap<QString, int> table;
        for (int code = 0; code < PeriodCount; ++code)
            table.insert(QString::fromLatin1(Periods[code].name), code);
        return table;
    }();
    return names;
}

const QSet<int>& sampleSourceFlags()
{
    // The flag 256 needs a ninth bit, so SampleSources takes two bytes in the block.
    static const QSet<int> flags = { 1, 2, 256, 128 };
    return flags;
}

} // namespace

QuorinDriver_Alto_Sampling::QuorinDriver_Alto_Sampling()
{
    setValue(SampleModeId, int(Normal));
    // Code 1 is the 1ms row, so the default of 1000 samples spans one second.
    setValue(SamplePeriod, 1);
    setValue(ADC1Range, 0);
    setValue(ADC2Range, 0);
    setValue(SampleCount, 1000);
    setValue(SampleSources, 0);
    setValue(Trigger, 0);
    setValue(Flag, false);
    setValue(StartVoltage, 10);
    setValue(StopVoltage, 1000);
}

QuorinDriver_Alto_Sampling::QuorinDriver_Alto_Sampling(const QByteArray& reply)
    : QuorinDriver_Alto_Sampling()
{
    // Without a calibration from the caller, the sweep codes are converted with a
    // default-constructed calibration and positive polarity; the other fields do not depend on
    // either.
    decode(reply, QuorinDriver_Alto_UserData(), QuorinDriver_Alto_Polarity());
}

QuorinDriver_Alto_Sampling::QuorinDriver_Alto_Sampling(const QByteArray& reply,
                                                       const QuorinDriver_Alto_UserData& calibration,
                                                       const QuorinDriver_Alto_Polarity& polarity)
    : QuorinDriver_Alto_Sampling()
{
    decode(reply, calibration, polarity);
}

// Attributes missing from the element keep the defaults; Flag has no attribute and stays false.
QuorinDriver_Alto_Sampling::QuorinDriver_Alto_Sampling(const QDomNode& element, XmlScriptResult& result)
    : QuorinDriver_Alto_Sampling()
{
    typedef QuorinDriver_Alto_Sampling Self;
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Self, QMap<QString, int> >(
        QStringLiteral("SampleMode"), sampleModeNames(), false, this, SampleModeId));
    attributes.add(new XmlScriptAttribute<Self, QMap<QString, int> >(
        QStringLiteral("SamplePeriod"), samplePeriodNames(), false, this, SamplePeriod));
    attributes.add(new XmlScriptAttribute<Self, QSet<int> >(
        QStringLiteral("SampleSources"), sampleSourceFlags(), false, this, SampleSources));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("SampleCount"), 100, 50000, false, this, SampleCount));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("ADC1Range"), 0, 3, false, this, ADC1Range));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("ADC2Range"), 0, 3, false, this, ADC2Range));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("Trigger"), 0, 3, false, this, Trigger));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("StartVoltage"), 10, 2500, false, this, StartVoltage));
    attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("StopVoltage"), 10, 2500, false, this, StopVoltage));
    result.add(attributes.parse(element));
}

QuorinDriver_Alto_Sampling& QuorinDriver_Alto_Sampling::operator=(const QuorinDriver_Alto_Sampling& other)
{
    Properties<QuorinDriver_Alto_SamplingTraits>::operator=(other);
    return *this;
}

QuorinDriver_Alto_Sampling::~QuorinDriver_Alto_Sampling() = default;

void QuorinDriver_Alto_Sampling::decode(const QByteArray& data, const QuorinDriver_Alto_UserData& calibration,
                                        const QuorinDriver_Alto_Polarity& polarity)
{
    if (!DriverFields::checkLength(data, ReplySize, "data.count() == 14"))
        return;
    setValue(SampleModeId, int(quint8(data.at(0))));
    setValue(SamplePeriod, int(quint8(data.at(1))));
    setValue(ADC1Range, int(quint8(data.at(2))));
    setValue(ADC2Range, int(quint8(data.at(3))));
    // Read as unsigned: the script limit of 50000 would turn negative in a signed 16-bit word.
    setValue(SampleCount, readUInt16LE(data, 4));
    setValue(SampleSources, readUInt16LE(data, 6));
    setValue(Trigger, int(quint8(data.at(8))));
    setValue(Flag, data.at(9) != 0);
    // The sweep words carry the codes that voltageToRaw made, in two's complement for
    // negative polarity: back to volts, with the polarity's sign taken out again.
    // A voltage gain word of 0 (a blank calibration block) makes them 0, reported once.
    const double sign = polarity.isNegative() ? -1.0 : 1.0;
    bool notFinite = false;
    // The qint16 cast restores the sign before scaling: 0xD8F0 is -10000, which at 10 codes per
    // volt and no offset is -1000 volts, and negative polarity turns it into 1000.
    setValue(StartVoltage, DriverFields::roundedReading(
                               sign * calibration.voltageFromRaw(qint16(readUInt16LE(data, 10))), &notFinite));
    setValue(StopVoltage, DriverFields::roundedReading(
                              sign * calibration.voltageFromRaw(qint16(readUInt16LE(data, 12))), &notFinite));
    if (notFinite)
        DriverFields::calibrationInvalid("QuorinDriver_Alto_Sampling");
}

QByteArray QuorinDriver_Alto_Sampling::toRawData(const QuorinDriver_Alto_UserData& calibration,
                                                 const QuorinDriver_Alto_Polarity& polarity) const
{
    QByteArray rawData;
    // Fields go out in the order decode reads them; moving one here means moving its offset there.
    rawData.append(char(value(SampleModeId).toInt() & 0xff));
    rawData.append(char(value(SamplePeriod).toInt() & 0xff));
    rawData.append(char(value(ADC1Range).toInt() & 0xff));
    rawData.append(char(value(ADC2Range).toInt() & 0xff));
    appendUInt16LE(rawData, value(SampleCount).toInt());
    appendUInt16LE(rawData, value(SampleSources).toInt());
    rawData.append(char(value(Trigger).toInt() & 0xff));
    rawData.append(char(value(Flag).toBool() ? 1 : 0));
    // The clamp keeps the sign intact: 2500 volts at 20 codes per volt is 50000, sent as 32767,
    // whereas its low 16 bits would read back as -15536.
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToInt16(
                                calibration.voltageToRaw(value(StartVoltage).toInt(), polarity)));
    appendUInt16LE(rawData, QuorinDriver_SupplyCalibrationWords::clampToInt16(
                                calibration.voltageToRaw(value(StopVoltage).toInt(), polarity)));
    return rawData;
}

double QuorinDriver_Alto_Sampling::sampleRate() const
{
    const int code = value(SamplePeriod).toInt();
    // decode stores the period byte unchecked, so the code may lie outside the 12 rows: 11 gives
    // 0.5 samples per second, 12 falls back to 1.0.
    return code >= 0 && code < PeriodCount ? Periods[code].rate : 1.0;
}

double QuorinDriver_Alto_Sampling::samplePeriodSeconds() const
{
    const int code = value(SamplePeriod).toInt();
    // Uses the same fallback as sampleRate, so rate and period stay reciprocal even for an unknown
    // code.
    return code >= 0 && code < PeriodCount ? Periods[code].seconds : 1.0;
}
