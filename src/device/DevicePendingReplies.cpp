#include "device/DevicePendingReplies.h"

#include <climits>

DevicePendingReplies::DevicePendingReplies(const QMap<int, DeviceICommRequestPtr>& pending,
                                           const QMap<int, qint64>& notBefore, const QList<int>& streams)
    : m_pending(pending), m_notBefore(notBefore), m_streams(streams)
{
}

bool DevicePendingReplies::canBeReplyOf(const DeviceICommRequest& request, quint8 status, quint32 length)
{
    if (!request.knowsStatus(status))
        return false;
    if (length == 0 && !request.checkStatus(status).isOk())
        return true;
    if (request.hasCustomReply())
        return request.canReplyWithLength(int(qMin<quint32>(length, quint32(INT_MAX))));
    return length == quint32(request.getExpectedReturnDataCount());
}

bool DevicePendingReplies::awaitsReply() const
{
    return !m_pending.isEmpty();
}

bool DevicePendingReplies::isReply(quint32 id, quint8 status, quint32 length, qint64 at) const
{
    if (id > quint32(INT_MAX))
        return false;
    const DeviceICommRequestPtr request = m_pending.value(int(id));
    return request && at >= m_notBefore.value(int(id), 0) && canBeReplyOf(*request, status, length);
}

bool DevicePendingReplies::isStream(quint32 id) const
{
    return id <= quint32(INT_MAX) && m_streams.contains(int(id));
}
