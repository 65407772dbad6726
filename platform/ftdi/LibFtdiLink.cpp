#include "ftdi/LibFtdiLink.h"

#include "ftdi/LibFtdiChannel.h"
#include "ftdi/LibFtdiDeviceList.h"
#include "ftdi/LibFtdiPortUsage.h"
#include "ftdi/LibFtdiReader.h"

#include <QMutexLocker>

#include <ftdi.h>
#include <libusb.h>

#include <mutex>
#include <vector>

namespace {

// How often the open reads the chip's serial number before it gives up.
const int kSerialReadAttempts = 3;

// Whether the device is gone from the bus: libusb cannot open it any more for that reason.
bool leftTheBus(libusb_device* device)
{
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(device, &handle);
    if (r == 0)
        libusb_close(handle);
    return r == LIBUSB_ERROR_NO_DEVICE;
}

} // namespace

Ftdi::Status LibFtdiLink::open(const LibFtdiEntry& entry, const QString& sysfsRoot,
                               const QString& procRoot, ChannelPtr* channel, QString* detail)
{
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
            if (libusb_get_device_descriptor(device, &descriptor) != 0) {
                status = Ftdi::DeviceNotFound;
            } else {
                // A read that fails (or comes back empty) is tried again, as the device scan
                // does: one that a busy hub let time out says nothing about the chip.
                QByteArray serial;
                for (int attempt = 0; attempt < kSerialReadAttempts && serial.isEmpty();
                     ++attempt)
                    serial = LibFtdiDeviceList::stringDescriptor(probe, descriptor.iSerialNumber);
                if (serial != entry.chipSerial)
                    status = Ftdi::DeviceNotFound;
            }
            libusb_close(probe);
        }
    }
    if (status == Ftdi::Ok) {
        // Detaching the serial driver would hang up a program that has the channel's serial
        // node open. When some processes cannot be looked at (other users' when not run as
        // root: on a desktop, always some system services) the open goes on: refusing then
        // would refuse every instrument.
        const LibFtdiPortUsage::Result usage = LibFtdiPortUsage::check(
            sysfsRoot, procRoot, entry.bus, entry.portPath, entry.channel > 0 ? entry.channel - 1 : 0);
        if (usage.state == LibFtdiPortUsage::Held) {
            if (detail)
                *detail = QStringLiteral("the device is in use by another program (%1 is open in "
                                         "process %2)")
                              .arg(usage.heldNode)
                              .arg(usage.pid);
            status = Ftdi::DeviceNotOpened;
        }
    }
    if (status == Ftdi::Ok) {
        const int r = ftdi_usb_open_dev(context, device);
        if (r < 0 && leftTheBus(device)) {
            // Unplugged since the serial number was read: libftdi's "libusb_open() failed"
            // would hide that.
            status = Ftdi::DeviceNotFound;
        } else if (r < 0) {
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

    ChannelPtr c = std::make_shared<LibFtdiChannel>();
    c->context = context;
    c->entry = entry;
    LibFtdiReader::start(c.get());
    *channel = c;
    return Ftdi::Ok;
}

void LibFtdiLink::close(LibFtdiChannel* c)
{
    QMutexLocker io(&c->io);
    LibFtdiReader::stop(c);
    // Releases the interface (the kernel driver is attached again) and the device.
    ftdi_usb_close(c->context);
    ftdi_free(c->context);
    c->context = nullptr;
}

// On Linux a program cannot make a chip leave the bus and enumerate again, as the vendor's
// port cycle does; the nearest is a USB reset of the device (libusb_reset_device). The chip
// returns to its power-on settings, and the kernel drops the claims of the chip's other
// interfaces (on an FT2232H the other channel) and binds its serial driver to them again.
// libusb still lists those claims for their handles and would answer a new claim from that
// list without asking the kernel, so every other open channel of the chip gets a new handle:
// its interface claimed anew (the serial driver detached again). Every open channel is stopped
// first and, after the reset, gets its settings sent again and its reader started again. A
// chip that does not come back from the reset is reported gone; a channel that cannot be
// opened again is marked gone and the cycle reports Ftdi::IoError.
Ftdi::Status LibFtdiLink::cycle(const ChannelPtr& c, const QVector<ChannelPtr>& chip)
{
    std::vector<std::unique_lock<QMutex>> locks;
    for (const ChannelPtr& ch : chip)
        locks.emplace_back(ch->io);
    const Ftdi::Status state = c->state();
    if (state != Ftdi::Ok)
        return state;
    QVector<ChannelPtr> live;
    for (const ChannelPtr& ch : chip) {
        if (ch->state() == Ftdi::Ok) {
            LibFtdiReader::stop(ch.get());
            live.append(ch);
        }
    }
    const int r = libusb_reset_device(c->context->usb_dev);
    if (r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NO_DEVICE) {
        for (const ChannelPtr& ch : live)
            ch->markGone();
        return Ftdi::DeviceNotFound;
    }
    bool lost = false;
    for (const ChannelPtr& ch : live) {
        if (ch != c && !reopen(ch.get())) {
            ch->markGone();
            lost = true;
            continue;
        }
        restoreSettings(ch.get());
        LibFtdiReader::start(ch.get());
    }
    return r < 0 || lost ? Ftdi::IoError : Ftdi::Ok;
}

bool LibFtdiLink::reopen(LibFtdiChannel* c)
{
    libusb_device* device = libusb_ref_device(libusb_get_device(c->context->usb_dev));
    // The release fails (the reset took the claim away); closing the handle forgets it.
    ftdi_usb_close(c->context);
    const int r = ftdi_usb_open_dev(c->context, device);
    libusb_unref_device(device);
    return r == 0;
}

void LibFtdiLink::restoreSettings(LibFtdiChannel* c)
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
