#pragma once

#include "device/DeviceISocket.h"
#include "device/DeviceProductId.h"
#include "device/DeviceResult.h"
#include "device/DeviceSerialNumber.h"
#include "device/DeviceVersion.h"

#include <QString>
#include <QVector>
#include <boost/shared_ptr.hpp>

class DeviceEepromIdentity;

class Device;
typedef boost::shared_ptr<Device> DevicePtr;

// An attached instrument: its USB identity and firmware version, and the abstract interface
// of its USB implementation (USBFtdiDevice), which owns the sockets of the chip's channels.
class Device
{
public:
    Device();
    Device(const Device& other);
    virtual ~Device();

    // USB id as the driver's device list reports it: vendor id in the high 16 bits, product
    // id in the low 16 bits.
    int usbId() const { return m_usbId; }
    QString serialNumber() const { return m_serialNumber; }
    QString description() const { return m_description; }

    DeviceSerialNumber serialNumberInfo() const;
    // {product code, variant} of the serial number; meaningful only for one that parses.
    DeviceProductId productId() const;

    DeviceVersion firmwareVersion() const { return m_firmwareVersion; }
    void setFirmwareVersion(const DeviceVersion& version) { m_firmwareVersion = version; }

    // The serial number begins with "ZK" (case-sensitive).
    bool hasSerialPrefix() const;

    // Where the bus has the chip now (the driver list's location id: its bus and the address the
    // bus gave it). An instrument plugged in again gets another address, so another location,
    // however short it was away; 0 when not known.
    quint32 location() const { return m_location; }

    // Equal when USB id, serial number and description are equal; the firmware version is
    // not compared.
    bool operator==(const Device& other) const;
    bool operator!=(const Device& other) const { return !(*this == other); }

    virtual void cyclePortAndClose() = 0;
    virtual void purge() = 0;
    virtual void purgeSecondarySockets() = 0;
    virtual void close() = 0;
    virtual QVector<DeviceISocketPtr> sockets() const = 0;
    virtual DeviceISocketPtr socket(int index) const = 0;
    // The command channel; a device always has one.
    virtual DeviceISocketPtr primarySocket() const = 0;
    virtual QVector<DeviceISocketPtr> secondarySockets() const = 0;
    virtual DeviceResult configureCbusOutputs() = 0;
    virtual DeviceResult configureCbusCharger() = 0;
    virtual void settleAndPurge() = 0;
    virtual void prepareForHandshake() = 0;
    virtual void prepareForPackets() = 0;
    // Writes serial number, description and power and pin settings into the chip's EEPROM.
    virtual DeviceResult programIdentity(const DeviceEepromIdentity& identity) = 0;

protected:
    void setUsbId(int usbId) { m_usbId = usbId; }
    void setSerialNumber(const QString& serialNumber) { m_serialNumber = serialNumber; }
    void setDescription(const QString& description) { m_description = description; }
    void setLocation(quint32 location) { m_location = location; }

private:
    Device& operator=(const Device&) = delete;

    int m_usbId;
    QString m_serialNumber;
    QString m_description;
    quint32 m_location = 0;
    DeviceVersion m_firmwareVersion;
};
