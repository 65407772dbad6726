#pragma once

#include "ftdi/FtdiBackend.h"
#include "sim/FtdiSimChannel.h"
#include "sim/FtdiSimChip.h"

#include <QHash>
#include <QMap>
#include <QRecursiveMutex>
#include <QStringList>
#include <QVector>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class FtdiSimBus;
typedef boost::shared_ptr<FtdiSimBus> FtdiSimBusPtr;

// A simulated USB bus with FTDI chips, usable as the process-wide FTDI backend: tests,
// benchmarks and whole-program runs plug in simulated chips whose channels are served by
// device models (FtdiDeviceModel).
//
// - The device list shows every plugged chip's channels in plug order.
// - Every driver call is written to the call log as "name(arguments)", for example
//   "setBitMode(0xff,0x40)", "setBaudRate(500000)", "setFlowControl(0x0100)",
//   "setDataCharacteristics(8,0,2)", "setLatencyTimer(2)", "setUsbParameters(8192,256)",
//   "purge(3)", "eeRead(5)", "read(12)", "write(3)". So that a long run stays flat, the log
//   keeps the last DataLogSize polls and data calls (getQueueStatus, getStatus,
//   waitForReceive, read, write, and the device list's createDeviceInfoList and
//   getDeviceInfoList: thousands a second while a stream runs) and the last SetupLogSize
//   other calls (opening, set-up, purges: a handful per connection), in call order.
// - Faults: a named call can be made to return a chosen status; a channel's next read or
//   write can be cut short (as if its time-out expired); a chip can be unplugged.
// - Bytes reach the program as through a real chip (FtdiSimChannel): over the serial line at
//   the rate set, then in USB packets when one is full or the latency timer runs out; a purge
//   drops what the chip holds, not what is still on the line.
// - Reads wait for missing bytes until the channel's read time-out. Reads and
//   waitForReceive() sleep until a model queues bytes, the chip's next USB packet or the next
//   packet of a model's paced stream falls due (FtdiDeviceModel::polled), the chip or handle
//   goes away,
//   or (waitForReceive) the caller's wake flag is set: a program waiting on an idle
//   instrument costs nothing. A wait takes a last look once its time-out has passed: what
//   fell due before it is read.
// - The line's clock can be held and stepped by a test (holdClock).
//
// Thread-safe: one lock guards the whole bus; it is held while device models are called.
class FtdiSimBus : public FtdiBackend
{
public:
    FtdiSimBus();
    ~FtdiSimBus() override;

    // Makes a new bus the process-wide FTDI backend and returns it.
    static FtdiSimBusPtr install();

    // Plugs a chip in at the end of the device list. Returns its chip id, or -1 when the chip
    // is malformed (no channel, a two-channel chip that is not an FT2232H, a location id with
    // low bits set) or its location id is already taken.
    int plug(const FtdiSimChip& chip);
    // Pulls a chip out: it leaves the device list; calls on its open handles fail with
    // Ftdi::IoError (closing them still works).
    void unplug(int chipId);
    // Plugs an unplugged chip in again at the end of the list; its old handles are invalid,
    // its channels closed, their queues empty. As a real bus gives it another address, it gets
    // another location id, however short it was away.
    bool replug(int chipId);
    void unplugAll();

    FtdiSimChannelPtr channel(int chipId, int channelIndex = 0) const;
    // The chip as it stands now, its EEPROM image included.
    FtdiSimChip chip(int chipId) const;
    quint32 locationId(int chipId) const;

    static const int DataLogSize = 8192;
    static const int SetupLogSize = 10000;

    // The call log, all calls or those on one chip's channel.
    QStringList callLog() const;
    QStringList callLog(int chipId, int channelIndex) const;
    void clearCallLog();

    // The next `times` calls of the named call (e.g. "setBaudRate"), on any chip or only on
    // the given chip, return status without doing anything.
    void failCall(const QString& call, Ftdi::Status status, int times = 1, int chipId = -1);
    // The channel's next read returns at most maxBytes at once without waiting, like a read
    // whose time-out expired.
    void shortRead(int chipId, int channelIndex, int maxBytes);
    // The channel's next write takes only maxBytes, like a write whose time-out expired.
    void shortWrite(int chipId, int channelIndex, int maxBytes);
    void clearFaults();

    Ftdi::Status createDeviceInfoList(quint32* count) override;
    Ftdi::Status getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count) override;
    Ftdi::Status open(int index, Ftdi::Handle* handle, QString* detail = nullptr) override;
    Ftdi::Status close(Ftdi::Handle handle) override;
    Ftdi::Status getDeviceInfo(Ftdi::Handle handle, quint32* chipType, quint32* usbId,
                               QByteArray* serialNumber, QByteArray* description) override;
    Ftdi::Status eeRead(Ftdi::Handle handle, Ftdi::ProgramData* data) override;
    Ftdi::Status eeProgram(Ftdi::Handle handle, const Ftdi::ProgramData& data) override;
    Ftdi::Status eepromRead(Ftdi::Handle handle, Ftdi::XEeprom* data) override;
    Ftdi::Status eepromProgram(Ftdi::Handle handle, const Ftdi::XEeprom& data) override;
    Ftdi::Status resetPort(Ftdi::Handle handle) override;
    Ftdi::Status cyclePort(Ftdi::Handle handle) override;
    Ftdi::Status setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode) override;
    Ftdi::Status setBaudRate(Ftdi::Handle handle, quint32 baudRate) override;
    Ftdi::Status setFlowControl(Ftdi::Handle handle, quint16 flow, quint8 xon,
                                quint8 xoff) override;
    Ftdi::Status setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength, quint8 stopBits,
                                        quint8 parity) override;
    Ftdi::Status setLatencyTimer(Ftdi::Handle handle, quint8 ms) override;
    Ftdi::Status setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                  quint32 outTransferSize) override;
    Ftdi::Status setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs) override;
    Ftdi::Status purge(Ftdi::Handle handle, quint32 mask) override;
    Ftdi::Status getQueueStatus(Ftdi::Handle handle, quint32* rxBytes) override;
    Ftdi::Status waitForReceive(Ftdi::Handle handle, quint32 timeoutMs, quint32* rxBytes,
                                const std::atomic<bool>* wake = nullptr) override;
    void wakeWaiters(Ftdi::Handle handle) override;
    Ftdi::Status getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                           quint32* eventStatus) override;
    Ftdi::Status read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done) override;
    Ftdi::Status write(Ftdi::Handle handle, const char* buffer, quint32 count,
                       quint32* done) override;

    // Milliseconds on the bus's monotonic clock, and microseconds.
    qint64 nowMs() const;
    static qint64 clockMs();
    static qint64 clockUs();

    // The line's clock, which the chips and the models go by (bytes crossing the line, the
    // latency timer, late replies, paced streams), is the machine's monotonic clock until a
    // test holds it. Held, it stands still: what is on the line, in the chip and ready to read
    // stays as it is, whatever the schedule, until the test steps the clock on (every wait on
    // the bus then looks again) or lets it go, after which it runs on from where it stood. A
    // test reads the line's state at a moment this way. The program's own time-outs (a read's,
    // a wait's) and a model's own thread keep the machine's time. One clock serves every bus
    // of the process; the bus that holds it lets it go when it is destroyed.
    void holdClock();
    // Moves the clock on by the given microseconds (held or not).
    void stepClock(qint64 microseconds);
    void releaseClock();
    static bool isClockHeld();

private:
    struct ChipState
    {
        FtdiSimChip chip; // the simulated chip: identity, channels and EEPROM contents
        bool plugged = true;
        QVector<FtdiSimChannelPtr> channels;
    };
    struct OpenHandle
    {
        int chipId;
        int channelIndex;
    };
    struct LogEntry
    {
        qint64 serial; // call order, across both logs
        int chipId;
        int channelIndex;
        QString text;
    };
    enum DataCall : quint8 {
        QueueStatusCall,
        StatusCall,
        WaitCall,
        ReadCall,
        WriteCall,
        ListCall,    // createDeviceInfoList
        ListInfoCall // getDeviceInfoList(count)
    };
    // A data call, kept without building its text.
    struct DataEntry
    {
        qint64 serial;
        int chipId;
        int channelIndex;
        DataCall call;
        quint32 count; // read, write and getDeviceInfoList
    };
    struct Fault
    {
        QString call;
        Ftdi::Status status;
        int times;
        int chipId;
    };

    typedef std::chrono::steady_clock WaitClock;

    // Wakes the waits for bytes (waitForReceive, read): bytes were queued on some channel, or
    // a chip or handle went away. Called with the bus lock held or without it.
    void noteArrival();
    // The arrivals noted so far.
    quint64 arrivals();
    // Without the bus lock: sleeps until an arrival after `seen` (arrivals()), *wake, the bus
    // clock reaching dueMs (unless FtdiDeviceModel::NothingDue) or deadline, whichever comes
    // first.
    void waitForArrival(quint64 seen, qint64 dueMs, WaitClock::time_point deadline,
                        const std::atomic<bool>* wake);

    // All private helpers expect the lock to be held.
    QVector<FtdiSimChannelPtr> listedChannels() const;
    void log(int chipId, int channelIndex, const QString& text);
    void logData(int chipId, int channelIndex, DataCall call, quint32 count);
    static QString dataText(const DataEntry& e);
    // The log in call order, those of one channel only when chipId >= -1.
    QStringList logTexts(bool oneChannel, int chipId, int channelIndex) const;
    bool takeFault(const QString& call, int chipId, Ftdi::Status* status);
    // Looks up a handle, logs the call and applies faults and the plug state. Returns the
    // channel through *channel when the call may go on; otherwise the status to return.
    Ftdi::Status enter(Ftdi::Handle handle, const QString& call, const QString& text,
                       FtdiSimChannelPtr* channel);
    // The same for a data call.
    Ftdi::Status enterData(Ftdi::Handle handle, DataCall call, quint32 count,
                           FtdiSimChannelPtr* channel);
    ChipState* chipState(int chipId);
    const ChipState* chipState(int chipId) const;

    boost::shared_ptr<QRecursiveMutex> m_mutex;
    QMap<int, ChipState> m_chips;
    QVector<int> m_order; // plugged chips in device-list order
    int m_nextChipId = 1;
    QHash<Ftdi::Handle, OpenHandle*> m_handles;
    std::deque<LogEntry> m_log; // at most SetupLogSize
    std::vector<DataEntry> m_dataLog; // a ring of DataLogSize entries
    size_t m_dataLogNext = 0;         // where the next data entry goes
    size_t m_dataLogCount = 0;
    qint64 m_logSerial = 0;
    QVector<Fault> m_faults;
    QVector<FtdiSimChannelPtr> m_listSnapshot;

    // Wakes the waits of every bus (the clock moved).
    static void noteArrivalOnEveryBus();

    // Arrivals of queued bytes, for waitForReceive(); taken after the bus lock, never before.
    std::mutex m_arrivalMutex;
    std::condition_variable m_arrival;
    quint64 m_arrivals = 0;

    friend class FtdiSimChannel;
};
