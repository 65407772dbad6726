#include "ftdi/LibFtdiBackend.h"

#include <QFile>
#include <QMutexLocker>
#include <QReadLocker>
#include <QWriteLocker>

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

struct LibFtdiBackend::Channel
{
    // Calls that use the context hold io; the reader thread does not (it only runs bulk-in
    // transfers on the libusb handle, which libusb allows beside other transfers).
    QMutex io;
    ftdi_context* context = nullptr;
    Entry entry;

    // What the chip was set to, sent again after a USB reset (-1: never set).
    int baudRate = -1;
    int flow = -1;
    int bits = -1, stopBits = -1, parity = -1;
    int latency = -1;
    int bitMask = -1, bitMode = -1;

    // The receive side, guarded by lock.
    std::mutex lock;
    std::condition_variable changed; // bytes arrived or were taken, closed, gone, stop
    QByteArray buffer;
    bool closed = false; // set by close; later calls answer Ftdi::InvalidHandle
    bool gone = false;   // the chip left the bus; later calls answer Ftdi::DeviceNotFound
    quint32 readTimeoutMs = 5000;
    quint32 writeTimeoutMs = 5000;
    int inTransferSize = 4096;
    int lineBaudRate = 0; // the baud rate as the reader sees it (0: none set)

    std::thread reader;
    bool stopReader = false; // guarded by lock

    // Copies of the state and of the buffer's size, written with lock held, read without it:
    // queue and status queries answer at once even while another thread holds the lock.
    std::atomic<unsigned> stateCopy{ Ftdi::Ok };
    std::atomic<quint32> queuedCopy{ 0 };
    void bufferChanged() { queuedCopy = quint32(buffer.size()); }

    // Ftdi::Ok while the channel may be used.
    Ftdi::Status state()
    {
        std::lock_guard<std::mutex> guard(lock);
        return closed ? Ftdi::Status(Ftdi::InvalidHandle)
                      : gone ? Ftdi::Status(Ftdi::DeviceNotFound) : Ftdi::Status(Ftdi::Ok);
    }
    void markGone()
    {
        std::lock_guard<std::mutex> guard(lock);
        gone = true;
        if (!closed)
            stateCopy = Ftdi::DeviceNotFound;
        changed.notify_all();
    }
};

namespace {

typedef std::chrono::steady_clock Clock;

// Bulk-in transfers a reader keeps in flight, and their largest size.
const int kReaderTransfers = 4;
const int kMaxTransferSize = 65536;
// How long a reader waits for USB events before it looks whether it should stop.
const long kReaderEventWaitUs = 100000;
// Consecutive failed transfers after which a reader takes the chip for gone.
const int kReaderFailureLimit = 20;
// A reader stops fetching while this much waits unread; the chip then holds RTS off (or, with
// no flow control, its FIFO overflows, as with the vendor's driver).
const int kBufferLimit = 1 << 20;
// A reader's transfer is no larger than what the line fills in this time, so on a saturated
// line data still reaches the buffer this often (a transfer ends only when full or when the
// chip's latency timer sends a short packet).
const int kTransferFillMs = 20;

quint32 chipTypeFromBcdDevice(quint16 bcd, quint8 serialIndex)
{
    switch (bcd & 0xFF00) {
    case 0x0200: return serialIndex == 0 ? Ftdi::ChipBM : Ftdi::ChipAM;
    case 0x0400: return Ftdi::ChipBM;
    case 0x0500: return Ftdi::Chip2232C;
    case 0x0600: return Ftdi::Chip232R;
    case 0x0700: return Ftdi::Chip2232H;
    case 0x0800: return Ftdi::Chip4232H;
    case 0x0900: return Ftdi::Chip232H;
    case 0x1000: return Ftdi::ChipX;
    default: return Ftdi::ChipUnknown;
    }
}

int channelCount(quint32 chipType)
{
    switch (chipType) {
    case Ftdi::Chip2232C:
    case Ftdi::Chip2232H: return 2;
    case Ftdi::Chip4232H: return 4;
    default: return 1;
    }
}

QByteArray portPathOf(libusb_device* device)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, 8);
    QByteArray path;
    for (int i = 0; i < n; ++i) {
        if (i)
            path += '.';
        path += QByteArray::number(ports[i]);
    }
    return path;
}

// Port paths compared port by port ("1.10" after "1.9").
bool portPathLess(const QByteArray& a, const QByteArray& b)
{
    const QList<QByteArray> pa = a.split('.');
    const QList<QByteArray> pb = b.split('.');
    for (int i = 0; i < pa.size() && i < pb.size(); ++i) {
        const int x = pa[i].toInt(), y = pb[i].toInt();
        if (x != y)
            return x < y;
    }
    return pa.size() < pb.size();
}

QByteArray stringDescriptor(libusb_device_handle* handle, quint8 index)
{
    if (index == 0)
        return QByteArray();
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    return n > 0 ? QByteArray(reinterpret_cast<const char*>(text), n) : QByteArray();
}

void copyString(char* target, int size, const QByteArray& text)
{
    const QByteArray bytes = text.left(size - 1);
    std::memset(target, 0, size);
    std::memcpy(target, bytes.constData(), bytes.size());
}

// A string of the EEPROM image: a pointer and a length at `at` and at + 1, pointing at a USB
// string descriptor. An absent or damaged string reads as empty (libftdi's own copy of such a
// string is a null pointer).
QByteArray eepromString(const unsigned char* image, int size, int at)
{
    const int length = image[at + 1];
    const int offset = image[at] & (size - 1);
    if (length < 2 || offset + length > size || image[offset + 1] != 0x03)
        return QByteArray();
    QByteArray text;
    for (int i = offset + 2; i + 1 < offset + length; i += 2)
        text += image[i + 1] == 0 ? char(image[i]) : '?';
    return text;
}

// Reads and decodes the chip's EEPROM; fills the strings and the common fields.
Ftdi::Status readEeprom(ftdi_context* context, QByteArray* manufacturer, QByteArray* description,
                        QByteArray* serialNumber, quint16* vendorId, quint16* productId,
                        quint16* maxPower, quint16* selfPowered, quint16* remoteWakeup)
{
    if (ftdi_read_eeprom(context) < 0)
        return Ftdi::EepromReadFailed;
    // The largest image libftdi reads (a 93C56-sized EEPROM).
    unsigned char raw[256];
    if (ftdi_get_eeprom_buf(context, raw, sizeof(raw)) != 0)
        return Ftdi::EepromReadFailed;
    bool blank = true;
    for (unsigned char b : raw)
        blank = blank && b == 0xFF;
    if (blank)
        return Ftdi::EepromNotProgrammed;
    if (ftdi_eeprom_decode(context, 0) < 0)
        return Ftdi::EepromReadFailed;
    int size = 0;
    if (ftdi_get_eeprom_value(context, CHIP_SIZE, &size) != 0 || size <= 0)
        size = 128;
    size = std::min(size, int(sizeof(raw)));
    *manufacturer = eepromString(raw, size, 0x0E);
    *description = eepromString(raw, size, 0x10);
    *serialNumber = eepromString(raw, size, 0x12);
    int value = 0;
    if (ftdi_get_eeprom_value(context, VENDOR_ID, &value) == 0)
        *vendorId = quint16(value);
    if (ftdi_get_eeprom_value(context, PRODUCT_ID, &value) == 0)
        *productId = quint16(value);
    if (ftdi_get_eeprom_value(context, MAX_POWER, &value) == 0)
        *maxPower = quint16(value);
    if (ftdi_get_eeprom_value(context, SELF_POWERED, &value) == 0)
        *selfPowered = quint16(value);
    if (ftdi_get_eeprom_value(context, REMOTE_WAKEUP, &value) == 0)
        *remoteWakeup = quint16(value);
    return Ftdi::Ok;
}

} // namespace

LibFtdiBackend::LibFtdiBackend(const QString& sysfsRoot)
    : m_sysfsRoot(sysfsRoot), m_listContext(ftdi_new()), m_listed(false), m_lastHandle(0)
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
        {
            std::lock_guard<std::mutex> guard(c->lock);
            c->closed = true;
            c->stateCopy = Ftdi::InvalidHandle;
            c->changed.notify_all();
        }
        QMutexLocker io(&c->io);
        stopReader(c.get());
        ftdi_usb_close(c->context);
        ftdi_free(c->context);
        c->context = nullptr;
    }
    if (m_listContext)
        ftdi_free(m_listContext);
}

QVector<LibFtdiBackend::Entry> LibFtdiBackend::scan()
{
    QVector<Entry> found;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0: the FTDI chips' default ids.
    if (ftdi_usb_find_all(m_listContext, &list, 0, 0) < 0)
        return found;
    QMap<QByteArray, ChipStrings> seen;
    for (ftdi_device_list* node = list; node; node = node->next) {
        libusb_device* device = node->dev;
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        Entry base;
        base.present = true;
        base.bus = libusb_get_bus_number(device);
        base.address = libusb_get_device_address(device);
        base.portPath = portPathOf(device);
        const QByteArray key = QByteArray::number(base.bus) + '-' + base.portPath + '@'
                               + QByteArray::number(base.address);
        ChipStrings strings;
        if (m_strings.contains(key)) {
            strings = m_strings.value(key);
        } else {
            libusb_device_handle* handle = nullptr;
            const int opened = libusb_open(device, &handle);
            if (opened == LIBUSB_ERROR_NO_DEVICE)
                continue;
            if (opened == 0) {
                strings.product = stringDescriptor(handle, descriptor.iProduct);
                strings.serial = stringDescriptor(handle, descriptor.iSerialNumber);
                libusb_close(handle);
            } else {
                // No access to the device itself: the kernel still publishes its strings.
                const QString dir = m_sysfsRoot + QLatin1Char('/') + QString::number(base.bus)
                                    + QLatin1Char('-') + QString::fromLatin1(base.portPath);
                QFile product(dir + QStringLiteral("/product"));
                if (product.open(QIODevice::ReadOnly))
                    strings.product = product.readAll().trimmed();
                QFile serial(dir + QStringLiteral("/serial"));
                if (serial.open(QIODevice::ReadOnly))
                    strings.serial = serial.readAll().trimmed();
            }
        }
        seen.insert(key, strings);
        base.chipType = chipTypeFromBcdDevice(descriptor.bcdDevice, descriptor.iSerialNumber);
        base.usbId = (quint32(descriptor.idVendor) << 16) | descriptor.idProduct;
        base.chipSerial = strings.serial;
        const int channels = channelCount(base.chipType);
        for (int ch = 0; ch < channels; ++ch) {
            Entry e = base;
            e.channel = channels > 1 ? ch + 1 : 0;
            e.locId = (quint32(base.bus) << 12) | (quint32(base.address) << 4) | quint32(e.channel);
            e.serialNumber = strings.serial;
            e.description = strings.product;
            if (channels > 1) {
                const char letter = char('A' + ch);
                e.serialNumber += letter;
                e.description += ' ';
                e.description += letter;
            }
            found.append(e);
        }
    }
    ftdi_list_free(&list);
    m_strings = seen;
    std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        if (a.portPath != b.portPath)
            return portPathLess(a.portPath, b.portPath);
        return a.channel < b.channel;
    });
    return found;
}

void LibFtdiBackend::merge(const QVector<Entry>& found)
{
    QVector<Entry> entries = m_entries;
    for (Entry& e : entries)
        e.present = false;
    QVector<bool> taken(entries.size(), false);
    QVector<int> slotOf(found.size(), -1);
    const auto sameChannel = [](const Entry& a, const Entry& b) {
        return a.usbId == b.usbId && a.chipSerial == b.chipSerial && a.channel == b.channel;
    };
    const auto samePlace = [](const Entry& a, const Entry& b) {
        return a.bus == b.bus && a.portPath == b.portPath;
    };
    // First the channels still where they were, then those that came back (elsewhere, when
    // their chip has a serial number to know it by).
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < found.size(); ++f) {
            if (slotOf[f] >= 0)
                continue;
            const Entry& e = found[f];
            for (int i = 0; i < entries.size(); ++i) {
                if (taken[i] || !sameChannel(entries[i], e))
                    continue;
                const bool place = samePlace(entries[i], e);
                if (pass == 0 ? (place && entries[i].address == e.address)
                              : (place || !e.chipSerial.isEmpty())) {
                    slotOf[f] = i;
                    taken[i] = true;
                    break;
                }
            }
        }
    }
    for (int f = 0; f < found.size(); ++f) {
        if (slotOf[f] >= 0) {
            entries[slotOf[f]] = found[f];
        } else {
            entries.append(found[f]);
            taken.append(true);
        }
    }
    m_entries = entries;
    m_listed = true;
}

Ftdi::Status LibFtdiBackend::createDeviceInfoList(quint32* count)
{
    *count = 0;
    // A machine without a USB subsystem (libusb cannot start) has no devices.
    if (!m_listContext)
        return Ftdi::Ok;
    QMutexLocker scanLock(&m_scanMutex);
    const QVector<Entry> found = scan();
    QMutexLocker lock(&m_mutex);
    merge(found);
    *count = quint32(m_entries.count());
    return Ftdi::Ok;
}

void LibFtdiBackend::ensureList()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_listed)
            return;
    }
    quint32 count = 0;
    createDeviceInfoList(&count);
}

Ftdi::Status LibFtdiBackend::getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count)
{
    QMutexLocker lock(&m_mutex);
    QReadLocker channelsLock(&m_channelsLock);
    const quint32 n = qMin(*count, quint32(m_entries.count()));
    for (quint32 i = 0; i < n; ++i) {
        const Entry& e = m_entries[int(i)];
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
    ensureList();
    Entry entry;
    {
        QMutexLocker lock(&m_mutex);
        if (index < 0 || index >= m_entries.count())
            return Ftdi::DeviceNotFound;
        entry = m_entries[index];
    }
    if (!entry.present)
        return Ftdi::DeviceNotFound;

    ftdi_context* context = ftdi_new();
    if (!context)
        return Ftdi::InsufficientResources;
    if (entry.channel > 0)
        ftdi_set_interface(context, ftdi_interface(INTERFACE_A + entry.channel - 1));
    // Detach the kernel's serial driver while the channel is ours, attach it again on close.
    context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;

    libusb_device** devices = nullptr;
    const ssize_t n = libusb_get_device_list(context->usb_ctx, &devices);
    libusb_device* device = nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (libusb_get_bus_number(devices[i]) == entry.bus
            && libusb_get_device_address(devices[i]) == entry.address)
            device = devices[i];
    }
    Ftdi::Status status = device ? Ftdi::Ok : Ftdi::DeviceNotFound;
    if (device) {
        // libftdi reports a refused open without its reason: ask libusb first. The probe also
        // checks that the chip at this address is the one listed there.
        libusb_device_handle* probe = nullptr;
        const int access = libusb_open(device, &probe);
        if (access == LIBUSB_ERROR_ACCESS) {
            if (detail)
                *detail = QStringLiteral(
                    "no permission to use this USB device; install the udev rule "
                    "packaging/70-tarsil-ftdi.rules as the README explains (\"Real "
                    "instruments on Linux\"), then plug the instrument in again");
            status = Ftdi::DeviceNotOpened;
        } else if (access == LIBUSB_ERROR_NO_DEVICE) {
            status = Ftdi::DeviceNotFound;
        } else if (access != 0) {
            if (detail)
                *detail = QString::fromLatin1(libusb_error_name(access));
            status = Ftdi::DeviceNotOpened;
        } else {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(device, &descriptor) != 0
                || stringDescriptor(probe, descriptor.iSerialNumber) != entry.chipSerial)
                status = Ftdi::DeviceNotFound;
            libusb_close(probe);
        }
    }
    if (status == Ftdi::Ok) {
        const int r = ftdi_usb_open_dev(context, device);
        if (r < 0) {
            if (detail) {
                const QString reason = QString::fromLocal8Bit(ftdi_get_error_string(context));
                // -5: the interface could not be claimed.
                *detail = r == -5 ? QStringLiteral("the device is in use by another program (")
                                        + reason + QLatin1Char(')')
                                  : reason;
            }
            status = Ftdi::DeviceNotOpened;
        }
    }
    if (devices)
        libusb_free_device_list(devices, 1);
    if (status != Ftdi::Ok) {
        ftdi_free(context);
        return status;
    }

    ChannelPtr c = std::make_shared<Channel>();
    c->context = context;
    c->entry = entry;
    startReader(c.get());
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

QVector<LibFtdiBackend::ChannelPtr> LibFtdiBackend::chipChannels(const Channel* c)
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
    {
        // Waiting reads end now; calls already using the context finish first.
        std::lock_guard<std::mutex> guard(c->lock);
        if (c->closed)
            return Ftdi::InvalidHandle;
        c->closed = true;
        c->stateCopy = Ftdi::InvalidHandle;
        c->changed.notify_all();
    }
    QMutexLocker io(&c->io);
    stopReader(c.get());
    // Releases the interface (the kernel driver is attached again) and the device.
    ftdi_usb_close(c->context);
    ftdi_free(c->context);
    c->context = nullptr;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::failure(Channel* c)
{
    int configuration = 0;
    if (libusb_get_configuration(c->context->usb_dev, &configuration) == LIBUSB_ERROR_NO_DEVICE) {
        c->markGone();
        return Ftdi::DeviceNotFound;
    }
    return Ftdi::IoError;
}

struct LibFtdiBackend::Reader
{
    Channel* c = nullptr;
    int packet = 64;
    // The transfers' callbacks run in whichever thread handles the channel's libusb events
    // (the reader, or a control request waiting for its answer): mutex guards what follows.
    std::mutex mutex;
    std::vector<libusb_transfer*> inFlight;
    std::vector<libusb_transfer*> parked; // to be submitted (again) by the reader thread
    bool stopping = false;
    bool gone = false;
    int failures = 0;
};

int LibFtdiBackend::readSize(const Channel* c, int packet)
{
    int size = c->inTransferSize;
    if (c->lineBaudRate > 0)
        size = std::min(size, c->lineBaudRate / 10 * kTransferFillMs / 1000);
    size = std::min(size, kMaxTransferSize);
    return std::max(packet, size / packet * packet);
}

void LibFtdiBackend::readerTransferDone(libusb_transfer* t)
{
    Reader* r = static_cast<Reader*>(t->user_data);
    Channel* c = r->c;
    bool full = false;
    if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length > 2) {
        QByteArray data;
        data.reserve(t->actual_length);
        for (int at = 0; at < t->actual_length; at += r->packet) {
            const int n = std::min(r->packet, t->actual_length - at);
            if (n > 2)
                data.append(reinterpret_cast<const char*>(t->buffer) + at + 2, n - 2);
        }
        std::lock_guard<std::mutex> guard(c->lock);
        c->buffer.append(data);
        c->bufferChanged();
        c->changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(c->lock);
        full = c->buffer.size() >= kBufferLimit;
        t->length = readSize(c, r->packet);
    }
    std::lock_guard<std::mutex> guard(r->mutex);
    r->inFlight.erase(std::find(r->inFlight.begin(), r->inFlight.end(), t));
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
        r->failures = 0;
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        return;
    case LIBUSB_TRANSFER_NO_DEVICE:
        r->gone = true;
        return;
    default:
        if (++r->failures >= kReaderFailureLimit) {
            r->gone = true;
            return;
        }
        break;
    }
    if (r->stopping || r->gone)
        return;
    if (full) {
        r->parked.push_back(t); // submitted again once the buffer has room
        return;
    }
    const int submitted = libusb_submit_transfer(t);
    if (submitted == 0)
        r->inFlight.push_back(t);
    else if (submitted == LIBUSB_ERROR_NO_DEVICE)
        r->gone = true;
    else
        r->parked.push_back(t);
}

void LibFtdiBackend::runReader(Channel* c)
{
    Reader r;
    r.c = c;
    r.packet = c->context->max_packet_size > 2 ? int(c->context->max_packet_size) : 64;
    libusb_context* usb = c->context->usb_ctx;
    const unsigned char endpoint = static_cast<unsigned char>(c->context->out_ep);
    std::vector<libusb_transfer*> transfers;
    for (int i = 0; i < kReaderTransfers; ++i) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kMaxTransferSize));
        if (!t || !buffer) {
            libusb_free_transfer(t);
            std::free(buffer);
            break;
        }
        libusb_fill_bulk_transfer(t, c->context->usb_dev, endpoint, buffer, r.packet,
                                  &LibFtdiBackend::readerTransferDone, &r, 0);
        t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
        transfers.push_back(t);
        r.parked.push_back(t);
    }
    for (;;) {
        bool stop = false, room = false;
        int size = r.packet;
        {
            std::lock_guard<std::mutex> guard(c->lock);
            stop = c->stopReader;
            room = c->buffer.size() < kBufferLimit;
            size = readSize(c, r.packet);
        }
        bool idle = false;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            if ((stop || r.gone || transfers.empty()) && !r.stopping) {
                r.stopping = true;
                for (libusb_transfer* t : r.inFlight)
                    libusb_cancel_transfer(t);
            }
            if (!r.stopping && room) {
                std::vector<libusb_transfer*> waiting;
                waiting.swap(r.parked);
                for (libusb_transfer* t : waiting) {
                    t->length = size;
                    const int submitted = r.gone ? LIBUSB_ERROR_NO_DEVICE : libusb_submit_transfer(t);
                    if (submitted == 0) {
                        r.inFlight.push_back(t);
                    } else {
                        r.parked.push_back(t);
                        if (submitted == LIBUSB_ERROR_NO_DEVICE || ++r.failures >= kReaderFailureLimit)
                            r.gone = true;
                    }
                }
            }
            if (r.stopping && r.inFlight.empty())
                break;
            idle = r.inFlight.empty();
        }
        if (idle) {
            // Nothing in flight (the buffer is full, or submitting failed): wait a little.
            std::unique_lock<std::mutex> guard(c->lock);
            c->changed.wait_for(guard, std::chrono::milliseconds(10), [c] {
                return c->stopReader || c->buffer.size() < kBufferLimit;
            });
            continue;
        }
        timeval tv = { 0, kReaderEventWaitUs };
        libusb_handle_events_timeout_completed(usb, &tv, nullptr);
    }
    for (libusb_transfer* t : transfers)
        libusb_free_transfer(t);
    if (r.gone)
        c->markGone();
}

void LibFtdiBackend::startReader(Channel* c)
{
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopReader = false;
    }
    c->reader = std::thread(runReader, c);
}

void LibFtdiBackend::stopReader(Channel* c)
{
    if (!c->reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopReader = true;
        c->changed.notify_all();
    }
    c->reader.join();
}

void LibFtdiBackend::restoreSettings(Channel* c)
{
    ftdi_context* x = c->context;
    if (c->bitMode >= 0) {
        ftdi_set_bitmode(x, quint8(c->bitMask), quint8(c->bitMode));
        x->bitbang_enabled = 0;
    }
    if (c->baudRate >= 0)
        ftdi_set_baudrate(x, c->baudRate);
    if (c->flow >= 0)
        ftdi_setflowctrl(x, c->flow);
    if (c->bits >= 0)
        ftdi_set_line_property(x, ftdi_bits_type(c->bits), ftdi_stopbits_type(c->stopBits),
                               ftdi_parity_type(c->parity));
    if (c->latency >= 0)
        ftdi_set_latency_timer(x, quint8(c->latency));
}

// Looks up the handle's record and takes its I/O lock; a handle unknown or closed (also while
// this call waited for the lock) answers Ftdi::InvalidHandle, a chip that has gone
// Ftdi::DeviceNotFound.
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
    Ftdi::ProgramData d = Ftdi::ProgramData::defaults(data->version);
    const Ftdi::Status status =
        readEeprom(c->context, &d.manufacturer, &d.description, &d.serialNumber, &d.vendorId,
                   &d.productId, &d.maxPower, &d.selfPowered, &d.remoteWakeup);
    if (status == Ftdi::Ok)
        *data = d;
    return status;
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
    Ftdi::XEeprom d;
    quint16 selfPowered = 0, remoteWakeup = 0;
    const Ftdi::Status status =
        readEeprom(c->context, &d.manufacturer, &d.description, &d.serialNumber, &d.vendorId,
                   &d.productId, &d.maxPower, &selfPowered, &remoteWakeup);
    if (status != Ftdi::Ok)
        return status;
    d.selfPowered = quint8(selfPowered);
    d.remoteWakeup = quint8(remoteWakeup);
    int value = 0;
    for (int i = 0; i < 7; ++i) {
        if (ftdi_get_eeprom_value(c->context, ftdi_eeprom_value(CBUS_FUNCTION_0 + i), &value) == 0)
            d.cbus[i] = quint8(value);
    }
    if (ftdi_get_eeprom_value(c->context, SUSPEND_PULL_DOWNS, &value) == 0)
        d.pullDownEnable = quint8(value);
    if (ftdi_get_eeprom_value(c->context, USE_SERIAL, &value) == 0)
        d.serNumEnable = quint8(value);
    *data = d;
    return Ftdi::Ok;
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
    return ftdi_usb_reset(c->context) < 0 ? failure(c.get()) : Ftdi::Ok;
}

// On Linux a program cannot make a chip leave the bus and enumerate again, as the vendor's
// port cycle does; the nearest is a USB reset of the device (libusb_reset_device). The chip
// returns to its power-on settings, and the kernel drops the claims of the chip's other
// interfaces (on an FT2232H the other channel) and binds its serial driver to them again. So
// every open channel of the chip is stopped first and re-opened afterwards: its interface
// claimed back (the serial driver detached again), its settings sent again and its reader
// started again. A chip that does not come back from the reset is reported gone.
Ftdi::Status LibFtdiBackend::cyclePort(Ftdi::Handle handle)
{
    const ChannelPtr c = channel(handle);
    if (!c)
        return Ftdi::InvalidHandle;
    const QVector<ChannelPtr> chip = chipChannels(c.get());
    std::vector<std::unique_lock<QMutex>> locks;
    for (const ChannelPtr& ch : chip)
        locks.emplace_back(ch->io);
    const Ftdi::Status state = c->state();
    if (state != Ftdi::Ok)
        return state;
    QVector<ChannelPtr> live;
    for (const ChannelPtr& ch : chip) {
        if (ch->state() == Ftdi::Ok) {
            stopReader(ch.get());
            live.append(ch);
        }
    }
    const int r = libusb_reset_device(c->context->usb_dev);
    if (r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) {
        for (const ChannelPtr& ch : live)
            ch->markGone();
        return Ftdi::DeviceNotFound;
    }
    for (const ChannelPtr& ch : live) {
        if (ch != c)
            libusb_claim_interface(ch->context->usb_dev, ch->context->interface);
        restoreSettings(ch.get());
        startReader(ch.get());
    }
    return r < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode)
{
    LOCKED_CHANNEL(handle);
    if (ftdi_set_bitmode(c->context, mask, mode) < 0)
        return failure(c.get());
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
        return failure(c.get());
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
        return failure(c.get());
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
        return failure(c.get());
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
        return failure(c.get());
    c->latency = ms;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                              quint32 outTransferSize)
{
    LOCKED_CHANNEL(handle);
    if (inTransferSize > 0) {
        std::lock_guard<std::mutex> guard(c->lock);
        c->inTransferSize = int(qMin(inTransferSize, quint32(kMaxTransferSize)));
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

// Receive purge: the chip's FIFO toward the host (libftdi's tciflush) and what the reader has
// buffered; transmit purge: the chip's FIFO toward the instrument (tcoflush).
Ftdi::Status LibFtdiBackend::purge(Ftdi::Handle handle, quint32 mask)
{
    LOCKED_CHANNEL(handle);
    if (mask & Ftdi::PurgeRx) {
        if (ftdi_tciflush(c->context) < 0)
            return failure(c.get());
        std::lock_guard<std::mutex> guard(c->lock);
        c->buffer.clear();
        c->bufferChanged();
        c->changed.notify_all();
    }
    if ((mask & Ftdi::PurgeTx) && ftdi_tcoflush(c->context) < 0)
        return failure(c.get());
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
        return Ftdi::DeviceNotFound;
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
            return failure(c.get());
    }
    return Ftdi::Ok;
}
