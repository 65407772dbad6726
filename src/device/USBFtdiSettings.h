#pragma once

// USB link parameters of the FT2232H channel-A block socket. Created on first use; never
// changed while the process runs.
class USBFtdiSettings
{
public:
    static USBFtdiSettings& instance();

    int latencyTimer;      // ms
    int usbInTransferSize; // bytes

private:
    USBFtdiSettings();
};
