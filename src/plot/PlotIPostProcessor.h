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

    // A stage that is not incremental may still make its output over a series' complete
    // data piece by piece, so a long run's value range can follow it. Its streaming copy
    // starts from scratch; process() turns each new piece into the output that the pass over
    // the complete data makes of that piece (given every piece before it), and streamTail()
    // gives what that pass adds after the data seen so far. An empty pointer: the stage has
    // no such form.
    virtual boost::shared_ptr<PlotIPostProcessor> streamingCopy() const
    {
        return boost::shared_ptr<PlotIPostProcessor>();
    }
    virtual QVector<Sample> streamTail() const { return QVector<Sample>(); }
};
