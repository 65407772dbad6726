/*
 * Feeds text packets through a real PlotDataStream and checks what a PlotNumberWidget shows as the
 * mean of a run. Hub joins the stream to a dispatcher that does nothing and an interpreter that
 * turns packet text into samples, so a test starts a run and sends the packets itself. The packet
 * with the end mark closes the run. A last test destroys widget and stream in either order.
 */
#include "device/DevicePacketStreamEvent.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotNumberWidget.h"
#include "plot/PlotScaleOffsetStaticPostProcessor.h"

#include <QCoreApplication>
#include <QtTest>

#include <boost/make_shared.hpp>

namespace {

// Does nothing on start or stop, so data reaches the stream only through Hub::send.
class NullDispatcher : public PlotDataStream::IUSBDispatcher
{
public:
    void start() override {}
    void requestStop() override {}
    void finished() override {}
};

// Packet text: values of channel 1 separated by "/", then "e" to end the run.
class Interpreter : public PlotDataStream::IStreamInterpreter
{
public:
    // "1/2/4,e" gives samples at startTime, +0.1 and +0.2, an end time of +0.3 and the end flag.
    // ",e" ends the run without samples.
    void interpret(StreamData& out, double startTime, const QByteArray& packet) override
    {
        QList<QByteArray> parts = packet.split(',');
        if (parts.last() == "e") {
            out.setEnd(true);
            parts.removeLast();
        }
        // The list is empty when the packet was just "e"; testing that first keeps first() valid.
        if (parts.isEmpty() || parts.first().isEmpty())
            return;
        QVector<double> xs, ys;
        for (const QByteArray& v : parts.first().split('/')) {
            xs << startTime + xs.size() * 0.1;
            ys << v.toDouble();
        }
        out.setX(1, xs);
        out.setY(1, ys);
        out.setEndTime(startTime + xs.size() * 0.1);
    }
};

struct Hub
{
    Hub()
    {
        stream.setDispatcher(boost::make_shared<NullDispatcher>());
        stream.setInterpreter(boost::make_shared<Interpreter>());
    }
    void send(const QByteArray& packet)
    {
        // sendEvent delivers before it returns, so the event can live on the stack and the effect
        // can be checked right after the call.
        DevicePacketStreamEvent event(0, packet, DeviceResult());
        QCoreApplication::sendEvent(&stream, &event);
    }
    PlotDataStream stream;
};

} // namespace

class tst_PlotNumberWidget : public QObject
{
    Q_OBJECT
private slots:
    void meanPerRun_data()
    {
        QTest::addColumn<QList<QByteArray>>("packets");
        QTest::addColumn<int>("precision");
        QTest::addColumn<bool>("scaled");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one packet") << QList<QByteArray>{"1/2/4,e"} << 3 << false << "2.333";
        // The mean covers the run, 7/3 = 2.333; averaging the packet means would give (1.5 + 4) /
        // 2 = 2.75.
        QTest::newRow("two packets") << QList<QByteArray>{"1/2", "4,e"} << 3 << false << "2.333";
        // 1 and 3 become 2 * 1 + 1 = 3 and 2 * 3 + 1 = 7, with mean 5.
        QTest::newRow("scale and offset") << QList<QByteArray>{"1/3,e"} << 1 << true << "5.0";
        QTest::newRow("no samples") << QList<QByteArray>{",e"} << 2 << false << "nan";
        // A mean that rounds to zero is shown without a sign; other negative means keep it.
        QTest::newRow("negative rounding to zero") << QList<QByteArray>{"-0.0001/0,e"} << 3 << false << "0.000";
        QTest::newRow("negative to zero decimals") << QList<QByteArray>{"-0.4,e"} << 0 << false << "0";
        QTest::newRow("negative") << QList<QByteArray>{"-0.001/-0.003,e"} << 3 << false << "-0.002";
    }
    void meanPerRun()
    {
        QFETCH(QList<QByteArray>, packets);
        QFETCH(int, precision);
        QFETCH(bool, scaled);
        QFETCH(QString, shown);
        Hub hub;
        PlotNumberWidget display(nullptr, precision + 5, precision, &hub.stream, 1, false);
        QCOMPARE(display.digitCount(), precision + 5);
        if (scaled)
            display.addPostProcessor(boost::make_shared<PlotScaleOffsetStaticPostProcessor>(1, 2.0, 1.0, 1.0));
        hub.stream.start(1);
        for (const QByteArray& p : packets)
            hub.send(p);
        // The end mark alone has to bring the stream to state 0; the test does not call stop.
        QCOMPARE(hub.stream.state(), 0);
        QCOMPARE(display.text(), shown);
        // value() gives the rounded number on display, 2.333 and not 7/3.
        if (shown != "nan")
            QCOMPARE(display.value(), shown.toDouble());

        // The next run starts from zero.
        hub.stream.start(1);
        hub.send("10,e");
        // 10 becomes 2 * 10 + 1 = 21 when scaled; samples left from the first run would shift the
        // mean.
        QCOMPARE(display.text(), QString::number(scaled ? 21.0 : 10.0, 'f', precision));
    }

    void stopBeforeFirstPacket()
    {
        Hub hub;
        PlotNumberWidget display(nullptr, 8, 3, &hub.stream, 1, false);
        hub.stream.start(1);
        hub.stream.stop();
        QCOMPARE(display.text(), QString("nan"));
    }

    // The widget registers its channel with the stream and removes it when destroyed. If the
    // stream goes first, the widget's pointer to it must become null.
    void lifecycle()
    {
        PlotDataStream* stream = new PlotDataStream;
        PlotNumberWidget* display = new PlotNumberWidget(nullptr, 6, 1, stream, 2, true);
        QVERIFY(stream->hasChannel(2));
        delete display;
        QVERIFY(!stream->hasChannel(2));

        display = new PlotNumberWidget(nullptr, 6, 1, stream, 2, true);
        delete stream;
        QCOMPARE(display->stream(), static_cast<PlotDataStream*>(nullptr));
        delete display; // must not touch the destroyed hub
    }
};

// Widgets need a full application object, not just a core one.
QTEST_MAIN(tst_PlotNumberWidget)
#include "tst_PlotNumberWidget.moc"
