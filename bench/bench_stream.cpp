// Throughput of the data stream core, against a plain C++ loop doing the same work on the
// same data, and memory per sample of a recording.
//
//   bench_stream                    all figures (the memory figures run in child processes)
//   bench_stream --memory           only the memory figure of one series
//   bench_stream --memory-plot      only the memory figure of the 8-channel recording
//   bench_stream --calculated-only  only the calculated channels
//   bench_stream --pipelines-only   only hub -> series against the plain loop
//
// Build with optimisation (RelWithDebInfo or Release) before reading the numbers.
#include "device/DevicePacketStreamEvent.h"
#include "filter/FilterBesselDesign.h"
#include "plot/Plot.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "plot/SampleColumn.h"
#include "plot/TarsilCalculationAdaptor.h"
#include "BenchCpuTime.h"
#include "settings/TarsilCalculationSettings.h"
#include "plot/TarsilFilterPostProcessor.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QWidget>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const int kPacketSamples = 1000; // samples per channel in one packet
const int kChannels[8] = {1, 2, 4, 8, 16, 64, 128, 256};

volatile double g_sink = 0.0;

class NullDispatcher : public PlotDataStream::IUSBDispatcher
{
public:
    void start() override {}
    void requestStop() override {}
    void finished() override {}
};

// Hands out prepared vectors (shared, no copy) for the first `channels` channel ids.
class PreparedInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    explicit PreparedInterpreter(int channels) : m_channels(channels)
    {
        m_y.resize(kPacketSamples);
        for (int i = 0; i < kPacketSamples; ++i)
            m_y[i] = 1000.0 * std::sin(i * 0.01) + (i % 17);
    }
    void interpret(StreamData& out, double startTime, const QByteArray&) override
    {
        QVector<double> x(kPacketSamples);
        double* keys = x.data();
        for (int i = 0; i < kPacketSamples; ++i)
            keys[i] = startTime + i * 0.001;
        for (int c = 0; c < m_channels; ++c) {
            out.setX(kChannels[c], x);
            out.setY(kChannels[c], m_y);
        }
        out.setEndTime(startTime + kPacketSamples * 0.001);
    }

private:
    int m_channels;
    QVector<double> m_y;
};

class Sink : public PlotDataStream::IStreamClient
{
public:
    void newSamples(ChannelRecord& record) override { count += record.takeSamples().size(); }
    void streamFinished() override {}
    void detachStream() override {}
    QVector<Sample> samples() const override { return {}; }
    long long count = 0;
};

double seconds(const QElapsedTimer& t) { return t.nsecsElapsed() * 1e-9; }

// Hub -> channel records -> series -> flush into QCPGraphs, one flush per 10 packets (the
// graph panel's 100 ms timer at 100 packets per second).
double pipeline(int channels, bool filter, long long totalSamples)
{
    QCustomPlot plot;
    PlotDataStream stream;
    stream.setDispatcher(boost::make_shared<NullDispatcher>());
    stream.setInterpreter(boost::make_shared<PreparedInterpreter>(channels));
    std::vector<std::unique_ptr<PlotSeries>> series;
    std::vector<QCPGraph*> graphs;
    for (int c = 0; c < channels; ++c) {
        series.emplace_back(new PlotSeries(&stream, kChannels[c], c >= 2 && c <= 4));
        if (filter)
            series.back()->addPostProcessor(
                boost::make_shared<TarsilFilterPostProcessor>(0, 100.0, 1000.0));
        graphs.push_back(plot.addGraph());
    }
    const long long packets = totalSamples / (kPacketSamples * channels);
    // As the graph panel does at the start of a run of known length.
    for (auto& s : series)
        s->reserve(int(packets * kPacketSamples));
    stream.start(1);
    QElapsedTimer timer;
    timer.start();
    for (long long p = 0; p < packets; ++p) {
        DevicePacketStreamEvent event(0, QByteArray(), DeviceResult());
        QCoreApplication::sendEvent(&stream, &event);
        if (p % 10 == 9 || p == packets - 1) {
            for (int c = 0; c < channels; ++c)
                series[c]->flush(graphs[c]);
        }
    }
    const double t = seconds(timer);
    return packets * kPacketSamples * channels / t;
}

// The same work as a plain loop, written as tightly as the program's job allows: each sample
// becomes a graph point, stored once in room set aside ahead; a filtered channel also keeps its
// raw sample (the filter's input must stay for a complete pass at run end).
double plainPipeline(int channels, bool filter, long long totalSamples)
{
    std::vector<double> y(kPacketSamples);
    for (int i = 0; i < kPacketSamples; ++i)
        y[i] = 1000.0 * std::sin(i * 0.01) + (i % 17);
    struct Raw { double x, y; };
    struct Point { double key, value; };
    const long long packets = totalSamples / (kPacketSamples * channels);
    std::vector<std::vector<Raw>> raw(channels);
    std::vector<std::vector<Point>> points(channels);
    for (int c = 0; c < channels; ++c) {
        if (filter)
            raw[c].reserve(size_t(packets * kPacketSamples));
        points[c].reserve(size_t(packets * kPacketSamples));
    }
    std::vector<FilterBiquad> filters(channels, FilterBesselDesign::lowPass(100.0, 1000.0));
    QElapsedTimer timer;
    timer.start();
    double start = 0.0;
    for (long long p = 0; p < packets; ++p) {
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < kPacketSamples; ++i) {
                const double x = start + i * 0.001;
                if (filter)
                    raw[c].push_back({x, y[i]});
                const double v = filter ? filters[c].processOne(y[i]) : y[i];
                points[c].push_back({x, v});
            }
        }
        start += kPacketSamples * 0.001;
    }
    const double t = seconds(timer);
    g_sink = points[0].back().value + (filter ? raw[0].back().y : 0.0);
    return packets * kPacketSamples * channels / t;
}

// Takes the results as a plot series does: into its pending columns, emptied here at once.
class Collector : public PlotDataStream::IStreamClient
{
public:
    void newSamples(ChannelRecord& record) override
    {
        record.takeSamples(keys, values);
        count += values.size();
        if (!values.isEmpty())
            last = values.last();
        keys.clear();
        values.clear();
    }
    void streamFinished() override {}
    void detachStream() override {}
    QVector<Sample> samples() const override { return {}; }
    long long count = 0;
    double last = 0.0;
    SampleColumn keys;
    SampleColumn values;
};

// Evaluations per second: of the whole loop (filling the channel records as the hub does,
// then the adaptor), and of the adaptor's newSamples calls alone (*adaptorOnly).
double calculated(const QString& expression, long long evaluations, double* adaptorOnly = nullptr)
{
    PlotDataStream stream;
    auto target = boost::make_shared<Collector>();
    TarsilCalculationSettings settings;
    settings.setValue(TarsilCalculationSettings::Expression, expression);
    TarsilCalculationAdaptor adaptor(&stream, target, settings, 0.001);
    if (!adaptor.isExpressionValid()) {
        std::printf("expression %s does not compile\n", qPrintable(expression));
        return 0.0;
    }
    QVector<double> x(kPacketSamples), y(kPacketSamples);
    for (int i = 0; i < kPacketSamples; ++i) {
        x[i] = i * 0.001;
        y[i] = 1.0 + (i % 100) * 0.25;
    }
    const QList<int> used = {16, 8, 4, 2, 1};
    std::vector<ChannelRecord> records;
    for (int ch : used)
        records.emplace_back(ch, false);
    const long long cycles = evaluations / kPacketSamples;
    std::vector<bool> named;
    for (int ch : used)
        named.push_back(expression.contains(QStringLiteral("#%1").arg(ch)));
    qint64 inAdaptor = 0;
    QElapsedTimer timer, call;
    timer.start();
    for (long long c = 0; c < cycles; ++c) {
        for (int r = 0; r < int(records.size()); ++r) {
            if (!named[r])
                continue;
            records[r].append(x, y);
            call.start();
            adaptor.newSamples(records[r]);
            inAdaptor += call.nsecsElapsed();
        }
    }
    const double t = seconds(timer);
    g_sink = target->last;
    if (adaptorOnly)
        *adaptorOnly = target->count / (inAdaptor * 1e-9);
    return target->count / t;
}

// Channels 1, 2, 4, 8 and 16 in every packet, with the values of the calculated-channel
// figures (the keys made for each packet, the values shared).
class CalculationInterpreter : public PlotDataStream::IStreamInterpreter
{
public:
    CalculationInterpreter()
    {
        m_y.resize(kPacketSamples);
        for (int i = 0; i < kPacketSamples; ++i)
            m_y[i] = 1.0 + (i % 100) * 0.25;
    }
    void interpret(StreamData& out, double startTime, const QByteArray&) override
    {
        QVector<double> x(kPacketSamples);
        double* keys = x.data();
        for (int i = 0; i < kPacketSamples; ++i)
            keys[i] = startTime + i * 0.001;
        for (int channel : {1, 2, 4, 8, 16}) {
            out.setX(channel, x);
            out.setY(channel, m_y);
        }
        out.setEndTime(startTime + kPacketSamples * 0.001);
    }

private:
    QVector<double> m_y;
};

// Evaluations per second of the whole path: packets through the hub, which fills the
// adaptor's channel records, the adaptor, and its target taking the results.
double calculatedThroughHub(const QString& expression, long long evaluations)
{
    PlotDataStream stream;
    stream.setDispatcher(boost::make_shared<NullDispatcher>());
    stream.setInterpreter(boost::make_shared<CalculationInterpreter>());
    auto target = boost::make_shared<Collector>();
    TarsilCalculationSettings settings;
    settings.setValue(TarsilCalculationSettings::Expression, expression);
    TarsilCalculationAdaptor adaptor(&stream, target, settings, 0.001);
    stream.start(1);
    const long long packets = evaluations / kPacketSamples;
    QElapsedTimer timer;
    timer.start();
    for (long long p = 0; p < packets; ++p) {
        DevicePacketStreamEvent event(0, QByteArray(), DeviceResult());
        QCoreApplication::sendEvent(&stream, &event);
    }
    const double t = seconds(timer);
    g_sink = target->last;
    return target->count / t;
}

double plainDifference(long long evaluations)
{
    std::vector<double> a(kPacketSamples), e(kPacketSamples), x(kPacketSamples);
    for (int i = 0; i < kPacketSamples; ++i) {
        x[i] = i * 0.001;
        a[i] = e[i] = 1.0 + (i % 100) * 0.25;
    }
    std::vector<double> xs, ys;
    const long long cycles = evaluations / kPacketSamples;
    QElapsedTimer timer;
    timer.start();
    for (long long c = 0; c < cycles; ++c) {
        xs.clear();
        ys.clear();
        for (int i = 0; i < kPacketSamples; ++i) {
            xs.push_back(x[i]);
            ys.push_back(e[i] - a[i]);
        }
        g_sink = g_sink + ys.back();
    }
    return cycles * kPacketSamples / seconds(timer);
}

double plainTenTerms(long long evaluations)
{
    std::vector<double> v(kPacketSamples), x(kPacketSamples);
    for (int i = 0; i < kPacketSamples; ++i) {
        x[i] = i * 0.001;
        v[i] = 1.0 + (i % 100) * 0.25;
    }
    std::vector<double> xs, ys;
    const long long cycles = evaluations / kPacketSamples;
    QElapsedTimer timer;
    timer.start();
    for (long long c = 0; c < cycles; ++c) {
        xs.clear();
        ys.clear();
        for (int i = 0; i < kPacketSamples; ++i) {
            const double a = v[i], b = v[i], cc = v[i], d = v[i], e = v[i], t = x[i];
            xs.push_back(t);
            ys.push_back(a + 2 * b - cc / 3 + d * e + std::sin(t) + std::sqrt(std::fabs(a))
                         + std::pow(b, 2) - 0.5 * cc + std::max(d, e) + 1);
        }
        g_sink = g_sink + ys.back();
    }
    return cycles * kPacketSamples / seconds(timer);
}

// 10 million samples of one channel through the hub into one series (flushed, no graph),
// then the same with a graph: peak resident memory over the baseline, per sample.
void memory(bool withGraph)
{
    const long long total = 10000000;
    QCustomPlot* plot = withGraph ? new QCustomPlot : nullptr;
    QCPGraph* graph = plot ? plot->addGraph() : nullptr;
    PlotDataStream stream;
    stream.setDispatcher(boost::make_shared<NullDispatcher>());
    stream.setInterpreter(boost::make_shared<PreparedInterpreter>(1));
    PlotSeries series(&stream, 1, false);
    stream.start(1);
    const long long baseline = processStatusKb("VmRSS:");
    for (long long p = 0; p < total / kPacketSamples; ++p) {
        DevicePacketStreamEvent event(0, QByteArray(), DeviceResult());
        QCoreApplication::sendEvent(&stream, &event);
        if (p % 10 == 9)
            series.flush(graph);
    }
    series.flush(graph);
    const long long peak = processStatusKb("VmHWM:");
    std::printf("memory%s: %lld samples committed, peak RSS %.1f MB over a %.1f MB baseline: "
                "%.1f bytes per committed sample\n",
                withGraph ? " (series + QCPGraph)" : " (series alone)", (long long)series.rawSamples().size(),
                peak / 1024.0, baseline / 1024.0, (peak - baseline) * 1024.0 / total);
    delete plot;
}

// 10 million samples of 8 channels (1.25 million each) through the hub into the 8 series
// of a Plot, moved into its graphs every 10 packets as the graph panel's timer does, then
// the drawing at the end of the run: resident memory over the baseline, per sample, at the
// peak and at the end.
void memoryPlot(bool filtered, bool reserved)
{
    const long long total = 10000000;
    const int channels = 8;
    QWidget panel;
    Plot plot(&panel);
    plot.reset();
    PlotDataStream stream;
    stream.setDispatcher(boost::make_shared<NullDispatcher>());
    stream.setInterpreter(boost::make_shared<PreparedInterpreter>(channels));
    for (int c = 0; c < channels; ++c) {
        boost::shared_ptr<PlotSeries> series(new PlotSeries(&stream, kChannels[c], false));
        series->setName(QStringLiteral("Channel %1").arg(c + 1));
        series->setMaxKey(total / channels * 0.001);
        if (filtered)
            series->addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 100.0, 1000.0));
        plot.addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(), PlotScatterStyle());
        if (reserved)
            series->reserve(int(total / channels)); // the run's length is known, as in the graph panel
    }
    stream.start(1);
    const long long baseline = processStatusKb("VmRSS:");
    const long long packets = total / (kPacketSamples * channels);
    for (long long p = 0; p < packets; ++p) {
        DevicePacketStreamEvent event(0, QByteArray(), DeviceResult());
        QCoreApplication::sendEvent(&stream, &event);
        if (p % 10 == 9)
            plot.updateIncremental();
    }
    plot.updateIncremental();
    plot.updatePlotData();
    const long long peak = processStatusKb("VmHWM:");
    const long long end = processStatusKb("VmRSS:");
    std::printf("memory (8 channels through hub, series and Plot%s%s): %lld samples, "
                "%.1f bytes per sample at the peak, %.1f at the end (baseline %.1f MB)\n",
                filtered ? ", each filtered" : "", reserved ? ", run length reserved" : "", total, (peak - baseline) * 1024.0 / total,
                (end - baseline) * 1024.0 / total, baseline / 1024.0);
}

// Hub -> channel records -> series, against the plain loop.
void pipelines()
{
    const long long total = 2000000;
    std::printf("hub -> channel record -> series -> flush into QCPGraph (%d samples per channel "
                "and packet, %lld samples per figure)\n", kPacketSamples, total);
    std::printf("%-9s %-7s %16s %16s %7s\n", "channels", "filter", "samples/s", "plain loop/s", "ratio");
    for (int channels : {1, 4, 8}) {
        for (bool filter : {false, true}) {
            // Best of three: other programs share the machine.
            double s = 0.0, plain = 0.0;
            for (int round = 0; round < 3; ++round) {
                s = std::max(s, pipeline(channels, filter, total));
                plain = std::max(plain, plainPipeline(channels, filter, total));
            }
            std::printf("%-9d %-7s %16.3e %16.3e %7.2f\n", channels, filter ? "yes" : "no", s, plain,
                        plain / s);
        }
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Calculated channels through the adaptor, against the plain loops.
void calculatedChannels()
{
    const int kRounds = 7;
    const long long evaluations = 5000000;
    const QString ten = QStringLiteral(
        "#1 + 2*#2 - #4/3 + #8*#16 + sin(x) + sqrt(abs(#1)) + #2^2 - 0.5*#4 + max(#8, #16) + 1");
    std::printf("\ncalculated channel (%d samples per channel and delivery)\n", kPacketSamples);
    std::printf("  records: the records filled as the hub does, then the adaptor; adaptor: its "
                "newSamples calls alone;\n  hub: packets through the hub into the adaptor\n");
    std::printf("  best of %d rounds and the ratio to the plain loop; median: the median of the "
                "ratios of the rounds\n", kRounds);
    std::printf("%-10s %11s %6s %11s %6s %11s %6s %11s | %6s %6s %6s\n", "expression", "records/s",
                "ratio", "adaptor/s", "ratio", "hub/s", "ratio", "plain/s", "median", "median",
                "median");
    for (int which = 0; which < 2; ++which) {
        const QString expression = which == 0 ? QStringLiteral("#16 - #1") : ten;
        // Best of the rounds, and the median of the ratios each round measures side by side
        // (other programs share the machine).
        double s = 0.0, alone = 0.0, hub = 0.0, plain = 0.0;
        std::vector<double> ratios, aloneRatios, hubRatios;
        for (int round = 0; round < kRounds; ++round) {
            double a = 0.0;
            const double r = calculated(expression, evaluations, &a);
            const double h = calculatedThroughHub(expression, evaluations);
            const double p = which == 0 ? plainDifference(evaluations) : plainTenTerms(evaluations);
            s = std::max(s, r);
            alone = std::max(alone, a);
            hub = std::max(hub, h);
            plain = std::max(plain, p);
            ratios.push_back(p / r);
            aloneRatios.push_back(p / a);
            hubRatios.push_back(p / h);
        }
        std::printf("%-10s %11.3e %6.2f %11.3e %6.2f %11.3e %6.2f %11.3e | %6.2f %6.2f %6.2f\n",
                    which == 0 ? "#16 - #1" : "10 terms", s, plain / s, alone, plain / alone, hub,
                    plain / hub, plain, median(ratios), median(aloneRatios), median(hubRatios));
    }
    std::printf("  (10 terms: %s)\n", qPrintable(ten));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--memory"))) {
        memory(false);
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-graph"))) {
        memory(true);
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-plot"))) {
        memoryPlot(false, true);
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-plot-filtered"))) {
        memoryPlot(true, true);
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-plot-unreserved"))) {
        memoryPlot(false, false);
        return 0;
    }
    if (args.contains(QStringLiteral("--memory-plot-filtered-unreserved"))) {
        memoryPlot(true, false);
        return 0;
    }
    if (args.contains(QStringLiteral("--pipelines-only"))) {
        pipelines();
        return 0;
    }
    if (args.contains(QStringLiteral("--calculated-only"))) {
        calculatedChannels();
        return 0;
    }

    pipelines();
    calculatedChannels();

    std::printf("\n");
    std::fflush(stdout);
    for (const char* mode : {"--memory", "--memory-graph", "--memory-plot", "--memory-plot-filtered",
                             "--memory-plot-unreserved", "--memory-plot-filtered-unreserved"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), {QString::fromLatin1(mode)});
        child.waitForFinished(-1);
    }
    return 0;
}
