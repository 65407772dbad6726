/*
 * Collects one channel's samples until a client takes them, leaving wrap-around correction and
 * averaging to the moment of the take. The append methods store the incoming values, scaled if
 * asked; takeSamples then unwraps them in place, averages them if a count above 1 is set, and
 * empties the pending columns. The unwrap offset and a half-filled average carry over to the next
 * take until reset clears them. Keys and values must keep equal lengths, since one count serves
 * both.
 */
#include "plot/ChannelRecord.h"

#include <QtGlobal>

#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

ChannelRecord::ChannelRecord(int channelId, bool unwrap16)
    : m_averageKey(0.0), m_averageSum(0.0), m_averaged(0),
      m_averageCount(1), m_first(true), m_lastY(0.0), m_lastX(0.0), m_unwrapOffset(0.0),
      m_unwrap16(unwrap16), m_channelId(channelId)
{
}

ChannelRecord::ChannelRecord(bool unwrap16) : ChannelRecord(0, unwrap16) {}

void ChannelRecord::append(const QVector<double>& x, const QVector<double>& y)
{
    Q_ASSERT(y.size() >= x.size());
    // The shorter length counts, so that the two columns grow by the same amount.
    append(x.constData(), y.constData(), qMin(x.size(), y.size()));
}

void ChannelRecord::append(const double* x, const double* y, int count)
{
    if (count <= 0)
        return;
    m_keys.append(x, count);
    m_values.append(y, count);
}

void ChannelRecord::append(const double* x, const double* y, int count, double scale, double offset)
{
    if (count <= 0)
        return;
    m_keys.append(x, count);
    double* out = m_values.grow(count);
    for (int i = 0; i < count; ++i)
        out[i] = scale * y[i] + offset;
}

void ChannelRecord::appendColumns(SampleColumn& keys, SampleColumn& values)
{
    Q_ASSERT(keys.size() == values.size());
    const int count = qMin(keys.size(), values.size());
    if (count > 0) {
        if (m_keys.isEmpty()) {
            // Cut to the common length before the swap, as the columns become the pending ones
            // whole; the caller gets the empty ones in return.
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
    // With no earlier output the comparison starts from the offset itself. At offset 0 a first
    // value of 50000 is then a step of -50000, which lowers the offset to -65536 and gives -15536.
    double prev = m_first ? m_unwrapOffset : m_lastY;
    double offset = m_unwrapOffset;
    double* const data = m_values.data();
    const int n = m_values.size();
    if (m_unwrap16) {
        // In blocks: a block without a step of more than 40000 takes the offset as it is,
        // checked and added many values at once; a block with a step goes value by value.
        // Both make the same sums and differences, so the result is the same bit for bit.
        const int block = 256;
        for (int start = 0; start < n; start += block) {
            const int end = qMin(n, start + block);
            // The step into the block is taken from prev, which is already corrected; the value
            // stored before start has had its offset added, and for the first block there is none.
            const double first = prev - (data[start] + offset);
            // Whether any step in the block exceeds 40000 (a NaN is no step, as below).
            bool step = first > 40000.0 || first < -40000.0;
            int i = start + 1;
#ifdef __SSE2__
            const __m128d o = _mm_set1_pd(offset);
            const __m128d high = _mm_set1_pd(40000.0);
            const __m128d low = _mm_set1_pd(-40000.0);
            __m128d any = _mm_setzero_pd();
            // Each pass compares values i and i + 1 with their predecessors. The two loads lie 8
            // bytes apart, so they cannot both be aligned to 16 bytes and use the unaligned form.
            for (; i + 1 < end; i += 2) {
                const __m128d before = _mm_add_pd(_mm_loadu_pd(data + i - 1), o);
                const __m128d now = _mm_add_pd(_mm_loadu_pd(data + i), o);
                const __m128d d = _mm_sub_pd(before, now);
                any = _mm_or_pd(any, _mm_or_pd(_mm_cmpgt_pd(d, high), _mm_cmplt_pd(d, low)));
            }
            step = step || _mm_movemask_pd(any) != 0;
#endif
            // Takes the value left over from the pairs, or the whole rest of the block where SSE2
            // is not available.
            for (; i < end; ++i) {
                const double d = (data[i - 1] + offset) - (data[i] + offset);
                step = step || d > 40000.0 || d < -40000.0;
            }
            if (!step) {
                for (int i = start; i < end; ++i)
                    data[i] += offset;
                prev = data[end - 1];
                continue;
            }
            // The check above wrote nothing, so this pass starts from the block's stored values.
            // After 65000 a value of 100 gives d = 64900: the offset grows by 65536 and 100
            // becomes 65636. The changed offset then holds for all later values.
            for (int i = start; i < end; ++i) {
                const double d = prev - (data[i] + offset);
                if (d > 40000.0)
                    offset += 65536.0;
                else if (d < -40000.0)
                    offset -= 65536.0;
                data[i] += offset;
                prev = data[i];
            }
        }
    } else {
        for (int i = 0; i < n; ++i)
            data[i] += offset; // also +0.0: a negative zero turns positive
    }
    m_unwrapOffset = offset;
}

void ChannelRecord::takeSamples(SampleColumn& keys, SampleColumn& values)
{
    if (m_keys.isEmpty())
        return;
    // Has to precede the averaging, or an average across a wrap would mix values 65536 apart. It
    // works in place, so the batch must be cleared afterwards and not unwrapped twice.
    unwrap();

    const int n = m_keys.size();
    // Remembers what the caller's columns already held, so that only samples added by this take
    // update the last value.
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
            // A new group takes the key of its first sample. With a count of 4, 10 samples give
            // two averages, and the last two wait in the sum for the next take.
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
    // The averaging count stays as set. m_lastY needs no clearing, because m_first makes unwrap
    // ignore it.
    m_keys.clear();
    m_values.clear();
    m_averaged = 0;
    m_first = true;
    m_unwrapOffset = 0.0;
}

// A count below 1 would never complete an average; it counts as 1.
void ChannelRecord::setAveraging(int n) { m_averageCount = qMax(1, n); }

// Also affects samples already pending, which are unwrapped only when taken. Call it after reset,
// which returns the offset to 0.0.
void ChannelRecord::setUnwrapOffset(double offset) { m_unwrapOffset = offset; }
