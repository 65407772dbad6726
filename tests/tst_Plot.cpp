/*
 * Exercises Plot and its helpers from outside, through the widget, the axes, the cursors and the
 * exported files. Samples reach a plot in two ways here: feed() followed by updateIncremental(),
 * as in a run, or setSamples() followed by updatePlotData(), which loads a whole set. Tests that
 * work with pixels go through ShownPlot and must call layOut() before they convert coordinates.
 * The last test leaves Plot aside and compares the line PlotGraph draws from its envelope with the
 * one QCPGraph computes from the same points.
 */
#include "plot/ChannelRecord.h"
#include "plot/Plot.h"
#include "plot/PlotGraph.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracerReading.h"
#include "ui/UIIUserInput.h"

#include <QtTest>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <cmath>
#include <cstring>

namespace {

// The caller keeps its own shared pointer, so it can go on feeding the series after addSeries()
// has taken it. No range is set, which leaves the default ranges in force.
boost::shared_ptr<PlotSeries> makeSeries(const QString& name, const QString& unit)
{
    boost::shared_ptr<PlotSeries> series(new PlotSeries);
    series->setName(name);
    series->setUnit(unit);
    return series;
}

// Hands samples to a series the way the data stream does during a run.
void feed(PlotSeries& series, const QVector<double>& x, const QVector<double>& y)
{
    // A new record for each call holds just the samples of that call, so two calls look like two
    // arrivals from the stream. Callers pass x and y of equal length and then call
    // updateIncremental() to bring the samples into the plot.
    ChannelRecord record;
    record.append(x, y);
    series.newSamples(record);
}

// An unreadable file gives a marker text instead of an empty string, so a comparison can tell it
// from a file that exists but is empty.
QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

// A shown, sized panel with one plot in it, so that pixel positions mean something.
struct ShownPlot
{
    // The plot is built on the panel first, then its widget goes into the layout, and reset()
    // brings it to the starting state before a test adds its series.
    ShownPlot()
        : plot(&panel)
    {
        QVBoxLayout* layout = new QVBoxLayout(&panel);
        layout->addWidget(plot.plotWidget());
        panel.resize(600, 400);
        plot.reset();
        panel.show();
    }

    // Has to run before any coordToPixel(). The widget gets its final size only when the window is
    // exposed, and the immediate replot then computes the axis rects from that size. A failing
    // QVERIFY leaves only this helper: the failure is recorded, but the calling test goes on.
    void layOut()
    {
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        plot.plotWidget()->replot(QCustomPlot::rpImmediateRefresh);
    }

    // Declared before the plot because members are built in this order and destroyed in reverse:
    // the panel exists when the plot is constructed on it and outlives it.
    QWidget panel;
    Plot plot;
};

// A graph that draws its line both ways: from the kept envelope and as QCustomPlot's own
// graph does.
class EnvelopeProbe : public PlotGraph
{
public:
    EnvelopeProbe(QCPAxis* keyAxis, QCPAxis* valueAxis) : PlotGraph(keyAxis, valueAxis) {}

    // Returns the points of the line for the current axis ranges. Both ways start from the same
    // visible bounds, so a difference in the result comes from the reduction to pixel columns
    // alone. An empty graph, or one without visible points, gives an empty line.
    QVector<QCPGraphData> line(bool kept) const
    {
        QCPGraphDataContainer::const_iterator begin, end;
        getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
        QVector<QCPGraphData> out;
        if (begin == end)
            return out;
        if (kept)
            getOptimizedLineData(&out, begin, end);
        else
            QCPGraph::getOptimizedLineData(&out, begin, end);
        return out;
    }
};

// Bit for bit, NaN included.
bool sameLine(const QVector<QCPGraphData>& a, const QVector<QCPGraphData>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        // The bytes are compared because == would call two NaN values different and would let 0.0
        // pass for -0.0.
        if (std::memcmp(&a.at(i).key, &b.at(i).key, sizeof(double)) != 0
            || std::memcmp(&a.at(i).value, &b.at(i).value, sizeof(double)) != 0)
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is no test
// itself: it fills the table of rows for the slot of the same name.
class tst_Plot : public QObject
{
    Q_OBJECT

private slots:
    void seriesIdsGrowOverPlotsAndResets();
    void axesAreSharedAndLabelled();
    void resetLeavesOneAxisPerSide();
    void ranging_data();
    void ranging();
    void rescaleWithHiddenGraphsClearsZoomOnly();
    void tracesAtTheRangesEdgeStayOffTheFrame();
    void legendLeavesTheTracesFree();
    void csvSingleSeries();
    void csvUnequalSeries();
    void csvEmptyPlotAndErrors();
    void cursorReadings();
    void draggingMovesEveryTracerOfTheCursor();
    void pressOnHiddenCursorDragsRange();
    void cursorsOnEmptyGraphsStayQuiet();
    void pngExport();
    void envelopeDrawsAsQCustomPlot_data();
    void envelopeDrawsAsQCustomPlot();
};

void tst_Plot::seriesIdsGrowOverPlotsAndResets()
{
    QWidget panel;
    Plot first(&panel);
    first.reset();
    // (The ids count on over every plot of the program, whatever the rows before made.)
    const int a = first.addSeries(makeSeries("a", "V"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    // Only the distance between ids can be checked, since the counter is shared by the whole
    // process and earlier tests have moved it on.
    QVERIFY(a >= 1);
    QCOMPARE(first.addSeries(makeSeries("b", "V"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle()), a + 1);
    first.reset();
    // reset() removes the series but does not rewind the counter, so an id from before the reset
    // cannot come to mean another series: after a and a + 1 follows a + 2.
    QCOMPARE(first.addSeries(makeSeries("c", "V"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle()), a + 2);
    Plot second(&panel);
    second.reset();
    // Another plot and another side take their ids from the same counter.
    QCOMPARE(second.addSeries(makeSeries("d", "V"), Plot::RightAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle()), a + 3);
}

void tst_Plot::axesAreSharedAndLabelled()
{
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    QCPAxisRect* rect = plot.plotWidget()->axisRect();
    // The number after the side selects the axis on that side. Series a, b and c ask for left axis
    // 0 and share it, d asks for left axis 1 and e for right axis 0, hence two axes on the left
    // and one on the right.
    const int a = plot.addSeries(makeSeries("ADC 1", "Voltage [V]"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    const int b = plot.addSeries(makeSeries("ADC 2", "Voltage [V]"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    const int c = plot.addSeries(makeSeries("Current", "Current [A]"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    const int d = plot.addSeries(makeSeries("Counter", "Counts"), Plot::LeftAxis, 1, Plot::LogarithmicScale, QPen(), PlotScatterStyle(QPen(Qt::red), QBrush(Qt::red), 4));
    const int e = plot.addSeries(makeSeries("Frequency", "Frequency [Hz]"), Plot::RightAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());

    QCOMPARE(rect->axisCount(QCPAxis::atLeft), 2);
    QCOMPARE(rect->axisCount(QCPAxis::atRight), 1);
    QCOMPARE(plot.graph(a)->valueAxis(), plot.graph(b)->valueAxis());
    // The label joins the units of the series on the axis and names a repeated unit once: three
    // series, but only two parts.
    QCOMPARE(plot.graph(a)->valueAxis()->label(), QString("Voltage [V], Current [A]"));
    QCOMPARE(plot.graph(c)->valueAxis(), rect->axis(QCPAxis::atLeft, 0));
    QCOMPARE(plot.graph(d)->valueAxis(), rect->axis(QCPAxis::atLeft, 1));
    QCOMPARE(plot.graph(d)->valueAxis()->scaleType(), QCPAxis::stLogarithmic);
    // A logarithmic scale needs the logarithmic ticker as well, or the ticks would still be spaced
    // for a linear axis. The cast gives null for any other ticker.
    QVERIFY(qSharedPointerDynamicCast<QCPAxisTickerLog>(plot.graph(d)->valueAxis()->ticker()));
    QCOMPARE(plot.graph(d)->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    // A default constructed scatter style draws no symbols, in contrast to the circle given for d.
    QCOMPARE(plot.graph(a)->scatterStyle().shape(), QCPScatterStyle::ssNone);
    QCOMPARE(plot.graph(e)->valueAxis(), plot.plotWidget()->yAxis2);
    QCOMPARE(plot.graph(e)->valueAxis()->label(), QString("Frequency [Hz]"));
    QVERIFY(plot.graph(e)->valueAxis()->tickLabels());
    QCOMPARE(plot.graph(a)->name(), QString("ADC 1"));
    QCOMPARE(plot.xLabel(), QString("Time [s]"));
    // A fresh series has the default key range 0..1 and the default value range -1..1 (with
    // the margin of 3 % on each side).
    QCOMPARE(plot.plotWidget()->xAxis->range(), QCPRange(0.0, 1.0));
    // The default range spans 2, and 3 % of that is 0.06, which gives -1.06..1.06. The key axis
    // above gets no such margin.
    QCOMPARE(plot.graph(e)->valueAxis()->range(), QCPRange(-1.06, 1.06));
}

void tst_Plot::resetLeavesOneAxisPerSide()
{
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    // Three axes on the left, the last one logarithmic, and below two on the right with the first
    // one logarithmic. The reset thus has surplus axes to remove on both sides and a changed scale
    // to undo on yAxis2, which stays.
    for (int i = 0; i < 3; ++i)
        plot.addSeries(makeSeries("s", QString("u%1").arg(i)), Plot::LeftAxis, i, i == 2 ? Plot::LogarithmicScale : Plot::LinearScale, QPen(), PlotScatterStyle());
    plot.addSeries(makeSeries("r", "x"), Plot::RightAxis, 0, Plot::LogarithmicScale, QPen(), PlotScatterStyle());
    plot.addSeries(makeSeries("r", "y"), Plot::RightAxis, 1, Plot::LinearScale, QPen(), PlotScatterStyle());
    // Puts an item into the plot, so that the item count of 0 after the reset proves something.
    plot.addTracer(1, plot.seriesIds().first(), false);
    plot.reset();

    QCustomPlot* widget = plot.plotWidget();
    QCOMPARE(widget->axisRect()->axisCount(QCPAxis::atLeft), 1);
    QCOMPARE(widget->axisRect()->axisCount(QCPAxis::atRight), 1);
    QCOMPARE(widget->graphCount(), 0);
    QCOMPARE(widget->itemCount(), 0);
    QVERIFY(plot.seriesIds().isEmpty());
    // The first axis of each side is kept and reused, so scale, label, tick labels and range must
    // not carry over from the removed series.
    for (QCPAxis* axis : {widget->yAxis, widget->yAxis2}) {
        QCOMPARE(axis->scaleType(), QCPAxis::stLinear);
        QVERIFY(axis->label().isEmpty());
        QVERIFY(!axis->tickLabels());
        QCOMPARE(axis->range(), QCPRange(0.0, 1.0));
    }
    // Only the left axis draws its grid, as two grids with different ticks would overlap.
    QVERIFY(widget->yAxis->grid()->visible());
    QVERIFY(!widget->yAxis2->grid()->visible());
    QVERIFY(!widget->legend->visible());
}

void tst_Plot::ranging_data()
{
    QTest::addColumn<bool>("zoomOnAxis");
    QTest::addColumn<bool>("zoomOverGraph");
    QTest::addColumn<bool>("rangedDuringRun");
    QTest::newRow("no zoom") << false << false << true;
    // A wheel turn on the value axis counts as a zoom by the user and stops the automatic ranging;
    // one over the graph does not, so the last row expects the same as no zoom at all.
    QTest::newRow("wheel on value axis") << true << false << false;
    QTest::newRow("wheel over the graph") << false << true << true;
}

// Automatic value ranging follows the data during a run unless the user zoomed an axis.
void tst_Plot::ranging()
{
    QFETCH(bool, zoomOnAxis);
    QFETCH(bool, zoomOverGraph);
    QFETCH(bool, rangedDuringRun);

    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> volts = makeSeries("ADC 1", "V");
    boost::shared_ptr<PlotSeries> invalid = makeSeries("ADC 2", "V");
    // This series never gets a sample. Its axis must stay at the default range: -5..5 spans 10,
    // with 3 % of that, 0.3, on both sides, which gives the 5.3 checked below.
    invalid->setDefaultValueRange(-5.0, 5.0);
    const int id = plot.addSeries(volts, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    plot.addSeries(invalid, Plot::RightAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();
    QCPAxis* axis = plot.graph(id)->valueAxis();
    feed(*volts, {0.0, 0.5}, {1.0, 1.0});
    plot.updateIncremental();

    const QPoint graphPoint = widget->axisRect()->center();
    // 15 pixels left of the axis rect lies on the left value axis, at half the height of the
    // graph.
    const QPoint axisPoint(axis->axisRect()->left() - 15, graphPoint.y());
    // Stays null in the row without zoom, which is how the block below knows that there is no
    // wheel event to send.
    QPoint wheelAt;
    if (zoomOnAxis)
        wheelAt = axisPoint;
    if (zoomOverGraph) {
        // Both samples fed so far have the value 1.0, at the keys 0 and 0.5, so the point (0.25,
        // 1.0) lies on the trace itself.
        const double key = 0.25;
        const double value = 1.0;
        wheelAt = QPoint(int(widget->xAxis->coordToPixel(key)), int(axis->coordToPixel(value)));
    }
    if (!wheelAt.isNull()) {
        // An angle delta of 120 is one notch of an ordinary wheel. sendEvent() delivers the event
        // before it returns, so the zoom state can be checked straight away.
        QWheelEvent wheel(QPointF(wheelAt), widget->mapToGlobal(wheelAt), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        QCOMPARE(plot.isUserZoomed(), zoomOnAxis);
    }

    // Far away from the data, so that the next update shows clearly whether it set the range anew
    // or left it alone.
    axis->setRange(100.0, 200.0);
    feed(*volts, {0.6, 0.7}, {2.0, 4.0});
    plot.updateIncremental();
    // Values 1..4 extended to 0 give a centre of 2 and a half span of 2.2, and the axis keeps
    // a margin of 3 % of that span on each side.
    const QCPRange automatic(2.0 - 2.2 - 0.132, 2.0 + 2.2 + 0.132);
    if (rangedDuringRun) {
        QVERIFY(qAbs(axis->range().lower - automatic.lower) < 1e-9);
        QVERIFY(qAbs(axis->range().upper - automatic.upper) < 1e-9);
    } else {
        QCOMPARE(axis->range(), QCPRange(100.0, 200.0));
    }
    // A series without any sample does not move its axis during a run.
    QVERIFY(qAbs(widget->yAxis2->range().upper - 5.3) < 1e-9);
    QVERIFY(qAbs(widget->yAxis2->range().lower + 5.3) < 1e-9);

    // Rescaling ends the user's zoom in all rows and puts the axis back on the automatic range,
    // also where it had been left at 100..200.
    plot.rescaleAxes();
    QVERIFY(!plot.isUserZoomed());
    QVERIFY(qAbs(axis->range().upper - automatic.upper) < 1e-9);
    // The keys reach only 0.7, yet the x axis keeps its default of 0..1 instead of shrinking to
    // the data.
    QCOMPARE(widget->xAxis->range(), QCPRange(0.0, 1.0));
}

void tst_Plot::rescaleWithHiddenGraphsClearsZoomOnly()
{
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> series = makeSeries("ADC 1", "V");
    const int id = plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    shown.layOut();
    series->setSamples({Sample(0.0, 3.0), Sample(2.0, 5.0)});
    // A hidden graph also leaves the legend, and it comes back when shown again further down.
    plot.setGraphVisible(id, false);
    QCOMPARE(plot.plotWidget()->legend->itemCount(), 0);

    QCustomPlot* widget = plot.plotWidget();
    const QPoint axisPoint(widget->axisRect()->left() - 15, widget->axisRect()->center().y());
    // The wheel over a value axis only counts when a graph sits on that axis.
    QWheelEvent wheel(QPointF(axisPoint), widget->mapToGlobal(axisPoint), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
    QVERIFY(plot.isUserZoomed());

    // Set after the wheel event, so the effect of the wheel on the range does not matter. Values
    // of 10..20 fit neither the samples 3 and 5 nor the default range, so any rescaling would
    // show.
    widget->yAxis->setRange(10.0, 20.0);
    plot.rescaleAxes();
    QVERIFY(!plot.isUserZoomed());
    // With no visible graph there is nothing to fit the axis to: rescaleAxes() clears the zoom
    // state and keeps the range.
    QCOMPARE(widget->yAxis->range(), QCPRange(10.0, 20.0));

    plot.setGraphVisible(id, true);
    QCOMPARE(widget->legend->itemCount(), 1);
    plot.updatePlotData();
    // The last key is 2, so the x axis grows beyond its default to 0..2, with no margin added.
    QCOMPARE(widget->xAxis->range(), QCPRange(0.0, 2.0));
    QCOMPARE(plot.graph(id)->dataCount(), 2);
}

void tst_Plot::tracesAtTheRangesEdgeStayOffTheFrame()
{
    // A constant signal at the limit of a fixed range, and a logarithmic axis whose data span
    // three decades: each axis leaves room between the data and the frame.
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> fixed = makeSeries("Supply", "V");
    // A fixed range gets the margin too: 3 % of the span 10 is 0.3, which gives -0.3..10.3 below.
    // The samples lie exactly on the upper limit.
    fixed->setValueRange(0.0, 10.0);
    boost::shared_ptr<PlotSeries> decades = makeSeries("Current", "A");
    decades->setValueRange(0.001, 1.0);
    const int fixedId = plot.addSeries(fixed, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    const int logId = plot.addSeries(decades, Plot::RightAxis, 0, Plot::LogarithmicScale, QPen(), PlotScatterStyle());
    fixed->setSamples({Sample(0.0, 10.0), Sample(1.0, 10.0)});
    decades->setSamples({Sample(0.0, 0.001), Sample(1.0, 1.0)});
    plot.updatePlotData();
    shown.layOut();

    const QCPAxis* linear = plot.graph(fixedId)->valueAxis();
    // QCOMPARE compares doubles with a small relative tolerance, so the rounding in the margin
    // does no harm here.
    QCOMPARE(linear->range().lower, -0.3);
    QCOMPARE(linear->range().upper, 10.3);
    const QRect frame = plot.plotWidget()->axisRect()->rect();
    // Pixel rows count downwards: a trace below the upper edge of the frame has the larger y, one
    // above the lower edge the smaller.
    QVERIFY(linear->coordToPixel(10.0) > frame.top() + 2);
    QVERIFY(linear->coordToPixel(0.0) < frame.bottom() - 2);

    const QCPAxis* logarithmic = plot.graph(logId)->valueAxis();
    // A margin of 3 % of the linear span would push the lower end to about -0.029, which a
    // logarithmic axis cannot show. Taken over the three decades it is 0.09 of a decade, a factor
    // of about 1.23, and that fits within the limits checked here.
    QVERIFY(logarithmic->range().lower > 0.0 && logarithmic->range().lower < 0.001);
    QVERIFY(logarithmic->range().upper > 1.0 && logarithmic->range().upper < 1.5);
    QVERIFY(logarithmic->coordToPixel(1.0) > frame.top() + 2);
}

void tst_Plot::legendLeavesTheTracesFree()
{
    // The legend stands above the axis rect: no part of it lies over the traces.
    ShownPlot shown;
    Plot& plot = shown.plot;
    for (const char* name : {"ADC 1", "ADC 2", "ADC 3"})
        plot.addSeries(makeSeries(name, "V"), Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    // Comes after the series are added, because the replot in it gives the legend the size and
    // place for its three entries.
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();
    QVERIFY(widget->legend->visible());
    QCOMPARE(widget->legend->itemCount(), 3);
    const QRect legend = widget->legend->outerRect();
    // An empty rectangle intersects nothing, so without this check a legend that was never laid
    // out would pass the next one.
    QVERIFY(!legend.isEmpty());
    QVERIFY(!legend.intersects(widget->axisRect()->rect()));
    // The legend reaches at least into the right half of the plot.
    QVERIFY(legend.right() >= widget->axisRect()->rect().center().x());
}

void tst_Plot::csvSingleSeries()
{
    QTemporaryDir dir;
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    boost::shared_ptr<PlotSeries> series = makeSeries("ADC 1", "Voltage [V]");
    plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    // The first column of the file is the row number, not the key. Numbers are written with up to
    // six significant digits, which the last sample uses up fully in its value.
    series->setSamples({Sample(0.0, 1.5), Sample(0.001, 1.25), Sample(123456.0, 0.0123456)});
    plot.updatePlotData();

    const QString path = dir.filePath("one.csv");
    QVERIFY(plot.saveCsv(QFileInfo(path)));
    // The heading has a comma and a space before each series but a bare comma between its key and
    // value columns, while the rows use comma and space throughout. The comparison is exact,
    // spaces included.
    QCOMPARE(readFile(path), QString("Index, ADC 1:Time [s],ADC 1:Voltage [V]\n"
                                     "0, 0, 1.5\n"
                                     "1, 0.001, 1.25\n"
                                     "2, 123456, 0.0123456\n"));
}

void tst_Plot::csvUnequalSeries()
{
    QTemporaryDir dir;
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    // The x label is part of the heading of every key column, so a changed label must show up in
    // the file.
    plot.setXLabel("t [ms]");
    boost::shared_ptr<PlotSeries> shortSeries = makeSeries("A", "V");
    boost::shared_ptr<PlotSeries> longSeries = makeSeries("B", "A");
    plot.addSeries(shortSeries, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    plot.addSeries(longSeries, Plot::RightAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    // The two series have three and five samples. The file gets as many rows as the longest one,
    // and in rows 3 and 4 the cells of the short series stay empty but keep their separators, so
    // the columns of the other series do not shift.
    shortSeries->setSamples({Sample(0, 1), Sample(1, 2), Sample(2, 3)});
    longSeries->setSamples({Sample(0, -1), Sample(1, -2), Sample(2, -3), Sample(3, 1e-7), Sample(4, 2.5e9)});
    plot.updatePlotData();

    const QString path = dir.filePath("two.csv");
    QVERIFY(plot.saveCsv(QFileInfo(path)));
    QCOMPARE(readFile(path), QString("Index, A:t [ms],A:V, B:t [ms],B:A\n"
                                     "0, 0, 1, 0, -1\n"
                                     "1, 1, 2, 1, -2\n"
                                     "2, 2, 3, 2, -3\n"
                                     "3, , , 3, 1e-07\n"
                                     "4, , , 4, 2.5e+09\n"));
}

void tst_Plot::csvEmptyPlotAndErrors()
{
    QTemporaryDir dir;
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    const QString path = dir.filePath("empty.csv");
    {
        // The inner block closes the file before the export opens the same path, so the old
        // content is on disk by then.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old content");
    }
    QVERIFY(plot.saveCsv(QFileInfo(path)));
    // Saving a plot without series succeeds and leaves a file of length zero: not even a heading
    // is written, and the old content is gone.
    QCOMPARE(QFileInfo(path).size(), qint64(0));

    boost::shared_ptr<PlotSeries> series = makeSeries("A", "V");
    plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    QVector<Sample> many;
    // 20000 rows make roughly 370 kB of text, so the export has plenty to write when the device
    // refuses it.
    for (int i = 0; i < 20000; ++i)
        many.append(Sample(i, i));
    series->setSamples(many);
    plot.updatePlotData();

    // The folder does not exist and is not created by the export, which reports the failure
    // through its return value.
    QVERIFY(!plot.saveCsv(QFileInfo(dir.filePath("missing/folder/x.csv"))));
    // Opening succeeds but every write fails: the export must not pass for saved.
    if (QFileInfo::exists("/dev/full"))
        QVERIFY(!plot.saveCsv(QFileInfo("/dev/full")));
}

void tst_Plot::cursorReadings()
{
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> series = makeSeries("ADC 1", "V");
    const int id = plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    series->setSamples({Sample(0.0, 0.0), Sample(0.0123456, 1.0), Sample(0.2, 2.0), Sample(0.5, 4.0),
                        Sample(1.0, 123456.0)});
    plot.updatePlotData();
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();

    // Arguments are the number of the cursor, the series it sits on and whether it interpolates.
    // Without interpolation the cursor snaps to the nearest sample.
    UIIUserInput* cursor1 = plot.addTracer(1, id, false);
    UIIUserInput* cursor2 = plot.addTracer(2, id, true);
    // The number selects the part of the position to read: 0 for the key, 1 for the value. Given
    // two cursors, the reading shows the first minus the second.
    PlotTracerReading time1(cursor1, 0);
    PlotTracerReading value1(cursor1, 1);
    PlotTracerReading delta(cursor1, cursor2, 0);
    // Before the cursor has been set anywhere, the reading is empty instead of showing a zero.
    QVERIFY(time1.text().isEmpty());

    // Cursors are set by pixel position, not by plot coordinates. The expected results depend on
    // the key alone, so the height of 10 is arbitrary.
    const auto pixelAt = [&](double key) { return QPointF(widget->xAxis->coordToPixel(key), 10.0); };
    cursor1->setValue(pixelAt(0.0124));
    // The nearest key to 0.0124 is 0.0123456, shown with five significant digits as 0.012346.
    QCOMPARE(time1.text(), QString("0.012346"));
    cursor1->setValue(pixelAt(0.98));
    // Key 0.98 snaps to the sample at 1.0, whose value 123456 needs the exponent form at five
    // digits.
    QCOMPARE(value1.text(), QString("1.2346e+05"));

    cursor1->setValue(pixelAt(0.5));
    cursor2->setValue(pixelAt(0.2));
    QCOMPARE(delta.text(), QString("0.3"));

    // Interpolating cursor 2 between (0.2, 2) and (0.5, 4) sits on the line between them.
    cursor2->setValue(pixelAt(0.35));
    const QPointF on = cursor2->value().toPointF();
    // Checked against the key read back from the cursor, so the pixel need not hit 0.35 exactly.
    // At 0.35 the formula gives 2 + 0.15 / 0.3 * 2 = 3.
    QVERIFY(qAbs(on.y() - (2.0 + (on.x() - 0.2) / 0.3 * 2.0)) < 1e-6);
    QVERIFY(on.y() > 2.0 && on.y() < 4.0);
}

void tst_Plot::draggingMovesEveryTracerOfTheCursor()
{
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> a = makeSeries("A", "V");
    boost::shared_ptr<PlotSeries> b = makeSeries("B", "V");
    const int idA = plot.addSeries(a, Plot::LeftAxis, 0, Plot::LinearScale, QPen(Qt::blue), PlotScatterStyle());
    const int idB = plot.addSeries(b, Plot::LeftAxis, 0, Plot::LinearScale, QPen(Qt::red), PlotScatterStyle());
    QVector<Sample> ramp, flat;
    // 101 samples 0.01 apart. The ramp has another value at every key, while the flat series stays
    // at -0.5, so a tracer reading the wrong graph would be noticed.
    for (int i = 0; i <= 100; ++i) {
        ramp.append(Sample(i / 100.0, i / 100.0));
        flat.append(Sample(i / 100.0, -0.5));
    }
    a->setSamples(ramp);
    b->setSamples(flat);
    plot.updatePlotData();
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();

    // Two tracers belong to cursor 1, one on each graph, and cursor 2 has a tracer on graph A
    // only. Dragging one tracer must take along those with the same cursor number and no others.
    UIIUserInput* onA = plot.addTracer(1, idA, false);
    UIIUserInput* onB = plot.addTracer(1, idB, false);
    UIIUserInput* otherCursor = plot.addTracer(2, idA, false);
    // Tracers start out hidden, and a hidden one cannot be grabbed.
    onA->setEnabled(true);
    onB->setEnabled(true);
    otherCursor->setEnabled(true);
    onA->setValue(QPointF(widget->xAxis->coordToPixel(0.2), 0.0));
    onB->setValue(QPointF(widget->xAxis->coordToPixel(0.2), 0.0));
    otherCursor->setValue(QPointF(widget->xAxis->coordToPixel(0.9), 0.0));
    PlotTracerReading reading(onB, 0);
    widget->replot(QCustomPlot::rpImmediateRefresh);

    // Grab cursor 1 where its crosshair crosses graph A and drag it to key 0.6.
    const QPointF grip = onA->value().toPointF();
    // Truncated to whole pixels, as mouse positions are. This is why the key after the drag is
    // checked with a tolerance.
    const QPoint press(int(widget->xAxis->coordToPixel(grip.x())), int(widget->yAxis->coordToPixel(grip.y())));
    const QPoint target(int(widget->xAxis->coordToPixel(0.6)), press.y());
    const QCPRange before = widget->xAxis->range();
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, press);
    // Built by hand so that the move carries the held left button, which marks it as part of a
    // drag.
    QMouseEvent move(QEvent::MouseMove, target, widget->mapToGlobal(target), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, target);

    // The tolerance is a little more than one sample spacing of 0.01, since the pixel for 0.6 may
    // snap to the neighbouring sample.
    QVERIFY(qAbs(onA->value().toPointF().x() - 0.6) <= 0.011);
    QCOMPARE(onB->value().toPointF().x(), onA->value().toPointF().x());
    // The tracer on B takes the key of the drag but the value of its own graph.
    QCOMPARE(onB->value().toPointF().y(), -0.5);
    QCOMPARE(reading.text(), QString::number(onB->value().toPointF().x(), 'g', 5));
    // Cursor 2 sits on the dragged graph too and still keeps its place.
    QCOMPARE(otherCursor->value().toPointF().x(), 0.9);
    // Dragging a cursor is no range drag.
    QCOMPARE(widget->xAxis->range(), before);

    // After a further move without the button, nothing follows the mouse any more.
    const QPoint away(int(widget->xAxis->coordToPixel(0.3)), press.y());
    // No button is held in this event, so it stands for plain hovering after the release.
    QMouseEvent hover(QEvent::MouseMove, away, widget->mapToGlobal(away), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &hover);
    QVERIFY(qAbs(onA->value().toPointF().x() - 0.6) <= 0.011);
}

void tst_Plot::pressOnHiddenCursorDragsRange()
{
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> a = makeSeries("A", "V");
    const int id = plot.addSeries(a, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    a->setSamples({Sample(0, 0), Sample(0.5, 0.5), Sample(1, 1)});
    plot.updatePlotData();
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();
    UIIUserInput* cursor = plot.addTracer(1, id, false);
    cursor->setValue(QPointF(widget->xAxis->coordToPixel(0.5), 0.0));
    // Not enabled: the cursor stays hidden, and a press on it drags the graph instead.
    const QPoint press(int(widget->xAxis->coordToPixel(0.5)), int(widget->yAxis->coordToPixel(0.5)));
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, press);
    // Read while the button is still down. Both directions set means the press was left to the
    // range drag.
    QCOMPARE(widget->axisRect()->rangeDrag(), Qt::Horizontal | Qt::Vertical);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, press);

    cursor->setEnabled(true);
    widget->replot(QCustomPlot::rpImmediateRefresh);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, press);
    // No direction set means the cursor has taken the press, so the axes must not move along with
    // it.
    QCOMPARE(widget->axisRect()->rangeDrag(), Qt::Orientations());
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, press);
}

namespace {

// The console messages of the plot library while it is installed.
struct ConsoleMessages
{
    // Takes over the message output of the whole process, so an instance must live only as long as
    // needed. The destructor puts the previous handler back, also when a failing check leaves the
    // test early.
    ConsoleMessages() { previous = qInstallMessageHandler(&ConsoleMessages::handle); }
    ~ConsoleMessages() { qInstallMessageHandler(previous); }
    // Static because Qt takes a plain function pointer, and therefore the list is static too.
    // Messages that do not mention QCPItemTracer are dropped, not passed on to the previous
    // handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (message.contains(QLatin1String("QCPItemTracer")))
            seen << message;
    }
    static QStringList seen;
    QtMessageHandler previous;
};
QStringList ConsoleMessages::seen;

} // namespace

void tst_Plot::cursorsOnEmptyGraphsStayQuiet()
{
    // Shown cursors on graphs that are empty (before the first data, after each clear at a
    // run's start, dragged while empty) are neither placed nor drawn on the missing data, so
    // the plot library has nothing to complain about; a cleared graph's cursor keeps its point
    // and follows the next data again.
    ConsoleMessages messages;
    // The list is static and outlives the instances, so it is emptied before use.
    ConsoleMessages::seen.clear();
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> a = makeSeries("A", "V");
    const int id = plot.addSeries(a, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
    shown.layOut();
    QCustomPlot* widget = plot.plotWidget();
    UIIUserInput* cursor = plot.addTracer(1, id, false);
    cursor->setEnabled(true);
    // The graph has no points yet. The position is remembered and takes effect with the first
    // data, as the value (0.5, 2.0) below shows.
    cursor->setValue(QPointF(widget->xAxis->coordToPixel(0.5), 0.0));
    widget->replot(QCustomPlot::rpImmediateRefresh);

    feed(*a, {0.0, 0.5, 1.0}, {0.0, 2.0, 4.0});
    plot.updateIncremental();
    widget->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(cursor->value().toPointF(), QPointF(0.5, 2.0));
    QVERIFY(widget->item(0)->visible());

    plot.clear();
    widget->replot(QCustomPlot::rpImmediateRefresh);
    // Asks for key 0.8 while the graph is empty. The cursor still reports the old point, because
    // there is no sample to move to.
    cursor->setValue(QPointF(widget->xAxis->coordToPixel(0.8), 0.0));
    widget->replot(QCustomPlot::rpImmediateRefresh);
    QCOMPARE(cursor->value().toPointF(), QPointF(0.5, 2.0));
    QVERIFY(widget->item(0)->visible());
    QVERIFY2(ConsoleMessages::seen.isEmpty(), qPrintable(ConsoleMessages::seen.join('\n')));

    feed(*a, {0.0, 1.0}, {1.0, 3.0});
    plot.updateIncremental();
    // Of the new keys 0 and 1, the 0.8 asked for during the empty phase is nearer to 1, so the
    // cursor lands on (1.0, 3.0). The request made without data was kept, not lost.
    QCOMPARE(cursor->value().toPointF(), QPointF(1.0, 3.0));
}

void tst_Plot::pngExport()
{
    QTemporaryDir dir;
    ShownPlot shown;
    Plot& plot = shown.plot;
    boost::shared_ptr<PlotSeries> sine = makeSeries("ADC 1", "Voltage [V]");
    boost::shared_ptr<PlotSeries> current = makeSeries("Current", "Current [A]");
    const int id = plot.addSeries(sine, Plot::LeftAxis, 0, Plot::LinearScale, QPen(Qt::blue, 2), PlotScatterStyle());
    plot.addSeries(current, Plot::RightAxis, 0, Plot::LinearScale, QPen(Qt::red, 2), PlotScatterStyle());
    QVector<Sample> s, c;
    for (int i = 0; i <= 200; ++i) {
        const double t = i / 200.0;
        // Three full periods with amplitude 5, next to a slowly rising line on the other axis.
        s.append(Sample(t, 5.0 * std::sin(2 * M_PI * 3 * t)));
        c.append(Sample(t, 0.2 + 0.1 * t));
    }
    sine->setSamples(s);
    current->setSamples(c);
    plot.updatePlotData();
    shown.layOut();
    UIIUserInput* cursor = plot.addTracer(1, id, false);
    cursor->setEnabled(true);
    cursor->setValue(QPointF(plot.plotWidget()->xAxis->coordToPixel(0.25), 0.0));

    // With the environment variable set, the picture goes to that path and can be looked at
    // afterwards; the temporary folder is deleted when the test ends.
    const QString path = qEnvironmentVariableIsSet("TARSIL_PNG_OUT") ? qEnvironmentVariable("TARSIL_PNG_OUT")
                                                                     : dir.filePath("plot.png");
    QVERIFY(plot.savePng(QFileInfo(path)));
    QImage image(path);
    // Reads the file back. An image that cannot be loaded has the size 0 x 0, so this check covers
    // the content as well as the size.
    QCOMPARE(image.size(), plot.plotWidget()->size());
    QVERIFY(!plot.savePng(QFileInfo(dir.filePath("missing/folder/x.png"))));
}

// The macro supplies main(). The moc output is included here because the Q_OBJECT class is defined
// in this source file. The functions that follow are already declared in the class, so their place
// does not matter.
QTEST_MAIN(tst_Plot)
#include "tst_Plot.moc"

void tst_Plot::envelopeDrawsAsQCustomPlot_data()
{
    QTest::addColumn<QVector<int> >("pieces");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("gaps");
    // The pieces of each row add up to 20000 points, which at a key step of 0.0005 fill the x
    // range 0..10. This row includes additions of one and two points, where hardly any pixel
    // column is complete.
    QTest::newRow("growing") << QVector<int>{1, 2, 700, 3000, 1, 9000, 7296} << false << false;
    QTest::newRow("one piece") << QVector<int>{20000} << false << false;
    QTest::newRow("reversed axis") << QVector<int>{500, 4000, 15500} << true << false;
    QTest::newRow("NaN and gaps") << QVector<int>{10, 990, 5000, 14000} << false << true;
}

// The kept envelope draws exactly the line QCustomPlot draws, after every piece of a run,
// after the x range and the size changed and after the points were replaced, and a redraw
// scans only the points added since the last one.
void tst_Plot::envelopeDrawsAsQCustomPlot()
{
    QFETCH(QVector<int>, pieces);
    QFETCH(bool, reversed);
    QFETCH(bool, gaps);
    QCustomPlot plot;
    plot.resize(640, 300);
    plot.xAxis->setRange(0.0, 10.0);
    plot.xAxis->setRangeReversed(reversed);
    // The graph registers itself with the plot that owns the axis, and that plot deletes it.
    EnvelopeProbe* graph = new EnvelopeProbe(plot.xAxis, plot.yAxis);
    // Lays out the axis rect. Both ways of drawing depend on the pixel width of the key axis,
    // which is settled only by a replot.
    plot.replot();
    auto point = [gaps](int i, double phase) {
        double key = i * 0.0005;
        if (gaps && (i / 1000) % 3 == 1)
            key += 0.7; // the points jump ahead: pixel columns without points between
        // The second term makes neighbouring points jump: i = 1 adds 0.4, i = 2 adds 0.8. With
        // 20000 points on fewer than 640 pixels, more than 31 share a column on average, so a
        // wrong minimum or maximum would show.
        double value = std::sin(i * 0.003 + phase) + 0.2 * ((i * 7919) % 13);
        if (gaps && i % 97 == 0)
            value = qQNaN();
        return QCPGraphData(key, value);
    };
    auto check = [graph](const char* when) {
        const QVector<QCPGraphData> kept = graph->line(true);
        // A failing check leaves only the lambda. The test goes on, and the text passed in tells
        // which step failed.
        QVERIFY2(sameLine(kept, graph->line(false)),
                 qPrintable(QString("%1: %2 points drawn, QCustomPlot draws %3").arg(when)
                                .arg(kept.size()).arg(graph->line(false).size())));
    };
    int from = 0;
    for (int piece : pieces) {
        QVector<QCPGraphData> points;
        for (int i = from; i < from + piece; ++i)
            points.append(point(i, 0.0));
        graph->data()->add(points, true);
        from += piece;
        check("after a piece");
        // Small pieces may still be drawn the ordinary way, and then there is no scan count to
        // check.
        if (graph->drewFromEnvelope()) {
            graph->line(true);
            QCOMPARE(graph->lastScanned(), 0); // nothing new: nothing scanned
        }
    }
    // The check inside the loop is skipped when the envelope is not used. This line makes sure
    // that it was in use by the end, or the comparison would prove nothing about it.
    QVERIFY(graph->drewFromEnvelope());

    // Narrows the view to 0..6, so the pixel columns cover other keys and part of the points fall
    // outside.
    plot.xAxis->setRange(0.0, 6.0);
    check("after a new x range");
    plot.resize(500, 300);
    // The new size reaches the axis rect only with a replot, and both lines have to be computed
    // for the same width.
    plot.replot();
    check("after a new size");

    // The same number of points with the same first and last point, other values between.
    QVector<QCPGraphData> replaced;
    for (int i = 0; i < from; ++i)
        replaced.append(i == 0 || i == from - 1 ? point(i, 0.0) : point(i, 1.0));
    graph->data()->set(replaced, true);
    // Count, first and last point are as before, so they give no hint that the values between have
    // changed. Code that replaces points in place has to call this, or old minima and maxima could
    // still be drawn.
    graph->forgetEnvelope();
    check("after the points were replaced");
    graph->data()->clear();
    graph->data()->add(point(0, 0.0));
    // No forgetEnvelope() this time: the graph itself has to notice that it shrank from 20000
    // points to one.
    check("after the points were cleared");
}
