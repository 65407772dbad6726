#pragma once

#include <Properties>

#include <QByteArray>
#include <QList>
#include <QMap>

class Tarsil_II_DriverUserDataTraits
{
};

// The calibration of the two analog inputs of a Tarsil II, as the instrument keeps it in its
// 150-byte user-data block (read with command 0x48, written with 0x29). The tables are keyed by
// channel, input range, period class (the sample period limited to 3) and low-pass setting; the
// value set itself stays empty.
class Tarsil_II_DriverUserData : public Tarsil_II_DriverUserDataTraits,
                                 public Properties<Tarsil_II_DriverUserDataTraits>
{
public:
    // What a calibration lookup is asked for.
    struct CalibrationKey
    {
        CalibrationKey(int channel = 0, int range = 0, int samplePeriod = 0, bool lowPass = false)
            : channel(channel), range(range), samplePeriod(samplePeriod), lowPass(lowPass)
        {
        }

        int channel;      // 0 ADC 1, 1 ADC 2
        int range;        // 0 the 5 V, 1 the 1 V, 2 the 200 mV, 3 the 50 mV range
        int samplePeriod; // the SamplePeriod index, 0 to 16
        bool lowPass;     // the channel's low-pass filter setting
    };

    enum { BlockLength = 150, Tag = 0x6B, NominalScale = 30000 };

    Tarsil_II_DriverUserData();
    explicit Tarsil_II_DriverUserData(const QByteArray& data);
    Tarsil_II_DriverUserData(const Tarsil_II_DriverUserData& other) = default;
    Tarsil_II_DriverUserData& operator=(const Tarsil_II_DriverUserData& other);

    QByteArray toRawData() const;

    // The gain correction of the key's channel, 1.0 meaning nominal.
    double scaleCorrection(const CalibrationKey& key) const;
    // The zero offset in raw counts at the key's sample period.
    double zeroOffset(const CalibrationKey& key) const;
    // Volts per raw count at the key's range and sample period, calibration applied.
    double voltsPerCount(const CalibrationKey& key) const;

    // Store a measured zero offset or counts-to-volts factor for the key's period class; the
    // value measured at class 1 (or 3) also serves class 0 (or 2). The word keeps the low 16
    // bits of the scaled value, truncated toward zero.
    void setZeroOffset(const CalibrationKey& key, double counts);
    void setScaleCorrection(const CalibrationKey& key, double voltsPerCount);

    // Every zero offset back to 0; the scales stay.
    void resetZeroCalibration();

    // How many times a raw sample at a sample period counts the fast periods' value.
    static double oversamplingFactor(int samplePeriod);
    // The sample periods (20 us and 100 us) at which the calibration measures.
    static QList<int> calibrationSamplePeriods();

private:
    struct TableKey
    {
        int channel;
        int range;
        int periodClass;
        bool lowPass;
        bool operator<(const TableKey& other) const;
    };

    static TableKey tableKey(const CalibrationKey& key);
    // Every key of the tables: each channel, range, period class, with and without low-pass.
    static QList<TableKey> allTableKeys();
    // Stores word under the key's period class and the class that shares it.
    template <class Word>
    static void storeWithCopy(QMap<TableKey, Word>& table, TableKey key, Word word);

    QMap<TableKey, qint16> m_zeroOffsets;
    QMap<TableKey, quint16> m_scaleCorrections;
};
