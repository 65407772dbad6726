/*
 * Installs a simulated FTDI bus, plugs in one single-channel chip backed by a packet instrument
 * and opens USB sockets on it; a failed open yields a null pointer, and destruction clears the
 * backend instance.
 */
#include "TestSimPacketLink.h"

#include "FtdiSimChip.h"
#include "USBFtdiSocket.h"

TestSimPacketLink::TestSimPacketLink()
    : bus(FtdiSimBus::install()), instrument(new FtdiSimPacketInstrument), chipId(-1)
{
    chipId = bus->plug(FtdiSimChip::singleChannel(Ftdi::ChipX, QString::fromLatin1(serialNumber()),
                                                  QStringLiteral("Tarsil II"), instrument));
}

TestSimPacketLink::~TestSimPacketLink()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

DeviceISocketPtr TestSimPacketLink::openSocket()
{
    DeviceISocketPtr socket(new USBFtdiSocket(0));
    if (!socket->open(500000).isOk())
        return DeviceISocketPtr();
    return socket;
}
