#pragma once

#include "plot/Sample.h"

#include <QVector>

#include <boost/shared_ptr.hpp>

// One processing stage of a plot series or a numeric display.
class PlotIPostProcessor
{
public:
    virtual ~PlotIPostProcessor() {}
    // Changes the samples in place (values, for some stages also their number).
    virtual void process(QVector<Sample>& samples) = 0;
    // True when the stage may run on each new batch on its own; false when it must only run
    // over a series' complete data.
    virtual bool isIncremental() const = 0;

    // Stages with a running state (a filter) give a copy of themselves with zero state, so a
    // pass over a series' complete data starts from scratch and leaves the stage's own
    // continuing state alone. Stateless stages return an empty pointer: they are used as
    // they are.
    virtual boost::shared_ptr<PlotIPostProcessor> freshCopy() const
    {
        return boost::shared_ptr<PlotIPostProcessor>();
    }
    // Back to zero state, as after construction (the series was cleared).
    virtual void resetState() {}
};
