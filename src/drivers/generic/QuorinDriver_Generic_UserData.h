#pragma once

#include "device/DeviceProductId.h"
#include "drivers/QuorinDriver_SupplyCalibrationWords.h"

#include <Properties>

#include <QByteArray>

class QuorinDriver_Generic_UserDataTraits
{
};

// A Generic supply's 20-byte calibration block: the five output-stage words, tag 'm'. The
// single-polarity model keeps one, the two-polarity model one per polarity. The value set
// itself holds no property ids.
class QuorinDriver_Generic_UserData : public QuorinDriver_Generic_UserDataTraits,
                                      public Properties<QuorinDriver_Generic_UserDataTraits>
{
public:
    enum { BlockSize = 20, Tag = 'm' };

    // The defaults of an unknown model.
    QuorinDriver_Generic_UserData();
    // The defaults of a model.
    explicit QuorinDriver_Generic_UserData(const DeviceProductId& model);
    // Decodes a block; another tag gives the model's defaults, and so does a block of the
    // wrong length, which is reported as a programming error.
    QuorinDriver_Generic_UserData(const DeviceProductId& model, const QByteArray& block);
    QuorinDriver_Generic_UserData(const QuorinDriver_Generic_UserData& other) = default;
    QuorinDriver_Generic_UserData& operator=(const QuorinDriver_Generic_UserData& other);
    ~QuorinDriver_Generic_UserData() override;

    QByteArray toRawData() const;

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

    void resetVoltageOffset() { m_words.resetVoltageOffset(); }
    void resetCurrentOffset() { m_words.resetCurrentOffset(); }
    void resetCurrentCompensation() { m_words.resetCurrentCompensation(); }
    // Back to the model's default gains.
    void resetVoltageGain(const DeviceProductId& model);
    void resetCurrentGain(const DeviceProductId& model);

    // Set-point codes (no polarity: each polarity has its own block).
    int voltageToRaw(double volts) const { return m_words.voltageToRaw(volts); }
    int currentToRaw(double current) const { return m_words.currentToRaw(current); }
    // Readings as the caller took them from the reply (unsigned or signed).
    double voltageFromRaw(int raw) const { return m_words.voltageFromRaw(raw); }
    double currentFromRaw(int raw, double volts) const { return m_words.currentFromRaw(raw, volts); }

    const QuorinDriver_SupplyCalibrationWords& outputStageWords() const { return m_words; }

    static quint16 defaultRawVoltageGain(const DeviceProductId& model);
    static quint16 defaultRawCurrentGain(const DeviceProductId& model);

private:
    QuorinDriver_SupplyCalibrationWords m_words;
};
