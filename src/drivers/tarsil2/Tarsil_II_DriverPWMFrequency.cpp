#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/TarsilDriverFields.h"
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
    if (!TarsilDriverFields::checkLength(data, BlockLength, "data.count() == 4")) {
        setValue(Frequency, 10000);
        return;
    }
    setValue(Frequency, uint(readUInt32LE(data, 0)));
}

Tarsil_II_DriverPWMFrequency::Tarsil_II_DriverPWMFrequency(const QDomNode& element,
                                                           XmlScriptResult& result)
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<Tarsil_II_DriverPWMFrequency, int>(
        QStringLiteral("Frequency"), 1, 100000, false, this, Frequency));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverPWMFrequency::toRawData() const
{
    QByteArray data;
    appendUInt32LE(data, variantToInt(value(Frequency)));
    return data;
}

void Tarsil_II_DriverPWMFrequency::write(QDataStream& stream) const
{
    stream << qint32(1);
    Properties<Tarsil_II_DriverPWMFrequencyTraits>::write(stream);
}

void Tarsil_II_DriverPWMFrequency::read(QDataStream& stream)
{
    qint32 version = 0;
    stream >> version;
    if (version != 1)
        throw StreamableVersionException(QStringLiteral("Tarsil_II_DriverPWMFrequency.cpp"),
                                         __LINE__, version);
    Properties<Tarsil_II_DriverPWMFrequencyTraits>::read(stream);
}
