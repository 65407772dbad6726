/*
 * Derives three coefficients from the Wavo's calibration block and applies them to raw current
 * words. The decoding constructor does all the derivation, and sets m_valid as its last step, so
 * each early return leaves a calibration that converts to 0.
 */
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

#include <QtGlobal>

#include <cmath>

namespace {

// The cast to qint16 restores the sign: FF FF is read as 65535 and becomes -1.
double signedWord(const QByteArray& data, int offset)
{
    return static_cast<double>(static_cast<qint16>(readUInt16LE(data, offset)));
}

} // namespace

QuorinDriver_Wavo_CurrentCalibration::QuorinDriver_Wavo_CurrentCalibration()
    : m_valid(false), m_w1(0.0), m_w3(0.0), m_w5(0.0), m_w8(0.0), m_w10(0.0), m_w12(0.0),
      m_k1(0.0), m_k2(0.0), m_k3(0.0)
{
}

QuorinDriver_Wavo_CurrentCalibration::QuorinDriver_Wavo_CurrentCalibration(const QByteArray& data)
    : QuorinDriver_Wavo_CurrentCalibration()
{
    if (!DriverFields::checkLength(data, 14, "data.count() == 14"))
        return;
    // Compared as unsigned because a signed char would hold 0xC4 as -60 and never match.
    if (static_cast<unsigned char>(data.at(0)) != FirstMarker
        || static_cast<unsigned char>(data.at(7)) != SecondMarker)
        return;
    m_w1 = signedWord(data, 1);
    m_w3 = signedWord(data, 3);
    m_w5 = signedWord(data, 5);
    m_w8 = signedWord(data, 8);
    m_w10 = signedWord(data, 10);
    m_w12 = signedWord(data, 12);

    m_k3 = m_w3;
    // Averages the slopes on both sides of w3: w1 = -70, w3 = 10, w5 = 90 give (2 - (-2)) * 0.5 =
    // 2. Both divisors below need this result.
    m_k2 = ((m_w5 - m_w3) / 40.0 - (m_w1 - m_w3) / 40.0) * 0.5;
    const double c = (m_w12 - m_k2 * 40.0) - m_w3;
    const double d = (m_k2 * 40.0 + m_w8) - m_k3;
    // Words that make a divisor zero give no usable scale: such a block counts as invalid
    // rather than showing an infinite or undefined current.
    if (c == 0.0 || d == 0.0)
        return;
    // With k2 = 2, k3 = 10, w12 = 1090 and w8 = -1070, c is 1000 and d is -1000, so k1 is about
    // 1.818.
    m_k1 = (1.0 / c - 1.0 / d) * 909.0909090909091;
    if (!std::isfinite(m_k1)) {
        m_k1 = 0.0;
        return;
    }
    m_valid = true;
}

double QuorinDriver_Wavo_CurrentCalibration::currentFromRaw(int raw, double millivolts) const
{
    if (!m_valid)
        return 0.0;
    // The factor 0.001 turns millivolts into volts, since k2 is per volt. With k2 = 2 and k3 = 10,
    // raw 120 at 5000 mV leaves 100 to be scaled by k1.
    return ((raw - ((m_k2 * millivolts) * 0.001)) - m_k3) * m_k1;
}

QString QuorinDriver_Wavo_CurrentCalibration::toString() const
{
    if (!m_valid)
        return QStringLiteral("Current calibration invalid!");
    return QStringLiteral("k1 = %1, k2 = %2, k3 = %3")
        .arg(m_k1, 0, 'f', 3)
        .arg(m_k2, 0, 'f', 3)
        .arg(m_k3, 0, 'f', 3);
}
