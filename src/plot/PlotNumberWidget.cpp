/*
 * Shows the mean of one channel's processed samples at the end of a run. Batches arrive through
 * newSamples, pass the post-processors in the order they were added and go into a running sum and
 * count; streamFinished formats the mean and zeroes both for the next run.
 */
#include "plot/PlotNumberWidget.h"

#include <algorithm>

PlotNumberWidget::PlotNumberWidget(QWidget* parent, int digits, int precision,
                                   PlotDataStream* stream, int channelId, bool unwrap16)
    : QLCDNumber(uint(qMax(0, digits)), parent), m_pStream(stream), m_sum(0.0), m_count(0),
      m_precision(precision)
{
    if (m_pStream)
        m_pStream->addClient(this, channelId, unwrap16);
}

PlotNumberWidget::~PlotNumberWidget()
{
    if (m_pStream)
        m_pStream->removeClient(this);
}

void PlotNumberWidget::addPostProcessor(const boost::shared_ptr<PlotIPostProcessor>& processor)
{
    if (processor)
        m_postProcessors.append(processor);
}

void PlotNumberWidget::newSamples(ChannelRecord& record)
{
    QVector<Sample> samples = record.takeSamples();
    // Processors work on the batch in place and may leave samples out, so the count below is of
    // what they leave.
    for (const boost::shared_ptr<PlotIPostProcessor>& p : qAsConst(m_postProcessors))
        p->process(samples);
    for (const Sample& s : qAsConst(samples)) {
        m_sum += s.y;
        ++m_count;
    }
}

void PlotNumberWidget::streamFinished()
{
    const double mean = m_sum / m_count;
    m_text = QString::number(mean, 'f', m_precision);
    // A small negative mean rounds to zero with a sign ("-0.000"); zero is shown without one.
    if (m_text.startsWith(QLatin1Char('-'))
        && std::all_of(m_text.constBegin() + 1, m_text.constEnd(),
                       [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('.'); }))
        m_text.remove(0, 1);
    display(m_text);
    m_sum = 0.0;
    m_count = 0;
}

// With the pointer cleared, the destructor does not call the stream.
void PlotNumberWidget::detachStream() { m_pStream = nullptr; }

// No samples are kept, just their sum and count.
QVector<Sample> PlotNumberWidget::samples() const { return QVector<Sample>(); }
