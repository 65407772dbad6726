/*
 * Keeps the state of an open channel, usable, lost or closed, and turns a failed libftdi call into
 * the matching status.
 */
#include "ftdi/LibFtdiChannel.h"

#include <ftdi.h>
#include <libusb.h>

Ftdi::Status LibFtdiChannel::state()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (closed)
            return Ftdi::InvalidHandle;
        if (!gone)
            return Ftdi::Ok;
        if (goneStatus != Ftdi::LinkFailed)
            return goneStatus;
    }
    // The link failed while the chip stayed on the bus; it may have been unplugged since.
    if (leftTheBus()) {
        // The guard above has ended by now: markGone() takes the same non-recursive mutex.
        markGone(Ftdi::DeviceNotFound);
        return Ftdi::DeviceNotFound;
    }
    return Ftdi::LinkFailed;
}

bool LibFtdiChannel::leftTheBus()
{
    int configuration = 0;
    // Any other error leaves the chip counted as present, as does a missing context.
    return context && context->usb_dev
           && libusb_get_configuration(context->usb_dev, &configuration) == LIBUSB_ERROR_NO_DEVICE;
}

void LibFtdiChannel::markGone(Ftdi::Status why)
{
    std::lock_guard<std::mutex> guard(lock);
    if (!gone || why == Ftdi::DeviceNotFound)
        goneStatus = why;
    gone = true;
    // A record already closed keeps InvalidHandle here, so a late loss cannot replace it for
    // queries that read the copy without the lock.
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
    if (leftTheBus()) {
        markGone();
        return Ftdi::DeviceNotFound;
    }
    return Ftdi::IoError;
}
