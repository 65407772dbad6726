#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DevicePacketFraming.h"

#include <QList>
#include <QMap>

// What the ids of the packet headers read after a purge mean: the replies that the waiting
// requests can get, and the registered streams. The one place that says what a request's reply
// can look like (canBeReplyOf), for the packet protocol's search and for whoever checks it.
class DevicePendingReplies : public DevicePacketFraming::IIds
{
public:
    // pending: the requests waiting for their reply, by id; notBefore: where, counted from the
    // purge, a request's reply may begin at the earliest (what had come when it was written);
    // streams: the registered stream ids. The maps are referred to, not copied.
    DevicePendingReplies(const QMap<int, DeviceICommRequestPtr>& pending, const QMap<int, qint64>& notBefore,
                         const QList<int>& streams);

    // Whether request can be answered with a reply of that status and payload length: a status
    // it knows, and the length its reply has (one its custom reply can have); an error may also
    // come with no payload at all.
    static bool canBeReplyOf(const DeviceICommRequest& request, quint8 status, quint32 length);

    bool awaitsReply() const override;
    bool isReply(quint32 id, quint8 status, quint32 length, qint64 at) const override;
    bool isStream(quint32 id) const override;

private:
    const QMap<int, DeviceICommRequestPtr>& m_pending;
    const QMap<int, qint64>& m_notBefore;
    QList<int> m_streams;
};
