// Plot timings: one incremental update and one full rebuild + redraw with 8 series of 100 000
// and of 1 000 000 points, a CSV export of 1 000 000 rows, and the peak memory of the
// 8 x 1 000 000 case. Runs offscreen; prints one line per figure.
#include "plot/ChannelRecord.h"
#include "plot/Plot.h"
#include "plot/PlotSeries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <sys/resource.h>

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
            samples.append(Sample(t, std::sin(t * (s + 1)) + 0.01 * ((i * 7919) % 101)));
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
    const QString path = dir.filePath("bench.csv");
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
    runCase(100000, 8);
    runCsv(1000000, 1);
    runCsv(1000000, 8);
    runCase(1000000, 8);
    std::printf("peak resident memory after the 8 x 1 000 000 case: %.0f MiB\n", peakRssKiB() / 1024.0);
    return 0;
}
