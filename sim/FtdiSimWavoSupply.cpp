#include "sim/FtdiSimWavoSupply.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimSupplySupport.h"

#include <QMutexLocker>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace FtdiSimSupplySupport;

boost::shared_ptr<FtdiSimWavoSupply> FtdiSimWavoSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<FtdiSimWavoSupply> supply(new FtdiSimWavoSupply);
    routeCommands(instrument, supply, &FtdiSimWavoSupply::handle, 0x20, 0x25);
    routeCommands(instrument, supply, &FtdiSimWavoSupply::handle, 0x40, 0x42);
    FtdiSimStreamRun::attach(supply->m_pRun, instrument);
    return supply;
}

QByteArray FtdiSimWavoSupply::defaultCalibrationBlock()
{
    return QByteArray::fromHex("359cff00006400c4ccf700003408");
}

FtdiSimWavoSupply::FtdiSimWavoSupply()
    : m_setPoint(QByteArray::fromHex("0000000000e8031027")),
      m_outputOn(false),
      m_sampleCount(0),
      m_calibrationRuns(0),
      m_calibration(defaultCalibrationBlock()),
      m_rawCurrent(0),
      m_pRun(new FtdiSimStreamRun)
{
}

Reply FtdiSimWavoSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    int expectedPayload = 0;
    if (request.command == 0x20)
        expectedPayload = 9;
    else if (request.command == 0x21)
        expectedPayload = 2;
    if (request.payload.size() != expectedPayload)
        return notRecognised();

    switch (request.command) {
    case 0x20:
        m_setPoint = request.payload;
        return Reply::answer();
    case 0x21: {
        m_sampleCount = readUInt16LE(request.payload, 0);
        // The builder keeps copies: the run's poll must not take the supply's lock.
        Signal signal = m_signal;
        if (!signal) {
            const int raw = m_rawCurrent;
            const int millivolts = m_outputOn ? int(readUInt32LE(m_setPoint, 1)) : 0;
            signal = [raw, millivolts](int) { return qMakePair(raw, millivolts); };
        }
        FtdiSimStreamRun::Setup setup;
        setup.periodSeconds = PeriodMicroseconds * 1e-6;
        setup.samplesPerPass = m_sampleCount;
        setup.maxSamplesPerPacket = 1;
        setup.packet = [signal](int, int first, int count, bool) {
            if (count == 0)
                return QByteArray();
            const QPair<int, int> values = signal(first);
            return packet(values.first, values.second);
        };
        m_pRun->start(setup, FtdiSimBus::clockMs());
        return Reply::answer();
    }
    case 0x22:
    case 0x23:
        m_outputOn = (request.command == 0x22);
        return Reply::answer();
    case 0x24:
    case 0x25:
        ++m_calibrationRuns;
        return Reply::answer();
    case 0x40:
        return Reply::answer(m_setPoint);
    case 0x41: {
        QByteArray reply;
        reply.append(char(m_outputOn ? 1 : 0));
        appendUInt16LE(reply, m_rawCurrent);
        appendUInt32LE(reply, m_outputOn ? readUInt32LE(m_setPoint, 1) : 0);
        return Reply::answer(reply);
    }
    case 0x42:
        return Reply::answer(m_calibration);
    default:
        return notRecognised();
    }
}

QByteArray FtdiSimWavoSupply::setPoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_setPoint;
}

bool FtdiSimWavoSupply::outputOn() const
{
    QMutexLocker lock(&m_mutex);
    return m_outputOn;
}

int FtdiSimWavoSupply::lastSampleCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_sampleCount;
}

int FtdiSimWavoSupply::calibrationRuns() const
{
    QMutexLocker lock(&m_mutex);
    return m_calibrationRuns;
}

void FtdiSimWavoSupply::setCalibrationBlock(const QByteArray& block)
{
    QMutexLocker lock(&m_mutex);
    m_calibration = block;
}

void FtdiSimWavoSupply::setRawCurrent(qint16 raw)
{
    QMutexLocker lock(&m_mutex);
    m_rawCurrent = raw;
}

void FtdiSimWavoSupply::setSignal(const Signal& signal)
{
    QMutexLocker lock(&m_mutex);
    m_signal = signal;
}

QByteArray FtdiSimWavoSupply::packet(int rawCurrent, int millivolts)
{
    QByteArray bytes;
    appendUInt16LE(bytes, rawCurrent);
    appendUInt32LE(bytes, millivolts);
    return bytes;
}
