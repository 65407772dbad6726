/*
 * Packs a carried-out request and its outcome into an event whose type number receivers compare.
 */
#include "device/DeviceRequestEvent.h"

DeviceRequestEvent::DeviceRequestEvent(const DeviceICommRequestPtr& request,
                                       const DeviceResult& result)
    : QEvent(static_cast<QEvent::Type>(EventType)), m_request(request), m_result(result)
{
}
