/*
 * Answers five command codes from a small stored state, so that a program can talk to a simulated
 * supply. install() creates the object and routes two groups of codes to handle(), which changes
 * or reports the state. The public getters and setBusMillivolts() reach the same state from
 * outside, and one mutex covers both sides.
 */
#include "sim/FtdiSimOndoSupply.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimSupplySupport.h"

#include <QMutexLocker>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace FtdiSimSupplySupport;

boost::shared_ptr<FtdiSimOndoSupply> FtdiSimOndoSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<FtdiSimOndoSupply> supply(new FtdiSimOndoSupply);
    routeCommands(instrument, supply, &FtdiSimOndoSupply::handle, 0x20, 0x22);
    routeCommands(instrument, supply, &FtdiSimOndoSupply::handle, 0x40, 0x41);
    return supply;
}

FtdiSimOndoSupply::FtdiSimOndoSupply()
    : m_setPoint(QByteArray::fromHex("0000000000e803")), m_outputOn(false), m_busMillivolts(52000)
{
}

Reply FtdiSimOndoSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    // Only 0x20 carries data. Because the size is checked before the switch, m_setPoint stays
    // seven bytes long, and 0x21 with even one payload byte leaves the output as it was.
    const int expectedPayload = (request.command == 0x20) ? 7 : 0;
    if (request.payload.size() != expectedPayload)
        return notRecognised();
    switch (request.command) {
    case 0x20:
        m_setPoint = request.payload;
        return Reply::answer();
    case 0x21:
    case 0x22:
        m_outputOn = (request.command == 0x21);
        return Reply::answer();
    case 0x40:
        return Reply::answer(m_setPoint);
    case 0x41: {
        QByteArray reply;
        appendUInt16LE(reply, m_busMillivolts);
        reply.append(char(m_outputOn ? 1 : 0));
        return Reply::answer(reply);
    }
    default:
        return notRecognised();
    }
}

QByteArray FtdiSimOndoSupply::setPoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_setPoint;
}

bool FtdiSimOndoSupply::outputOn() const
{
    QMutexLocker lock(&m_mutex);
    return m_outputOn;
}

void FtdiSimOndoSupply::setBusMillivolts(quint16 millivolts)
{
    QMutexLocker lock(&m_mutex);
    m_busMillivolts = millivolts;
}
