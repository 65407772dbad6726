/*
 * Keeps the edge and level of two trigger sources as properties and converts them from and to a
 * six-byte block, a script element and a settings stream. The block has both edges first and then
 * both levels, which is not the order of the property numbers. Levels are stored as given and
 * limited to their 16-bit fields only when toRawData packs them.
 */
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

using namespace DriverFields;

Tarsil_II_DriverTriggerLevel::Tarsil_II_DriverTriggerLevel()
{
    setDefaults();
}

void Tarsil_II_DriverTriggerLevel::setDefaults()
{
    setValue(EventEdge, 1);
    // The default levels are doubles while the block constructor stores ints; toRawData passes
    // both through variantToInt.
    setValue(EventLevel, 2000.0);
    setValue(ADCEdge, 1);
    setValue(ADCLevel, 0.0);
}

Tarsil_II_DriverTriggerLevel::Tarsil_II_DriverTriggerLevel(const QByteArray& data)
{
    if (!checkLength(data, BlockLength, "data.count() == 6")) {
        setDefaults();
        return;
    }
    setValue(EventEdge, int(quint8(data.at(0))));
    setValue(ADCEdge, int(quint8(data.at(1))));
    setValue(EventLevel, readUInt16LE(data, 2));
    // The cast to qint16 brings back the sign: the bytes 18 FC read as 64536 and become -1000.
    setValue(ADCLevel, int(qint16(readUInt16LE(data, 4))));
}

Tarsil_II_DriverTriggerLevel::Tarsil_II_DriverTriggerLevel(const QDomNode& element,
                                                           XmlScriptResult& result)
    : Tarsil_II_DriverTriggerLevel()
{
    typedef Tarsil_II_DriverTriggerLevel O;
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("EventEdge"), 0, 1, false, this, EventEdge));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("ADCEdge"), 0, 1, false, this, ADCEdge));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("EventLevel"), 0, 5000, false, this, EventLevel));
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("ADCLevel"), -5000, 5000, false, this, ADCLevel));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverTriggerLevel::toRawData() const
{
    QByteArray data;
    data.append(char(variantToInt(value(EventEdge))));
    data.append(char(variantToInt(value(ADCEdge))));
    // Without the clamp, a cut to 16 bits would turn 70000 into 4464; with it the field gets
    // 65535.
    appendUInt16LE(data, clampedUnsigned16(variantToInt(value(EventLevel))));
    // The signed limits differ from those of the event level: 40000 goes out as 32767.
    appendUInt16LE(data, clampedSigned16(variantToInt(value(ADCLevel))));
    return data;
}

void Tarsil_II_DriverTriggerLevel::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverTriggerLevel::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
