#pragma once

#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"
#include "drivers/trio/QuorinDriver_Trio_UserData.h"
#include "plot/PlotDataStream.h"

// Decodes the sample packets of a Trio measurement: a flags byte (bit 0 ends the run), a
// sample count, then per sample a 6-byte record of three 16-bit words. The enabled channels
// (keys 1, 2, 512, in that order) take the words from the start of each record; each word
// becomes volts through the calibration of its channel's input range.
//
// A packet whose length is not 2 + 6 x its sample count (or that is empty) delivers no
// samples; the end flag of a present flags byte still counts, so a run still ends.
class Tarsil_QuorinTrio_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    enum { EndFlag = 0x01 };
    // The longest packet this reads: an instrument of the family streams none longer.
    enum { LongestPacket = 2 + 6 * 255 };

    Tarsil_QuorinTrio_StreamInterpreter();
    ~Tarsil_QuorinTrio_StreamInterpreter() override;

    // Takes copies of the ranges, run parameters and calibration and derives each channel's
    // gain and offset.
    void configure(const QuorinDriver_Trio_Sampling& sampling,
                   const QuorinDriver_Trio_RunMeasurement& runMeasurement,
                   const QuorinDriver_Trio_UserData& userData);

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

    // The channel keys, in record order.
    static const int ChannelKeys[3];

private:
    QuorinDriver_Trio_Sampling m_sampling;
    QuorinDriver_Trio_RunMeasurement m_runMeasurement;
    QuorinDriver_Trio_UserData m_userData;
    double m_gain[3];
    double m_offset[3];
};
