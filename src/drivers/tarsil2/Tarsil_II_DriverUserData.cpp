/*
 * Keeps zero offsets and scale corrections in two maps and turns raw counts into calibrated values
 * with them. The block constructor fills the maps from the two stored period classes and copies
 * these to the other two; toRawData writes only the stored ones back. The setters make the same
 * copy through storeWithCopy, so the classes of a pair stay equal after a load or a calibration.
 * Lookups go through tableKey, then allow for oversampling at the slow sample periods.
 */
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

#include <QtGlobal>

using namespace DriverFields;

namespace {

const int kChannels = 2;
const int kRanges = 4;
const int kPeriodClasses = 4;
// The period classes that the block stores, in block order; classes 0 and 2 copy them.
const int kStoredClasses[2] = {1, 3};

// Nominal volts per raw count by range (a 12-bit span over 10 V, 2 V, 0.4 V and 0.1 V) and the
// inverse factors used when a scale is stored.
const double kNominalVoltsPerCount[kRanges] = {0.00244140625, 0.00048828125, 0.00009765625,
                                               0.0000244140625};
// Each entry is 1 divided by the nominal factor of the same range, such as 1 / 0.00048828125 =
// 2048, so both tables must change together.
const double kInverseNominal[kRanges] = {409.6, 2048, 10240, 40960};

bool validRange(int range)
{
    return range >= 0 && range < kRanges;
}

} // namespace

// QMap treats two keys as equal when neither is less than the other, so all four fields must take
// part; a field left out would merge entries.
bool Tarsil_II_DriverUserData::TableKey::operator<(const TableKey& other) const
{
    if (channel != other.channel)
        return channel < other.channel;
    if (range != other.range)
        return range < other.range;
    if (periodClass != other.periodClass)
        return periodClass < other.periodClass;
    return lowPass < other.lowPass;
}

QList<Tarsil_II_DriverUserData::TableKey> Tarsil_II_DriverUserData::allTableKeys()
{
    // Gives 2 x 4 x 4 x 2 = 64 keys.
    QList<TableKey> keys;
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int range = 0; range < kRanges; ++range) {
            for (int periodClass = 0; periodClass < kPeriodClasses; ++periodClass) {
                for (int lowPass = 0; lowPass < 2; ++lowPass)
                    keys.append(TableKey{channel, range, periodClass, lowPass != 0});
            }
        }
    }
    return keys;
}

Tarsil_II_DriverUserData::Tarsil_II_DriverUserData()
{
    // Filling every key matters because the lookups fall back to 0, and a scale of 0 would turn
    // every reading into 0 V.
    for (const TableKey& key : allTableKeys()) {
        m_zeroOffsets.insert(key, 0);
        m_scaleCorrections.insert(key, quint16(NominalScale));
    }
}

Tarsil_II_DriverUserData::Tarsil_II_DriverUserData(const QByteArray& data)
    : Tarsil_II_DriverUserData()
{
    // An uncalibrated instrument works with the nominal factors and no zero correction.
    if (!checkLength(data, BlockLength, "data.count() == 150") || quint8(data.at(0)) != Tag)
        return;
    // Byte 0 is the tag. Each group of eight bytes then holds the offset with and without
    // low-pass, followed by the scale with and without. Channel 0, range 0 has class 1 at byte 1
    // and class 3 at byte 9; the 16 groups end at byte 128.
    int offset = 1;
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int range = 0; range < kRanges; ++range) {
            for (int periodClass : kStoredClasses) {
                const TableKey on = {channel, range, periodClass, true};
                const TableKey off = {channel, range, periodClass, false};
                m_zeroOffsets.insert(on, qint16(readUInt16LE(data, offset)));
                m_zeroOffsets.insert(off, qint16(readUInt16LE(data, offset + 2)));
                m_scaleCorrections.insert(on, quint16(readUInt16LE(data, offset + 4)));
                m_scaleCorrections.insert(off, quint16(readUInt16LE(data, offset + 6)));
                offset += 8;
            }
        }
    }
    // Classes 0 and 2 are not in the block, so class 1 is copied to 0 and class 3 to 2. This must
    // follow the loop above, which replaces the nominal values in the source entries.
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int range = 0; range < kRanges; ++range) {
            for (int lowPass = 1; lowPass >= 0; --lowPass) {
                for (int stored : kStoredClasses) {
                    const TableKey from = {channel, range, stored, lowPass != 0};
                    const TableKey to = {channel, range, stored - 1, lowPass != 0};
                    m_zeroOffsets.insert(to, m_zeroOffsets.value(from));
                }
            }
            for (int lowPass = 1; lowPass >= 0; --lowPass) {
                for (int stored : kStoredClasses) {
                    const TableKey from = {channel, range, stored, lowPass != 0};
                    const TableKey to = {channel, range, stored - 1, lowPass != 0};
                    m_scaleCorrections.insert(to, m_scaleCorrections.value(from));
                }
            }
        }
    }
}

Tarsil_II_DriverUserData& Tarsil_II_DriverUserData::operator=(const Tarsil_II_DriverUserData& other)
{
    // The base operator knows nothing of the two maps, so they are assigned separately; a new
    // member needs a line here too.
    Properties<Tarsil_II_DriverUserDataTraits>::operator=(other);
    m_zeroOffsets = other.m_zeroOffsets;
    m_scaleCorrections = other.m_scaleCorrections;
    return *this;
}

QByteArray Tarsil_II_DriverUserData::toRawData() const
{
    QByteArray data;
    data.append(char(Tag));
    for (int channel = 0; channel < kChannels; ++channel) {
        for (int range = 0; range < kRanges; ++range) {
            // The loops and the four words must match the block constructor, or a written block
            // would read back into the wrong entries.
            for (int periodClass : kStoredClasses) {
                const TableKey on = {channel, range, periodClass, true};
                const TableKey off = {channel, range, periodClass, false};
                appendUInt16LE(data, m_zeroOffsets.value(on, 0));
                appendUInt16LE(data, m_zeroOffsets.value(off, 0));
                appendUInt16LE(data, m_scaleCorrections.value(on, 0));
                appendUInt16LE(data, m_scaleCorrections.value(off, 0));
            }
        }
    }
    if (data.count() > BlockLength)
        consistencyCheckFailed("rawData.count() <= 150", "Tarsil_II_DriverUserData::toRawData");
    // The tag and 16 groups of 8 bytes make 129 bytes, so 21 zero bytes fill the block up to 150.
    // The qMax keeps the fill length from going negative.
    data.append(QByteArray(qMax(0, BlockLength - data.count()), '\0'));
    if (data.count() != BlockLength)
        consistencyCheckFailed("rawData.count() == 150", "Tarsil_II_DriverUserData::toRawData");
    return data;
}

Tarsil_II_DriverUserData::TableKey Tarsil_II_DriverUserData::tableKey(const CalibrationKey& key)
{
    // Sample periods 3 to 16 share class 3; their differences come in later through
    // oversamplingFactor.
    const TableKey tableKey = {key.channel, key.range, qMin(key.samplePeriod, 3), key.lowPass};
    return tableKey;
}

double Tarsil_II_DriverUserData::scaleCorrection(const CalibrationKey& key) const
{
    // A stored word of 30000 gives 1.0 and 30300 gives 1.01.
    return m_scaleCorrections.value(tableKey(key), 0) / double(NominalScale);
}

double Tarsil_II_DriverUserData::zeroOffset(const CalibrationKey& key) const
{
    // The word holds tenths of a count at the fast periods. A word of 25 at sample period 5 gives
    // 2.5 x 4 = 10 counts.
    return m_zeroOffsets.value(tableKey(key), 0) / 10.0 * oversamplingFactor(key.samplePeriod);
}

double Tarsil_II_DriverUserData::voltsPerCount(const CalibrationKey& key) const
{
    // For a range outside the table the failed check is reported and the result stays without a
    // nominal factor.
    double factor = m_scaleCorrections.value(tableKey(key), 0) / double(NominalScale);
    if (validRange(key.range))
        factor *= kNominalVoltsPerCount[key.range];
    else
        consistencyCheckFailed("range in 0 to 3", "Tarsil_II_DriverUserData::voltsPerCount");
    // A slow period gives larger raw counts for the same voltage, so each count is worth less:
    // range 1 with word 30000 at period 4 gives 0.00048828125 / 2 = 0.000244140625 V.
    return factor / oversamplingFactor(key.samplePeriod);
}

template <class Word>
void Tarsil_II_DriverUserData::storeWithCopy(QMap<TableKey, Word>& table, TableKey key, Word word)
{
    table.insert(key, word);
    // A key of class 0 or 2 is stored alone and leaves its partner as it was. The key is a copy,
    // so the caller's stays unchanged.
    if (key.periodClass == 1 || key.periodClass == 3) {
        key.periodClass -= 1;
        table.insert(key, word);
    }
}

void Tarsil_II_DriverUserData::setZeroOffset(const CalibrationKey& key, double counts)
{
    // An offset of -1.57 counts becomes -15 tenths; the casts through quint16 to qint16 keep the
    // sign of the low 16 bits. No oversampling factor is taken out here; it is 1 at both
    // calibration periods.
    storeWithCopy(m_zeroOffsets, tableKey(key),
                  qint16(quint16(low16(truncated(counts * 10.0)))));
}

void Tarsil_II_DriverUserData::setScaleCorrection(const CalibrationKey& key, double voltsPerCount)
{
    double inverse = 1.0;
    if (validRange(key.range))
        inverse = kInverseNominal[key.range];
    else
        consistencyCheckFailed("0", "Tarsil_II_DriverUserData::setScaleCorrection");
    // A measured factor equal to the nominal one gives 30000, and one 2 percent higher about
    // 30600. The unsigned word holds corrections up to about 2.18.
    storeWithCopy(m_scaleCorrections, tableKey(key),
                  quint16(low16(truncated(voltsPerCount * inverse * NominalScale))));
}

void Tarsil_II_DriverUserData::resetZeroCalibration()
{
    m_zeroOffsets.clear();
    for (const TableKey& key : allTableKeys())
        m_zeroOffsets.insert(key, 0);
}

// Periods 4, 5 and 6 double the factor step by step; from 7 on it stays at 16, as it does for a
// negative index.
double Tarsil_II_DriverUserData::oversamplingFactor(int samplePeriod)
{
    if (samplePeriod >= 0 && samplePeriod <= 3)
        return 1;
    switch (samplePeriod) {
    case 4:
        return 2;
    case 5:
        return 4;
    case 6:
        return 8;
    default:
        return 16;
    }
}

QList<int> Tarsil_II_DriverUserData::calibrationSamplePeriods()
{
    // These are the two stored period classes, so measuring at both fills all four classes through
    // storeWithCopy.
    return QList<int>() << 1 << 3;
}
