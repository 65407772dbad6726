/*
 * Checks the adaptor that turns samples of several channels into one calculated series. It
 * registers with the stream for the channels named in its expression, queues what they deliver,
 * and evaluates once each of them has reported, passing the results on to a target client. Most
 * tests hand records straight to the adaptor; one goes through the stream with a small text
 * interpreter. The tests cover the channel tokens, integration and scaling, channels of different
 * length, expressions that do not compile, and what happens on reset and when the stream is
 * destroyed.
 */
#include "device/DevicePacketStreamEvent.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotExpression.h"
#include "plot/PlotSeries.h"
#include "plot/TarsilCalculationAdaptor.h"
#include "settings/TarsilCalculationSettings.h"

#include <QCoreApplication>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>

namespace {

// Stands in for the plot series as the adaptor's target. It gathers all results and counts the
// deliveries, so a test can see whether a cycle arrived in one piece.
class Collector : public PlotDataStream::IStreamClient
{
public:
    void newSamples(ChannelRecord& record) override { got += record.takeSamples(); ++batches; }
    void streamFinished() override { ++finishes; }
    void detachStream() override { detached = true; }
    QVector<Sample> samples() const override { return got; }
    QVector<Sample> got;
    int batches = 0, finishes = 0;
    bool detached = false;
};

// Only makes a channel present in the stream. It takes the samples out of the record and drops
// them.
class Client : public PlotDataStream::IStreamClient
{
public:
    void newSamples(ChannelRecord& record) override { record.takeSamples(); }
    void streamFinished() override {}
    void detachStream() override {}
    QVector<Sample> samples() const override { return {}; }
};

// Lets the stream start without an instrument; the test supplies the packet itself.
class NullDispatcher : public PlotDataStream::IUSBDispatcher
{
public:
    void start() override {}
    void requestStop() override {}
    void finished() override {}
};

// Packet: one byte channel id, then for that channel raw values as text "v/v/v"; keys
// start + index * 0.1, channel 16 keys shifted by 0.05.
class Interpreter : public PlotDataStream::IStreamInterpreter
{
public:
    void interpret(StreamData& out, double startTime, const QByteArray& packet) override
    {
        for (const QByteArray& part : packet.split(';')) {
            const QList<QByteArray> kv = part.split(':');
            const int ch = kv[0].toInt();
            QVector<double> xs, ys;
            const QList<QByteArray> values = kv[1].split('/');
            for (int i = 0; i < values.size(); ++i) {
                // Channel 16 gets keys half a step later, so a test can tell which channel's key a
                // result carries.
                xs << startTime + i * 0.1 + (ch == 16 ? 0.05 : 0.0);
                ys << values[i].toDouble();
            }
            out.setX(ch, xs);
            out.setY(ch, ys);
            // Set once for each channel part, so the last one decides; the packet used here has
            // two values for both channels.
            out.setEndTime(startTime + values.size() * 0.1);
        }
    }
};

// Operation 0 passes the value of the expression on, 1 integrates it. The result is then
// multiplied by the scaling and the offset is added.
TarsilCalculationSettings settings(const QString& expression, int operation = 0,
                                   double scaling = 1.0, double offset = 0.0)
{
    TarsilCalculationSettings s;
    s.setValue(TarsilCalculationSettings::Expression, expression);
    s.setValue(TarsilCalculationSettings::Operation, operation);
    s.presentation().setValue(TarsilDataPresentationSettings::YScaling, scaling);
    s.presentation().setValue(TarsilDataPresentationSettings::YOffset, offset);
    return s;
}

// Calls the adaptor directly, without the stream. An empty list still counts as the channel's
// report for the cycle, which cyclesMatchPerSample() relies on.
void deliver(TarsilCalculationAdaptor& adaptor, int channel, const QVector<double>& keys,
             const QVector<double>& values)
{
    ChannelRecord record(channel, false);
    record.append(keys, values);
    adaptor.newSamples(record);
}

QVector<double> ys(const QVector<Sample>& samples)
{
    QVector<double> v;
    for (const Sample& s : samples)
        v << s.y;
    return v;
}

QVector<double> xs(const QVector<Sample>& samples)
{
    QVector<double> v;
    for (const Sample& s : samples)
        v << s.x;
    return v;
}

} // namespace

class tst_TarsilCalculationAdaptor : public QObject
{
    Q_OBJECT
private slots:
    // Tokens carry the channel's bit value and become letters: #1, #2, #4, #8, #16 are a to e.
    // Channels are registered from the highest to the lowest, each once however often it is named.
    void registration_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QList<int>>("present"); // channels other clients serve
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<QList<int>>("registered");
        QTest::newRow("difference") << "#16 - #1" << QList<int>{} << "e - a" << QList<int>{16, 1};
        QTest::newRow("one of two") << "2*#2" << QList<int>{1, 2} << "2*b" << QList<int>{2};
        QTest::newRow("all five") << "#1+#2+#4+#8+#16" << QList<int>{} << "a+b+c+d+e"
                                  << QList<int>{16, 8, 4, 2, 1};
        QTest::newRow("repeated token") << "#4*#4" << QList<int>{} << "c*c" << QList<int>{4};
        // Without a token the adaptor still needs a channel to drive it, and takes 2 out of the
        // present 4 and 2. With no channel in the stream it registers none.
        QTest::newRow("no token follows the stream") << "x" << QList<int>{4, 2} << "x" << QList<int>{2};
        QTest::newRow("no token, no channel") << "x" << QList<int>{} << "x" << QList<int>{};
        // #3 is no channel, so the token stays in the text; badExpressions() shows that such an
        // expression is not valid.
        QTest::newRow("unknown token") << "#3 + #1" << QList<int>{} << "#3 + a" << QList<int>{1};
    }
    void registration()
    {
        QFETCH(QString, expression);
        QFETCH(QList<int>, present);
        QFETCH(QString, replaced);
        QFETCH(QList<int>, registered);
        PlotDataStream stream;
        Client other;
        for (int ch : present)
            stream.addClient(&other, ch, false);
        {
            auto target = boost::make_shared<Collector>();
            TarsilCalculationAdaptor adaptor(&stream, target, settings(expression), 0.1);
            QCOMPARE(adaptor.expressionText(), replaced);
            QCOMPARE(adaptor.usedChannelCount(), registered.size());
            // The other client goes first, so hasChannel() then reports the adaptor's
            // registrations alone.
            stream.removeClient(&other);
            for (int ch : {1, 2, 4, 8, 16})
                QCOMPARE(stream.hasChannel(ch), registered.contains(ch));
        }
        for (int ch : {1, 2, 4, 8, 16})
            QVERIFY(!stream.hasChannel(ch)); // the destructor unregistered every channel
    }

    // Through the hub: channel 16 is unwrapped, channel 1 is not, channel 16 was registered
    // first, so each result has the key of channel 1's sample.
    void differenceThroughTheHub()
    {
        PlotDataStream stream;
        // start() is used here, so the stream gets a dispatcher that does nothing.
        stream.setDispatcher(boost::make_shared<NullDispatcher>());
        stream.setInterpreter(boost::make_shared<Interpreter>());
        auto target = boost::make_shared<Collector>();
        TarsilCalculationAdaptor adaptor(&stream, target, settings("#16 - #1"), 0.1);
        stream.start(1);
        DevicePacketStreamEvent packet(0, "1:50000/50010;16:65535/65534", DeviceResult());
        // sendEvent() handles the packet before it returns, so the results can be checked right
        // away.
        QCoreApplication::sendEvent(&stream, &packet);
        // Unwrapped, 65535 and 65534 count as -1 and -2: -1 - 50000 is -50001 and -2 - 50010 is
        // -50012. Had channel 1 been unwrapped too, 50000 would have become -15536.
        QCOMPARE(ys(target->got), (QVector<double>{-50001, -50012}));
        QCOMPARE(xs(target->got), (QVector<double>{0.0, 0.1}));
        QCOMPARE(target->batches, 1);
    }

    void evaluation_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<int>("operation");
        QTest::addColumn<double>("scaling");
        QTest::addColumn<double>("offset");
        QTest::addColumn<QVector<double>>("expected");
        // #1 delivers 1..4 at keys 0..3 (with a client on channel 1 in the stream).
        QTest::newRow("integral of 2") << "2" << 1 << 1.0 << 0.0 << QVector<double>{0, 1, 2, 3};
        QTest::newRow("integral of #1") << "#1" << 1 << 1.0 << 0.0
                                        << QVector<double>{0, 0.75, 2.0, 3.75};
        QTest::newRow("scaled constant") << "1" << 0 << 2.0 << 1.0 << QVector<double>{3, 3, 3, 3};
        // x is the key of the sample: the products 1*0, 2*1, 3*2 and 4*3 are 0, 2, 6 and 12, then
        // doubled plus 1.
        QTest::newRow("scaled channel") << "#1 * x" << 0 << 2.0 << 1.0
                                        << QVector<double>{1, 5, 13, 25};
        QTest::newRow("scaled integral") << "#1" << 1 << 2.0 << 0.0
                                         << QVector<double>{0, 1.5, 4.0, 7.5};
        QTest::newRow("implicit multiplication") << "2#1" << 0 << 1.0 << 0.0
                                                 << QVector<double>{2, 4, 6, 8};
    }
    void evaluation()
    {
        QFETCH(QString, expression);
        QFETCH(int, operation);
        QFETCH(double, scaling);
        QFETCH(double, offset);
        QFETCH(QVector<double>, expected);
        PlotDataStream stream;
        Client other;
        // Has to be there before the adaptor is built, because an expression without a token, such
        // as "2", picks its channel from those present.
        stream.addClient(&other, 1, false);
        auto target = boost::make_shared<Collector>();
        TarsilCalculationAdaptor adaptor(&stream, target,
                                         settings(expression, operation, scaling, offset), 0.5);
        QVERIFY(adaptor.isExpressionValid());
        deliver(adaptor, 1, {0, 1}, {1, 2});
        deliver(adaptor, 1, {2, 3}, {3, 4}); // the integral continues across cycles
        QCOMPARE(ys(target->got), expected);
        QCOMPARE(xs(target->got), (QVector<double>{0, 1, 2, 3}));
        stream.removeClient(&other);
    }

    // A cycle is as long as its longest channel. A shorter channel keeps its last value, and the
    // key comes from the last registered channel that still has a sample at that position.
    void unevenChannels()
    {
        PlotDataStream stream;
        auto target = boost::make_shared<Collector>();
        TarsilCalculationAdaptor adaptor(&stream, target, settings("#1 * 100 + #2"), 0.1);
        QVector<double> k10, v10, k7, v7;
        for (int i = 0; i < 10; ++i) {
            k10 << i;
            v10 << i;
        }
        for (int i = 0; i < 7; ++i) {
            k7 << 100 + i;
            v7 << i + 1;
        }
        deliver(adaptor, 2, k10, v10);
        QVERIFY(target->got.isEmpty()); // waits for channel 1
        deliver(adaptor, 1, k7, v7);
        QCOMPARE(target->got.size(), 10);
        // Position 6 is the last with samples of both: 7 * 100 + 6. From position 7 on, the 700
        // stays and only channel 2 moves.
        QCOMPARE(target->got[6].y, 706.0);
        QCOMPARE(target->got[7].y, 707.0); // channel 1 keeps its seventh value
        QCOMPARE(target->got[9].y, 709.0);
        QCOMPARE(target->got[6].x, 106.0); // key of channel 1 (registered after channel 2)
        QCOMPARE(target->got[7].x, 7.0);   // channel 1 ran out: key of channel 2

        // Every queue is empty after a cycle: the next cycle starts afresh.
        deliver(adaptor, 1, {200}, {3});
        deliver(adaptor, 2, {300}, {4});
        QCOMPARE(target->got.size(), 11);
        QCOMPARE(target->got[10].y, 304.0);
    }

    // A whole cycle evaluated at once gives what evaluating position by position gives: the
    // same values (bit for bit), keys, repeated last values of a short channel and held
    // values of a channel without samples, cycle after cycle.
    void cyclesMatchPerSample_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<double>("scaling");
        QTest::addColumn<double>("offset");
        QTest::newRow("three channels and x") << "#16 - #1 * x + if(#4 > 0, #4, -#4)" << 2.0 << -1.0;
        QTest::newRow("logic and functions") << "(#1 xor #4) + max(#16, #1, #4) + sgn(#16)" << 2.0 << -1.0;
        QTest::newRow("does not compile") << "#1 +* #16 + #4" << 2.0 << -1.0;
        // Negative zeros and NaNs from the expression, unscaled.
        QTest::newRow("signed zeros") << "#1 * #4 * #16 * 0" << 1.0 << 0.0;
        QTest::newRow("signed zeros, offset -0") << "#1 * #4 * #16 * 0" << 1.0 << -0.0;
    }
    void cyclesMatchPerSample()
    {
        QFETCH(QString, expression);
        QFETCH(double, scaling);
        QFETCH(double, offset);
        PlotDataStream stream;
        auto target = boost::make_shared<Collector>();
        TarsilCalculationAdaptor adaptor(&stream, target, settings(expression, 0, scaling, offset), 0.1);
        QCOMPARE(adaptor.usedChannelCount(), 3);

        // The reference: the same expression evaluated sample position by sample position.
        double v[5] = {0, 0, 0, 0, 0}; // channels 1, 4, 16 are a, c, e
        double key = 0.0;
        PlotExpression reference;
        const char* names[5] = {"a", "b", "c", "d", "e"};
        for (int i = 0; i < 5; ++i)
            reference.defineVariable(QLatin1String(names[i]), &v[i]);
        reference.defineVariable(QStringLiteral("x"), &key);
        // The text with the letters already in place is compiled. The result is not checked,
        // because one row is meant to fail here.
        reference.compile(adaptor.expressionText());
        QVector<Sample> expected;
        int negativeZeros = 0;

        const double special[] = {0.0, -0.0, qQNaN(), qInf(), -1.0, 2.5};
        // Channel order of registration: 16, 4, 1; per cycle the number of samples of each.
        const int lengths[][3] = {{5, 5, 5}, {3, 8, 1}, {0, 4, 2}, {6, 0, 0}, {300, 299, 301}};
        int serial = 0;
        for (const auto& cycle : lengths) {
            QVector<QVector<Sample> > delivered(3);
            const int channels[3] = {16, 4, 1};
            const int variables[3] = {4, 2, 0};
            for (int c = 0; c < 3; ++c) {
                QVector<double> keys, values;
                for (int i = 0; i < cycle[c]; ++i) {
                    ++serial;
                    keys << serial * 0.5;
                    // Every seventh value is a special one. As 7 and 6 have no common factor,
                    // serial % 6 runs through all six: 7 picks -0.0, 14 the NaN, 21 infinity, and
                    // so on.
                    values << (serial % 7 == 0 ? special[serial % 6] : std::sin(serial) * 10.0);
                    delivered[c].append(Sample(keys.last(), values.last()));
                }
                deliver(adaptor, channels[c], keys, values);
            }
            const int count = qMax(cycle[0], qMax(cycle[1], cycle[2]));
            for (int j = 0; j < count; ++j) {
                for (int c = 0; c < 3; ++c) {
                    // Where a channel has run out, v keeps its last value, even one from an
                    // earlier cycle. Channel 1 comes last, so its key wins wherever it has a
                    // sample.
                    if (j < delivered[c].size()) {
                        v[variables[c]] = delivered[c][j].y;
                        key = delivered[c][j].x;
                    }
                }
                // The target's record adds its start offset 0 to each value.
                const double raw = reference.evaluate();
                const double value = scaling * raw + offset;
                negativeZeros += raw == 0.0 && std::signbit(raw);
                // Adding 0.0 turns a -0.0 into +0.0, as the record does. Without it the comparison
                // by bits below would fail in the signed-zero rows.
                expected.append(Sample(key, value + 0.0));
            }
        }
        if (scaling == 1.0)
            QVERIFY(negativeZeros > 0); // the rows meant for them do give some
        QCOMPARE(target->got.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const double got = target->got[i].y, want = expected[i].y;
            // memcmp tells -0.0 from 0.0, which == does not. NaNs are compared as a class, since
            // their bits may differ.
            QVERIFY2((std::isnan(got) && std::isnan(want)) || std::memcmp(&got, &want, sizeof got) == 0,
                     qPrintable(QString("position %1: %2 instead of %3").arg(i).arg(got).arg(want)));
            QCOMPARE(target->got[i].x, expected[i].x);
        }
    }

    void badExpressions_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::newRow("syntax") << "#1 +* 2";
        QTest::newRow("undefined token") << "#3 + #1";
        QTest::newRow("unknown function") << "foo(#1)";
    }
    // An expression that does not compile still yields one result for each sample, but with the
    // value NaN, so keys and sample counts stay intact.
    void badExpressions()
    {
        QFETCH(QString, expression);
        PlotDataStream stream;
        auto series = boost::make_shared<PlotSeries>();
        series->setDefaultValueRange(-7, 7);
        TarsilCalculationAdaptor adaptor(&stream, series, settings(expression), 0.1);
        QVERIFY(!adaptor.isExpressionValid());
        // In every row channel 1 is the only one registered, so a single delivery completes the
        // cycle.
        deliver(adaptor, 1, {0, 1, 2}, {1, 2, 3});
        QVERIFY(series->flush(nullptr));
        const QVector<Sample> out = series->rawSamples();
        QCOMPARE(out.size(), 3);
        for (const Sample& s : out)
            QVERIFY(std::isnan(s.y));
        // NaNs must not affect the value range, which stays at the default set above.
        QCOMPARE(series->valueRange().lower, -7.0);
        // The adaptor's samples() answers with the samples of its target.
        QCOMPARE(adaptor.samples().size(), 3);
    }

    void resetAndLifecycle()
    {
        // On the heap, so that it can be destroyed while the adaptor still exists.
        PlotDataStream* stream = new PlotDataStream;
        auto target = boost::make_shared<Collector>();
        TarsilCalculationAdaptor adaptor(stream, target, settings("#1 + #2", 1), 1.0);
        deliver(adaptor, 1, {0, 1}, {1, 1});
        deliver(adaptor, 2, {0, 1}, {1, 1});
        // The sum is 2 at both positions, so with an interval of 1.0 the integral goes from 0 to
        // 2.
        QCOMPARE(ys(target->got), (QVector<double>{0, 2}));
        deliver(adaptor, 1, {2}, {5}); // half a cycle, dropped by reset
        adaptor.reset();
        deliver(adaptor, 1, {0}, {2});
        deliver(adaptor, 2, {0}, {2});
        // Had the dropped 5 stayed queued, or the integral gone on, the last result would not be 0
        // at key 0.
        QCOMPARE(target->got.last().y, 0.0); // the integral restarted
        QCOMPARE(target->got.last().x, 0.0);

        adaptor.streamFinished();
        QCOMPARE(target->finishes, 1);
        // Destroying the stream detaches the adaptor, which passes the call on to its target.
        delete stream;
        QVERIFY(target->detached);
        // The adaptor's destructor must not touch the destroyed hub (checked by ASan/valgrind
        // builds; here it simply must not crash).
    }
};

QTEST_MAIN(tst_TarsilCalculationAdaptor)
#include "tst_TarsilCalculationAdaptor.moc"
