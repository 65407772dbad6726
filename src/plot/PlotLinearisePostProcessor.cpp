#include "plot/PlotLinearisePostProcessor.h"

void PlotLinearisePostProcessor::process(QVector<Sample>& samples)
{
    if (samples.size() < 2)
        return;
    QVector<Sample> out;
    out.append(samples.first());
    double prev = samples.first().y;
    bool kept = false;
    for (int k = 1; k < samples.size(); ++k) {
        const Sample& s = samples.at(k);
        if (s.y > prev) {
            out.append(s);
            kept = true;
        } else if (s.y < prev) {
            out.append(Sample(s.x, prev, true));
            kept = true;
        }
        prev = s.y;
    }
    if (!kept)
        out.append(samples.last());
    samples = out;
}
