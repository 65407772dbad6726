// Plot timings: one incremental update and one full rebuild + redraw with 8 series of 100 000
// and of 1 000 000 points, one incremental update (without the redraw) of 8 filtered series
// of 0.5, 2 and 8 million samples, the drawing at the end of a run of 8 x 1 000 000 points and
// the live update + redraw at 0.5 and 8 million points, each beside a plain QCustomPlot
// drawing the same data, CSV exports of 1 000 000 rows, and the peak memory of the
// 8 x 1 000 000 case. Runs offscreen; prints one line per figure.
//
//   bench_plot               all figures
//   bench_plot --csv DIR     also keeps the exported CSV files in DIR (to compare the text)
//   bench_plot --csv-only    only the CSV exports
//   bench_plot --long-only   only the incremental updates of long recordings
//   bench_plot --run-only    only the run end and the live redraws
//   bench_plot --png DIR     only pictures of a long run, into DIR
#include "plot/ChannelRecord.h"
#include "plot/Plot.h"
#include "plot/PlotSeries.h"
#include "plot/TarsilFilterPostProcessor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <sys/resource.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdio>

namespace {

long peakRssKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void runCase(int points, int seriesCount)
{
    QWidget panel;
    QVBoxLayout* layout = new QVBoxLayout(&panel);
    Plot plot(&panel);
    layout->addWidget(plot.plotWidget());
    panel.resize(1200, 700);
    plot.reset();
    panel.show();
    QApplication::processEvents();

    const double rate = 10000.0;
    QVector<boost::shared_ptr<PlotSeries> > series;
    for (int s = 0; s < seriesCount; ++s) {
        boost::shared_ptr<PlotSeries> one(new PlotSeries);
        one->setName(QString("Channel %1").arg(s + 1));
        one->setUnit("Voltage [V]");
        plot.addSeries(one, s % 2 ? Plot::RightAxis : Plot::LeftAxis, 0, Plot::LinearScale, QPen(QColor::fromHsv(s * 40, 255, 200)), PlotScatterStyle());
        QVector<Sample> samples;
        samples.reserve(points);
        for (int i = 0; i < points; ++i) {
            const double t = i / rate;
            samples.append(Sample(t, std::sin(t * (s + 1)) + 0.01 * ((qint64(i) * 7919) % 101)));
        }
        one->setSamples(samples);
        series.append(one);
    }

    QVector<double> full;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        plot.updatePlotData();
        plot.plotWidget()->replot(QCustomPlot::rpImmediateRefresh);
        full.append(timer.nsecsElapsed() / 1e6);
    }

    QVector<double> redraw;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        plot.plotWidget()->replot(QCustomPlot::rpImmediateRefresh);
        redraw.append(timer.nsecsElapsed() / 1e6);
    }

    // One 100 ms tick of a 10 kHz run: 1000 new samples per series, then the redraw.
    QVector<double> incremental;
    double t0 = points / rate;
    for (int round = 0; round < 5; ++round) {
        for (const boost::shared_ptr<PlotSeries>& one : qAsConst(series)) {
            QVector<double> x, y;
            for (int i = 0; i < 1000; ++i) {
                x.append(t0 + i / rate);
                y.append(std::cos(x.last()));
            }
            ChannelRecord record;
            record.append(x, y);
            one->newSamples(record);
        }
        t0 += 1000 / rate;
        QElapsedTimer timer;
        timer.start();
        plot.updateIncremental();
        plot.plotWidget()->replot(QCustomPlot::rpImmediateRefresh);
        incremental.append(timer.nsecsElapsed() / 1e6);
    }

    std::printf("%d series x %d points: full rebuild + redraw %.1f ms, redraw alone %.1f ms, "
                "incremental update (1000 new points per series) + redraw %.1f ms (medians)\n",
                seriesCount, points, median(full), median(redraw), median(incremental));
}

// A long filtered recording: 8 series of `points` committed samples each, then one 100 ms
// tick of a 50 kHz run (5000 new samples per series) moved into the graphs by
// updateIncremental, which also follows the automatic value ranges. The redraw is not timed.
void runLongRecording(int points)
{
    const int seriesCount = 8;
    const int tick = 5000;
    const double rate = 50000.0;
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    QVector<boost::shared_ptr<PlotSeries> > series;
    for (int s = 0; s < seriesCount; ++s) {
        boost::shared_ptr<PlotSeries> one(new PlotSeries);
        one->setName(QString("Channel %1").arg(s + 1));
        one->addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 1000.0, rate));
        plot.addSeries(one, s % 2 ? Plot::RightAxis : Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
        QVector<double> x(points), y(points);
        for (int i = 0; i < points; ++i) {
            x[i] = i / rate;
            y[i] = std::sin(x[i] * (s + 1)) + 0.01 * ((qint64(i) * 7919) % 101);
        }
        ChannelRecord record;
        record.append(x, y);
        one->newSamples(record);
        series.append(one);
    }
    plot.updateIncremental(); // the run so far is in the graphs and the ranges
    QVector<double> times;
    double t0 = points / rate;
    for (int round = 0; round < 7; ++round) {
        for (const boost::shared_ptr<PlotSeries>& one : qAsConst(series)) {
            QVector<double> x(tick), y(tick);
            for (int i = 0; i < tick; ++i) {
                x[i] = t0 + i / rate;
                y[i] = std::cos(x[i]) * (round + 2);
            }
            ChannelRecord record;
            record.append(x, y);
            one->newSamples(record);
        }
        t0 += tick / rate;
        QElapsedTimer timer;
        timer.start();
        plot.updateIncremental();
        times.append(timer.nsecsElapsed() / 1e6);
    }
    std::printf("8 filtered series x %d samples: one incremental update (%d new samples per "
                "series, no redraw) %.2f ms (median of 7)\n",
                points, tick, median(times));
}

// The samples of series s from index `from` to `to` of a 10 kHz run, as the hub would hand
// them over.
void feedSeries(PlotSeries& series, int s, int from, int to)
{
    QVector<double> x(to - from), y(to - from);
    for (int i = from; i < to; ++i) {
        x[i - from] = i / 10000.0;
        y[i - from] = std::sin(x[i - from] * (s + 1)) + 0.01 * ((qint64(i) * 7919) % 101);
    }
    ChannelRecord record;
    record.append(x, y);
    series.newSamples(record);
}

// A shown 1200 x 700 panel holding either a Plot with 8 series (of a run lasting
// `duration` seconds, its x axis showing the whole run) or, for the floor, a plain
// QCustomPlot with 8 graphs on the same axes.
struct RunPanel
{
    static const int kSeries = 8;

    RunPanel(bool plain, double duration, bool filtered = false)
    {
        QVBoxLayout* layout = new QVBoxLayout(&panel);
        if (plain) {
            custom = new QCustomPlot;
            layout->addWidget(custom);
            custom->setNotAntialiasedElement(QCP::aePlottables, true); // as during a run
            custom->yAxis2->setVisible(true);
            for (int s = 0; s < kSeries; ++s) {
                QCPGraph* graph = custom->addGraph(custom->xAxis, s % 2 ? custom->yAxis2 : custom->yAxis);
                graph->setPen(QPen(QColor::fromHsv(s * 40, 255, 200)));
            }
            custom->xAxis->setRange(0.0, duration);
            custom->yAxis->setRange(-1.5, 2.5);
            custom->yAxis2->setRange(-1.5, 2.5);
        } else {
            plot = new Plot(&panel);
            layout->addWidget(plot->plotWidget());
            plot->reset();
            for (int s = 0; s < kSeries; ++s) {
                boost::shared_ptr<PlotSeries> one(new PlotSeries);
                one->setName(QString("Channel %1").arg(s + 1));
                one->setUnit("Voltage [V]");
                one->setMaxKey(duration);
                if (filtered)
                    one->addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 1000.0, 10000.0));
                plot->addSeries(one, s % 2 ? Plot::RightAxis : Plot::LeftAxis, 0, Plot::LinearScale,
                                QPen(QColor::fromHsv(s * 40, 255, 200)), PlotScatterStyle());
                series.append(one);
            }
            plot->rescaleAxes();
        }
        panel.resize(1200, 700);
        panel.show();
        QApplication::processEvents();
    }

    // Samples from index `from` to `to` of every series, into the plot as the graph panel's
    // timer moves them (Plot) or straight into the graphs (plain).
    void add(int from, int to)
    {
        if (plot) {
            for (int s = 0; s < kSeries; ++s)
                feedSeries(*series.at(s), s, from, to);
            plot->updateIncremental();
            return;
        }
        for (int s = 0; s < kSeries; ++s) {
            QVector<double> x(to - from), y(to - from);
            for (int i = from; i < to; ++i) {
                x[i - from] = i / 10000.0;
                y[i - from] = std::sin(x[i - from] * (s + 1)) + 0.01 * ((qint64(i) * 7919) % 101);
            }
            custom->graph(s)->addData(x, y, true);
        }
    }

    void redraw() { widget()->replot(QCustomPlot::rpImmediateRefresh); }
    QCustomPlot* widget() const { return plot ? plot->plotWidget() : custom; }

    QWidget panel;
    Plot* plot = nullptr;
    QCustomPlot* custom = nullptr;
    QVector<boost::shared_ptr<PlotSeries> > series;
};

// The end of a run of 8 x `points` samples at 10 kHz, drawn live every 50 000 samples per
// series: the graph panel's final drawing (one more incremental update, the full rebuild)
// and the redraw, against a plain QCustomPlot redrawing the same data.
void runRunEnd(int points, bool filtered)
{
    const double duration = points / 10000.0;
    const int step = 50000;
    QVector<double> ours, drawing, plain;
    for (int round = 0; round < 3; ++round) {
        RunPanel run(false, duration, filtered);
        for (int from = 0; from < points; from += step) {
            run.add(from, qMin(points, from + step));
            run.redraw();
        }
        QElapsedTimer timer;
        timer.start();
        run.plot->updateIncremental();
        run.plot->updatePlotData();
        run.redraw();
        ours.append(timer.nsecsElapsed() / 1e6);
        timer.start();
        run.redraw();
        drawing.append(timer.nsecsElapsed() / 1e6);
    }
    {
        RunPanel floor(true, duration);
        floor.add(0, points);
        floor.redraw();
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            floor.redraw();
            plain.append(timer.nsecsElapsed() / 1e6);
        }
    }
    std::printf("run end, 8 %sseries x %d points: final drawing (update, full rebuild, redraw) "
                "%.1f ms, redraw alone %.1f ms; plain QCustomPlot redraw %.1f ms (medians)\n",
                filtered ? "filtered " : "", points, median(ours), median(drawing), median(plain));
}

// The last 100 ms ticks (1000 new samples per series at 10 kHz) of a run of `points`
// samples per series, the x axis showing the whole run: the update and the redraw, against a
// plain QCustomPlot adding the same samples and redrawing. The same picture at any length:
// only the points behind each pixel column grow with the run.
void runLiveRedraw(int points, double* oursMs, double* plainMs)
{
    const int tick = 1000;
    const int ticks = 9;
    const double duration = points / 10000.0;
    for (int plainPlot = 0; plainPlot < 2; ++plainPlot) {
        RunPanel run(plainPlot == 1, duration);
        const int start = points - ticks * tick;
        for (int from = 0; from < start; from += 100000)
            run.add(from, qMin(start, from + 100000));
        run.redraw();
        QVector<double> times;
        for (int from = start; from < points; from += tick) {
            QElapsedTimer timer;
            timer.start();
            run.add(from, from + tick);
            run.redraw();
            times.append(timer.nsecsElapsed() / 1e6);
        }
        (plainPlot ? *plainMs : *oursMs) = median(times);
    }
}

void runLiveRedraws()
{
    double ours[2], plain[2];
    const int lengths[2] = {62500, 1000000};
    for (int i = 0; i < 2; ++i) {
        runLiveRedraw(lengths[i], &ours[i], &plain[i]);
        std::printf("live tick at 8 x %d points (x axis: the whole run): update + redraw "
                    "%.1f ms; plain QCustomPlot addData + redraw %.1f ms (medians of 9)\n",
                    lengths[i], ours[i], plain[i]);
    }
    std::printf("live tick, 8 M points / 0.5 M points: %.2f; plain QCustomPlot %.2f\n",
                ours[1] / ours[0], plain[1] / plain[0]);
}

// Pictures of a long run (8 series x 1 000 000 points at 10 kHz, x axis 0 to 100 s, drawn
// live every 50 000 samples per series): in the middle of the run, after the final drawing,
// and antialiased as the plot is at rest; PNG files in dir, to compare two builds' drawing.
void savePictures(const QString& dir)
{
    RunPanel run(false, 100.0);
    for (int from = 0; from < 1000000; from += 50000) {
        run.add(from, from + 50000);
        run.redraw();
        if (from + 50000 == 500000)
            run.widget()->savePng(QDir(dir).filePath("live.png"));
    }
    run.plot->updateIncremental();
    run.plot->updatePlotData();
    run.redraw();
    run.widget()->savePng(QDir(dir).filePath("end.png"));
    run.plot->setToHighQuality();
    run.redraw();
    run.widget()->savePng(QDir(dir).filePath("end-antialiased.png"));
}

QString g_csvDir;

void runCsv(int rows, int seriesCount)
{
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    for (int s = 0; s < seriesCount; ++s) {
        boost::shared_ptr<PlotSeries> one(new PlotSeries);
        one->setName(QString("Channel %1").arg(s + 1));
        one->setUnit("Voltage [V]");
        plot.addSeries(one, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
        QVector<Sample> samples;
        samples.reserve(rows);
        for (int i = 0; i < rows; ++i)
            samples.append(Sample(i / 10000.0, std::sin(i / 1000.0)));
        one->setSamples(samples);
    }
    plot.updatePlotData();
    QTemporaryDir dir;
    const QString path = g_csvDir.isEmpty()
        ? dir.filePath("bench.csv")
        : QDir(g_csvDir).filePath(QString("bench_%1x%2.csv").arg(seriesCount).arg(rows));
    QElapsedTimer timer;
    timer.start();
    const bool ok = plot.saveCsv(QFileInfo(path));
    const double ms = timer.nsecsElapsed() / 1e6;
    std::printf("CSV export of %d rows x %d series: %.0f ms (%s, %.1f MB)\n", rows, seriesCount, ms,
                ok ? "ok" : "FAILED", QFileInfo(path).size() / 1e6);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int csvArg = args.indexOf(QStringLiteral("--csv"));
    if (csvArg > 0 && csvArg + 1 < args.size())
        g_csvDir = args.at(csvArg + 1);
    if (args.contains(QStringLiteral("--csv-only"))) {
        runCsv(1000000, 1);
        runCsv(1000000, 8);
        return 0;
    }
    const int pngArg = args.indexOf(QStringLiteral("--png"));
    if (pngArg > 0 && pngArg + 1 < args.size()) {
        savePictures(args.at(pngArg + 1));
        return 0;
    }
    if (args.contains(QStringLiteral("--run-only"))) {
        runRunEnd(1000000, false);
        runRunEnd(1000000, true);
        runLiveRedraws();
        return 0;
    }
    for (int points : {500000, 2000000, 8000000})
        runLongRecording(points);
    if (args.contains(QStringLiteral("--long-only")))
        return 0;
    runCase(100000, 8);
    runCsv(1000000, 1);
    runCsv(1000000, 8);
    runCase(1000000, 8);
    std::printf("peak resident memory after the 8 x 1 000 000 case: %.0f MiB\n", peakRssKiB() / 1024.0);
    runRunEnd(1000000, false);
    runRunEnd(1000000, true);
    runLiveRedraws();
    return 0;
}
