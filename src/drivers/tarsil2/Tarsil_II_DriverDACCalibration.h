#pragma once

#include <Properties>

#include <QByteArray>

class Tarsil_II_DriverDACCalibrationTraits
{
};

// The offset and gain trims of both Tarsil II signal generators: read with command 0x49
// (4 bytes), written with command 0x28. No script sets it.
class Tarsil_II_DriverDACCalibration : public Tarsil_II_DriverDACCalibrationTraits,
                                       public Properties<Tarsil_II_DriverDACCalibrationTraits>
{
public:
    enum Property { DAC1Offset = 0, DAC2Offset = 1, DAC1Gain = 2, DAC2Gain = 3 };

    enum { BlockLength = 4 };

    Tarsil_II_DriverDACCalibration();
    explicit Tarsil_II_DriverDACCalibration(const QByteArray& data);

    QByteArray toRawData() const;

private:
    void setDefaults();
};
