#include "plot/PlotTracer.h"

#include "ui/UIIBinding.h"
#include "ui/UIIValidator.h"
#include "ui/UISignalRelay.h"

#include <qcustomplot.h>

PlotTracer::PlotTracer(QCPGraph* graph, const QString& name)
    : QObject(graph->parentPlot())
    , m_pItem(nullptr)
    , m_pGraph(graph)
    , m_pRelay(new UISignalRelay(this))
    , m_name(name)
    , m_enabled(false)
    , m_active(false)
{
    QCustomPlot* plot = graph->parentPlot();
    m_pItem = new QCPItemTracer(plot);
    const QPen pen(Qt::darkGray, 1, Qt::DashLine);
    m_pItem->setPen(pen);
    m_pItem->setSelectedPen(pen);
    m_pItem->setStyle(QCPItemTracer::tsCrosshair);
    m_pItem->setSelectable(true);
    m_pItem->setVisible(false);
    followGraph();
}

PlotTracer::~PlotTracer()
{
    // The crosshair item belongs to the plot; it is removed with the tracer so that a cleared
    // cursor list leaves no orphaned crosshair behind.
    if (m_pItem) {
        if (QCustomPlot* plot = m_pItem->parentPlot())
            plot->removeItem(m_pItem);
    }
}

bool PlotTracer::hasData() const
{
    return m_pGraph && !m_pGraph->data()->isEmpty();
}

// The item places itself on its graph's data whenever it is placed or drawn, and writes a
// complaint to the console each time the graph holds none (after every clear, until the next
// run's data arrives). It is therefore attached to the graph only while the graph has data;
// detached, it keeps its last point and its key.
void PlotTracer::followGraph()
{
    QCPGraph* const wanted = hasData() ? m_pGraph : nullptr;
    if (m_pItem->graph() != wanted)
        m_pItem->setGraph(wanted);
}

void PlotTracer::updateVisibility()
{
    m_pItem->setVisible(m_enabled && m_active && hasData());
}

void PlotTracer::setActive(bool active)
{
    m_active = active;
    updateVisibility();
}

bool PlotTracer::isSelected() const
{
    return m_pItem->selected();
}

bool PlotTracer::pick(const QPointF& pos)
{
    if (!m_pItem->visible())
        return false;
    if (m_pItem->parentPlot()->itemAt(pos, false) != m_pItem)
        return false;
    m_pItem->setSelected(true);
    return true;
}

void PlotTracer::deselect()
{
    m_pItem->setSelected(false);
}

void PlotTracer::refresh()
{
    followGraph();
    if (!hasData())
        return;
    m_pItem->updatePosition();
    m_pRelay->slot();
    updateVisibility();
}

void PlotTracer::setInterpolating(bool interpolating)
{
    m_pItem->setInterpolating(interpolating);
}

QVariant PlotTracer::value() const
{
    const QPointF coords = m_pItem->position->coords();
    return QVariant(coords);
}

QString PlotTracer::text() const
{
    return m_name;
}

void PlotTracer::setValue(const QVariant& value)
{
    Q_ASSERT_X(value.canConvert(QVariant::PointF), "PlotTracer::setValue", "value.canConvert(Variant::PointF)");
    if (!value.canConvert(QVariant::PointF))
        return;
    const QPointF pixel = value.toPointF();
    const double key = m_pItem->parentPlot()->xAxis->pixelToCoord(pixel.x());
    m_pItem->setGraphKey(key);
    followGraph();
    m_pItem->updatePosition();
    m_pRelay->slot();
}

void PlotTracer::setEnabled(bool enabled)
{
    m_enabled = enabled;
    updateVisibility();
    m_pItem->parentPlot()->replot(QCustomPlot::rpRefreshHint);
}

bool PlotTracer::isEnabled() const
{
    return m_enabled;
}

void PlotTracer::addValidator(boost::shared_ptr<UIIValidator> validator)
{
    Q_ASSERT_X(false, "PlotTracer::addValidator", "a cursor takes no validator");
    validator.reset();
}

void PlotTracer::dependsOn(UIIUserInput*)
{
    Q_ASSERT_X(false, "PlotTracer::dependsOn", "a cursor depends on no other input");
}

QObject* PlotTracer::object()
{
    return this;
}

QWidget* PlotTracer::widget()
{
    Q_ASSERT_X(false, "PlotTracer::widget", "a cursor is no widget");
    return nullptr;
}

void PlotTracer::connect(const QObject* receiver, const char* member, int)
{
    QObject::connect(m_pRelay, SIGNAL(signal()), receiver, member);
}

void PlotTracer::setBinding(UIIBinding*)
{
}

void PlotTracer::showError(const QString&)
{
}
