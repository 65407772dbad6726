#pragma once

#include "plot/PlotDataStream.h"
#include "plot/PlotIPostProcessor.h"
#include "plot/SampleColumn.h"

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <boost/shared_ptr.hpp>

class PlotGraphData;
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
// Each sample is stored once. The first graph a series flushes into (empty, with nothing
// committed yet) gets the series' own point container, which flush fills in place; for a
// series without stages those points are the run's record itself, for one with stages the
// raw samples are kept beside them. While only incremental stages run and every sample went
// through flush, the points are what a full rebuild would make, so buildGraphData hands them
// over as they are.
//
// liveValueRange is the automatic value range kept up to date by flush, so that following a
// long run costs in proportion to the new samples only; it always equals valueRange, which
// computes the range from scratch.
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
    // Room for count samples of the coming run (its length is known), so that the record
    // grows without copying.
    void reserve(int count);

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
    int pendingCount() const { return m_pendingKeys.size(); }
    // For inspection: the committed samples, and whether they are kept only as the points
    // of the series' graph.
    int committedCount() const;
    bool isRecordPlotted() const { return m_recordPlotted; }

private:
    enum LiveMode { LiveFromPlotted, LiveThroughStages, LiveFromScratch };

    bool allIncremental() const;
    bool anyStateful() const;
    QVector<Sample> committedSamples() const;
    void adoptGraph(QCPGraph* graph);
    void keepRecordApart();
    void commitPending();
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
    SampleColumn m_pendingKeys;
    SampleColumn m_pendingValues;
    // The raw samples of the run, unless m_recordPlotted: then they are m_plotted's points.
    QVector<Sample> m_committed;
    bool m_recordPlotted;
    // The points this series puts on its graph. m_plottedFollows: they are the committed
    // samples through the incremental stages, every one of them moved there by flush since
    // the stages started from zero state.
    QSharedPointer<PlotGraphData> m_plotted;
    bool m_plottedFollows;
    bool m_stagesAdvanced; // flush ran the stages since construction or clear
    bool m_anyKey;         // m_largestKey: the largest key of m_plotted while it follows
    double m_largestKey;
    int m_reserved;
    QVector<Sample> m_batch; // the pending samples on their way through the stages
    PlotDataStream* m_pStream;

    // The live value range: the extremes of the processed committed samples so far.
    mutable LiveMode m_liveMode;
    mutable QVector<boost::shared_ptr<PlotIPostProcessor>> m_liveStages;
    mutable int m_liveStreamingStage; // index of the stage with a tail, or -1
    mutable bool m_liveCurrent;       // the extremes describe every committed sample
    mutable bool m_liveAny;
    mutable double m_liveMinimum;
    mutable double m_liveMaximum;
};
