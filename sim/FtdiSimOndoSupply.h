#pragma once

#include "sim/FtdiSimPacketInstrument.h"

#include <QByteArray>
#include <QMutex>

#include <boost/shared_ptr.hpp>

// The command set of a Quorin Ondo, for a simulated packet instrument: 0x20 stores the set
// point (7 bytes), 0x21 and 0x22 switch the output on and off, 0x40 reads the set point back,
// 0x41 answers the bus voltage in millivolts (16 bits) and the output switch. A write with a
// payload of the wrong length answers status 1, as do commands outside the table.
class FtdiSimOndoSupply
{
public:
    static boost::shared_ptr<FtdiSimOndoSupply> install(FtdiSimPacketInstrument& instrument);

    QByteArray setPoint() const;
    bool outputOn() const;
    void setBusMillivolts(quint16 millivolts);

private:
    FtdiSimOndoSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);

    mutable QMutex m_mutex;
    QByteArray m_setPoint;
    bool m_outputOn;
    quint16 m_busMillivolts;
};
