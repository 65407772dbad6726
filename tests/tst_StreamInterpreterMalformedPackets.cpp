// Packets that break their family's format (empty, short, a length that does not match, data
// that is not whole blocks, nothing selected): the interpreters read nothing outside the
// packet, deliver no samples and keep the end and loop flags of a flag byte that is there, so
// the data stream still ends the run.
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "device/DevicePacketStreamEvent.h"
#include "plot/PlotDataStream.h"

#include <QCoreApplication>
#include <QtTest>

#include <boost/make_shared.hpp>

#include <memory>

namespace {

enum Family { TarsilI = 1, TarsilII = 2 };

class NullDispatcher : public PlotDataStream::IUSBDispatcher
{
public:
    void start() override {}
    void requestStop() override {}
    void finished() override { ++finishes; }
    int finishes = 0;
};

boost::shared_ptr<PlotDataStream::IStreamInterpreter> interpreter(int family, int mode, int sources)
{
    if (family == TarsilI) {
        auto result = boost::make_shared<Tarsil_I_StreamInterpreter>();
        Tarsil_I_DriverSampling sampling;
        sampling.setValue(Tarsil_I_DriverSampling::SampleSources, sources);
        result->configure(mode, sampling, Tarsil_I_DriverStopwatch(), Tarsil_I_DriverUserData());
        return result;
    }
    auto result = boost::make_shared<Tarsil_II_StreamInterpreter>();
    Tarsil_II_DriverSampling sampling;
    sampling.setValue(Tarsil_II_DriverSampling::SampleSources, sources);
    result->configure(mode, sampling, Tarsil_II_DriverStopwatch(), Tarsil_II_DriverUserData());
    return result;
}

// The packet in a heap block of exactly its size, so that a read past its end is caught.
struct ExactPacket
{
    explicit ExactPacket(const QByteArray& bytes)
        : storage(new char[std::max(1, int(bytes.size()))]), size(bytes.size())
    {
        std::copy(bytes.constBegin(), bytes.constEnd(), storage.get());
    }
    QByteArray view() const { return QByteArray::fromRawData(storage.get(), size); }
    std::unique_ptr<char[]> storage;
    int size;
};

} // namespace

class tst_StreamInterpreterMalformedPackets : public QObject
{
    Q_OBJECT
private slots:
    void malformedPacketsDeliverOnlyTheirFlags_data();
    void malformedPacketsDeliverOnlyTheirFlags();
};

void tst_StreamInterpreterMalformedPackets::malformedPacketsDeliverOnlyTheirFlags_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("sources");
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("end");
    QTest::addColumn<bool>("loop");

    auto row = [](const char* name, int family, int mode, int sources, const char* hex, bool end,
                  bool loop) {
        QTest::newRow(name) << family << mode << sources << QByteArray::fromHex(hex) << end << loop;
    };
    // Tarsil I: byte 0 the word count, byte 1 the end flag.
    row("I empty", TarsilI, 0, 3, "", false, false);
    row("I size byte only", TarsilI, 0, 3, "06", false, false);
    row("I fewer words than counted", TarsilI, 0, 3, "0301 0100 0200", true, false);
    row("I more words than counted", TarsilI, 0, 3, "0101 0100 0200", true, false);
    row("I odd byte count", TarsilI, 0, 1, "0101 01", true, false);
    row("I not whole blocks", TarsilI, 0, 3, "0301 0100 0200 0300", true, false);
    row("I no source selected", TarsilI, 0, 0, "0201 0100 0200", true, false);
    row("I no source, no words", TarsilI, 0, 0, "0001", true, false);
    row("I stopwatch, short", TarsilI, 1, 0, "0401 0100 0200 0300", true, false);
    row("I counted 255, sent 1", TarsilI, 1, 0, "ff00 0100", false, false);
    // Tarsil II: byte 0 the flag byte (0x01 end, 0x08 loop, 0x80 offsets).
    row("II empty", TarsilII, 0, 1, "", false, false);
    row("II offsets short", TarsilII, 0, 1, "81 00000000 000000", true, false);
    row("II offsets long", TarsilII, 0, 1, "89 00000000 00000000 00", true, true);
    row("II part of a block", TarsilII, 0, 1 | 64, "09 0100 0200 03", true, true);
    row("II odd data byte", TarsilII, 0, 1, "08 01", false, true);
    row("II no source selected", TarsilII, 0, 0, "01 0100", true, false);
    row("II stopwatch, short", TarsilII, 1, 0, "01 010203", true, false);
    row("II stopwatch, 5 bytes", TarsilII, 1, 0, "09 0102030405", true, true);
}

void tst_StreamInterpreterMalformedPackets::malformedPacketsDeliverOnlyTheirFlags()
{
    QFETCH(int, family);
    QFETCH(int, mode);
    QFETCH(int, sources);
    QFETCH(QByteArray, packet);
    QFETCH(bool, end);
    QFETCH(bool, loop);

    const auto decoder = interpreter(family, mode, sources);
    const ExactPacket exact(packet);
    StreamData out;
    decoder->interpret(out, 3.5, exact.view());
    QVERIFY(out.isEmpty());
    QCOMPARE(out.isEnd(), end);
    QCOMPARE(out.isLoop(), loop);
    QCOMPARE(out.endTime(), 3.5);
    if (family == TarsilII) {
        auto* tarsil2 = static_cast<Tarsil_II_StreamInterpreter*>(decoder.get());
        QCOMPARE(tarsil2->zeroADC1(), 0.0);
        QCOMPARE(tarsil2->zeroADC2(), 0.0);
    }

    // Through the data stream: a run ends on such a packet when its flags say so.
    PlotDataStream stream;
    auto dispatcher = boost::make_shared<NullDispatcher>();
    stream.setDispatcher(dispatcher);
    stream.setInterpreter(decoder);
    stream.start(1);
    DevicePacketStreamEvent event(0, packet, DeviceResult());
    QCoreApplication::sendEvent(&stream, &event);
    const int expected = !end ? PlotDataStream::Running
                              : loop ? PlotDataStream::LoopEnded : PlotDataStream::Idle;
    QCOMPARE(stream.state(), expected);
    QCOMPARE(dispatcher->finishes, end && !loop ? 1 : 0);
}

QTEST_MAIN(tst_StreamInterpreterMalformedPackets)
#include "tst_StreamInterpreterMalformedPackets.moc"
