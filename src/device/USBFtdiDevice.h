#pragma once

#include "device/Device.h"
#include "ftdi/FtdiTypes.h"

#include <QVector>
#include <boost/shared_ptr.hpp>

class USBFtdiDevice;
typedef boost::shared_ptr<USBFtdiDevice> USBFtdiDevicePtr;

// One physical FTDI chip of an attached instrument: the Device with the sockets of the chip's
// channels. The first socket is the primary one (the command channel the packet protocol
// serves); an FT2232H has channel B (USBFtdiSocket) first and channel A (USBFtdiBufferedSocket)
// second, every other chip its only channel.
class USBFtdiDevice : public Device
{
public:
    // One entry of the driver's device list with its index in the list.
    struct ListEntry
    {
        Ftdi::DeviceListNode node;
        int index;
    };

    // Finds the attached FTDI chips: one device per physical chip, in ascending location
    // order. With requirePrefix only devices whose serial number begins with "ZK". Never
    // fails: a failing driver call yields fewer or no devices. Opens no handle.
    static QVector<DevicePtr> enumerate(bool requirePrefix);

    // The device of the list entries of one physical chip; null when they form none (a
    // two-channel chip needs exactly its "A" and "B" channels, any other chip exactly one).
    static USBFtdiDevicePtr create(const QVector<ListEntry>& group);

    ~USBFtdiDevice() override;

    // A copy of the Device fields and of the socket list; the copy shares the socket objects.
    DevicePtr clone() const;

    void cyclePortAndClose() override;
    void purge() override;
    void purgeSecondarySockets() override;
    void close() override;
    QVector<DeviceISocketPtr> sockets() const override;
    DeviceISocketPtr socket(int index) const override;
    DeviceISocketPtr primarySocket() const override;
    QVector<DeviceISocketPtr> secondarySockets() const override;
    DeviceResult configureCbusOutputs() override;
    DeviceResult configureCbusCharger() override;
    void settleAndPurge() override;
    void prepareForHandshake() override;
    void prepareForPackets() override;
    // Writes the identity into the chip's EEPROM and cycles the port; leaves the chip closed.
    // A chip type without a known EEPROM layout gives "Unsupported devices" and is left as it
    // was (nothing written, no port cycle). Used by no script and no user action.
    DeviceResult programIdentity(const DeviceEepromIdentity& identity) override;

private:
    USBFtdiDevice();
    USBFtdiDevice(const USBFtdiDevice& other);

    QVector<DeviceISocketPtr> m_sockets;
};
