#pragma once

#include "drivers/QuorinDriver_SupplyCalibrationWords.h"

#include <Properties>

#include <QByteArray>
#include <QList>
#include <QMap>

class QuorinDriver_Alto_Polarity;

class QuorinDriver_Alto_UserDataTraits
{
};

// The Alto's 150-byte calibration block (read with 0x45, written with 0x25): per ADC input and
// input range an offset and a gain for the measurement inputs, and the five output-stage words
// that convert set points into supply codes and supply readings back into volts and
// microamperes. The value set itself holds no property ids.
class QuorinDriver_Alto_UserData : public QuorinDriver_Alto_UserDataTraits,
                                   public Properties<QuorinDriver_Alto_UserDataTraits>
{
public:
    enum { BlockSize = 150, CurrentTag = 'g', OldTag = 'O' };

    QuorinDriver_Alto_UserData();
    // Decodes a 0x45 reply. A block with an unknown tag decodes to the defaults; so does one of
    // the wrong length, which is reported as a programming error.
    explicit QuorinDriver_Alto_UserData(const QByteArray& block);
    QuorinDriver_Alto_UserData(const QuorinDriver_Alto_UserData& other) = default;
    QuorinDriver_Alto_UserData& operator=(const QuorinDriver_Alto_UserData& other);
    ~QuorinDriver_Alto_UserData() override;

    // The block in its current form (tag 'g').
    QByteArray toRawData() const;

    // The sample-period codes the ADC calibration measures: the single code 0.
    static QList<int> calibrationModes();

    // ADC tables. Lookups map every period code of 1 or more to the calibrated key 0 and scale
    // by the code; a missing entry reads as 0.
    double adcOffset(int input, int range, int periodCode) const;
    double adcGainFactor(int input, int range, int periodCode) const;
    // Volts per raw count of the input; 0 for a range outside 0 to 3, which has no factor.
    double adcGain(int input, int range, int periodCode) const;
    // The setters store under the period code given, unmapped.
    void setAdcOffset(int input, int range, int periodCode, double value);
    void setAdcGain(int input, int range, int periodCode, double value);
    void resetAdcOffsets();

    // Output-stage words.
    double voltageGain() const { return m_words.voltageGain(); }
    double voltageOffset() const { return m_words.voltageOffset(); }
    double currentGain() const { return m_words.currentGain(); }
    double currentOffset() const { return m_words.currentOffset(); }
    double currentCompensation() const { return m_words.currentCompensation(); }
    double senseResistance() const { return m_words.senseResistance(); }
    int voltageOffsetCode() const { return m_words.voltageOffsetCode(); }
    int currentOffsetCode() const { return m_words.currentOffsetCode(); }
    quint16 rawCurrentCompensation() const { return m_words.rawCurrentCompensation(); }

    void setVoltageGain(double value) { m_words.setVoltageGain(value); }
    void setVoltageOffset(double value) { m_words.setVoltageOffset(value); }
    void setCurrentGain(double value) { m_words.setCurrentGain(value); }
    void setCurrentOffset(double value) { m_words.setCurrentOffset(value); }
    void setCurrentCompensation(double value) { m_words.setCurrentCompensation(value); }

    void resetVoltageGain();
    void resetVoltageOffset() { m_words.resetVoltageOffset(); }
    // Back to 1.00 (not the 224.00 of a fresh block).
    void resetCurrentGain();
    void resetCurrentOffset() { m_words.resetCurrentOffset(); }
    void resetCurrentCompensation() { m_words.resetCurrentCompensation(); }

    // Set-point codes; the volts or current are negated for negative polarity.
    int voltageToRaw(double volts, const QuorinDriver_Alto_Polarity& polarity) const;
    int currentToRaw(double current, const QuorinDriver_Alto_Polarity& polarity) const;
    // Readings, taken as signed 16-bit values.
    double voltageFromRaw(qint16 raw) const;
    double currentFromRaw(qint16 raw, double volts) const;

    const QuorinDriver_SupplyCalibrationWords& outputStageWords() const { return m_words; }

private:
    // input -> range -> period key -> word
    typedef QMap<int, QMap<int, QMap<int, qint16> > > OffsetTable;
    typedef QMap<int, QMap<int, QMap<int, quint16> > > GainTable;

    void readCurrentForm(const QByteArray& block);
    void readOldForm(const QByteArray& block);

    OffsetTable m_adcOffsets;
    GainTable m_adcGains;
    QuorinDriver_SupplyCalibrationWords m_words;
};
