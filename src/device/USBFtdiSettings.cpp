/*
 * Builds the shared link parameters once, in a function-local static.
 */
#include "device/USBFtdiSettings.h"

USBFtdiSettings::USBFtdiSettings() : latencyTimer(2), usbInTransferSize(0x10000) {}

USBFtdiSettings& USBFtdiSettings::instance()
{
    static USBFtdiSettings settings;
    return settings;
}
