/*
 * Unpacks a calibration block into offset and gain words keyed by input and range, and converts
 * them to counts and volts per count when asked. The default constructor fills every key first, so
 * a block rejected for its length or tag leaves zero offsets and neutral gains.
 */
#include "drivers/trio/QuorinDriver_Trio_UserData.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/DriverFields.h"

namespace {

const int inputCount = 3;
const int rangeCount = 4;

// Full scale divided by 32768 counts: 1 V, 100 mV, 20 mV, 5 mV.
const double rangeFactors[rangeCount] = {1.0 / 32768.0, 1.0 / 32768.0 / 10.0,
                                         1.0 / 32768.0 / 50.0, 1.0 / 32768.0 / 200.0};

} // namespace

QuorinDriver_Trio_UserData::QuorinDriver_Trio_UserData()
{
    for (int input = 0; input < inputCount; ++input) {
        for (int range = 0; range < rangeCount; ++range) {
            m_offsets[input][range] = 0;
            // Gain word 30000 stands for a factor of exactly 1, because adcGain divides by it.
            m_gains[input][range] = 30000;
        }
    }
}

QuorinDriver_Trio_UserData::QuorinDriver_Trio_UserData(const QByteArray& data)
    : QuorinDriver_Trio_UserData()
{
    if (!DriverFields::checkLength(data, 150, "data.count() == 150"))
        return;
    if (static_cast<unsigned char>(data.at(0)) != Tag)
        return;
    // Offset and gain words alternate from byte 1, 4 bytes per range and 16 per input: input 1,
    // range 0 starts at byte 17, and the last word ends at byte 48.
    int position = 1;
    for (int input = 0; input < inputCount; ++input) {
        for (int range = 0; range < rangeCount; ++range) {
            m_offsets[input][range] = static_cast<quint16>(readUInt16LE(data, position));
            position += 2;
            m_gains[input][range] = static_cast<quint16>(readUInt16LE(data, position));
            position += 2;
        }
    }
}

double QuorinDriver_Trio_UserData::adcOffset(int input, int range) const
{
    if (!m_offsets.value(input).contains(range))
        return 0.0;
    // The word is stored unsigned and the cast restores its sign: 0xFFF6 is -10 and gives -1.0
    // count.
    return static_cast<qint16>(m_offsets.value(input).value(range)) / 10.0;
}

double QuorinDriver_Trio_UserData::adcGain(int input, int range) const
{
    // The block holds the ranges 0 to 3 only, so a range outside the factor table is a key
    // that is not in the block.
    if (range < 0 || range >= rangeCount || !m_gains.value(input).contains(range))
        return 0.0;
    return m_gains.value(input).value(range) / 30000.0 * rangeFactors[range];
}
