/*
 * Converts one PWM output between its properties, a script element and two bytes: flags, then duty
 * cycle. In the flags, bits 1 and 2 hold the update mask and bit 0 the digital level.
 */
#include "drivers/trio/QuorinDriver_Trio_PWM.h"

#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Trio_PWM::QuorinDriver_Trio_PWM()
{
    setValue(UpdateMask, 2);
    setValue(DutyCycle, 50);
}

QuorinDriver_Trio_PWM::QuorinDriver_Trio_PWM(const QByteArray& data)
    : QuorinDriver_Trio_PWM()
{
    if (!DriverFields::checkLength(data, 2, "data.count() == 2"))
        return;
    const int flags = static_cast<unsigned char>(data.at(0));
    // Flags of 5 split into mask 4 and a State of true.
    setValue(UpdateMask, flags & 6);
    setValue(State, (flags & 1) != 0);
    setValue(DutyCycle, static_cast<int>(static_cast<unsigned char>(data.at(1))));
}

QuorinDriver_Trio_PWM::QuorinDriver_Trio_PWM(const QDomNode& element, int variant,
                                             XmlScriptResult& result)
    : QuorinDriver_Trio_PWM()
{
    // Only the attribute of the chosen variant is parsed, and the mask is set to match, so a write
    // changes just that part. Another variant value leaves the defaults.
    if (variant == DutyCycleVariant) {
        XmlScriptAttributeList attributes;
        attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_PWM, int>(
            QStringLiteral("DutyCycle"), 0, 100, false, this, DutyCycle));
        result.add(attributes.parse(element));
        setValue(UpdateMask, 2);
    } else if (variant == DigitalOutputVariant) {
        XmlScriptAttributeList attributes;
        attributes.add(new XmlScriptAttribute<QuorinDriver_Trio_PWM, bool>(
            QStringLiteral("State"), false, this, State));
        result.add(attributes.parse(element));
        setValue(UpdateMask, 4);
    }
}

QByteArray QuorinDriver_Trio_PWM::toRawData() const
{
    int flags = variantToInt(value(UpdateMask)) & 0xff;
    // The level bit goes out only with mask 4, giving 5 for true. A State without a value counts
    // as false.
    if ((flags & 4) != 0 && value(State).toBool())
        flags |= 1;
    QByteArray data;
    data.append(static_cast<char>(flags));
    data.append(static_cast<char>(variantToInt(value(DutyCycle)) & 0xff));
    return data;
}
