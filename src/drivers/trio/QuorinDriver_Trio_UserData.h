#pragma once

#include <Properties>

#include <QByteArray>
#include <QMap>

class QuorinDriver_Trio_UserDataTraits
{
};

// The Trio's calibration block (reply to 0x48, 150 bytes): a zero offset and a gain correction
// for each of the three ADC inputs (0 to 2) and each of the four input ranges (0 to 3). The
// program only reads it; it has no property values.
class QuorinDriver_Trio_UserData : public QuorinDriver_Trio_UserDataTraits,
                                   public Properties<QuorinDriver_Trio_UserDataTraits>
{
public:
    typedef QMap<int, QMap<int, quint16> > WordMap;

    // The tag of a written block; a block with another first byte holds no calibration.
    static const unsigned char Tag = 0x4F;

    QuorinDriver_Trio_UserData();
    // Decodes the 150-byte block; another tag gives the defaults.
    explicit QuorinDriver_Trio_UserData(const QByteArray& data);

    // The offset of an input and range in raw counts (the signed word divided by 10); 0 for a
    // key that is not in the block.
    double adcOffset(int input, int range) const;
    // Volts per count of an input and range: the unsigned gain word divided by 30000, times the
    // range's full scale per 32768 counts; 0 for a key that is not in the block.
    double adcGain(int input, int range) const;

private:
    WordMap m_offsets;
    WordMap m_gains;
};
