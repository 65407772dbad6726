#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_II_DriverSamplingTraits
{
};

// The setup of a Tarsil II sampling run: read with command 0x40 (13 bytes), sent with the start
// command 0x20. A script sets it with a "sampling" element.
class Tarsil_II_DriverSampling : public Tarsil_II_DriverSamplingTraits,
                                 public Properties<Tarsil_II_DriverSamplingTraits>
{
public:
    enum Property {
        SamplePeriod = 0,
        ADC1Range = 1,
        ADC2Range = 2,
        LP1Filter = 3,
        LP2Filter = 4,
        SampleCount = 5,
        DCBlocking = 6,
        SampleSources = 7,
        ClearCounter = 8,
        Trigger = 9,
        HardwareLoop = 10
    };

    enum { BlockLength = 13, SamplePeriodCount = 17 };

    Tarsil_II_DriverSampling();
    explicit Tarsil_II_DriverSampling(const QByteArray& data);
    Tarsil_II_DriverSampling(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;

    // Samples per second of the sample period; 1.0 for a period index outside the table.
    double sampleRate() const;
    // Seconds per sample of the sample period; 1.0 for a period index outside the table.
    double samplePeriodSeconds() const;
    // SampleCount x samplePeriodSeconds: the length of a run in seconds.
    double measurementDuration() const;

    // The script names of the sample periods, each giving its index.
    static const QMap<QString, int>& samplePeriodNames();

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
