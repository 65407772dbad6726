#pragma once

#include "device/Device.h"
#include "device/DeviceResult.h"

#include <boost/shared_ptr.hpp>

class DeviceDriver;
class DeviceITraits;

// The firmware check that the connection state runs on every connect. It runs in the GUI
// thread with the device already opened by the driver; it may talk to the bootloader over the
// driver, leaves the firmware version it read in the device, and answers success or warning
// when the instrument may be used, an error when it may not.
class DeviceIUpdater
{
public:
    virtual ~DeviceIUpdater() {}

    virtual DeviceResult checkAndUpdate(DevicePtr device, DeviceDriver* driver,
                                        boost::shared_ptr<DeviceITraits> traits, int settleMs) = 0;
};

typedef boost::shared_ptr<DeviceIUpdater> DeviceIUpdaterPtr;
