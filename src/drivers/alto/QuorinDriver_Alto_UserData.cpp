/*
 * Converts between the instrument's calibration block and the factors used for measurements and
 * supply codes. A tag byte picks the layout to decode, and a block that cannot be decoded leaves
 * the defaults in place. The ADC tables are nested maps whose calibrated entries sit at period key
 * 0; lookups scale that one entry to the requested period code. Output-stage conversions are
 * delegated to m_words, with polarity applied beforehand to set points but not to readings.
 * Encoding writes the current layout, even for data read from the old one.
 */
#include "drivers/alto/QuorinDriver_Alto_UserData.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"

#include <QtGlobal>

namespace {

const quint16 DefaultVoltageGain = 10560;
const quint16 DefaultCurrentGain = 22400;
const quint16 ResetCurrentGain = 100;
// Gain words count in 1/30000, so this one stands for a factor of exactly 1.0; the largest word,
// 65535, gives about 2.18.
const quint16 UnityAdcGain = 30000;
const int InputCount = 2;
const int RangeCount = 4;

// The calibrated period key of a period code: the code itself when 0 or below, else 0.
int periodKey(int periodCode)
{
    return periodCode <= 0 ? periodCode : 0;
}

} // namespace

QuorinDriver_Alto_UserData::QuorinDriver_Alto_UserData()
    : m_words(DefaultVoltageGain, DefaultCurrentGain)
{
    for (int input = 0; input < InputCount; ++input) {
        for (int range = 0; range < RangeCount; ++range) {
            m_adcOffsets[input][range][0] = 0;
            m_adcGains[input][range][0] = UnityAdcGain;
        }
    }
}

QuorinDriver_Alto_UserData::QuorinDriver_Alto_UserData(const QByteArray& data)
    : QuorinDriver_Alto_UserData()
{
    if (!DriverFields::checkLength(data, BlockSize, "data.count() == 150"))
        return;
    switch (quint8(data.at(0))) {
    case CurrentTag:
        readCurrentForm(data);
        break;
    case OldTag:
        readOldForm(data);
        break;
    default:
        break; // an unknown data: the defaults
    }
}

QuorinDriver_Alto_UserData& QuorinDriver_Alto_UserData::operator=(const QuorinDriver_Alto_UserData& other)
{
    Properties<QuorinDriver_Alto_UserDataTraits>::operator=(other);
    m_adcOffsets = other.m_adcOffsets;
    m_adcGains = other.m_adcGains;
    m_words = other.m_words;
    return *this;
}

QuorinDriver_Alto_UserData::~QuorinDriver_Alto_UserData() = default;

void QuorinDriver_Alto_UserData::readCurrentForm(const QByteArray& block)
{
    // Byte 0 is the tag. Eight entries of four bytes then fill bytes 1 to 32, which leaves offset
    // at 33 for the output-stage words.
    int offset = 1;
    for (int input = 0; input < InputCount; ++input) {
        for (int range = 0; range < RangeCount; ++range) {
            m_adcOffsets[input][range][0] = qint16(readUInt16LE(block, offset));
            m_adcGains[input][range][0] = quint16(readUInt16LE(block, offset + 2));
            offset += 4;
        }
    }
    m_words.readFrom(block, offset);
}

void QuorinDriver_Alto_UserData::readOldForm(const QByteArray& block)
{
    // Two (offset, gain) pairs per entry, both for period key 0: the second one stays.
    int offset = 1;
    for (int input = 0; input < InputCount; ++input) {
        for (int range = 0; range < RangeCount; ++range) {
            for (int pair = 0; pair < 2; ++pair) {
                m_adcOffsets[input][range][0] = qint16(readUInt16LE(block, offset));
                m_adcGains[input][range][0] = quint16(readUInt16LE(block, offset + 2));
                offset += 4;
            }
        }
    }
    // Sixteen pairs of four bytes fill bytes 1 to 64, so the voltage words are read from byte 65.
    m_words.readVoltageWordsFrom(block, offset);
}

QByteArray QuorinDriver_Alto_UserData::toRawData() const
{
    QByteArray rawData;
    rawData.append(char(CurrentTag));
    for (int input = 0; input < InputCount; ++input) {
        for (int range = 0; range < RangeCount; ++range) {
            // Writes just the entries at period key 0; a value stored under another period code
            // does not reach the block.
            appendUInt16LE(rawData, m_adcOffsets.value(input).value(range).value(0, 0));
            appendUInt16LE(rawData, m_adcGains.value(input).value(range).value(0, 0));
        }
    }
    m_words.appendTo(rawData);
    Q_ASSERT(rawData.count() <= BlockSize);
    // The block has a fixed length, so the rest is filled with zero bytes. The assertion before
    // this keeps the fill count from going negative.
    rawData.append(QByteArray(BlockSize - rawData.count(), '\0'));
    Q_ASSERT(rawData.count() == BlockSize);
    return rawData;
}

QList<int> QuorinDriver_Alto_UserData::calibrationModes()
{
    return QList<int>() << 0;
}

double QuorinDriver_Alto_UserData::adcOffset(int input, int range, int periodCode) const
{
    // value() is used instead of operator[] because it adds no entry to the map; an unknown input
    // or range falls through to 0.
    const qint16 stored = m_adcOffsets.value(input).value(range).value(periodKey(periodCode), 0);
    // The stored word is in tenths and belongs to period code 0; code 1 doubles it and other codes
    // quadruple it. A stored 15 gives 1.5 at code 0, 3.0 at code 1 and 6.0 at code 2.
    const double scale = periodCode == 0 ? 1.0 : (periodCode == 1 ? 2.0 : 4.0);
    return stored / 10.0 * scale;
}

double QuorinDriver_Alto_UserData::adcGainFactor(int input, int range, int periodCode) const
{
    const quint16 stored = m_adcGains.value(input).value(range).value(periodKey(periodCode), 0);
    return stored / 30000.0;
}

double QuorinDriver_Alto_UserData::adcGain(int input, int range, int periodCode) const
{
    double volts;
    switch (range) {
    case 0: volts = 10.0 / 4096; break;
    case 1: volts = 1.0 / 2048; break;
    case 2: volts = 1.0 / 10240; break;
    case 3: volts = 1.0 / 40960; break;
    default:
        // A range the instrument reported but that has no factor: no meaningful volts.
        return 0.0;
    }
    // The counterpart of the offset scaling: as the period code goes from 0 to 1 to 2, the volts
    // per count halve each time. Range 1 at code 1 with a unity gain word gives 1/2048/8, about 61
    // microvolts per count.
    const double period = periodCode == 0 ? 1.0 / 4 : (periodCode == 1 ? 1.0 / 8 : 1.0 / 16);
    return adcGainFactor(input, range, periodCode) * volts * period;
}

void QuorinDriver_Alto_UserData::setAdcOffset(int input, int range, int periodCode, double value)
{
    // Stored in tenths, so 1.5 becomes 15. Pass a code from calibrationModes(): adcOffset() looks
    // up codes of 1 or more at key 0 and would not find a value stored under them.
    m_adcOffsets[input][range][periodCode] = qint16(DriverFields::truncatedToInt(value * 10));
}

void QuorinDriver_Alto_UserData::setAdcGain(int input, int range, int periodCode, double value)
{
    // These factors are the reciprocals of the volts in adcGain(), and the period factors below
    // likewise; change both methods together or a stored gain will not read back.
    double rangeFactor;
    switch (range) {
    case 0: rangeFactor = 409.6; break;
    case 1: rangeFactor = 2048; break;
    case 2: rangeFactor = 10240; break;
    case 3: rangeFactor = 40960; break;
    default:
        DriverFields::consistencyCheckFailed("0", "QuorinDriver_Alto_UserData::setAdcGain");
        return;
    }
    const double periodFactor = periodCode == 0 ? 4 : (periodCode == 1 ? 8 : 16);
    // Undoes adcGain(): 1/8192 volt per count on range 1 at code 0 gives 1/8192 * 2048 * 4 * 30000
    // = 30000, the unity word.
    m_adcGains[input][range][periodCode] =
        quint16(DriverFields::truncatedToInt(value * rangeFactor * periodFactor * 30000));
}

void QuorinDriver_Alto_UserData::resetAdcOffsets()
{
    // Clearing first also drops offsets stored under other period codes; the loop then restores
    // the zero entries at key 0. Gains are left alone.
    m_adcOffsets.clear();
    for (int input = 0; input < InputCount; ++input) {
        for (int range = 0; range < RangeCount; ++range)
            m_adcOffsets[input][range][0] = 0;
    }
}

void QuorinDriver_Alto_UserData::resetVoltageGain()
{
    m_words.setRawVoltageGain(DefaultVoltageGain);
}

void QuorinDriver_Alto_UserData::resetCurrentGain()
{
    m_words.setRawCurrentGain(ResetCurrentGain);
}

int QuorinDriver_Alto_UserData::voltageToRaw(double volts, const QuorinDriver_Alto_Polarity& polarity) const
{
    // The sign is flipped before conversion, so 100 V at negative polarity is converted as -100 V.
    return m_words.voltageToRaw(polarity.isNegative() ? -volts : volts);
}

int QuorinDriver_Alto_UserData::currentToRaw(double current, const QuorinDriver_Alto_Polarity& polarity) const
{
    return m_words.currentToRaw(polarity.isNegative() ? -current : current);
}

double QuorinDriver_Alto_UserData::voltageFromRaw(qint16 raw) const
{
    // Takes no polarity, because the signed raw word already carries the sign.
    return m_words.voltageFromRaw(raw);
}

double QuorinDriver_Alto_UserData::currentFromRaw(qint16 raw, double volts) const
{
    return m_words.currentFromRaw(raw, volts);
}
