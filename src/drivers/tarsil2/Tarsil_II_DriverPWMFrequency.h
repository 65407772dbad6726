#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverPWMFrequencyTraits
{
};

// The frequency of both Tarsil II PWM outputs: read with command 0x42 (4 bytes), written with
// command 0x22.
class Tarsil_II_DriverPWMFrequency : public Tarsil_II_DriverPWMFrequencyTraits,
                                     public Properties<Tarsil_II_DriverPWMFrequencyTraits>
{
public:
    enum Property { Frequency = 0 };

    enum { BlockLength = 4 };

    Tarsil_II_DriverPWMFrequency();
    explicit Tarsil_II_DriverPWMFrequency(const QByteArray& data);
    // Starts from an empty set: an element without the attribute leaves Frequency without a
    // value.
    Tarsil_II_DriverPWMFrequency(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;
};
