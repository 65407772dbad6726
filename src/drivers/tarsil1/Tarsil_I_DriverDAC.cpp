/*
 * Carries the signal generator settings between a device block, a script element and a data
 * stream, with the properties as the common form. Amplitude and offset are held in volts and
 * scaled by 1000 only when a block is read or built. The block constructor and toRawData must
 * therefore agree on byte order, scale and signedness.
 */
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

using namespace DriverFields;

Tarsil_I_DriverDAC::Tarsil_I_DriverDAC()
{
    setDefaults();
}

void Tarsil_I_DriverDAC::setDefaults()
{
    setValue(WaveformShape, int(ShapeSine));
    setValue(Frequency, 1000.0);
    setValue(Amplitude, 1.0);
    setValue(Offset, 0.0);
}

Tarsil_I_DriverDAC::Tarsil_I_DriverDAC(const QByteArray& data)
{
    if (!checkLength(data, BlockLength, "data.count() == 7")) {
        // Nothing has been stored yet on this path, so the defaults must be set before leaving.
        setDefaults();
        return;
    }
    setValue(WaveformShape, int(quint8(data.at(0))));
    setValue(Frequency, readUInt16LE(data, 1));
    setValue(Amplitude, readUInt16LE(data, 3) / 1000.0);
    // The offset is signed: 0xFC18 becomes -1000 and so -1.0, where an unsigned reading would give
    // 64.536.
    setValue(Offset, qint16(readUInt16LE(data, 5)) / 1000.0);
}

Tarsil_I_DriverDAC::Tarsil_I_DriverDAC(const QDomNode& element, XmlScriptResult& result)
    : Tarsil_I_DriverDAC()
{
    typedef Tarsil_I_DriverDAC O;
    XmlScriptAttributeList attributes;
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("WaveformShape"), 0, 2, true, this, WaveformShape));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Frequency"), 1.0, 2500.0, false, this, Frequency));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Amplitude"), 0.0, 5.0, false, this, Amplitude));
    // The script limits stay inside the 16-bit field: -5.0 to 5.0 becomes -5000 to 5000 in the
    // block.
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Offset"), -5.0, 5.0, false, this, Offset));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_I_DriverDAC::toRawData() const
{
    QByteArray data;
    data.append(char(variantToInt(value(WaveformShape))));
    appendUInt16LE(data, clampedUnsigned16(variantToInt(value(Frequency))));
    // clampedUnsigned16 also turns a negative amplitude into 0.
    appendUInt16LE(data, clampedUnsigned16(variantToDouble(value(Amplitude)) * 1000.0));
    // An offset of -0.25 becomes -250 and is sent as the bytes 06 FF.
    appendUInt16LE(data, clampedSigned16(variantToDouble(value(Offset)) * 1000.0));
    return data;
}

void Tarsil_I_DriverDAC::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_I_DriverDAC::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
