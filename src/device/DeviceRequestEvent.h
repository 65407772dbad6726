#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"

#include <QEvent>

// A queued request that a protocol worker has carried out, posted to the receiver given
// with the request. The event holds a share of the request.
class DeviceRequestEvent : public QEvent
{
public:
    enum { EventType = 1002 };

    DeviceRequestEvent(const DeviceICommRequestPtr& request, const DeviceResult& result);

    DeviceICommRequestPtr request() const { return m_request; }
    DeviceResult result() const { return m_result; }

private:
    DeviceICommRequestPtr m_request;
    DeviceResult m_result;
};
