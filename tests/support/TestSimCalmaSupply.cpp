#include "TestSimCalmaSupply.h"

#include "DeviceByteHelpers.h"

#include <QMutexLocker>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

boost::shared_ptr<TestSimCalmaSupply> TestSimCalmaSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<TestSimCalmaSupply> supply(new TestSimCalmaSupply);
    const FtdiSimPacketInstrument::Handler handler = [supply](const Request& request) {
        return supply->handle(request);
    };
    for (quint8 command : {quint8(0x20), quint8(0x40), quint8(0x41)})
        instrument.setHandler(command, handler);
    return supply;
}

TestSimCalmaSupply::TestSimCalmaSupply() : m_setPoint(6, '\0'), m_busMillivolts(60000) {}

Reply TestSimCalmaSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    const int expectedPayload = (request.command == 0x20) ? 6 : 0;
    if (request.payload.size() != expectedPayload)
        return Reply::answer(QByteArray(), 1);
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
        return Reply::answer(QByteArray(), 1);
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
