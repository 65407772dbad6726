#pragma once

#include <Properties>

#include <QByteArray>
#include <QMap>

class Tarsil_I_DriverUserDataTraits
{
};

// The calibration of the two ADC channels of a Tarsil I, as the instrument keeps it in its
// 100-byte user-data block (read with command 0x44, written with 0x25). Calibration is held per
// channel (0, 1), input range (0 the 10 V range, 1 the 1 V range) and period class (the sample
// period index limited to 4). The value set itself stays empty.
class Tarsil_I_DriverUserData : public Tarsil_I_DriverUserDataTraits,
                                public Properties<Tarsil_I_DriverUserDataTraits>
{
public:
    enum { BlockLength = 100, Marker = 'C', PeriodClassCount = 5 };

    Tarsil_I_DriverUserData();
    explicit Tarsil_I_DriverUserData(const QByteArray& data);
    Tarsil_I_DriverUserData(const Tarsil_I_DriverUserData& other) = default;
    Tarsil_I_DriverUserData& operator=(const Tarsil_I_DriverUserData& other);

    // The ADC reading of 0 V, in ADC counts.
    double zeroOffset(int channel, int range, int periodIndex) const;
    // Volts per ADC count.
    double scaleCorrection(int channel, int range, int periodIndex) const;

    // The setters keep the low 16 bits of the scaled value, truncated toward zero.
    void setZeroOffset(int channel, int range, int periodClass, double offset);
    void setScaleCorrection(int channel, int range, int periodClass, double scale);

    // Every zero offset back to 0; the scales stay.
    void resetZeroCalibration();

    QByteArray toRawData() const;

private:
    struct Key
    {
        int channel;
        int range;
        int periodClass;
        bool operator<(const Key& other) const
        {
            if (channel != other.channel)
                return channel < other.channel;
            if (range != other.range)
                return range < other.range;
            return periodClass < other.periodClass;
        }
    };

    static Key lookupKey(int channel, int range, int periodIndex);

    // Zero offsets in tenths of a count (signed words), scales in millionths of a volt per count
    // (unsigned words).
    QMap<Key, qint16> m_zeroOffsets;
    QMap<Key, quint16> m_scales;
};
