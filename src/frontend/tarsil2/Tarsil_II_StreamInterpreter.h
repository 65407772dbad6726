#pragma once

#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "plot/PlotDataStream.h"

#include <QVector>

// Turns the stream packets of a Tarsil II into channel samples: ADC counts to volts with the
// instrument's calibration (spike-filtered), the counter word as it is, the frequency input's
// period counts to hertz, stopwatch time stamps to seconds. It takes the new zero offsets that
// the instrument reports during a run and tells a registered trip handler about a PWM trip.
//
// Packet: byte 0 is the flag byte (0x01 end of run, 0x08 the instrument restarts the run by
// itself, 0x40 trip, 0x80 offset packet), then, little-endian:
// - offset packet (sampling runs): two signed 32-bit zero sums, ADC 1 then ADC 2 (9 bytes);
// - sampling packet: whole blocks of one sample per selected channel in the key order 1, 2, 16
//   (one word each), 64 (two words, low first);
// - stopwatch packet: entries of two words, low first, counting 31.25 ns ticks.
//
// A packet that breaks these rules delivers no samples and changes no offsets, but the end and
// loop flags of its flag byte still apply, so a run still ends.
class Tarsil_II_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    enum Channel {
        ChannelADC1 = 1,
        ChannelADC2 = 2,
        ChannelCounter = 16,
        ChannelFrequency = 64,
        ChannelStopwatch = 255
    };

    enum Flag { FlagEnd = 0x01, FlagLoop = 0x08, FlagTrip = 0x40, FlagOffset = 0x80 };
    // The longest packet this reads: 0, its packets carry as many samples as the instrument
    // puts in them.
    enum { LongestPacket = 0 };

    // Receives, during a calibration, each packet's ADC samples of one input (0 ADC 1, 1 ADC 2)
    // as signed counts minus the zero offset, and as the converted values.
    class ICalibrator
    {
    public:
        virtual ~ICalibrator() {}
        virtual void addCalibrationSamples(int channel, const QVector<double>& counts,
                                           const QVector<double>& values) = 0;
    };

    // Told when the instrument reports that a PWM output tripped.
    class ITripHandler
    {
    public:
        virtual ~ITripHandler() {}
        virtual void tripped() = 0;
    };

    Tarsil_II_StreamInterpreter();
    ~Tarsil_II_StreamInterpreter() override;

    // Before every run: copies the settings, restarts the stopwatch entry count, empties the
    // spike-filter histories and computes each input's scale and zero offset.
    void configure(int mode, const Tarsil_II_DriverSampling& sampling,
                   const Tarsil_II_DriverStopwatch& stopwatch,
                   const Tarsil_II_DriverUserData& userData);

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

    void setCalibrator(ICalibrator* calibrator) { m_pCalibrator = calibrator; }
    ITripHandler* setTripHandler(ITripHandler* handler)
    {
        m_pTripHandler = handler;
        return handler;
    }

    // The zero offsets in counts now in use (after configure or an offset packet).
    double zeroADC1() const { return m_zero1; }
    double zeroADC2() const { return m_zero2; }

private:
    void computeFactors();
    void interpretOffsets(const QByteArray& packet);
    void interpretSampling(StreamData& out, double startTime, const QByteArray& packet);
    void interpretStopwatch(StreamData& out, const QByteArray& packet);

    int m_mode;
    Tarsil_II_DriverSampling m_sampling;
    Tarsil_II_DriverUserData m_userData;
    Tarsil_II_DriverStopwatch m_stopwatch;
    ICalibrator* m_pCalibrator;
    ITripHandler* m_pTripHandler;
    int m_entryCounter;
    QVector<double> m_adc1History;
    QVector<double> m_adc2History;
    double m_scale1;
    double m_scale2;
    double m_zero1;
    double m_zero2;
};
