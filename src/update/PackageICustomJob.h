#pragma once

class DeviceDriver;

// Work done around a firmware update: beforeUpdate runs once before the bootloader is entered,
// with the instrument still on its application firmware and the packet protocol; afterUpdate
// runs once after a successful update, when the instrument was reopened with the packet
// protocol. A DeviceResult thrown by either ends the update as a failure.
class PackageICustomJob
{
public:
    virtual ~PackageICustomJob() {}

    virtual void beforeUpdate(DeviceDriver* driver) = 0;
    virtual void afterUpdate(DeviceDriver* driver) = 0;
};
