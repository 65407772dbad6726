/*
 * Converts the PWM block between its two wire bytes, script elements and properties. UpdateMask
 * steers a write: it tells whether the duty cycle or the output level is being changed, and
 * toRawData sends the level only when the mask asks for it. The reply and script constructors
 * start from the defaults, so whatever they do not set keeps its default.
 */
#include "drivers/alto/QuorinDriver_Alto_PWM.h"

#include "drivers/DriverFields.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

QuorinDriver_Alto_PWM::QuorinDriver_Alto_PWM()
{
    setValue(UpdateMask, int(UpdateDutyCycle));
    setValue(DutyCycle, 50);
}

QuorinDriver_Alto_PWM::QuorinDriver_Alto_PWM(const QByteArray& data)
    : QuorinDriver_Alto_PWM()
{
    if (!DriverFields::checkLength(data, ReplySize, "data.count() == 2"))
        return;
    const int flags = quint8(data.at(0));
    // Bits 1 and 2 are the mask and bit 0 is the level: a first byte of 0x05 gives UpdateMask 4
    // and State true.
    setValue(UpdateMask, flags & 6);
    setValue(State, (flags & 1) != 0);
    setValue(DutyCycle, int(quint8(data.at(1))));
}

QuorinDriver_Alto_PWM::QuorinDriver_Alto_PWM(const QDomNode& element, int variant, XmlScriptResult& result)
    : QuorinDriver_Alto_PWM()
{
    typedef QuorinDriver_Alto_PWM Self;
    if (variant == PWMVariant) {
        XmlScriptAttributeList attributes;
        attributes.add(new XmlScriptAttribute<Self, int>(QStringLiteral("DutyCycle"), 0, 100, false, this, DutyCycle));
        result.add(attributes.parse(element));
        setValue(UpdateMask, int(UpdateDutyCycle));
    } else if (variant == DigitalOutputVariant) {
        XmlScriptAttributeList attributes;
        attributes.add(new XmlScriptAttribute<Self, bool>(QStringLiteral("State"), false, this, State));
        result.add(attributes.parse(element));
        // Replaces the default duty-cycle mask; DutyCycle stays at 50, so a high level goes out as
        // the bytes 0x05 0x32.
        setValue(UpdateMask, int(UpdateState));
    }
}

QuorinDriver_Alto_PWM& QuorinDriver_Alto_PWM::operator=(const QuorinDriver_Alto_PWM& other)
{
    Properties<QuorinDriver_Alto_PWMTraits>::operator=(other);
    return *this;
}

QuorinDriver_Alto_PWM::~QuorinDriver_Alto_PWM() = default;

QByteArray QuorinDriver_Alto_PWM::toRawData() const
{
    const int mask = value(UpdateMask).toInt();
    int first = mask & 0xff;
    // Without UpdateState in the mask the level bit stays 0, even if State is true from a decoded
    // reply.
    if ((mask & UpdateState) != 0 && value(State).toBool())
        first |= 1;
    QByteArray rawData;
    rawData.append(char(first));
    rawData.append(char(value(DutyCycle).toInt() & 0xff));
    return rawData;
}
