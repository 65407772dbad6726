/*
 * Converts the shared PWM frequency between its property, a script element and a four-byte
 * little-endian payload. Only the script constructor skips the default of 10000.
 */
#include "drivers/trio/QuorinDriver_Trio_PWMFrequency.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Trio_PWMFrequency::QuorinDriver_Trio_PWMFrequency()
{
    setValue(Frequency, 10000);
}

QuorinDriver_Trio_PWMFrequency::QuorinDriver_Trio_PWMFrequency(const QByteArray& data)
    : QuorinDriver_Trio_PWMFrequency()
{
    // The delegated constructor has already set 10000, which stays when the length check fails.
    if (!DriverFields::checkLength(data, 4, "data.count() == 4"))
        return;
    // The bytes 10 27 00 00 give 10000.
    setValue(Frequency, static_cast<uint>(readUInt32LE(data, 0)));
}

QuorinDriver_Trio_PWMFrequency::QuorinDriver_Trio_PWMFrequency(const QDomNode& element,
                                                               XmlScriptResult& result)
{
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_PWMFrequency, int>(
        QStringLiteral("Frequency"), 1, 100000, false, this, Frequency));
    result.add(attributes.parse(element));
}

QByteArray QuorinDriver_Trio_PWMFrequency::toRawData() const
{
    QByteArray data;
    // The field needs four bytes because the script limit of 100000 exceeds 65535.
    appendUInt32LE(data, variantToInt(value(Frequency)));
    return data;
}
