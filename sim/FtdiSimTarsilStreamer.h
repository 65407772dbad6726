// Runs of a simulated Tarsil I or Tarsil II: the start commands begin a stream of the family's
// packets at the sample period of the setup block sent with them; the stop command ends it.
#pragma once

#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimTarsilCommands.h"
#include "sim/FtdiSimTarsilInputs.h"

#include <QByteArray>
#include <QVector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Install the family's command set first, then the streamer: it takes over the start and stop
// codes (Tarsil I 0x20, 0x21, 0x26; Tarsil II 0x20, 0x21, 0x2C) and keeps storing the setup
// blocks in the command set, so the read commands still answer what was sent.
//
// An unplug takes the instrument's power: the run ends there, and nothing of it comes after.
//
// A sampling run streams SampleCount samples of the selected sources, a few per packet, one
// packet per packet-length of sample periods, and ends with the end flag. A Tarsil II whose
// setup asks for the instrument-side loop ends every pass with the end and loop flags and
// starts the next one until it is stopped; an offset packet can open each pass. A stopwatch run
// streams the configured entries. A stop while a run streams sends a last packet with the end
// flag alone. The values are what the instrument's inputs see of its own outputs
// (FtdiSimTarsilInputs), unless a test sets a sample source of its own (by channel key and
// sample index).
//
// The packets are pushed from a thread of the streamer; the handlers only hand it the work, so
// they never wait while the bus is locked. The streamer lives as long as its owner keeps it
// (the instrument's handlers do not keep it alive); without it the start and stop commands
// are refused.
class FtdiSimTarsilStreamer : public std::enable_shared_from_this<FtdiSimTarsilStreamer>
{
public:
    enum Family { TarsilI = 1, TarsilII = 2 };

    typedef std::shared_ptr<FtdiSimTarsilStreamer> Ptr;
    // The raw value of a channel (key) at a sample index of the pass: a 16-bit word, or the
    // 32-bit period count of the Tarsil II frequency input (key 64).
    typedef std::function<quint32(int key, int index)> SampleSource;

    static Ptr create(Family family, const FtdiSimTarsilCommands::Ptr& commands);
    ~FtdiSimTarsilStreamer();

    void install(const boost::shared_ptr<FtdiSimPacketInstrument>& instrument);
    // Ends the streaming thread; no packets follow. Also done by the destructor.
    void shutdown();

    // Replaces the instrument's own inputs for the runs started from now on; an empty source
    // brings them back.
    void setSampleSource(const SampleSource& source);
    // Samples per packet (limited by what the packet format can carry); 16 at first.
    void setSamplesPerPacket(int samples);
    // Tarsil II: every sampling pass opens with an offset packet carrying these sums.
    void setOffsetSums(qint32 adc1, qint32 adc2);
    // Stopwatch runs: the entries' tick counts.
    void setStopwatchTicks(const QVector<quint32>& ticks);

    // Tarsil II: pushes a trip packet now (with the end flag when asked).
    bool pushTrip(bool withEndFlag);

    int runsStarted() const;
    int passesCompleted() const;
    // Whether a run is streaming.
    bool isRunning() const;

private:
    struct Run
    {
        bool stopwatch = false;
        int sources = 0;
        int sampleCount = 0;
        double period = 0.0;
        bool loop = false;
        int index = 0;         // next sample or entry of the pass
        bool offsetSent = false;
        SampleSource source;
    };

    FtdiSimTarsilStreamer(Family family, const FtdiSimTarsilCommands::Ptr& commands);

    FtdiSimPacketInstrument::Reply handleStart(const FtdiSimPacketInstrument::Request& request,
                                               bool stopwatch);
    FtdiSimPacketInstrument::Reply handleStop();
    void work();
    // The next packet of the run and the time it spans; sets passEnded after a pass's last one.
    QByteArray nextPacket(Run& run, double* seconds, bool* passEnded);
    QByteArray tarsil1Packet(Run& run, double* seconds, bool* passEnded);
    QByteArray tarsil2Packet(Run& run, double* seconds, bool* passEnded);
    QByteArray endPacket() const;
    // Queues the packet of the payload, unless the instrument lost its power since powerCycle,
    // or (run given) a run started after the run numbered run, whose start's answer is out:
    // as a real instrument, it sends nothing of a run it left once it has answered the start.
    bool push(const QByteArray& payload, quint64 powerCycle, int run = -1);
    // The instrument lost its power: the run ends where it is, without its end packet.
    void powerLost();

    const Family m_family;
    const FtdiSimTarsilCommands::Ptr m_commands;
    boost::weak_ptr<FtdiSimPacketInstrument> m_instrument;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    bool m_started = false;
    bool m_runPending = false;
    bool m_stopRequested = false;
    bool m_running = false;
    Run m_pending;
    const FtdiSimTarsilInputs::Ptr m_inputs;
    SampleSource m_source; // a test's, or empty
    int m_samplesPerPacket = 16;
    bool m_offsets = false;
    qint32 m_offset1 = 0;
    qint32 m_offset2 = 0;
    QVector<quint32> m_ticks;
    int m_runsStarted = 0;
    int m_passesCompleted = 0;
};
