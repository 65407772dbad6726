/*
 * Maps one output's settings to a 3-byte block of flags, duty cycle and trip. In the flags, bit 0
 * is the level, bits 1 and 2 the mode, and bit 7 marks a timed output whose level bit is inverted.
 * Seconds and TimerMode exist only in the object, which is why decoding needs the current settings
 * as its base.
 */
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"

#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

Tarsil_II_DriverPWM::Tarsil_II_DriverPWM()
{
    setValue(Mode, int(ModePWM));
    setValue(DutyCycle, 50);
    setValue(State, false);
    setValue(Trip, 0);
    setValue(Seconds, 60);
    setValue(TimerMode, false);
}

Tarsil_II_DriverPWM::Tarsil_II_DriverPWM(const QByteArray& data,
                                         const Tarsil_II_DriverPWM& current)
    : Tarsil_II_DriverPWM(current)
{
    // On a wrong length the object remains a plain copy of the current settings; the defaults are
    // not used here.
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 3"))
        return;
    const int flags = quint8(data.at(0));
    // The mask 6 keeps bits 1 and 2, which are the values of ModePWM (2) and ModeDigital (4).
    setValue(Mode, flags & 6);
    // With bit 7 set, the level bit counts as inverted: 0x84 gives true, 0x85 gives false, and
    // 0x05 without bit 7 gives true.
    setValue(State, bool(flags & 1) != bool(flags & 0x80));
    setValue(DutyCycle, int(quint8(data.at(1))));
    setValue(Trip, int(quint8(data.at(2))));
}

Tarsil_II_DriverPWM::Tarsil_II_DriverPWM(const QDomNode& element, int kind,
                                         XmlScriptResult& result)
    : Tarsil_II_DriverPWM()
{
    typedef Tarsil_II_DriverPWM O;
    XmlScriptAttributeList attributes;
    // The element kind decides the mode and which attributes are read. An unknown kind keeps the
    // defaults and adds nothing to the result.
    switch (kind) {
    case KindPWM:
        attributes.add(new XmlScriptAttribute<O, int>(
            QStringLiteral("DutyCycle"), 0, 100, false, this, DutyCycle));
        attributes.add(new XmlScriptAttribute<O, int>(
            QStringLiteral("Trip"), 0, 1, false, this, Trip));
        result.add(attributes.parse(element));
        setValue(Mode, int(ModePWM));
        setValue(TimerMode, false);
        break;
    case KindDigital:
        attributes.add(new XmlScriptAttribute<O, bool>(
            QStringLiteral("State"), false, this, State));
        result.add(attributes.parse(element));
        setValue(Mode, int(ModeDigital));
        setValue(TimerMode, false);
        break;
    case KindTimer:
        attributes.add(new XmlScriptAttribute<O, bool>(
            QStringLiteral("State"), false, this, State));
        attributes.add(new XmlScriptAttribute<O, int>(
            QStringLiteral("Seconds"), 1, 36000, false, this, Seconds));
        // Parsing has to come before the inversion below. A script state of true is stored as
        // false, and an element without State turns the default false into true.
        result.add(attributes.parse(element));
        // The block of a timed output carries the state the output takes when its time is up.
        setValue(State, !value(State).toBool());
        setValue(Mode, int(ModeDigital));
        setValue(TimerMode, true);
        break;
    default:
        break;
    }
}

QByteArray Tarsil_II_DriverPWM::toRawData(bool timerRunning) const
{
    const bool timed = value(TimerMode).toBool() && !timerRunning;
    const bool state = variantToInt(value(State)) != 0;
    int flags = variantToInt(value(Mode)) & 0xFF;
    // A stored state of false in digital mode gives 0x85 here, and true gives 0x84. Once the timer
    // runs, the same states go out plainly as 0x04 and 0x05.
    if (timed) {
        flags |= 0x80;
        if (!state)
            flags |= 1;
    } else if (state) {
        flags |= 1;
    }
    QByteArray data;
    data.append(char(flags));
    data.append(char(timed ? 0 : variantToInt(value(DutyCycle))));
    data.append(char(variantToInt(value(Trip))));
    return data;
}

void Tarsil_II_DriverPWM::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverPWM::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
