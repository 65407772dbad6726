// The stream of a simulated Tarsil Mod: the start command begins a reading of all thirteen
// channels per interval, the stop command ends it, the supply commands switch the extension
// board's battery, which every packet reports.
#pragma once

#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilCommands.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Install the Mod command set first, then the streamer: it takes over 0x20 to 0x23 and keeps
// storing the sampling block in the command set, so 0x40 still answers what was sent. The
// streamer lives as long as its owner keeps it (the instrument's handlers do not keep it
// alive); without it those commands are refused.
//
// Packets: status byte (bit 0 end of run, bit 1 supply on) and channels 0 to 12 as signed
// 16-bit words, 27 bytes; a stop while streaming sends the status byte alone with the end bit.
// An unplug takes the instrument's power: the stream ends there, and nothing of it comes after.
// Readings follow each other at the interval of the period code (code 0: 0.01 s, any other
// code: 0.2 s) unless a test sets its own interval.
class FtdiSimTarsilModStreamer : public std::enable_shared_from_this<FtdiSimTarsilModStreamer>
{
public:
    typedef std::shared_ptr<FtdiSimTarsilModStreamer> Ptr;
    // The raw word of a channel (0 to 12) in the reading with this index, given the supply.
    typedef std::function<qint16(int channel, int index, bool supplyOn)> ReadingSource;

    static Ptr create(const FtdiSimTarsilCommands::Ptr& commands);
    ~FtdiSimTarsilModStreamer();

    void install(const boost::shared_ptr<FtdiSimPacketInstrument>& instrument);
    void shutdown();

    // The board the instrument reports through 0x41 (0 none, 3, 5, 7, 9 or any other code).
    void setExtensionType(int type);
    void setReadingSource(const ReadingSource& source);
    // Seconds between two readings, whatever the period code; 0 goes back to the code's.
    void setInterval(double seconds);

    bool supplyOn() const;
    bool isRunning() const;
    int readingsSent() const;

    // The packet of one reading (for tests that feed an interpreter directly).
    static QByteArray readingPacket(const qint16 (&raw)[13], bool supplyOn, bool end = false);

private:
    explicit FtdiSimTarsilModStreamer(const FtdiSimTarsilCommands::Ptr& commands);

    FtdiSimPacketInstrument::Reply handleStart(const FtdiSimPacketInstrument::Request& request);
    FtdiSimPacketInstrument::Reply handleStop();
    FtdiSimPacketInstrument::Reply handleSupply(bool on);
    void work();
    // Queues the packet of the payload, unless the instrument lost its power since powerCycle,
    // or a stream started after the one numbered stream, whose start's answer is out: as a
    // real instrument, it sends nothing of a stream it left once it has answered the start.
    bool push(const QByteArray& payload, quint64 powerCycle, int stream);
    // The instrument lost its power: the stream ends where it is, without its end packet.
    void powerLost();

    const FtdiSimTarsilCommands::Ptr m_commands;
    boost::weak_ptr<FtdiSimPacketInstrument> m_instrument;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_supplyOn = false;
    double m_codeInterval = 0.2;
    double m_interval = 0.0;
    int m_index = 0;
    int m_readingsSent = 0;
    int m_streamsStarted = 0;
    ReadingSource m_source;
};
