/*
 * Draws data series in one QCustomPlot widget and keeps its axes, legend and two cursors in step
 * with them. addSeries files a series and its graph under one id in two maps, and loops over
 * m_series look the graph up by that id. New data reaches the graphs through updateIncremental or,
 * rebuilt whole, through updatePlotData; value ranges are merged per axis before they are applied.
 * The wheel over an axis sets m_userZoomed, which holds back ranging on updates until rescaleAxes
 * clears it. The mouse handlers choose the axes to drag or zoom by what lies under the pointer.
 */
#include "plot/Plot.h"

#include "plot/PlotCsvText.h"
#include "plot/PlotGraph.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracer.h"
#include "plot/PlotValueMargin.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Series ids are unique over the whole run of the program, across all plots and resets.
int g_seriesIdCounter = 0;

// One base-10 logarithmic ticker shared by every logarithmic axis of every plot.
QSharedPointer<QCPAxisTickerLog>& sharedLogTicker()
{
    // Empty until addSeries makes the first logarithmic axis; the reference returned lets it fill
    // the pointer in place.
    static QSharedPointer<QCPAxisTickerLog> ticker;
    return ticker;
}

} // namespace

Plot::Plot(QWidget* parent)
    : QObject(parent)
    , m_userZoomed(false)
    , m_antialiasing(true)
    , m_pPlot(new QCustomPlot(parent))
{
    // Single shot, so that it fires once after the last restart by updateIncremental and not at
    // every interval.
    m_qualityTimer.setSingleShot(true);
    m_qualityTimer.setInterval(500);

    m_pPlot->setNoAntialiasingOnDrag(true);
    m_pPlot->setNotAntialiasedElement(QCP::aePlottables, false);

    m_pPlot->legend->setVisible(true);
    m_pPlot->legend->setBrush(QBrush(QColor(255, 255, 255, 200)));
    m_pPlot->legend->setSelectableParts(QCPLegend::spNone);
    // The legend stands in a row of its own above the axis rect, at its right end and with its
    // entries side by side, so that it never covers the traces (their ends least of all).
    QCPLayoutGrid* legendRow = new QCPLayoutGrid;
    // Pushes the axis rect down to row 1, which frees row 0 for the legend.
    m_pPlot->plotLayout()->insertRow(0);
    m_pPlot->plotLayout()->addElement(0, 0, legendRow);
    // A stretch factor close to zero keeps the row at the height the legend needs and leaves the
    // rest to the axis rect.
    m_pPlot->plotLayout()->setRowStretchFactor(0, 0.001);
    // An empty element takes up the spare width of column 0 and so pushes the legend to the right
    // end.
    legendRow->addElement(0, 0, new QCPLayoutElement(m_pPlot));
    // Adding the legend here also takes it out of the inset layout of the axis rect, where
    // QCustomPlot puts it at first.
    legendRow->addElement(0, 1, m_pPlot->legend);
    legendRow->setColumnStretchFactor(1, 0.001);
    legendRow->setMargins(QMargins(0, 3, 12, 0));
    m_pPlot->legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    m_pPlot->legend->setMargins(QMargins(6, 2, 6, 2));

    m_pPlot->xAxis->setSelectableParts(QCPAxis::spNone);
    m_pPlot->xAxis2->setVisible(true);
    m_pPlot->xAxis2->setTicks(false);
    m_pPlot->xAxis2->setTickLabels(false);
    m_pPlot->xAxis2->setSelectableParts(QCPAxis::spNone);
    m_pPlot->yAxis->setSelectableParts(QCPAxis::spNone);
    m_pPlot->yAxis2->grid()->setZeroLinePen(m_pPlot->yAxis->grid()->zeroLinePen());
    // Only the zero line of the right axis is drawn, so that its grid does not lie across that of
    // the left axis.
    m_pPlot->yAxis2->grid()->setPen(Qt::NoPen);
    m_pPlot->yAxis2->setSelectableParts(QCPAxis::spNone);

    m_pPlot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom | QCP::iSelectPlottables);
    // Drag and zoom are enabled as interactions but have no direction yet; mousePress and
    // mouseWheel set one according to the place of the pointer.
    m_pPlot->axisRect()->setRangeDrag(Qt::Orientations());
    m_pPlot->axisRect()->setRangeZoom(Qt::Orientations());

    connect(m_pPlot, &QCustomPlot::axisDoubleClick, this,
            [this](QCPAxis* axis, QCPAxis::SelectablePart part, QMouseEvent*) { axisLabelDoubleClick(axis, part); });
    connect(m_pPlot, &QCustomPlot::legendDoubleClick, this,
            [this](QCPLegend* legend, QCPAbstractLegendItem* item, QMouseEvent*) { legendDoubleClick(legend, item); });
    connect(m_pPlot, &QCustomPlot::selectionChangedByUser, this, &Plot::selectionChanged);
    connect(m_pPlot, &QCustomPlot::mouseMove, this, &Plot::mouseMove);
    // The widget emits its press and wheel signals before it hands the event to the axis rect, so
    // the directions these handlers set already hold for the same event.
    connect(m_pPlot, &QCustomPlot::mousePress, this, &Plot::mousePress);
    connect(m_pPlot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent*) { mouseRelease(); });
    connect(m_pPlot, &QCustomPlot::mouseWheel, this, &Plot::mouseWheel);
    m_pPlot->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pPlot, &QWidget::customContextMenuRequested, this, &Plot::contextMenuRequest);
    connect(m_pPlot, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* plottable, int, QMouseEvent*) { graphClicked(plottable); });
    connect(&m_qualityTimer, &QTimer::timeout, this, &Plot::setToHighQuality);
    connect(m_pPlot, &QCustomPlot::beforeReplot, this, &Plot::onBeforeReplot);
}

// m_pPlot is a QPointer: it is null here if a parent widget has already destroyed the plot widget,
// which prevents a second delete.
Plot::~Plot()
{
    // A plot widget that never went into a layout has no parent to delete it.
    if (m_pPlot && !m_pPlot->parent())
        delete m_pPlot;
}

void Plot::show()
{
    m_pPlot->setVisible(true);
}

int Plot::addSeries(boost::shared_ptr<PlotSeries> series, AxisSide side, int axisIndex,
                    ScaleType scaleType, const QPen& pen, PlotScatterStyle style)
{
    // Incremented before use, so the first id is 1.
    const int id = ++g_seriesIdCounter;
    m_series.insert(id, series);

    Q_ASSERT_X(side == LeftAxis || side == RightAxis, "Plot::addSeries",
               "side must be LeftAxis or RightAxis");
    const QCPAxis::AxisType yAxisType = side == RightAxis ? QCPAxis::atRight : QCPAxis::atLeft;
    QCPAxisRect* rect = m_pPlot->axisRect();
    Q_ASSERT_X(axisIndex <= rect->axisCount(yAxisType), "Plot::addSeries",
               "axisIndex <= m_pPlot->axisRect()->axisCount(yAxisType)");
    // Where asserts are compiled out, a bad index is clamped: with one axis on the side, 5 becomes
    // 1 and creates a second axis, and -2 becomes 0 and uses the first.
    axisIndex = qBound(0, axisIndex, rect->axisCount(yAxisType));
    QCPAxis* axis = axisIndex == rect->axisCount(yAxisType) ? rect->addAxis(yAxisType)
                                                           : rect->axis(yAxisType, axisIndex);

    // There is no branch for LinearScale, so a linear series put on an axis that is already
    // logarithmic is drawn on the logarithmic scale.
    if (scaleType == LogarithmicScale) {
        QSharedPointer<QCPAxisTickerLog>& ticker = sharedLogTicker();
        if (!ticker) {
            ticker.reset(new QCPAxisTickerLog);
            ticker->setLogBase(10.0);
        }
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(ticker);
    }

    // Registers itself with the plot, as addGraph makes its graphs.
    QCPGraph* graph = new PlotGraph(m_pPlot->xAxis, axis);
    // The plot widget owns the graph; the map holds a plain pointer, which is valid until
    // clearGraphs in reset.
    m_graphs.insert(id, graph);
    graph->setPen(pen);
    if (style.size != 0)
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, style.pen, style.brush, style.size));
    // A selected graph keeps its own pen, so selecting it does not change the look of its line.
    if (graph->selectionDecorator())
        graph->selectionDecorator()->setPen(pen);
    graph->setName(series->name());
    graph->setVisible(true);
    graph->setSelectable(QCP::stWhole);
    // reset hides the legend, so it has to be shown again with the next series.
    m_pPlot->legend->setVisible(true);
    axis->setVisible(true);

    // The axis takes the range of the new series alone; rescaleAxes merges it with those of the
    // other visible series. Without a valid range the axis stays as it was.
    const AxisRange range = seriesRange(*series);
    if (range.valid)
        axis->setRange(PlotValueMargin::around(axis, range.lower, range.upper));

    // The label collects the units on the axis: V followed by A gives "V, A", and a further V adds
    // nothing.
    const QString unit = series->unit();
    if (axis->label().isEmpty())
        axis->setLabel(unit);
    else if (!axis->label().contains(unit))
        axis->setLabel(axis->label() + QStringLiteral(", ") + unit);
    // reset switches ticks and labels off on the first axis of each side, so they are switched on
    // for the axis in use.
    axis->setTicks(true);
    axis->setTickLabels(true);
    axis->grid()->setVisible(true);

    m_pPlot->xAxis->setRange(series->minKey(), series->maxKey());

    // The first series gives both cursors a graph to work on before the user has selected one.
    if (m_series.size() == 1) {
        m_cursors1.setActiveGraph(graph);
        m_cursors2.setActiveGraph(graph);
    }
    // A queued replot runs once control is back in the event loop, so several series added in a
    // row cost one drawing.
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
    return id;
}

// For an unknown id the assert stops a debug build; otherwise the pointer returned is empty.
boost::shared_ptr<PlotSeries> Plot::series(int id) const
{
    Q_ASSERT_X(m_series.contains(id), "Plot::series", "m_series.contains(id)");
    return m_series.value(id);
}

UIIUserInput* Plot::addTracer(int cursor, int seriesId, bool interpolate)
{
    Q_ASSERT_X(cursor == 1 || cursor == 2, "Plot::addTracer", "cursor must be 1 or 2");
    Q_ASSERT_X(m_graphs.contains(seriesId), "Plot::addTracer", "m_graphs.contains(id)");
    QCPGraph* graph = m_graphs.value(seriesId);
    // Reached with bad arguments only where asserts are compiled out; the caller then gets null
    // and no tracer is made.
    if (!graph || (cursor != 1 && cursor != 2))
        return nullptr;
    PlotTracer* tracer = new PlotTracer(graph, m_series.value(seriesId)->name());
    (cursor == 1 ? m_cursors1 : m_cursors2).add(tracer);
    if (interpolate)
        tracer->setInterpolating(true);
    return tracer;
}

// Hides or shows the legend entry together with the graph. It asks for no replot, so the change
// appears with the next one.
void Plot::setGraphVisible(int id, bool visible)
{
    Q_ASSERT_X(m_graphs.contains(id), "Plot::setGraphVisible", "m_graphs.contains(id)");
    QCPGraph* graph = m_graphs.value(id);
    if (!graph || graph->visible() == visible)
        return;
    graph->setVisible(visible);
    if (visible)
        graph->addToLegend();
    else
        graph->removeFromLegend();
}

QString Plot::xLabel() const
{
    return m_pPlot->xAxis->label();
}

void Plot::setXLabel(const QString& label)
{
    m_pPlot->xAxis->setLabel(label);
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

// Empties the series and their graphs but keeps the ids, axes, pens and legend entries, so new
// samples can go on under the same ids. reset is the one that removes the series.
void Plot::clear()
{
    for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
        it.value()->clear();
        if (QCPGraph* graph = m_graphs.value(it.key())) {
            graph->setData(QVector<double>(), QVector<double>());
            // The map stores plain QCPGraph pointers, while addSeries creates a PlotGraph for
            // each, hence the cast.
            if (PlotGraph* kept = dynamic_cast<PlotGraph*>(graph))
                kept->forgetEnvelope();
        }
    }
    refreshCursors();
}

void Plot::reset()
{
    // The tracers were built on the graphs, so they go before clearGraphs deletes these. m_graphs
    // holds dangling pointers from then until it is cleared.
    m_cursors1.clear();
    m_cursors2.clear();
    m_pPlot->clearGraphs();
    m_series.clear();
    m_graphs.clear();

    QCPAxisRect* rect = m_pPlot->axisRect();
    // Runs after the graphs are gone and removes from the highest index down. Index 0 of each side
    // is yAxis or yAxis2 and has to stay, as the code below and the widget itself use them.
    for (QCPAxis::AxisType type : {QCPAxis::atLeft, QCPAxis::atRight}) {
        while (rect->axisCount(type) > 1)
            rect->removeAxis(rect->axis(type, rect->axisCount(type) - 1));
    }
    for (QCPAxis* axis : {m_pPlot->yAxis, m_pPlot->yAxis2}) {
        axis->setScaleType(QCPAxis::stLinear);
        // Setting the scale back to linear does not replace the ticker, so an axis that was
        // logarithmic would keep the shared one.
        axis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        axis->setLabel(QString());
        axis->setTicks(false);
        axis->setTickLabels(false);
        axis->setRange(0.0, 1.0);
        axis->setVisible(true);
    }
    m_pPlot->yAxis->grid()->setVisible(true);
    m_pPlot->yAxis2->grid()->setVisible(false);
    m_pPlot->legend->setVisible(false);
    m_pPlot->xAxis->setLabel(QStringLiteral("Time [s]"));
    // A press or wheel step may have pointed drag and zoom at one of the extra axes removed above.
    rect->setRangeDragAxes(m_pPlot->xAxis, m_pPlot->yAxis);
    rect->setRangeZoomAxes(m_pPlot->xAxis, m_pPlot->yAxis);
}

Plot::AxisRange Plot::seriesRange(const PlotSeries& series) const
{
    // Kept up to date by flush, and always equal to the range computed from scratch.
    const auto range = series.liveValueRange();
    return AxisRange{range.lower, range.upper, range.valid};
}

// Widens the range stored for the axis to cover one more series: -1 to 2 merged with 0 to 5 gives
// -1 to 5. The first range is stored even if invalid, and applyRanges skips the axis if no valid
// one follows.
void Plot::mergeRange(AxisRanges& ranges, QCPAxis* axis, const AxisRange& range)
{
    auto it = ranges.find(axis);
    if (it == ranges.end()) {
        ranges.insert(axis, range);
        return;
    }
    if (!range.valid)
        return;
    // The bounds of an invalid entry mean nothing, so they are replaced and not compared.
    if (!it->valid) {
        *it = range;
        return;
    }
    it->lower = qMin(it->lower, range.lower);
    it->upper = qMax(it->upper, range.upper);
}

void Plot::applyRanges(const AxisRanges& ranges)
{
    for (auto it = ranges.constBegin(); it != ranges.constEnd(); ++it) {
        if (it->valid)
            it.key()->setRange(PlotValueMargin::around(it.key(), it->lower, it->upper));
    }
}

// Meant for frequent calls: it draws without antialiasing while data keeps coming, and
// setToHighQuality restores it once 500 ms pass without a call.
void Plot::updateIncremental()
{
    m_pPlot->setNotAntialiasedElement(QCP::aePlottables, true);
    m_qualityTimer.setSingleShot(true);
    // Starting a running timer restarts it, so each update puts the high-quality drawing off
    // again.
    m_qualityTimer.start(500);

    AxisRanges ranges;
    bool flushed = false;
    for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
        QCPGraph* graph = m_graphs.value(it.key());
        if (!graph || !it.value()->flush(graph))
            continue;
        // After a zoom by the user the new samples are still flushed and drawn, but the value axes
        // keep their ranges.
        if (!m_userZoomed && !graph->data()->isEmpty()) {
            // Kept up to date by flush: costs in proportion to the new samples only.
            const PlotSeries::Range live = it.value()->liveValueRange();
            mergeRange(ranges, graph->valueAxis(), AxisRange{live.lower, live.upper, live.valid});
        }
        flushed = true;
    }
    applyRanges(ranges);
    // The cursors are refreshed before the replot is queued, so that they and the new samples
    // appear in the same drawing.
    if (flushed) {
        refreshCursors();
        m_pPlot->replot(QCustomPlot::rpQueuedReplot);
    }
}

// Fits the x axis and the value axes to the visible graphs and hands ranging back to the automatic
// updates.
void Plot::rescaleAxes()
{
    // Start values that the first visible series replaces: keys 2 to 8 and then 5 to 12 end as 2
    // to 12. The upper one is -max because min() of a double is the smallest positive normal
    // number.
    double keyLower = std::numeric_limits<double>::max();
    double keyUpper = -std::numeric_limits<double>::max();
    AxisRanges ranges;
    bool anyVisible = false;
    for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
        QCPGraph* graph = m_graphs.value(it.key());
        if (!graph || !graph->visible())
            continue;
        anyVisible = true;
        keyUpper = qMax(keyUpper, it.value()->maxKey());
        keyLower = qMin(keyLower, it.value()->minKey());
        mergeRange(ranges, graph->valueAxis(), seriesRange(*it.value()));
    }
    m_userZoomed = false;
    // With no visible graph the key bounds still hold their start values, which must not reach the
    // x axis.
    if (!anyVisible)
        return;
    applyRanges(ranges);
    m_pPlot->xAxis->setRange(keyLower, keyUpper);
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

// The stored choice also rules setToHighQuality: when it is off, the timer does not bring
// antialiasing back. The flag is inverted for the widget, whose setter names what is not
// antialiased.
void Plot::setAntialiasing(bool antialiasing)
{
    if (antialiasing == m_antialiasing)
        return;
    m_antialiasing = antialiasing;
    m_pPlot->setNotAntialiasedElement(QCP::aePlottables, !antialiasing);
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

void Plot::refreshCursors()
{
    m_cursors1.refresh();
    m_cursors2.refresh();
}

// Replaces the whole data of each graph with what its series builds, where updateIncremental goes
// through flush.
void Plot::updatePlotData()
{
    for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
        if (QCPGraph* graph = m_graphs.value(it.key()))
            graph->setData(it.value()->buildGraphData());
    }
    refreshCursors();
    if (!m_userZoomed)
        rescaleAxes();
    // Merges with the replot that rescaleAxes may have queued, and is needed when the user has
    // zoomed and that call is skipped.
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

// addSeries copied each name into its graph once, so a renamed series needs this to show its new
// name in the legend.
void Plot::updatePlotLegend()
{
    for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
        if (QCPGraph* graph = m_graphs.value(it.key()))
            graph->setName(it.value()->name());
    }
    refreshCursors();
    if (!m_userZoomed)
        rescaleAxes();
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

void Plot::replot()
{
    // Draws before it returns, unlike the queued replots elsewhere in this class.
    m_pPlot->replot(QCustomPlot::rpImmediateRefresh);
}

void Plot::axisLabelDoubleClick(QCPAxis*, QCPAxis::SelectablePart)
{
}

void Plot::legendDoubleClick(QCPLegend*, QCPAbstractLegendItem*)
{
}

void Plot::selectionChanged()
{
    // With several graphs selected the first one counts; with none selected the cursors keep their
    // active graph.
    const QList<QCPGraph*> selected = m_pPlot->selectedGraphs();
    if (selected.isEmpty())
        return;
    m_cursors1.setActiveGraph(selected.first());
    m_cursors2.setActiveGraph(selected.first());
}

bool Plot::onXAxis(const QPointF& pos) const
{
    // selectTest gives -1 for a miss. The false makes it ignore selectability; with true it would
    // miss every time, since the constructor makes the axis parts unselectable.
    return m_pPlot->xAxis->selectTest(pos, false) != -1;
}

// Looks at the left axes first, then the right ones, and passes over axes without graphs, so an
// unused axis cannot be dragged or zoomed. Null means that no such axis lies under the pointer.
QCPAxis* Plot::valueAxisAt(const QPointF& pos) const
{
    const QCPAxisRect* rect = m_pPlot->axisRect();
    for (QCPAxis::AxisType type : {QCPAxis::atLeft, QCPAxis::atRight}) {
        const QList<QCPAxis*> axes = rect->axes(type);
        for (QCPAxis* axis : axes) {
            if (!axis->graphs().isEmpty() && axis->selectTest(pos, false) != -1)
                return axis;
        }
    }
    return nullptr;
}

// The first hit wins, in the order cursor 1, cursor 2, x axis, value axis, plottable. Directions
// are cleared first, so a press on empty space or on a cursor drags no range.
void Plot::mousePress(QMouseEvent* event)
{
    QCPAxisRect* rect = m_pPlot->axisRect();
    rect->setRangeDrag(Qt::Orientations());
    const QPointF pos = event->localPos();
    if (m_cursors1.press(pos) || m_cursors2.press(pos))
        return;
    if (onXAxis(pos)) {
        rect->setRangeDrag(Qt::Horizontal);
        return;
    }
    if (QCPAxis* axis = valueAxisAt(pos)) {
        rect->setRangeDrag(Qt::Vertical);
        rect->setRangeDragAxes(m_pPlot->xAxis, axis);
        return;
    }
    if (QCPAbstractPlottable* plottable = m_pPlot->plottableAt(pos, false)) {
        rect->setRangeDrag(Qt::Horizontal | Qt::Vertical);
        // Vertical movement has to follow the axis this graph is drawn on, which need not be the
        // first left one.
        rect->setRangeDragAxes(m_pPlot->xAxis, plottable->valueAxis());
    }
}

void Plot::mouseMove(QMouseEvent* event)
{
    const QPointF pos = event->localPos();
    // A dragged cursor takes the movement for itself, and the pointer shape stays as it was until
    // the release.
    if (m_cursors1.isDragging()) {
        m_cursors1.dragTo(pos);
        m_pPlot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    if (m_cursors2.isDragging()) {
        m_cursors2.dragTo(pos);
        m_pPlot->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    // The pointer shape announces what a press at this place would drag: sideways on the x axis,
    // up and down on a value axis.
    if (onXAxis(pos))
        m_pPlot->setCursor(Qt::SizeHorCursor);
    else if (valueAxisAt(pos))
        m_pPlot->setCursor(Qt::SizeVerCursor);
    else
        m_pPlot->setCursor(Qt::ArrowCursor);
}

void Plot::mouseRelease()
{
    m_cursors1.release();
    m_cursors2.release();
}

void Plot::mouseWheel(QWheelEvent* event)
{
    QCPAxisRect* rect = m_pPlot->axisRect();
    const QPointF pos = event->position();
    if (onXAxis(pos)) {
        rect->setRangeZoom(Qt::Horizontal);
        // From here on updates leave the ranges alone until rescaleAxes is called.
        m_userZoomed = true;
    } else if (QCPAxis* axis = valueAxisAt(pos)) {
        rect->setRangeZoom(Qt::Vertical);
        rect->setRangeZoomAxes(m_pPlot->xAxis, axis);
        m_userZoomed = true;
    } else if (QCPAbstractPlottable* plottable = m_pPlot->plottableAt(pos, false)) {
        rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
        rect->setRangeZoomAxes(m_pPlot->xAxis, plottable->valueAxis());
    }
}

void Plot::contextMenuRequest(QPoint)
{
}

void Plot::graphClicked(QCPAbstractPlottable*)
{
}

void Plot::setToHighQuality()
{
    // The widget may already be gone when the timer fires, and antialiasing switched off by
    // setAntialiasing has to stay off.
    if (!m_pPlot || !m_antialiasing)
        return;
    m_pPlot->setNotAntialiasedElement(QCP::aePlottables, false);
    m_pPlot->replot(QCustomPlot::rpQueuedReplot);
}

void Plot::onBeforeReplot()
{
}

// Writes an index column and then two columns per series, key and value. Row n holds the nth point
// of each series with its own key, so keys in one row may differ. Returns false as soon as a step
// fails, which can leave a partial file behind.
bool Plot::saveCsv(const QFileInfo& file)
{
    QFile out(file.absoluteFilePath());
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Without series the result is an empty file, and an existing one has been truncated by the
    // open.
    if (m_series.isEmpty()) {
        out.close();
        return out.error() == QFileDevice::NoError;
    }

    // The header in the text encoding of the system, the numbers made straight into a large
    // buffer that goes to the file whenever it is nearly full; every write is checked, so a
    // full disk or an I/O error after opening does not pass for a saved file.
    QByteArray header;
    QList<QSharedPointer<QCPGraphDataContainer> > columns;
    int rows = 0;
    {
        // The stream buffers its text and hands the rest to header when it is destroyed at the end
        // of this block, so header is complete only after it.
        QTextStream stream(&header, QIODevice::WriteOnly);
        const QString x = xLabel();
        stream << "Index";
        for (auto it = m_series.constBegin(); it != m_series.constEnd(); ++it) {
            const QString name = it.value()->name();
            stream << ", " << name << ':' << x << ',' << name << ':' << it.value()->unit();
            QCPGraph* graph = m_graphs.value(it.key());
            // A series without a graph gets an empty container, which keeps the data columns in
            // line with the header just written.
            QSharedPointer<QCPGraphDataContainer> data = graph ? graph->data() : QSharedPointer<QCPGraphDataContainer>(new QCPGraphDataContainer);
            columns.append(data);
            rows = qMax(rows, data->size());
        }
        stream << '\n';
    }
    if (out.write(header) != header.size())
        return false;

    // Start and length are fetched once per column to keep the row loop cheap; columns holds the
    // shared pointers, so the containers outlive the iterators.
    QVector<QCPGraphDataContainer::const_iterator> begins;
    QVector<int> sizes;
    for (const QSharedPointer<QCPGraphDataContainer>& data : qAsConst(columns)) {
        begins.append(data->constBegin());
        sizes.append(data->size());
    }
    const int columnCount = columns.size();
    // The longest possible row: per series two numbers and twice the two characters of ", ", then
    // the index and the line end. Two series give five numbers and 9 characters.
    const std::size_t rowLength = std::size_t(columnCount) * (2 * PlotCsvText::MaxNumberLength + 4)
        + PlotCsvText::MaxNumberLength + 1;
    // At least 1 MiB, and for very wide tables four full rows, so that a row fits whenever the
    // buffer has just been emptied.
    const std::size_t capacity = std::max<std::size_t>(std::size_t(1) << 20, 4 * rowLength);
    std::vector<char> buffer(capacity);
    char* const start = buffer.data();
    char* p = start;
    // Empties the buffer and reports whether the file took every byte. p is captured by reference,
    // so the row loop goes on at the start of the buffer.
    auto writeOut = [&out, start, &p]() {
        const qint64 n = qint64(p - start);
        p = start;
        return out.write(start, n) == n;
    };
    for (int row = 0; row < rows; ++row) {
        // Checked once per row: after it there is room for a whole row, which is why the writes
        // below need no checks of their own.
        if (std::size_t(start + capacity - p) < rowLength && !writeOut())
            return false;
        p = PlotCsvText::writeInteger(p, row);
        for (int c = 0; c < columnCount; ++c) {
            if (row < sizes.at(c)) {
                const QCPGraphData& point = *(begins.at(c) + row);
                *p++ = ',';
                *p++ = ' ';
                p = PlotCsvText::writeNumber(p, point.key);
                *p++ = ',';
                *p++ = ' ';
                p = PlotCsvText::writeNumber(p, point.value);
            } else {
                // A series that has run out of points leaves two empty cells. With lengths 3 and
                // 1, row 1 reads "1, key, value, , ".
                std::memcpy(p, ", , ", 4);
                p += 4;
            }
        }
        *p++ = '\n';
    }
    // Writes the last, partly filled buffer; nothing is left over when there were no rows.
    if (p != start && !writeOut())
        return false;
    // QFile has a buffer of its own, so a full disk may show up only here or in close, whose
    // result is read from error().
    if (!out.flush())
        return false;
    out.close();
    return out.error() == QFileDevice::NoError;
}

bool Plot::savePng(const QFileInfo& file)
{
    // Width and height 0 take the present size of the widget, and -1 leaves the compression at its
    // default.
    return m_pPlot->savePng(file.absoluteFilePath(), 0, 0, 1.0, -1, 96, QCP::ruDotsPerInch);
}
