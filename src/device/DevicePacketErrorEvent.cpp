/*
 * Gives the event its fixed type and a copied result.
 */
#include "device/DevicePacketErrorEvent.h"

DevicePacketErrorEvent::DevicePacketErrorEvent(const DeviceResult& result)
    : QEvent(static_cast<QEvent::Type>(EventType)), m_result(result)
{
}
