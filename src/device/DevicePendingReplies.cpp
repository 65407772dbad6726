/*
 * Judges a packet header's id for the framing search by looking it up in the caller's maps at each
 * call, so both maps must outlive this object.
 */
#include "device/DevicePendingReplies.h"

#include <climits>

DevicePendingReplies::DevicePendingReplies(const QMap<int, DeviceICommRequestPtr>& pending,
                                           const QMap<int, qint64>& owed, const QList<int>& streams, int longest)
    : m_pending(pending), m_owed(owed), m_streams(streams), m_longest(longest)
{
}

bool DevicePendingReplies::awaitsReply() const
{
    return !m_pending.isEmpty();
}

bool DevicePendingReplies::isReply(quint32 id, qint64 at) const
{
    // Keys are int: an id such as 0x80000000 has no int value, so it is refused before the cast.
    return id <= quint32(INT_MAX) && m_pending.contains(int(id)) && isOwed(id, at);
}

bool DevicePendingReplies::isOwed(quint32 id, qint64 at) const
{
    if (id > quint32(INT_MAX))
        return false;
    const auto owed = m_owed.constFind(int(id));
    // With an entry of 120, a header at 119 is refused and one at 120 accepted.
    return owed != m_owed.constEnd() && at >= owed.value();
}

bool DevicePendingReplies::isStream(quint32 id) const
{
    return id == 0 || (id <= quint32(INT_MAX) && m_streams.contains(int(id)));
}

int DevicePendingReplies::longestStreamPayload() const
{
    return m_longest > 0 ? qMin(m_longest, int(DevicePacketFraming::MaxStreamPayload))
                         : int(DevicePacketFraming::MaxStreamPayload);
}
