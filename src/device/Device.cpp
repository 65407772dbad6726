/*
 * Keeps what identifies an attached instrument; the parsed serial number and the product id are
 * derived from the serial text anew on each call.
 */
#include "device/Device.h"

Device::Device() : m_usbId(0) {}

Device::Device(const Device& other)
    : m_usbId(other.m_usbId), m_serialNumber(other.m_serialNumber),
      m_description(other.m_description), m_location(other.m_location), m_firmwareVersion(other.m_firmwareVersion)
{
}

Device::~Device() {}

DeviceSerialNumber Device::serialNumberInfo() const
{
    return DeviceSerialNumber(m_serialNumber);
}

DeviceProductId Device::productId() const
{
    const DeviceSerialNumber serial(m_serialNumber);
    return DeviceProductId(serial.productCode, serial.variant);
}

bool Device::hasSerialPrefix() const
{
    return m_serialNumber.startsWith(QLatin1String("ZK"), Qt::CaseSensitive);
}

// The location is left out too, so an instrument plugged in again still equals its earlier object.
bool Device::operator==(const Device& other) const
{
    return m_usbId == other.m_usbId && m_serialNumber == other.m_serialNumber
           && m_description == other.m_description;
}
