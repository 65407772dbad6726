#include "plot/ChannelRecord.h"

#include <QtGlobal>

#include <cmath>

namespace {

// True when v + 0.0 is not v bit for bit: a negative zero turns positive, a NaN may be
// quieted.
inline bool changedByAddingZero(double v) { return v != v || (v == 0.0 && std::signbit(v)); }

} // namespace

ChannelRecord::ChannelRecord(int channelId, bool unwrap16)
    : m_pendingChangedByZero(false), m_averageCount(1), m_first(true), m_lastY(0.0), m_lastX(0.0),
      m_unwrapOffset(0.0), m_unwrap16(unwrap16), m_channelId(channelId)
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
    appendValues(x, y, count, [](double v) { return v; });
}

void ChannelRecord::append(const double* x, const double* y, int count, double scale, double offset)
{
    appendValues(x, y, count, [scale, offset](double v) { return scale * v + offset; });
}

template <typename Value>
void ChannelRecord::appendValues(const double* x, const double* y, int count, Value value)
{
    if (count <= 0)
        return;
    const int start = m_pending.size();
    m_pending.resize(start + count);
    Sample* out = m_pending.data() + start;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const double v = value(y[i]);
        changed |= changedByAddingZero(v);
        out[i] = Sample(x[i], v, true);
    }
    m_pendingChangedByZero = m_pendingChangedByZero || changed;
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
    } else if (offset != 0.0 || std::signbit(offset) || m_pendingChangedByZero) {
        for (int i = 0; i < n; ++i)
            data[i].y += offset;
    } // else adding the offset +0.0 would leave every value as it is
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
    m_pendingChangedByZero = false;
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
    m_pendingChangedByZero = false;
    m_averagingBuffer.clear();
    m_first = true;
    m_unwrapOffset = 0.0;
}

// A count below 1 would never complete an average; it counts as 1.
void ChannelRecord::setAveraging(int n) { m_averageCount = qMax(1, n); }

void ChannelRecord::setUnwrapOffset(double offset) { m_unwrapOffset = offset; }
