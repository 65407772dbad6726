/*
 * Answers a simulated power supply's set point and bus voltage commands from two stored values,
 * which other code reads or changes through setPoint() and setBusMillivolts() under the same
 * mutex.
 */
#include "sim/FtdiSimCalmaSupply.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimSupplySupport.h"

#include <QMutexLocker>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace FtdiSimSupplySupport;

boost::shared_ptr<FtdiSimCalmaSupply> FtdiSimCalmaSupply::install(FtdiSimPacketInstrument& instrument)
{
    // The constructor is private, so a plain new is used here; make_shared could not reach it.
    boost::shared_ptr<FtdiSimCalmaSupply> supply(new FtdiSimCalmaSupply);
    routeCommands(instrument, supply, &FtdiSimCalmaSupply::handle, 0x20, 0x20);
    routeCommands(instrument, supply, &FtdiSimCalmaSupply::handle, 0x40, 0x41);
    return supply;
}

// Six zero bytes, so that a read-back before the first write already has the full length.
FtdiSimCalmaSupply::FtdiSimCalmaSupply() : m_setPoint(6, '\0'), m_busMillivolts(60000) {}

Reply FtdiSimCalmaSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    // Reads must come with an empty payload. The check precedes the switch, so a refused 0x20
    // leaves the old set point.
    const int expectedPayload = (request.command == 0x20) ? 6 : 0;
    if (request.payload.size() != expectedPayload)
        return notRecognised();
    switch (request.command) {
    case 0x20:
        m_setPoint = request.payload;
        return Reply::answer();
    case 0x40:
        return Reply::answer(m_setPoint);
    case 0x41: {
        QByteArray reply;
        appendUInt32LE(reply, static_cast<int>(m_busMillivolts));
        return Reply::answer(reply);
    }
    default:
        return notRecognised();
    }
}

QByteArray FtdiSimCalmaSupply::setPoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_setPoint;
}

void FtdiSimCalmaSupply::setBusMillivolts(quint32 millivolts)
{
    QMutexLocker lock(&m_mutex);
    m_busMillivolts = millivolts;
}
