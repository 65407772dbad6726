#pragma once

#include "ftdi/FtdiTypes.h"

#include <QByteArray>

// One channel of one FTDI chip as a bus scan found it: one entry of the libftdi1 backend's
// device list.
struct LibFtdiEntry
{
    bool present = false; // false: the channel has gone; the entry keeps its index
    int bus = 0;
    QByteArray portPath; // "1.4": the hub ports from the root hub down
    int address = 0;
    int channel = 0; // 0 single-channel; 1.. the channels of a multi-channel chip
    quint32 chipType = Ftdi::ChipUnknown;
    quint32 usbId = 0;
    quint32 locId = 0;
    QByteArray chipSerial; // the chip's serial number (without the channel letter)
    QByteArray serialNumber;
    QByteArray description;
};
