/*
 * Takes a channel's samples from pending columns to points on a graph and works out the key and
 * value ranges. newSamples queues; flush commits the queue, runs the incremental stages and
 * appends the points, while buildGraphData and samples can run the whole chain over the committed
 * record. Both ways share m_plotted: while m_plottedFollows holds and all stages are incremental,
 * its points serve as the finished result. m_recordPlotted implies m_plottedFollows, so a change
 * that parts the points from the record has to go through keepRecordApart first, which copies the
 * raw samples out.
 */
#include "plot/PlotSeries.h"

#include "plot/PlotGraphData.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace {

// Extends the extremes by a finite value. NaN, and also an infinity (a calculated channel
// dividing by a zero reading), are left out: one such value would turn the whole range into
// NaN, which the axis rejects, so the axis of this and every other series on it would stop
// following the data.
inline void extendBy(double y, bool& any, double& minimum, double& maximum)
{
    if (!std::isfinite(y))
        return;
    // The first finite value sets both ends, so the 0.0 start values of the callers do not count:
    // 5 and 7 give 5 to 7, not 0 to 7.
    if (!any) {
        minimum = maximum = y;
        any = true;
    } else if (y < minimum) {
        minimum = y;
    } else if (y > maximum) {
        maximum = y;
    }
}

void extend(const QVector<Sample>& samples, bool& any, double& minimum, double& maximum)
{
    for (const Sample& s : samples)
        extendBy(s.y, any, minimum, maximum);
}

void extend(const double* values, int count, bool& any, double& minimum, double& maximum)
{
    for (int i = 0; i < count; ++i)
        extendBy(values[i], any, minimum, maximum);
}

void extend(const QCPGraphDataContainer& points, bool& any, double& minimum, double& maximum)
{
    for (auto it = points.constBegin(); it != points.constEnd(); ++it)
        extendBy(it->value, any, minimum, maximum);
}

QVector<Sample> samplesOf(const QCPGraphDataContainer& points)
{
    QVector<Sample> samples(points.size());
    Sample* out = samples.data();
    for (auto it = points.constBegin(); it != points.constEnd(); ++it, ++out) {
        out->x = it->key;
        out->y = it->value;
    }
    return samples;
}

QVector<QCPGraphData> pointsOf(const Sample* samples, int count)
{
    QVector<QCPGraphData> points(count);
    for (int i = 0; i < count; ++i)
        points[i] = QCPGraphData(samples[i].x, samples[i].y);
    return points;
}

QVector<QCPGraphData> pointsOf(const double* keys, const double* values, int count)
{
    QVector<QCPGraphData> points(count);
    for (int i = 0; i < count; ++i)
        points[i] = QCPGraphData(keys[i], values[i]);
    return points;
}

} // namespace

// Delegates first, so that every field is set before addClient hands this object to the stream.
PlotSeries::PlotSeries(PlotDataStream* stream, int channelId, bool unwrap16) : PlotSeries()
{
    m_pStream = stream;
    if (m_pStream)
        m_pStream->addClient(this, channelId, unwrap16);
}

PlotSeries::PlotSeries()
    : m_maxKeyFixed(false), m_maxKey(1.0), m_minKey(0.0), m_defaultRange{-1.0, 1.0, true},
      m_fixedRangeSet(false), m_fixedRange{0.0, 0.0, false}, m_marginFactor(1.1),
      m_recordPlotted(false), m_plottedFollows(true), m_stagesAdvanced(false), m_anyKey(false),
      m_largestKey(0.0), m_reserved(0), m_pStream(nullptr), m_liveMode(LiveFromScratch),
      m_liveStreamingStage(-1), m_liveCurrent(false), m_liveAny(false), m_liveMinimum(0.0),
      m_liveMaximum(0.0)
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
    // The existing points were made without this stage. A record kept only as points has to be
    // copied out before the stage is added, since from then on points and raw samples differ.
    keepRecordApart();
    if (processor)
        m_postProcessors.append(processor);
    m_liveCurrent = false;
}

void PlotSeries::addSample(const Sample& sample)
{
    keepRecordApart();
    m_committed.append(sample);
    m_liveCurrent = false;
}

void PlotSeries::setSamples(const QVector<Sample>& samples)
{
    keepRecordApart();
    m_committed = samples;
    m_liveCurrent = false;
}

void PlotSeries::clear()
{
    m_pendingKeys.clear();
    m_pendingValues.clear();
    m_committed.clear();
    m_recordPlotted = false;
    if (m_plotted)
        m_plotted->clear();
    m_plottedFollows = true; // nothing, as the stages (reset below) make of nothing
    m_stagesAdvanced = false;
    m_anyKey = false;
    m_liveCurrent = false;
    // The stages have to return to zero state together with m_stagesAdvanced; adoptGraph relies on
    // that flag to treat an empty container as being in step with them.
    for (const boost::shared_ptr<PlotIPostProcessor>& p : qAsConst(m_postProcessors))
        p->resetState();
    if (m_pStream)
        m_pStream->resetClient(this);
}

void PlotSeries::reserve(int count)
{
    m_reserved = qMax(0, count);
    if (m_reserved == 0)
        return;
    if (!m_plotted)
        m_plotted.reset(new PlotGraphData);
    m_plotted->reserve(m_reserved);
    // Without stages the points are the record and m_committed stays empty, so stages have to be
    // added before this call for the raw samples to get their room.
    if (!m_postProcessors.isEmpty())
        m_committed.reserve(m_reserved);
}

bool PlotSeries::allIncremental() const
{
    for (const boost::shared_ptr<PlotIPostProcessor>& p : m_postProcessors) {
        if (!p->isIncremental())
            return false;
    }
    return true;
}

bool PlotSeries::anyStateful() const
{
    // A stage counts as stateful when freshCopy returns a copy; full passes use a stage that
    // returns null directly.
    for (const boost::shared_ptr<PlotIPostProcessor>& p : m_postProcessors) {
        if (p->freshCopy())
            return true;
    }
    return false;
}

int PlotSeries::committedCount() const
{
    return m_recordPlotted ? m_plotted->size() : m_committed.size();
}

QVector<Sample> PlotSeries::committedSamples() const
{
    return m_recordPlotted ? samplesOf(*m_plotted) : m_committed;
}

// A graph that is empty while nothing is committed gets the series' own point container.
void PlotSeries::adoptGraph(QCPGraph* graph)
{
    // Adoption needs an empty graph and an empty record: with samples already committed, the
    // points would lack them and could not stand for the record.
    if (!graph || (m_plotted && graph->data() == m_plotted) || !graph->data()->isEmpty()
        || committedCount() != 0)
        return;
    if (!m_plotted || !m_plotted->isEmpty()) {
        m_plotted.reset(new PlotGraphData);
        m_plotted->reserve(m_reserved);
    }
    graph->setData(m_plotted);
    m_recordPlotted = false;
    // Empty points match an empty record only if the stages carry no state from earlier batches.
    m_plottedFollows = m_postProcessors.isEmpty() || !m_stagesAdvanced;
    m_anyKey = false;
    m_liveCurrent = false;
}

// The committed samples held apart from the points, which no longer follow them.
void PlotSeries::keepRecordApart()
{
    if (m_recordPlotted) {
        m_committed = samplesOf(*m_plotted);
        m_recordPlotted = false;
    }
    m_plottedFollows = false;
    // Extremes taken from the points grow only while flush follows those points, so they have to
    // be computed anew. Those of LiveThroughStages come from the raw samples and stay valid.
    if (m_liveMode == LiveFromPlotted)
        m_liveCurrent = false;
}

void PlotSeries::commitPending()
{
    const int n = m_pendingKeys.size();
    const int old = m_committed.size();
    // Doubling keeps the copying per sample small: a full record of 1000 with 10 new samples gets
    // room for 2000, one of 100 with 500 new ones gets 600. From 2^29 samples on the exact size is
    // used, which keeps 2 * old within int.
    if (old + n > m_committed.capacity())
        m_committed.reserve(qMax(old + n, old < (1 << 29) ? 2 * old : old + n));
    m_committed.resize(old + n);
    Sample* out = m_committed.data() + old;
    for (int i = 0; i < n; ++i) {
        out[i].x = m_pendingKeys.at(i);
        out[i].y = m_pendingValues.at(i);
    }
}

bool PlotSeries::flush(QCPGraph* graph)
{
    const int n = m_pendingKeys.size();
    if (n == 0)
        return false;
    adoptGraph(graph);
    const bool plain = m_postProcessors.isEmpty();
    bool following = graph && m_plotted && graph->data() == m_plotted && m_plottedFollows;
    // The order is checked before anything is appended, because the next step decides from it
    // whether the points may become the only record.
    if (following && plain && !m_plotted->followsInOrder(m_pendingKeys.constData(), n))
        following = false;
    if (!following) {
        keepRecordApart();
    } else if (plain && !m_recordPlotted) {
        m_committed = QVector<Sample>(); // the points are the same samples: kept once
        m_recordPlotted = true;
    }

    // The live stages carry their own state and must see each raw sample once, in order. Samples
    // that arrive while m_liveCurrent is false are picked up from the record when the live range
    // is restarted.
    if (m_liveCurrent && m_liveMode == LiveThroughStages) {
        QVector<Sample> raw(n);
        for (int i = 0; i < n; ++i)
            raw[i] = Sample(m_pendingKeys.at(i), m_pendingValues.at(i));
        followLiveRange(raw);
    }
    if (!m_recordPlotted)
        commitPending();

    const double* keys = m_pendingKeys.constData();
    const double* values = m_pendingValues.constData();
    int count = n;
    if (plain) {
        if (following)
            m_plotted->appendInOrder(keys, values, n); // in order, as checked above
        else if (graph)
            graph->data()->add(pointsOf(keys, values, n), false);
    } else {
        // The stages change this batch in place while the raw samples are already in m_committed.
        // Stages that are not incremental are skipped; their effect shows after the next
        // buildGraphData.
        m_batch.resize(n);
        Sample* batch = m_batch.data();
        for (int i = 0; i < n; ++i) {
            batch[i].x = keys[i];
            batch[i].y = values[i];
        }
        for (const boost::shared_ptr<PlotIPostProcessor>& p : qAsConst(m_postProcessors)) {
            if (p->isIncremental())
                p->process(m_batch);
        }
        m_stagesAdvanced = true;
        count = m_batch.size();
        // A refused append means the points no longer match the record. Nothing has to be rescued
        // from them, since a series with stages never has m_recordPlotted set.
        if (following && !m_plotted->appendInOrder(m_batch.constData(), count)) {
            following = false;
            keepRecordApart();
        }
        if (!following && graph)
            graph->data()->add(pointsOf(m_batch.constData(), count), false);
    }

    if (following) {
        if (count > 0) {
            // The points were appended in key order, so the last one has the largest key.
            m_largestKey = plain ? keys[count - 1] : m_batch.at(count - 1).x;
            m_anyKey = true;
        }
        if (m_liveCurrent && m_liveMode == LiveFromPlotted) {
            if (plain)
                extend(values, count, m_liveAny, m_liveMinimum, m_liveMaximum);
            else
                extend(m_batch, m_liveAny, m_liveMinimum, m_liveMaximum);
        }
    }
    m_pendingKeys.clear();
    m_pendingValues.clear();
    return true;
}

QSharedPointer<QCPGraphDataContainer> PlotSeries::buildGraphData()
{
    // Only incremental stages, every sample moved through them by flush: the points are
    // already what a complete pass makes.
    if (m_plotted && m_plottedFollows && allIncremental()) {
        if (!m_maxKeyFixed)
            m_maxKey = m_anyKey ? m_largestKey : 0.0;
        return m_plotted;
    }

    const QVector<Sample> processed = samples();
    QSharedPointer<PlotGraphData> data(new PlotGraphData);
    data->reserve(qMax(processed.size(), m_reserved));
    double largest = 0.0;
    for (int i = 0; i < processed.size(); ++i) {
        // Taking the first key as it is makes negative keys work: -3 and -1 give -1, not 0.
        if (i == 0 || processed.at(i).x > largest)
            largest = processed.at(i).x;
    }
    // Samples of a run arrive in key order; only an unordered series pays for sorting.
    if (!data->appendInOrder(processed.constData(), processed.size()))
        data->add(pointsOf(processed.constData(), processed.size()), false);
    if (!m_maxKeyFixed)
        m_maxKey = processed.isEmpty() ? 0.0 : largest;

    // The next flush appends to these points only if the caller has put the returned container on
    // the graph. Stateful stages rule that out in any case: the pass above ran on fresh copies, so
    // the stages flush continues with hold a different state.
    m_plotted = data;
    // Stateless incremental stages go on from here as a complete pass would.
    m_plottedFollows = allIncremental() && !anyStateful();
    m_anyKey = !processed.isEmpty();
    m_largestKey = largest;
    m_liveCurrent = false;
    return data;
}

PlotSeries::Range PlotSeries::valueRange() const
{
    if (m_fixedRangeSet)
        return m_fixedRange;

    bool any = false;
    double minimum = 0.0;
    double maximum = 0.0;
    if (m_plotted && m_plottedFollows && allIncremental())
        extend(*m_plotted, any, minimum, maximum); // the values of samples(), as they are
    else
        extend(samples(), any, minimum, maximum);
    return rangeOf(any, minimum, maximum);
}

PlotSeries::Range PlotSeries::liveValueRange() const
{
    if (m_fixedRangeSet)
        return m_fixedRange;
    if (!m_liveCurrent) {
        m_liveAny = false;
        m_liveMinimum = m_liveMaximum = 0.0;
        if (m_plotted && m_plottedFollows && allIncremental()) {
            m_liveMode = LiveFromPlotted;
            extend(*m_plotted, m_liveAny, m_liveMinimum, m_liveMaximum);
        } else {
            restartLiveRange();
            if (m_liveMode == LiveThroughStages)
                followLiveRange(committedSamples());
        }
        m_liveCurrent = true;
    }
    if (m_liveMode == LiveFromScratch)
        return valueRange();

    // The tail belongs to the current end of the data and can change with the next sample, so it
    // extends copies and stays out of the kept extremes.
    bool any = m_liveAny;
    double minimum = m_liveMinimum;
    double maximum = m_liveMaximum;
    if (m_liveMode == LiveThroughStages && m_liveStreamingStage >= 0) {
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
    bool follows = true;
    for (int i = 0; i < m_postProcessors.size(); ++i) {
        const boost::shared_ptr<PlotIPostProcessor>& p = m_postProcessors.at(i);
        if (p->isIncremental()) {
            // A stateless stage is shared with the series. A stateful one behind the streaming
            // stage ends the following, because sending the tail through it at each request would
            // alter its state.
            const boost::shared_ptr<PlotIPostProcessor> fresh = p->freshCopy();
            if (fresh && m_liveStreamingStage >= 0)
                follows = false;
            m_liveStages.append(fresh ? fresh : p);
            continue;
        }
        const boost::shared_ptr<PlotIPostProcessor> streaming = p->streamingCopy();
        if (!streaming || m_liveStreamingStage >= 0)
            follows = false;
        m_liveStreamingStage = i;
        // Each stage adds one entry, even a null one, so m_liveStreamingStage is a valid index
        // into both lists; a list with a null entry is cleared below.
        m_liveStages.append(streaming);
    }
    if (!follows)
        m_liveStages.clear();
    m_liveMode = follows ? LiveThroughStages : LiveFromScratch;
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

    // Zero is part of the automatic range: values from 2 to 10 become 0 to 10, and the margin
    // factor of 1.1 widens that to -0.5 to 10.5.
    minimum = qMin(minimum, 0.0);
    maximum = qMax(maximum, 0.0);
    const double centre = (maximum + minimum) * 0.5;
    const double half = (maximum - minimum) * m_marginFactor * 0.5;
    double lower = centre - half;
    double upper = centre + half;
    // Data that is zero throughout has no width; it gets -0.0001 to 0.0001 instead of an empty
    // range.
    if (upper - lower < 0.0002) {
        const double c = (upper + lower) * 0.5;
        lower = c - 0.0001;
        upper = c + 0.0001;
    }
    return Range{lower, upper, true};
}

// Queued samples are not part of samples, the ranges or the graph until flush commits them.
void PlotSeries::newSamples(ChannelRecord& record) { record.takeSamples(m_pendingKeys, m_pendingValues); }

void PlotSeries::streamFinished() {}

void PlotSeries::detachStream() { m_pStream = nullptr; }

QVector<Sample> PlotSeries::samples() const
{
    if (m_plotted && m_plottedFollows && allIncremental())
        return samplesOf(*m_plotted); // what the complete pass makes, already made
    // The copy shares its data with m_committed until a stage writes to it, so the record itself
    // stays raw.
    QVector<Sample> result = committedSamples();
    for (const boost::shared_ptr<PlotIPostProcessor>& p : m_postProcessors) {
        // Running the series' own stateful stage here would advance the state that flush continues
        // with.
        const boost::shared_ptr<PlotIPostProcessor> fresh = p->freshCopy();
        (fresh ? fresh : p)->process(result);
    }
    return result;
}

QVector<Sample> PlotSeries::rawSamples() const { return committedSamples(); }
