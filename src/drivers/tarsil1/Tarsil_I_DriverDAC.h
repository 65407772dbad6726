#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_I_DriverDACTraits
{
};

// The signal generator of a Tarsil I: read with command 0x43 (7 bytes), written with command
// 0x24. Scripts set it with "dac"/"dac1" elements and actions.
class Tarsil_I_DriverDAC : public Tarsil_I_DriverDACTraits,
                           public Properties<Tarsil_I_DriverDACTraits>
{
public:
    // Id 1 is not used.
    enum Property { WaveformShape = 0, Frequency = 2, Amplitude = 3, Offset = 4 };

    enum Shape { ShapeDC = 0, ShapeRamp = 1, ShapeSine = 2 };

    enum { BlockLength = 7 };

    Tarsil_I_DriverDAC();
    explicit Tarsil_I_DriverDAC(const QByteArray& data);
    Tarsil_I_DriverDAC(const QDomNode& element, XmlScriptResult& result);

    // Frequency in hertz, amplitude and offset in millivolts. A value that does not fit its
    // 16-bit field is sent as the field's nearest limit.
    QByteArray toRawData() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
