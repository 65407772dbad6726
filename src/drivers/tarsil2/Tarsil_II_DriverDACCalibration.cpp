/*
 * Holds an offset and a gain trim for each of two outputs, one byte apiece, and falls back to
 * offsets 0 and gains 110 when a block has the wrong length.
 */
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"

#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

Tarsil_II_DriverDACCalibration::Tarsil_II_DriverDACCalibration()
{
    setDefaults();
}

void Tarsil_II_DriverDACCalibration::setDefaults()
{
    setValue(DAC1Offset, 0);
    setValue(DAC2Offset, 0);
    setValue(DAC1Gain, 110);
    setValue(DAC2Gain, 110);
}

Tarsil_II_DriverDACCalibration::Tarsil_II_DriverDACCalibration(const QByteArray& data)
{
    if (!DriverFields::checkLength(data, BlockLength, "data.count() == 4")) {
        setDefaults();
        return;
    }
    // The property ids double as byte offsets, so they must stay contiguous from 0 and in block
    // order.
    for (int id = DAC1Offset; id <= DAC2Gain; ++id)
        setValue(id, int(quint8(data.at(id))));
}

QByteArray Tarsil_II_DriverDACCalibration::toRawData() const
{
    QByteArray data;
    for (int id = DAC1Offset; id <= DAC2Gain; ++id)
        data.append(char(variantToInt(value(id))));
    return data;
}
