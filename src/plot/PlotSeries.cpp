#include "plot/PlotSeries.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Extends the extremes by the finite values of samples. NaN, and also an infinity (a
// calculated channel dividing by a zero reading), are left out: one such value would turn
// the whole range into NaN, which the axis rejects, so the axis of this and every other
// series on it would stop following the data.
void extend(const QVector<Sample>& samples, bool& any, double& minimum, double& maximum)
{
    for (const Sample& s : samples) {
        if (!std::isfinite(s.y))
            continue;
        if (!any) {
            minimum = maximum = s.y;
            any = true;
        } else if (s.y < minimum) {
            minimum = s.y;
        } else if (s.y > maximum) {
            maximum = s.y;
        }
    }
}

} // namespace

PlotSeries::PlotSeries(PlotDataStream* stream, int channelId, bool unwrap16) : PlotSeries()
{
    m_pStream = stream;
    if (m_pStream)
        m_pStream->addClient(this, channelId, unwrap16);
}

PlotSeries::PlotSeries()
    : m_maxKeyFixed(false), m_maxKey(1.0), m_minKey(0.0), m_defaultRange{-1.0, 1.0, true},
      m_fixedRangeSet(false), m_fixedRange{0.0, 0.0, false}, m_marginFactor(1.1),
      m_pStream(nullptr), m_liveStreamingStage(-1), m_liveFollows(false), m_liveCurrent(false),
      m_liveAny(false), m_liveMinimum(0.0), m_liveMaximum(0.0)
{
}

PlotSeries::~PlotSeries()
{
    if (m_pStream)
        m_pStream->removeClient(this);
}

void PlotSeries::setMaxKey(double key)
{
    m_maxKey = key;
    m_maxKeyFixed = true;
}

void PlotSeries::setValueRange(double lower, double upper)
{
    m_fixedRange = Range{lower, upper, true};
    m_fixedRangeSet = true;
}

void PlotSeries::setDefaultValueRange(double lower, double upper)
{
    m_defaultRange = Range{lower, upper, true};
}

void PlotSeries::addPostProcessor(const boost::shared_ptr<PlotIPostProcessor>& processor)
{
    if (processor)
        m_postProcessors.append(processor);
    m_liveCurrent = false;
}

void PlotSeries::addSample(const Sample& sample)
{
    m_committed.append(sample);
    m_liveCurrent = false;
}

void PlotSeries::setSamples(const QVector<Sample>& samples)
{
    m_committed = samples;
    m_liveCurrent = false;
}

void PlotSeries::clear()
{
    m_pending.clear();
    m_committed.clear();
    m_liveCurrent = false;
    for (const boost::shared_ptr<PlotIPostProcessor>& p : qAsConst(m_postProcessors))
        p->resetState();
    if (m_pStream)
        m_pStream->resetClient(this);
}

bool PlotSeries::flush(QCPGraph* graph)
{
    if (m_pending.isEmpty())
        return false;
    m_committed += m_pending;
    if (m_liveCurrent && m_liveFollows)
        followLiveRange(m_pending);
    for (const boost::shared_ptr<PlotIPostProcessor>& p : qAsConst(m_postProcessors)) {
        if (p->isIncremental())
            p->process(m_pending);
    }
    QVector<double> keys(m_pending.size());
    QVector<double> values(m_pending.size());
    for (int i = 0; i < m_pending.size(); ++i) {
        keys[i] = m_pending.at(i).x;
        values[i] = m_pending.at(i).y;
    }
    if (graph)
        graph->addData(keys, values, false);
    m_pending.clear();
    return true;
}

QSharedPointer<QCPGraphDataContainer> PlotSeries::buildGraphData()
{
    const QVector<Sample> processed = samples();
    QSharedPointer<QCPGraphDataContainer> data(new QCPGraphDataContainer);
    QVector<QCPGraphData> points;
    points.reserve(processed.size());
    double largest = 0.0;
    double smallest = 0.0;
    for (int i = 0; i < processed.size(); ++i) {
        const Sample& s = processed.at(i);
        points.append(QCPGraphData(s.x, s.y));
        if (i == 0 || s.x > largest)
            largest = s.x;
        if (i == 0 || s.x < smallest)
            smallest = s.x;
    }
    // Samples of a run arrive in key order; only an unordered series pays for sorting.
    const bool sorted = std::is_sorted(points.constBegin(), points.constEnd(),
                                       [](const QCPGraphData& a, const QCPGraphData& b) { return a.key < b.key; });
    data->add(points, sorted);
    if (!m_maxKeyFixed)
        m_maxKey = processed.isEmpty() ? 0.0 : largest;
    return data;
}

PlotSeries::Range PlotSeries::valueRange() const
{
    if (m_fixedRangeSet)
        return m_fixedRange;

    bool any = false;
    double minimum = 0.0;
    double maximum = 0.0;
    extend(samples(), any, minimum, maximum);
    return rangeOf(any, minimum, maximum);
}

PlotSeries::Range PlotSeries::liveValueRange() const
{
    if (m_fixedRangeSet)
        return m_fixedRange;
    if (!m_liveCurrent) {
        restartLiveRange();
        if (m_liveFollows)
            followLiveRange(m_committed);
        m_liveCurrent = true;
    }
    if (!m_liveFollows)
        return valueRange();

    bool any = m_liveAny;
    double minimum = m_liveMinimum;
    double maximum = m_liveMaximum;
    if (m_liveStreamingStage >= 0) {
        // What the complete pass adds at the current end, through the (stateless) stages after.
        QVector<Sample> tail = m_liveStages.at(m_liveStreamingStage)->streamTail();
        for (int i = m_liveStreamingStage + 1; i < m_liveStages.size() && !tail.isEmpty(); ++i)
            m_liveStages.at(i)->process(tail);
        extend(tail, any, minimum, maximum);
    }
    return rangeOf(any, minimum, maximum);
}

// Fresh copies of the stages, continuing from piece to piece. A stage that is not
// incremental takes part through its streaming copy; its tail can pass only through
// stateless stages, so a chain with a stateful stage after it, or with a second such stage,
// or a stage without a streaming copy, is not followed: the live range is then computed from
// scratch.
void PlotSeries::restartLiveRange() const
{
    m_liveStages.clear();
    m_liveStreamingStage = -1;
    m_liveFollows = true;
    m_liveAny = false;
    m_liveMinimum = m_liveMaximum = 0.0;
    for (int i = 0; i < m_postProcessors.size(); ++i) {
        const boost::shared_ptr<PlotIPostProcessor>& p = m_postProcessors.at(i);
        if (p->isIncremental()) {
            const boost::shared_ptr<PlotIPostProcessor> fresh = p->freshCopy();
            if (fresh && m_liveStreamingStage >= 0)
                m_liveFollows = false;
            m_liveStages.append(fresh ? fresh : p);
            continue;
        }
        const boost::shared_ptr<PlotIPostProcessor> streaming = p->streamingCopy();
        if (!streaming || m_liveStreamingStage >= 0)
            m_liveFollows = false;
        m_liveStreamingStage = i;
        m_liveStages.append(streaming);
    }
    if (!m_liveFollows)
        m_liveStages.clear();
}

void PlotSeries::followLiveRange(QVector<Sample> samples) const
{
    for (const boost::shared_ptr<PlotIPostProcessor>& stage : qAsConst(m_liveStages))
        stage->process(samples);
    extend(samples, m_liveAny, m_liveMinimum, m_liveMaximum);
}

PlotSeries::Range PlotSeries::rangeOf(bool any, double minimum, double maximum) const
{
    if (!any)
        return m_defaultRange;

    minimum = qMin(minimum, 0.0);
    maximum = qMax(maximum, 0.0);
    const double centre = (maximum + minimum) * 0.5;
    const double half = (maximum - minimum) * m_marginFactor * 0.5;
    double lower = centre - half;
    double upper = centre + half;
    if (upper - lower < 0.0002) {
        const double c = (upper + lower) * 0.5;
        lower = c - 0.0001;
        upper = c + 0.0001;
    }
    return Range{lower, upper, true};
}

void PlotSeries::newSamples(ChannelRecord& record) { m_pending += record.takeSamples(); }

void PlotSeries::streamFinished() {}

void PlotSeries::detachStream() { m_pStream = nullptr; }

QVector<Sample> PlotSeries::samples() const
{
    QVector<Sample> result = m_committed;
    for (const boost::shared_ptr<PlotIPostProcessor>& p : m_postProcessors) {
        const boost::shared_ptr<PlotIPostProcessor> fresh = p->freshCopy();
        (fresh ? fresh : p)->process(result);
    }
    return result;
}

QVector<Sample> PlotSeries::rawSamples() const { return m_committed; }
