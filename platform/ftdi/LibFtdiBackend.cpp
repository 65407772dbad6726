#include "ftdi/LibFtdiBackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <ftdi.h>
#include <libusb.h>

#include <cstring>

struct LibFtdiBackend::Channel
{
    QMutex mutex;
    bool closed = false; // set by close (mutex held); the context is gone then
    ftdi_context* context = nullptr;
    Entry entry;
    QByteArray readAhead;
    quint32 readTimeoutMs = 5000;
    quint32 writeTimeoutMs = 5000;
};

namespace {

// Time one bulk read may take; the chip answers within its latency timer (at most 255 ms).
const int kPollTimeoutMs = 300;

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

QByteArray sysfsString(libusb_device* device, const char* name)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, 8);
    if (n <= 0)
        return QByteArray();
    QByteArray path = "/sys/bus/usb/devices/" + QByteArray::number(libusb_get_bus_number(device))
                      + '-';
    for (int i = 0; i < n; ++i) {
        if (i)
            path += '.';
        path += QByteArray::number(ports[i]);
    }
    QFile file(QString::fromLatin1(path + '/' + name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll().trimmed();
}

void copyString(char* target, int size, const QByteArray& text)
{
    const QByteArray bytes = text.left(size - 1);
    std::memset(target, 0, size);
    std::memcpy(target, bytes.constData(), bytes.size());
}

} // namespace

LibFtdiBackend::LibFtdiBackend() : m_listContext(ftdi_new()), m_lastHandle(0) {}

LibFtdiBackend::~LibFtdiBackend()
{
    for (const ChannelPtr& c : qAsConst(m_channels)) {
        QMutexLocker lock(&c->mutex);
        ftdi_usb_close(c->context);
        ftdi_free(c->context);
        c->context = nullptr;
        c->closed = true;
    }
    m_channels.clear();
    clearEntries();
    if (m_listContext)
        ftdi_free(m_listContext);
}

void LibFtdiBackend::clearEntries()
{
    for (Entry& e : m_entries) {
        if (e.device)
            libusb_unref_device(e.device);
    }
    m_entries.clear();
}

bool LibFtdiBackend::buildEntries()
{
    clearEntries();
    if (!m_listContext)
        return false;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0: the FTDI chips' default ids.
    const int found = ftdi_usb_find_all(m_listContext, &list, 0, 0);
    if (found < 0)
        return false;
    for (ftdi_device_list* node = list; node; node = node->next) {
        libusb_device* device = node->dev;
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        char description[128] = { 0 };
        char serial[128] = { 0 };
        QByteArray descriptionText, serialText;
        if (ftdi_usb_get_strings(m_listContext, device, nullptr, 0, description,
                                 sizeof(description), serial, sizeof(serial))
            == 0) {
            descriptionText = description;
            serialText = serial;
        } else {
            // No access to the device itself: the kernel still publishes its strings.
            descriptionText = sysfsString(device, "product");
            serialText = sysfsString(device, "serial");
        }
        Entry base;
        base.bus = libusb_get_bus_number(device);
        base.address = libusb_get_device_address(device);
        base.chipType = chipTypeFromBcdDevice(descriptor.bcdDevice, descriptor.iSerialNumber);
        base.usbId = (quint32(descriptor.idVendor) << 16) | descriptor.idProduct;
        const int channels = channelCount(base.chipType);
        for (int ch = 0; ch < channels; ++ch) {
            Entry e = base;
            e.channel = channels > 1 ? ch + 1 : 0;
            e.locId = (quint32(base.bus) << 12) | (quint32(base.address) << 4) | quint32(e.channel);
            e.serialNumber = serialText;
            e.description = descriptionText;
            if (channels > 1) {
                const char letter = char('A' + ch);
                e.serialNumber += letter;
                e.description += ' ';
                e.description += letter;
            }
            e.device = libusb_ref_device(device);
            m_entries.append(e);
        }
    }
    ftdi_list_free(&list);
    return true;
}

Ftdi::Status LibFtdiBackend::createDeviceInfoList(quint32* count)
{
    QMutexLocker lock(&m_mutex);
    *count = 0;
    // A machine without a USB subsystem (libusb cannot start) has no devices.
    if (!m_listContext)
        return Ftdi::Ok;
    if (!buildEntries())
        return Ftdi::OtherError;
    *count = quint32(m_entries.count());
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count)
{
    QMutexLocker lock(&m_mutex);
    const quint32 n = qMin(*count, quint32(m_entries.count()));
    for (quint32 i = 0; i < n; ++i) {
        const Entry& e = m_entries[int(i)];
        Ftdi::DeviceListNode& node = nodes[i];
        node.flags = 0;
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
    QMutexLocker lock(&m_mutex);
    if (m_entries.isEmpty())
        buildEntries();
    if (index < 0 || index >= m_entries.count())
        return Ftdi::DeviceNotFound;
    const Entry entry = m_entries[index];

    // libftdi reports a refused open without its reason; ask libusb first.
    libusb_device_handle* probe = nullptr;
    const int access = libusb_open(entry.device, &probe);
    if (access == LIBUSB_ERROR_ACCESS) {
        if (detail)
            *detail = QStringLiteral(
                "no permission to use this USB device; install the udev rule "
                "packaging/99-tarsil-ftdi.rules as the README explains (\"Real instruments "
                "on Linux\"), then plug the instrument in again");
        return Ftdi::DeviceNotOpened;
    }
    if (access == LIBUSB_ERROR_NO_DEVICE)
        return Ftdi::DeviceNotFound;
    if (probe)
        libusb_close(probe);

    ftdi_context* context = ftdi_new();
    if (!context)
        return Ftdi::InsufficientResources;
    if (entry.channel > 0)
        ftdi_set_interface(context, ftdi_interface(INTERFACE_A + entry.channel - 1));
    if (ftdi_usb_open_bus_addr(context, uint8_t(entry.bus), uint8_t(entry.address)) < 0) {
        if (detail)
            *detail = QString::fromLocal8Bit(ftdi_get_error_string(context));
        ftdi_free(context);
        return Ftdi::DeviceNotOpened;
    }
    ChannelPtr c = std::make_shared<Channel>();
    c->context = context;
    c->entry = entry;
    c->entry.device = nullptr;
    // Handles count up and are never handed out twice, so a stale handle can never name a
    // channel opened later.
    const quintptr id = ++m_lastHandle;
    m_channels.insert(id, c);
    *handle = reinterpret_cast<Ftdi::Handle>(id);
    return Ftdi::Ok;
}

LibFtdiBackend::ChannelPtr LibFtdiBackend::channel(Ftdi::Handle handle)
{
    QMutexLocker lock(&m_mutex);
    return m_channels.value(reinterpret_cast<quintptr>(handle));
}

Ftdi::Status LibFtdiBackend::close(Ftdi::Handle handle)
{
    ChannelPtr c;
    {
        QMutexLocker lock(&m_mutex);
        c = m_channels.take(reinterpret_cast<quintptr>(handle));
    }
    if (!c)
        return Ftdi::InvalidHandle;
    // Calls already holding the record finish first; those waiting for it find it closed.
    QMutexLocker lock(&c->mutex);
    if (c->closed)
        return Ftdi::InvalidHandle;
    ftdi_usb_close(c->context);
    ftdi_free(c->context);
    c->context = nullptr;
    c->closed = true;
    return Ftdi::Ok;
}

// Looks up the handle's record and locks it; a handle unknown or closed (also while this call
// waited for the lock) answers Ftdi::InvalidHandle.
#define LOCKED_CHANNEL(handle)                                                                 \
    const ChannelPtr c = channel(handle);                                                      \
    if (!c)                                                                                    \
        return Ftdi::InvalidHandle;                                                            \
    QMutexLocker channelLock(&c->mutex);                                                       \
    if (c->closed)                                                                             \
        return Ftdi::InvalidHandle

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

namespace {
// Reads and decodes the chip's EEPROM; fills the strings and the common fields.
Ftdi::Status readEeprom(ftdi_context* context, QByteArray* manufacturer, QByteArray* description,
                        QByteArray* serialNumber, quint16* vendorId, quint16* productId,
                        quint16* maxPower, quint16* selfPowered, quint16* remoteWakeup)
{
    if (ftdi_read_eeprom(context) < 0)
        return Ftdi::EepromReadFailed;
    unsigned char raw[256];
    if (ftdi_get_eeprom_buf(context, raw, sizeof(raw)) == 0) {
        bool blank = true;
        for (unsigned char b : raw)
            blank = blank && b == 0xFF;
        if (blank)
            return Ftdi::EepromNotProgrammed;
    }
    if (ftdi_eeprom_decode(context, 0) < 0)
        return Ftdi::EepromReadFailed;
    char m[128] = { 0 }, d[128] = { 0 }, s[128] = { 0 };
    if (ftdi_eeprom_get_strings(context, m, sizeof(m), d, sizeof(d), s, sizeof(s)) < 0)
        return Ftdi::EepromReadFailed;
    *manufacturer = m;
    *description = d;
    *serialNumber = s;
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

Ftdi::Status LibFtdiBackend::resetPort(Ftdi::Handle handle)
{
    LOCKED_CHANNEL(handle);
    return ftdi_usb_reset(c->context) < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::cyclePort(Ftdi::Handle handle)
{
    LOCKED_CHANNEL(handle);
    if (!c->context->usb_dev)
        return Ftdi::IoError;
    return libusb_reset_device(c->context->usb_dev) < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode)
{
    LOCKED_CHANNEL(handle);
    return ftdi_set_bitmode(c->context, mask, mode) < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setBaudRate(Ftdi::Handle handle, quint32 baudRate)
{
    LOCKED_CHANNEL(handle);
    const int r = ftdi_set_baudrate(c->context, int(baudRate));
    if (r == -1)
        return Ftdi::InvalidBaudRate;
    return r < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setFlowControl(Ftdi::Handle handle, quint16 flow, quint8, quint8)
{
    LOCKED_CHANNEL(handle);
    int mode = SIO_DISABLE_FLOW_CTRL;
    if (flow == Ftdi::FlowRtsCts)
        mode = SIO_RTS_CTS_HS;
    else if (flow != Ftdi::FlowNone)
        return Ftdi::InvalidParameter;
    return ftdi_setflowctrl(c->context, mode) < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength,
                                                    quint8 stopBits, quint8 parity)
{
    LOCKED_CHANNEL(handle);
    if ((wordLength != 7 && wordLength != 8) || stopBits > 2 || parity > 4)
        return Ftdi::InvalidParameter;
    const int r = ftdi_set_line_property(c->context, ftdi_bits_type(wordLength),
                                         ftdi_stopbits_type(stopBits), ftdi_parity_type(parity));
    return r < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setLatencyTimer(Ftdi::Handle handle, quint8 ms)
{
    LOCKED_CHANNEL(handle);
    if (ms < 1)
        return Ftdi::InvalidParameter;
    return ftdi_set_latency_timer(c->context, ms) < 0 ? Ftdi::IoError : Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                              quint32 outTransferSize)
{
    LOCKED_CHANNEL(handle);
    if (inTransferSize > 0 && ftdi_read_data_set_chunksize(c->context, inTransferSize) < 0)
        return Ftdi::IoError;
    // An out-transfer size of 0 keeps libftdi's own (0 would make its writes loop forever).
    if (outTransferSize > 0 && ftdi_write_data_set_chunksize(c->context, outTransferSize) < 0)
        return Ftdi::IoError;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs)
{
    LOCKED_CHANNEL(handle);
    c->readTimeoutMs = readMs;
    c->writeTimeoutMs = writeMs;
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::purge(Ftdi::Handle handle, quint32 mask)
{
    LOCKED_CHANNEL(handle);
    if (mask & Ftdi::PurgeRx) {
        c->readAhead.clear();
        if (ftdi_tciflush(c->context) < 0)
            return Ftdi::IoError;
    }
    if ((mask & Ftdi::PurgeTx) && ftdi_tcoflush(c->context) < 0)
        return Ftdi::IoError;
    return Ftdi::Ok;
}

bool LibFtdiBackend::fillReadAhead(Channel* c, int timeoutMs)
{
    unsigned char buffer[4096];
    c->context->usb_read_timeout = timeoutMs;
    const int r = ftdi_read_data(c->context, buffer, sizeof(buffer));
    if (r == LIBUSB_ERROR_TIMEOUT)
        return true;
    if (r < 0)
        return false;
    c->readAhead.append(reinterpret_cast<const char*>(buffer), r);
    return true;
}

Ftdi::Status LibFtdiBackend::getQueueStatus(Ftdi::Handle handle, quint32* rxBytes)
{
    LOCKED_CHANNEL(handle);
    if (!fillReadAhead(c.get(), kPollTimeoutMs))
        return Ftdi::IoError;
    *rxBytes = quint32(c->readAhead.size());
    return Ftdi::Ok;
}

Ftdi::Status LibFtdiBackend::getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                                       quint32* eventStatus)
{
    LOCKED_CHANNEL(handle);
    if (!fillReadAhead(c.get(), kPollTimeoutMs))
        return Ftdi::IoError;
    *rxBytes = quint32(c->readAhead.size());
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
    QElapsedTimer timer;
    timer.start();
    quint32 timeout = 0;
    for (;;) {
        // The lock is taken per chunk, so a status query can come in between, and so can a
        // close: the record stays, but a closed channel reads no more.
        QMutexLocker lock(&c->mutex);
        if (c->closed)
            return Ftdi::InvalidHandle;
        timeout = c->readTimeoutMs;
        const quint32 n = qMin(count - *done, quint32(c->readAhead.size()));
        std::memcpy(buffer + *done, c->readAhead.constData(), n);
        c->readAhead.remove(0, int(n));
        *done += n;
        if (*done == count)
            return Ftdi::Ok;
        if (timer.elapsed() >= qint64(timeout))
            return Ftdi::Ok;
        if (!fillReadAhead(c.get(), kPollTimeoutMs))
            return Ftdi::IoError;
        if (c->readAhead.isEmpty()) {
            lock.unlock();
            QThread::usleep(200);
        }
    }
}

Ftdi::Status LibFtdiBackend::write(Ftdi::Handle handle, const char* buffer, quint32 count,
                                   quint32* done)
{
    LOCKED_CHANNEL(handle);
    *done = 0;
    c->context->usb_write_timeout = int(c->writeTimeoutMs);
    const int r = ftdi_write_data(c->context, reinterpret_cast<const unsigned char*>(buffer),
                                  int(count));
    if (r < 0)
        return Ftdi::IoError;
    *done = quint32(r);
    return Ftdi::Ok;
}
