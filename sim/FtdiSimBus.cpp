/*
 * Stands in for the FTDI driver with a bus of simulated chips held in memory. plug() makes chips
 * and channels, open() turns a channel into a handle, and the device calls then go through enter()
 * or enterData(), which log the call, apply a planned fault and find the channel. Written bytes go
 * to the channel's model; received ones are brought up to date by poll() and handed out by read().
 * Blocking calls sleep on an arrival counter with m_mutex released. All buses share one clock,
 * which can be held and stepped.
 */
#include "sim/FtdiSimBus.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

namespace {
// The line's clock: the machine's monotonic clock, less the time it was held, plus the steps.
struct BusClock
{
    BusClock() { machine.start(); }
    qint64 machineUs() const { return machine.nsecsElapsed() / 1000; }
    qint64 nowUs() const { return held ? heldUs : machineUs() - behindUs; }

    QElapsedTimer machine;
    // Let go before noteArrivalOnEveryBus() is called, so it is not held while the bus list's
    // mutex is taken.
    std::mutex mutex;
    bool held = false;
    qint64 heldUs = 0;   // where it stands while held
    qint64 behindUs = 0; // how far it is behind the machine's clock (negative: ahead)
    // The bus that called holdClock() last. Its destructor lifts the hold, so a bus that ends does
    // not leave the clock standing still for the others.
    const FtdiSimBus* holder = nullptr;
};

// Both live as long as the process: a bus may end after the statics (a test's global).
BusClock& busClock()
{
    static BusClock* clock = new BusClock;
    return *clock;
}

// Every bus that lives, so that a move of the clock wakes the waits on each.
struct LiveBuses
{
    // Held through the whole walk in noteArrivalOnEveryBus(). A bus takes itself out under the
    // same mutex at the start of its destructor, so the walk meets no bus whose members are gone.
    std::mutex mutex;
    std::set<FtdiSimBus*> buses;
};

LiveBuses& liveBuses()
{
    static LiveBuses* live = new LiveBuses;
    return *live;
}

// Pads to two digits, so 0xb is logged as 0x0b; a wider value is written in full.
QString hex2(unsigned v)
{
    return QStringLiteral("0x%1").arg(v, 2, 16, QLatin1Char('0'));
}

QString hex4(unsigned v)
{
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0'));
}

// Fills a fixed text field: with a size of 16, a text of 20 characters keeps its first 15. The
// zeros written first supply the terminator and clear the rest. The size has to be at least 1.
void copyString(char* target, int size, const QString& text)
{
    const QByteArray bytes = text.toLatin1().left(size - 1);
    std::memset(target, 0, size);
    std::memcpy(target, bytes.constData(), bytes.size());
}
}

// The mutex is recursive because locked methods call others that lock again, as shortRead() does
// with channel(), and because models are called with it held.
FtdiSimBus::FtdiSimBus() : m_mutex(new QRecursiveMutex)
{
    // The first use creates and starts the clock, so time counts from the first bus at the latest.
    busClock();
    LiveBuses& live = liveBuses();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.buses.insert(this);
}

// Leaves the shared list first, then gives up a clock this bus held and wakes the remaining buses,
// since a wait on a held clock sets no alarm for its due time. Handles left open are deleted
// without calling closed() on the models.
FtdiSimBus::~FtdiSimBus()
{
    {
        LiveBuses& live = liveBuses();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.buses.erase(this);
    }
    {
        BusClock& clock = busClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (clock.held && clock.holder == this) {
            clock.behindUs = clock.machineUs() - clock.heldUs;
            clock.held = false;
            clock.holder = nullptr;
        }
    }
    noteArrivalOnEveryBus();
    for (OpenHandle* h : qAsConst(m_handles))
        delete h;
}

// The returned pointer gives the caller the simulator's own methods, such as plug(), while the
// program under it goes through FtdiBackend.
FtdiSimBusPtr FtdiSimBus::install()
{
    FtdiSimBusPtr bus(new FtdiSimBus());
    FtdiBackend::setInstance(bus);
    return bus;
}

qint64 FtdiSimBus::nowMs() const
{
    return clockMs();
}

qint64 FtdiSimBus::clockMs()
{
    return clockUs() / 1000;
}

qint64 FtdiSimBus::clockUs()
{
    BusClock& clock = busClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    return clock.nowUs();
}

// A second hold leaves the time where it stands and just makes the calling bus the holder.
void FtdiSimBus::holdClock()
{
    {
        BusClock& clock = busClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (!clock.held) {
            // Read before held is set, because nowUs() would otherwise return the old heldUs.
            clock.heldUs = clock.nowUs();
            clock.held = true;
        }
        clock.holder = this;
    }
    noteArrivalOnEveryBus(); // a wait for a time now looks at the held clock
}

// Moves the time forward whether the clock is held or runs; zero and negative steps are ignored.
// On a running clock a step of 2000 lowers behindUs from 0 to -2000, which puts the bus clock 2000
// us ahead of the machine's.
void FtdiSimBus::stepClock(qint64 microseconds)
{
    if (microseconds <= 0)
        return;
    {
        BusClock& clock = busClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (clock.held)
            clock.heldUs += microseconds;
        else
            clock.behindUs -= microseconds;
    }
    noteArrivalOnEveryBus();
}

// Ends the hold whichever bus set it. The waits are woken because they slept through the hold
// without regard to their due time.
void FtdiSimBus::releaseClock()
{
    {
        BusClock& clock = busClock();
        std::lock_guard<std::mutex> lock(clock.mutex);
        if (!clock.held)
            return;
        // With the machine at 9000 us and the clock held at 4000 us, behindUs becomes 5000 and the
        // time goes on from 4000 us without a jump.
        clock.behindUs = clock.machineUs() - clock.heldUs;
        clock.held = false;
        clock.holder = nullptr;
    }
    noteArrivalOnEveryBus();
}

bool FtdiSimBus::isClockHeld()
{
    BusClock& clock = busClock();
    std::lock_guard<std::mutex> lock(clock.mutex);
    return clock.held;
}

// The clock is common to the buses, so a change concerns the waits on each. noteArrival() does not
// take m_mutex, so a bus busy in a call does not hold up the walk.
void FtdiSimBus::noteArrivalOnEveryBus()
{
    LiveBuses& live = liveBuses();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (FtdiSimBus* bus : live.buses)
        bus->noteArrival();
}

// Finds unplugged chips too: entries stay in m_chips, and plugged tells whether the chip is on the
// bus. The pointer leads into the map, so use it under m_mutex.
FtdiSimBus::ChipState* FtdiSimBus::chipState(int chipId)
{
    auto it = m_chips.find(chipId);
    return it == m_chips.end() ? nullptr : &it.value();
}

const FtdiSimBus::ChipState* FtdiSimBus::chipState(int chipId) const
{
    auto it = m_chips.constFind(chipId);
    return it == m_chips.constEnd() ? nullptr : &it.value();
}

// Takes one or two channels, two only on a Chip2232H, and returns the new id. A bad channel count,
// a location with any of its low four bits set or one already in use gives -1. Location 0 asks for
// a free one.
int FtdiSimBus::plug(const FtdiSimChip& chip)
{
    QMutexLocker lock(m_mutex.get());
    if (chip.channels.isEmpty() || chip.channels.count() > 2)
        return -1;
    if (chip.channels.count() == 2 && chip.chipType != Ftdi::Chip2232H)
        return -1;
    // getDeviceInfoList() adds 1 or 2 to the location of a two-channel chip, so the last hex digit
    // has to be free.
    if (chip.locationId & 0xFu)
        return -1;

    // Location ids are unique per chip, so a single-channel chip never shares its key with a
    // two-channel chip's masked key.
    quint32 location = chip.locationId;
    if (location == 0) {
        location = 0x1000;
        bool taken = true;
        while (taken) {
            taken = false;
            // The search starts over after a step, because the new value may belong to a chip
            // already passed. With 0x1000 and 0x1010 in use the result is 0x1020. Unplugged chips
            // keep their location and count as well.
            for (const ChipState& c : qAsConst(m_chips)) {
                if (c.chip.locationId == location) {
                    taken = true;
                    location += 0x10;
                    break;
                }
            }
        }
    } else {
        for (const ChipState& c : qAsConst(m_chips)) {
            if (c.chip.locationId == location)
                return -1;
        }
    }

    const int id = m_nextChipId++;
    ChipState state;
    state.chip = chip;
    state.chip.locationId = location;
    for (int i = 0; i < chip.channels.count(); ++i) {
        FtdiSimChannelPtr channel(new FtdiSimChannel(this, m_mutex));
        channel->m_chipId = id;
        channel->m_channelIndex = i;
        channel->m_chipType = chip.chipType;
        channel->m_serialNumber = chip.channels[i].serialNumber;
        channel->m_description = chip.channels[i].description;
        channel->m_model = chip.channels[i].model;
        state.channels.append(channel);
    }
    m_chips.insert(id, state);
    // listedChannels() walks m_order, so the new channels come last and the open() indexes of the
    // others stay as they were.
    m_order.append(id);
    return id;
}

// State, channels and handles stay: calls on an old handle fail with IoError until it is closed or
// the chip comes back, and replug() can use the same id. An unknown or already unplugged id is
// ignored.
void FtdiSimBus::unplug(int chipId)
{
    QMutexLocker lock(m_mutex.get());
    ChipState* c = chipState(chipId);
    if (!c || !c->plugged)
        return;
    // Set before the models are told, so a bus call made from unplugged() already sees the chip
    // gone.
    c->plugged = false;
    m_order.removeAll(chipId);
    for (const FtdiSimChannelPtr& ch : qAsConst(c->channels)) {
        if (ch->m_model)
            ch->m_model->unplugged(*ch);
    }
    noteArrival(); // waits on its handles end with the failure
}

// Brings the chip back as a new arrival: old handles are deleted, what its channels had queued is
// cleared, the location changes and the chip goes to the end of the list. Its id, channel objects
// and models stay. Returns false for an unknown id or a chip still plugged in.
bool FtdiSimBus::replug(int chipId)
{
    QMutexLocker lock(m_mutex.get());
    ChipState* c = chipState(chipId);
    if (!c || c->plugged)
        return false;
    for (auto it = m_handles.begin(); it != m_handles.end();) {
        if (it.value()->chipId == chipId) {
            // From here on the old handle gives InvalidHandle instead of IoError.
            delete it.value();
            it = m_handles.erase(it);
        } else {
            ++it;
        }
    }
    for (const FtdiSimChannelPtr& ch : qAsConst(c->channels)) {
        ch->m_open = false;
        ch->clearReady();
        ch->m_chip.clear();
        ch->m_line.clear();
    }
    c->plugged = true;
    // Takes the next free place after the old one: from 0x1000, with 0x1010 in use, the chip moves
    // to 0x1020.
    quint32 location = c->chip.locationId;
    for (bool taken = true; taken;) {
        location += 0x10;
        taken = false;
        for (const ChipState& other : qAsConst(m_chips))
            taken = taken || other.chip.locationId == location;
    }
    c->chip.locationId = location;
    m_order.append(chipId);
    noteArrival(); // waits on its old handles end with the failure
    return true;
}

void FtdiSimBus::unplugAll()
{
    QMutexLocker lock(m_mutex.get());
    // unplug() takes ids out of m_order, so the loop runs on a copy.
    const QVector<int> order = m_order;
    for (int id : order)
        unplug(id);
}

// Finds channels of unplugged chips as well. An unknown chip or index gives a null pointer, which
// shortRead() and shortWrite() test for.
FtdiSimChannelPtr FtdiSimBus::channel(int chipId, int channelIndex) const
{
    QMutexLocker lock(m_mutex.get());
    const ChipState* c = chipState(chipId);
    if (!c || channelIndex < 0 || channelIndex >= c->channels.count())
        return FtdiSimChannelPtr();
    return c->channels[channelIndex];
}

// Returns a copy with the current location and EEPROM contents; an unknown id gives a default
// chip.
FtdiSimChip FtdiSimBus::chip(int chipId) const
{
    QMutexLocker lock(m_mutex.get());
    const ChipState* c = chipState(chipId);
    return c ? c->chip : FtdiSimChip();
}

// The base location without the channel's offset. 0 means an unknown id, as plug() replaces a
// location of 0.
quint32 FtdiSimBus::locationId(int chipId) const
{
    QMutexLocker lock(m_mutex.get());
    const ChipState* c = chipState(chipId);
    return c ? c->chip.locationId : 0;
}

// Constants set inside the class still need these definitions before C++17 if a reference is bound
// to them.
const int FtdiSimBus::DataLogSize;
const int FtdiSimBus::SetupLogSize;

// Data calls are logged as numbers and become text here, when the log is read, so frequent polling
// builds no strings.
QString FtdiSimBus::dataText(const DataEntry& e)
{
    switch (e.call) {
    case QueueStatusCall: return QStringLiteral("getQueueStatus");
    case StatusCall: return QStringLiteral("getStatus");
    case WaitCall: return QStringLiteral("waitForReceive");
    case ReadCall: return QStringLiteral("read(%1)").arg(e.count);
    case WriteCall: return QStringLiteral("write(%1)").arg(e.count);
    case ListCall: return QStringLiteral("createDeviceInfoList");
    case ListInfoCall: return QStringLiteral("getDeviceInfoList(%1)").arg(e.count);
    }
    return QString();
}

// Merges the two logs into one list in call order. Both are sorted by serial, drawn from one
// counter, so it is enough to compare their oldest remaining entries. Entries logged with chip -1,
// such as listings and unknown handles, do not show in the log of a real chip's channel.
QStringList FtdiSimBus::logTexts(bool oneChannel, int chipId, int channelIndex) const
{
    QMutexLocker lock(m_mutex.get());
    QStringList list;
    list.reserve(int(m_log.size() + m_dataLogCount));
    const size_t size = m_dataLog.size();
    // Index of the oldest entry. In a ring of 8 with the next slot at 3, 3 entries give (3+8-3)%8
    // = 0, and 8 entries give 3, the slot to be overwritten next. Adding the size first keeps the
    // unsigned sum from wrapping; qMax avoids a division by zero before the ring is allocated.
    size_t data = (m_dataLogNext + size - m_dataLogCount) % qMax<size_t>(size, 1);
    size_t dataLeft = m_dataLogCount;
    auto setup = m_log.cbegin();
    const auto mine = [&](int chip, int channel) {
        return !oneChannel || (chip == chipId && channel == channelIndex);
    };
    while (dataLeft > 0 || setup != m_log.cend()) {
        const bool takeData = dataLeft > 0
                              && (setup == m_log.cend() || m_dataLog[data].serial < setup->serial);
        if (takeData) {
            const DataEntry& e = m_dataLog[data];
            if (mine(e.chipId, e.channelIndex))
                list.append(dataText(e));
            data = (data + 1) % size;
            --dataLeft;
        } else {
            if (mine(setup->chipId, setup->channelIndex))
                list.append(setup->text);
            ++setup;
        }
    }
    return list;
}

QStringList FtdiSimBus::callLog() const
{
    return logTexts(false, 0, 0);
}

QStringList FtdiSimBus::callLog(int chipId, int channelIndex) const
{
    return logTexts(true, chipId, channelIndex);
}

// The ring keeps its memory and the serials run on; slots outside m_dataLogCount are not read.
void FtdiSimBus::clearCallLog()
{
    QMutexLocker lock(m_mutex.get());
    m_log.clear();
    m_dataLogNext = 0;
    m_dataLogCount = 0;
}

// Queues a fault for the next calls of that name. The name has to be the one the call passes to
// takeFault(), without arguments: "read", not "read(5)". A negative chipId matches calls on any
// chip.
void FtdiSimBus::failCall(const QString& call, Ftdi::Status status, int times, int chipId)
{
    QMutexLocker lock(m_mutex.get());
    Fault f;
    f.call = call;
    f.status = status;
    f.times = times;
    f.chipId = chipId;
    m_faults.append(f);
}

// Limits the next read. Negative values become 0 because -1 in the field means no limit; with 0
// the read returns at once with no bytes.
void FtdiSimBus::shortRead(int chipId, int channelIndex, int maxBytes)
{
    QMutexLocker lock(m_mutex.get());
    if (FtdiSimChannelPtr ch = channel(chipId, channelIndex))
        ch->m_shortReadLimit = qMax(0, maxBytes);
}

void FtdiSimBus::shortWrite(int chipId, int channelIndex, int maxBytes)
{
    QMutexLocker lock(m_mutex.get());
    if (FtdiSimChannelPtr ch = channel(chipId, channelIndex))
        ch->m_shortWriteLimit = qMax(0, maxBytes);
}

// Also lifts short limits not yet used, on unplugged chips too.
void FtdiSimBus::clearFaults()
{
    QMutexLocker lock(m_mutex.get());
    m_faults.clear();
    for (const ChipState& c : qAsConst(m_chips)) {
        for (const FtdiSimChannelPtr& ch : c.channels) {
            ch->m_shortReadLimit = -1;
            ch->m_shortWriteLimit = -1;
        }
    }
}

// Setup calls have a log of their own, so a flood of data calls cannot push them out. Beyond
// SetupLogSize the oldest entry goes.
void FtdiSimBus::log(int chipId, int channelIndex, const QString& text)
{
    LogEntry e;
    e.serial = m_logSerial++;
    e.chipId = chipId;
    e.channelIndex = channelIndex;
    e.text = text;
    m_log.push_back(e);
    if (m_log.size() > size_t(SetupLogSize))
        m_log.pop_front();
}

// Once the ring is full the oldest entry is overwritten and m_dataLogCount stays at the ring's
// size. The memory is taken at the first data call.
void FtdiSimBus::logData(int chipId, int channelIndex, DataCall call, quint32 count)
{
    if (m_dataLog.empty())
        m_dataLog.resize(size_t(DataLogSize));
    DataEntry& e = m_dataLog[m_dataLogNext];
    e.serial = m_logSerial++;
    e.chipId = chipId;
    e.channelIndex = channelIndex;
    e.call = call;
    e.count = count;
    m_dataLogNext = (m_dataLogNext + 1) % m_dataLog.size();
    m_dataLogCount = qMin(m_dataLogCount + 1, m_dataLog.size());
}

// The first match in the order of failCall() wins and loses one of its times: with 2 it is gone
// after two calls, and 0 or less acts as 1. List calls pass chip -1, so a fault set for one chip
// does not meet them.
bool FtdiSimBus::takeFault(const QString& call, int chipId, Ftdi::Status* status)
{
    for (int i = 0; i < m_faults.count(); ++i) {
        Fault& f = m_faults[i];
        if (f.call == call && (f.chipId < 0 || f.chipId == chipId)) {
            *status = f.status;
            // f refers into the list, so the status had to be copied before the entry is removed.
            if (--f.times <= 0)
                m_faults.removeAt(i);
            return true;
        }
    }
    return false;
}

// Common start of the setup calls; the caller holds m_mutex. Logging comes first, so failed calls
// appear in the log too. The fault is tested before the plug, so it is used up even on an
// unplugged chip. *channel is set with Ok only.
Ftdi::Status FtdiSimBus::enter(Ftdi::Handle handle, const QString& call, const QString& text,
                               FtdiSimChannelPtr* channel)
{
    OpenHandle* h = m_handles.value(handle);
    if (!h) {
        log(-1, 0, text);
        return Ftdi::InvalidHandle;
    }
    log(h->chipId, h->channelIndex, text);
    Ftdi::Status status = Ftdi::Ok;
    if (takeFault(call, h->chipId, &status))
        return status;
    const ChipState* c = chipState(h->chipId);
    if (!c || !c->plugged)
        return Ftdi::IoError;
    *channel = c->channels[h->channelIndex];
    return Ftdi::Ok;
}

// The same steps as enter() for calls that may come in great number: the log entry holds numbers,
// and the fault search is skipped while no fault is set.
Ftdi::Status FtdiSimBus::enterData(Ftdi::Handle handle, DataCall call, quint32 count,
                                   FtdiSimChannelPtr* channel)
{
    // Indexed by DataCall, so the order has to follow the enum's values.
    static const QString names[] = { QStringLiteral("getQueueStatus"), QStringLiteral("getStatus"),
                                      QStringLiteral("waitForReceive"), QStringLiteral("read"),
                                      QStringLiteral("write"), QStringLiteral("createDeviceInfoList"),
                                      QStringLiteral("getDeviceInfoList") };
    OpenHandle* h = m_handles.value(handle);
    if (!h) {
        logData(-1, 0, call, count);
        return Ftdi::InvalidHandle;
    }
    logData(h->chipId, h->channelIndex, call, count);
    Ftdi::Status status = Ftdi::Ok;
    if (!m_faults.isEmpty() && takeFault(names[call], h->chipId, &status))
        return status;
    const ChipState* c = chipState(h->chipId);
    if (!c || !c->plugged)
        return Ftdi::IoError;
    *channel = c->channels[h->channelIndex];
    return Ftdi::Ok;
}

// A position in this list is the index open() takes. Ids in m_order are in m_chips as well, which
// is why the result of chipState() is not tested.
QVector<FtdiSimChannelPtr> FtdiSimBus::listedChannels() const
{
    QVector<FtdiSimChannelPtr> list;
    for (int id : m_order) {
        const ChipState* c = chipState(id);
        for (const FtdiSimChannelPtr& ch : c->channels)
            list.append(ch);
    }
    return list;
}

// Freezes the list that getDeviceInfoList() reports. On a fault the former snapshot and *count
// stay as they were.
Ftdi::Status FtdiSimBus::createDeviceInfoList(quint32* count)
{
    QMutexLocker lock(m_mutex.get());
    logData(-1, 0, ListCall, 0);
    Ftdi::Status status = Ftdi::Ok;
    if (takeFault(QStringLiteral("createDeviceInfoList"), -1, &status))
        return status;
    m_listSnapshot = listedChannels();
    *count = quint32(m_listSnapshot.count());
    return Ftdi::Ok;
}

// *count is the room in nodes on entry and the number filled on return. The snapshot decides which
// channels appear, but the open flag and location are read now. Before the first
// createDeviceInfoList() the count becomes 0.
Ftdi::Status FtdiSimBus::getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count)
{
    QMutexLocker lock(m_mutex.get());
    logData(-1, 0, ListInfoCall, *count);
    Ftdi::Status status = Ftdi::Ok;
    if (takeFault(QStringLiteral("getDeviceInfoList"), -1, &status))
        return status;
    const quint32 n = qMin(*count, quint32(m_listSnapshot.count()));
    for (quint32 i = 0; i < n; ++i) {
        const FtdiSimChannelPtr& ch = m_listSnapshot[int(i)];
        // Found even if the chip was unplugged after the snapshot, as its entry stays in m_chips.
        const ChipState* c = chipState(ch->m_chipId);
        Ftdi::DeviceListNode& node = nodes[i];
        node.flags = ch->m_open ? 1 : 0;
        node.type = c->chip.chipType;
        node.id = c->chip.usbId;
        // A two-channel chip at 0x1000 shows its channels as 0x1001 and 0x1002; a single-channel
        // chip shows 0x1000 itself.
        node.locId = c->chip.channels.count() == 2
                         ? c->chip.locationId + 1 + quint32(ch->m_channelIndex)
                         : c->chip.locationId;
        copyString(node.serialNumber, sizeof(node.serialNumber), ch->m_serialNumber);
        copyString(node.description, sizeof(node.description), ch->m_description);
        node.handle = nullptr;
    }
    *count = n;
    return Ftdi::Ok;
}

// The index counts the channels plugged in now, not those of the last snapshot. A channel has one
// handle at a time, and a second open gets DeviceNotOpened.
Ftdi::Status FtdiSimBus::open(int index, Ftdi::Handle* handle, QString* detail)
{
    Q_UNUSED(detail);
    QMutexLocker lock(m_mutex.get());
    const QVector<FtdiSimChannelPtr> list = listedChannels();
    const QString text = QStringLiteral("open(%1)").arg(index);
    if (index < 0 || index >= list.count()) {
        log(-1, 0, text);
        return Ftdi::DeviceNotFound;
    }
    const FtdiSimChannelPtr ch = list[index];
    log(ch->m_chipId, ch->m_channelIndex, text);
    Ftdi::Status status = Ftdi::Ok;
    if (takeFault(QStringLiteral("open"), ch->m_chipId, &status))
        return status;
    if (ch->m_open)
        return Ftdi::DeviceNotOpened;
    OpenHandle* h = new OpenHandle;
    h->chipId = ch->m_chipId;
    h->channelIndex = ch->m_channelIndex;
    // The handle is the object's address. Calls look it up as a key before they use it, so a
    // closed handle is found missing rather than followed.
    m_handles.insert(h, h);
    ch->m_open = true;
    *handle = h;
    // Told last, when the channel and the handle are in place.
    if (ch->m_model)
        ch->m_model->opened(*ch);
    return Ftdi::Ok;
}

// Works on an unplugged chip too, whose handles are still in the table, and its model is told as
// well.
Ftdi::Status FtdiSimBus::close(Ftdi::Handle handle)
{
    QMutexLocker lock(m_mutex.get());
    OpenHandle* h = m_handles.value(handle);
    if (!h) {
        log(-1, 0, QStringLiteral("close"));
        return Ftdi::InvalidHandle;
    }
    log(h->chipId, h->channelIndex, QStringLiteral("close"));
    // The handle is released whatever status a fault makes the call report.
    Ftdi::Status status = Ftdi::Ok;
    takeFault(QStringLiteral("close"), h->chipId, &status);
    m_handles.remove(handle);
    // Fetched before h is deleted, as the chip id is read from it.
    ChipState* c = chipState(h->chipId);
    delete h;
    noteArrival(); // waits on the handle end with the failure
    if (c) {
        for (const FtdiSimChannelPtr& ch : c->channels) {
            bool stillOpen = false;
            for (OpenHandle* other : qAsConst(m_handles)) {
                if (other->chipId == ch->m_chipId && other->channelIndex == ch->m_channelIndex)
                    stillOpen = true;
            }
            if (ch->m_open && !stillOpen) {
                ch->m_open = false;
                if (ch->m_model)
                    ch->m_model->closed(*ch);
            }
        }
    }
    return status;
}

// The four result pointers may be null. The strings are cut to 15 and 63 characters.
Ftdi::Status FtdiSimBus::getDeviceInfo(Ftdi::Handle handle, quint32* chipType, quint32* usbId,
                                       QByteArray* serialNumber, QByteArray* description)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("getDeviceInfo"), QStringLiteral("getDeviceInfo"), &ch);
    if (status != Ftdi::Ok)
        return status;
    const ChipState* c = chipState(ch->m_chipId);
    if (chipType)
        *chipType = c->chip.chipType;
    if (usbId)
        *usbId = c->chip.usbId;
    if (serialNumber)
        *serialNumber = ch->m_serialNumber.toLatin1().left(15);
    if (description)
        *description = ch->m_description.toLatin1().left(63);
    return Ftdi::Ok;
}

// The caller sets data->version, which is logged and handed back unchanged while the rest is
// replaced by the chip's contents. ChipX has its own pair of calls, eepromRead() and
// eepromProgram().
Ftdi::Status FtdiSimBus::eeRead(Ftdi::Handle handle, Ftdi::ProgramData* data)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enter(handle, QStringLiteral("eeRead"),
                                      QStringLiteral("eeRead(%1)").arg(data->version), &ch);
    if (status != Ftdi::Ok)
        return status;
    const ChipState* c = chipState(ch->m_chipId);
    if (c->chip.chipType == Ftdi::ChipX)
        return Ftdi::NotSupported;
    if (c->chip.eepromBlank)
        return Ftdi::EepromNotProgrammed;
    const quint32 version = data->version;
    *data = c->chip.eeprom;
    data->version = version;
    return Ftdi::Ok;
}

// Replaces the whole image and ends the blank state, so a later eeRead() finds contents. chip()
// shows them too.
Ftdi::Status FtdiSimBus::eeProgram(Ftdi::Handle handle, const Ftdi::ProgramData& data)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enter(handle, QStringLiteral("eeProgram"),
                                      QStringLiteral("eeProgram(%1)").arg(data.version), &ch);
    if (status != Ftdi::Ok)
        return status;
    ChipState* c = chipState(ch->m_chipId);
    if (c->chip.chipType == Ftdi::ChipX)
        return Ftdi::NotSupported;
    c->chip.eeprom = data;
    c->chip.eepromBlank = false;
    return Ftdi::Ok;
}

// The caller has to set data->deviceType to ChipX before the call, though the whole structure is
// then overwritten.
Ftdi::Status FtdiSimBus::eepromRead(Ftdi::Handle handle, Ftdi::XEeprom* data)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("eepromRead"), QStringLiteral("eepromRead"), &ch);
    if (status != Ftdi::Ok)
        return status;
    const ChipState* c = chipState(ch->m_chipId);
    if (c->chip.chipType != Ftdi::ChipX || data->deviceType != Ftdi::ChipX)
        return Ftdi::InvalidParameter;
    if (c->chip.eepromBlank)
        return Ftdi::EepromNotProgrammed;
    *data = c->chip.xEeprom;
    return Ftdi::Ok;
}

Ftdi::Status FtdiSimBus::eepromProgram(Ftdi::Handle handle, const Ftdi::XEeprom& data)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("eepromProgram"), QStringLiteral("eepromProgram"), &ch);
    if (status != Ftdi::Ok)
        return status;
    ChipState* c = chipState(ch->m_chipId);
    if (c->chip.chipType != Ftdi::ChipX || data.deviceType != Ftdi::ChipX)
        return Ftdi::InvalidParameter;
    c->chip.xEeprom = data;
    c->chip.eepromBlank = false;
    return Ftdi::Ok;
}

// Passes through the log, the faults and the plug check, and leaves the channel as it is.
Ftdi::Status FtdiSimBus::resetPort(Ftdi::Handle handle)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    return enter(handle, QStringLiteral("resetPort"), QStringLiteral("resetPort"), &ch);
}

// The chip stays plugged in and its handles stay valid; unplug() and replug() are the way to play
// a chip that goes and returns.
Ftdi::Status FtdiSimBus::cyclePort(Ftdi::Handle handle)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    return enter(handle, QStringLiteral("cyclePort"), QStringLiteral("cyclePort"), &ch);
}

Ftdi::Status FtdiSimBus::setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("setBitMode"),
              QStringLiteral("setBitMode(%1,%2)").arg(hex2(mask), hex2(mode)), &ch);
    if (status == Ftdi::Ok) {
        ch->m_bitModeMask = mask;
        ch->m_bitMode = mode;
    }
    return status;
}

Ftdi::Status FtdiSimBus::setBaudRate(Ftdi::Handle handle, quint32 baudRate)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enter(handle, QStringLiteral("setBaudRate"),
                                      QStringLiteral("setBaudRate(%1)").arg(baudRate), &ch);
    if (status == Ftdi::Ok)
        ch->m_baudRate = baudRate;
    return status;
}

// xon and xoff reach the log only, and there just when one of them is not zero:
// setFlowControl(0x0100) against setFlowControl(0x0400,17,19).
Ftdi::Status FtdiSimBus::setFlowControl(Ftdi::Handle handle, quint16 flow, quint8 xon,
                                        quint8 xoff)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    QString text = QStringLiteral("setFlowControl(%1)").arg(hex4(flow));
    if (xon || xoff)
        text = QStringLiteral("setFlowControl(%1,%2,%3)").arg(hex4(flow)).arg(xon).arg(xoff);
    const Ftdi::Status status = enter(handle, QStringLiteral("setFlowControl"), text, &ch);
    if (status == Ftdi::Ok)
        ch->m_flowControl = flow;
    return status;
}

// The word length goes to the log only; parity and stop bits are kept in the channel.
Ftdi::Status FtdiSimBus::setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength,
                                                quint8 stopBits, quint8 parity)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("setDataCharacteristics"),
              QStringLiteral("setDataCharacteristics(%1,%2,%3)").arg(wordLength).arg(stopBits).arg(parity),
              &ch);
    if (status == Ftdi::Ok) {
        ch->m_parity = parity;
        ch->m_stopBits = stopBits;
    }
    return status;
}

Ftdi::Status FtdiSimBus::setLatencyTimer(Ftdi::Handle handle, quint8 ms)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enter(handle, QStringLiteral("setLatencyTimer"),
                                      QStringLiteral("setLatencyTimer(%1)").arg(ms), &ch);
    if (status == Ftdi::Ok) {
        // The timer starts again with its new time.
        const qint64 now = clockUs();
        // The order counts: advance() runs while the channel still has the old latency time and
        // the old start of the timer.
        ch->advance(now);
        ch->m_latencyTimer = ms;
        ch->m_timerFromUs = now;
    }
    return status;
}

Ftdi::Status FtdiSimBus::setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                          quint32 outTransferSize)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    return enter(handle, QStringLiteral("setUsbParameters"),
                 QStringLiteral("setUsbParameters(%1,%2)").arg(inTransferSize).arg(outTransferSize),
                 &ch);
}

// read() works out its deadline when it starts, so a change does not touch a read already waiting.
// write() does not wait, so its time-out is just stored.
Ftdi::Status FtdiSimBus::setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("setTimeouts"),
              QStringLiteral("setTimeouts(%1,%2)").arg(readMs).arg(writeMs), &ch);
    if (status == Ftdi::Ok) {
        ch->m_readTimeoutMs = readMs;
        ch->m_writeTimeoutMs = writeMs;
    }
    return status;
}

// The model gets the whole mask, also when PurgeRx is not in it.
Ftdi::Status FtdiSimBus::purge(Ftdi::Handle handle, quint32 mask)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status =
        enter(handle, QStringLiteral("purge"), QStringLiteral("purge(%1)").arg(mask), &ch);
    if (status != Ftdi::Ok)
        return status;
    // What is still on the line reaches the chip afterwards.
    if (mask & Ftdi::PurgeRx)
        ch->purgeReceived();
    if (ch->m_model)
        ch->m_model->purged(*ch, mask);
    return Ftdi::Ok;
}

// poll() comes before the count, as in the other calls that report or hand out bytes. *rxBytes is
// written on success only.
Ftdi::Status FtdiSimBus::getQueueStatus(Ftdi::Handle handle, quint32* rxBytes)
{
    Ftdi::Status status;
    quint32 count = 0;
    {
        QMutexLocker lock(m_mutex.get());
        FtdiSimChannelPtr ch;
        status = enterData(handle, QueueStatusCall, 0, &ch);
        if (status == Ftdi::Ok) {
            ch->poll();
            count = quint32(ch->readyCount());
        }
    }
    if (status == Ftdi::Ok)
        *rxBytes = count;
    return status;
}

// A waiter reads the counter before it looks at the channel; if it has moved by the time the
// waiter goes to sleep, the wait ends at once, so no wake-up is lost. May be called with m_mutex
// held.
void FtdiSimBus::noteArrival()
{
    std::lock_guard<std::mutex> lock(m_arrivalMutex);
    ++m_arrivals;
    m_arrival.notify_all();
}

quint64 FtdiSimBus::arrivals()
{
    std::lock_guard<std::mutex> lock(m_arrivalMutex);
    return m_arrivals;
}

// Sleeps until the counter leaves seen, the due time or the deadline comes, or the wake flag is
// set. It does not tell which, so callers look again. They must not hold m_mutex, or the call that
// would wake them is kept out. The deadline runs on WaitClock, so a held bus clock does not stop
// it.
void FtdiSimBus::waitForArrival(quint64 seen, qint64 dueMs, WaitClock::time_point deadline,
                                const std::atomic<bool>* wake)
{
    WaitClock::time_point until = deadline;
    // On a held clock time brings nothing: the step that moves it wakes the wait.
    if (dueMs != FtdiDeviceModel::NothingDue && !isClockHeld()) {
        // Never early: the bus clock counts whole milliseconds up to now.
        const qint64 left = qMax<qint64>(0, dueMs - clockMs());
        until = std::min(until, WaitClock::now() + std::chrono::milliseconds(left));
    }
    std::unique_lock<std::mutex> lock(m_arrivalMutex);
    m_arrival.wait_until(lock, until, [&] { return m_arrivals != seen || (wake && *wake); });
}

// Wakes the waits of the whole bus whatever the handle. Those whose flag is not set sleep on, as
// the counter does not move. The flag has to be set before this call.
void FtdiSimBus::wakeWaiters(Ftdi::Handle)
{
    // Under the lock: a waiter that has not yet found its flag set is already waiting.
    std::lock_guard<std::mutex> lock(m_arrivalMutex);
    m_arrival.notify_all();
}

// Time-out and wake give Ok with whatever count there is, which may be 0. Each round goes through
// enterData() again, so an unplug, a close or a new fault during the wait ends it with that status
// and leaves *rxBytes alone.
Ftdi::Status FtdiSimBus::waitForReceive(Ftdi::Handle handle, quint32 timeoutMs, quint32* rxBytes,
                                        const std::atomic<bool>* wake)
{
    const WaitClock::time_point deadline = WaitClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Taken before poll(). Taken after it, the number could include an arrival that poll()
        // missed, and the wait would sleep through it.
        const quint64 seen = arrivals();
        // Known before the look: the last look comes after the time-out.
        const bool expired = WaitClock::now() >= deadline;
        quint32 count = 0;
        qint64 due = FtdiDeviceModel::NothingDue;
        {
            QMutexLocker lock(m_mutex.get());
            FtdiSimChannelPtr ch;
            const Ftdi::Status status = enterData(handle, WaitCall, 0, &ch);
            if (status != Ftdi::Ok)
                return status;
            due = ch->poll();
            count = quint32(ch->readyCount());
        }
        if (count > 0 || expired || (wake && *wake)) {
            *rxBytes = count;
            return Ftdi::Ok;
        }
        // m_mutex is free here, so other threads can write, close or unplug meanwhile.
        waitForArrival(seen, due, deadline, wake);
    }
}

// *txBytes is 0 because write() hands its bytes to the model before it returns, so none are left
// waiting. Of the three results eventStatus alone may be null.
Ftdi::Status FtdiSimBus::getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                                   quint32* eventStatus)
{
    QMutexLocker lock(m_mutex.get());
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enterData(handle, StatusCall, 0, &ch);
    if (status != Ftdi::Ok)
        return status;
    ch->poll();
    *rxBytes = quint32(ch->readyCount());
    *txBytes = 0;
    if (eventStatus)
        *eventStatus = 0;
    return Ftdi::Ok;
}

// Gathers bytes until count is reached, the time-out passes or a short-read limit applies. All
// three give Ok, so the caller has to look at *done. With 8 wanted, 3 ready and 5 more later,
// *done goes from 3 to 8. Bytes taken before a failure stay counted. The log entry and the fault
// belong to the start, not to the rounds.
Ftdi::Status FtdiSimBus::read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done)
{
    *done = 0;
    WaitClock::time_point deadline;
    {
        QMutexLocker lock(m_mutex.get());
        FtdiSimChannelPtr ch;
        const Ftdi::Status status = enterData(handle, ReadCall, count, &ch);
        if (status != Ftdi::Ok)
            return status;
        // One deadline for the whole read; bytes that arrive do not extend it.
        deadline = WaitClock::now() + std::chrono::milliseconds(ch->m_readTimeoutMs);
    }
    for (;;) {
        const quint64 seen = arrivals();
        // Known before the look: the last look comes after the time-out, and takes what fell
        // due before it.
        const bool expired = WaitClock::now() >= deadline;
        qint64 due = FtdiDeviceModel::NothingDue;
        {
            QMutexLocker lock(m_mutex.get());
            // Looked up again in each round, since close() or replug() may have deleted it while
            // the lock was free.
            OpenHandle* h = m_handles.value(handle);
            if (!h)
                return Ftdi::InvalidHandle;
            const ChipState* c = chipState(h->chipId);
            if (!c->plugged)
                return Ftdi::IoError;
            FtdiSimChannelPtr ch = c->channels[h->channelIndex];
            due = ch->poll();
            quint32 n = qMin(count - *done, quint32(ch->readyCount()));
            // A limit ends the read at this look: with 10 wanted, 6 ready and a limit of 4, the
            // caller gets 4 and 2 stay queued. With nothing ready it gets none.
            const bool cut = ch->m_shortReadLimit >= 0;
            if (cut) {
                n = qMin(n, quint32(ch->m_shortReadLimit));
                ch->m_shortReadLimit = -1;
            }
            ch->takeReady(buffer + *done, int(n));
            *done += n;
            if (*done == count || cut)
                return Ftdi::Ok;
        }
        if (expired)
            return Ftdi::Ok;
        waitForArrival(seen, due, deadline, nullptr);
    }
}

// Of 100 bytes with a limit of 60, 60 are taken, and *done tells the caller that 40 are left to
// send. A write cut to 0 bytes does not reach the model.
Ftdi::Status FtdiSimBus::write(Ftdi::Handle handle, const char* buffer, quint32 count,
                               quint32* done)
{
    QMutexLocker lock(m_mutex.get());
    *done = 0;
    FtdiSimChannelPtr ch;
    const Ftdi::Status status = enterData(handle, WriteCall, count, &ch);
    if (status != Ftdi::Ok)
        return status;
    quint32 n = count;
    if (ch->m_shortWriteLimit >= 0) {
        n = qMin(n, quint32(ch->m_shortWriteLimit));
        ch->m_shortWriteLimit = -1;
    }
    *done = n;
    if (n == 0)
        return Ftdi::Ok;
    // A copy, so the record and the model do not depend on the caller's buffer.
    const QByteArray data(buffer, int(n));
    ch->m_written.append(data);
    // Past the limit the oldest bytes go until half the limit is left: with a limit of 1000, 1001
    // bytes shrink to the last 500. Cutting to half spares moving the whole record at each further
    // write.
    if (ch->m_written.size() > FtdiSimChannel::WrittenLimit)
        ch->m_written.remove(0, ch->m_written.size() - FtdiSimChannel::WrittenLimit / 2);
    // Runs with m_mutex held, so other threads' calls on this bus wait until the model returns.
    if (ch->m_model)
        ch->m_model->received(*ch, data);
    return Ftdi::Ok;
}
