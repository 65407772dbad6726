/*
 * Finds the FTDI chips on the bus, turns each into one entry per channel and folds the result into
 * a list whose positions outlive a scan. refresh() runs the whole path: scan() builds a fresh list
 * from USB descriptors, cached strings and sysfs, then merge() matches it against the previous
 * list. ensureListed() starts that path only while no list exists. Lookups take copies under
 * m_mutex, while a second mutex keeps scans apart.
 */
#include "ftdi/LibFtdiDeviceList.h"

#include <QFile>
#include <QMutexLocker>

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>

namespace {

QByteArray portPathOf(libusb_device* device)
{
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, 8);
    QByteArray path;
    // A negative count, libusb's error return, skips the loop and leaves the path empty. Ports 1,
    // 4 and 2 give "1.4.2".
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
    // The shared ports are equal, so the shorter path sorts first: "1.4" before "1.4.2".
    return pa.size() < pb.size();
}

} // namespace

LibFtdiDeviceList::LibFtdiDeviceList(const QString& sysfsRoot)
    : m_sysfsRoot(sysfsRoot), m_listContext(ftdi_new()), m_listed(false)
{
}

LibFtdiDeviceList::~LibFtdiDeviceList()
{
    if (m_listContext)
        ftdi_free(m_listContext);
}

quint32 LibFtdiDeviceList::chipType(quint16 bcd, quint8 serialIndex)
{
    // The low byte is ignored: 0x0705 gives Chip2232H just as 0x0700 does. Release 0x0200 stands
    // for two types, told apart by whether the chip names a serial number string.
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

int LibFtdiDeviceList::channelCount(quint32 type)
{
    switch (type) {
    case Ftdi::Chip2232C:
    case Ftdi::Chip2232H: return 2;
    case Ftdi::Chip4232H: return 4;
    default: return 1;
    }
}

QByteArray LibFtdiDeviceList::stringDescriptor(libusb_device_handle* handle, quint8 index)
{
    // Index 0 means that the descriptor names no string. A failed read also returns empty, so
    // scan() looks at the index to tell the two apart.
    if (index == 0)
        return QByteArray();
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    return n > 0 ? QByteArray(reinterpret_cast<const char*>(text), n) : QByteArray();
}

QVector<LibFtdiEntry> LibFtdiDeviceList::scan()
{
    QVector<LibFtdiEntry> found;
    ftdi_device_list* list = nullptr;
    // Vendor and product 0: the FTDI chips' default ids.
    if (ftdi_usb_find_all(m_listContext, &list, 0, 0) < 0)
        return found;
    QMap<QByteArray, ChipStrings> kept; // complete reads of the chips still plugged in
    for (ftdi_device_list* node = list; node; node = node->next) {
        libusb_device* device = node->dev;
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0)
            continue;
        LibFtdiEntry base;
        base.present = true;
        base.bus = libusb_get_bus_number(device);
        base.address = libusb_get_device_address(device);
        base.portPath = portPathOf(device);
        // The address is part of the key so that a chip given a new address on the same port is
        // read afresh instead of inheriting cached strings. Bus 1, port path 1.4 and address 7
        // give "1-1.4@7".
        const QByteArray key = QByteArray::number(base.bus) + '-' + base.portPath + '@'
                               + QByteArray::number(base.address);
        ChipStrings strings;
        if (m_strings.contains(key)) {
            strings = m_strings.value(key);
            kept.insert(key, strings);
        } else {
            libusb_device_handle* handle = nullptr;
            const int opened = libusb_open(device, &handle);
            // The chip left between the search and the open; without an entry in this scan,
            // merge() leaves its old one marked as not present.
            if (opened == LIBUSB_ERROR_NO_DEVICE)
                continue;
            bool complete = false;
            if (opened == 0) {
                strings.product = stringDescriptor(handle, descriptor.iProduct);
                strings.serial = stringDescriptor(handle, descriptor.iSerialNumber);
                libusb_close(handle);
                // A read that failed (or came back empty) is tried again at the next scan.
                complete = (descriptor.iProduct == 0 || !strings.product.isEmpty())
                           && (descriptor.iSerialNumber == 0 || !strings.serial.isEmpty());
            }
            if (!complete) {
                // No access to the device itself, or a read failed: the kernel still
                // publishes the strings it read when the chip was plugged in.
                const QString dir = m_sysfsRoot + QLatin1Char('/') + QString::number(base.bus)
                                    + QLatin1Char('-') + QString::fromLatin1(base.portPath);
                // Bus 1 and port path 1.4 lead to the directory "1-1.4". Only strings still empty
                // are filled from it, so one that was read over USB stays.
                QFile product(dir + QStringLiteral("/product"));
                if (strings.product.isEmpty() && product.open(QIODevice::ReadOnly))
                    strings.product = product.readAll().trimmed();
                QFile serial(dir + QStringLiteral("/serial"));
                if (strings.serial.isEmpty() && serial.open(QIODevice::ReadOnly))
                    strings.serial = serial.readAll().trimmed();
            } else {
                kept.insert(key, strings);
            }
        }
        base.chipType = chipType(descriptor.bcdDevice, descriptor.iSerialNumber);
        base.usbId = (quint32(descriptor.idVendor) << 16) | descriptor.idProduct;
        base.chipSerial = strings.serial;
        const int channels = channelCount(base.chipType);
        for (int ch = 0; ch < channels; ++ch) {
            LibFtdiEntry e = base;
            e.channel = channels > 1 ? ch + 1 : 0;
            // Addresses end at 127, so address and channel stay below bit 12 and the fields do not
            // overlap. Bus 1, address 5, channel 2 give 0x1000 | 0x50 | 2 = 0x1052.
            e.locId = (quint32(base.bus) << 12) | (quint32(base.address) << 4) | quint32(e.channel);
            e.serialNumber = strings.serial;
            e.description = strings.product;
            if (channels > 1) {
                const char letter = char('A' + ch);
                // Only the listed serial number gets the letter; chipSerial stays bare, and
                // merge() compares that one together with the channel number.
                e.serialNumber += letter;
                e.description += ' ';
                e.description += letter;
            }
            found.append(e);
        }
    }
    // The device pointers used above are valid only up to here; the entries hold copied numbers
    // and strings instead.
    ftdi_list_free(&list);
    // Replacing the whole cache drops chips that have left as well as incomplete reads.
    m_strings = kept;
    const auto busOrder = [](const LibFtdiEntry& a, const LibFtdiEntry& b) {
        if (a.bus != b.bus)
            return a.bus < b.bus;
        if (a.portPath != b.portPath)
            return portPathLess(a.portPath, b.portPath);
        return a.channel < b.channel;
    };
    // This order fixes the indices of new channels, since merge() appends them as they come here.
    std::stable_sort(found.begin(), found.end(), busOrder);
    return found;
}

void LibFtdiDeviceList::merge(const QVector<LibFtdiEntry>& found)
{
    QVector<LibFtdiEntry> entries = m_entries;
    // Each old entry counts as absent until a found channel claims it; one left unclaimed keeps
    // its place and its details.
    for (LibFtdiEntry& e : entries)
        e.present = false;
    QVector<bool> taken(entries.size(), false);
    QVector<int> slotOf(found.size(), -1);
    const auto sameChannel = [](const LibFtdiEntry& a, const LibFtdiEntry& b) {
        return a.usbId == b.usbId && a.chipSerial == b.chipSerial && a.channel == b.channel;
    };
    const auto samePlace = [](const LibFtdiEntry& a, const LibFtdiEntry& b) {
        return a.bus == b.bus && a.portPath == b.portPath;
    };
    // First the channels still where they were, then those that came back (elsewhere, when
    // their chip has a serial number to know it by).
    for (int pass = 0; pass < 2; ++pass) {
        for (int f = 0; f < found.size(); ++f) {
            if (slotOf[f] >= 0)
                continue;
            const LibFtdiEntry& e = found[f];
            for (int i = 0; i < entries.size(); ++i) {
                // An entry is claimed once only. As the first pass is complete before the second
                // starts, a returning chip cannot take the entry of one with the same serial
                // number that never moved.
                if (taken[i])
                    continue;
                const bool place = samePlace(entries[i], e);
                // The same plug-in whose serial number an earlier scan could not read.
                const bool readLate = pass == 0 && place && entries[i].address == e.address
                                      && entries[i].usbId == e.usbId
                                      && entries[i].channel == e.channel
                                      && entries[i].chipSerial.isEmpty();
                // Without readLate, an entry listed with an empty serial number would not match
                // once the number could be read, and the channel would get a second index.
                if (!readLate && !sameChannel(entries[i], e))
                    continue;
                // The second pass accepts a new address on the same port, or another port if the
                // chip has a serial number. Moved from port 1.2 to 1.3, such a chip keeps its
                // index; one without a number is appended as new.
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
            // The whole entry is replaced, so address, location id and strings follow the chip
            // while the index stays.
            entries[slotOf[f]] = found[f];
        } else {
            entries.append(found[f]);
            taken.append(true);
        }
    }
    m_entries = entries;
    m_listed = true;
}

quint32 LibFtdiDeviceList::refresh()
{
    // A machine without a USB subsystem (libusb cannot start) has no devices.
    if (!m_listContext)
        return 0;
    // Held to the end, so scans merge in the order they ran and never share the string cache or
    // the libusb context. m_mutex is taken only after the slow scan, which keeps lookups from
    // waiting for USB.
    QMutexLocker scanLock(&m_scanMutex);
    const QVector<LibFtdiEntry> found = scan();
    QMutexLocker lock(&m_mutex);
    merge(found);
    // This counts absent entries too, so it is the range of valid indices, not the number of
    // channels plugged in.
    return quint32(m_entries.count());
}

void LibFtdiDeviceList::ensureListed()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_listed)
            return;
    }
    // Called with m_mutex released, because refresh() locks it again. Two first callers may both
    // scan; the second merge finds the same channels and keeps their indices.
    refresh();
}

QVector<LibFtdiEntry> LibFtdiDeviceList::entries()
{
    QMutexLocker lock(&m_mutex);
    return m_entries;
}

bool LibFtdiDeviceList::entry(int index, LibFtdiEntry* entry)
{
    QMutexLocker lock(&m_mutex);
    // An index out of range leaves the caller's entry untouched.
    if (index < 0 || index >= m_entries.count())
        return false;
    *entry = m_entries[index];
    return true;
}
