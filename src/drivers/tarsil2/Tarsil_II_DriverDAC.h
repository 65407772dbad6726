#pragma once

#include "device/DeviceProductId.h"
#include "device/DeviceVersion.h"

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverDACTraits
{
};

// One signal generator of a Tarsil II: read with command 0x45 (DAC 1) or 0x46 (DAC 2), 7 bytes;
// written with 0x25 or 0x26. The sweep shape sends the span in the amplitude field and the
// start voltage in the offset field.
class Tarsil_II_DriverDAC : public Tarsil_II_DriverDACTraits,
                            public Properties<Tarsil_II_DriverDACTraits>
{
public:
    // Id 1 is not used.
    enum Property {
        WaveformShape = 0,
        Frequency = 2,
        Amplitude = 3,
        Offset = 4,
        SweepStart = 5,
        SweepStop = 6
    };

    enum Shape { ShapeDC = 0, ShapeRamp = 1, ShapeSine = 2, ShapeSweep = 3 };

    enum { BlockLength = 7 };

    // Whether an instrument runs the sweep shape: a Tarsil II (identity 8, 1) whose firmware is
    // 3.2 or later.
    static bool sweepRunsOn(const DeviceProductId& instrument, const DeviceVersion& firmware);

    Tarsil_II_DriverDAC();
    explicit Tarsil_II_DriverDAC(const QByteArray& data);
    // Starts from current (the script's copy of this signal generator) and reads the element.
    Tarsil_II_DriverDAC(const Tarsil_II_DriverDAC& current, const QDomNode& element,
                        XmlScriptResult& result);
    Tarsil_II_DriverDAC(const Tarsil_II_DriverDAC& other) = default;
    Tarsil_II_DriverDAC& operator=(const Tarsil_II_DriverDAC& other) = default;

    // Frequency in half hertz, amplitude (or sweep span) and offset (or sweep start) in
    // millivolts. A value that does not fit its 16-bit field is sent as the field's nearest
    // limit.
    QByteArray toRawData() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
