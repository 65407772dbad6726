#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class Tarsil_I_DriverSamplingTraits
{
};

// The setup of a Tarsil I sampling run: read with command 0x40 (8 bytes), sent with the start
// command 0x20. A script sets it with a "sampling" element.
class Tarsil_I_DriverSampling : public Tarsil_I_DriverSamplingTraits,
                                public Properties<Tarsil_I_DriverSamplingTraits>
{
public:
    enum Property {
        SamplePeriod = 0,
        ADCRange = 1,
        SampleCount = 2,
        SampleSources = 3,
        SamplesToClear = 4,
        EventEdge = 5,
        Trigger = 6
    };

    enum { BlockLength = 8, SamplePeriodCount = 12 };

    Tarsil_I_DriverSampling();
    explicit Tarsil_I_DriverSampling(const QByteArray& data);
    Tarsil_I_DriverSampling(const QDomNode& element, XmlScriptResult& result);

    QByteArray toRawData() const;

    // Samples per second of the sample period; 1.0 for a period index outside the table.
    double sampleRate() const;
    // Seconds per sample of the sample period; 1.0 for a period index outside the table.
    double samplePeriodSeconds() const;

    // The script names of the sample periods, each giving its index.
    static const QMap<QString, int>& samplePeriodNames();

    void write(QDataStream& stream) const override;
    void read(QDataStream& stream) override;

private:
    void setDefaults();
};
