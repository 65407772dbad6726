/*
 * Keeps zero offsets and scales in two maps with the same keys and converts them to and from a
 * 100-byte block. The block holds the marker at byte 0, 20 offset words at bytes 1 to 40, 20 scale
 * words at bytes 41 to 80, and zero padding after that. Objects start with nominal values, which a
 * block replaces only if its length and marker match. The getters limit the period index through
 * lookupKey(), while the setters use the period class exactly as given.
 */
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

#include <QtGlobal>

using namespace DriverFields;

namespace {

// Nominal volts per count in millionths: the 10 V range and the 1 V range.
const quint16 kNominalScale[2] = {4882, 610};

} // namespace

// Fills all 20 combinations of 2 channels, 2 ranges and 5 period classes, so lookups with valid
// arguments find an entry.
Tarsil_I_DriverUserData::Tarsil_I_DriverUserData()
{
    for (int channel = 0; channel < 2; ++channel) {
        for (int range = 0; range < 2; ++range) {
            for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
                const Key key = {channel, range, periodClass};
                m_zeroOffsets.insert(key, 0);
                m_scales.insert(key, kNominalScale[range]);
            }
        }
    }
}

// Delegating first means that the early return leaves a full set of nominal values rather than
// empty maps.
Tarsil_I_DriverUserData::Tarsil_I_DriverUserData(const QByteArray& data)
    : Tarsil_I_DriverUserData()
{
    // An instrument without calibration measures with the nominal scales.
    if (!checkLength(data, BlockLength, "data.count() == 100") || data.at(0) != char(Marker))
        return;
    // Byte 0 is the marker. The offset runs on through both loop groups: the first ends at 41,
    // where the scales begin.
    int offset = 1;
    for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                const Key key = {channel, range, periodClass};
                // The cast restores the sign: the word 0xFFF6 reads as 65526 and becomes -10,
                // which is -1.0 count.
                m_zeroOffsets.insert(key, qint16(readUInt16LE(data, offset)));
                offset += 2;
            }
        }
    }
    for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                const Key key = {channel, range, periodClass};
                m_scales.insert(key, quint16(readUInt16LE(data, offset)));
                offset += 2;
            }
        }
    }
}

Tarsil_I_DriverUserData& Tarsil_I_DriverUserData::operator=(const Tarsil_I_DriverUserData& other)
{
    // A member added to this class must be copied here too; the copy constructor is defaulted and
    // picks it up by itself.
    Properties<Tarsil_I_DriverUserDataTraits>::operator=(other);
    m_zeroOffsets = other.m_zeroOffsets;
    m_scales = other.m_scales;
    return *this;
}

// Only the upper end is limited: index 7 becomes class 4, while channel, range and a negative
// index pass through unchanged.
Tarsil_I_DriverUserData::Key Tarsil_I_DriverUserData::lookupKey(int channel, int range,
                                                                int periodIndex)
{
    // Every period longer than 10 ms is calibrated with the 10 ms class.
    const Key key = {channel, range, qMin(periodIndex, PeriodClassCount - 1)};
    return key;
}

double Tarsil_I_DriverUserData::zeroOffset(int channel, int range, int periodIndex) const
{
    return m_zeroOffsets.value(lookupKey(channel, range, periodIndex), 0) / 10.0;
}

double Tarsil_I_DriverUserData::scaleCorrection(int channel, int range, int periodIndex) const
{
    // A stored 4882 gives 0.004882 V per count. A key that is not in the map gives 0.0, not the
    // nominal scale.
    return m_scales.value(lookupKey(channel, range, periodIndex), 0) / 1000000.0;
}

void Tarsil_I_DriverUserData::setZeroOffset(int channel, int range, int periodClass,
                                            double offset)
{
    const Key key = {channel, range, periodClass};
    // An offset of 12.34 is stored as 123 and reads back as 12.3. The period class must be 0 to 4,
    // because an entry stored under a higher class is reached neither by the getters nor by
    // toRawData().
    m_zeroOffsets.insert(key, qint16(quint16(low16(truncated(offset * 10.0)))));
}

void Tarsil_I_DriverUserData::setScaleCorrection(int channel, int range, int periodClass,
                                                 double scale)
{
    const Key key = {channel, range, periodClass};
    // The largest scale that fits is 0.065535; 0.1 would become 100000 and keep only 34464.
    m_scales.insert(key, quint16(low16(truncated(scale * 1000000.0))));
}

void Tarsil_I_DriverUserData::resetZeroCalibration()
{
    m_zeroOffsets.clear();
    for (int channel = 0; channel < 2; ++channel) {
        for (int range = 0; range < 2; ++range) {
            for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
                const Key key = {channel, range, periodClass};
                m_zeroOffsets.insert(key, 0);
            }
        }
    }
}

QByteArray Tarsil_I_DriverUserData::toRawData() const
{
    QByteArray data;
    data.append(char(Marker));
    // The block has the period class as its outermost order, while Key sorts by channel first. The
    // loops therefore build each key instead of walking the map, and must match those of the block
    // constructor.
    for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                const Key key = {channel, range, periodClass};
                appendUInt16LE(data, m_zeroOffsets.value(key, 0));
            }
        }
    }
    for (int periodClass = 0; periodClass < PeriodClassCount; ++periodClass) {
        for (int channel = 0; channel < 2; ++channel) {
            for (int range = 0; range < 2; ++range) {
                const Key key = {channel, range, periodClass};
                appendUInt16LE(data, m_scales.value(key, 0));
            }
        }
    }
    // The marker and 40 words take 81 bytes, so 19 zeros follow. Each period class takes 16 bytes:
    // a sixth would still fit, a seventh would make this length negative.
    data.append(QByteArray(BlockLength - data.count(), '\0'));
    return data;
}
