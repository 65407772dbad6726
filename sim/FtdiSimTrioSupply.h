#pragma once

#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimStreamRun.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>

#include <functional>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

// The command set of a Quorin Trio, for a simulated packet instrument. The simulated supply
// keeps what the program writes and answers the read commands with blocks of the lengths the
// Trio sends: the PWM outputs, the PWM frequency, the input ranges and run parameters read back
// as written, the set points of outputs 1 to 3 as their 2-byte voltage code, the calibration
// block as set (by default a tagged block), and the supply state from the bus and output
// switches. Switching an output on while the bus is off answers status 100, a write with a
// payload of the wrong length status 1; commands outside the Trio's table keep the instrument's
// default answer (status 1).
//
// Starting a run (0x29) streams its samples at the run's sample period: packets of a flags
// byte (bit 0 ends the run), a sample count (at most 255) and one 6-byte record of three
// 16-bit words per sample, the enabled channels (1, 2, 0x200) in that order from the start of
// the record, unclaimed words 0xFFFF. The packet with the last sample carries the end bit;
// 0x33 ends a run early with a packet of flags 1 and count 0.
//
// The words are those of the signal: a test's (setSignal), or else what the supply's inputs
// see of its outputs: ADC 1 to 3 each measure output 1 to 3 through a 100:1 divider. An output
// that is on (with its bus) carries its set voltage and, from firmware major version 2 on, its
// waveform around it (triangle, sawtooth or sine at its frequency and amplitude, in the
// sample's time: the sample index times the period), within 0 V and the bus voltage (75 V, or
// 100 V in bus range 1); an output that is off carries 0 V. Each word is the input voltage
// converted back with the calibration block and the input ranges (0x24) the run starts with,
// within the signed 16-bit span.
class FtdiSimTrioSupply
{
public:
    // The raw word of a channel key (1, 2, 0x200) for sample i of the run.
    typedef std::function<int(int channel, int sample)> Signal;

    // Installs the Trio's handlers on instrument; the returned supply holds their state.
    static boost::shared_ptr<FtdiSimTrioSupply> install(FtdiSimPacketInstrument& instrument);

    // A 150-byte calibration block: tag 0x4F, then for input i and range r the offset word
    // 10 x (i + 1) (1.0, 2.0, 3.0 counts) and the gain word 30000 + 1000 x r.
    static QByteArray defaultCalibrationBlock();

    bool busOn() const;
    int busRange() const;
    bool outputOn(int output) const;  // output 1 to 3
    QByteArray setPoint(int output) const; // the last payload written for output 1 to 3
    bool measuring() const;
    int pwmUpdates() const;           // number of 0x30 commands

    void setCalibrationBlock(const QByteArray& block);
    void setFaults(int faults);
    // The firmware major version, which sets the unit of a set point's frequency (major 2:
    // millihertz, later: hundredths of a hertz); 3 at first.
    void setFirmwareMajor(int major);

    // Replaces the default signal (an empty function restores it).
    void setSignal(const Signal& signal);
    // Samples per packet (at most; by default 40).
    void setSamplesPerPacket(int samples);
    const FtdiSimStreamRun& run() const { return *m_pRun; }

    // A stream packet: flags, count, then per sample its three words.
    static QByteArray packet(int flags, const QList<QList<int>>& records);

private:
    FtdiSimTrioSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);
    QByteArray pwmReply(int index) const;
    QByteArray stateReply() const;
    // The setup of a run of the stored run parameters (lock held).
    FtdiSimStreamRun::Setup runSetup();
    // The volts output 1 to 3 carries seconds into a run (lock held).
    double outputVolts(int output, double seconds) const;

    mutable QMutex m_mutex;
    bool m_busOn;
    int m_busRange;
    bool m_outputs[3];
    QByteArray m_setPoints[3];
    int m_pwmMask[2];
    int m_pwmDuty[2];
    bool m_pwmState[2];
    QByteArray m_pwmFrequency;
    QByteArray m_sampling;
    QByteArray m_runMeasurement;
    QByteArray m_calibration;
    int m_faults;
    bool m_measuring;
    int m_pwmUpdates;
    int m_firmwareMajor;
    boost::weak_ptr<FtdiSimTrioSupply> m_self;
    boost::shared_ptr<FtdiSimStreamRun> m_pRun;
    Signal m_signal;
    int m_samplesPerPacket;
};
