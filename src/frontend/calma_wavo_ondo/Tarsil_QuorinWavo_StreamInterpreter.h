#pragma once

#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "plot/PlotDataStream.h"

// Decodes the Wavo's stream packets: one sample each, 6 bytes (the raw current as a signed
// 16-bit word, the output voltage in millivolts as a signed 32-bit value), 0.5 ms apart. The
// output voltage becomes volts (key 128), the current goes through the current calibration
// (key 256; 0 without a valid calibration). The run ends with the packet that brings the
// configured packet count to zero.
//
// A packet of another length delivers no samples but still counts as one of the run's packets,
// so a run still ends on time.
class Tarsil_QuorinWavo_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    enum Channel { OutputVoltage = 128, OutputCurrent = 256 };
    enum { PacketSize = 6 };
    // The longest packet this reads: an instrument of the family streams none longer.
    enum { LongestPacket = PacketSize };
    static constexpr double SamplePeriod = 0.0005;

    Tarsil_QuorinWavo_StreamInterpreter();
    ~Tarsil_QuorinWavo_StreamInterpreter() override;

    void configure(int packetCount, const QuorinDriver_Wavo_CurrentCalibration& calibration);
    int remainingPackets() const { return m_remainingPackets; }

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

private:
    int m_remainingPackets;
    QuorinDriver_Wavo_CurrentCalibration m_calibration;
};
