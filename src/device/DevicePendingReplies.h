#pragma once

#include "device/DeviceICommRequest.h"
#include "device/DevicePacketFraming.h"

#include <QList>
#include <QMap>

// What the ids of the packet headers read after a purge mean: the request waiting for its reply,
// the requests written to the instrument and not answered yet (whose replies it may still
// send), and the streams; with how long the instrument's stream packets can be.
class DevicePendingReplies : public DevicePacketFraming::IIds
{
public:
    // pending: the requests waiting for their reply, by id; owed: the requests written and not
    // answered yet (the waiting ones among them), by id, with where (counted from the purge) a
    // reply may begin at the earliest (what had come when the request was written); streams:
    // the registered stream ids (stream 0's packets are always the stream's); longest: the
    // longest payload of the instrument's stream packets (0: as long as their format allows).
    // The maps are referred to, not copied.
    DevicePendingReplies(const QMap<int, DeviceICommRequestPtr>& pending, const QMap<int, qint64>& owed,
                         const QList<int>& streams, int longest = 0);

    bool awaitsReply() const override;
    bool isReply(quint32 id, qint64 at) const override;
    bool isOwed(quint32 id, qint64 at) const override;
    bool isStream(quint32 id) const override;
    int longestStreamPayload() const override;

private:
    const QMap<int, DeviceICommRequestPtr>& m_pending;
    const QMap<int, qint64>& m_owed;
    QList<int> m_streams;
    int m_longest;
};
