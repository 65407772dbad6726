#pragma once

#include <QByteArray>
#include <QMutex>

#include <boost/shared_ptr.hpp>

#include <functional>

class FtdiSimPacketInstrument;

// The acquisition of a simulated supply: once started, it sends the supply's stream packets
// paced by the sample period, as the instrument does during a run. It runs on the program's own
// polls of the receive queue (FtdiSimPacketInstrument::addPollHandler): each poll sends the
// samples whose time has come, at most maxSamplesPerPacket to a packet, so a run never gets
// ahead of its clock and needs no thread of its own.
//
// A pass holds samplesPerPass samples; the packet with its last sample carries the pass's end.
// With loop set the instrument starts the next pass at once, until it is stopped; a stop ends
// the run with the stop packet at the next poll. Packets up to 255 bytes go out as short stream
// packets, longer ones as doubled stream packets (both stream 0).
//
// Thread-safe: the supply's command handlers start and stop it, the program's polls drive it
// and a test may look at it, each in its own thread.
class FtdiSimStreamRun
{
public:
    // The packet of count samples of the pass from sample index first on (count may be 0);
    // last: the packet ends the pass; pass: 0 for the first pass of the run.
    typedef std::function<QByteArray(int pass, int first, int count, bool last)> PacketBuilder;

    struct Setup
    {
        double periodSeconds = 0.001;
        int samplesPerPass = 0;
        int maxSamplesPerPacket = 32;
        bool loop = false;
        PacketBuilder packet;
        // What a stop sends; nothing when empty.
        QByteArray stopPacket;
    };

    FtdiSimStreamRun();

    // Hooks the run into the instrument's polls and its loss of power (for as long as the run
    // exists).
    static void attach(const boost::shared_ptr<FtdiSimStreamRun>& run,
                       FtdiSimPacketInstrument& instrument);

    // Starts a run at nowMs, ending a running one without a packet.
    void start(const Setup& setup, qint64 nowMs);
    // Asks the run to end: the stop packet goes out at the next poll.
    void stop();
    // The instrument lost its power: the run ends where it is, without its stop packet.
    void powerLost();

    // Whether it samples: started and not asked to stop (a stopped run has only its stop packet
    // left to send, which goes whenever the program next looks).
    bool isRunning() const;
    int runs() const;          // runs started
    int passesEnded() const;   // passes ended (in every run)
    int packetsSent() const;   // packets sent (in every run)

    // Sends what is due at nowMs. Returns when the next packet falls due (at least a
    // millisecond later), or FtdiDeviceModel::NothingDue once the run has ended.
    qint64 poll(FtdiSimPacketInstrument& instrument, qint64 nowMs);

    // A stream packet of stream 0 framing payload (short or doubled by its length).
    static QByteArray streamPacket(const QByteArray& payload);

private:
    mutable QMutex m_mutex;
    Setup m_setup;
    bool m_running;
    bool m_stopRequested;
    qint64 m_passStartMs;
    int m_pass;
    int m_sent; // samples of the current pass sent
    int m_runs;
    int m_passesEnded;
    int m_packets;
};
