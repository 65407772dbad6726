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
//
// Two forms: checkAndUpdate runs the whole check before it returns (USBConnectionState's
// connectDevice); startCheck returns at once and answers through done (startConnecting).
class DeviceIUpdater
{
public:
    typedef std::function<void(const DeviceResult&)> DoneFunction;

    virtual ~DeviceIUpdater() {}

    virtual DeviceResult checkAndUpdate(DevicePtr device, DeviceDriver* driver,
                                        boost::shared_ptr<DeviceITraits> traits, int settleMs) = 0;

    // Starts the check and calls done with its answer exactly once, unless cancelCheck stopped
    // it. done may be called before startCheck returns. One check at a time.
    // The default runs checkAndUpdate and calls done with its result: a check without an
    // asynchronous form answers from within startCheck.
    virtual void startCheck(DevicePtr device, DeviceDriver* driver, boost::shared_ptr<DeviceITraits> traits,
                            int settleMs, DoneFunction done)
    {
        const DeviceResult result = checkAndUpdate(device, driver, traits, settleMs);
        done(result);
    }

    // Stops the check started last. Returns true when it stopped (or none was on its way):
    // done will not be called, and the check no longer uses the driver. Returns false when the
    // check cannot stop now (it is in a part that runs to its end in the GUI thread, such as a
    // question to the user or a firmware update, and this call comes from an event loop inside
    // it): it goes on and calls done when it ends. The default check runs whole within
    // startCheck, so it can only be reached from inside: it answers false.
    virtual bool cancelCheck() { return false; }
};

typedef boost::shared_ptr<DeviceIUpdater> DeviceIUpdaterPtr;
