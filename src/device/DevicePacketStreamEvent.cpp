/*
 * Fills the event once at construction; its stream id, data and result have only getters
 * afterwards.
 */
#include "device/DevicePacketStreamEvent.h"

DevicePacketStreamEvent::DevicePacketStreamEvent(int streamId, const QByteArray& data,
                                                 const DeviceResult& result)
    : QEvent(static_cast<QEvent::Type>(EventType)), m_streamId(streamId), m_data(data),
      m_result(result)
{
}
