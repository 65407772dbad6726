#pragma once

#include "plot/PlotDataStream.h"
#include "plot/PlotIPostProcessor.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <boost/shared_ptr.hpp>

class QCPGraph;
class QCPGraphData;
template <class DataType>
class QCPDataContainer;
typedef QCPDataContainer<QCPGraphData> QCPGraphDataContainer;

// One plotted curve. It collects the samples of one channel from the data stream (or is
// detached and fed by a calculated channel, a view or a preview), keeps every raw sample of
// the current run and passes them through its post-processors for the plot: the new points
// for an incremental update, the whole processed data for a full rebuild, the key range and
// an automatic value range.
//
// The incremental update runs the incremental stages with their own continuing state
// (reset by clear); every full pass (samples, buildGraphData, valueRange) runs on fresh
// copies of stateful stages, so the same data always gives the same result.
//
// liveValueRange is the automatic value range kept up to date by flush from the samples it
// commits, run through copies of the stages of their own, so that following a long run costs
// in proportion to the new samples only; it always equals valueRange, which computes the
// range from scratch.
class PlotSeries : public PlotDataStream::IStreamClient
{
public:
    struct Range
    {
        double lower;
        double upper;
        bool valid;
    };

    PlotSeries(PlotDataStream* stream, int channelId, bool unwrap16);
    PlotSeries();
    ~PlotSeries() override;

    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    void setUnit(const QString& unit) { m_unit = unit; }
    QString unit() const { return m_unit; }

    void setMaxKey(double key);
    double minKey() const { return m_minKey; }
    double maxKey() const { return m_maxKey; }

    void setValueRange(double lower, double upper);
    void setDefaultValueRange(double lower, double upper);

    void addPostProcessor(const boost::shared_ptr<PlotIPostProcessor>& processor);

    void addSample(const Sample& sample);
    void setSamples(const QVector<Sample>& samples);
    void clear();

    // Moves the pending samples through the incremental stages into graph; false when
    // nothing was pending.
    bool flush(QCPGraph* graph);
    QSharedPointer<QCPGraphDataContainer> buildGraphData();
    Range valueRange() const;
    Range liveValueRange() const;

    // PlotDataStream::IStreamClient
    void newSamples(ChannelRecord& record) override;
    void streamFinished() override;
    void detachStream() override;
    QVector<Sample> samples() const override;
    virtual QVector<Sample> rawSamples() const;

    PlotDataStream* stream() const { return m_pStream; }
    int pendingCount() const { return m_pending.size(); }

private:
    Range rangeOf(bool any, double minimum, double maximum) const;
    void restartLiveRange() const;
    void followLiveRange(QVector<Sample> samples) const;

    QVector<boost::shared_ptr<PlotIPostProcessor>> m_postProcessors;
    QString m_name;
    QString m_unit;
    bool m_maxKeyFixed;
    double m_maxKey;
    double m_minKey;
    Range m_defaultRange;
    bool m_fixedRangeSet;
    Range m_fixedRange;
    double m_marginFactor;
    QVector<Sample> m_pending;
    QVector<Sample> m_committed;
    PlotDataStream* m_pStream;

    // The live value range: the extremes of the processed committed samples so far.
    mutable QVector<boost::shared_ptr<PlotIPostProcessor>> m_liveStages;
    mutable int m_liveStreamingStage; // index of the stage with a tail, or -1
    mutable bool m_liveFollows;       // false: the stages cannot be followed piece by piece
    mutable bool m_liveCurrent;       // the extremes describe every committed sample
    mutable bool m_liveAny;
    mutable double m_liveMinimum;
    mutable double m_liveMaximum;
};
