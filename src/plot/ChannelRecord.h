#pragma once

#include "plot/Sample.h"

#include <QVector>

// The samples of one channel waiting for one client of the data stream, with the client's
// 16-bit wrap-around correction and N-sample averaging.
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
    // The pending samples, unwrapped and averaged; pending is empty afterwards.
    QVector<Sample> takeSamples();
    // Drops pending and half-averaged samples and starts the unwrap afresh.
    void reset();
    void setAveraging(int n);
    void setUnwrapOffset(double offset);
    int channelId() const { return m_channelId; }

    // For inspection.
    int pendingCount() const { return m_pending.size(); }
    int averaging() const { return m_averageCount; }

private:
    template <typename Value>
    void appendValues(const double* x, const double* y, int count, Value value);

    QVector<Sample> m_pending;
    // Whether m_pending holds a value that adding 0.0 changes (a negative zero or a NaN):
    // without one, a zero offset leaves every pending value as it is.
    bool m_pendingChangedByZero;
    QVector<Sample> m_averagingBuffer;
    int m_averageCount;
    bool m_first;
    double m_lastY;
    double m_lastX;
    double m_unwrapOffset;
    bool m_unwrap16;
    int m_channelId;
};
