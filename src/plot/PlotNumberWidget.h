#pragma once

#include "plot/PlotDataStream.h"
#include "plot/PlotIPostProcessor.h"

#include <QLCDNumber>
#include <QVector>

#include <boost/shared_ptr.hpp>

// The big numeric read-out of one channel: a seven-segment display registered with the
// data stream for that channel. It passes every batch through its post-processors, adds up
// the processed values and shows their mean with a fixed number of decimals when the run
// ends.
class PlotNumberWidget : public QLCDNumber, public PlotDataStream::IStreamClient
{
public:
    PlotNumberWidget(QWidget* parent, int digits, int precision, PlotDataStream* stream,
                     int channelId, bool unwrap16);
    ~PlotNumberWidget() override;

    void addPostProcessor(const boost::shared_ptr<PlotIPostProcessor>& processor);

    void newSamples(ChannelRecord& record) override;
    void streamFinished() override;
    void detachStream() override;
    QVector<Sample> samples() const override;

    // The text shown at the end of the last run.
    QString text() const { return m_text; }
    PlotDataStream* stream() const { return m_pStream; }

private:
    QVector<boost::shared_ptr<PlotIPostProcessor>> m_postProcessors;
    PlotDataStream* m_pStream;
    double m_sum;
    int m_count;
    int m_precision;
    QString m_text;
};
