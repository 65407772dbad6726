/*
 * Carries the settings of an output that works either as PWM or as a digital line between a
 * two-byte device block, a script element and a data stream. The first block byte packs two
 * properties: bits 1 and 2 hold the mode, bit 0 the digital state. The second byte holds the duty
 * cycle. In a script the element kind, not an attribute, decides the mode.
 */
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"

#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_I_DriverPWM::Tarsil_I_DriverPWM()
{
    setDefaults();
}

void Tarsil_I_DriverPWM::setDefaults()
{
    setValue(Mode, int(ModePWM));
    setValue(DutyCycle, 50);
    setValue(State, false);
}

Tarsil_I_DriverPWM::Tarsil_I_DriverPWM(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 2")) {
        setDefaults();
        return;
    }
    const int flags = quint8(data.at(0));
    // Mask 6 keeps only the mode bits: a byte of 5 gives ModeDigital with the state on, 2 gives
    // ModePWM with it off.
    setValue(Mode, flags & 6);
    setValue(State, bool(flags & 1));
    setValue(DutyCycle, int(quint8(data.at(1))));
}

Tarsil_I_DriverPWM::Tarsil_I_DriverPWM(const QDomNode& element, int kind, XmlScriptResult& result)
    : Tarsil_I_DriverPWM()
{
    typedef Tarsil_I_DriverPWM O;
    XmlScriptAttributeList attributes;
    if (kind == KindPWM) {
        setValue(Mode, int(ModePWM));
        attributes.add(new XmlScriptAttribute<O, int>(
            QStringLiteral("DutyCycle"), 0, 100, false, this, DutyCycle));
    } else if (kind == KindDigital) {
        setValue(Mode, int(ModeDigital));
        attributes.add(new XmlScriptAttribute<O, bool>(
            QStringLiteral("State"), false, this, State));
    } else {
        // Any other kind keeps the defaults, PWM at 50, and adds nothing to the result.
        return;
    }
    result.add(attributes.parse(element));
}

QByteArray Tarsil_I_DriverPWM::toRawData() const
{
    const int mode = variantToInt(value(Mode));
    int flags = mode;
    // The state only reaches the block in digital mode.
    if ((mode & ModeDigital) && variantToInt(value(State)) != 0)
        flags |= 1;
    QByteArray data;
    data.append(char(flags));
    // Sent in digital mode too, because the block has two bytes in either mode.
    data.append(char(variantToInt(value(DutyCycle))));
    return data;
}

void Tarsil_I_DriverPWM::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_I_DriverPWM::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
