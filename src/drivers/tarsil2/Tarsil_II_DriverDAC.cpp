/*
 * Translates signal generator settings between volts and hertz and a 7-byte block of one shape
 * byte and three 16-bit words. The meaning of the last two words depends on the shape: amplitude
 * and offset, or span and start voltage for a sweep. The block constructor therefore fills both
 * pairs of values, and toRawData() picks the pair that the shape calls for.
 */
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "settings/ClassVersionStream.h"
#include "settings/VariantConversion.h"
#include "settings/XmlScriptAttribute.h"
#include "settings/XmlScriptAttributeList.h"
#include "settings/XmlScriptResult.h"

#include <QDomNode>

using namespace DriverFields;

bool Tarsil_II_DriverDAC::sweepRunsOn(const DeviceProductId& instrument, const DeviceVersion& firmware)
{
    return instrument == DeviceProductId(8, 1) && firmware >= DeviceVersion(3, 2);
}

Tarsil_II_DriverDAC::Tarsil_II_DriverDAC()
{
    setDefaults();
}

void Tarsil_II_DriverDAC::setDefaults()
{
    setValue(WaveformShape, int(ShapeSine));
    setValue(Frequency, 1000.0);
    setValue(Amplitude, 1.0);
    setValue(Offset, 0.0);
    setValue(SweepStart, -1.0);
    setValue(SweepStop, 1.0);
}

Tarsil_II_DriverDAC::Tarsil_II_DriverDAC(const QByteArray& data)
{
    if (!checkLength(data, BlockLength, "data.count() == 7")) {
        setDefaults();
        return;
    }
    setValue(WaveformShape, int(quint8(data.at(0))));
    // The word counts half hertz: 2000 gives 1000.0 Hz, and the field ends at 32767.5 Hz.
    setValue(Frequency, readUInt16LE(data, 1) * 0.5);
    setValue(Amplitude, readUInt16LE(data, 3) / 1000.0);
    // The offset is signed, unlike the amplitude above: 0xFE0C becomes -500 and so -0.5 V.
    setValue(Offset, qint16(readUInt16LE(data, 5)) / 1000.0);
    // A reply always reads back as an offset and an amplitude.
    const double offset = variantToDouble(value(Offset));
    // This undoes the sweep encoding: a sweep from -1 V to 1 V arrives as amplitude 2.0 and offset
    // -1.0, which gives start -1.0 and stop 1.0 again.
    setValue(SweepStart, offset);
    setValue(SweepStop, variantToDouble(value(Amplitude)) + offset);
}

Tarsil_II_DriverDAC::Tarsil_II_DriverDAC(const Tarsil_II_DriverDAC& current,
                                         const QDomNode& element, XmlScriptResult& result)
    : Tarsil_II_DriverDACTraits(), Properties<Tarsil_II_DriverDACTraits>(current)
{
    typedef Tarsil_II_DriverDAC O;
    XmlScriptAttributeList attributes;
    // The upper limit 2 is ShapeSine, so ShapeSweep lies outside the range given for this
    // attribute.
    attributes.add(new XmlScriptAttribute<O, int>(
        QStringLiteral("WaveformShape"), 0, 2, true, this, WaveformShape));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Frequency"), 1.0, 20000.0, false, this, Frequency));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Amplitude"), 0.0, 4.5, false, this, Amplitude));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("Offset"), -4.5, 4.5, false, this, Offset));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("SweepStart"), -4.5, 4.5, false, this, SweepStart));
    attributes.add(new XmlScriptAttribute<O, double>(
        QStringLiteral("SweepStop"), -4.5, 4.5, false, this, SweepStop));
    result.add(attributes.parse(element));
}

QByteArray Tarsil_II_DriverDAC::toRawData() const
{
    const int shape = variantToInt(value(WaveformShape));
    QByteArray data;
    data.append(char(shape));
    // Doubling matches the half-hertz unit of the block constructor: the default 1000 Hz goes out
    // as 2000.
    appendUInt16LE(data, clampedUnsigned16(variantToDouble(value(Frequency)) * 2.0));
    // The span may be negative, as in a sweep from 1 V down to -1 V, which gives -2000. With both
    // ends within the script limits of 4.5 V either way, it stays within 9000 mV and is not
    // clamped.
    if (shape == ShapeSweep) {
        const double start = variantToDouble(value(SweepStart));
        const double stop = variantToDouble(value(SweepStop));
        // The span goes out in two's complement like the start voltage.
        appendUInt16LE(data, clampedSigned16((stop - start) * 1000.0));
        appendUInt16LE(data, clampedSigned16(start * 1000.0));
    } else {
        // clampedUnsigned16 also turns a negative amplitude into 0.
        appendUInt16LE(data, clampedUnsigned16(variantToDouble(value(Amplitude)) * 1000.0));
        appendUInt16LE(data, clampedSigned16(variantToDouble(value(Offset)) * 1000.0));
    }
    return data;
}

void Tarsil_II_DriverDAC::write(QDataStream& stream) const
{
    ClassVersionStream::write(stream, *this);
}

void Tarsil_II_DriverDAC::read(QDataStream& stream)
{
    ClassVersionStream::read(stream, *this, __FILE__, __LINE__);
}
