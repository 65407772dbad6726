#include "plot/ChannelRecord.h"

#include <QtGlobal>

#include <cmath>

namespace {

// True when v + 0.0 is not v bit for bit: a negative zero turns positive, a NaN may be
// quieted.
inline bool changedByAddingZero(double v) { return v != v || (v == 0.0 && std::signbit(v)); }

bool anyChangedByAddingZero(const double* v, int count)
{
    bool changed = false;
    for (int i = 0; i < count; ++i)
        changed |= changedByAddingZero(v[i]);
    return changed;
}

} // namespace

ChannelRecord::ChannelRecord(int channelId, bool unwrap16)
    : m_pendingChangedByZero(false), m_averageKey(0.0), m_averageSum(0.0), m_averaged(0),
      m_averageCount(1), m_first(true), m_lastY(0.0), m_lastX(0.0), m_unwrapOffset(0.0),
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
    m_keys.append(x, count);
    m_values.append(y, count);
    m_pendingChangedByZero = m_pendingChangedByZero || anyChangedByAddingZero(y, count);
}

void ChannelRecord::append(const double* x, const double* y, int count, double scale, double offset)
{
    if (count <= 0)
        return;
    m_keys.append(x, count);
    double* out = m_values.grow(count);
    for (int i = 0; i < count; ++i)
        out[i] = scale * y[i] + offset;
    m_pendingChangedByZero = m_pendingChangedByZero || anyChangedByAddingZero(out, count);
}

void ChannelRecord::appendColumns(SampleColumn& keys, SampleColumn& values)
{
    Q_ASSERT(keys.size() == values.size());
    const int count = qMin(keys.size(), values.size());
    if (count > 0) {
        m_pendingChangedByZero = m_pendingChangedByZero || anyChangedByAddingZero(values.constData(), count);
        if (m_keys.isEmpty()) {
            keys.truncate(count);
            values.truncate(count);
            m_keys.swap(keys);
            m_values.swap(values);
        } else {
            m_keys.append(keys.constData(), count);
            m_values.append(values.constData(), count);
        }
    }
    keys.clear();
    values.clear();
}

void ChannelRecord::unwrap()
{
    double prev = m_first ? m_unwrapOffset : m_lastY;
    double offset = m_unwrapOffset;
    double* const data = m_values.data();
    const int n = m_values.size();
    if (m_unwrap16) {
        for (int i = 0; i < n; ++i) {
            const double d = prev - (data[i] + offset);
            if (d > 40000.0)
                offset += 65536.0;
            else if (d < -40000.0)
                offset -= 65536.0;
            data[i] += offset;
            prev = data[i];
        }
    } else if (offset != 0.0 || std::signbit(offset) || m_pendingChangedByZero) {
        for (int i = 0; i < n; ++i)
            data[i] += offset;
    } // else adding the offset +0.0 would leave every value as it is
    m_unwrapOffset = offset;
}

void ChannelRecord::takeSamples(SampleColumn& keys, SampleColumn& values)
{
    if (m_keys.isEmpty())
        return;
    unwrap();

    const int n = m_keys.size();
    const int start = keys.size();
    if (m_averageCount == 1) {
        if (keys.isEmpty() && values.isEmpty()) {
            keys.swap(m_keys); // every unwrapped sample, as it is
            values.swap(m_values);
        } else {
            keys.append(m_keys.constData(), n);
            values.append(m_values.constData(), n);
        }
    } else {
        const double* x = m_keys.constData();
        const double* y = m_values.constData();
        for (int i = 0; i < n; ++i) {
            if (m_averaged == 0) {
                m_averageKey = x[i];
                m_averageSum = 0.0;
            }
            m_averageSum += y[i];
            if (++m_averaged == m_averageCount) {
                keys.append(m_averageKey);
                values.append(m_averageSum / m_averageCount);
                m_averaged = 0;
            }
        }
    }

    m_keys.clear();
    m_values.clear();
    m_pendingChangedByZero = false;
    if (keys.size() > start) {
        m_lastX = keys.last();
        m_lastY = values.last();
        m_first = false;
    }
}

QVector<Sample> ChannelRecord::takeSamples()
{
    SampleColumn keys;
    SampleColumn values;
    takeSamples(keys, values);
    QVector<Sample> result(keys.size());
    Sample* out = result.data();
    for (int i = 0; i < keys.size(); ++i) {
        out[i].x = keys.at(i);
        out[i].y = values.at(i);
    }
    return result;
}

void ChannelRecord::reset()
{
    m_keys.clear();
    m_values.clear();
    m_pendingChangedByZero = false;
    m_averaged = 0;
    m_first = true;
    m_unwrapOffset = 0.0;
}

// A count below 1 would never complete an average; it counts as 1.
void ChannelRecord::setAveraging(int n) { m_averageCount = qMax(1, n); }

void ChannelRecord::setUnwrapOffset(double offset) { m_unwrapOffset = offset; }
