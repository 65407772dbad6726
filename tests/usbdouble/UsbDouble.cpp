// The libusb stand-in that plays FTDI chips (see UsbDouble.h).
#include "UsbDouble.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the plain libusb symbol names, and default visibility keeps them exported even
// in a build that hides symbols, so a program linked dynamically against libusb can bind to these
// definitions.
#define USBDOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A steady clock does not jump when the wall clock is set; advance() subtracts two readings to get
// the bytes earned, and the transfer deadlines are compared with it.
typedef std::chrono::steady_clock Clock;

// One serial engine of a chip (the only one, or channel A / B of the FT2232H).
struct Port
{
    bool kernelDriver = true; // ftdi_sio bound to the interface
    // Serves purely as an identity: it is compared with handle addresses and not dereferenced.
    // libusb_close clears it before the handle is deleted.
    void* claimedBy = nullptr; // the handle that claimed the interface
    // Serial-engine settings as the last vendor requests left them.
    int baudValue = 0, baudIndex = 0;
    // High byte of the flow-control request's index, kept in place; the bit 0x0100 is what
    // advance() reads as RTS/CTS.
    int flow = 0;
    int data = 8;
    // In milliseconds; fillTransfer adds it to the time of the last packet to decide when a short
    // packet goes out.
    int latency = 16;
    int bitMask = 0, bitMode = 0;
    int modemCtrl = 0;
    // Receiving: the instrument's bytes wait in `pending`, enter the chip's FIFO at the UART's
    // byte rate, and leave it through bulk-in.
    std::deque<unsigned char> pending;
    std::deque<unsigned char> fifo;
    // Bytes per second. Zero or less switches pacing off: whatever is pending then enters the FIFO
    // at the next advance().
    double byteRate = 0;
    // Bytes earned by elapsed time but not yet moved, fraction included. At 1000 bytes/s, 2.5 ms
    // earn 2.5: two bytes move and 0.5 stays for the next call, so frequent calls do not lose time
    // to rounding.
    double credit = 0;
    Clock::time_point lastAdvance = Clock::now();
    // Bulk-in transfers waiting on the port: while one is, the host controller takes every
    // packet as the chip fills it, whenever this process gets to run.
    int transfersWaiting = 0;
    long long dropped = 0;
    bool inHalted = false; // the bulk-in endpoint stalls until its halt is cleared
    int failingIn = 0;     // bulk-in transfers still to end with a bus error
    // Counted down by full packets alone; a short packet sent by the latency timer leaves it as it
    // is.
    int faultAfterPackets = 0; // full packets still to go before a transfer is cut short (0: none)
    bool faultStalls = false;  // the cut halts the endpoint (else: a bus error)
    int cutShortWith = 0;      // the libusb error the transfer just filled ends with (0: none)
    // Sending.
    usbdouble_write_fn writeFn = nullptr;
    void* writeUser = nullptr;
    // Bytes taken by bulk-out while no write handler is set; with a handler they go there instead.
    std::vector<unsigned char> written;
    // Bytes bulk-out may still take. -1 means no limit, a positive value counts down with each
    // write, and 0 also turns Clear To Send off in modemStatus().
    long long writeLimit = -1;
};

// A simulated chip. It is shared between g_devices and the libusb_device objects that refer to it,
// so it outlives its removal from the list for as long as a handle or device reference exists;
// such holders find out through `gone`.
struct Device
{
    int id = 0;
    int kind = 0;
    int bus = 1;
    int address = 1;
    std::vector<uint8_t> portPath;
    std::string manufacturer, product, serial;
    bool gone = false;
    int faults = 0;
    int failingStrings = 0; // string-descriptor reads still to fail
    int stringsBeforeLeaving = -1; // string-descriptor reads before the chip leaves; -1: stays
    libusb_device_descriptor descriptor;
    std::vector<unsigned char> eeprom; // bytes; word reads wrap at its size
    int fifoSize = 256;
    // Includes the two status bytes that start each bulk-in packet, so 64 carries 62 data bytes
    // and 512 carries 510.
    int packetSize = 64;
    // Sized once in usbdouble_plug, before the device is published. The transfer code holds Port
    // references while it waits with the mutex released, so this vector must not be resized later.
    std::vector<Port> ports;
};
typedef std::shared_ptr<Device> DevicePtr;

// Guards the device list, the state of the ports, the gates, the log and the queued transfers. It
// is not recursive: code that holds it must not call an exported function that locks it, which is
// why write handlers and transfer callbacks run after it is released.
std::mutex g_mutex;
// One condition serves waiters with different wishes (gates, bulk-in, bulk-out, event handling),
// so changes are announced with notify_all and each waiter checks its own condition again.
std::condition_variable g_changed;
std::vector<DevicePtr> g_devices; // plugged in
// usbdouble_reset does not restart this, so an id from before a reset cannot name a chip plugged
// in after it. Ids start at 1, which leaves 0 free for "no device" in the log.
int g_nextId = 1;
int g_nextAddress = 2;
bool g_gateClosed[2] = { false, false };
// Threads count themselves in before the wait and out after it, both under the mutex. Because the
// mutex is given up just inside the wait, another thread sees a nonzero count only if someone was
// really held there.
int g_gateWaiting[2] = { 0, 0 };
bool g_logBulk = true;
std::vector<usbdouble_request> g_log;

// Appends to the log; the caller holds g_mutex. A port of -1 marks a call that concerns the whole
// chip or an interface it does not have. The result is 0 or a byte count on success and negative
// on failure.
void logRequest(const Device* d, int port, int kind, int requestType, int request, int value,
                int index, int length, int result)
{
    if (!g_logBulk && (kind == USBDOUBLE_BULK_IN || kind == USBDOUBLE_BULK_OUT))
        return;
    usbdouble_request r;
    r.device = d ? d->id : 0;
    r.port = port;
    r.kind = kind;
    r.requestType = requestType;
    r.request = request;
    r.value = value;
    r.index = index;
    r.length = length;
    r.result = result;
    g_log.push_back(r);
}

// Finds plugged-in chips only: after an unplug or reset the id yields an empty pointer, though
// open handles still reach the Device. The caller holds g_mutex.
DevicePtr findDevice(int id)
{
    for (const DevicePtr& d : g_devices) {
        if (d->id == id)
            return d;
    }
    return DevicePtr();
}

// The chip leaves the bus (g_mutex held): it leaves the device list, calls on its handles
// answer LIBUSB_ERROR_NO_DEVICE and waiting transfers end.
void unplugLocked(int id)
{
    for (auto it = g_devices.begin(); it != g_devices.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->gone = true;
            // The erase invalidates the iterator, so the loop has to end here. It may also drop
            // the last reference to the Device, which is why `gone` is set first.
            g_devices.erase(it);
            break;
        }
    }
    g_changed.notify_all();
}

// The returned pointer outlives the local shared pointer because g_devices still owns the chip.
// That holds only while the caller keeps g_mutex; null means an unknown id or port.
Port* findPort(int id, int port)
{
    const DevicePtr d = findDevice(id);
    if (!d || port < 0 || port >= int(d->ports.size()))
        return nullptr;
    return &d->ports[size_t(port)];
}

// EEPROM image as the chip's EEPROM would hold it: header, string descriptors, checksum in the
// last word of the checked area.
void appendString(std::vector<unsigned char>& e, int pointerAt, int offset, int mask,
                  const std::string& text)
{
    // A zero pointer and length stand for an absent string, in step with the string index 0 that
    // usbdouble_plug puts in the device descriptor.
    if (text.empty()) {
        e[size_t(pointerAt)] = 0;
        e[size_t(pointerAt) + 1] = 0;
        return;
    }
    // Two header bytes plus two per character, as the text is stored in 16-bit units with a zero
    // high byte: "ABCD" takes 2 + 2 * 4 = 10 bytes.
    const int length = 2 + 2 * int(text.size());
    // In the 128-byte image the pointer carries the top bit as well, so offset 0x18 is stored as
    // 0x98; in the 256-byte image the offset is stored unchanged.
    e[size_t(pointerAt)] = (unsigned char)(offset | (mask == 0x7F ? 0x80 : 0));
    e[size_t(pointerAt) + 1] = (unsigned char)length;
    e[size_t(offset)] = (unsigned char)length;
    // 0x03 is the USB descriptor type for a string, so the stored block has the layout of a string
    // descriptor.
    e[size_t(offset) + 1] = 0x03;
    for (size_t i = 0; i < text.size(); ++i) {
        e[size_t(offset) + 2 + 2 * i] = (unsigned char)text[i];
        e[size_t(offset) + 3 + 2 * i] = 0;
    }
}

// Reads the product id and release number from the descriptor and the three texts, so these must
// be set before the call. The texts must also fit between the start offset and the last word: on
// the FT232R that is 102 bytes from 0x18, or 48 characters in total when three strings share it.
void buildEeprom(Device& d)
{
    const int size = d.kind == USBDOUBLE_FT232R ? 128 : 256;
    std::vector<unsigned char> e(size_t(size), 0);
    if (d.kind == USBDOUBLE_FT232R)
        e[1] = 0x40; // 64-byte endpoints
    // Vendor id 0x0403, low byte first; the ids that follow are split the same way.
    e[2] = 0x03;
    e[3] = 0x04;
    e[4] = (unsigned char)(d.descriptor.idProduct & 0xFF);
    e[5] = (unsigned char)(d.descriptor.idProduct >> 8);
    e[6] = (unsigned char)(d.descriptor.bcdDevice & 0xFF);
    e[7] = (unsigned char)(d.descriptor.bcdDevice >> 8);
    e[8] = 0x80; // bus powered
    e[9] = 45;   // 90 mA
    e[0x0C] = 0x00;
    e[0x0D] = 0x02;
    int mask = size - 1;
    int offset = d.kind == USBDOUBLE_FT232R ? 0x18 : d.kind == USBDOUBLE_FT2232H ? 0x9A : 0xA0;
    const std::string* texts[3] = { &d.manufacturer, &d.product, &d.serial };
    for (int i = 0; i < 3; ++i) {
        appendString(e, 0x0E + 2 * i, offset, mask, *texts[i]);
        // Must grow by exactly what appendString wrote. With a four-character manufacturer at 0x18
        // the product starts at 0x18 + 10 = 0x22; an empty text takes no room.
        offset += texts[i]->empty() ? 0 : 2 + 2 * int(texts[i]->size());
    }
    // Checksum over the words before the last one; the FT-X leaves its factory area out.
    const int words = size / 2;
    // Each word is XORed in and the sum is then rotated left by one bit within 16 bits. For the
    // FT232R the first word is 0x4000: 0xAAAA ^ 0x4000 = 0xEAAA, which rotates to 0xD555.
    unsigned checksum = 0xAAAA;
    for (int i = 0; i < words - 1; ++i) {
        // Jumps from word 0x12 straight to word 0x40, so bytes 0x24 to 0x7F do not enter the sum.
        // The jump happens before the word is read, so word 0x40 itself is counted.
        if (d.kind == USBDOUBLE_FTX && i == 0x12)
            i = 0x40;
        const unsigned word = e[size_t(2 * i)] | (unsigned(e[size_t(2 * i + 1)]) << 8);
        checksum ^= word;
        checksum = ((checksum << 1) | (checksum >> 15)) & 0xFFFF;
    }
    // Written last, since the sum depends on the bytes before it; a later change to the image
    // needs a new checksum.
    e[size_t(size - 2)] = (unsigned char)(checksum & 0xFF);
    e[size_t(size - 1)] = (unsigned char)(checksum >> 8);
    d.eeprom = e;
}

// Moves bytes from the instrument into the chip's FIFO as the UART would have received them by
// now. Without RTS/CTS a full FIFO loses what arrives; with it the instrument waits. While a
// bulk-in transfer waits, the host takes packets in time (the FIFO is not the limit then).
void advance(Device& d, Port& p, Clock::time_point now)
{
    // Without a rate the bytes arrive at once: the FIFO size is not applied and nothing is
    // dropped. Moving lastAdvance keeps this time from being credited once a rate is set.
    if (p.byteRate <= 0) {
        while (!p.pending.empty()) {
            p.fifo.push_back(p.pending.front());
            p.pending.pop_front();
        }
        p.lastAdvance = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - p.lastAdvance).count();
    p.lastAdvance = now;
    // The cap at the pending count keeps an idle line from saving up credit. After five quiet
    // seconds at 1000 bytes/s the credit is 0, not 5000, so bytes sent next still arrive at the
    // line's pace.
    p.credit = std::min(p.credit + seconds * p.byteRate, double(p.pending.size()));
    const bool rtsCts = (p.flow & 0x0100) != 0;
    while (p.credit >= 1.0 && !p.pending.empty()) {
        if (int(p.fifo.size()) >= d.fifoSize && p.transfersWaiting == 0) {
            if (rtsCts)
                break;
            // A lost byte still leaves `pending` and uses up credit below, because the line spent
            // time on it whether or not the chip kept it.
            ++p.dropped;
        } else {
            p.fifo.push_back(p.pending.front());
        }
        p.pending.pop_front();
        p.credit -= 1.0;
    }
}

// When the FIFO will hold `need` bytes, at the current rate.
Clock::time_point fillTime(const Port& p, size_t need, Clock::time_point now)
{
    // The caller brings the port up to date with advance() first; the estimate starts from the
    // FIFO and the credit as they stand.
    if (p.fifo.size() >= need)
        return now;
    const size_t missing = need - p.fifo.size();
    // The FIFO cannot reach `need` with what has been sent so far. The maximum time drops out of
    // the caller's std::min, and a later usbdouble_send wakes the waiter through g_changed.
    if (p.byteRate <= 0 || p.pending.size() < missing)
        return Clock::time_point::max();
    // With 10 bytes held, 62 needed, a credit of 0.5 and 1000 bytes/s: (52 - 0.5) / 1000 gives
    // 51.5 ms.
    const double seconds = (double(missing) - p.credit) / p.byteRate;
    // The extra microsecond makes up for the truncation to whole microseconds. Without it a waiter
    // could wake just before the last byte is due and have to go round again.
    return now + std::chrono::microseconds(long(std::max(0.0, seconds) * 1e6) + 1);
}

} // namespace

// The opaque libusb types.
struct libusb_context
{
    // The order decides who is served: the event loop walks from the front, and the first transfer
    // found for a port is the one that receives its data.
    std::vector<libusb_transfer*> inFlight; // submitted bulk-in transfers, in order
    bool interrupted = false; // libusb_interrupt_event_handler: the event wait returns
};

// A counted reference to a chip. libusb_get_device_list makes new ones on each call, so two lists
// give different pointers for the same chip; identity lies in `device`, not in this address.
struct libusb_device
{
    // Starts at 1 for the list that created it; libusb_ref_device and libusb_open add to it, and
    // libusb_unref_device deletes the object at zero.
    int refs = 1;
    DevicePtr device;
    libusb_context* ctx = nullptr;
};

struct libusb_device_handle
{
    libusb_device* dev = nullptr;
    libusb_context* ctx = nullptr;
    bool autoDetach = false;
    std::vector<int> detachedByUs; // interfaces whose kernel driver a claim detached
    // libusb's own record of the interfaces this handle claimed: a claim of one of them
    // succeeds at once without asking the kernel, and only a release the kernel accepts
    // clears it (so it outlives a claim that a USB reset took away).
    unsigned claimedCache = 0;
};

namespace {

// The plain pointer stays good while the handle is open, since the handle holds a reference to its
// libusb_device and that shares ownership of the Device.
Device* deviceOf(libusb_device_handle* h)
{
    return h && h->dev ? h->dev->device.get() : nullptr;
}

int portOfInterface(const Device* d, int interface)
{
    return interface >= 0 && interface < int(d->ports.size()) ? interface : -1;
}

int portOfEndpoint(const Device* d, unsigned char endpoint)
{
    // Endpoints 0x81/0x02 belong to port A, 0x83/0x04 to port B.
    const int number = endpoint & 0x0F;
    // Integer division pairs the endpoints: 0x81 gives (1 - 1) / 2 = 0 and 0x02 gives 1 / 2 = 0,
    // while 0x83 and 0x04 give 2 / 2 and 3 / 2, both 1. On a chip with one port the latter two
    // become -1.
    const int port = (number - 1) / 2;
    return port < int(d->ports.size()) ? port : -1;
}

// The low byte of a request's index selects the channel, 2 for port B and other values for port A.
// With a single port it is ignored.
int portOfIndex(const Device* d, int index)
{
    if (d->ports.size() == 1)
        return 0;
    const int low = index & 0xFF;
    return low == 2 ? 1 : 0;
}

// First of the two status bytes. It is 0x31 while bulk-out may take bytes and 0x21 once writeLimit
// is 0, so the host sees Clear To Send drop in control replies and bulk-in packets alike.
unsigned char modemStatus(const Port& p)
{
    const bool cts = p.writeLimit != 0;
    return (unsigned char)(0x01 | (cts ? 0x10 : 0) | 0x20);
}

} // namespace

// ---- the control interface of the double ------------------------------------------------

USBDOUBLE_EXPORT void usbdouble_reset(void)
{
    // Handles still open keep their Device but find it gone. Opening the gates and notifying lets
    // held threads move on; the waiting counts are left alone because those threads count
    // themselves out.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const DevicePtr& d : g_devices)
        d->gone = true;
    g_devices.clear();
    g_log.clear();
    g_gateClosed[0] = g_gateClosed[1] = false;
    g_logBulk = true;
    g_changed.notify_all();
}

USBDOUBLE_EXPORT int usbdouble_plug(int kind, int bus, const char* portPath,
                                    const char* manufacturer, const char* product,
                                    const char* serial)
{
    // The chip is assembled without the lock because nobody else can see it before it enters
    // g_devices. Returns the new id, or -1 for an unknown kind, in which case neither the list nor
    // the id counter has changed.
    DevicePtr d = std::make_shared<Device>();
    d->kind = kind;
    d->bus = bus;
    // The path is decimal numbers joined by dots: "1.4.2" becomes {1, 4, 2}. strtol moves `c` past
    // the digits and the dot is skipped by hand; a null or empty path leaves portPath empty.
    for (const char* c = portPath; c && *c;) {
        d->portPath.push_back(uint8_t(std::strtol(c, const_cast<char**>(&c), 10)));
        if (*c == '.')
            ++c;
    }
    d->manufacturer = manufacturer ? manufacturer : "";
    d->product = product ? product : "";
    d->serial = serial ? serial : "";
    libusb_device_descriptor& desc = d->descriptor;
    std::memset(&desc, 0, sizeof(desc));
    desc.bLength = LIBUSB_DT_DEVICE_SIZE;
    desc.bDescriptorType = LIBUSB_DT_DEVICE;
    desc.bcdUSB = 0x0200;
    desc.bMaxPacketSize0 = 8;
    desc.idVendor = 0x0403;
    desc.bNumConfigurations = 1;
    // Index 0 is USB's way of saying there is no such string, and
    // libusb_get_string_descriptor_ascii later matches requests against these three indexes.
    desc.iManufacturer = d->manufacturer.empty() ? 0 : 1;
    desc.iProduct = d->product.empty() ? 0 : 2;
    desc.iSerialNumber = d->serial.empty() ? 0 : 3;
    int ports = 1;
    switch (kind) {
    case USBDOUBLE_FT232R:
        desc.idProduct = 0x6001;
        desc.bcdDevice = 0x0600;
        d->fifoSize = 256;
        d->packetSize = 64;
        break;
    case USBDOUBLE_FTX:
        desc.idProduct = 0x6015;
        desc.bcdDevice = 0x1000;
        d->fifoSize = 512;
        d->packetSize = 64;
        break;
    case USBDOUBLE_FT2232H:
        desc.idProduct = 0x6010;
        desc.bcdDevice = 0x0700;
        desc.bcdUSB = 0x0200;
        d->fifoSize = 4096;
        d->packetSize = 512;
        ports = 2;
        break;
    default:
        return -1;
    }
    d->ports.resize(size_t(ports));
    // Has to come after the switch, which sets the product id and release number that go into the
    // image.
    buildEeprom(*d);
    std::lock_guard<std::mutex> lock(g_mutex);
    d->id = g_nextId++;
    d->address = g_nextAddress++;
    // USB device addresses have seven bits. The chip that gets 127 pushes the counter to 128,
    // which wraps to 2.
    if (g_nextAddress > 127)
        g_nextAddress = 2;
    // libusb lists the devices it saw last first.
    g_devices.insert(g_devices.begin(), d);
    return d->id;
}

// The next chip plugged in takes this address and later ones count on from it. The value is taken
// as given; wrapping is checked only after a plug.
USBDOUBLE_EXPORT void usbdouble_set_next_address(int address)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_nextAddress = address;
}

USBDOUBLE_EXPORT void usbdouble_unplug(int device)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    unplugLocked(device);
}

// Replaces the whole fault mask, so 0 clears it. libusb_open tests the access bit and
// libusb_claim_interface the busy bit.
USBDOUBLE_EXPORT void usbdouble_set_faults(int device, int faults)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const DevicePtr d = findDevice(device))
        d->faults = faults;
}

USBDOUBLE_EXPORT void usbdouble_fail_strings(int device, int count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const DevicePtr d = findDevice(device))
        d->failingStrings = count;
}

// With a count of 1 the next string read still gets its answer and the chip leaves right after it.
// Zero or a negative count schedules no departure.
USBDOUBLE_EXPORT void usbdouble_unplug_after_strings(int device, int count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const DevicePtr d = findDevice(device))
        d->stringsBeforeLeaving = count;
}

USBDOUBLE_EXPORT int usbdouble_kernel_driver_attached(int device, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const Port* p = findPort(device, port);
    return p && p->kernelDriver ? 1 : 0;
}

USBDOUBLE_EXPORT int usbdouble_claimed(int device, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const Port* p = findPort(device, port);
    return p && p->claimedBy ? 1 : 0;
}

USBDOUBLE_EXPORT void usbdouble_set_byte_rate(int device, int port, double bytesPerSecond)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const DevicePtr d = findDevice(device);
    Port* p = findPort(device, port);
    if (!p)
        return;
    // Settles the time up to now at the old rate before changing it; otherwise the whole stretch
    // since the last call would be counted at the new one. Clearing the credit starts the new rate
    // from nothing.
    advance(*d, *p, Clock::now());
    p->byteRate = bytesPerSecond;
    p->credit = 0;
    g_changed.notify_all();
}

USBDOUBLE_EXPORT void usbdouble_send(int device, int port, const unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const DevicePtr d = findDevice(device);
    Port* p = findPort(device, port);
    if (!p)
        return;
    // Moves lastAdvance up to now before the bytes are added. Without it, time that passed before
    // they were sent would count as receiving time and let them in early.
    advance(*d, *p, Clock::now());
    p->pending.insert(p->pending.end(), data, data + length);
    g_changed.notify_all();
}

USBDOUBLE_EXPORT void usbdouble_stall_in(int device, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Port* p = findPort(device, port))
        p->inHalted = true;
    g_changed.notify_all();
}

// Sets how many coming bulk-in transfers end with a bus error. A transfer already waiting is woken
// and uses up one of them.
USBDOUBLE_EXPORT void usbdouble_fail_in(int device, int port, int count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Port* p = findPort(device, port))
        p->failingIn = count;
    g_changed.notify_all();
}

USBDOUBLE_EXPORT void usbdouble_fault_in_after(int device, int port, int packets, int stall)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Port* p = findPort(device, port)) {
        // Zero or a negative count disarms the fault. Otherwise the packet that brings the count
        // to zero is still delivered, and its transfer ends with the stall or bus error.
        p->faultAfterPackets = std::max(0, packets);
        p->faultStalls = stall != 0;
    }
    g_changed.notify_all();
}

USBDOUBLE_EXPORT long long usbdouble_pending(int device, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const DevicePtr d = findDevice(device);
    Port* p = findPort(device, port);
    if (!p)
        return 0;
    advance(*d, *p, Clock::now());
    // Counts bytes still on their way and bytes in the FIFO. Those already in a transfer's buffer
    // and those dropped are no longer included.
    return (long long)(p->pending.size() + p->fifo.size());
}

USBDOUBLE_EXPORT long long usbdouble_dropped(int device, int port)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const DevicePtr d = findDevice(device);
    Port* p = findPort(device, port);
    if (!p)
        return 0;
    advance(*d, *p, Clock::now());
    return p->dropped;
}

// A null function goes back to collecting the bytes in `written`. The handler runs without g_mutex
// held, so it may call usbdouble_send to answer.
USBDOUBLE_EXPORT void usbdouble_set_write_handler(int device, int port, usbdouble_write_fn fn,
                                                  void* user)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Port* p = findPort(device, port)) {
        p->writeFn = fn;
        p->writeUser = user;
    }
}

USBDOUBLE_EXPORT int usbdouble_take_written(int device, int port, unsigned char* buffer, int size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Port* p = findPort(device, port);
    if (!p)
        return 0;
    // Takes the oldest bytes first and leaves the rest for the next call; the return value is the
    // number copied.
    const int n = std::min(size, int(p->written.size()));
    std::memcpy(buffer, p->written.data(), size_t(n));
    p->written.erase(p->written.begin(), p->written.begin() + n);
    return n;
}

// A negative value lifts the limit and 0 turns Clear To Send off. The value is a budget that
// writes use up, not a limit per write.
USBDOUBLE_EXPORT void usbdouble_set_write_limit(int device, int port, int bytes)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Port* p = findPort(device, port))
        p->writeLimit = bytes;
    g_changed.notify_all();
}

USBDOUBLE_EXPORT void usbdouble_set_gate(int gate, int closed)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (gate < 0 || gate > 1)
        return;
    // Closing a gate holds threads that arrive later; opening it releases the waiting ones through
    // the notify below.
    g_gateClosed[gate] = closed != 0;
    g_changed.notify_all();
}

// Lets a test wait until another thread has reached a closed gate before it changes something
// behind that thread's back.
USBDOUBLE_EXPORT int usbdouble_gate_waiting(int gate)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return gate < 0 || gate > 1 ? 0 : g_gateWaiting[gate];
}

USBDOUBLE_EXPORT void usbdouble_set_log_bulk(int on)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logBulk = on != 0;
}

USBDOUBLE_EXPORT int usbdouble_log_count(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_log.size());
}

// Copies the entry out, so it stays good after the log grows or is cleared. Returns 0 and leaves
// `entry` untouched when the index is out of range.
USBDOUBLE_EXPORT int usbdouble_log_entry(int i, struct usbdouble_request* entry)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (i < 0 || i >= int(g_log.size()))
        return 0;
    *entry = g_log[size_t(i)];
    return 1;
}

USBDOUBLE_EXPORT void usbdouble_clear_log(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_log.clear();
}

// ---- libusb ------------------------------------------------------------------------------

USBDOUBLE_EXPORT int libusb_init(libusb_context** ctx)
{
    // A null pointer asks for the default context, which is the static g_defaultContext, so
    // nothing is allocated for it.
    if (ctx)
        *ctx = new libusb_context();
    return 0;
}

USBDOUBLE_EXPORT void libusb_exit(libusb_context* ctx)
{
    delete ctx;
}

USBDOUBLE_EXPORT const char* libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

USBDOUBLE_EXPORT const char* libusb_strerror(int code)
{
    return libusb_error_name(code);
}

USBDOUBLE_EXPORT ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    // The list is taken after the gate opens, so it shows the chips present then and not those
    // present when the call began.
    ++g_gateWaiting[USBDOUBLE_GATE_LIST];
    g_changed.wait(lock, [] { return !g_gateClosed[USBDOUBLE_GATE_LIST]; });
    --g_gateWaiting[USBDOUBLE_GATE_LIST];
    // One slot more than there are chips, for the null pointer that ends the list and that
    // libusb_free_device_list looks for.
    libusb_device** devices = new libusb_device*[g_devices.size() + 1];
    size_t n = 0;
    for (const DevicePtr& d : g_devices) {
        libusb_device* dev = new libusb_device();
        dev->device = d;
        dev->ctx = ctx;
        devices[n++] = dev;
    }
    devices[n] = nullptr;
    *list = devices;
    return ssize_t(n);
}

USBDOUBLE_EXPORT libusb_device* libusb_ref_device(libusb_device* dev)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++dev->refs;
    return dev;
}

USBDOUBLE_EXPORT void libusb_unref_device(libusb_device* dev)
{
    if (!dev)
        return;
    // The count changes under the mutex but the object is deleted outside it. Just one caller can
    // see the count reach zero, and no other reference is left by then.
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        last = --dev->refs == 0;
    }
    if (last)
        delete dev;
}

USBDOUBLE_EXPORT void libusb_free_device_list(libusb_device** list, int unrefDevices)
{
    if (!list)
        return;
    // Gives back the list's own reference to each entry; a device that was opened or referenced
    // separately lives on. Without the flag the array alone is freed and the caller still owes the
    // unrefs.
    if (unrefDevices) {
        for (libusb_device** d = list; *d; ++d)
            libusb_unref_device(*d);
    }
    delete[] list;
}

// Needs no lock, as the descriptor does not change after usbdouble_plug. It also answers for a
// chip that has left.
USBDOUBLE_EXPORT int libusb_get_device_descriptor(libusb_device* dev,
                                                  libusb_device_descriptor* desc)
{
    *desc = dev->device->descriptor;
    return 0;
}

USBDOUBLE_EXPORT int libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                                  libusb_config_descriptor** config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    const Device& d = *dev->device;
    const int ports = int(d.ports.size());
    // Each call builds a fresh tree that the caller gives back through
    // libusb_free_config_descriptor. That function deletes with the matching forms (array or
    // single object), so a change to an allocation here needs the same change there.
    libusb_config_descriptor* c = new libusb_config_descriptor();
    std::memset(c, 0, sizeof(*c));
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bNumInterfaces = uint8_t(ports);
    c->bConfigurationValue = 1;
    c->bmAttributes = 0x80;
    c->MaxPower = 45;
    libusb_interface* interfaces = new libusb_interface[size_t(ports)];
    for (int i = 0; i < ports; ++i) {
        libusb_interface_descriptor* alt = new libusb_interface_descriptor();
        std::memset(alt, 0, sizeof(*alt));
        alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
        alt->bDescriptorType = LIBUSB_DT_INTERFACE;
        alt->bInterfaceNumber = uint8_t(i);
        alt->bNumEndpoints = 2;
        alt->bInterfaceClass = 0xFF;
        alt->bInterfaceSubClass = 0xFF;
        alt->bInterfaceProtocol = 0xFF;
        libusb_endpoint_descriptor* eps = new libusb_endpoint_descriptor[2];
        std::memset(eps, 0, 2 * sizeof(*eps));
        for (int e = 0; e < 2; ++e) {
            eps[e].bLength = LIBUSB_DT_ENDPOINT_SIZE;
            eps[e].bDescriptorType = LIBUSB_DT_ENDPOINT;
            // Interface 0 gets 0x81 and 0x02, interface 1 gets 0x83 and 0x04. portOfEndpoint is
            // the inverse of this, so the two must stay in step.
            eps[e].bEndpointAddress = uint8_t(e == 0 ? (0x81 + 2 * i) : (0x02 + 2 * i));
            eps[e].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
            eps[e].wMaxPacketSize = uint16_t(d.packetSize);
        }
        alt->endpoint = eps;
        interfaces[i].altsetting = alt;
        interfaces[i].num_altsetting = 1;
    }
    c->interface = interfaces;
    *config = c;
    return 0;
}

USBDOUBLE_EXPORT int libusb_get_active_config_descriptor(libusb_device* dev,
                                                         libusb_config_descriptor** config)
{
    return libusb_get_config_descriptor(dev, 0, config);
}

USBDOUBLE_EXPORT void libusb_free_config_descriptor(libusb_config_descriptor* c)
{
    if (!c)
        return;
    for (int i = 0; i < c->bNumInterfaces; ++i) {
        delete[] c->interface[i].altsetting->endpoint;
        delete c->interface[i].altsetting;
    }
    delete[] c->interface;
    delete c;
}

USBDOUBLE_EXPORT uint8_t libusb_get_bus_number(libusb_device* dev)
{
    return uint8_t(dev->device->bus);
}

USBDOUBLE_EXPORT uint8_t libusb_get_device_address(libusb_device* dev)
{
    return uint8_t(dev->device->address);
}

USBDOUBLE_EXPORT uint8_t libusb_get_port_number(libusb_device* dev)
{
    const std::vector<uint8_t>& path = dev->device->portPath;
    return path.empty() ? 0 : path.back();
}

USBDOUBLE_EXPORT int libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int length)
{
    const std::vector<uint8_t>& path = dev->device->portPath;
    // All or nothing: when the path does not fit, the caller's array is left untouched. A chip
    // without a path gives 0.
    if (int(path.size()) > length)
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(path.begin(), path.end(), ports);
    return int(path.size());
}

USBDOUBLE_EXPORT int libusb_open(libusb_device* dev, libusb_device_handle** handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = dev->device.get();
    int result = 0;
    if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (d->faults & USBDOUBLE_FAULT_ACCESS)
        result = LIBUSB_ERROR_ACCESS;
    // Refused attempts are logged too, with their error. On failure `*handle` is not written.
    logRequest(d, -1, USBDOUBLE_OPEN, 0, 0, 0, 0, 0, result);
    if (result != 0)
        return result;
    libusb_device_handle* h = new libusb_device_handle();
    // The handle's own reference, which lets the caller free the device list while the handle is
    // open. libusb_close gives it back.
    ++dev->refs;
    h->dev = dev;
    h->ctx = dev->ctx;
    *handle = h;
    return 0;
}

USBDOUBLE_EXPORT libusb_device* libusb_get_device(libusb_device_handle* handle)
{
    return handle->dev;
}

USBDOUBLE_EXPORT void libusb_close(libusb_device_handle* handle)
{
    if (!handle)
        return;
    // `dev` is saved because the handle is deleted before the reference is dropped. The unref must
    // wait until the mutex is released, as libusb_unref_device locks it again.
    libusb_device* dev = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Device* d = deviceOf(handle);
        // Drops the claims this handle holds. Unlike a release, closing does not bind the kernel
        // driver again, even where a claim detached it.
        for (Port& p : d->ports) {
            if (p.claimedBy == handle)
                p.claimedBy = nullptr;
        }
        logRequest(d, -1, USBDOUBLE_CLOSE, 0, 0, 0, 0, 0, 0);
        dev = handle->dev;
        g_changed.notify_all();
    }
    delete handle;
    libusb_unref_device(dev);
}

USBDOUBLE_EXPORT int libusb_get_configuration(libusb_device_handle* handle, int* config)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (deviceOf(handle)->gone)
        return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return 0;
}

USBDOUBLE_EXPORT int libusb_set_configuration(libusb_device_handle* handle, int)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return deviceOf(handle)->gone ? LIBUSB_ERROR_NO_DEVICE : 0;
}

USBDOUBLE_EXPORT int libusb_kernel_driver_active(libusb_device_handle* handle, int interface)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    if (d->gone)
        return LIBUSB_ERROR_NO_DEVICE;
    const int port = portOfInterface(d, interface);
    if (port < 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return d->ports[size_t(port)].kernelDriver ? 1 : 0;
}

// An explicit detach is not noted in detachedByUs, so a later release will not bind the driver
// again; that takes libusb_attach_kernel_driver. Detaching where no driver is bound gives
// LIBUSB_ERROR_NOT_FOUND.
USBDOUBLE_EXPORT int libusb_detach_kernel_driver(libusb_device_handle* handle, int interface)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfInterface(d, interface);
    int result = 0;
    if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (port < 0)
        result = LIBUSB_ERROR_NOT_FOUND;
    else if (!d->ports[size_t(port)].kernelDriver)
        result = LIBUSB_ERROR_NOT_FOUND;
    else
        d->ports[size_t(port)].kernelDriver = false;
    logRequest(d, port, USBDOUBLE_DETACH_KERNEL, 0, 0, 0, interface, 0, result);
    return result;
}

// The driver cannot be bound while an interface is claimed, not even by the calling handle, so the
// release has to come first.
USBDOUBLE_EXPORT int libusb_attach_kernel_driver(libusb_device_handle* handle, int interface)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfInterface(d, interface);
    int result = 0;
    if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (port < 0)
        result = LIBUSB_ERROR_NOT_FOUND;
    else if (d->ports[size_t(port)].claimedBy)
        result = LIBUSB_ERROR_BUSY;
    else
        d->ports[size_t(port)].kernelDriver = true;
    logRequest(d, port, USBDOUBLE_ATTACH_KERNEL, 0, 0, 0, interface, 0, result);
    return result;
}

USBDOUBLE_EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle,
                                                          int enable)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    handle->autoDetach = enable != 0;
    return 0;
}

USBDOUBLE_EXPORT int libusb_claim_interface(libusb_device_handle* handle, int interface)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfInterface(d, interface);
    // Comes before the other checks and is not logged. After another handle's USB reset this claim
    // still reports success although claimedBy is empty, and transfers then fail because they
    // check claimedBy.
    if (port >= 0 && (handle->claimedCache & (1u << interface)))
        return 0; // answered from libusb's cache: the kernel is not asked
    int result = 0;
    if (d->gone) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else if (port < 0) {
        result = LIBUSB_ERROR_NOT_FOUND;
    } else {
        Port& p = d->ports[size_t(port)];
        if ((d->faults & USBDOUBLE_FAULT_BUSY) || (p.claimedBy && p.claimedBy != handle)) {
            result = LIBUSB_ERROR_BUSY;
        } else if (p.kernelDriver) {
            if (handle->autoDetach) {
                p.kernelDriver = false;
                // Noted so that the release knows to bind the driver again; the detach is logged
                // ahead of the claim that caused it.
                handle->detachedByUs.push_back(interface);
                logRequest(d, port, USBDOUBLE_DETACH_KERNEL, 0, 0, 0, interface, 0, 0);
            } else {
                result = LIBUSB_ERROR_BUSY;
            }
        }
        if (result == 0) {
            // The kernel's view and libusb's cache are set together. They drift apart only when
            // claimedBy is cleared elsewhere, as by a reset through another handle.
            p.claimedBy = handle;
            handle->claimedCache |= 1u << interface;
        }
    }
    logRequest(d, port, USBDOUBLE_CLAIM, 0, 0, 0, interface, 0, result);
    return result;
}

USBDOUBLE_EXPORT int libusb_release_interface(libusb_device_handle* handle, int interface)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfInterface(d, interface);
    int result = 0;
    if (port < 0 || !(handle->claimedCache & (1u << interface))) {
        result = LIBUSB_ERROR_NOT_FOUND;
    } else if (d->ports[size_t(port)].claimedBy != handle) {
        // The kernel no longer counts the claim (a USB reset took it): the release fails
        // and libusb's record of it stays.
        result = d->gone ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_OTHER;
    } else {
        Port& p = d->ports[size_t(port)];
        p.claimedBy = nullptr;
        handle->claimedCache &= ~(1u << interface);
        // Binds the driver again only if this handle's claim detached it, and only while the chip
        // is present. On a chip that has left, both claim records are still cleared but the call
        // reports LIBUSB_ERROR_NO_DEVICE.
        auto it = std::find(handle->detachedByUs.begin(), handle->detachedByUs.end(), interface);
        if (it != handle->detachedByUs.end()) {
            handle->detachedByUs.erase(it);
            if (!d->gone) {
                p.kernelDriver = true;
                logRequest(d, port, USBDOUBLE_ATTACH_KERNEL, 0, 0, 0, interface, 0, 0);
            }
        }
        if (d->gone)
            result = LIBUSB_ERROR_NO_DEVICE;
    }
    logRequest(d, port, USBDOUBLE_RELEASE, 0, 0, 0, interface, 0, result);
    g_changed.notify_all();
    return result;
}

// A USB bus reset: the chip's serial engines return to their power-on settings, the claims of
// every other handle are dropped and the kernel binds its driver to those interfaces again
// (libusb's claim cache of those handles still lists them). The resetting handle keeps its
// claims, as libusb restores them.
USBDOUBLE_EXPORT int libusb_reset_device(libusb_device_handle* handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    int result = 0;
    if (d->gone) {
        result = LIBUSB_ERROR_NOT_FOUND;
    } else {
        for (Port& p : d->ports) {
            // This also covers unclaimed interfaces: a driver that was detached without a claim
            // following is bound again by the reset.
            if (p.claimedBy != handle) {
                p.claimedBy = nullptr;
                p.kernelDriver = true;
            }
            p.baudValue = p.baudIndex = 0;
            p.flow = 0;
            p.latency = 16;
            p.bitMask = p.bitMode = 0;
            // Received bytes held in the chip are lost, while those still in `pending` have not
            // reached it and arrive later.
            p.fifo.clear();
        }
    }
    logRequest(d, -1, USBDOUBLE_RESET_DEVICE, 0, 0, 0, 0, 0, result);
    // Other handles' waiting bulk-in transfers wake here, find their claim gone and end with an
    // error.
    g_changed.notify_all();
    return result;
}

USBDOUBLE_EXPORT int libusb_clear_halt(libusb_device_handle* handle, unsigned char endpoint)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfEndpoint(d, endpoint);
    int result = 0;
    if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (port < 0)
        result = LIBUSB_ERROR_NOT_FOUND;
    else if (endpoint & 0x80)
        d->ports[size_t(port)].inHalted = false;
    logRequest(d, port, USBDOUBLE_CLEAR_HALT, 0x02, LIBUSB_REQUEST_CLEAR_FEATURE, endpoint, 0, 0,
               result);
    g_changed.notify_all();
    return result;
}

USBDOUBLE_EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle* handle,
                                                        uint8_t index, unsigned char* data,
                                                        int length)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    int result = 0;
    const std::string* text = nullptr;
    if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (index == 0)
        result = LIBUSB_ERROR_INVALID_PARAM;
    else if (d->failingStrings > 0)
        result = LIBUSB_ERROR_TIMEOUT;
    else if (index == d->descriptor.iManufacturer)
        text = &d->manufacturer;
    else if (index == d->descriptor.iProduct)
        text = &d->product;
    else if (index == d->descriptor.iSerialNumber)
        text = &d->serial;
    else
        result = LIBUSB_ERROR_PIPE;
    if (text) {
        // One byte is kept for the terminating zero: a 10-character text read with length 8 gives
        // 7 characters and returns 7. A length of 0 would give -1, so the result is raised to 0
        // and nothing is written.
        result = std::min(length - 1, int(text->size()));
        if (result < 0)
            result = 0;
        std::memcpy(data, text->data(), size_t(result));
        if (length > 0)
            data[result] = 0;
    }
    // In this function a time-out comes from failingStrings alone, so this counts exactly the
    // reads that were made to fail.
    if (result == LIBUSB_ERROR_TIMEOUT)
        --d->failingStrings;
    logRequest(d, -1, USBDOUBLE_STRING, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, index, 0, length,
               result);
    // Counts failed reads as well as good ones. The unplug comes after the answer is stored and
    // logged, so this read still reports its own result.
    if (d->stringsBeforeLeaving > 0 && --d->stringsBeforeLeaving == 0)
        unplugLocked(d->id);
    return result;
}

// Answers the chip's vendor requests: type 0x40 stores a setting and returns 0, type 0xC0 fills
// `data` and returns the byte count. Unknown requests get LIBUSB_ERROR_PIPE, which is how libusb
// reports a request the device does not support. No claim is needed.
USBDOUBLE_EXPORT int libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType,
                                             uint8_t request, uint16_t value, uint16_t index,
                                             unsigned char* data, uint16_t length, unsigned int)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(handle);
    const int port = portOfIndex(d, index);
    Port& p = d->ports[size_t(port)];
    int result = 0;
    if (d->gone) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else if (requestType == 0x40) {
        switch (request) {
        case 0x00: // reset / purge
            if (value == 0 || value == 2)
                p.fifo.clear(); // what the chip holds for the host
            break;
        case 0x01: p.modemCtrl = value; break;
        // The low byte of the index names the port and is masked off: 0x0101 selects RTS/CTS
        // (0x0100) on port A.
        case 0x02: p.flow = index & 0xFF00; break;
        case 0x03:
            p.baudValue = value;
            p.baudIndex = index;
            break;
        case 0x04: p.data = value; break;
        case 0x06:
        case 0x07: break;
        case 0x09: p.latency = value & 0xFF; break;
        case 0x0B:
            // The low byte is the pin mask and the high byte the mode: 0x02FF gives mask 0xFF and
            // mode 0x02.
            p.bitMask = value & 0xFF;
            p.bitMode = value >> 8;
            break;
        case 0x91:
        case 0x92: break;
        default: result = LIBUSB_ERROR_PIPE; break;
        }
    } else if (requestType == 0xC0) {
        switch (request) {
        case 0x05: // modem status
            if (length >= 2) {
                data[0] = modemStatus(p);
                data[1] = 0x60;
                result = 2;
            }
            break;
        case 0x0A:
            if (length >= 1) {
                data[0] = (unsigned char)p.latency;
                result = 1;
            }
            break;
        case 0x0C:
            if (length >= 1) {
                data[0] = 0xFF;
                result = 1;
            }
            break;
        case 0x90: {
            // The index counts 16-bit words. On a 128-byte EEPROM word 0x40 is byte 0x80, which
            // wraps to 0, so a reader sees the image repeat. The offset is even and the size too,
            // so the byte at at + 1 is inside.
            const size_t at = (size_t(index) * 2) % d->eeprom.size();
            if (length >= 2) {
                data[0] = d->eeprom[at];
                data[1] = d->eeprom[at + 1];
                result = 2;
            }
            break;
        }
        default: result = LIBUSB_ERROR_PIPE; break;
        }
    } else {
        result = LIBUSB_ERROR_PIPE;
    }
    logRequest(d, port, USBDOUBLE_CONTROL, requestType, request, value, index, length, result);
    return result;
}

namespace {

// Moves what the chip has ready into a bulk-in transfer (g_mutex held): full packets as the
// FIFO fills them, a short packet (perhaps only the status bytes) when the latency timer runs
// out. Returns true when the transfer is complete (p.cutShortWith set when a fault cut it
// short); otherwise wake says when to look again.
bool fillTransfer(Device& d, Port& p, unsigned char* data, int length, int& out,
                  Clock::time_point& lastPacket, Clock::time_point now, Clock::time_point& wake)
{
    const int packet = d.packetSize;
    // Room for data after the two status bytes: 62 of 64, or 510 of 512.
    const size_t payload = size_t(packet - 2);
    advance(d, p, now);
    // Each packet in the buffer starts with its own two status bytes, which the host has to strip
    // at every packet boundary. `out` counts them too.
    while (p.fifo.size() >= payload && out + packet <= length) {
        data[out] = modemStatus(p);
        data[out + 1] = 0x60;
        std::copy(p.fifo.begin(), p.fifo.begin() + long(payload), data + out + 2);
        p.fifo.erase(p.fifo.begin(), p.fifo.begin() + long(payload));
        out += packet;
        // Restarts the latency timer, so under steady traffic short packets do not interrupt the
        // full ones.
        lastPacket = now;
        if (p.faultAfterPackets > 0 && --p.faultAfterPackets == 0) {
            // The packet just copied stays in the buffer and in `out`; the caller takes the error
            // from cutShortWith and sets it back to 0.
            p.cutShortWith = p.faultStalls ? LIBUSB_ERROR_PIPE : LIBUSB_ERROR_IO;
            if (p.faultStalls)
                p.inHalted = true;
            return true;
        }
    }
    // Complete once another whole packet no longer fits: with 64-byte packets a length of 100 ends
    // at 64 bytes. A buffer smaller than one packet is not full while empty; it waits for the
    // latency timer and gets a short packet.
    if ((out + packet > length && out > 0) || out + 2 > length)
        return true; // full
    const Clock::time_point latencyEnd = lastPacket + std::chrono::milliseconds(p.latency);
    if (now >= latencyEnd) {
        // Limited by what the FIFO holds, by one packet's payload and by the space left. With an
        // empty FIFO n is 0 and the packet is just the two status bytes, which completes the
        // transfer with 2 bytes.
        const size_t n = std::min(p.fifo.size(), std::min(payload, size_t(length - out - 2)));
        data[out] = modemStatus(p);
        data[out + 1] = 0x60;
        std::copy(p.fifo.begin(), p.fifo.begin() + long(n), data + out + 2);
        p.fifo.erase(p.fifo.begin(), p.fifo.begin() + long(n));
        out += int(n) + 2;
        return true;
    }
    // Whichever comes first: the latency timer running out, or the FIFO reaching a full packet at
    // the present rate.
    wake = std::min(latencyEnd, fillTime(p, payload, now));
    return false;
}

int bulkIn(libusb_device_handle* handle, Device* d, int port, unsigned char* data, int length,
           int* transferred, unsigned int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    Port& p = d->ports[size_t(port)];
    ++g_gateWaiting[USBDOUBLE_GATE_BULK_IN];
    // Leaving the bus also ends the wait, so an unplug is not blocked by a closed gate.
    g_changed.wait(lock, [d] { return !g_gateClosed[USBDOUBLE_GATE_BULK_IN] || d->gone; });
    --g_gateWaiting[USBDOUBLE_GATE_BULK_IN];
    // Taken after the gate, so time spent held there counts neither towards the time-out nor
    // towards the latency timer. A time-out of 0 means no time limit.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        timeoutMs ? start + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    Clock::time_point lastPacket = start;
    // Must run before transfersWaiting is raised. Bytes that arrived with no transfer waiting are
    // held to the FIFO size and may be dropped; once the count is up that limit no longer applies.
    advance(*d, p, start); // what came while no transfer waited
    ++p.transfersWaiting;
    int out = 0;
    int result = 0;
    for (;;) {
        // These checks run again after every wake-up, because the mutex was released in between
        // and the chip, the claim or the halt may have changed.
        if (d->gone) {
            result = LIBUSB_ERROR_NO_DEVICE;
            break;
        }
        if (p.claimedBy != handle) {
            result = LIBUSB_ERROR_IO;
            break;
        }
        if (p.inHalted) {
            result = LIBUSB_ERROR_PIPE;
            break;
        }
        if (p.failingIn > 0) {
            --p.failingIn;
            result = LIBUSB_ERROR_IO;
            break;
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = deadline;
        // Tried before the deadline is checked, so data that is ready at the last moment completes
        // the transfer instead of timing out.
        if (fillTransfer(*d, p, data, length, out, lastPacket, now, wake)) {
            result = p.cutShortWith;
            p.cutShortWith = 0;
            break;
        }
        if (now >= deadline) {
            result = LIBUSB_ERROR_TIMEOUT;
            break;
        }
        // Sleeps until a packet can be due or time is up; a notify on g_changed (new data, an
        // unplug, a stall) ends the sleep early.
        g_changed.wait_until(lock, std::min(wake, deadline));
    }
    // Balances the increment above. Every way out of the loop is a break and passes here; a lost
    // decrement would switch the FIFO limit off for good.
    --p.transfersWaiting;
    *transferred = out;
    logRequest(d, port, USBDOUBLE_BULK_IN, 0, 0, 0, 0, length, result == 0 ? out : result);
    return result;
}

int bulkOut(libusb_device_handle* handle, Device* d, int port, const unsigned char* data,
            int length, int* transferred, unsigned int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    Port& p = d->ports[size_t(port)];
    *transferred = 0;
    int result = 0;
    int taken = 0;
    if (d->gone) {
        result = LIBUSB_ERROR_NO_DEVICE;
    } else if (p.claimedBy != handle) {
        result = LIBUSB_ERROR_IO;
    } else {
        taken = length;
        if (p.writeLimit >= 0) {
            // With a limit of 10 a write of 64 bytes has 10 taken and brings the limit to 0, which
            // also turns Clear To Send off.
            taken = int(std::min<long long>(length, p.writeLimit));
            p.writeLimit -= taken;
        }
        if (taken < length) {
            // Clear To Send stays off: the rest waits until the time-out.
            const Clock::time_point deadline = timeoutMs
                ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                : Clock::time_point::max();
            while (!d->gone && p.writeLimit == 0 && Clock::now() < deadline)
                g_changed.wait_until(lock, deadline);
            result = d->gone ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT;
        }
    }
    *transferred = taken;
    logRequest(d, port, USBDOUBLE_BULK_OUT, 0, 0, 0, 0, length, result == 0 ? taken : result);
    // Copied under the mutex and called after it is released, because a handler that answers with
    // usbdouble_send locks the mutex itself. The write is logged before the handler runs.
    usbdouble_write_fn fn = p.writeFn;
    void* user = p.writeUser;
    if (taken > 0 && !fn)
        p.written.insert(p.written.end(), data, data + taken);
    const int id = d->id;
    lock.unlock();
    if (taken > 0 && fn)
        fn(user, id, port, data, taken);
    return result;
}

} // namespace

USBDOUBLE_EXPORT int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                          unsigned char* data, int length, int* transferred,
                                          unsigned int timeout)
{
    Device* d = deviceOf(handle);
    int dummy = 0;
    // Gives the helpers a valid place to write, so they need no null check of their own.
    if (!transferred)
        transferred = &dummy;
    const int port = portOfEndpoint(d, endpoint);
    if (port < 0)
        return LIBUSB_ERROR_NOT_FOUND;
    if (endpoint & 0x80)
        return bulkIn(handle, d, port, data, length, transferred, timeout);
    return bulkOut(handle, d, port, data, length, transferred, timeout);
}

// Asynchronous bulk-in transfers: queued per libusb context, filled and completed while a
// thread handles that context's events, one after the other per port as a host controller does.
namespace {

// Progress of one submitted transfer. Its entry in g_async exists from the submit until just
// before the callback, so presence in the map means the transfer is in flight.
struct AsyncState
{
    bool head = false; // the port's transfer that takes the data now
    // Only a mark: the transfer ends, and its callback runs, when its context's events are next
    // handled.
    bool cancelled = false;
    int out = 0;
    // Meaningful once `head` is set; the latency timer and the transfer's time-out are both
    // measured from it.
    Clock::time_point lastPacket;
};
std::map<libusb_transfer*, AsyncState> g_async;
libusb_context g_defaultContext;

// Transfers of handles opened without a context go to the default one, which is also what event
// handling with a null context serves.
libusb_context* contextOf(libusb_device_handle* h)
{
    return h->ctx ? h->ctx : &g_defaultContext;
}

} // namespace

USBDOUBLE_EXPORT libusb_transfer* libusb_alloc_transfer(int isoPackets)
{
    // The isochronous packet descriptors follow the transfer in the same block. Zeroed memory
    // leaves flags and buffer empty, so a transfer that was never filled in can still be freed.
    const size_t size =
        sizeof(libusb_transfer) + size_t(std::max(0, isoPackets)) * sizeof(libusb_iso_packet_descriptor);
    libusb_transfer* t = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (t)
        t->num_iso_packets = isoPackets;
    return t;
}

USBDOUBLE_EXPORT void libusb_free_transfer(libusb_transfer* t)
{
    if (!t)
        return;
    // The buffer is released with free(), so a transfer that sets this flag needs a buffer from
    // malloc or its relatives.
    if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) && t->buffer)
        std::free(t->buffer);
    std::free(t);
}

USBDOUBLE_EXPORT int libusb_submit_transfer(libusb_transfer* t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Device* d = deviceOf(t->dev_handle);
    const int port = portOfEndpoint(d, t->endpoint);
    int result = 0;
    // Bulk-in is the one kind of transfer queued here. The claim is not checked at this point; a
    // missing one ends the transfer with an error when events are handled.
    if (t->type != LIBUSB_TRANSFER_TYPE_BULK || !(t->endpoint & 0x80) || port < 0)
        result = LIBUSB_ERROR_NOT_SUPPORTED;
    else if (d->gone)
        result = LIBUSB_ERROR_NO_DEVICE;
    else if (g_async.count(t))
        result = LIBUSB_ERROR_BUSY;
    if (result != 0)
        return result;
    Port& p = d->ports[size_t(port)];
    // Same order as in bulkIn: bytes that came before this transfer was waiting are settled under
    // the FIFO limit first.
    advance(*d, p, Clock::now());
    // Counted from the submit, not from when the transfer becomes head, so one queued transfer is
    // enough to lift the FIFO limit.
    ++p.transfersWaiting;
    g_async[t] = AsyncState();
    contextOf(t->dev_handle)->inFlight.push_back(t);
    g_changed.notify_all();
    return 0;
}

USBDOUBLE_EXPORT int libusb_cancel_transfer(libusb_transfer* t)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_async.find(t);
    if (it == g_async.end() || it->second.cancelled)
        return LIBUSB_ERROR_NOT_FOUND;
    it->second.cancelled = true;
    g_changed.notify_all();
    return 0;
}

// Makes passes over the context's transfers until at least one ends, the time is up, `completed`
// is set or an interrupt arrives. Finished transfers are taken off the queue and their callbacks
// run in this thread. A null time value waits up to 60 seconds.
USBDOUBLE_EXPORT int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                                            int* completed)
{
    if (!ctx)
        ctx = &g_defaultContext;
    const Clock::time_point deadline = Clock::now()
        + (tv ? std::chrono::seconds(tv->tv_sec) + std::chrono::microseconds(tv->tv_usec)
              : std::chrono::seconds(60));
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = deadline;
        std::vector<libusb_transfer*> done;
        std::vector<std::pair<Device*, int>> busyPorts;
        for (libusb_transfer* t : ctx->inFlight) {
            AsyncState& s = g_async[t];
            Device* d = deviceOf(t->dev_handle);
            const int port = portOfEndpoint(d, t->endpoint);
            Port& p = d->ports[size_t(port)];
            bool finished = true;
            // The endings are checked in this order, so a cancelled transfer reports the cancel
            // even if the chip has left too. They also apply to transfers still queued behind the
            // head and ignore the gate, which holds back data alone.
            if (s.cancelled) {
                t->status = LIBUSB_TRANSFER_CANCELLED;
            } else if (d->gone) {
                t->status = LIBUSB_TRANSFER_NO_DEVICE;
            } else if (p.claimedBy != t->dev_handle) {
                t->status = LIBUSB_TRANSFER_ERROR;
            } else if (p.inHalted) {
                t->status = LIBUSB_TRANSFER_STALL;
            } else if (p.failingIn > 0) {
                --p.failingIn;
                t->status = LIBUSB_TRANSFER_ERROR;
            } else if (g_gateClosed[USBDOUBLE_GATE_BULK_IN]
                       || std::find(busyPorts.begin(), busyPorts.end(), std::make_pair(d, port))
                              != busyPorts.end()) {
                finished = false; // queued behind the port's head transfer
            } else {
                // Marks the port as served for this pass, so a second transfer waits even if the
                // first finishes now. That keeps the data in submit order across the callbacks.
                busyPorts.emplace_back(d, port);
                if (!s.head) {
                    s.head = true;
                    // The latency timer starts when the transfer takes its turn, not when it was
                    // submitted; otherwise a transfer that queued for long would at once end with
                    // a short packet.
                    s.lastPacket = now;
                }
                finished = fillTransfer(*d, p, t->buffer, t->length, s.out, s.lastPacket, now, wake);
                t->status = LIBUSB_TRANSFER_COMPLETED;
                if (p.cutShortWith != 0) {
                    t->status = p.cutShortWith == LIBUSB_ERROR_PIPE ? LIBUSB_TRANSFER_STALL
                                                                     : LIBUSB_TRANSFER_ERROR;
                    p.cutShortWith = 0;
                }
                // Measured from the last full packet or from becoming head, so a transfer that
                // keeps receiving full packets does not time out.
                if (!finished && t->timeout
                    && now >= s.lastPacket + std::chrono::milliseconds(t->timeout)) {
                    t->status = LIBUSB_TRANSFER_TIMED_OUT;
                    finished = true;
                }
            }
            if (finished) {
                t->actual_length = s.out;
                // Balances the increment in libusb_submit_transfer, whatever way the transfer
                // ended.
                --p.transfersWaiting;
                // Success logs the byte count; other endings log the negated transfer status,
                // which is not a libusb error code.
                logRequest(d, port, USBDOUBLE_BULK_IN, 0, 0, 0, 0, t->length,
                           t->status == LIBUSB_TRANSFER_COMPLETED ? s.out : -int(t->status));
                done.push_back(t);
            }
        }
        if (!done.empty()) {
            // Removed before the callbacks run, so a callback may submit the same transfer again
            // without LIBUSB_ERROR_BUSY, or free it. This waits until after the loop above because
            // erasing there would invalidate its iterators.
            for (libusb_transfer* t : done) {
                g_async.erase(t);
                ctx->inFlight.erase(std::find(ctx->inFlight.begin(), ctx->inFlight.end(), t));
            }
            // Callbacks commonly submit again, which locks the mutex, so it must be free here.
            // Locals are all that is used from this point.
            lock.unlock();
            for (libusb_transfer* t : done)
                t->callback(t);
            return 0;
        }
        // Checked after a full pass, so a zero time value still polls once and finished transfers
        // win over an interrupt. The flag is cleared only on this path; one set during a pass that
        // completes transfers ends a later call.
        if ((completed && *completed) || now >= deadline || ctx->interrupted) {
            ctx->interrupted = false;
            return 0;
        }
        g_changed.wait_until(lock, std::min(wake, deadline));
    }
}

// The flag stays set until an event call uses it up, so an interrupt that comes before the other
// thread starts to wait is not lost.
USBDOUBLE_EXPORT void libusb_interrupt_event_handler(libusb_context* ctx)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    (ctx ? ctx : &g_defaultContext)->interrupted = true;
    g_changed.notify_all();
}

USBDOUBLE_EXPORT int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv)
{
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}
