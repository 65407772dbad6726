/*
 * Feeds a simulated instrument with channel readings from a thread of its own. The command
 * handlers only change flags under m_mutex and wake that thread; work() turns the flags into
 * packets and push() hands them to the instrument. Each accepted start raises the stream number,
 * and a packet is pushed together with the stream number and power cycle it was made under, so
 * that a stale one is dropped. work() lets go of m_mutex before it pushes, because the push takes
 * the bus lock and then m_mutex again.
 */
#include "sim/FtdiSimTarsilModStreamer.h"

#include <chrono>

namespace {

const quint8 StatusNotRecognised = 1;
const quint8 StartStream = 0x20;
const quint8 StopStream = 0x21;
const quint8 SupplyOn = 0x22;
const quint8 SupplyOff = 0x23;
const quint8 ReadSampling = 0x40;
const quint8 ReadExtension = 0x41;
const quint8 EndBit = 0x01;
const quint8 SupplyBit = 0x02;

// A board at rest: the battery's 9 V on Vsup while it is on, a little of it on the channels.
qint16 defaultReading(int channel, int index, bool supplyOn)
{
    Q_UNUSED(index);
    if (!supplyOn)
        return 0;
    // No two channels read alike: the others climb in steps of 9/14 V. With 32768 standing for
    // 11.4 V, channel 0 has 0.643 V and the word 1847; channel 8 has the largest word, 25869, so
    // the cast to 16 bits cannot overflow.
    const double volts = channel == 8 ? 9.0 : 9.0 * (channel + 1) / 14.0;
    return qint16(volts * 32768.0 / 11.4);
}

} // namespace

FtdiSimTarsilModStreamer::Ptr FtdiSimTarsilModStreamer::create(const FtdiSimTarsilCommands::Ptr& commands)
{
    return Ptr(new FtdiSimTarsilModStreamer(commands));
}

FtdiSimTarsilModStreamer::FtdiSimTarsilModStreamer(const FtdiSimTarsilCommands::Ptr& commands)
    : m_commands(commands), m_source(defaultReading)
{
    // Started in the body, when all members are built: m_thread is declared before the flags the
    // worker reads, so a start from the initialiser list would race with their initialisation.
    m_thread = std::thread([this] { work(); });
}

FtdiSimTarsilModStreamer::~FtdiSimTarsilModStreamer()
{
    shutdown();
}

void FtdiSimTarsilModStreamer::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // The joinable() test lets the destructor follow an explicit shutdown; the id test is there
    // because a thread cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void FtdiSimTarsilModStreamer::install(const boost::shared_ptr<FtdiSimPacketInstrument>& instrument)
{
    // Set before the handlers go in: the worker looks at it only after a start has set m_running.
    m_instrument = instrument;
    // The handlers only look the streamer up: its owner decides when it ends, and the
    // instrument going away (even from the streaming thread) never destroys it.
    const std::weak_ptr<FtdiSimTarsilModStreamer> weak = shared_from_this();
    typedef FtdiSimPacketInstrument::Request Request;
    typedef FtdiSimPacketInstrument::Reply Reply;
    auto handler = [weak](quint8 command) {
        return [weak, command](const Request& request) {
            const Ptr self = weak.lock();
            if (!self)
                return Reply::answer(QByteArray(), StatusNotRecognised);
            switch (command) {
            case StartStream: return self->handleStart(request);
            case StopStream: return self->handleStop();
            default: return self->handleSupply(command == SupplyOn);
            }
        };
    };
    for (quint8 command : {StartStream, StopStream, SupplyOn, SupplyOff})
        instrument->setHandler(command, handler(command));
    instrument->addPowerLossHandler([weak] {
        if (const Ptr self = weak.lock())
            self->powerLost();
    });
}

void FtdiSimTarsilModStreamer::powerLost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_stopRequested = false;
    }
    m_wake.notify_all();
}

void FtdiSimTarsilModStreamer::setExtensionType(int type)
{
    m_commands->setBlock(ReadExtension, QByteArray(1, char(type)));
}

void FtdiSimTarsilModStreamer::setReadingSource(const ReadingSource& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty function becomes the default one, so work() can call m_source without a test.
    m_source = source ? source : ReadingSource(defaultReading);
}

void FtdiSimTarsilModStreamer::setInterval(double seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A wait already under way keeps its length; the next packet picks up the new value.
    m_interval = seconds;
}

bool FtdiSimTarsilModStreamer::supplyOn() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_supplyOn;
}

bool FtdiSimTarsilModStreamer::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int FtdiSimTarsilModStreamer::readingsSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readingsSent;
}

QByteArray FtdiSimTarsilModStreamer::readingPacket(const qint16 (&raw)[13], bool supplyOn, bool end)
{
    QByteArray packet(1, char((supplyOn ? SupplyBit : 0) | (end ? EndBit : 0)));
    for (qint16 value : raw) {
        // Low byte first. The unsigned cast keeps sign bits out of the shift: -2 is 0xFFFE and
        // goes out as FE FF.
        packet.append(char(quint16(value) & 0xFF));
        packet.append(char(quint16(value) >> 8));
    }
    return packet;
}

FtdiSimPacketInstrument::Reply
FtdiSimTarsilModStreamer::handleStart(const FtdiSimPacketInstrument::Request& request)
{
    typedef FtdiSimPacketInstrument::Reply Reply;
    // A payload of the wrong length is refused before anything changes, so a stream already
    // running goes on.
    if (request.payload.size() != m_commands->block(ReadSampling).size())
        return Reply::answer(QByteArray(), StatusNotRecognised);
    m_commands->setBlock(ReadSampling, request.payload);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codeInterval = quint8(request.payload.at(0)) == 0 ? 0.01 : 0.2;
        m_running = true;
        // A stop the worker has not acted on yet was meant for the stream before; left set, it
        // would end this one before its first reading.
        m_stopRequested = false;
        m_index = 0;
        // Raised under the same lock as the reset, so push() drops a reading of the earlier stream
        // that is already made.
        ++m_streamsStarted;
    }
    m_wake.notify_all();
    return Reply::answer();
}

FtdiSimPacketInstrument::Reply FtdiSimTarsilModStreamer::handleStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With no stream running the stop is still answered, but no end packet follows.
        if (m_running)
            m_stopRequested = true;
    }
    m_wake.notify_all();
    return FtdiSimPacketInstrument::Reply::answer();
}

FtdiSimPacketInstrument::Reply FtdiSimTarsilModStreamer::handleSupply(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_supplyOn = on;
    return FtdiSimPacketInstrument::Reply::answer();
}

void FtdiSimTarsilModStreamer::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
        if (!m_running) {
            // Needs no predicate: the loop tests the flags again after each wake, and they change
            // under m_mutex.
            m_wake.wait(lock);
            continue;
        }
        QByteArray packet;
        // Made while the instrument has its power: a loss of power after this drops it.
        const boost::shared_ptr<FtdiSimPacketInstrument> instrument = m_instrument.lock();
        const quint64 powerCycle = instrument ? instrument->powerCycle() : 0;
        const int stream = m_streamsStarted;
        if (m_stopRequested) {
            m_stopRequested = false;
            m_running = false;
            packet = QByteArray(1, char(EndBit | (m_supplyOn ? SupplyBit : 0)));
        } else {
            qint16 raw[13];
            // The source runs with m_mutex held, so it must not call methods such as supplyOn()
            // that lock it again; it gets the supply state as an argument.
            for (int channel = 0; channel < 13; ++channel)
                raw[channel] = m_source(channel, m_index, m_supplyOn);
            packet = readingPacket(raw, m_supplyOn);
            ++m_index;
            // Counted when made, even if push() then drops the packet.
            ++m_readingsSent;
        }
        const double interval = m_interval > 0.0 ? m_interval : m_codeInterval;
        lock.unlock();
        push(packet, powerCycle, stream);
        lock.lock();
        if (m_running) {
            const auto wait = std::chrono::microseconds(qint64(interval * 1e6));
            // Only a stop or a shutdown cuts the interval short; after a restart the rest of it
            // still passes before the first new reading.
            m_wake.wait_for(lock, wait, [this] { return m_quit || m_stopRequested; });
        }
    }
}

bool FtdiSimTarsilModStreamer::push(const QByteArray& payload, quint64 powerCycle, int stream)
{
    const boost::shared_ptr<FtdiSimPacketInstrument> instrument = m_instrument.lock();
    // Asked with the bus lock held, under which a start is handled and answered.
    const auto stillDue = [this, stream] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streamsStarted == stream;
    };
    return instrument
        && instrument->pushWhilePowered(FtdiSimPacketInstrument::shortStreamPacket(payload), powerCycle, stillDue);
}
