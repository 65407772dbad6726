/*
 * Holds the calibration of a Generic supply and converts it to and from its raw block. The
 * constructors defined here start from default gains chosen by product id; a block with the right
 * length and tag then overwrites the words. The gain resets use the same two default functions, so
 * construction and reset agree.
 */
#include "drivers/generic/QuorinDriver_Generic_UserData.h"

#include "drivers/DriverFields.h"
#include "drivers/generic/QuorinDriver_Generic_Model.h"

QuorinDriver_Generic_UserData::QuorinDriver_Generic_UserData()
    : QuorinDriver_Generic_UserData(DeviceProductId())
{
}

QuorinDriver_Generic_UserData::QuorinDriver_Generic_UserData(const DeviceProductId& model)
    : m_words(defaultRawVoltageGain(model), defaultRawCurrentGain(model))
{
}

QuorinDriver_Generic_UserData::QuorinDriver_Generic_UserData(const DeviceProductId& model, const QByteArray& data)
    : QuorinDriver_Generic_UserData(model)
{
    // The delegated constructor has already filled in the model's defaults, so returning here, or
    // skipping a block with another tag, leaves those in force.
    if (!DriverFields::checkLength(data, BlockSize, "data.count() == 20"))
        return;
    if (quint8(data.at(0)) == Tag)
        m_words.readFrom(data, 1);
}

QuorinDriver_Generic_UserData& QuorinDriver_Generic_UserData::operator=(const QuorinDriver_Generic_UserData& other)
{
    Properties<QuorinDriver_Generic_UserDataTraits>::operator=(other);
    // The Properties assignment knows nothing of this member, so it has to be copied by hand, as
    // would any member added later.
    m_words = other.m_words;
    return *this;
}

QuorinDriver_Generic_UserData::~QuorinDriver_Generic_UserData() = default;

QByteArray QuorinDriver_Generic_UserData::toRawData() const
{
    QByteArray rawData;
    rawData.append(char(Tag));
    m_words.appendTo(rawData);
    Q_ASSERT(rawData.count() <= BlockSize);
    // Zeros fill the block up to its fixed length: with 11 bytes in place, 9 follow.
    rawData.append(QByteArray(BlockSize - rawData.count(), '\0'));
    Q_ASSERT(rawData.count() <= BlockSize);
    return rawData;
}

void QuorinDriver_Generic_UserData::resetVoltageGain(const DeviceProductId& model)
{
    m_words.setRawVoltageGain(defaultRawVoltageGain(model));
}

void QuorinDriver_Generic_UserData::resetCurrentGain(const DeviceProductId& model)
{
    m_words.setRawCurrentGain(defaultRawCurrentGain(model));
}

quint16 QuorinDriver_Generic_UserData::defaultRawVoltageGain(const DeviceProductId& model)
{
    const QuorinDriver_Generic_Model m(model);
    if (m.isSinglePolarityModel())
        return 7588;
    if (m.isTwoPolarityModel())
        return 18860;
    return 1000;
}

quint16 QuorinDriver_Generic_UserData::defaultRawCurrentGain(const DeviceProductId& model)
{
    const QuorinDriver_Generic_Model m(model);
    if (m.isSinglePolarityModel())
        return 3036;
    if (m.isTwoPolarityModel())
        return 1509;
    return 1000;
}
