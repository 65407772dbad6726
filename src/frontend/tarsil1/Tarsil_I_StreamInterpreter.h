#pragma once

#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "plot/PlotDataStream.h"

#include <QVector>

// Turns the stream packets of a Tarsil I into channel samples. A sampling run converts the ADC
// counts of both inputs to volts with the instrument's calibration (spike-filtered) and passes
// the counter words through; a stopwatch run turns event time stamps into seconds.
//
// Packet: byte 0 the number of 16-bit words that follow, byte 1 the end flag (not 0 on the
// last packet of a run), then the words (little-endian). Sampling: one block of n samples per
// selected channel, channel after channel in the key order 1, 2, 4 or 16, 8. Stopwatch: entries
// of two words, low word first, counting 0.25 us ticks since the start of the run.
//
// A packet that breaks these rules (too short, a length that does not match its word count,
// data that is not a whole number of blocks, no channel selected) delivers no samples; its end
// flag, when the packet has one, still ends the run.
class Tarsil_I_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    enum Channel {
        ChannelADC1 = 1,
        ChannelADC2 = 2,
        ChannelCounter = 4,
        ChannelCounter2 = 8,
        ChannelCounterAlt = 16,
        ChannelStopwatch = 255
    };
    // The longest packet this reads: an instrument of the family streams none longer.
    enum { LongestPacket = 2 + 2 * 255 };

    // Receives, during a calibration, each packet's ADC samples as signed counts minus the
    // zero offset; channel 0 is ADC 1, channel 1 ADC 2.
    class ICalibrator
    {
    public:
        virtual ~ICalibrator() {}
        virtual void addCalibrationSamples(int channel, const QVector<double>& counts) = 0;
    };

    Tarsil_I_StreamInterpreter();
    ~Tarsil_I_StreamInterpreter() override;

    // Before every run: copies the settings, restarts the stopwatch entry count and empties the
    // spike-filter histories.
    void configure(int mode, const Tarsil_I_DriverSampling& sampling,
                   const Tarsil_I_DriverStopwatch& stopwatch, const Tarsil_I_DriverUserData& userData);

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

    void setCalibrator(ICalibrator* calibrator) { m_pCalibrator = calibrator; }

private:
    void interpretSampling(StreamData& out, double startTime, const QByteArray& packet, int size);
    void interpretStopwatch(StreamData& out, const QByteArray& packet, int size);

    int m_mode;
    Tarsil_I_DriverSampling m_sampling;
    Tarsil_I_DriverUserData m_userData;
    Tarsil_I_DriverStopwatch m_stopwatch;
    ICalibrator* m_pCalibrator;
    int m_entryCounter;
    QVector<double> m_adc1History;
    QVector<double> m_adc2History;
};
