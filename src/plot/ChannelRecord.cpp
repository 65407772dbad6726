#include "plot/ChannelRecord.h"

#include <QtGlobal>

ChannelRecord::ChannelRecord(int channelId, bool unwrap16)
    : m_averageCount(1), m_first(true), m_lastY(0.0), m_lastX(0.0), m_unwrapOffset(0.0),
      m_unwrap16(unwrap16), m_channelId(channelId)
{
}

ChannelRecord::ChannelRecord(bool unwrap16) : ChannelRecord(0, unwrap16) {}

void ChannelRecord::append(const QVector<double>& x, const QVector<double>& y)
{
    Q_ASSERT(y.size() >= x.size());
    const int n = qMin(x.size(), y.size());
    m_pending.reserve(m_pending.size() + n);
    for (int i = 0; i < n; ++i)
        m_pending.append(Sample(x.at(i), y.at(i), true));
}

QVector<Sample> ChannelRecord::takeSamples()
{
    QVector<Sample> result;
    if (m_pending.isEmpty())
        return result;

    double prev = m_first ? m_unwrapOffset : m_lastY;
    if (m_averageCount == 1)
        result.reserve(m_pending.size());
    for (Sample& s : m_pending) {
        if (m_unwrap16) {
            const double d = prev - (s.y + m_unwrapOffset);
            if (d > 40000.0)
                m_unwrapOffset += 65536.0;
            else if (d < -40000.0)
                m_unwrapOffset -= 65536.0;
        }
        s.y += m_unwrapOffset;
        prev = s.y;
        if (m_averageCount == 1)
            result.append(s);
    }

    if (m_averageCount != 1) {
        for (const Sample& s : qAsConst(m_pending)) {
            m_averagingBuffer.append(s);
            if (m_averagingBuffer.size() == m_averageCount) {
                double sum = 0.0;
                for (const Sample& b : qAsConst(m_averagingBuffer))
                    sum += b.y;
                result.append(Sample(m_averagingBuffer.first().x, sum / m_averageCount, true));
                m_averagingBuffer.clear();
            }
        }
    }

    m_pending.clear();
    if (!result.isEmpty()) {
        m_lastX = result.last().x;
        m_lastY = result.last().y;
        m_first = false;
    }
    return result;
}

void ChannelRecord::reset()
{
    m_pending.clear();
    m_averagingBuffer.clear();
    m_first = true;
    m_unwrapOffset = 0.0;
}

// A count below 1 would never complete an average; it counts as 1.
void ChannelRecord::setAveraging(int n) { m_averageCount = qMax(1, n); }

void ChannelRecord::setUnwrapOffset(double offset) { m_unwrapOffset = offset; }
