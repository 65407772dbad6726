#pragma once

#include "device/DeviceITraits.h"

// The instruments this release supports, keyed by product code and variant, each with the
// firmware version it requires.
class TarsilApplicationTraits : public DeviceITraits
{
public:
    int isSupported(const DeviceSerialNumber& serial) override;
    int isSupported(const DeviceProductId& id) override;
    int checkFirmware(const DeviceSerialNumber& serial, int version) override;
    int checkFirmware(const DeviceProductId& id, int version) override;
};
