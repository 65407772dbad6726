/*
 * Reduces a series to the samples where y changes: a rise is kept, a drop becomes the previous y
 * at the drop's x, and repeats vanish. process() handles complete data in one pass, while a
 * streamingCopy() carries its state from piece to piece and leaves the closing sample to
 * streamTail().
 */
#include "plot/PlotLinearisePostProcessor.h"

PlotLinearisePostProcessor::PlotLinearisePostProcessor()
    : m_streaming(false), m_seen(0), m_previous(0.0), m_kept(false)
{
}

void PlotLinearisePostProcessor::process(QVector<Sample>& samples)
{
    if (m_streaming) {
        processPiece(samples);
        return;
    }
    if (samples.size() < 2)
        return;
    QVector<Sample> out;
    out.append(samples.first());
    double prev = samples.first().y;
    bool kept = false;
    // For example, y = 1, 3, 3, 2 at x = 0 to 3 gives (0,1), (1,3), (3,3).
    for (int k = 1; k < samples.size(); ++k) {
        const Sample& s = samples.at(k);
        if (s.y > prev) {
            out.append(s);
            kept = true;
        } else if (s.y < prev) {
            out.append(Sample(s.x, prev));
            kept = true;
        }
        prev = s.y;
    }
    // A flat series keeps its last sample too, so its extent in x survives.
    if (!kept)
        out.append(samples.last());
    samples = out;
}

// The same rules as process, one piece at a time; the last sample that the complete pass
// appends when nothing rose or dropped is the tail.
void PlotLinearisePostProcessor::processPiece(QVector<Sample>& samples)
{
    if (samples.isEmpty())
        return;
    QVector<Sample> out;
    for (const Sample& s : qAsConst(samples)) {
        if (m_seen == 0) {
            out.append(s);
            m_seen = 1;
        } else {
            if (s.y > m_previous) {
                out.append(s);
                m_kept = true;
            } else if (s.y < m_previous) {
                out.append(Sample(s.x, m_previous));
                m_kept = true;
            }
            // Stops at 2: only none, one or more matters.
            m_seen = 2;
        }
        m_previous = s.y;
    }
    // Must be read before the output replaces the input.
    m_last = samples.last();
    samples = out;
}

boost::shared_ptr<PlotIPostProcessor> PlotLinearisePostProcessor::streamingCopy() const
{
    boost::shared_ptr<PlotLinearisePostProcessor> copy(new PlotLinearisePostProcessor);
    copy->m_streaming = true;
    return copy;
}

QVector<Sample> PlotLinearisePostProcessor::streamTail() const
{
    QVector<Sample> tail;
    // A lone sample gets no tail, as process() leaves it unchanged.
    if (m_streaming && m_seen >= 2 && !m_kept)
        tail.append(m_last);
    return tail;
}
