#pragma once

#include "device/Device.h"
#include "device/DeviceResult.h"

#include <boost/shared_ptr.hpp>

#include <functional>

class DeviceDriver;
class DeviceITraits;

// The firmware check that the connection state runs on every connect. It runs in the GUI
// thread with the device already opened by the driver; it may talk to the bootloader over the
// driver, leaves the firmware version it read in the device, and answers success or warning
// when the instrument may be used, an error when it may not.
class DeviceIUpdater
{
public:
    typedef std::function<void(const DeviceResult&)> DoneFunction;

    virtual ~DeviceIUpdater() {}

    // Starts the check and calls done with its answer exactly once, unless cancelCheck stopped
    // it. done may be called before startCheck returns. One check at a time.
    virtual void startCheck(DevicePtr device, DeviceDriver* driver, boost::shared_ptr<DeviceITraits> traits,
                            int settleMs, DoneFunction done) = 0;

    // Stops the check started last. Returns true when it stopped (or none was on its way):
    // done will not be called, and the check no longer uses the driver. Returns false when the
    // check cannot stop now (it is in a part that runs to its end in the GUI thread, such as a
    // question to the user or a firmware update, and this call comes from an event loop inside
    // it): it goes on and calls done when it ends.
    virtual bool cancelCheck() = 0;
};

typedef boost::shared_ptr<DeviceIUpdater> DeviceIUpdaterPtr;
