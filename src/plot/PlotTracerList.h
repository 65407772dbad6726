// All tracers of one cursor number inside one plot, and the graph they are shown on.
#pragma once

#include <QList>
#include <QPointF>

class PlotTracer;
class QCPGraph;

class PlotTracerList
{
public:
    PlotTracerList();
    ~PlotTracerList();

    // The list owns the tracer from now on.
    void add(PlotTracer* tracer);
    // Deletes every tracer; the active graph stays.
    void clear();
    bool isDragging() const;
    // Moves every tracer of this cursor number to the key under the pixel position.
    void dragTo(const QPointF& pos);
    void setActiveGraph(QCPGraph* graph);
    QCPGraph* activeGraph() const { return m_pActiveGraph; }
    // Selects the first tracer whose visible item is under pos.
    bool press(const QPointF& pos);
    void release();
    void refresh();
    const QList<PlotTracer*>& tracers() const { return m_tracers; }

private:
    PlotTracerList(const PlotTracerList&) = delete;
    PlotTracerList& operator=(const PlotTracerList&) = delete;

    QList<PlotTracer*> m_tracers;
    QCPGraph* m_pActiveGraph;
};
