/*
 * Simulates a single-output supply that measures itself across a fixed load. The handler checks
 * payload lengths and keeps set point, switch and calibration under m_mutex. Both the state reply
 * and the default run signal go through reading(), which turns the set point's waveform at a given
 * time into raw current and millivolts. Stream packets take the mutex as they are built, so a run
 * is started only after the handler has released it.
 */
#include "sim/FtdiSimWavoSupply.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimSupplySupport.h"
#include "sim/FtdiSimWaveform.h"

#include <QMutexLocker>

#include <cmath>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace FtdiSimSupplySupport;

namespace {

const double OutputLimit = 40.0;
// The load, in megaohms: the current comes in microamperes.
const double LoadMegaohms = 0.1;

} // namespace

boost::shared_ptr<FtdiSimWavoSupply> FtdiSimWavoSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<FtdiSimWavoSupply> supply(new FtdiSimWavoSupply);
    supply->m_self = supply;
    routeCommands(instrument, supply, &FtdiSimWavoSupply::handle, 0x20, 0x25);
    routeCommands(instrument, supply, &FtdiSimWavoSupply::handle, 0x40, 0x42);
    FtdiSimStreamRun::attach(supply->m_pRun, instrument);
    return supply;
}

QByteArray FtdiSimWavoSupply::defaultCalibrationBlock()
{
    return QByteArray::fromHex("359cff00006400c4ccf700003408");
}

// The initial set point is DC at 0 V; its amplitude of 1000 mV and frequency of 10 Hz matter only
// once the waveform byte is 1. The time starts now, so a state read before the first write has a
// start to count from.
FtdiSimWavoSupply::FtdiSimWavoSupply()
    : m_setPoint(QByteArray::fromHex("0000000000e8031027")),
      m_outputOn(false),
      m_sampleCount(0),
      m_calibrationRuns(0),
      m_calibration(defaultCalibrationBlock()),
      m_rawCurrent(0),
      m_rawCurrentSet(false),
      m_setPointMs(FtdiSimBus::clockMs()),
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
        // Restarts the waveform for the state reply, even if the same set point is written again.
        m_setPointMs = FtdiSimBus::clockMs();
        return Reply::answer();
    case 0x21: {
        m_sampleCount = readUInt16LE(request.payload, 0);
        Signal signal = m_signal;
        if (!signal) {
            // The run's packets take the supply's lock: the run is not started while holding it.
            const boost::weak_ptr<FtdiSimWavoSupply> weak = m_self;
            signal = [weak](int sample) {
                const boost::shared_ptr<FtdiSimWavoSupply> self = weak.lock();
                if (!self)
                    return qMakePair(0, 0);
                // Taken for each sample, so switching the output or writing a set point during a
                // run shows in the samples built afterwards.
                QMutexLocker lock(&self->m_mutex);
                return self->reading(sample * PeriodMicroseconds * 1e-6);
            };
        }
        FtdiSimStreamRun::Setup setup;
        setup.periodSeconds = PeriodMicroseconds * 1e-6;
        setup.samplesPerPass = m_sampleCount;
        setup.maxSamplesPerPacket = 1;
        setup.packet = [signal](int, int first, int count, bool) {
            // With no sample to send there is no index to ask the signal for.
            if (count == 0)
                return QByteArray();
            const QPair<int, int> values = signal(first);
            return packet(values.first, values.second);
        };
        // QMutex is not recursive by default: a packet built on this thread during start() would
        // block on a lock still held here.
        lock.unlock();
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
        const QPair<int, int> now = reading((FtdiSimBus::clockMs() - m_setPointMs) / 1000.0);
        QByteArray reply;
        reply.append(char(m_outputOn ? 1 : 0));
        appendUInt16LE(reply, now.first);
        appendUInt32LE(reply, now.second);
        return Reply::answer(reply);
    }
    case 0x42:
        return Reply::answer(m_calibration);
    default:
        return notRecognised();
    }
}

QPair<int, int> FtdiSimWavoSupply::reading(double seconds) const
{
    double volts = 0.0;
    if (m_outputOn) {
        // Waveform byte (0 DC, 1 triangle), offset and amplitude in millivolts, frequency in
        // millihertz.
        const bool triangle = quint8(m_setPoint.at(0)) == 1;
        // The cast restores the sign: the bytes 18 FC FF FF are -1000 mV, or -1 V.
        const double offset = qint32(readUInt32LE(m_setPoint, 1)) / 1000.0;
        const FtdiSimWaveform waveform(triangle ? FtdiSimWaveform::Triangle : FtdiSimWaveform::DC,
                                       readUInt16LE(m_setPoint, 7) / 1000.0, readUInt16LE(m_setPoint, 5) / 1000.0,
                                       offset);
        volts = qBound(-OutputLimit, waveform.at(seconds), OutputLimit);
    }
    const int millivolts = int(std::lround(volts * 1000.0));
    // A fixed raw current comes before the calibration check, so it is reported with an invalid
    // block and with the output off too.
    if (m_rawCurrentSet)
        return qMakePair(int(m_rawCurrent), millivolts);
    // currentFromRaw: microamperes = (raw - k2 x millivolts / 1000 - k3) x k1.
    const QuorinDriver_Wavo_CurrentCalibration calibration(m_calibration);
    // k1 is a divisor below, so a zero is caught along with a block that does not parse.
    if (!calibration.isValid() || calibration.k1() == 0.0)
        return qMakePair(0, millivolts);
    // Solves that formula for raw. At 1 V the load draws 10 microamperes; with k1 0.01, k2 0 and
    // k3 5, raw is 10 / 0.01 + 5 = 1005. With the output off, raw is k3, not necessarily 0.
    const double raw = volts / LoadMegaohms / calibration.k1() + calibration.k2() * millivolts / 1000.0
                       + calibration.k3();
    return qMakePair(int(qBound(-32768.0, std::round(raw), 32767.0)), millivolts);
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
    // reading() parses the block on each call, so a new one also changes the remaining samples of
    // a run using the default signal.
    m_calibration = block;
}

void FtdiSimWavoSupply::setRawCurrent(qint16 raw)
{
    QMutexLocker lock(&m_mutex);
    m_rawCurrent = raw;
    // A separate flag, because 0 is a valid raw current to set.
    m_rawCurrentSet = true;
}

void FtdiSimWavoSupply::setSignal(const Signal& signal)
{
    QMutexLocker lock(&m_mutex);
    // Picked up by the next 0x21; the state reply keeps using reading().
    m_signal = signal;
}

QByteArray FtdiSimWavoSupply::packet(int rawCurrent, int millivolts)
{
    QByteArray bytes;
    appendUInt16LE(bytes, rawCurrent);
    appendUInt32LE(bytes, millivolts);
    return bytes;
}
