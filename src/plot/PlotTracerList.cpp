/*
 * Keeps the tracers of one cursor number in step. A press selects at most one of them; a drag then
 * moves them all to the same pixel position, whichever was picked, until release deselects them.
 * The active graph is stored apart from the tracers, so it survives clear and decides the state of
 * a tracer added later.
 */
#include "plot/PlotTracerList.h"

#include "plot/PlotTracer.h"

PlotTracerList::PlotTracerList()
    : m_pActiveGraph(nullptr)
{
}

PlotTracerList::~PlotTracerList()
{
    // The tracers are children of the plot widget, which may already have deleted them when
    // the owning plot goes; they are deleted here only through clear().
}

void PlotTracerList::add(PlotTracer* tracer)
{
    m_tracers.append(tracer);
    tracer->setActive(tracer->graph() == m_pActiveGraph);
}

void PlotTracerList::clear()
{
    // The member list is emptied before the deletes, so code that reaches this object while a
    // tracer is being destroyed finds no dangling pointers.
    const QList<PlotTracer*> tracers = m_tracers;
    m_tracers.clear();
    qDeleteAll(tracers);
}

bool PlotTracerList::isDragging() const
{
    for (PlotTracer* tracer : m_tracers) {
        if (tracer->isSelected())
            return true;
    }
    return false;
}

void PlotTracerList::dragTo(const QPointF& pos)
{
    for (PlotTracer* tracer : qAsConst(m_tracers))
        tracer->setValue(QVariant(pos));
}

void PlotTracerList::setActiveGraph(QCPGraph* graph)
{
    m_pActiveGraph = graph;
    for (PlotTracer* tracer : qAsConst(m_tracers))
        tracer->setActive(tracer->graph() == graph);
}

bool PlotTracerList::press(const QPointF& pos)
{
    // Where items overlap, the tracer added first is asked first, and the rest are not asked once
    // one accepts.
    for (PlotTracer* tracer : qAsConst(m_tracers)) {
        if (tracer->pick(pos))
            return true;
    }
    return false;
}

void PlotTracerList::release()
{
    for (PlotTracer* tracer : qAsConst(m_tracers))
        tracer->deselect();
}

void PlotTracerList::refresh()
{
    for (PlotTracer* tracer : qAsConst(m_tracers))
        tracer->refresh();
}
