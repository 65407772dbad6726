#include "ftdi/LibFtdiChannel.h"

#include <ftdi.h>
#include <libusb.h>

Ftdi::Status LibFtdiChannel::state()
{
    std::lock_guard<std::mutex> guard(lock);
    return closed ? Ftdi::Status(Ftdi::InvalidHandle) : gone ? goneStatus : Ftdi::Status(Ftdi::Ok);
}

void LibFtdiChannel::markGone(Ftdi::Status why)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!gone)
        goneStatus = why;
    gone = true;
    if (!closed)
        stateCopy = goneStatus;
    changed.notify_all();
}

bool LibFtdiChannel::markClosed()
{
    std::lock_guard<std::mutex> guard(lock);
    if (closed)
        return false;
    closed = true;
    stateCopy = Ftdi::InvalidHandle;
    changed.notify_all();
    return true;
}

Ftdi::Status LibFtdiChannel::failure()
{
    int configuration = 0;
    if (libusb_get_configuration(context->usb_dev, &configuration) == LIBUSB_ERROR_NO_DEVICE) {
        markGone();
        return Ftdi::DeviceNotFound;
    }
    return Ftdi::IoError;
}
