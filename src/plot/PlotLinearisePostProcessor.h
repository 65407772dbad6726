#pragma once

#include "plot/PlotIPostProcessor.h"

// Turns a counter that rises in steps into a line through its steps: a sample is kept where
// the value rises, a drop holds the old level up to the key of the drop, repeats are left
// out.
class PlotLinearisePostProcessor : public PlotIPostProcessor
{
public:
    PlotLinearisePostProcessor();

    void process(QVector<Sample>& samples) override;
    bool isIncremental() const override { return false; }
    boost::shared_ptr<PlotIPostProcessor> streamingCopy() const override;
    QVector<Sample> streamTail() const override;

private:
    void processPiece(QVector<Sample>& samples);

    // The state of a streaming copy.
    bool m_streaming;
    int m_seen;       // samples seen, up to 2
    double m_previous; // value of the last sample seen
    bool m_kept;      // a later sample rose or dropped
    Sample m_last;
};
