#pragma once

#include "device/DeviceISocket.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"

#include <boost/shared_ptr.hpp>

// A simulated bus, made the process-wide FTDI backend, with one instrument on it that speaks the
// packet protocol (serial "ZKah01701", a supported identity) behind an FT-X chip (a serial line at
// 500000 baud) or another chip type, and a socket on it.
struct FtdiSimPacketLink
{
    static const char* serialNumber() { return "ZKah01701"; }

    // Installs a fresh bus and plugs the instrument in.
    explicit FtdiSimPacketLink(unsigned chipType = Ftdi::ChipX);
    ~FtdiSimPacketLink();

    // Opens a socket on the instrument's channel (at 500000 baud on a serial chip); null when
    // opening failed.
    DeviceISocketPtr openSocket();

    FtdiSimChannelPtr channel() const { return bus->channel(chipId); }

    FtdiSimBusPtr bus;
    boost::shared_ptr<FtdiSimPacketInstrument> instrument;
    int chipId;
};
