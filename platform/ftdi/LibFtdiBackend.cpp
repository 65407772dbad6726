#include "ftdi/LibFtdiBackend.h"

#include "ftdi/LibFtdiChannel.h"
#include "ftdi/LibFtdiDeviceList.h"
#include "ftdi/LibFtdiEeprom.h"
#include "ftdi/LibFtdiLink.h"
#include "ftdi/LibFtdiReader.h"

#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

typedef std::chrono::steady_clock Clock;

void copyString(char* target, int size, const QByteArray& text)
{
    const QByteArray bytes = text.left(size - 1);
    std::memset(target, 0, size);
    std::memcpy(target, bytes.constData(), bytes.size());
}

} // namespace

LibFtdiBackend::LibFtdiBackend(const QString& sysfsRoot, const QString& procRoot)
    : m_sysfsRoot(sysfsRoot),
      m_procRoot(procRoot),
      m_list(new LibFtdiDeviceList(sysfsRoot)),
      m_lastHandle(0)
{
}

LibFtdiBackend::~LibFtdiBackend()
{
    QList<ChannelPtr> open;
    {
        QWriteLocker lock(&m_channelsLock);
        open = m_channels.values();
        m_channels.clear();
    }
    for (const ChannelPtr& c : qAsConst(open)) {
        c->markClosed();
        LibFtdiLink::close(c.get());
    }
}

Ftdi::Status LibFtdiBackend::createDeviceInfoList(quint32* count)
{
    *count = m_list->refresh();
    noteChipsThatLeft();
    return Ftdi::Ok;
}

// A channel whose link failed answers why at every call; once its chip is no longer on the
// bus, the scan's news is the later one: status queries (answered without USB traffic) say
// Ftdi::DeviceNotFound from now on.
void LibFtdiBackend::noteChipsThatLeft()
{
    const QVector<LibFtdiEntry> entries = m_list->entries();
    QReadLocker lock(&m_channelsLock);
    for (const ChannelPtr& c : qAsConst(m_channels)) {
        if (c->stateCopy != Ftdi::LinkFailed)
            continue;
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const LibFtdiEntry& e) {
            return e.present && e.bus == c->entry.bus && e.address == c->entry.address;
        });
        if (!listed)
            c->markGone(Ftdi::DeviceNotFound);
    }
}

Ftdi::Status LibFtdiBackend::getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count)
{
    const QVector<LibFtdiEntry> entries = m_list->entries();
    QReadLocker channelsLock(&m_channelsLock);
    const quint32 n = qMin(*count, quint32(entries.count()));
    for (quint32 i = 0; i < n; ++i) {
        const LibFtdiEntry& e = entries[int(i)];
        Ftdi::DeviceListNode& node = nodes[i];
        std::memset(&node, 0, sizeof(node));
        if (!e.present) {
            node.type = Ftdi::ChipUnknown;
            continue;
        }
        for (const ChannelPtr& c : qAsConst(m_channels)) {
            if (c->entry.bus == e.bus && c->entry.address == e.address
                && c->entry.channel == e.channel)
                node.flags = 1;
        }
        node.type = e.chipType;
        node.id = e.usbId;
        node.locId = e.locId;
        copyString(node.serialNumber, sizeof(node.serialNumber), e.serialNumber);
        copyString(node.description, sizeof(node.description), e.description);
        node.handle = nullptr;
    }
    *count = n;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::open(int index, Ftdi::Handle* handle, QString* detail)
{
    m_list->ensureListed();
    LibFtdiEntry entry;
    if (!m_list->entry(index, &entry) || !entry.present)
        return Ftdi::DeviceNotFound;
    ChannelPtr c;
    const Ftdi::Status status = LibFtdiLink::open(entry, m_sysfsRoot, m_procRoot, &c, detail);
    if (status != Ftdi::Ok)
        return status;
    QWriteLocker lock(&m_channelsLock);
    // Handles count up and are never handed out twice, so a stale handle can never name a
    // channel opened later.
    const quintptr id = ++m_lastHandle;
    m_channels.insert(id, c);
    *handle = reinterpret_cast<Ftdi::Handle>(id);
    return Ftdi::Ok;
}

LibFtdiBackend::ChannelPtr LibFtdiBackend::channel(Ftdi::Handle handle)
{
    QReadLocker lock(&m_channelsLock);
    return m_channels.value(reinterpret_cast<quintptr>(handle));
}

QVector<LibFtdiBackend::ChannelPtr> LibFtdiBackend::chipChannels(const LibFtdiChannel* c)
{
    QVector<ChannelPtr> chip;
    QReadLocker lock(&m_channelsLock);
    for (const ChannelPtr& other : qAsConst(m_channels)) {
        if (other->entry.bus == c->entry.bus && other->entry.address == c->entry.address)
            chip.append(other);
    }
    std::sort(chip.begin(), chip.end(), [](const ChannelPtr& a, const ChannelPtr& b) {
        return a->entry.channel < b->entry.channel;
    });
    return chip;
}

Ftdi::Status LibFtdiBackend::close(Ftdi::Handle handle)
{
    ChannelPtr c;
    {
        QWriteLocker lock(&m_channelsLock);
        c = m_channels.take(reinterpret_cast<quintptr>(handle));
    }
    if (!c)
        return Ftdi::InvalidHandle;
    // Waiting reads end now; calls already using the context finish first.
    if (!c->markClosed())
        return Ftdi::InvalidHandle;
    LibFtdiLink::close(c.get());
    return Ftdi::Ok;
}

// Looks up the handle's record and takes its I/O lock; a handle unknown or closed (also while
// this call waited for the lock) answers Ftdi::InvalidHandle, a lost channel why it was lost
// (Ftdi::DeviceNotFound, Ftdi::LinkFailed).
#define LOCKED_CHANNEL(handle)                                                                 \
    const ChannelPtr c = channel(handle);                                                      \
    if (!c)                                                                                    \
        return Ftdi::InvalidHandle;                                                            \
    QMutexLocker channelLock(&c->io);                                                          \
    do {                                                                                       \
        const Ftdi::Status state = c->state();                                                 \
        if (state != Ftdi::Ok)                                                                 \
            return state;                                                                      \
    } while (false)

Ftdi::Status LibFtdiBackend::getDeviceInfo(Ftdi::Handle handle, quint32* chipType, quint32* usbId,
                                           QByteArray* serialNumber, QByteArray* description)
{
    LOCKED_CHANNEL(handle);
    if (chipType)
        *chipType = c->entry.chipType;
    if (usbId)
        *usbId = c->entry.usbId;
    if (serialNumber)
        *serialNumber = c->entry.serialNumber.left(15);
    if (description)
        *description = c->entry.description.left(63);
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::eeRead(Ftdi::Handle handle, Ftdi::ProgramData* data)
{
    LOCKED_CHANNEL(handle);
    if (c->entry.chipType == Ftdi::ChipX)
        return Ftdi::NotSupported;
    return LibFtdiEeprom::read(c->context, data);
}

Ftdi::Status LibFtdiBackend::eeProgram(Ftdi::Handle handle, const Ftdi::ProgramData&)
{
    LOCKED_CHANNEL(handle);
    return Ftdi::NotSupported;
}

Ftdi::Status LibFtdiBackend::eepromRead(Ftdi::Handle handle, Ftdi::XEeprom* data)
{
    LOCKED_CHANNEL(handle);
    if (c->entry.chipType != Ftdi::ChipX || data->deviceType != Ftdi::ChipX)
        return Ftdi::InvalidParameter;
    return LibFtdiEeprom::readX(c->context, data);
}

Ftdi::Status LibFtdiBackend::eepromProgram(Ftdi::Handle handle, const Ftdi::XEeprom&)
{
    LOCKED_CHANNEL(handle);
    return Ftdi::NotSupported;
}

// On Linux this is the chip's serial-engine reset request (SIO reset, the request the vendor's
// driver sends for a port reset): the channel's serial engine and its FIFOs start afresh. The
// chip stays on the bus and keeps its USB configuration; it does not read its EEPROM again.
Ftdi::Status LibFtdiBackend::resetPort(Ftdi::Handle handle)
{
    LOCKED_CHANNEL(handle);
    return ftdi_usb_reset(c->context) < 0 ? c->failure() : Ftdi::Ok;
}

// The chip's port cycle, and what it means on Linux, is LibFtdiLink::cycle().
Ftdi::Status LibFtdiBackend::cyclePort(Ftdi::Handle handle)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    return LibFtdiLink::cycle(c, chipChannels(c.get()));
}

Ftdi::Status LibFtdiBackend::setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode)
{
    LOCKED_CHANNEL(handle);
    if (ftdi_set_bitmode(c->context, mask, mode) < 0)
        return c->failure();
    // libftdi multiplies later baud rates by 4 in any bit mode; the vendor's driver never
    // scales them, and the CBUS bit-bang mode leaves the UART as it is.
    c->context->bitbang_enabled = 0;
    c->bitMask = mask;
    c->bitMode = mode;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setBaudRate(Ftdi::Handle handle, quint32 baudRate)
{
    LOCKED_CHANNEL(handle);
    if (baudRate == 0 || baudRate > 12000000u)
        return Ftdi::InvalidBaudRate;
    const int r = ftdi_set_baudrate(c->context, int(baudRate));
    if (r == -1)
        return Ftdi::InvalidBaudRate;
    if (r < 0)
        return c->failure();
    c->baudRate = int(baudRate);
    std::lock_guard<std::mutex> guard(c->lock);
    c->lineBaudRate = int(baudRate);
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setFlowControl(Ftdi::Handle handle, quint16 flow, quint8, quint8)
{
    LOCKED_CHANNEL(handle);
    int mode = SIO_DISABLE_FLOW_CTRL;
    if (flow == Ftdi::FlowRtsCts)
        mode = SIO_RTS_CTS_HS;
    else if (flow != Ftdi::FlowNone)
        return Ftdi::InvalidParameter;
    if (ftdi_setflowctrl(c->context, mode) < 0)
        return c->failure();
    c->flow = mode;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength,
                                                    quint8 stopBits, quint8 parity)
{
    LOCKED_CHANNEL(handle);
    if ((wordLength != 7 && wordLength != 8) || stopBits > 2 || parity > 4)
        return Ftdi::InvalidParameter;
    if (ftdi_set_line_property(c->context, ftdi_bits_type(wordLength),
                               ftdi_stopbits_type(stopBits), ftdi_parity_type(parity))
        < 0)
        return c->failure();
    c->bits = wordLength;
    c->stopBits = stopBits;
    c->parity = parity;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setLatencyTimer(Ftdi::Handle handle, quint8 ms)
{
    LOCKED_CHANNEL(handle);
    if (ms < 1)
        return Ftdi::InvalidParameter;
    if (ftdi_set_latency_timer(c->context, ms) < 0)
        return c->failure();
    c->latency = ms;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                              quint32 outTransferSize)
{
    LOCKED_CHANNEL(handle);
    if (inTransferSize > 0) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->inTransferSize = int(qMin(inTransferSize, quint32(LibFtdiReader::kMaxTransferSize)));
    }
    // An out-transfer size of 0 keeps the current one.
    if (outTransferSize > 0 && ftdi_write_data_set_chunksize(c->context, outTransferSize) < 0)
        return Ftdi::IoError;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs)
{
    LOCKED_CHANNEL(handle);
    std::lock_guard<std::mutex> guard(c->lock);
    c->readTimeoutMs = readMs;
    c->writeTimeoutMs = writeMs;
    return Ftdi::Ok;
}

// Receive purge: what the reader's transfers in flight bring back, the chip's FIFO toward the
// host (libftdi's tciflush) and what the reader has buffered; transmit purge: the chip's FIFO
// toward the instrument (tcoflush).
Ftdi::Status LibFtdiBackend::purge(Ftdi::Handle handle, quint32 mask)
{
    LOCKED_CHANNEL(handle);
    if (mask & Ftdi::PurgeRx) {
        LibFtdiReader::beginPurge(c.get());
        const int flushed = ftdi_tciflush(c->context);
        LibFtdiReader::endPurge(c.get());
        if (flushed < 0)
            return c->failure();
    }
    if ((mask & Ftdi::PurgeTx) && ftdi_tcoflush(c->context) < 0)
        return c->failure();
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::getQueueStatus(Ftdi::Handle handle, quint32* rxBytes)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    const Ftdi::Status state = c->stateCopy;
    if (state != Ftdi::Ok)
        return state;
    *rxBytes = c->queuedCopy;
    return Ftdi::Ok;
}

// The reader thread signals c->changed as bytes arrive; closing and losing the channel do too.
Ftdi::Status LibFtdiBackend::waitForReceive(Ftdi::Handle handle, quint32 timeoutMs,
                                           quint32* rxBytes, const std::atomic<bool>* wake)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    std::unique_lock<std::mutex> guard(c->lock);
    c->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return c->closed || c->gone || !c->buffer.isEmpty() || (wake && *wake);
    });
    if (c->closed)
        return Ftdi::InvalidHandle;
    if (c->gone)
        return c->goneStatus;
    *rxBytes = quint32(c->buffer.size());
    return Ftdi::Ok;
}

void LibFtdiBackend::wakeWaiters(Ftdi::Handle handle)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return; // closed: its waits have ended
    // Under the lock: a waiter that has not yet found its flag set is already waiting.
    std::lock_guard<std::mutex> guard(c->lock);
    c->changed.notify_all();
}

Ftdi::Status LibFtdiBackend::getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                                       quint32* eventStatus)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    const Ftdi::Status state = c->stateCopy;
    if (state != Ftdi::Ok)
        return state;
    *rxBytes = c->queuedCopy;
    // Writes complete before they return: nothing waits to be sent.
    *txBytes = 0;
    if (eventStatus)
        *eventStatus = 0;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done)
{
    *done = 0;
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    std::unique_lock<std::mutex> guard(c->lock);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(c->readTimeoutMs);
    const bool ready = c->changed.wait_until(guard, deadline, [&] {
        return c->closed || c->gone || quint32(c->buffer.size()) >= count;
    });
    Q_UNUSED(ready);
    if (c->closed)
        return Ftdi::InvalidHandle;
    if (c->gone)
        return c->goneStatus;
    const quint32 n = qMin(count, quint32(c->buffer.size()));
    std::memcpy(buffer, c->buffer.constData(), n);
    c->buffer.remove(0, int(n));
    c->bufferChanged();
    *done = n;
    c->changed.notify_all(); // room for a reader that waited
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::write(Ftdi::Handle handle, const char* buffer, quint32 count,
                                   quint32* done)
{
    *done = 0;
    LOCKED_CHANNEL(handle);
    quint32 timeoutMs = 0;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        timeoutMs = c->writeTimeoutMs;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int chunk = std::max(1, int(c->context->writebuffer_chunksize));
    unsigned char* data = reinterpret_cast<unsigned char*>(const_cast<char*>(buffer));
    while (*done < count) {
        unsigned waitMs = 0; // 0: no time-out
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0)
                return Ftdi::Ok; // timed out: success with the count that went out
            waitMs = unsigned(left.count());
        }
        const int n = int(qMin(count - *done, quint32(chunk)));
        int sent = 0;
        const int r = libusb_bulk_transfer(c->context->usb_dev,
                                           static_cast<unsigned char>(c->context->in_ep),
                                           data + *done, n, &sent, waitMs);
        *done += quint32(std::max(0, sent));
        if (r == LIBUSB_ERROR_TIMEOUT)
            return Ftdi::Ok;
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            c->markGone();
            return Ftdi::DeviceNotFound;
        }
        if (r < 0)
            return c->failure();
    }
    return Ftdi::Ok;
}
