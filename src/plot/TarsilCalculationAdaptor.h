#pragma once

#include "plot/PlotDataStream.h"
#include "plot/PlotExpression.h"
#include "plot/SampleColumn.h"
#include "settings/TarsilCalculationSettings.h"

#include <QVector>

#include <vector>

#include <boost/shared_ptr.hpp>

// A calculated channel: registers with the data stream for every channel its expression
// names ("#1", "#2", "#4", "#8", "#16" become the variables a to e), queues what each
// channel delivers and, once every named channel has delivered, evaluates the expression
// for every sample position of the cycle at once (x is the position's key). The results,
// scaled and offset (or integrated over time), go to the target client as a channel record
// of their own.
class TarsilCalculationAdaptor : public PlotDataStream::IStreamClient
{
public:
    TarsilCalculationAdaptor(PlotDataStream* stream,
                             const boost::shared_ptr<PlotDataStream::IStreamClient>& target,
                             const TarsilCalculationSettings& settings, double samplePeriod);
    ~TarsilCalculationAdaptor() override;

    // Empties the queues and restarts the integral; the graph panel calls it at each start.
    void reset();

    void newSamples(ChannelRecord& record) override;
    void streamFinished() override;
    void detachStream() override;
    QVector<Sample> samples() const override;

    // For inspection: the expression after the channel tokens were replaced, and whether it
    // compiled.
    QString expressionText() const { return m_expressionText; }
    bool isExpressionValid() const { return m_expression.isValid(); }
    int usedChannelCount() const { return m_usedChannelCount; }

private:
    // What one channel delivered in this cycle, as the record's columns.
    struct Queue
    {
        SampleColumn keys;
        SampleColumn values;
        int size() const { return keys.size(); }
        void clear()
        {
            keys.clear();
            values.clear();
        }
    };

    void use(int index);
    Queue* queueForChannel(int channelId);

    double m_previousValue;
    int m_integratedCount;
    double m_runningTotal;
    TarsilCalculationSettings m_settings;
    PlotDataStream* m_pStream;
    boost::shared_ptr<PlotDataStream::IStreamClient> m_pTarget;
    double m_samplePeriod;
    double m_yScaling;
    double m_yOffset;
    int m_usedChannelCount;
    int m_deliveries;
    Queue m_queues[5];
    QVector<Queue*> m_usedQueues;
    QVector<double*> m_usedVariables;
    double m_variables[5]; // a, b, c, d, e
    double m_x;
    // One cycle: the used channels' values where a channel delivered fewer than the
    // others, the keys and the results, handed to the target in m_results.
    std::vector<double> m_columns;
    SampleColumn m_keys;
    SampleColumn m_values;
    ChannelRecord m_results;
    PlotExpression m_expression;
    QString m_expressionText;
    bool m_integrate;
};
