#pragma once

#include "sim/FtdiSimPacketInstrument.h"

#include <QByteArray>
#include <QMutex>

#include <boost/shared_ptr.hpp>

// The command set of a Quorin Calma, for a simulated packet instrument: 0x20 stores the set
// point (6 bytes), 0x40 reads it back, 0x41 answers the bus voltage in millivolts (4 bytes). A
// write with a payload of the wrong length answers status 1, as do commands outside the table.
class FtdiSimCalmaSupply
{
public:
    static boost::shared_ptr<FtdiSimCalmaSupply> install(FtdiSimPacketInstrument& instrument);

    QByteArray setPoint() const;
    void setBusMillivolts(quint32 millivolts);

private:
    FtdiSimCalmaSupply();
    FtdiSimPacketInstrument::Reply handle(const FtdiSimPacketInstrument::Request& request);

    mutable QMutex m_mutex;
    QByteArray m_setPoint;
    quint32 m_busMillivolts;
};
