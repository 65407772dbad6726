/*
 * Converts a stopwatch setup between its property values, the instrument's four-byte block and a
 * script element. Every constructor first or finally fills all three properties, so toRawData has
 * a value for each field. The block constructor and toRawData must keep the same byte order, since
 * one reads what the other lays out.
 */
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_II_DriverStopwatch::Tarsil_II_DriverStopwatch()
{
    setDefaults();
}

void Tarsil_II_DriverStopwatch::setDefaults()
{
    setValue(StopwatchDuration, 5000);
    setValue(EventEdge, 1);
    setValue(Trigger, 0);
}

Tarsil_II_DriverStopwatch::Tarsil_II_DriverStopwatch(const QByteArray& data)
{
    // A block that fails the length check is not read at all; the object then holds the complete
    // defaults, not a partial setup.
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 4")) {
        setDefaults();
        return;
    }
    // The bytes 88 13 01 00 give a duration of 5000, edge 1 and trigger 0.
    setValue(StopwatchDuration, readUInt16LE(data, 0));
    setValue(EventEdge, int(quint8(data.at(2))));
    setValue(Trigger, int(quint8(data.at(3))));
}

Tarsil_II_DriverStopwatch::Tarsil_II_DriverStopwatch(const QDomNode& element,
                                                     XmlScriptResult& result)
    : Tarsil_II_DriverStopwatch()
{
    typedef Tarsil_II_DriverStopwatch O;
    XmlScriptAttributeList attributes;
    // The upper limit of 50000 still fits the unsigned 16-bit field of the block.
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("StopwatchDuration"), 100, 50000, false, this, StopwatchDuration));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("Trigger"), 0, 1, false, this, Trigger));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("EventEdge"), 0, 1, false, this, EventEdge));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverStopwatch::toRawData() const
{
    QByteArray data;
    appendUInt16LE(data, variantToInt(value(StopwatchDuration)));
    data.append(char(variantToInt(value(EventEdge))));
    data.append(char(variantToInt(value(Trigger))));
    return data;
}

double Tarsil_II_DriverStopwatch::tickSeconds()
{
    // One period of 32 MHz, 1 / 32000000 s, so 32000 counts make a millisecond.
    return 3.125e-8;
}

void Tarsil_II_DriverStopwatch::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverStopwatch::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
