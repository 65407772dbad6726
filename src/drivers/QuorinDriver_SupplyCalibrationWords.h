#pragma once

#include <QByteArray>
#include <QtGlobal>

// The five 16-bit output-stage words that the Alto and Generic calibration blocks share, with
// the one set of formulas that turns them into the supply's set-point codes and back:
// voltage gain x 1000 (codes per volt), voltage offset x 10 (codes), current gain x 100
// (codes per microampere), current offset x 10 (codes), current compensation x 16384.
class QuorinDriver_SupplyCalibrationWords
{
public:
    QuorinDriver_SupplyCalibrationWords(quint16 rawVoltageGain, quint16 rawCurrentGain);

    double voltageGain() const;
    double voltageOffset() const;
    double currentGain() const;
    double currentOffset() const;
    double currentCompensation() const;
    // 1 / (compensation x voltage gain / current gain): the sense resistor in megaohms.
    // Positive infinity while the compensation word is 0.
    double senseResistance() const;

    int voltageOffsetCode() const;
    int currentOffsetCode() const;
    quint16 rawCurrentCompensation() const;

    // Each setter stores value x scale, truncated toward zero, as a 16-bit word.
    void setVoltageGain(double value);
    void setVoltageOffset(double value);
    void setCurrentGain(double value);
    void setCurrentOffset(double value);
    void setCurrentCompensation(double value);

    void setRawVoltageGain(quint16 word) { m_voltageGain = word; }
    void setRawCurrentGain(quint16 word) { m_currentGain = word; }
    void resetVoltageOffset() { m_voltageOffset = 0; }
    void resetCurrentOffset() { m_currentOffset = 0; }
    void resetCurrentCompensation() { m_currentCompensation = 0; }

    // trunc(voltage gain x volts + voltage offset) and trunc(current gain x current).
    int voltageToRaw(double volts) const;
    int currentToRaw(double current) const;
    // (raw - voltage offset) / voltage gain.
    double voltageFromRaw(int raw) const;
    // (raw - current offset - voltage gain x volts x compensation) / current gain: the share
    // of the current reading that follows the output voltage is taken out.
    double currentFromRaw(int raw, double volts) const;

    // Appends the words in block order: voltage gain, voltage offset, current gain, current
    // offset, compensation (10 bytes).
    void appendTo(QByteArray& data) const;
    // Reads the 10 bytes that appendTo writes, starting at offset.
    void readFrom(const QByteArray& data, int offset);
    // Reads only the voltage gain and voltage offset words (4 bytes from offset).
    void readVoltageWordsFrom(const QByteArray& data, int offset);

    bool operator==(const QuorinDriver_SupplyCalibrationWords& other) const;
    bool operator!=(const QuorinDriver_SupplyCalibrationWords& other) const { return !(*this == other); }

    // The two 16-bit field ranges a set-point code is clamped to before it is sent.
    static int clampToInt16(int code);
    static int clampToUInt16(int code);

private:
    quint16 m_voltageGain;
    qint16 m_voltageOffset;
    quint16 m_currentCompensation;
    quint16 m_currentGain;
    qint16 m_currentOffset;
};
