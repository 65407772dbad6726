#pragma once

#include "filter/FilterBiquad.h"
#include "plot/PlotIPostProcessor.h"

#include <QScopedArrayPointer>

// A second-order Bessel filter stage: selector 0 low-pass, 1 high-pass, anything else
// leaves the values alone. Samples are filtered in blocks of at most 5000 values; the
// filter state carries over from block to block and from call to call, so the block size
// does not change the result.
class TarsilFilterPostProcessor : public PlotIPostProcessor
{
public:
    enum { BlockSize = 5000 };

    TarsilFilterPostProcessor(int selector, double cutoffHz, double sampleRateHz);
    ~TarsilFilterPostProcessor() override;

    void process(QVector<Sample>& samples) override;
    bool isIncremental() const override { return true; }
    boost::shared_ptr<PlotIPostProcessor> freshCopy() const override;
    void resetState() override;

    int selector() const { return m_selector; }

private:
    FilterBiquad m_lowPass;
    FilterBiquad m_highPass;
    int m_selector;
    double m_cutoffHz;
    double m_sampleRateHz;
    QScopedArrayPointer<double> m_buffer;
};
