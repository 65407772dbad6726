/*
 * Answers three commands on a simulated packet instrument: 0x20 stores a six-byte set point, 0x40
 * reads it back and 0x41 reports the bus millivolts. install() routes them to handle(), which
 * shares both values with the test's accessors under one mutex.
 */
#include "TestSimCalmaSupply.h"

#include "DeviceByteHelpers.h"
#include "TestSimSupplySupport.h"

#include <QMutexLocker>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace TestSimSupplySupport;

boost::shared_ptr<TestSimCalmaSupply> TestSimCalmaSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<TestSimCalmaSupply> supply(new TestSimCalmaSupply);
    routeCommands(instrument, supply, &TestSimCalmaSupply::handle, 0x20, 0x20);
    routeCommands(instrument, supply, &TestSimCalmaSupply::handle, 0x40, 0x41);
    return supply;
}

// Until a first 0x20 arrives, 0x40 answers six zero bytes.
TestSimCalmaSupply::TestSimCalmaSupply() : m_setPoint(6, '\0'), m_busMillivolts(60000) {}

Reply TestSimCalmaSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    // Checked before the switch, so a 0x20 of the wrong length leaves the stored set point as it
    // was.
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
        // Low byte first: 60000 (0xEA60) goes out as 60 EA 00 00.
        appendUInt32LE(reply, static_cast<int>(m_busMillivolts));
        return Reply::answer(reply);
    }
    default:
        return notRecognised();
    }
}

QByteArray TestSimCalmaSupply::setPoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_setPoint;
}

void TestSimCalmaSupply::setBusMillivolts(quint32 millivolts)
{
    QMutexLocker lock(&m_mutex);
    m_busMillivolts = millivolts;
}
