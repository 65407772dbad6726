// Connects an instrument as the program does: USBConnectionState::startConnecting, then the
// event loop runs until the attempt's connectFinished() (at most TestWait::LimitMs).
#pragma once

#include "TestWait.h"

#include "device/DeviceResult.h"
#include "device/USBConnectionState.h"

#include <QObject>

namespace TestConnect {

// Starts an attempt on the device and returns what its connectFinished() carried: Success, the
// check's Warning (connected) or the failure. Made while no attempt is on its way (the first
// connectFinished() after the start is then this attempt's); when one is, or when none came
// within the limit, returns an error saying so.
inline DeviceResult connect(USBConnectionState* state, const DevicePtr& device, int baudRate = 500000,
                            int settleMs = 0)
{
    if (state->isConnecting())
        return DeviceResult::error(QStringLiteral("TestConnect: another attempt was on its way."));
    bool finished = false;
    DeviceResult result;
    const QMetaObject::Connection connection =
        QObject::connect(state, &USBConnectionState::connectFinished, [&](const DeviceResult& end) {
            if (!finished)
                result = end;
            finished = true;
        });
    state->startConnecting(device, baudRate, settleMs);
    TestWait::until([&] { return finished; }, TestWait::LimitMs);
    QObject::disconnect(connection);
    if (!finished)
        return DeviceResult::error(QStringLiteral("TestConnect: the attempt did not end within the limit."));
    return result;
}

} // namespace TestConnect
