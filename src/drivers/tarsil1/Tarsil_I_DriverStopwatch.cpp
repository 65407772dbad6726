/*
 * Converts a stopwatch setup between a 5-byte block, a script element and a set of stored values.
 * A setup starts from defaults, from a reply block, or from XML read on top of the defaults;
 * toRawData() then writes the values at the offsets the block constructor reads. Those two methods
 * define the same layout and must change together, because the length is the only thing checked.
 */
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_I_DriverStopwatch::Tarsil_I_DriverStopwatch()
{
    setDefaults();
}

void Tarsil_I_DriverStopwatch::setDefaults()
{
    setValue(StopwatchDuration, 5000);
    setValue(StopwatchDeadtime, 3);
    setValue(EventEdge, 1);
    setValue(Trigger, 0);
}

Tarsil_I_DriverStopwatch::Tarsil_I_DriverStopwatch(const QByteArray& data)
{
    // A block of the wrong length gives a complete default setup instead of a half-decoded one,
    // and the return keeps the reads below within bounds.
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 5")) {
        setDefaults();
        return;
    }
    setValue(StopwatchDuration, readUInt16LE(data, 0));
    // The cast to quint8 comes first because char may be signed: byte 0xC8 has to become 200, not
    // -56.
    setValue(StopwatchDeadtime, int(quint8(data.at(2))));
    setValue(EventEdge, int(quint8(data.at(3))));
    setValue(Trigger, int(quint8(data.at(4))));
}

Tarsil_I_DriverStopwatch::Tarsil_I_DriverStopwatch(const QDomNode& element,
                                                   XmlScriptResult& result)
    : Tarsil_I_DriverStopwatch()
{
    typedef Tarsil_I_DriverStopwatch O;
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("StopwatchDuration"), 100, 50000, false, this, StopwatchDuration));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("StopwatchDeadtime"), 1, 30, false, this, StopwatchDeadtime));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("Trigger"), 0, 3, false, this, Trigger));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("EventEdge"), 0, 1, false, this, EventEdge));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_I_DriverStopwatch::toRawData() const
{
    QByteArray data;
    // The defaults encode as 88 13 03 01 00. EventEdge goes before Trigger here, although the
    // script attributes are registered the other way round.
    appendUInt16LE(data, variantToInt(value(StopwatchDuration)));
    data.append(char(variantToInt(value(StopwatchDeadtime))));
    data.append(char(variantToInt(value(EventEdge))));
    data.append(char(variantToInt(value(Trigger))));
    return data;
}

double Tarsil_I_DriverStopwatch::tickSeconds()
{
    return 2.5e-7;
}

double Tarsil_I_DriverStopwatch::durationSeconds() const
{
    // The stored duration counts milliseconds, so the default 5000 gives 5.0.
    return variantToDouble(value(StopwatchDuration)) * 0.001;
}

void Tarsil_I_DriverStopwatch::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_I_DriverStopwatch::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
