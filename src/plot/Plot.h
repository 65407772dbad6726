// Every chart of the program: one QCustomPlot with the plotted series on left and right value
// axes, automatic ranging, mouse drag and zoom, two cursors, and CSV and PNG export.
#pragma once

#include "plot/PlotScatterStyle.h"
#include "plot/PlotTracerList.h"

#include <QFileInfo>
#include <QMap>
#include <QObject>
#include <QPen>
#include <QPointer>
#include <QTimer>

#include <boost/shared_ptr.hpp>

#include <qcustomplot.h>

class PlotSeries;
class UIIUserInput;

class Plot : public QObject
{
    Q_OBJECT

public:
    explicit Plot(QWidget* parent);
    ~Plot() override;

    QCustomPlot* plotWidget() const { return m_pPlot; }
    void show();

    // The side of a value axis; the numbers are those that panel settings store.
    enum AxisSide { LeftAxis = 0, RightAxis = 1 };
    // LogarithmicScale makes a value axis logarithmic; LinearScale leaves it as it is.
    enum ScaleType { LinearScale = 0, LogarithmicScale = 1 };

    // axisIndex equal to the number of axes on that side creates a new axis. Returns the
    // series id.
    int addSeries(boost::shared_ptr<PlotSeries> series, AxisSide side, int axisIndex,
                  ScaleType scaleType, const QPen& pen, PlotScatterStyle style);
    boost::shared_ptr<PlotSeries> series(int id) const;
    QList<int> seriesIds() const { return m_series.keys(); }
    QCPGraph* graph(int id) const { return m_graphs.value(id); }
    // Creates a cursor of number cursor (1 or 2) on the series' graph.
    UIIUserInput* addTracer(int cursor, int seriesId, bool interpolate);
    void setGraphVisible(int id, bool visible);

    QString xLabel() const;
    void setXLabel(const QString& label);

    void clear();
    void reset();
    void updateIncremental();
    void rescaleAxes();
    void setAntialiasing(bool antialiasing);
    bool isUserZoomed() const { return m_userZoomed; }

    bool saveCsv(const QFileInfo& file);
    bool savePng(const QFileInfo& file);

public slots:
    void updatePlotData();
    void updatePlotLegend();
    void replot();
    void axisLabelDoubleClick(QCPAxis* axis, QCPAxis::SelectablePart part);
    void legendDoubleClick(QCPLegend* legend, QCPAbstractLegendItem* item);
    void selectionChanged();

private slots:
    // The plot widget's mouse signals; nobody else calls these.
    void mouseMove(QMouseEvent* event);
    void mousePress(QMouseEvent* event);
    void mouseRelease();
    void mouseWheel(QWheelEvent* event);

public slots:
    void contextMenuRequest(QPoint pos);
    void graphClicked(QCPAbstractPlottable* plottable);
    void setToHighQuality();
    void onBeforeReplot();

private:
    struct AxisRange
    {
        double lower;
        double upper;
        bool valid;
    };
    typedef QMap<QCPAxis*, AxisRange> AxisRanges;

    static void mergeRange(AxisRanges& ranges, QCPAxis* axis, const AxisRange& range);
    static void applyRanges(const AxisRanges& ranges);
    AxisRange seriesRange(const PlotSeries& series) const;
    bool onXAxis(const QPointF& pos) const;
    QCPAxis* valueAxisAt(const QPointF& pos) const;
    void refreshCursors();

    bool m_userZoomed;
    bool m_antialiasing;
    QPointer<QCustomPlot> m_pPlot;
    QMap<int, boost::shared_ptr<PlotSeries> > m_series;
    QMap<int, QCPGraph*> m_graphs;
    PlotTracerList m_cursors1;
    PlotTracerList m_cursors2;
    QTimer m_qualityTimer;
};
