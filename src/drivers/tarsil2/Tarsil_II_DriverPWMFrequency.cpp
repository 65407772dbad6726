/*
 * Keeps a single frequency and converts it to and from a 4-byte little-endian block. A script
 * element can set it as well, within its own limits.
 */
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_II_DriverPWMFrequency::Tarsil_II_DriverPWMFrequency()
{
    setValue(Frequency, 10000);
}

Tarsil_II_DriverPWMFrequency::Tarsil_II_DriverPWMFrequency(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 4")) {
        // This constructor does not delegate, so the default is repeated here and must match the
        // one in the default constructor.
        setValue(Frequency, 10000);
        return;
    }
    setValue(Frequency, uint(readUInt32LE(data, 0)));
}

Tarsil_II_DriverPWMFrequency::Tarsil_II_DriverPWMFrequency(const QDomNode& element,
                                                           XmlScriptResult& result)
{
    XmlScriptAttributeList attributes;
    // The upper limit 100000 exceeds what 16 bits hold (65535), so the block needs a 32-bit field.
    attributes.add(new XmlScriptAttribute<Tarsil_II_DriverPWMFrequency, int>(
        QStringLiteral("Frequency"), 1, 100000, false, this, Frequency));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverPWMFrequency::toRawData() const
{
    QByteArray data;
    // The default 10000 is 0x2710 and goes out as 10 27 00 00.
    appendUInt32LE(data, variantToInt(value(Frequency)));
    return data;
}

void Tarsil_II_DriverPWMFrequency::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverPWMFrequency::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
