#pragma once

#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimStreamRun.h"

#include <QByteArray>
#include <QMutex>
#include <QPair>

#include <functional>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

// The command set of a Quorin Wavo, for a simulated packet instrument: 0x20 stores the set
// point (9 bytes), 0x21 starts a run of the given sample count, 0x22 and 0x23 switch the output,
// 0x24 and 0x25 run the zero and load calibrations, 0x40 reads the set point back, 0x41 answers
// the state and 0x42 the current calibration block (by default a measured one). A write with a
// payload of the wrong length answers status 1, as do commands outside the table.
//
// A run (0x21) streams its sample count of packets, one sample each every 0.5 ms: 6 bytes, the
// raw current as a signed 16-bit word and the output voltage in millivolts as a signed 32-bit
// value. The Wavo has no stop command: a run ends with its last packet.
//
// The supply measures its own output: while it is on, the set point's waveform (its offset, or
// a triangle of its amplitude around it at its frequency; within +/-40 V) across a 100 kOhm
// load, off 0 V; the raw current is the load's current converted back with the current
// calibration block the supply holds, so that the program shows it in microamperes. The state
// reply takes the waveform at the time since the set point was written, a run at the sample's
// time (the sample index times 0.5 ms). A test's signal (setSignal) replaces the run's values,
// a raw current it sets (setRawCurrent) the raw current of both.
class FtdiSimWavoSupply
{
public:
    // Raw current and millivolts of sample i.
    typedef std::function<QPair<int, int>(int sample)> Signal;
    enum { PeriodMicroseconds = 500 };

    static boost::shared_ptr<FtdiSimWavoSupply> install(FtdiSimPacketInstrument& instrument);

    // A calibration with w1 -100, w3 0, w5 100, w8 -2100, w10 0, w12 2100.
    static QByteArray defaultCalibrationBlock();

    QByteArray setPoint() const;
    bool outputOn() const;
    int lastSampleCount() const; // 0 until a run was started
    int calibrationRuns() const; // zero and load calibrations run

    void setCalibrationBlock(const QByteArray& block);
    // A fixed raw current in place of the load's.
    void setRawCurrent(qint16 raw);

    // Replaces the default signal (an empty function restores it).
    void setSignal(const Signal& signal);
    const FtdiSimStreamRun& run() const { return *m_pRun; }

    // A stream packet of one sample.
    static QByteArray packet(int rawCurrent, int millivolts);

private:
    FtdiSimWavoSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);
    // The raw current and millivolts seconds into the set point's waveform (lock held).
    QPair<int, int> reading(double seconds) const;

    mutable QMutex m_mutex;
    QByteArray m_setPoint;
    bool m_outputOn;
    int m_sampleCount;
    int m_calibrationRuns;
    QByteArray m_calibration;
    qint16 m_rawCurrent;
    bool m_rawCurrentSet;
    qint64 m_setPointMs;
    boost::weak_ptr<FtdiSimWavoSupply> m_self;
    boost::shared_ptr<FtdiSimStreamRun> m_pRun;
    Signal m_signal;
};
