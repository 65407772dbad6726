/*
 * Holds three ADC range codes as property values and converts them to and from a three-byte block,
 * one byte per input.
 */
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"

#include "drivers/DriverFields.h"
#include "settings/VariantConversion.h"

QuorinDriver_Trio_Sampling::QuorinDriver_Trio_Sampling()
{
    setValue(ADC1Range, 0);
    setValue(ADC2Range, 0);
    setValue(ADC3Range, 0);
}

QuorinDriver_Trio_Sampling::QuorinDriver_Trio_Sampling(const QByteArray& data)
    : QuorinDriver_Trio_Sampling()
{
    if (!DriverFields::checkLength(data, 3, "data.count() == 3"))
        return;
    // The property ids double as byte offsets, so ADC3Range (2) reads data.at(2), and toRawData
    // writes the same order.
    for (int id = ADC1Range; id <= ADC3Range; ++id)
        setValue(id, static_cast<int>(static_cast<unsigned char>(data.at(id))));
}

QByteArray QuorinDriver_Trio_Sampling::toRawData() const
{
    QByteArray data;
    for (int id = ADC1Range; id <= ADC3Range; ++id)
        data.append(static_cast<char>(variantToInt(value(id)) & 0xff));
    return data;
}
