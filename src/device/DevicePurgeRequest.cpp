#include "device/DevicePurgeRequest.h"

DeviceICommRequestPtr DevicePurgeRequest::clone() const
{
    return DeviceICommRequestPtr(new DevicePurgeRequest);
}
