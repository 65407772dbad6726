/*
 * Holds a supply's output-stage calibration as five raw 16-bit words and converts set points and
 * readings with them. The getters divide a word by its scale, the setters multiply by the same
 * scale, and the conversions work on the getters' values, so the words are the only state.
 * appendTo and readFrom carry the words to and from a data block in one fixed order. voltageToRaw
 * and currentToRaw return codes that may exceed 16 bits; the separate clamps limit them to a
 * field.
 */
#include "drivers/QuorinDriver_SupplyCalibrationWords.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

QuorinDriver_SupplyCalibrationWords::QuorinDriver_SupplyCalibrationWords(quint16 rawVoltageGain,
                                                                         quint16 rawCurrentGain)
    : m_voltageGain(rawVoltageGain)
    , m_voltageOffset(0)
    , m_currentCompensation(0)
    , m_currentGain(rawCurrentGain)
    , m_currentOffset(0)
{
}

double QuorinDriver_SupplyCalibrationWords::voltageGain() const
{
    return m_voltageGain / 1000.0;
}

double QuorinDriver_SupplyCalibrationWords::voltageOffset() const
{
    return m_voltageOffset / 10.0;
}

double QuorinDriver_SupplyCalibrationWords::currentGain() const
{
    return m_currentGain / 100.0;
}

double QuorinDriver_SupplyCalibrationWords::currentOffset() const
{
    return m_currentOffset / 10.0;
}

double QuorinDriver_SupplyCalibrationWords::currentCompensation() const
{
    return m_currentCompensation / 16384.0;
}

double QuorinDriver_SupplyCalibrationWords::senseResistance() const
{
    // With raw words 1000, 100 and 8192 for voltage gain, current gain and compensation, the
    // factors are 1.0, 1.0 and 0.5, and the result is 2.0.
    return 1.0 / (currentCompensation() * voltageGain() / currentGain());
}

int QuorinDriver_SupplyCalibrationWords::voltageOffsetCode() const
{
    // Integer division drops the tenths toward zero: a word of -15 gives -1 here, while
    // voltageOffset gives -1.5.
    return m_voltageOffset / 10;
}

int QuorinDriver_SupplyCalibrationWords::currentOffsetCode() const
{
    return m_currentOffset / 10;
}

quint16 QuorinDriver_SupplyCalibrationWords::rawCurrentCompensation() const
{
    return m_currentCompensation;
}

void QuorinDriver_SupplyCalibrationWords::setVoltageGain(double value)
{
    m_voltageGain = quint16(DriverFields::truncatedToInt(value * 1000));
}

void QuorinDriver_SupplyCalibrationWords::setVoltageOffset(double value)
{
    m_voltageOffset = qint16(DriverFields::truncatedToInt(value * 10));
}

void QuorinDriver_SupplyCalibrationWords::setCurrentGain(double value)
{
    m_currentGain = quint16(DriverFields::truncatedToInt(value * 100));
}

void QuorinDriver_SupplyCalibrationWords::setCurrentOffset(double value)
{
    m_currentOffset = qint16(DriverFields::truncatedToInt(value * 10));
}

void QuorinDriver_SupplyCalibrationWords::setCurrentCompensation(double value)
{
    m_currentCompensation = quint16(DriverFields::truncatedToInt(value * 16384));
}

int QuorinDriver_SupplyCalibrationWords::voltageToRaw(double volts) const
{
    return DriverFields::truncatedToInt(voltageGain() * volts + voltageOffset());
}

int QuorinDriver_SupplyCalibrationWords::currentToRaw(double current) const
{
    return DriverFields::truncatedToInt(currentGain() * current);
}

double QuorinDriver_SupplyCalibrationWords::voltageFromRaw(int raw) const
{
    // A gain word of 0 makes this a floating-point division by zero, infinite or NaN, so a caller
    // that can meet a blank calibration must test the result.
    return (raw - voltageOffset()) / voltageGain();
}

double QuorinDriver_SupplyCalibrationWords::currentFromRaw(int raw, double volts) const
{
    // With both gains 1.0, an offset of 2.0 and a compensation of 0.5, a raw 112 at 100 volts
    // gives 112 - 2 - 50 = 60.
    return (raw - currentOffset() - voltageGain() * volts * currentCompensation()) / currentGain();
}

void QuorinDriver_SupplyCalibrationWords::appendTo(QByteArray& data) const
{
    // The order here must match the offsets in readFrom; it differs from the order of the members,
    // where compensation comes before the current words.
    appendUInt16LE(data, m_voltageGain);
    appendUInt16LE(data, m_voltageOffset);
    appendUInt16LE(data, m_currentGain);
    appendUInt16LE(data, m_currentOffset);
    appendUInt16LE(data, m_currentCompensation);
}

void QuorinDriver_SupplyCalibrationWords::readFrom(const QByteArray& data, int offset)
{
    readVoltageWordsFrom(data, offset);
    m_currentGain = quint16(readUInt16LE(data, offset + 4));
    // The signed cast restores a negative offset: 0xFFF1 becomes -15, which is -1.5 codes.
    m_currentOffset = qint16(readUInt16LE(data, offset + 6));
    m_currentCompensation = quint16(readUInt16LE(data, offset + 8));
}

void QuorinDriver_SupplyCalibrationWords::readVoltageWordsFrom(const QByteArray& data, int offset)
{
    m_voltageGain = quint16(readUInt16LE(data, offset));
    m_voltageOffset = qint16(readUInt16LE(data, offset + 2));
}

bool QuorinDriver_SupplyCalibrationWords::operator==(const QuorinDriver_SupplyCalibrationWords& other) const
{
    return m_voltageGain == other.m_voltageGain && m_voltageOffset == other.m_voltageOffset
        && m_currentCompensation == other.m_currentCompensation
        && m_currentGain == other.m_currentGain && m_currentOffset == other.m_currentOffset;
}

int QuorinDriver_SupplyCalibrationWords::clampToInt16(int code)
{
    // 40000 is held at 32767; its low 16 bits alone would read as -25536.
    return qBound(-32768, code, 32767);
}

int QuorinDriver_SupplyCalibrationWords::clampToUInt16(int code)
{
    return qBound(0, code, 65535);
}
