#pragma once

#include "device/DeviceResult.h"

#include <QString>

class USBConnectionState;

// Tells whether a connection ended because its instrument was unplugged: its serial number is no
// longer among the plugged-in instruments, or the driver said it has left (a communication
// error "Device not found"), whatever the device list still shows.
class TarsilUnplugWatch
{
public:
    explicit TarsilUnplugWatch(USBConnectionState* connection);

    // A connection was made: its instrument is the one watched.
    void watch();
    // Whether a communication error says the instrument has left the bus ("Device not found").
    static bool saysLeft(const DeviceResult& error);
    // A communication error of the connection said so.
    void noteLeft();
    bool saidLeft() const { return m_left; }
    // The watched instrument is plugged in as far as anything knows.
    bool present() const;
    // At a disconnection: whether the instrument went away (rather than being disconnected by
    // "Main menu", leaving, or by an error while still plugged in). Forgets the error.
    bool endedByUnplug(bool leaving);

private:
    bool listed() const;

    USBConnectionState* m_pConnection;
    QString m_serial;
    bool m_left = false;
};
