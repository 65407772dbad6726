#pragma once

#include "plot/PlotIPostProcessor.h"

// Turns a counter that rises in steps into a line through its steps: a sample is kept where
// the value rises, a drop holds the old level up to the key of the drop, repeats are left
// out.
class PlotLinearisePostProcessor : public PlotIPostProcessor
{
public:
    void process(QVector<Sample>& samples) override;
    bool isIncremental() const override { return false; }
};
