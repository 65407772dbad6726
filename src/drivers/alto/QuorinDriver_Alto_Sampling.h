#pragma once

#include <Properties>

#include <QByteArray>

class QDomNode;
class XmlScriptResult;
class QuorinDriver_Alto_Polarity;
class QuorinDriver_Alto_UserData;

class QuorinDriver_Alto_SamplingTraits
{
};

// The setup of an Alto measurement run or voltage sweep: read with 0x42, written with 0x22
// (sending it starts the run). Scripts set it with the "sampling" element.
class QuorinDriver_Alto_Sampling : public QuorinDriver_Alto_SamplingTraits,
                                   public Properties<QuorinDriver_Alto_SamplingTraits>
{
public:
    // Property ids. (The mode property is SampleModeId: SampleMode names its values.)
    enum PropertyId {
        SampleModeId = 0,
        SamplePeriod = 1,
        ADC1Range = 2,
        ADC2Range = 3,
        SampleCount = 4,
        SampleSources = 5,
        Trigger = 6,
        Flag = 7,
        StartVoltage = 8,
        StopVoltage = 9
    };
    enum SampleMode { Normal = 0, Sweep = 1 };
    enum { ReplySize = 14, PayloadSize = 14 };

    QuorinDriver_Alto_Sampling();
    // Decodes a 0x42 reply. The sweep start and stop words are supply codes; they are turned
    // back into volts with the calibration block and polarity given (by default those of a
    // fresh block and positive polarity), rounded half up.
    explicit QuorinDriver_Alto_Sampling(const QByteArray& reply);
    QuorinDriver_Alto_Sampling(const QByteArray& reply, const QuorinDriver_Alto_UserData& calibration,
                               const QuorinDriver_Alto_Polarity& polarity);
    // The "sampling" element of an Alto script; messages go to result.
    QuorinDriver_Alto_Sampling(const QDomNode& element, XmlScriptResult& result);
    QuorinDriver_Alto_Sampling(const QuorinDriver_Alto_Sampling& other) = default;
    QuorinDriver_Alto_Sampling& operator=(const QuorinDriver_Alto_Sampling& other);
    ~QuorinDriver_Alto_Sampling() override;

    // The 14-byte payload of 0x22; the sweep voltages become supply codes of the calibration
    // block and polarity, clamped to the signed 16-bit field.
    QByteArray toRawData(const QuorinDriver_Alto_UserData& calibration,
                         const QuorinDriver_Alto_Polarity& polarity) const;

    // Samples per second and seconds per sample of SamplePeriod; 1 for a code outside 0 to 11.
    double sampleRate() const;
    double samplePeriodSeconds() const;

private:
    void decode(const QByteArray& reply, const QuorinDriver_Alto_UserData& calibration,
                const QuorinDriver_Alto_Polarity& polarity);
};
