#pragma once

#include "sim/FtdiSimStreamRun.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <boost/shared_ptr.hpp>

#include <functional>

class FtdiSimPacketInstrument;

// The acquisition of a simulated Alto (or Basso): started by 0x22 with the sampling block,
// stopped by 0x29. It streams packets of a flags byte (bit 0 end of the run, bit 3 the supply
// repeats the run by itself) followed by one block of 16-bit words per sample, in the channel
// order ADC1 (source bit 1), ADC2 (2), output voltage (0x80), output current (0x100). When the
// current is selected without the voltage, the block still carries the voltage word (hidden
// from the program's channels, needed for its current correction). Samples follow the sample
// period of the block; with the block's loop flag the run repeats until 0x29, whose stop sends
// a flags-only packet with the end bit.
//
// The words are those of the signal: a test's (setSignal), or else the supply's own that the
// run is started with (installAltoCommands: what its inputs and meters read of its outputs).
class FtdiSimAltoStream
{
public:
    // The raw word of a channel key (1, 2, 0x80, 0x100) for sample i of a pass.
    typedef std::function<int(int channel, int pass, int sample)> Signal;

    enum Flags { EndFlag = 0x01, LoopFlag = 0x08 };

    // A stream hooked into the instrument's polls.
    static boost::shared_ptr<FtdiSimAltoStream> attach(FtdiSimPacketInstrument& instrument);

    // Starts a run of the 14-byte sampling block whose words, without a test's signal, are
    // those of the supply's signal (none: 0). The signals are called while the bus is locked.
    void start(const QByteArray& sampling, const Signal& supplySignal, qint64 nowMs);
    void stop();

    // Replaces the supply's signal (an empty function restores it).
    void setSignal(const Signal& signal);
    // Samples per packet (at most; by default 32).
    void setSamplesPerPacket(int samples);

    const FtdiSimStreamRun& run() const { return *m_pRun; }

    // The word channels of a sample block for the sources, in wire order (the hidden voltage
    // word included).
    static QList<int> wireChannels(int sources);
    // A packet: the flags, then per sample the words of the channels in wire order.
    static QByteArray packet(int flags, const QList<QList<int>>& samples);

private:
    FtdiSimAltoStream();

    mutable QMutex m_mutex;
    boost::shared_ptr<FtdiSimStreamRun> m_pRun;
    Signal m_signal;
    int m_samplesPerPacket;
};
