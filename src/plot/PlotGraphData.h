#pragma once

#include "plot/Sample.h"

#include <qcustomplot.h>

// The points of a plot series' graph: QCustomPlot's graph data container, which the series
// fills in place during a run (and which, for a series without stages, is the series' record
// of the run itself).
class PlotGraphData : public QCPGraphDataContainer
{
public:
    // Whether count points with these keys would follow the container's points in key order:
    // each key at least the one before it (no NaN) and the first at least the last point's.
    bool followsInOrder(const double* keys, int count) const;

    // Appends the points after the last one and returns true, when they follow in key order
    // (followsInOrder); otherwise changes nothing and returns false.
    bool appendInOrder(const double* keys, const double* values, int count);
    bool appendInOrder(const Sample* samples, int count);

    // Room for count points, so that a run of known length grows without copying.
    void reserve(int count);

private:
    QCPGraphData* grow(int count);
};
