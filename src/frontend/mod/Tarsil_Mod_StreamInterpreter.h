#pragma once

#include "drivers/mod/Tarsil_Mod_DriverSampling.h"
#include "plot/PlotDataStream.h"

#include <QList>
#include <QMap>

// Decodes the stream packets of a Tarsil Mod. A packet holds one reading of the thirteen
// voltage channels and two status bits; the reading goes to the result observers (the
// extension-board panels), not to the data stream, which only learns the end-of-run bit.
//
// Packet: byte 0 status (bit 0 ends the run, bit 1 the board's supply is on), then channels 0
// to 12 as signed 16-bit words (little-endian), 27 bytes in all; or the status byte alone.
// Volts = raw x 11.4 / 32768. A packet of any other length carries no reading: its status
// byte, when it has one, still ends the run.
class Tarsil_Mod_StreamInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    enum { ChannelCount = 13, PacketLength = 1 + 2 * ChannelCount };
    // The longest packet this reads: an instrument of the family streams none longer.
    enum { LongestPacket = PacketLength };
    enum StatusBit { EndBit = 0x01, SupplyOnBit = 0x02 };

    class IResultObserver
    {
    public:
        virtual ~IResultObserver() {}
        // One reading: channel index 0 to 12 -> volts, and whether the board's supply is on.
        virtual void newResult(const QMap<int, double>& reading, bool supplyOn) = 0;
        // The interpreter is going away; forget it and do not unregister.
        virtual void interpreterDestroyed(Tarsil_Mod_StreamInterpreter* interpreter) = 0;
    };

    static constexpr double VoltsPerCount = 11.4 / 32768.0;

    Tarsil_Mod_StreamInterpreter();
    ~Tarsil_Mod_StreamInterpreter() override;

    // Keeps a copy of the sampling block the stream is started with; decoding does not use it.
    void configure(const Tarsil_Mod_DriverSampling& sampling);
    const Tarsil_Mod_DriverSampling& sampling() const { return m_sampling; }

    void addResultObserver(IResultObserver* observer);
    void removeResultObserver(IResultObserver* observer);

    void interpret(StreamData& out, double startTime, const QByteArray& packet) override;

private:
    Tarsil_Mod_DriverSampling m_sampling;
    QList<IResultObserver*> m_observers;
};
