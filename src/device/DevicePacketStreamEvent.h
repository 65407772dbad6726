#pragma once

#include "device/DeviceResult.h"

#include <QByteArray>
#include <QEvent>

// One streamed packet of a registered stream id, posted by the packet protocol's worker to
// the stream's receiver.
class DevicePacketStreamEvent : public QEvent
{
public:
    enum { EventType = 1001 };

    DevicePacketStreamEvent(int streamId, const QByteArray& data, const DeviceResult& result);

    int streamId() const { return m_streamId; }
    QByteArray data() const { return m_data; }
    DeviceResult result() const { return m_result; }

private:
    int m_streamId;
    QByteArray m_data;
    DeviceResult m_result;
};
