#pragma once

#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "plot/PlotDataStream.h"

#include <QVector>

// Decodes the sample packets of an Alto or Basso acquisition: a flags byte (bit 0 ends the
// run, bit 3 the supply repeats it by itself), then one block of 16-bit words per sample, one
// word per selected channel in the order ADC1 (key 1), ADC2 (2), output voltage (0x80), output
// current (0x100). The ADC inputs become volts, the output voltage volts and the output current
// current units, each spike-filtered with a running median (the output voltage not in sweep
// mode); the current loses the part that flows through the supply's voltage divider, computed
// from the same sample's voltage. When the current is selected without the voltage, the supply
// still sends the voltage word, which then only serves that correction.
//
// A packet that breaks this layout (empty, or a length that is not the flags byte plus whole
// sample blocks, or no channel selected) delivers no samples; the flags of a present flags
// byte still count, so a run still ends. An installed calibrator receives, per packet and
// decoded channel, the offset-corrected raw words (keys 0, 1, 3, 4).
class Tarsil_QuorinAlto_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    class ICalibrator
    {
    public:
        virtual ~ICalibrator() {}
        virtual void addCalibrationSamples(int key, const QVector<double>& values) = 0;
    };

    enum Channel { ADC1 = 1, ADC2 = 2, OutputVoltage = 0x80, OutputCurrent = 0x100 };
    enum Flags { EndFlag = 0x01, LoopFlag = 0x08 };
    // The longest packet this reads: 0, its packets carry as many samples as the instrument
    // puts in them.
    enum { LongestPacket = 0 };

    Tarsil_QuorinAlto_StreamInterpreter();
    ~Tarsil_QuorinAlto_StreamInterpreter() override;

    // Takes copies of the run's sampling and calibration, empties the filter histories and
    // computes the conversion constants.
    void configure(const QuorinDriver_Alto_Sampling& sampling,
                   const QuorinDriver_Alto_UserData& userData);
    void setCalibrator(ICalibrator* calibrator) { m_pCalibrator = calibrator; }

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

private:
    QuorinDriver_Alto_Sampling m_sampling;
    QuorinDriver_Alto_UserData m_userData;
    ICalibrator* m_pCalibrator;
    QVector<double> m_adc1History;
    QVector<double> m_adc2History;
    QVector<double> m_voltageHistory;
    QVector<double> m_currentHistory;
    double m_adc1Gain;
    double m_adc1Offset;
    double m_adc2Gain;
    double m_adc2Offset;
    double m_inverseVoltageGain;
    double m_voltageOffset;
    double m_inverseCurrentGain;
    double m_currentOffset;
    double m_senseResistance;
    bool m_sweep;
    // Copied at configuration: the period in seconds and the sample sources.
    double m_period;
    int m_sources;
};
