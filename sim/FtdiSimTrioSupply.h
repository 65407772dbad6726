#pragma once

#include "sim/FtdiSimPacketInstrument.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <boost/shared_ptr.hpp>

// The command set of a Quorin Trio, for a simulated packet instrument. The simulated supply
// keeps what the program writes and answers the read commands with blocks of the lengths the
// Trio sends: the PWM outputs, the PWM frequency, the input ranges and run parameters read back
// as written, the set points of outputs 1 to 3 as their 2-byte voltage code, the calibration
// block as set (by default a tagged block), and the supply state from the bus and output
// switches. Switching an output on while the bus is off answers status 100, a write with a
// payload of the wrong length status 1; commands outside the Trio's table keep the instrument's
// default answer (status 1).
class FtdiSimTrioSupply
{
public:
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

private:
    FtdiSimTrioSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);
    QByteArray pwmReply(int index) const;
    QByteArray stateReply() const;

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
};
