#pragma once

#include <QByteArray>
#include <QString>

// The Wavo's current calibration (reply to 0x42, 14 bytes). The instrument measures the words
// itself during its zero and load calibrations; the program turns them into three coefficients
// and converts raw current words into microamperes. A plain value.
class QuorinDriver_Wavo_CurrentCalibration
{
public:
    // Marker bytes at offsets 0 and 7 of a written block.
    static const unsigned char FirstMarker = 0x35;
    static const unsigned char SecondMarker = 0xC4;

    // An invalid calibration.
    QuorinDriver_Wavo_CurrentCalibration();
    // Decodes the block. A block without both markers, or whose words make a divisor of the
    // current scale zero, is invalid.
    explicit QuorinDriver_Wavo_CurrentCalibration(const QByteArray& data);

    bool isValid() const { return m_valid; }
    double k1() const { return m_k1; } // current scale
    double k2() const { return m_k2; } // voltage compensation per volt
    double k3() const { return m_k3; } // zero offset

    // Microamperes of a raw current word at an output voltage in millivolts; 0 when invalid.
    double currentFromRaw(int raw, double millivolts) const;
    // "k1 = %1, k2 = %2, k3 = %3" with three decimals, or "Current calibration invalid!".
    QString toString() const;

private:
    bool m_valid;
    double m_w1;
    double m_w3;
    double m_w5;
    double m_w8;
    double m_w10;
    double m_w12;
    double m_k1;
    double m_k2;
    double m_k3;
};
