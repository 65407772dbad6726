#pragma once

#include "plot/Sample.h"
#include "plot/SampleColumn.h"

#include <QVector>

// The samples of one channel waiting for one client of the data stream, with the client's
// 16-bit wrap-around correction and N-sample averaging. The samples wait as two columns,
// their keys and their values, which the producers fill and the clients take without
// building a sample at a time.
class ChannelRecord
{
public:
    ChannelRecord(int channelId, bool unwrap16);
    explicit ChannelRecord(bool unwrap16 = false);

    // Appends (x[i], y[i]) for every key; values beyond the keys are ignored.
    void append(const QVector<double>& x, const QVector<double>& y);
    // Appends (x[i], y[i]) for i below count.
    void append(const double* x, const double* y, int count);
    // Appends (x[i], scale * y[i] + offset) for i below count.
    void append(const double* x, const double* y, int count, double scale, double offset);
    // Appends the keys and values (of equal count) and leaves both columns empty; while
    // nothing is pending they are taken over as they are, without copying.
    void appendColumns(SampleColumn& keys, SampleColumn& values);

    // The pending samples, unwrapped and averaged; pending is empty afterwards.
    QVector<Sample> takeSamples();
    // The same, appended to the keys and values columns (taken over as they are when both
    // are empty and nothing is averaged).
    void takeSamples(SampleColumn& keys, SampleColumn& values);

    // Drops pending and half-averaged samples and starts the unwrap afresh.
    void reset();
    void setAveraging(int n);
    void setUnwrapOffset(double offset);
    int channelId() const { return m_channelId; }

    // For inspection.
    int pendingCount() const { return m_keys.size(); }
    int averaging() const { return m_averageCount; }

private:
    template <typename Value>
    void appendValues(const double* x, const double* y, int count, Value value);
    // Unwraps the pending values in place.
    void unwrap();

    SampleColumn m_keys;
    SampleColumn m_values;
    // The average being made: the key of its first sample, the sum of its values so far
    // (added in order from 0.0) and how many it has.
    double m_averageKey;
    double m_averageSum;
    int m_averaged;
    int m_averageCount;
    bool m_first;
    double m_lastY;
    double m_lastX;
    double m_unwrapOffset;
    bool m_unwrap16;
    int m_channelId;
};
