/*
 * Remembers the serial number at connection and, at disconnection, weighs it against the device
 * list and the driver's word.
 */
#include "app/TarsilUnplugWatch.h"

#include "device/USBConnectionState.h"
#include "ftdi/FtdiTypes.h"

TarsilUnplugWatch::TarsilUnplugWatch(USBConnectionState* connection) : m_pConnection(connection) {}

void TarsilUnplugWatch::watch()
{
    // Without a device the serial number is empty.
    m_serial = m_pConnection->device() ? m_pConnection->device()->serialNumber() : QString();
    m_left = false;
}

bool TarsilUnplugWatch::saysLeft(const DeviceResult& error)
{
    // The code is compared only together with its source, since another source may number its
    // errors differently.
    return error.source() == DeviceResult::SourceUsbDriver && error.code() == Ftdi::DeviceNotFound;
}

void TarsilUnplugWatch::noteLeft()
{
    m_left = true;
}

bool TarsilUnplugWatch::listed() const
{
    for (const DevicePtr& device : m_pConnection->availableDevices()) {
        if (device && device->serialNumber() == m_serial)
            return true;
    }
    return false;
}

bool TarsilUnplugWatch::present() const
{
    return !m_left && listed();
}

bool TarsilUnplugWatch::endedByUnplug(bool leaving)
{
    const bool unplugged = !leaving && !present();
    // Cleared only after present() has read it.
    m_left = false;
    return unplugged;
}
