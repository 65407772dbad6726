/*
 * Carries the PWM frequency between the supply's 4-byte little-endian field, the script element
 * and the Frequency property. The default and reply constructors begin at 10000, which a reply of
 * the wrong length leaves in place, while the script constructor does not delegate and so sets no
 * default.
 */
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"

#include "drivers/DriverFields.h"
#include "device/DeviceByteHelpers.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Alto_PWMFrequency::QuorinDriver_Alto_PWMFrequency()
{
    setValue(Frequency, 10000);
}

QuorinDriver_Alto_PWMFrequency::QuorinDriver_Alto_PWMFrequency(const QByteArray& data)
    : QuorinDriver_Alto_PWMFrequency()
{
    if (!DriverFields::checkLength(data, ReplySize, "data.count() == 4"))
        return;
    setValue(Frequency, readUInt32LE(data, 0));
}

QuorinDriver_Alto_PWMFrequency::QuorinDriver_Alto_PWMFrequency(const QDomNode& element, XmlScriptResult& result)
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<QuorinDriver_Alto_PWMFrequency, int>(
        QStringLiteral("Frequency"), 1, 100000, false, this, Frequency));
    result.add(attributes.parse(element));
}

QuorinDriver_Alto_PWMFrequency& QuorinDriver_Alto_PWMFrequency::operator=(const QuorinDriver_Alto_PWMFrequency& other)
{
    Properties<QuorinDriver_Alto_PWMFrequencyTraits>::operator=(other);
    return *this;
}

QuorinDriver_Alto_PWMFrequency::~QuorinDriver_Alto_PWMFrequency() = default;

QByteArray QuorinDriver_Alto_PWMFrequency::toRawData() const
{
    QByteArray rawData;
    // Two bytes would not hold the script maximum of 100000; the default 10000 is 0x2710 and goes
    // out as 10 27 00 00.
    appendUInt32LE(rawData, value(Frequency).toInt());
    return rawData;
}
