#include "plot/PlotSeries.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

PlotSeries::PlotSeries(PlotDataStream* stream, int channelId, bool unwrap16) : PlotSeries()
{
    m_pStream = stream;
    if (m_pStream)
        m_pStream->addClient(this, channelId, unwrap16);
}

PlotSeries::PlotSeries()
    : m_maxKeyFixed(false), m_maxKey(1.0), m_minKey(0.0), m_defaultRange{-1.0, 1.0, true},
      m_fixedRangeSet(false), m_fixedRange{0.0, 0.0, false}, m_marginFactor(1.1),
      m_pStream(nullptr)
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
}

void PlotSeries::addSample(const Sample& sample) { m_committed.append(sample); }

void PlotSeries::setSamples(const QVector<Sample>& samples) { m_committed = samples; }

void PlotSeries::clear()
{
    m_pending.clear();
    m_committed.clear();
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

    const QVector<Sample> processed = samples();
    bool any = false;
    double minimum = 0.0;
    double maximum = 0.0;
    for (const Sample& s : processed) {
        // NaN, and also an infinity (a calculated channel dividing by a zero reading): one
        // such value would turn the whole range into NaN, which the axis rejects, so the
        // axis of this and every other series on it would stop following the data.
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
