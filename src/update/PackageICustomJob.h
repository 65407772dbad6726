#pragma once

#include "device/Device.h"

class DeviceDriver;

// Work done around a firmware update: beforeUpdate runs once before the bootloader is entered,
// with the instrument still on its application firmware and the packet protocol; afterUpdate
// runs once after a successful update, when the instrument was reopened with the packet
// protocol. A DeviceResult thrown by either ends the update as a failure.
//
// A job whose data must outlive an update that did not end (the instrument unplugged, the
// program ended) keeps it until afterUpdate has written it back, and answers hasPendingData for
// that instrument; the firmware check then calls afterUpdate at the instrument's next connection.
class PackageICustomJob
{
public:
    virtual ~PackageICustomJob() {}

    virtual void beforeUpdate(DeviceDriver* driver) = 0;
    virtual void afterUpdate(DeviceDriver* driver) = 0;
    virtual bool hasPendingData(const DevicePtr& /*device*/) const { return false; }
};
