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
    append(x.constData(), y.constData(), qMin(x.size(), y.size()));
}

void ChannelRecord::append(const double* x, const double* y, int count)
{
    if (count <= 0)
        return;
    const int start = m_pending.size();
    m_pending.resize(start + count);
    Sample* out = m_pending.data() + start;
    for (int i = 0; i < count; ++i)
        out[i] = Sample(x[i], y[i], true);
}

QVector<Sample> ChannelRecord::takeSamples()
{
    QVector<Sample> result;
    if (m_pending.isEmpty())
        return result;

    double prev = m_first ? m_unwrapOffset : m_lastY;
    double offset = m_unwrapOffset;
    Sample* const data = m_pending.data();
    const int n = m_pending.size();
    if (m_unwrap16) {
        for (int i = 0; i < n; ++i) {
            const double d = prev - (data[i].y + offset);
            if (d > 40000.0)
                offset += 65536.0;
            else if (d < -40000.0)
                offset -= 65536.0;
            data[i].y += offset;
            prev = data[i].y;
        }
    } else {
        for (int i = 0; i < n; ++i)
            data[i].y += offset;
    }
    m_unwrapOffset = offset;

    if (m_averageCount == 1) {
        result.swap(m_pending); // every unwrapped sample, as it is
    } else {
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
