/*
 * Logs what is written to the channel, counts openings and purges, and answers writes through a
 * replaceable responder. The channel's callbacks fill this state and the getters hand it out, both
 * under one mutex. Clearing the log leaves the counts and the responder alone.
 */
#include "sim/FtdiSimRecordingModel.h"

#include "sim/FtdiSimChannel.h"

#include <QMutexLocker>

FtdiSimRecordingModel::FtdiSimRecordingModel() : m_replyDelayMs(0), m_purgeCount(0), m_openCount(0)
{
}

FtdiSimRecordingModel::FtdiSimRecordingModel(const Responder& responder, int replyDelayMs)
    : m_responder(responder), m_replyDelayMs(replyDelayMs), m_purgeCount(0), m_openCount(0)
{
}

FtdiSimRecordingModel::Responder FtdiSimRecordingModel::echo()
{
    return [](const QByteArray& data) { return data; };
}

void FtdiSimRecordingModel::setResponder(const Responder& responder, int replyDelayMs)
{
    QMutexLocker lock(&m_mutex);
    m_responder = responder;
    m_replyDelayMs = replyDelayMs;
}

QByteArray FtdiSimRecordingModel::received() const
{
    QMutexLocker lock(&m_mutex);
    return m_received;
}

void FtdiSimRecordingModel::clearReceived()
{
    QMutexLocker lock(&m_mutex);
    m_received.clear();
}

int FtdiSimRecordingModel::purgeCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_purgeCount;
}

int FtdiSimRecordingModel::openCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_openCount;
}

void FtdiSimRecordingModel::received(FtdiSimChannel& channel, const QByteArray& data)
{
    Responder responder;
    int delay = 0;
    {
        // Responder and delay are copied together, so a concurrent setResponder() cannot pair an
        // old responder with a new delay. Running the copy after the unlock lets a responder call
        // this model's own methods without a deadlock.
        QMutexLocker lock(&m_mutex);
        m_received.append(data);
        responder = m_responder;
        delay = m_replyDelayMs;
    }
    if (responder)
        channel.queueReply(responder(data), delay);
}

void FtdiSimRecordingModel::opened(FtdiSimChannel&)
{
    QMutexLocker lock(&m_mutex);
    ++m_openCount;
}

void FtdiSimRecordingModel::purged(FtdiSimChannel&, unsigned)
{
    QMutexLocker lock(&m_mutex);
    ++m_purgeCount;
}
