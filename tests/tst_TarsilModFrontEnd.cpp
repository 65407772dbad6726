// The Tarsil Mod front-end without widgets: what the Document and the dispatcher send, how the
// replies land in the Document, and the stream interpreter's decoding of readings, flags and
// malformed packets.
#include "FrontEndTestSupport.h"

#include "frontend/mod/Tarsil_Mod_Document.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"

#include "sim/FtdiSimTarsilModStreamer.h"

#include <QtTest>

#include <boost/make_shared.hpp>

using namespace FrontEndTestSupport;

namespace {

// Drives the document, dispatcher and stream interpreter with recorded requests and hand-made
// packets. In the dispatcher tests, an operation on the document or dispatcher adds to the
// recorded lists, deliverReply() answers one of those requests, and the test reads the outcome
// from the document. In the interpreter tests, reading() builds a packet, interpret() decodes it,
// and an Observer keeps what it was told while StreamData shows whether the stream ended. The
// dispatcher tests share the document and dispatcher made by init(), whereas the interpreter tests
// build their own objects.
typedef Recording<Tarsil_Mod_RequestDispatcher> RecordingDispatcher;

// One notification, kept by value so that it can be examined after interpret() has returned.
struct Call
{
    // Voltage by channel number, 0 to 12 for a complete packet.
    QMap<int, double> reading;
    bool supplyOn;
};

// Records notifications and can unregister itself from inside one, which exercises a change to the
// observer list while it is being walked.
class Observer : public Tarsil_Mod_StreamInterpreter::IResultObserver
{
public:
    void newResult(const QMap<int, double>& reading, bool supplyOn) override
    {
        calls << Call{reading, supplyOn};
        // The call is recorded first, so the notification that triggers the removal still counts.
        if (removeSelf && interpreter)
            interpreter->removeResultObserver(this);
    }
    void interpreterDestroyed(Tarsil_Mod_StreamInterpreter* gone) override { destroyedBy = gone; }

    QList<Call> calls;
    bool removeSelf = false;
    Tarsil_Mod_StreamInterpreter* interpreter = nullptr;
    // Set when the interpreter is destroyed while this observer is registered. Only compare it
    // with null: the object it points to is gone by the time a test looks.
    Tarsil_Mod_StreamInterpreter* destroyedBy = nullptr;
};

// Builds a complete 27-byte packet: one status byte, then 13 channels of two bytes. Channel 0 is
// the caller's, and channel i holds i * 1000, up to 12000, so a mixed-up channel shows.
QByteArray reading(quint8 status, qint16 channel0 = 0)
{
    qint16 raw[13] = {};
    raw[0] = channel0;
    for (int i = 1; i < 13; ++i)
        raw[i] = qint16(i * 1000);
    QByteArray packet = FtdiSimTarsilModStreamer::readingPacket(raw, false);
    // The status byte comes first; overwriting it lets a test choose any bit pattern, whatever the
    // simulator would have set.
    packet[0] = char(status);
    return packet;
}

} // namespace

class tst_TarsilModFrontEnd : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandsOfEachOperation();
    void repliesDecodeIntoTheDocument();
    void errorReplyChangesNothing();

    void conversionOfChannelZero_data();
    void conversionOfChannelZero();
    void flagsAndObservers_data();
    void flagsAndObservers();
    void observerRegistration();
    void malformedPacketsKeepTheirFlags_data();
    void malformedPacketsKeepTheirFlags();

private:
    // Owns the document; the dispatcher is only given a plain pointer to it.
    std::unique_ptr<Tarsil_Mod_Document> m_document;
    boost::shared_ptr<RecordingDispatcher> m_dispatcher;
};

// Qt runs this before every test and every table row, so no pending request or changed property
// carries over. The names given here are the owner labels that later appear in the recorded
// strings.
void tst_TarsilModFrontEnd::init()
{
    m_document.reset(new Tarsil_Mod_Document);
    m_dispatcher = boost::make_shared<RecordingDispatcher>();
    m_dispatcher->setDocument(m_document.get());
    m_dispatcher->nameOwner(m_document.get(), "doc");
    m_dispatcher->nameOwner(m_dispatcher.get(), "disp");
    m_dispatcher->nameOwner(m_dispatcher->closeOwner(), "close");
}

void tst_TarsilModFrontEnd::cleanup()
{
    // The dispatcher goes first because it was given a plain pointer to the document.
    m_dispatcher.reset();
    m_document.reset();
}

void tst_TarsilModFrontEnd::commandsOfEachOperation()
{
    m_document->readAllFromDevice(m_dispatcher);
    m_document->readAllFromDevice(m_dispatcher); // still pending: not posted again
    // A recorded entry reads as the command in hex, the payload if there is one, and the owner's
    // label.
    QCOMPARE(m_dispatcher->sent, QStringList{"41 doc"});

    // Only the strings are cleared; the requests list keeps the read at index 0, which is why the
    // start is found at index 1 below.
    m_dispatcher->sent.clear();
    m_document->getSampling().setValue(Tarsil_Mod_DriverSampling::RunCode, 4);
    m_document->getSampling().setValue(Tarsil_Mod_DriverSampling::Flag, true);
    m_dispatcher->start();
    m_dispatcher->start(); // the first start is not answered yet
    // This call and the requestStop() after it leave a single "21 -" entry between them, which
    // carries none of the named owners.
    m_dispatcher->finished();
    m_dispatcher->requestStop();
    m_dispatcher->prepareForClose();
    // The close's stop is the close's own: it waits for its answer.
    QCOMPARE(m_dispatcher->sent, (QStringList{"20 04e80301 disp", "21 -", "21 close"}));

    // Once the start is answered, the next one goes out.
    deliverReply(m_dispatcher.get(), m_dispatcher->requests[1], QByteArray());
    m_dispatcher->start();
    QCOMPARE(m_dispatcher->sent.last(), QStringLiteral("20 04e80301 disp"));
}

void tst_TarsilModFrontEnd::repliesDecodeIntoTheDocument()
{
    int samplingNotes = 0;
    // Counts change notifications; the other two callbacks are empty because the interface
    // requires them.
    struct Counter : Tarsil_Mod_DriverSampling::IChangeObserver
    {
        int* count;
        void onChanged(int, const QVariant&) override { ++*count; }
        void onError(int, const QString&) override {}
        void onDetach(Properties<Tarsil_Mod_DriverSamplingTraits>*) override {}
    } counter;
    counter.count = &samplingNotes;
    m_document->getSampling().addObserver(&counter);

    m_dispatcher->send(Tarsil_Mod_RequestDispatcher::ReadSampling, QByteArray(), nullptr);
    // 07 is the run code, 34 12 is the count with its low byte first, giving 0x1234, and 01 is the
    // flag.
    deliverReply(m_dispatcher.get(), m_dispatcher->requests.last(), QByteArray::fromHex("07341201"));
    QCOMPARE(m_document->getSampling().value(Tarsil_Mod_DriverSampling::RunCode).toInt(), 7);
    QCOMPARE(m_document->getSampling().value(Tarsil_Mod_DriverSampling::Count).toInt(), 0x1234);
    QCOMPARE(m_document->getSampling().value(Tarsil_Mod_DriverSampling::Flag).toBool(), true);
    QVERIFY(samplingNotes >= 3); // every property told
    // The counter is local while the document lives until cleanup(), so it must be unregistered
    // before it goes out of scope.
    m_document->getSampling().removeObserver(&counter);

    // Board 0 comes last so that "No extension" has to replace an earlier name instead of merely
    // matching the default.
    const QList<QPair<int, QString>> boards = {{3, "Resistors"}, {5, "RC charge/discharge"},
                                               {7, "Wheatstone bridge"}, {9, "Unknown extension"},
                                               {0, "No extension"}};
    for (const auto& board : boards) {
        m_document->readAllFromDevice(m_dispatcher);
        // Each read must be answered before the next pass: a pending one would suppress the new
        // request, and last() would still be the old one.
        deliverReply(m_dispatcher.get(), m_dispatcher->requests.last(), QByteArray(1, char(board.first)));
        QCOMPARE(m_document->getExtension().value(Tarsil_Mod_DriverExtension::Type).toInt(), board.first);
        QCOMPARE(m_document->getExtension().value(Tarsil_Mod_DriverExtension::Name).toString(), board.second);
    }
}

void tst_TarsilModFrontEnd::errorReplyChangesNothing()
{
    m_document->readAllFromDevice(m_dispatcher);
    // The error reply carries a valid board code, 5, so a type that stays 0 shows the data was
    // ignored, not just missing.
    deliverReply(m_dispatcher.get(), m_dispatcher->requests.last(), QByteArray(1, char(5)),
                 DeviceResult::Error);
    QCOMPARE(m_document->getExtension().value(Tarsil_Mod_DriverExtension::Type).toInt(), 0);
    // The failed read no longer blocks the next one.
    m_document->readAllFromDevice(m_dispatcher);
    // Both reads were recorded, so an error also ends the pending state.
    QCOMPARE(m_dispatcher->sent.size(), 2);
}

void tst_TarsilModFrontEnd::conversionOfChannelZero_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("volts");
    QTest::newRow("lowest") << -32768 << -11.4;
    // One step below full scale: 32767 * 11.4 / 32768.
    QTest::newRow("highest") << 32767 << 11.399652099609375;
    QTest::newRow("zero") << 0 << 0.0;
}

void tst_TarsilModFrontEnd::conversionOfChannelZero()
{
    QFETCH(int, raw);
    QFETCH(double, volts);
    Observer observer; // outlives the interpreter, which tells it when it goes
    Tarsil_Mod_StreamInterpreter interpreter;
    interpreter.addResultObserver(&observer);
    StreamData out;
    interpreter.interpret(out, 0.0, reading(0, qint16(raw)));
    // QCOMPARE leaves the function on a mismatch, so the indexing below is reached only when there
    // is a call to look at.
    QCOMPARE(observer.calls.size(), 1);
    QCOMPARE(observer.calls[0].reading.size(), 13);
    QCOMPARE(observer.calls[0].reading.value(0), volts);
    // Channel 12 carries 12000 from reading(), about 4.175 V, which shows that the last channel
    // uses the same scale as channel 0.
    QCOMPARE(observer.calls[0].reading.value(12), 12000 * 11.4 / 32768.0);
    // Readings travel to the observers alone; nothing is added to the stream data.
    QVERIFY(out.isEmpty());
}

void tst_TarsilModFrontEnd::flagsAndObservers_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<int>("calls");
    QTest::addColumn<bool>("supplyOn");
    QTest::addColumn<bool>("end");
    QTest::newRow("supply on") << reading(0x02) << 1 << true << false;
    // A single status byte is a valid end marker without a reading, so no observer is called. Its
    // supplyOn value is a filler that the test does not compare.
    QTest::newRow("end alone") << QByteArray(1, char(0x01)) << 0 << false << true;
    QTest::newRow("reading that ends") << reading(0x03) << 1 << true << true;
    // 0xFC sets the six bits other than end (0x01) and supply (0x02); the reading is still
    // delivered with both flags off.
    QTest::newRow("other bits ignored") << reading(0xFC) << 1 << false << false;
}

void tst_TarsilModFrontEnd::flagsAndObservers()
{
    QFETCH(QByteArray, packet);
    QFETCH(int, calls);
    QFETCH(bool, supplyOn);
    QFETCH(bool, end);
    Observer observer; // outlives the interpreter, which tells it when it goes
    Tarsil_Mod_StreamInterpreter interpreter;
    interpreter.addResultObserver(&observer);
    StreamData out;
    interpreter.interpret(out, 3.0, packet);
    QCOMPARE(observer.calls.size(), calls);
    if (calls)
        QCOMPARE(observer.calls[0].supplyOn, supplyOn);
    QCOMPARE(out.isEnd(), end);
    QCOMPARE(out.isLoop(), false);
    QVERIFY(out.isEmpty());
}

void tst_TarsilModFrontEnd::observerRegistration()
{
    // Declared outside the inner block so that they are still alive when the interpreter is
    // destroyed at its end.
    Observer first, second, third;
    {
        Tarsil_Mod_StreamInterpreter interpreter;
        StreamData out;
        interpreter.interpret(out, 0.0, reading(0)); // no observer: decoded and dropped

        first.removeSelf = true;
        first.interpreter = &interpreter;
        interpreter.addResultObserver(&first);
        interpreter.addResultObserver(&second);
        // A second registration of the same observer must not double its calls.
        interpreter.addResultObserver(&second);
        interpreter.removeResultObserver(&third); // not registered: nothing changes
        interpreter.interpret(out, 0.0, reading(0));
        QCOMPARE(first.calls.size(), 1);
        QCOMPARE(second.calls.size(), 1); // once, and not skipped by the removal before it
        interpreter.interpret(out, 0.0, reading(0));
        QCOMPARE(first.calls.size(), 1);
        QCOMPARE(second.calls.size(), 2);
        // Added after the last packet, so the only thing it can hear about is the destruction.
        interpreter.addResultObserver(&third);
    }
    // The first observer had removed itself, so it is not told; the two still registered are.
    QCOMPARE(first.destroyedBy, nullptr);
    QVERIFY(second.destroyedBy != nullptr);
    QVERIFY(third.destroyedBy != nullptr);
}

// A packet of the wrong length gives no reading, yet its end bit still counts if there is a status
// byte to read it from.
void tst_TarsilModFrontEnd::malformedPacketsKeepTheirFlags_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("end");
    QTest::newRow("empty") << QByteArray() << false;
    // The explicit length is needed because the data contains a zero byte, where a plain string
    // would stop.
    QTest::newRow("two bytes") << QByteArray("\x01\x00", 2) << true;
    // A full packet has 27 bytes, so 25 drops the whole last channel and 26 in the next row cuts
    // it in half.
    QTest::newRow("one word short") << reading(0x01).left(25) << true;
    QTest::newRow("one byte short") << reading(0x00).left(26) << false;
    // Surplus bytes also void the reading: the length must match exactly, not just be sufficient.
    QTest::newRow("one byte long") << reading(0x03) + QByteArray(1, '\x7f') << true;
}

void tst_TarsilModFrontEnd::malformedPacketsKeepTheirFlags()
{
    QFETCH(QByteArray, packet);
    QFETCH(bool, end);
    Observer observer; // outlives the interpreter, which tells it when it goes
    Tarsil_Mod_StreamInterpreter interpreter;
    interpreter.addResultObserver(&observer);
    StreamData out;
    // Copy into an exactly sized buffer, so a read past the end is caught by the sanitizer.
    const QByteArray exact(packet.constData(), packet.size());
    interpreter.interpret(out, 0.0, exact);
    QCOMPARE(observer.calls.size(), 0);
    QCOMPARE(out.isEnd(), end);
    QVERIFY(out.isEmpty());
}

// Unlike the guiless variant, this creates a GUI-capable application object when the matching Qt
// modules are linked.
QTEST_MAIN(tst_TarsilModFrontEnd)
#include "tst_TarsilModFrontEnd.moc"
