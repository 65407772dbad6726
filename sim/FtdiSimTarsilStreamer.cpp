/*
 * Plays sampling and stopwatch runs as timed packets from a thread of its own. A start handler
 * stores the setup block, decodes it into a Run and leaves that as m_pending; work() takes it
 * over, builds one packet after another with the family's packet method, pushes each and sleeps
 * for the time it spans. The handlers share only flags and the pending run with the worker, under
 * m_mutex. That mutex must be free during a push, which takes the bus lock first and then asks
 * under m_mutex whether the packet's run is still the latest.
 */
#include "sim/FtdiSimTarsilStreamer.h"

#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "settings/VariantConversion.h"
#include "sim/FtdiSimBus.h"

#include <algorithm>
#include <chrono>

namespace {

const quint8 StatusNotRecognised = 1;
const quint8 StartSampling = 0x20;
const quint8 StartStopwatch = 0x21;
const quint8 ReadSampling = 0x40;
const quint8 ReadStopwatch = 0x41;
const quint8 Tarsil1Stop = 0x26;
const quint8 Tarsil2Stop = 0x2C;
const quint8 FlagEnd = 0x01;
const quint8 FlagLoop = 0x08;
const quint8 FlagTrip = 0x40;
const quint8 FlagOffset = 0x80;
// Time between two stopwatch packets.
const double StopwatchPacketSeconds = 0.002;

void appendWord(QByteArray& bytes, quint32 value)
{
    // Low byte first; bits above the 16th are dropped, so a sample source's value is cut to a word
    // here.
    bytes.append(char(value & 0xFF));
    bytes.append(char((value >> 8) & 0xFF));
}

void appendLong(QByteArray& bytes, quint32 value)
{
    // The low word goes first, which makes all four bytes little-endian: 16000 (0x3E80) goes out
    // as 80 3E 00 00.
    appendWord(bytes, value & 0xFFFF);
    appendWord(bytes, value >> 16);
}

} // namespace

FtdiSimTarsilStreamer::Ptr FtdiSimTarsilStreamer::create(Family family,
                                                         const FtdiSimTarsilCommands::Ptr& commands)
{
    return Ptr(new FtdiSimTarsilStreamer(family, commands));
}

FtdiSimTarsilStreamer::FtdiSimTarsilStreamer(Family family, const FtdiSimTarsilCommands::Ptr& commands)
    : m_family(family),
      m_commands(commands),
      m_inputs(FtdiSimTarsilInputs::create(family == TarsilI ? FtdiSimTarsilInputs::TarsilI
                                                              : FtdiSimTarsilInputs::TarsilII,
                                            commands))
{
    // Five entries to begin with: 4000, 8000, 12000, 16000 and 20000 ticks.
    for (quint32 i = 1; i <= 5; ++i)
        m_ticks << i * 4000u;
    // Comes last, since the worker uses members declared after m_thread, which must be built by
    // then.
    m_thread = std::thread([this] { work(); });
}

FtdiSimTarsilStreamer::~FtdiSimTarsilStreamer()
{
    shutdown();
}

void FtdiSimTarsilStreamer::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Called from the streaming thread itself, this only sets the quit flag, as a thread cannot
    // join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void FtdiSimTarsilStreamer::install(const boost::shared_ptr<FtdiSimPacketInstrument>& instrument)
{
    m_instrument = instrument;
    // The handlers only look the streamer up: its owner decides when it ends, and the
    // instrument going away (even from the streaming thread) never destroys it.
    const std::weak_ptr<FtdiSimTarsilStreamer> weak = shared_from_this();
    typedef FtdiSimPacketInstrument::Request Request;
    typedef FtdiSimPacketInstrument::Reply Reply;
    // The kinds are 0 for a sampling start, 1 for a stopwatch start and 2 for a stop; only the
    // stop's command code depends on the family.
    auto handler = [weak](int kind) {
        return [weak, kind](const Request& request) {
            const Ptr self = weak.lock();
            if (!self)
                return Reply::answer(QByteArray(), StatusNotRecognised);
            return kind == 2 ? self->handleStop() : self->handleStart(request, kind == 1);
        };
    };
    instrument->setHandler(StartSampling, handler(0));
    instrument->setHandler(StartStopwatch, handler(1));
    instrument->setHandler(m_family == TarsilI ? Tarsil1Stop : Tarsil2Stop, handler(2));
    instrument->addPowerLossHandler([weak] {
        if (const Ptr self = weak.lock())
            self->powerLost();
    });
}

void FtdiSimTarsilStreamer::powerLost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A run accepted but not yet taken over by the worker must go too, or it would begin after
        // the power loss.
        m_runPending = false;
        m_running = false;
        m_stopRequested = false;
    }
    m_wake.notify_all();
}

void FtdiSimTarsilStreamer::setSampleSource(const SampleSource& source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = source;
}

void FtdiSimTarsilStreamer::setSamplesPerPacket(int samples)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // At least one: with zero, a packet would neither advance the index nor span any time, and the
    // run would never reach its end.
    m_samplesPerPacket = std::max(1, samples);
}

void FtdiSimTarsilStreamer::setOffsetSums(qint32 adc1, qint32 adc2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set the sums before the start: a run's source is made with the sums held then, while each
    // offset packet reads the current ones.
    m_offsets = true;
    m_offset1 = adc1;
    m_offset2 = adc2;
}

void FtdiSimTarsilStreamer::setStopwatchTicks(const QVector<quint32>& ticks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ticks = ticks;
}

bool FtdiSimTarsilStreamer::pushTrip(bool withEndFlag)
{
    const boost::shared_ptr<FtdiSimPacketInstrument> instrument = m_instrument.lock();
    // Pushed without a run number, so it goes out whether or not a run streams. The end flag only
    // goes into the packet; the worker's run is not touched.
    return instrument && push(QByteArray(1, char(FlagTrip | (withEndFlag ? FlagEnd : 0))), instrument->powerCycle());
}

int FtdiSimTarsilStreamer::runsStarted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runsStarted;
}

int FtdiSimTarsilStreamer::passesCompleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passesCompleted;
}

bool FtdiSimTarsilStreamer::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pending flag covers the time between the answer to a start and the moment the worker
    // takes the run over.
    return m_running || m_runPending;
}

FtdiSimPacketInstrument::Reply
FtdiSimTarsilStreamer::handleStart(const FtdiSimPacketInstrument::Request& request, bool stopwatch)
{
    typedef FtdiSimPacketInstrument::Reply Reply;
    const quint8 readCommand = stopwatch ? ReadStopwatch : ReadSampling;
    // The stored block gives the expected length. A refused start changes nothing, so a run
    // already streaming goes on.
    if (request.payload.size() != m_commands->block(readCommand).size())
        return Reply::answer(QByteArray(), StatusNotRecognised);
    m_commands->setBlock(readCommand, request.payload);

    Run run;
    run.stopwatch = stopwatch;
    // A stopwatch run needs none of this: its entries come from m_ticks, and its source stays
    // empty.
    if (!stopwatch) {
        if (m_family == TarsilI) {
            const Tarsil_I_DriverSampling sampling(request.payload);
            run.sources = variantToInt(sampling.value(Tarsil_I_DriverSampling::SampleSources));
            run.sampleCount = variantToInt(sampling.value(Tarsil_I_DriverSampling::SampleCount));
            run.period = sampling.samplePeriodSeconds();
        } else {
            const Tarsil_II_DriverSampling sampling(request.payload);
            run.sources = variantToInt(sampling.value(Tarsil_II_DriverSampling::SampleSources));
            run.sampleCount = variantToInt(sampling.value(Tarsil_II_DriverSampling::SampleCount));
            run.period = sampling.samplePeriodSeconds();
            run.loop = sampling.value(Tarsil_II_DriverSampling::HardwareLoop).toBool();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!stopwatch) {
            const qint32 sums[2] = {m_offset1, m_offset2};
            // Chosen once per run, so a later setSampleSource() leaves this run alone. Without
            // offset sums the null pointer leaves the zero offsets to the calibration block.
            run.source = m_source ? m_source
                                  : m_inputs->runSource(request.payload, FtdiSimBus::clockMs(),
                                                        m_family == TarsilII && m_offsets ? sums : nullptr);
        }
        m_pending = run;
        m_runPending = true;
        // A stop still waiting was meant for the run before and must not end this one.
        m_stopRequested = false;
        // From here on push() refuses packets made for earlier runs, so a run replaced by a new
        // start gets no end packet.
        ++m_runsStarted;
    }
    m_wake.notify_all();
    return Reply::answer();
}

FtdiSimPacketInstrument::Reply FtdiSimTarsilStreamer::handleStop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A run the worker has not taken over yet is dropped without a packet; only a streaming
        // one gets an end packet.
        m_runPending = false;
        if (m_running)
            m_stopRequested = true;
    }
    m_wake.notify_all();
    return FtdiSimPacketInstrument::Reply::answer();
}

void FtdiSimTarsilStreamer::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Run run;
    while (!m_quit) {
        if (m_runPending) {
            // The worker goes on with its own copy, so the index and offsetSent change without
            // touching m_pending. A start during a run simply replaces the copy here.
            run = m_pending;
            m_runPending = false;
            m_running = true;
        }
        if (!m_running) {
            m_wake.wait(lock);
            continue;
        }
        QByteArray packet;
        double seconds = 0.0;
        bool passEnded = false;
        // Made while the instrument has its power: a loss of power after this drops it.
        const boost::shared_ptr<FtdiSimPacketInstrument> instrument = m_instrument.lock();
        const quint64 powerCycle = instrument ? instrument->powerCycle() : 0;
        // Read without letting go of the lock since the pending run was taken, so the number
        // belongs to the run in hand.
        const int runNumber = m_runsStarted;
        if (m_stopRequested) {
            m_stopRequested = false;
            m_running = false;
            packet = endPacket();
        } else {
            packet = nextPacket(run, &seconds, &passEnded);
            if (passEnded) {
                ++m_passesCompleted;
                // A looping run starts over at sample 0 and opens the next pass with its offset
                // packet again, if sums are set. Any other run ends here, its last packet already
                // carrying the end flag.
                if (run.loop && !run.stopwatch) {
                    run.index = 0;
                    run.offsetSent = false;
                } else {
                    m_running = false;
                }
            }
        }
        // The handlers take m_mutex with the bus locked; holding it while the push waits for the
        // bus would deadlock.
        lock.unlock();
        push(packet, powerCycle, runNumber);
        lock.lock();
        // Offset and end packets span no time, so the worker goes on at once. Otherwise it waits
        // after the packet: 16 samples at 1 ms make 16000 microseconds.
        if (seconds > 0.0) {
            const auto wait = std::chrono::microseconds(qint64(seconds * 1e6));
            // A new run cuts the wait short as well, so it need not sit out the old run's packet
            // time.
            m_wake.wait_for(lock, wait, [this] { return m_quit || m_stopRequested || m_runPending; });
        }
    }
}

QByteArray FtdiSimTarsilStreamer::nextPacket(Run& run, double* seconds, bool* passEnded)
{
    return m_family == TarsilI ? tarsil1Packet(run, seconds, passEnded)
                               : tarsil2Packet(run, seconds, passEnded);
}

QByteArray FtdiSimTarsilStreamer::tarsil1Packet(Run& run, double* seconds, bool* passEnded)
{
    QByteArray packet;
    if (run.stopwatch) {
        // The first byte counts 16-bit words, two per entry, so 127 entries (254) are the most it
        // can hold. The five default entries give the header 10, 1 and 20 bytes of ticks.
        const int count = std::min(std::min(m_samplesPerPacket, 127), m_ticks.size() - run.index);
        packet.append(char(count * 2));
        const bool last = run.index + count >= m_ticks.size();
        packet.append(char(last ? 1 : 0));
        for (int i = 0; i < count; ++i)
            appendLong(packet, m_ticks[run.index + i]);
        run.index += count;
        *passEnded = last;
        *seconds = StopwatchPacketSeconds;
        return packet;
    }
    QVector<int> keys;
    if (run.sources & 1)
        keys << 1;
    if (run.sources & 2)
        keys << 2;
    // Keys 4 and 16 share one place in the packet, and 16 wins when both are set: sources 31 gives
    // the order 1, 2, 16, 8.
    if (run.sources & (4 | 16))
        keys << ((run.sources & 16) ? 16 : 4);
    if (run.sources & 8)
        keys << 8;
    // The word count must fit one byte: three sources allow 85 samples each (255 words), four
    // allow 63 (252 words).
    const int perPacket = keys.isEmpty() ? 0 : std::min(m_samplesPerPacket, 255 / int(keys.size()));
    const int count = std::min(perPacket, std::max(0, run.sampleCount - run.index));
    // Without sources the run ends with a single empty packet. With 40 samples at 16 per packet,
    // the packets hold 16, 16 and 8, and the third is the last.
    const bool last = keys.isEmpty() || run.index + count >= run.sampleCount;
    packet.append(char(count * keys.size()));
    packet.append(char(last ? 1 : 0));
    // Grouped by source: all samples of one key, then all of the next.
    for (int key : keys) {
        for (int i = 0; i < count; ++i)
            appendWord(packet, run.source(key, run.index + i));
    }
    run.index += count;
    *passEnded = last;
    *seconds = count * run.period;
    return packet;
}

QByteArray FtdiSimTarsilStreamer::tarsil2Packet(Run& run, double* seconds, bool* passEnded)
{
    QByteArray packet;
    if (run.stopwatch) {
        // No count goes into this format, so no byte limits the entries; the packet is the flag
        // byte and four bytes per entry.
        const int count = std::min(m_samplesPerPacket, m_ticks.size() - run.index);
        const bool last = run.index + count >= m_ticks.size();
        packet.append(char(last ? FlagEnd : 0));
        for (int i = 0; i < count; ++i)
            appendLong(packet, m_ticks[run.index + i]);
        run.index += count;
        *passEnded = last;
        *seconds = StopwatchPacketSeconds;
        return packet;
    }
    // Nine bytes, sent before the first sample. The index stays put and seconds stays 0, so the
    // samples follow without a wait.
    if (m_offsets && !run.offsetSent) {
        run.offsetSent = true;
        packet.append(char(FlagOffset));
        appendLong(packet, quint32(m_offset1));
        appendLong(packet, quint32(m_offset2));
        return packet;
    }
    QVector<int> keys;
    // The list fixes the order of the sources within each sample; other bits of the setting are
    // ignored.
    for (int key : {1, 2, 16, 64}) {
        if (run.sources & key)
            keys << key;
    }
    const int count = keys.isEmpty() ? 0
                                     : std::min(m_samplesPerPacket,
                                                std::max(0, run.sampleCount - run.index));
    const bool last = keys.isEmpty() || run.index + count >= run.sampleCount;
    quint8 flags = last ? FlagEnd : 0;
    // The last packet of a looping pass carries both flags, 0x09, while a run that is over has
    // 0x01 alone.
    if (last && run.loop)
        flags |= FlagLoop;
    packet.append(char(flags));
    // Grouped by sample, unlike the Tarsil I: one value of each key, then the next sample. With
    // keys 1, 2 and 64 a sample takes 8 bytes, so 16 samples make a packet of 129 bytes.
    for (int i = 0; i < count; ++i) {
        for (int key : keys) {
            const quint32 value = run.source(key, run.index + i);
            if (key == 64)
                appendLong(packet, value);
            else
                appendWord(packet, value);
        }
    }
    run.index += count;
    *passEnded = last;
    *seconds = count * run.period;
    return packet;
}

QByteArray FtdiSimTarsilStreamer::endPacket() const
{
    // The length is given because the first byte, a word count of 0, would otherwise end the
    // string.
    if (m_family == TarsilI)
        return QByteArray("\x00\x01", 2);
    return QByteArray(1, char(FlagEnd));
}

bool FtdiSimTarsilStreamer::push(const QByteArray& payload, quint64 powerCycle, int run)
{
    const boost::shared_ptr<FtdiSimPacketInstrument> instrument = m_instrument.lock();
    if (!instrument)
        return false;
    typedef FtdiSimPacketInstrument P;
    // Asked with the bus lock held, under which a start is handled and answered.
    const auto stillDue = [this, run] {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A negative number marks a packet tied to no run, which is due whatever has started
        // since.
        return run < 0 || m_runsStarted == run;
    };
    return instrument->pushWhilePowered(
        payload.size() <= 255 ? P::shortStreamPacket(payload) : P::doubledStreamPacket(payload), powerCycle, stillDue);
}
