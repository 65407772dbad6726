/*
 * Simulates a three-output supply behind a packet instrument. Command ranges are routed to one
 * handler, which first checks the payload length, then stores or reads back state under m_mutex.
 * Starting a run turns the stored parameters into a stream setup, whose packet function later asks
 * a signal for each word. The default signal computes an output's voltage at the sample's time and
 * converts it to counts, taking the same mutex, so the stream is started and stopped with the lock
 * released. Getters and setters take the lock too, while outputVolts and runSetup expect it to be
 * held.
 */
#include "sim/FtdiSimTrioSupply.h"

#include "device/DeviceByteHelpers.h"
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_UserData.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimSupplySupport.h"
#include "sim/FtdiSimWaveform.h"

#include <QMutexLocker>

#include <cmath>

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

using namespace FtdiSimSupplySupport;

namespace {

const quint8 statusBusOff = 100;
// The inputs see the outputs through a 100:1 divider.
const double OutputDivider = 100.0;

} // namespace

boost::shared_ptr<FtdiSimTrioSupply> FtdiSimTrioSupply::install(FtdiSimPacketInstrument& instrument)
{
    boost::shared_ptr<FtdiSimTrioSupply> supply(new FtdiSimTrioSupply);
    // Set here because the constructor has no shared pointer to itself yet. It is weak because a
    // copy goes into the packet function given to the supply's own run, where a shared pointer
    // would make supply and run own each other.
    supply->m_self = supply;
    // 0x28 stays with the instrument's default handler.
    routeCommands(instrument, supply, &FtdiSimTrioSupply::handle, 0x20, 0x27);
    routeCommands(instrument, supply, &FtdiSimTrioSupply::handle, 0x29, 0x33);
    routeCommands(instrument, supply, &FtdiSimTrioSupply::handle, 0x40, 0x4a);
    FtdiSimStreamRun::attach(supply->m_pRun, instrument);
    return supply;
}

// The tag and 3 x 4 pairs of words take 1 + 48 = 49 bytes, and zeros fill the other 101. Input
// index 1 in range 2, for example, has offset 20 and gain word 32000 at byte 1 + (1 x 4 + 2) x 4 =
// 25.
QByteArray FtdiSimTrioSupply::defaultCalibrationBlock()
{
    QByteArray block;
    block.append(char(0x4F));
    for (int input = 0; input < 3; ++input) {
        for (int range = 0; range < 4; ++range) {
            appendUInt16LE(block, 10 * (input + 1));
            appendUInt16LE(block, 30000 + 1000 * range);
        }
    }
    block.append(QByteArray(150 - block.size(), '\0'));
    return block;
}

// The initial run parameters hold a count of 1000 (e8 03) and no sources. Both PWM outputs start
// with mask 2 and duty 50, so they read back as 02 32 before any write.
FtdiSimTrioSupply::FtdiSimTrioSupply()
    : m_busOn(false),
      m_busRange(0),
      m_outputs{false, false, false},
      m_setPoints{QByteArray(2, '\0'), QByteArray(2, '\0'), QByteArray(2, '\0')},
      m_pwmMask{2, 2},
      m_pwmDuty{50, 50},
      m_pwmState{false, false},
      m_pwmFrequency(QByteArray::fromHex("10270000")),
      m_sampling(3, '\0'),
      m_runMeasurement(QByteArray::fromHex("03e8030000")),
      m_calibration(defaultCalibrationBlock()),
      m_faults(0),
      m_measuring(false),
      m_pwmUpdates(0),
      m_firmwareMajor(3),
      m_pRun(new FtdiSimStreamRun),
      m_samplesPerPacket(40)
{
}

Reply FtdiSimTrioSupply::handle(const Request& request)
{
    QMutexLocker lock(&m_mutex);
    const QByteArray& payload = request.payload;
    const int command = request.command;

    // Payload lengths of the write commands; the set points take 2 or 7 bytes.
    int length = 0;
    switch (command) {
    case 0x20: length = 1; break;
    case 0x21: case 0x22: case 0x23: length = (payload.size() == 7) ? 7 : 2; break;
    case 0x24: length = 3; break;
    case 0x25: length = 4; break;
    case 0x26: case 0x27: length = 2; break;
    case 0x29: length = 5; break;
    default: length = 0; break;
    }
    // The cases below index into the payload without further checks and rely on this test.
    // Commands without a length of their own, reads and switches included, must come with an empty
    // payload.
    if (payload.size() != length)
        return notRecognised();

    switch (command) {
    case 0x20:
        m_busOn = true;
        m_busRange = static_cast<unsigned char>(payload.at(0));
        return Reply::answer();
    case 0x21: case 0x22: case 0x23:
        // The whole payload is kept, so a 2-byte write after a 7-byte one also removes the
        // waveform.
        m_setPoints[command - 0x21] = payload;
        return Reply::answer();
    case 0x24:
        m_sampling = payload;
        return Reply::answer();
    case 0x25:
        m_pwmFrequency = payload;
        return Reply::answer();
    case 0x26: case 0x27: {
        const int index = command - 0x26;
        const int flags = static_cast<unsigned char>(payload.at(0));
        // Bit 1 says that the duty byte counts, bit 2 that bit 0 carries a new state. Flags 5
        // switch the state on and keep the duty; flags 2 set the duty and keep the state.
        m_pwmMask[index] = flags & 6;
        if (flags & 2)
            m_pwmDuty[index] = static_cast<unsigned char>(payload.at(1));
        if (flags & 4)
            m_pwmState[index] = (flags & 1) != 0;
        return Reply::answer();
    }
    case 0x29: {
        m_runMeasurement = payload;
        // The flag follows the commands 0x29 and 0x33, not the progress of the stream.
        m_measuring = true;
        const FtdiSimStreamRun::Setup setup = runSetup();
        // The run's packets take the supply's lock: the run is not driven while holding it.
        lock.unlock();
        m_pRun->start(setup, FtdiSimBus::clockMs());
        return Reply::answer();
    }
    case 0x2a: case 0x2b: case 0x2c:
        if (!m_busOn)
            return Reply::answer(QByteArray(), statusBusOff);
        m_outputs[command - 0x2a] = true;
        return Reply::answer();
    case 0x2d: case 0x2e: case 0x2f:
        m_outputs[command - 0x2d] = false;
        return Reply::answer();
    case 0x30:
        ++m_pwmUpdates;
        return Reply::answer();
    case 0x31:
        m_faults = 0;
        return Reply::answer();
    case 0x32:
        m_busOn = false;
        // Outputs do not come back with the bus: after the next 0x20 each needs its own switch-on
        // command. A 0x20 while the bus is on changes the range and leaves the outputs as they
        // are.
        m_outputs[0] = m_outputs[1] = m_outputs[2] = false;
        return Reply::answer();
    case 0x33:
        m_measuring = false;
        lock.unlock();
        m_pRun->stop();
        return Reply::answer();
    case 0x40:
        return Reply::answer(QByteArray(1, char(m_busRange)));
    case 0x41: case 0x42: case 0x43:
        return Reply::answer(m_setPoints[command - 0x41].left(2));
    case 0x44:
        return Reply::answer(m_sampling);
    case 0x45:
        return Reply::answer(m_pwmFrequency);
    case 0x46: case 0x47:
        return Reply::answer(pwmReply(command - 0x46));
    case 0x48:
        return Reply::answer(m_calibration);
    case 0x49:
        return Reply::answer(stateReply());
    case 0x4a:
        return Reply::answer(m_runMeasurement);
    default:
        return notRecognised();
    }
}

QByteArray FtdiSimTrioSupply::pwmReply(int index) const
{
    QByteArray reply;
    // Bit 0 is the stored state even if the last write did not touch it: after flags 5 and then
    // flags 2, the byte reads 2 | 1 = 3.
    reply.append(char(m_pwmMask[index] | (m_pwmState[index] ? 1 : 0)));
    reply.append(char(m_pwmDuty[index]));
    return reply;
}

// Builds 10 bytes: status, fault word, three bus voltages and a zero. With the bus on in range 1
// and outputs 1 and 3 on, the status is 0x03 | 0x04 | 0x10 = 0x17 and each voltage word is 1000.
// Called with m_mutex held.
QByteArray FtdiSimTrioSupply::stateReply() const
{
    int status = 0;
    if (m_busOn)
        status |= 0x01 | 0x02;
    for (int output = 0; output < 3; ++output) {
        if (m_outputs[output])
            status |= 0x04 << output;
    }
    if (m_faults != 0)
        status |= 0x20;
    // Each bus carries the range's voltage, in tenths of a volt, while it is on.
    const int tenths = !m_busOn ? 0 : (m_busRange == 1 ? 1000 : 750);
    QByteArray reply;
    reply.append(char(status));
    appendUInt16LE(reply, m_faults);
    for (int bus = 0; bus < 3; ++bus)
        appendUInt16LE(reply, tenths);
    reply.append('\0');
    return reply;
}

bool FtdiSimTrioSupply::busOn() const
{
    QMutexLocker lock(&m_mutex);
    return m_busOn;
}

int FtdiSimTrioSupply::busRange() const
{
    QMutexLocker lock(&m_mutex);
    return m_busRange;
}

bool FtdiSimTrioSupply::outputOn(int output) const
{
    QMutexLocker lock(&m_mutex);
    // Outputs count from 1 here and from 0 in the array; the index is not checked, so the caller
    // must pass 1 to 3.
    return m_outputs[output - 1];
}

QByteArray FtdiSimTrioSupply::setPoint(int output) const
{
    QMutexLocker lock(&m_mutex);
    return m_setPoints[output - 1];
}

bool FtdiSimTrioSupply::measuring() const
{
    QMutexLocker lock(&m_mutex);
    return m_measuring;
}

int FtdiSimTrioSupply::pwmUpdates() const
{
    QMutexLocker lock(&m_mutex);
    return m_pwmUpdates;
}

void FtdiSimTrioSupply::setCalibrationBlock(const QByteArray& block)
{
    QMutexLocker lock(&m_mutex);
    // Read when a run starts: one already streaming keeps the gains and offsets it began with.
    m_calibration = block;
}

void FtdiSimTrioSupply::setFaults(int faults)
{
    QMutexLocker lock(&m_mutex);
    m_faults = faults;
}

void FtdiSimTrioSupply::setSignal(const Signal& signal)
{
    QMutexLocker lock(&m_mutex);
    m_signal = signal;
}

void FtdiSimTrioSupply::setSamplesPerPacket(int samples)
{
    QMutexLocker lock(&m_mutex);
    // The upper bound comes from the packet's count field, which is a single byte; the lower one
    // keeps each packet able to carry a sample.
    m_samplesPerPacket = qBound(1, samples, 255);
}

// Records are always three words wide: short ones are filled up and words past the third are
// dropped. Flags 1 with the single record {5} give 01 01 05 00 FF FF FF FF.
QByteArray FtdiSimTrioSupply::packet(int flags, const QList<QList<int>>& records)
{
    QByteArray bytes;
    bytes.append(char(flags));
    bytes.append(char(records.count()));
    for (const QList<int>& words : records) {
        for (int k = 0; k < 3; ++k)
            appendUInt16LE(bytes, k < words.count() ? words.at(k) : 0xFFFF);
    }
    return bytes;
}

void FtdiSimTrioSupply::setFirmwareMajor(int major)
{
    QMutexLocker lock(&m_mutex);
    m_firmwareMajor = major;
}

// The set point holds the level in bytes 0 and 1, the shape in byte 2, the frequency in 3 and 4
// and the amplitude in 5 and 6. A code is worth about 0.0025 V, so 4000 means about 10 V.
double FtdiSimTrioSupply::outputVolts(int output, double seconds) const
{
    if (!m_busOn || !m_outputs[output - 1])
        return 0.0;
    // A voltage code is v / 40 x 65535 / 4.096.
    const double voltsPerCode = 4.096 * 40.0 / 65535.0;
    const QByteArray& setPoint = m_setPoints[output - 1];
    const double level = readUInt16LE(setPoint, 0) * voltsPerCode;
    FtdiSimWaveform waveform = FtdiSimWaveform::dc(level);
    if (setPoint.size() == 7 && m_firmwareMajor >= 2) {
        // The payload numbers the shapes differently from the Shape enum, where Sine is 1, so a
        // cast would pick the wrong one. Numbers from 4 up fall back to DC.
        const FtdiSimWaveform::Shape shapes[4] = {FtdiSimWaveform::DC, FtdiSimWaveform::Triangle,
                                                  FtdiSimWaveform::Sawtooth, FtdiSimWaveform::Sine};
        const int shape = quint8(setPoint.at(2));
        // A frequency word of 500 is 0.5 Hz with major version 2 and 5 Hz with later ones.
        const double frequency = readUInt16LE(setPoint, 3) / (m_firmwareMajor == 2 ? 1000.0 : 100.0);
        waveform = FtdiSimWaveform(shape < 4 ? shapes[shape] : FtdiSimWaveform::DC, frequency,
                                   readUInt16LE(setPoint, 5) * voltsPerCode, level);
    }
    const double bus = m_busRange == 1 ? 100.0 : 75.0;
    // A waveform that leaves the bus span is cut flat: a level of 70 V with an amplitude of 10 V
    // stays at 75 V around its peaks in range 0.
    return qBound(0.0, waveform.at(seconds), bus);
}

// Called with m_mutex held. The packet builder takes the supply's lock for each packet, so
// the run sees the outputs as they are switched and set during it.
FtdiSimStreamRun::Setup FtdiSimTrioSupply::runSetup()
{
    const QuorinDriver_Trio_RunMeasurement run(m_runMeasurement);
    const int count = readUInt16LE(m_runMeasurement, 1);
    const int sources = readUInt16LE(m_runMeasurement, 3);
    const double period = run.samplePeriodSeconds();
    // A copy, so a signal set later takes effect with the next run.
    Signal signal = m_signal;
    if (!signal) {
        const QuorinDriver_Trio_UserData calibration(m_calibration);
        double gains[3];
        double offsets[3];
        for (int input = 0; input < 3; ++input) {
            const int range = input < m_sampling.size() ? quint8(m_sampling.at(input)) : 0;
            gains[input] = calibration.adcGain(input, range);
            offsets[input] = calibration.adcOffset(input, range);
        }
        const boost::weak_ptr<FtdiSimTrioSupply> weak = m_self;
        // The arrays are captured by value, which copies their elements; the lambda outlives this
        // call, so references to them would dangle.
        signal = [weak, gains, offsets, period](int channel, int i) {
            const boost::shared_ptr<FtdiSimTrioSupply> self = weak.lock();
            if (!self)
                return 0;
            const int input = channel == 0x200 ? 2 : channel - 1;
            double volts;
            {
                // Held only while the voltage is worked out; the conversion below uses captured
                // values alone.
                QMutexLocker lock(&self->m_mutex);
                volts = self->outputVolts(input + 1, i * period) / OutputDivider;
            }
            // Inverts the calibration, with the gain in volts per count. An output at 10 V puts
            // 0.1 V on the input; a gain of 0.0001 and an offset of 20 would give 1020 counts. A
            // gain of zero or less leaves just the offset, which avoids the division.
            const double counts = gains[input] > 0.0 ? volts / gains[input] + offsets[input] : offsets[input];
            return int(qBound(-32768.0, std::round(counts), 32767.0));
        };
    }
    QList<int> channels;
    // The order of this list fixes the word positions. Sources 0x201 put channel 1 in the first
    // word and 0x200 in the second, and packet() fills the third.
    for (int channel : {1, 2, 0x200}) {
        if (sources & channel)
            channels << channel;
    }
    FtdiSimStreamRun::Setup setup;
    setup.periodSeconds = period;
    setup.samplesPerPass = count;
    setup.maxSamplesPerPacket = m_samplesPerPacket;
    // The same layout as packet() with the end flag and no records.
    setup.stopPacket = QByteArray::fromHex("0100");
    setup.packet = [signal, channels](int, int first, int n, bool last) {
        QList<QList<int>> records;
        for (int i = first; i < first + n; ++i) {
            QList<int> words;
            for (int channel : channels)
                words << signal(channel, i);
            records << words;
        }
        return packet(last ? 1 : 0, records);
    };
    return setup;
}
