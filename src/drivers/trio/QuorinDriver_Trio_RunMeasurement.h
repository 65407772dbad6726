#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;

class QuorinDriver_Trio_RunMeasurementTraits
{
};

// The parameters of a Trio measurement run: written with 0x29, whose sending starts the run;
// read with 0x4a. Set by the script's "sampling" element.
class QuorinDriver_Trio_RunMeasurement : public QuorinDriver_Trio_RunMeasurementTraits,
                                         public Properties<QuorinDriver_Trio_RunMeasurementTraits>
{
public:
    enum PropertyId {
        SamplePeriod = 0,  // period code 0 ("1ms") to 10 ("2s")
        SampleCount = 1,   // 100 to 50000
        SampleSources = 2  // OR of 1 (ADC 1), 2 (ADC 2), 0x200 (ADC 3)
    };

    QuorinDriver_Trio_RunMeasurement();
    // Reply to 0x4a (5 bytes).
    explicit QuorinDriver_Trio_RunMeasurement(const QByteArray& data);
    // The script's "sampling" element.
    QuorinDriver_Trio_RunMeasurement(const QDomNode& element, XmlScriptResult& result);

    // Payload of 0x29 (5 bytes).
    QByteArray toRawData() const;

    // Samples per second of the period code; 1 for a code outside 0 to 10.
    double sampleRate() const;
    // The period in seconds of the period code; 1 for a code outside 0 to 10.
    double samplePeriodSeconds() const;
};
