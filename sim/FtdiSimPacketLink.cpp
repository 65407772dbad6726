/*
 * Sets up a simulated bus with one instrument and opens sockets on it through USBFtdiSocket.
 */
#include "sim/FtdiSimPacketLink.h"

#include "sim/FtdiSimChip.h"
#include "device/USBFtdiSocket.h"

FtdiSimPacketLink::FtdiSimPacketLink(unsigned chipType)
    : bus(FtdiSimBus::install()), instrument(new FtdiSimPacketInstrument), chipId(-1)
{
    // The bus has to be installed first; the chip number returned here is what channel() looks up.
    chipId = bus->plug(FtdiSimChip::singleChannel(chipType, QString::fromLatin1(serialNumber()),
                                                  QStringLiteral("Tarsil II"), instrument));
}

FtdiSimPacketLink::~FtdiSimPacketLink()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

DeviceISocketPtr FtdiSimPacketLink::openSocket()
{
    DeviceISocketPtr socket(new USBFtdiSocket(0));
    if (!socket->open(500000).isOk())
        return DeviceISocketPtr();
    return socket;
}
