#include "plot/PlotGraph.h"

#include <limits>

namespace {

// Equal, or both NaN: a point that is still there.
inline bool same(double a, double b) { return a == b || (a != a && b != b); }

} // namespace

PlotGraph::PlotGraph(QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPGraph(keyAxis, valueAxis), m_drewFromEnvelope(false), m_lastScanned(0)
{
}

bool PlotGraph::envelopeFits(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin) const
{
    const Envelope& e = m_envelope;
    if (!e.valid || e.container != mDataContainer.data() || e.keyAxis != keyAxis
        || e.rangeLower != keyAxis->range().lower || e.rangeUpper != keyAxis->range().upper
        || e.reversed != keyAxis->rangeReversed() || e.axisRect != keyAxis->axisRect()->rect())
        return false;
    // The points scanned so far are still there: the first and the last of them unchanged.
    if (mDataContainer->size() < e.scanned || !same(begin->key, e.firstKey) || !same(begin->value, e.firstValue))
        return false;
    const QCPGraphData& last = *(begin + (e.scanned - 1));
    return same(last.key, e.lastKey) && same(last.value, e.lastValue);
}

// As QCustomPlot's adaptive sampling starts at the first point.
void PlotGraph::startEnvelope(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin) const
{
    Envelope& e = m_envelope;
    e.valid = true;
    e.container = mDataContainer.data();
    e.keyAxis = keyAxis;
    e.rangeLower = keyAxis->range().lower;
    e.rangeUpper = keyAxis->range().upper;
    e.reversed = keyAxis->rangeReversed();
    e.axisRect = keyAxis->axisRect()->rect();
    e.firstKey = begin->key;
    e.firstValue = begin->value;
    e.lastKey = begin->key;
    e.lastValue = begin->value;
    e.scanned = 1;
    e.minValue = begin->value;
    e.maxValue = begin->value;
    e.intervalFirst = 0;
    const int reversedFactor = keyAxis->pixelOrientation();
    e.reversedRound = reversedFactor == -1 ? 1 : 0;
    e.intervalStartKey = keyAxis->pixelToCoord(int(keyAxis->coordToPixel(begin->key) + e.reversedRound));
    e.lastIntervalEndKey = e.intervalStartKey;
    e.keyEpsilon = qAbs(e.intervalStartKey
                        - keyAxis->pixelToCoord(keyAxis->coordToPixel(e.intervalStartKey) + 1.0 * reversedFactor));
    e.intervalCount = 1;
    e.closed.clear();
}

// Points e.scanned to end - 1, exactly as QCustomPlot's adaptive sampling goes through them
// (a linear key axis: one pixel is the same key span everywhere).
void PlotGraph::scan(QCPAxis* keyAxis, const QCPGraphDataContainer::const_iterator& begin, int end) const
{
    Envelope& e = m_envelope;
    for (int i = e.scanned; i < end; ++i) {
        const QCPGraphData& point = *(begin + i);
        if (point.key < e.intervalStartKey + e.keyEpsilon) {
            if (point.value < e.minValue)
                e.minValue = point.value;
            else if (point.value > e.maxValue)
                e.maxValue = point.value;
            ++e.intervalCount;
            continue;
        }
        const QCPGraphData& previous = *(begin + (i - 1));
        const QCPGraphData& first = *(begin + e.intervalFirst);
        if (e.intervalCount >= 2) {
            if (e.lastIntervalEndKey < e.intervalStartKey - e.keyEpsilon)
                e.closed.append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.2, first.value));
            e.closed.append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.25, e.minValue));
            e.closed.append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.75, e.maxValue));
            if (point.key > e.intervalStartKey + e.keyEpsilon * 2)
                e.closed.append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.8, previous.value));
        } else {
            e.closed.append(QCPGraphData(first.key, first.value));
        }
        e.lastIntervalEndKey = previous.key;
        e.minValue = point.value;
        e.maxValue = point.value;
        e.intervalFirst = i;
        e.intervalStartKey = keyAxis->pixelToCoord(int(keyAxis->coordToPixel(point.key) + e.reversedRound));
        e.intervalCount = 1;
    }
    if (end > e.scanned) {
        const QCPGraphData& last = *(begin + (end - 1));
        e.lastKey = last.key;
        e.lastValue = last.value;
        m_lastScanned = end - e.scanned;
        e.scanned = end;
    }
}

void PlotGraph::getOptimizedLineData(QVector<QCPGraphData>* lineData,
                                     const QCPGraphDataContainer::const_iterator& begin,
                                     const QCPGraphDataContainer::const_iterator& end) const
{
    m_drewFromEnvelope = false;
    m_lastScanned = 0;
    QCPAxis* keyAxis = mKeyAxis.data();
    // The envelope is kept for the common case of a run on show: adaptive sampling over the
    // points from the first on, on a linear key axis. Anything else is left to QCustomPlot.
    if (!lineData || !keyAxis || !mValueAxis || begin == end || !mAdaptiveSampling
        || keyAxis->scaleType() != QCPAxis::stLinear || begin != mDataContainer->constBegin()) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    // The same choice as QCustomPlot's: at least two points per pixel on average.
    const int dataCount = int(end - begin);
    int maxCount = (std::numeric_limits<int>::max)();
    const double keyPixelSpan = qAbs(keyAxis->coordToPixel(begin->key) - keyAxis->coordToPixel((end - 1)->key));
    if (2 * keyPixelSpan + 2 < static_cast<double>((std::numeric_limits<int>::max)()))
        maxCount = int(2 * keyPixelSpan + 2);
    if (dataCount < maxCount) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }

    if (!envelopeFits(keyAxis, begin))
        startEnvelope(keyAxis, begin);
    else if (dataCount < m_envelope.scanned) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    scan(keyAxis, begin, dataCount);
    m_drewFromEnvelope = true;

    // The closed pixel columns, then the open one as QCustomPlot closes the last.
    const Envelope& e = m_envelope;
    const QCPGraphData& first = *(begin + e.intervalFirst);
    lineData->reserve(e.closed.size() + 3);
    *lineData += e.closed;
    if (e.intervalCount >= 2) {
        if (e.lastIntervalEndKey < e.intervalStartKey - e.keyEpsilon)
            lineData->append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.2, first.value));
        lineData->append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.25, e.minValue));
        lineData->append(QCPGraphData(e.intervalStartKey + e.keyEpsilon * 0.75, e.maxValue));
    } else {
        lineData->append(QCPGraphData(first.key, first.value));
    }
}
