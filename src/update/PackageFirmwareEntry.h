#pragma once

#include <QtGlobal>

// One device firmware package: the product identity it is for (deviceId = product code,
// deviceVersion = variant), the firmware version it carries and the CRC-32 of the device
// package file.
struct PackageFirmwareEntry
{
    PackageFirmwareEntry() : deviceId(0), deviceVersion(0), majorVersion(0), minorVersion(0), checksum(0) {}
    PackageFirmwareEntry(int deviceId, int deviceVersion, int majorVersion, int minorVersion,
                         quint32 checksum = 0)
        : deviceId(deviceId), deviceVersion(deviceVersion), majorVersion(majorVersion),
          minorVersion(minorVersion), checksum(checksum)
    {
    }

    int deviceId;
    int deviceVersion;
    int majorVersion;
    int minorVersion;
    quint32 checksum;
};
