#pragma once

#include "device/DeviceResult.h"

#include <QEvent>

// The communication error that ended the packet protocol's worker; the worker has closed its
// socket. Posted to the protocol's error receiver.
class DevicePacketErrorEvent : public QEvent
{
public:
    enum { EventType = 1003 };

    explicit DevicePacketErrorEvent(const DeviceResult& result);

    DeviceResult result() const { return m_result; }

private:
    DeviceResult m_result;
};
