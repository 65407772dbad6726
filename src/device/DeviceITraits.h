#pragma once

#include "device/DeviceProductId.h"
#include "device/DeviceSerialNumber.h"

#include <boost/shared_ptr.hpp>

// The table of supported instruments: whether an attached instrument is supported and how its
// firmware compares with the version this release requires.
class DeviceITraits
{
public:
    enum Verdict {
        Supported = 0,    // supported; for checkFirmware: the version equals the required one
        NewerFirmware = 1,
        OlderFirmware = 2, // an update is needed
        NotSupported = 3   // identity not in the table, or an invalid serial number
    };

    virtual ~DeviceITraits() {}

    // 0 or 3.
    virtual int isSupported(const DeviceSerialNumber& serial) = 0;
    virtual int isSupported(const DeviceProductId& id) = 0;
    virtual int checkFirmware(const DeviceSerialNumber& serial, int version) = 0;
    virtual int checkFirmware(const DeviceProductId& id, int version) = 0;
};

typedef boost::shared_ptr<DeviceITraits> DeviceITraitsPtr;
