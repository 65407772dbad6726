/*
 * Checks PlotSeries and its post-processing stages, from raw samples to points on a QCPGraph.
 * Samples arrive through feed and wait as pending until flush appends them to the graph, using
 * just the incremental stages. valueRange, samples and buildGraphData instead give the result of
 * all stages over the raw data. Much of the file compares these two paths, which must agree for
 * points and ranges when the stages allow it, and checks that clear starts both afresh. The stages
 * are also tested alone with small inputs.
 */
#include "plot/PlotDataStream.h"
#include "plot/PlotGraphData.h"
#include "plot/PlotLinearisePostProcessor.h"
#include "plot/PlotScaleOffsetStaticPostProcessor.h"
#include "plot/PlotSeries.h"
#include "plot/TarsilFilterPostProcessor.h"

#include <qcustomplot.h>

#include <QtTest>

#include <boost/make_shared.hpp>

#include <cmath>
#include <limits>

namespace {

// Spaces the keys step apart from 0, so with the default step a key equals the index of its
// sample.
QVector<Sample> samplesOf(const QVector<double>& values, double step = 1.0)
{
    QVector<Sample> s;
    for (int i = 0; i < values.size(); ++i)
        s.append(Sample(i * step, values[i]));
    return s;
}

QVector<double> valuesOf(const QVector<Sample>& samples)
{
    QVector<double> v;
    for (const Sample& s : samples)
        v << s.y;
    return v;
}

QVector<double> keysOf(const QVector<Sample>& samples)
{
    QVector<double> v;
    for (const Sample& s : samples)
        v << s.x;
    return v;
}

// A stream client that hands samples to the series the way the hub does.
void feed(PlotSeries& series, const QVector<double>& values, double firstKey = 0.0)
{
    // Uses channel 1 throughout; the series in these tests are not attached to a stream, so the
    // record is handed over directly.
    ChannelRecord record(1, false);
    QVector<double> keys;
    // Keys are one apart from firstKey, so a test continues a run by passing the number of samples
    // already fed.
    for (int i = 0; i < values.size(); ++i)
        keys << firstKey + i;
    record.append(keys, values);
    series.newSamples(record);
}

} // namespace

class tst_PlotSeries : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the stage's four settings with input and output. The result is (quotient *
    // scale + offset) * gain, where the quotient is the input divided by the divisor.
    void scaleOffset_data()
    {
        QTest::addColumn<int>("divisor");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QVector<double>>("in");
        QTest::addColumn<QVector<double>>("out");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // The fraction is dropped first, then the division rounds down: 7.9 becomes 7 and then 1,
        // -5 gives -2, but -0.5 becomes 0 before dividing and stays 0.
        QTest::newRow("floor division by 4") << 4 << 1.0 << 0.0 << 1.0
            << QVector<double>{-1, -4, -5, 7.9, 8, 0, -0.5}
            << QVector<double>{-1, -1, -2, 1, 2, 0, 0};
        // A divisor of 1 leaves fractions alone: (-2.5 * 2 + 1) * 3 = -12.
        QTest::newRow("scale offset gain") << 1 << 2.0 << 1.0 << 3.0
            << QVector<double>{1.0, -2.5} << QVector<double>{9.0, -12.0};
        // -25 / 10 rounds down to -3, and -3 * 0.5 + 1 = -0.5; rounding toward zero would give 0.
        QTest::newRow("divide then scale") << 10 << 0.5 << 1.0 << 1.0
            << QVector<double>{25, -25} << QVector<double>{2.0, -0.5};
        // The largest and smallest 32-bit integers must divide without overflowing.
        QTest::newRow("32-bit edges") << 2 << 1.0 << 0.0 << 1.0
            << QVector<double>{2147483647.0, -2147483648.0}
            << QVector<double>{1073741823.0, -1073741824.0};
        // Guarded: never cast to an integer.
        QTest::newRow("huge values") << 4 << 1.0 << 0.0 << 1.0
            << QVector<double>{1e12, -1e12 - 1, 1e300}
            << QVector<double>{2.5e11, -250000000001.0, 2.5e299};
        // Values that are not finite have no integer part, and pass through scale and offset as
        // they are.
        QTest::newRow("nan and inf") << 4 << 2.0 << 1.0 << 1.0
            << QVector<double>{nan, inf, -inf} << QVector<double>{nan, inf, -inf};
        // 7.5 keeps its fraction, so a zero divisor skips the whole integer step.
        QTest::newRow("divisor 0 divides nothing") << 0 << 1.0 << 0.0 << 1.0
            << QVector<double>{7.5} << QVector<double>{7.5};
    }
    void scaleOffset()
    {
        QFETCH(int, divisor);
        QFETCH(double, scale);
        QFETCH(double, offset);
        QFETCH(double, gain);
        QFETCH(QVector<double>, in);
        QFETCH(QVector<double>, out);
        PlotScaleOffsetStaticPostProcessor stage(divisor, scale, offset, gain);
        // The stage can run on pieces as they arrive, which lets flush use it.
        QVERIFY(stage.isIncremental());
        QVector<Sample> s = samplesOf(in);
        stage.process(s);
        for (int i = 0; i < out.size(); ++i) {
            // NaN does not equal itself and needs its own check.
            if (std::isnan(out[i]))
                QVERIFY(std::isnan(s[i].y));
            else
                QCOMPARE(s[i].y, out[i]);
        }
    }

    // The stage reduces a staircase to one point per step. The rows fix what happens at the first
    // sample, at a rise, at a drop and when nothing changes.
    void linearise_data()
    {
        QTest::addColumn<QVector<double>>("in");
        QTest::addColumn<QVector<double>>("keys");
        QTest::addColumn<QVector<double>>("values");
        // The first sample and the first one of each new level stay, at keys 0, 3 and 6; the
        // repeats go.
        QTest::newRow("steps") << QVector<double>{0, 0, 0, 1, 1, 1, 2, 2, 2}
                               << QVector<double>{0, 3, 6} << QVector<double>{0, 1, 2};
        // A drop keeps its key but repeats the value before it, so key 2 shows 5 and not 3.
        QTest::newRow("drop holds") << QVector<double>{5, 5, 3, 3}
                                    << QVector<double>{0, 2} << QVector<double>{5, 5};
        // With no change at all the last sample is kept too, so that a line remains to draw.
        QTest::newRow("flat keeps last") << QVector<double>{2, 2, 2}
                                         << QVector<double>{0, 2} << QVector<double>{2, 2};
        QTest::newRow("rise and drop") << QVector<double>{1, 3, 2, 4}
                                       << QVector<double>{0, 1, 2, 3} << QVector<double>{1, 3, 3, 4};
        QTest::newRow("single") << QVector<double>{7} << QVector<double>{0} << QVector<double>{7};
        QTest::newRow("empty") << QVector<double>{} << QVector<double>{} << QVector<double>{};
    }
    void linearise()
    {
        QFETCH(QVector<double>, in);
        QFETCH(QVector<double>, keys);
        QFETCH(QVector<double>, values);
        PlotLinearisePostProcessor stage;
        // flush therefore leaves this stage out, and its effect appears only in a complete pass.
        QVERIFY(!stage.isIncremental());
        QVector<Sample> s = samplesOf(in);
        stage.process(s);
        QCOMPARE(keysOf(s), keys);
        QCOMPARE(valuesOf(s), values);
    }

    // The range is widened to include 0 and then by 5 percent of its height at both ends. Without
    // a finite sample it falls back to the default, -1 to 1 here.
    void valueRange_data()
    {
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("no samples") << QVector<double>{} << -1.0 << 1.0;
        // 0 to 5 has height 5, so the margin is 0.25 at each end.
        QTest::newRow("all 5") << QVector<double>{5, 5} << -0.25 << 5.25;
        // The height is 0 and 5 percent of it would leave an empty range, so a small fixed one is
        // expected.
        QTest::newRow("all 0") << QVector<double>{0, 0} << -0.0001 << 0.0001;
        // The upper end moves up to 0: height 3, margin 0.15.
        QTest::newRow("negative") << QVector<double>{-3, -1} << -3.15 << 0.15;
        QTest::newRow("nan ignored") << QVector<double>{nan, 5, nan} << -0.25 << 5.25;
        QTest::newRow("all nan") << QVector<double>{nan, nan} << -1.0 << 1.0;
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("inf ignored") << QVector<double>{inf, 5, -inf} << -0.25 << 5.25;
        QTest::newRow("all inf") << QVector<double>{inf, -inf} << -1.0 << 1.0;
        // Already spans 0: height 6, margin 0.3.
        QTest::newRow("both sides") << QVector<double>{-2, 4, 1} << -2.3 << 4.3;
    }
    void valueRange()
    {
        QFETCH(QVector<double>, values);
        QFETCH(double, lower);
        QFETCH(double, upper);
        PlotSeries series;
        series.setSamples(samplesOf(values));
        const PlotSeries::Range r = series.valueRange();
        QVERIFY(r.valid);
        QVERIFY2(std::fabs(r.lower - lower) < 1e-12 && std::fabs(r.upper - upper) < 1e-12,
                 qPrintable(QString("%1 .. %2").arg(r.lower).arg(r.upper)));
    }

    void rangesAndKeys()
    {
        PlotSeries series;
        // The default range is returned as given, without a margin, while there are no samples.
        series.setDefaultValueRange(-5, 7);
        PlotSeries::Range r = series.valueRange();
        QCOMPARE(r.lower, -5.0);
        QCOMPARE(r.upper, 7.0);
        // Before the first build the largest key is 1; building with no samples sets both keys to
        // 0.
        QCOMPARE(series.maxKey(), 1.0);
        series.buildGraphData();
        QCOMPARE(series.maxKey(), 0.0);
        QCOMPARE(series.minKey(), 0.0);
        // The keys are 0, 0.5 and 1, so the build moves the largest key to 1.
        series.setSamples(samplesOf({1, 2, 3}, 0.5));
        series.buildGraphData();
        QCOMPARE(series.maxKey(), 1.0);
        // A key set by hand has to survive the next build, although the data ends at 1.
        series.setMaxKey(10.0);
        series.buildGraphData();
        QCOMPARE(series.maxKey(), 10.0);
        // A range set by hand replaces the computed one and gets no margin.
        series.setValueRange(2, 3);
        r = series.valueRange();
        QCOMPARE(r.lower, 2.0);
        QCOMPARE(r.upper, 3.0);
        QVERIFY(r.valid);
    }

    // flush shows only incremental stages; full passes run every stage over the raw data.
    void flushAndRebuild()
    {
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        PlotSeries series;
        // The scale stage is incremental and the linearise stage is not, so live points and
        // complete passes must differ here.
        series.addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(1, 2.0, 0.0, 1.0));
        series.addPostProcessor(boost::make_shared<PlotLinearisePostProcessor>());
        // flush returns false when nothing is pending and leaves the graph untouched.
        QVERIFY(!series.flush(graph));
        QCOMPARE(graph->data()->size(), 0);

        feed(series, {0, 0, 1, 1});
        QCOMPARE(series.pendingCount(), 4);
        QVERIFY(series.flush(graph));
        QCOMPARE(series.pendingCount(), 0);
        // All four points appear, already doubled but not yet reduced by the second stage.
        QCOMPARE(graph->data()->size(), 4);
        QCOMPARE((graph->data()->constBegin() + 2)->value, 2.0);
        QVERIFY(!series.flush(graph));

        // The raw samples stay as they were received, so that complete passes can start from them.
        QCOMPARE(valuesOf(series.rawSamples()), (QVector<double>{0, 0, 1, 1}));
        // Doubling gives 0, 0, 2, 2, which reduces to the steps at keys 0 and 2.
        QCOMPARE(valuesOf(series.samples()), (QVector<double>{0, 2}));
        QCOMPARE(keysOf(series.samples()), (QVector<double>{0, 2}));
        const QSharedPointer<QCPGraphDataContainer> full = series.buildGraphData();
        QCOMPARE(full->size(), 2);
        QCOMPARE((full->constBegin() + 1)->value, 2.0);
        QCOMPARE(series.maxKey(), 2.0);
        // 0 to 2 plus 5 percent gives 2.1.
        QCOMPARE(series.valueRange().upper, 2.1);

        series.clear();
        QVERIFY(series.rawSamples().isEmpty());
        QVERIFY(!series.flush(graph));
    }

    // The first constructor argument selects the filter. On a constant input, 0 approaches the
    // input value, 1 falls away toward zero and 2 leaves the samples unchanged.
    void filterSelectors()
    {
        const QVector<double> in{1, 1, 1, 1, 1};
        TarsilFilterPostProcessor passThrough(2, 100.0, 1000.0);
        QVector<Sample> s = samplesOf(in);
        passThrough.process(s);
        QCOMPARE(valuesOf(s), in);

        TarsilFilterPostProcessor low(0, 100.0, 1000.0);
        s = samplesOf(in);
        low.process(s);
        // The first output already shows that the filter starts from zero state and not from the
        // first input value.
        QVERIFY(std::fabs(s[0].y - 0.138215812649) < 1e-7);
        QVERIFY(std::fabs(s[4].y - 1.00939340177) < 1e-7);

        TarsilFilterPostProcessor high(1, 100.0, 1000.0);
        s = samplesOf(in);
        high.process(s);
        QVERIFY(std::fabs(s[0].y - 0.735234308192) < 1e-7);
        QVERIFY(std::fabs(s[4].y - -0.149363087901) < 1e-7);
    }

    // Blocks of 5000 and any split into calls give the result of one continuous run.
    void filterBlocks()
    {
        // Long enough for two full blocks and a partial one.
        QVector<double> in(12000);
        // The extra 1.0 at every seventh sample adds fast changes, so an error in the carried
        // state shows up.
        for (int i = 0; i < in.size(); ++i)
            in[i] = std::sin(0.37 * i) + (i % 7 == 0 ? 1.0 : 0.0);
        TarsilFilterPostProcessor whole(0, 100.0, 1000.0);
        QVector<Sample> a = samplesOf(in);
        whole.process(a);
        // The first sample of the second block; a filter restarted at the block boundary would
        // miss this value.
        QVERIFY(std::fabs(a[5000].y - 1.11133763417) < 1e-7);
        QVERIFY(std::fabs(a[11999].y - 0.371971846625) < 1e-7);

        TarsilFilterPostProcessor parts(0, 100.0, 1000.0);
        QVector<Sample> joined;
        // The parts have 3, 4996, 2002 and 4999 samples, so their edges fall at other places than
        // the blocks of the single run.
        for (int start : {0, 3, 4999, 7001}) {
            const int end = start == 7001 ? 12000 : (start == 0 ? 3 : (start == 3 ? 4999 : 7001));
            // The keys restart at 0 in each part, which does not matter as only the values are
            // compared.
            QVector<Sample> part = samplesOf(in.mid(start, end - start));
            // One object handles all parts in order, because it carries the filter state between
            // calls.
            parts.process(part);
            joined += part;
        }
        QCOMPARE(valuesOf(joined), valuesOf(a));
    }

    // The same data plots and exports the same however often it was viewed: full passes
    // start from zero state, the incremental pass continues its own state until clear.
    void filterPassesAreIndependent()
    {
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        PlotSeries series;
        series.addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 100.0, 1000.0));
        const QVector<double> step{1, 1, 1, 1, 1, 1};

        feed(series, step.mid(0, 3));
        series.flush(graph);
        // samples, valueRange and buildGraphData each run a complete pass; the result afterwards
        // must equal this first one.
        const QVector<double> first = valuesOf(series.samples());
        series.valueRange();
        series.buildGraphData();
        QCOMPARE(valuesOf(series.samples()), first);
        QVERIFY(std::fabs(first[0] - 0.138215812649) < 1e-7);

        // The incremental pass continues where it left off, whatever full passes ran.
        feed(series, step.mid(3), 3.0);
        series.flush(graph);
        QCOMPARE(graph->data()->size(), 6);
        // The fourth point continues the filter. Starting again from zero state would give about
        // 0.138 here, as for the first point.
        QVERIFY(std::fabs((graph->data()->constBegin() + 3)->value - 0.972880231099) < 1e-7);
        QVERIFY(std::fabs((graph->data()->constBegin() + 5)->value - 1.00964902983) < 1e-7);
        const QVector<double> all = valuesOf(series.samples());
        // One complete pass over six samples has to match the points made in two pieces.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(all[i], (graph->data()->constBegin() + i)->value);

        // After clear the incremental pass starts from zero state again.
        series.clear();
        // The points are removed by hand so that constBegin below is the first point of the new
        // run.
        graph->data()->clear();
        feed(series, step.mid(0, 1));
        series.flush(graph);
        QVERIFY(std::fabs(graph->data()->constBegin()->value - 0.138215812649) < 1e-7);
    }

    // Without stages the points on the graph are the series' record of the run: kept once,
    // read back as the raw samples, and handed over as they are at the end of the run.
    void recordIsThePlottedPoints()
    {
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        PlotSeries series;
        // The series has no stages, so its raw samples and plotted points have the same keys and
        // values.
        feed(series, {3, 1, 4});
        QVERIFY(series.flush(graph));
        feed(series, {1, 5}, 3.0);
        QVERIFY(series.flush(graph));
        QVERIFY(series.isRecordPlotted());
        QCOMPARE(series.committedCount(), 5);
        QCOMPARE(valuesOf(series.rawSamples()), (QVector<double>{3, 1, 4, 1, 5}));
        QCOMPARE(keysOf(series.samples()), (QVector<double>{0, 1, 2, 3, 4}));
        // Compares shared pointers: the series must hand back the very container the graph uses,
        // not an equal copy.
        QCOMPARE(series.buildGraphData(), graph->data());
        QCOMPARE(series.maxKey(), 4.0);
        QCOMPARE(series.liveValueRange().upper, series.valueRange().upper);

        // A sample added by hand is kept apart, and the next rebuild shows it.
        series.addSample(Sample(5.0, 9.0));
        // The graph does not contain the added sample yet, so its points no longer hold the
        // complete record.
        QVERIFY(!series.isRecordPlotted());
        QCOMPARE(valuesOf(series.rawSamples()), (QVector<double>{3, 1, 4, 1, 5, 9}));
        graph->setData(series.buildGraphData());
        QCOMPARE(graph->data()->size(), 6);
        QCOMPARE((graph->data()->constEnd() - 1)->value, 9.0);

        // The next run starts in the same points again.
        series.clear();
        // The test does not empty the graph itself; clear has to do so through the shared points.
        QCOMPARE(graph->data()->size(), 0);
        feed(series, {2, 7});
        QVERIFY(series.flush(graph));
        QVERIFY(series.isRecordPlotted());
        QCOMPARE(valuesOf(series.rawSamples()), (QVector<double>{2, 7}));
        QCOMPARE(series.buildGraphData(), graph->data());
    }

    // With only incremental stages the points made piece by piece during the run are what
    // a complete pass makes, so the end of the run keeps them; a stage that is not
    // incremental makes the end of the run rebuild them.
    void runEndKeepsIncrementalPoints_data()
    {
        QTest::addColumn<QString>("stages");
        QTest::addColumn<bool>("kept");
        QTest::newRow("none") << "" << true;
        QTest::newRow("scale") << "s" << true;
        QTest::newRow("filter") << "f" << true;
        QTest::newRow("scale, filter") << "sf" << true;
        QTest::newRow("linearise") << "l" << false;
        QTest::newRow("filter, linearise") << "fl" << false;
    }
    void runEndKeepsIncrementalPoints()
    {
        QFETCH(QString, stages);
        QFETCH(bool, kept);
        QVector<double> values;
        // Whole numbers that repeat and step up and down, so that the linearise stage has
        // something to remove and holds to make.
        for (int i = 0; i < 12000; ++i)
            values << std::floor(50.0 * std::sin(i * 0.01)) + (i % 3);
        // Used for both series below, which get separate stage objects, so that the filter state
        // of one cannot affect the other.
        auto stagesOf = [&stages](PlotSeries& series) {
            for (QChar c : stages) {
                if (c == QLatin1Char('f'))
                    series.addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 10.0, 1000.0));
                else if (c == QLatin1Char('s'))
                    series.addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(3, 0.5, 1.0, 1.0));
                else
                    series.addPostProcessor(boost::make_shared<PlotLinearisePostProcessor>());
            }
        };
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        PlotSeries series;
        stagesOf(series);
        // The second round repeats the run after clear, with the container that the first round
        // left on the graph.
        for (int round = 0; round < 2; ++round) {
            series.clear();
            int start = 0;
            // The pieces add up to 12000 samples and range from a single one to more than a filter
            // block.
            for (int piece : {1, 999, 4000, 7000}) {
                feed(series, values.mid(start, piece), start);
                start += piece;
                QVERIFY(series.flush(graph));
            }
            // Taken before the build, to compare the graph's container with the one that comes
            // back.
            const QSharedPointer<QCPGraphDataContainer> live = graph->data();
            const QSharedPointer<QCPGraphDataContainer> end = series.buildGraphData();
            QCOMPARE(end == live, kept);
            // Puts the result on the graph as at a real end of run; a rebuilt container is then
            // the one the next round starts with.
            graph->setData(end);

            PlotSeries whole; // the same samples set at once: a complete pass
            stagesOf(whole);
            whole.setSamples(series.rawSamples());
            const QSharedPointer<QCPGraphDataContainer> reference = whole.buildGraphData();
            // The sizes must agree first, because the loop indexes both containers by the same
            // number.
            QCOMPARE(end->size(), reference->size());
            for (int i = 0; i < reference->size(); ++i) {
                const QCPGraphData& a = *(end->constBegin() + i);
                const QCPGraphData& b = *(reference->constBegin() + i);
                // An exact comparison, since keeping the live points is right only if they do not
                // differ at all.
                if (a.key != b.key || a.value != b.value)
                    QFAIL(qPrintable(QString("point %1: (%2, %3), complete pass (%4, %5)").arg(i)
                                         .arg(a.key).arg(a.value, 0, 'g', 17).arg(b.key).arg(b.value, 0, 'g', 17)));
            }
            QCOMPARE(series.maxKey(), whole.maxKey());
        }
    }

    // A piece that goes back in time is merged in key order, as QCustomPlot merges it; the
    // raw samples stay in the order they came, and the end of the run sorts them again.
    void pieceOutOfOrder()
    {
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        PlotSeries series;
        feed(series, {10, 11, 12, 13}, 0.0);
        series.flush(graph);
        // These keys are 1.5 and 2.5, between keys already plotted at 0 to 3.
        feed(series, {20, 21}, 1.5);
        series.flush(graph);
        QCOMPARE(valuesOf(series.rawSamples()), (QVector<double>{10, 11, 12, 13, 20, 21}));
        QVector<double> plotted;
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
            plotted << it->value;
        // In key order 0, 1, 1.5, 2, 2.5, 3 the new values land at the third and fifth places.
        QCOMPARE(plotted, (QVector<double>{10, 11, 20, 12, 21, 13}));
        const QSharedPointer<QCPGraphDataContainer> end = series.buildGraphData();
        QCOMPARE(end->size(), 6);
        QCOMPARE((end->constBegin() + 2)->key, 1.5);
        QCOMPARE(series.valueRange().upper, series.liveValueRange().upper);
    }

    // An attached series adds its channel to the stream and removes it on destruction. A stream
    // destroyed first must reset the series' pointer.
    void attachedSeries()
    {
        PlotDataStream stream;
        PlotSeries* series = new PlotSeries(&stream, 4, true);
        QCOMPARE(series->stream(), &stream);
        QVERIFY(stream.hasChannel(4));
        delete series;
        QVERIFY(!stream.hasChannel(4));

        PlotDataStream* gone = new PlotDataStream;
        PlotSeries survivor(gone, 2, false);
        delete gone;
        QCOMPARE(survivor.stream(), static_cast<PlotDataStream*>(nullptr));
        survivor.clear(); // must not touch the destroyed hub
    }

    // The range kept up to date by flush equals the range computed from scratch after every
    // flush, whatever the stages and the values, and in pieces of any size.
    void liveRange_data()
    {
        QTest::addColumn<QString>("stages");
        QTest::addColumn<QVector<double> >("values");
        QTest::addColumn<QVector<int> >("pieces");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Swings to both sides of zero, so both ends of the range move while the run goes on.
        QVector<double> wave;
        for (int i = 0; i < 300; ++i)
            wave << 100.0 * std::sin(i * 0.05) + (i % 7) - 40.0;
        // Climbs from -3 to 19 in steps of five equal samples and then falls back, which gives the
        // linearise stage flats, rises and drops.
        QVector<double> counter;
        for (int i = 0; i < 300; ++i)
            counter << double((i / 5) % 23) - 3.0;
        // Every eleventh value is replaced: NaN at 0, minus infinity at 11, plus infinity at 22
        // and so on, so the run even starts without a finite value.
        QVector<double> holes = wave;
        for (int i = 0; i < holes.size(); i += 11)
            holes[i] = (i % 3 == 0) ? nan : (i % 3 == 1 ? inf : -inf);
        const QVector<int> many = {1, 2, 7, 50, 1, 100, 139};
        const QVector<int> one = {300};
        // Starts with single samples, where a stage has seen too little to know whether a flat
        // stretch will go on.
        const QVector<int> singles = {1, 1, 1, 3, 294};

        QTest::newRow("plain") << "" << wave << many;
        QTest::newRow("plain, NaN and infinities") << "" << holes << many;
        QTest::newRow("only NaN") << "" << QVector<double>(20, nan) << QVector<int>{5, 15};
        QTest::newRow("only infinities") << "" << QVector<double>{inf, -inf, inf} << QVector<int>{1, 2};
        QTest::newRow("filter") << "f" << wave << many;
        QTest::newRow("filter, one piece") << "f" << wave << one;
        QTest::newRow("filter, NaN and infinities") << "f" << holes << many;
        QTest::newRow("high-pass") << "h" << wave << singles;
        QTest::newRow("scale, filter") << "sf" << wave << many;
        QTest::newRow("linearise") << "l" << counter << many;
        QTest::newRow("linearise, single samples") << "l" << counter << singles;
        // After the first sample each one is a drop, so the held values decide the range and not
        // the raw ones.
        QTest::newRow("linearise, falling") << "l" << QVector<double>{5, 4, 3, 2, 1, 0, -1}
                                          << QVector<int>{1, 1, 5};
        // A constant run keeps its last sample too, and that sample moves with each piece.
        QTest::newRow("linearise, constant") << "l" << QVector<double>(30, 2.5) << QVector<int>{1, 1, 28};
        QTest::newRow("linearise, NaN") << "l" << holes << many;
        QTest::newRow("linearise, scale") << "ls" << counter << many;
        QTest::newRow("scale, linearise") << "sl" << counter << singles;
        QTest::newRow("filter, linearise") << "fl" << wave << many;
        QTest::newRow("linearise, filter") << "lf" << counter << many;
        QTest::newRow("linearise twice") << "ll" << counter << many;
    }
    void liveRange()
    {
        QFETCH(QString, stages);
        QFETCH(QVector<double>, values);
        QFETCH(QVector<int>, pieces);
        PlotSeries series;
        // Differs from the built-in default, so rows without a finite value show that both paths
        // use the default that was set.
        series.setDefaultValueRange(-7.0, 7.0);
        for (QChar c : stages) {
            if (c == QLatin1Char('f'))
                series.addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(0, 10.0, 1000.0));
            else if (c == QLatin1Char('h'))
                series.addPostProcessor(boost::make_shared<TarsilFilterPostProcessor>(1, 10.0, 1000.0));
            else if (c == QLatin1Char('s'))
                series.addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(1, -2.0, 3.0, 1.0));
            else
                series.addPostProcessor(boost::make_shared<PlotLinearisePostProcessor>());
        }
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        // Compares without tolerance: both ways have to reach the same doubles. It is called after
        // each change to the series, with a word that says where a failure happened.
        auto check = [&series](const char* when) {
            const PlotSeries::Range live = series.liveValueRange();
            const PlotSeries::Range full = series.valueRange();
            QVERIFY2(live.valid == full.valid && live.lower == full.lower && live.upper == full.upper,
                     qPrintable(QString("%1: live %2..%3, full %4..%5").arg(when)
                                    .arg(live.lower, 0, 'g', 17).arg(live.upper, 0, 'g', 17)
                                    .arg(full.lower, 0, 'g', 17).arg(full.upper, 0, 'g', 17)));
        };
        check("empty");
        // The second round shows that clear also resets the live range and the stages' state.
        for (int round = 0; round < 2; ++round) {
            int start = 0;
            for (int piece : pieces) {
                feed(series, values.mid(start, piece), start);
                start += piece;
                QVERIFY(series.flush(graph));
                check("after a flush");
                // The check in the lambda returns only from the lambda when it fails, so the test
                // has to stop here itself.
                if (QTest::currentTestFailed())
                    return;
            }
            // Catches a row whose pieces do not cover its values.
            QCOMPARE(start, values.size());
            // The next run starts from nothing again.
            series.clear();
            graph->data()->clear();
            check("after clear");
        }
        // Replaces all samples without a flush, so the live range has to be brought up to date on
        // this path too.
        series.setSamples(samplesOf(values));
        check("after setSamples");
        // Far above the other values; a live range updated only by flush would miss it.
        series.addSample(Sample(1000.0, 1e6));
        check("after addSample");
    }
};

// QCustomPlot is a widget, so the tests need a full application object.
QTEST_MAIN(tst_PlotSeries)
#include "tst_PlotSeries.moc"
