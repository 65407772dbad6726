#pragma once

#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimStreamRun.h"

#include <QByteArray>
#include <QMutex>
#include <QPair>

#include <functional>

#include <boost/shared_ptr.hpp>

// The command set of a Quorin Wavo, for a simulated packet instrument: 0x20 stores the set
// point (9 bytes), 0x21 starts a run of the given sample count, 0x22 and 0x23 switch the output,
// 0x24 and 0x25 run the zero and load calibrations, 0x40 reads the set point back, 0x41 answers
// the state (while the output is on its voltage is the set point's offset) and 0x42 the current
// calibration block (by default a measured one). A write with a payload of the wrong length
// answers status 1, as do commands outside the table.
//
// A run (0x21) streams its sample count of packets, one sample each every 0.5 ms: 6 bytes, the
// raw current as a signed 16-bit word and the output voltage in millivolts as a signed 32-bit
// value. The Wavo has no stop command: a run ends with its last packet. The values are those
// of the signal: by default the raw current set with setRawCurrent and, while the output is on,
// the set point's offset in millivolts (0 while off).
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
    void setRawCurrent(qint16 raw);

    // Replaces the default signal (an empty function restores it).
    void setSignal(const Signal& signal);
    const FtdiSimStreamRun& run() const { return *m_pRun; }

    // A stream packet of one sample.
    static QByteArray packet(int rawCurrent, int millivolts);

private:
    FtdiSimWavoSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);

    mutable QMutex m_mutex;
    QByteArray m_setPoint;
    bool m_outputOn;
    int m_sampleCount;
    int m_calibrationRuns;
    QByteArray m_calibration;
    qint16 m_rawCurrent;
    boost::shared_ptr<FtdiSimStreamRun> m_pRun;
    Signal m_signal;
};
