/*
 * Filters the y values of samples in place and leaves x alone. The filter works on a plain run of
 * doubles while samples alternate x and y, so each block is copied out, filtered and written back.
 * Both filters are designed at construction and the selector picks one per call. Samples must come
 * in time order, because each result depends on the filter's state.
 */
#include "plot/TarsilFilterPostProcessor.h"

#include "filter/FilterBesselDesign.h"

#include <QtGlobal>

TarsilFilterPostProcessor::TarsilFilterPostProcessor(int selector, double cutoffHz,
                                                     double sampleRateHz)
    : m_lowPass(FilterBesselDesign::lowPass(cutoffHz, sampleRateHz)),
      m_highPass(FilterBesselDesign::highPass(cutoffHz, sampleRateHz)), m_selector(selector),
      m_cutoffHz(cutoffHz), m_sampleRateHz(sampleRateHz), m_buffer(new double[BlockSize])
{
}

TarsilFilterPostProcessor::~TarsilFilterPostProcessor() = default;

void TarsilFilterPostProcessor::process(QVector<Sample>& samples)
{
    FilterBiquad* filter = m_selector == 0 ? &m_lowPass : (m_selector == 1 ? &m_highPass : nullptr);
    if (!filter)
        return;
    double* buffer = m_buffer.data();
    Sample* data = samples.data();
    const int total = samples.size();
    for (int start = 0; start < total; start += BlockSize) {
        // 12000 samples go through as blocks of 5000, 5000 and 2000.
        const int n = qMin(int(BlockSize), total - start);
        for (int i = 0; i < n; ++i)
            buffer[i] = data[start + i].y;
        filter->process(buffer, n);
        for (int i = 0; i < n; ++i)
            data[start + i].y = buffer[i];
    }
}

boost::shared_ptr<PlotIPostProcessor> TarsilFilterPostProcessor::freshCopy() const
{
    // Built from the design parameters, so the copy does not inherit the state this filter has
    // reached.
    return boost::shared_ptr<PlotIPostProcessor>(
        new TarsilFilterPostProcessor(m_selector, m_cutoffHz, m_sampleRateHz));
}

void TarsilFilterPostProcessor::resetState()
{
    m_lowPass.reset();
    m_highPass.reset();
}
