// The Calma, Wavo and Ondo supplies: set-point payloads, state replies, the Wavo current
// calibration and sampling element, reply lengths, status texts and the state observers.
#include "DriverTestSupport.h"
#include "device/DevicePacketProtocol.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CommRequest.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Sampling.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Voltage.h"
#include "sim/FtdiSimCalmaSupply.h"
#include "sim/FtdiSimOndoSupply.h"
#include "sim/FtdiSimPacketLink.h"
#include "sim/FtdiSimWavoSupply.h"
#include "settings/XmlScriptResult.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace DriverTestSupport;

namespace {

// Builds a block by treating each list position as a value id, so {0, -5} sets ids 0 and 1 and
// every later id keeps its default. The wavo offset row depends on this: its bytes still end in
// e803 1027, the default amplitude and frequency. A reordering of the ids in a driver block
// therefore changes what the lists in this test mean.
template <class Block>
Block withValues(const QVariantList& values)
{
    Block block;
    for (int id = 0; id < values.size(); ++id) {
        // An invalid QVariant leaves a gap: that id keeps its default while later positions still
        // line up with their ids.
        if (values.at(id).isValid())
            block.setValue(id, values.at(id));
    }
    return block;
}

// Logs every callback so that a test can check both how often an observer was called and with
// what. Only value 0 is recorded for a change, which is enough to tell a decoded state from a
// default one in the replies used here.
template <class State>
class RecordingObserver : public State::IStateChangeObserver
{
public:
    void stateChanged(const State& state) override { changes << state.value(0); }
    // The pointer is kept for its address only. It arrives while the state is going away, so it
    // must not be dereferenced later.
    void detached(State* state) override { detachedFrom << state; }
    QVariantList changes;
    QList<State*> detachedFrom;
};

// Registers two observers (one of them twice) and a third that leaves again, assigns a decoded
// state and destroys it: each registered observer hears one change and one detach.
template <class State>
void checkStateObservers(const QByteArray& reply, const QVariant& firstValue)
{
    // The observers are declared outside the inner block so that they outlive the state, whose
    // destruction calls back into them. This also holds when a QCOMPARE fails and returns early
    // from inside the block.
    RecordingObserver<State> first, second, gone;
    // Remembers where the state lived, since the detach checks run after it has been destroyed.
    State* address = nullptr;
    {
        State state;
        address = &state;
        state.addStateChangeObserver(&first);
        state.addStateChangeObserver(&second);
        // The repeated registration must not count twice; otherwise the list compared below would
        // hold two changes instead of one.
        state.addStateChangeObserver(&first);
        state.addStateChangeObserver(&gone);
        state.removeStateChangeObserver(&gone);

        // The temporary brings the decoded values but no observers. The assignment must therefore
        // keep the observers registered on the target and notify them once, with the new values
        // already readable through value(0).
        state = State(reply);
        QCOMPARE(first.changes, QVariantList{firstValue});
        QCOMPARE(second.changes, QVariantList{firstValue});
        QVERIFY(gone.changes.isEmpty());

        // A copy has no observers of its own.
        State copy(state);
        // Changing the copy must stay silent for the observers of the original, so the count of
        // changes remains 1. The copy is also destroyed before the original and must not announce
        // a detach, which the exact one-entry lists below would reveal.
        copy = State();
        QCOMPARE(first.changes.size(), 1);
    }
    QCOMPARE(first.detachedFrom, QList<State*>{address});
    QCOMPARE(second.detachedFrom, QList<State*>{address});
    QVERIFY(gone.detachedFrom.isEmpty());
}

// Selects the driver under test. It travels through the data tables as int, because a QtTest
// column needs a type known to the meta-type system and this local enum is not registered.
enum Model { Calma, Wavo, Ondo };

// Creates the request class that belongs to a model, so that one test body can run against all
// three through their common base. The caller owns the result.
std::unique_ptr<QuorinDriverCommRequestBase> requestFor(int model, int command)
{
    switch (model) {
    case Calma:
        return std::unique_ptr<QuorinDriverCommRequestBase>(new QuorinDriver_Calma_CommRequest(command));
    case Wavo:
        return std::unique_ptr<QuorinDriverCommRequestBase>(new QuorinDriver_Wavo_CommRequest(command));
    // Ondo is handled as the default so that every path returns a request; any other number would
    // also yield an Ondo request.
    default:
        return std::unique_ptr<QuorinDriverCommRequestBase>(new QuorinDriver_Ondo_CommRequest(command));
    }
}

} // namespace

// QtTest runs the private slots as tests. A slot whose name ends in _data is not a test itself: it
// fills the table for the slot of the same name, which then runs once per row. The names of each
// pair must stay in step.
class tst_CalmaWavoOndoDrivers : public QObject
{
    Q_OBJECT
private slots:
    void payloads_data();
    void payloads();
    void stateReplies_data();
    void stateReplies();
    void currentCalibration_data();
    void currentCalibration();
    void samplingElement_data();
    void samplingElement();
    void stateObservers();
    void replyLengths_data();
    void replyLengths();
    void statusTexts_data();
    void statusTexts();
    void requestsCarryCommandAndPayload();
    void roundTripThroughSimulatedSupplies();
};

void tst_CalmaWavoOndoDrivers::payloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // Calma payload, little-endian: an unsigned 16-bit coarse voltage in mV, then a signed 32-bit
    // fine voltage in nV that is set in uV. For 12000 mV and -1.5 uV this gives 0x2ee0, sent as
    // e02e, and -1500, sent as 24faffff.
    QTest::newRow("calma default") << QuorinDriver_Calma_Voltage().toRawData() << hex("000000000000");
    QTest::newRow("calma 12000 mV, -1.5 uV")
        << withValues<QuorinDriver_Calma_Voltage>({12000, -1.5}).toRawData() << hex("e02e24faffff");
    QTest::newRow("calma 52000 mV, 2500 uV")
        << withValues<QuorinDriver_Calma_Voltage>({52000, 2500.0}).toRawData() << hex("20cba0252600");
    // -0.0019 uV is -1.9 nV. Truncation gives -1, all bits set, where rounding would give -2 and
    // end the comparison with feffffff.
    QTest::newRow("calma fine voltage truncated toward zero")
        << withValues<QuorinDriver_Calma_Voltage>({0, -0.0019}).toRawData() << hex("0000ffffffff");
    QTest::newRow("calma coarse above the field clamps")
        << withValues<QuorinDriver_Calma_Voltage>({70000, 0}).toRawData() << hex("ffff00000000");
    QTest::newRow("calma negative coarse clamps to 0")
        << withValues<QuorinDriver_Calma_Voltage>({-5, 0}).toRawData() << hex("000000000000");
    // -1e12 uV lies far below the signed 32-bit range, so the field takes the lowest value,
    // 0x80000000, which is 00000080 on the wire, instead of wrapping.
    QTest::newRow("calma fine beyond 32 bits clamps")
        << withValues<QuorinDriver_Calma_Voltage>({0, -1e12}).toRawData() << hex("000000000080");

    // Wavo payload, little-endian: a mode byte, a signed 32-bit offset in mV, an unsigned 16-bit
    // amplitude in mV and an unsigned 16-bit frequency in mHz. The default is therefore not all
    // zero: e803 is 1000 mV and 1027 is 10000 mHz, or 10 Hz.
    QTest::newRow("wavo default") << QuorinDriver_Wavo_Voltage().toRawData() << hex("0000000000e8031027");
    QTest::newRow("wavo offset -5 V")
        << withValues<QuorinDriver_Wavo_Voltage>({0, -5}).toRawData() << hex("0078ecffffe8031027");
    QTest::newRow("wavo triangle 40 V, 12.5 V, 50 Hz")
        << withValues<QuorinDriver_Wavo_Voltage>({1, 40.0, 12.5, 50.0}).toRawData()
        << hex("01409c0000d43050c3");
    // Shows the frequency scale at its low end: 0.1 Hz becomes 100 mHz, or 0x0064.
    QTest::newRow("wavo 0.1 Hz")
        << withValues<QuorinDriver_Wavo_Voltage>({1, 0, 0.0, 0.1}).toRawData()
        << hex("010000000000006400");
    // 70 V would be 70000 mV and 100 Hz would be 100000 mHz. Both exceed 65535, so each field
    // saturates at ffff.
    QTest::newRow("wavo amplitude and frequency beyond the field clamp")
        << withValues<QuorinDriver_Wavo_Voltage>({1, 0, 70.0, 100.0}).toRawData()
        << hex("0100000000ffffffff");
    QTest::newRow("wavo negative amplitude clamps to 0")
        << withValues<QuorinDriver_Wavo_Voltage>({1, 0, -1.0, 10.0}).toRawData()
        << hex("010000000000001027");

    // The sampling block is a single unsigned 16-bit count, little-endian: the default e803 is
    // 1000.
    QTest::newRow("wavo sampling default") << QuorinDriver_Wavo_Sampling().toRawData() << hex("e803");
    QTest::newRow("wavo sampling 50000")
        << withValues<QuorinDriver_Wavo_Sampling>({50000}).toRawData() << hex("50c3");

    // Ondo payload, little-endian: a mode byte, then offset in mV, amplitude in mV and frequency
    // in mHz, each an unsigned 16-bit field. Unlike the Wavo offset, this one is two bytes wide
    // and cannot be negative. The default frequency is 1000 mHz, or 1 Hz.
    QTest::newRow("ondo default") << QuorinDriver_Ondo_Voltage().toRawData() << hex("0000000000e803");
    QTest::newRow("ondo triangle 50 V, 25 V, 50 Hz")
        << withValues<QuorinDriver_Ondo_Voltage>({2, 50.0, 25.0, 50.0}).toRawData()
        << hex("0250c3a86150c3");
    QTest::newRow("ondo offset above 65.535 V clamps")
        << withValues<QuorinDriver_Ondo_Voltage>({1, 70.0, 0.0, 1.0}).toRawData()
        << hex("01ffff0000e803");
    QTest::newRow("ondo negative values clamp to 0")
        << withValues<QuorinDriver_Ondo_Voltage>({1, -1.0, -2.0, -3.0}).toRawData()
        << hex("01000000000000");
}

void tst_CalmaWavoOndoDrivers::payloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(payload.toHex(), expected.toHex());
}

void tst_CalmaWavoOndoDrivers::stateReplies_data()
{
    QTest::addColumn<QVariantList>("decoded");
    QTest::addColumn<QVariantList>("expected");

    // A Calma state is one unsigned 32-bit bus voltage in mV, little-endian, reported in volts:
    // 10270000 is 10000 mV, or 10.0.
    QTest::newRow("calma defaults") << valuesOf(QuorinDriver_Calma_SupplyState(), 1) << QVariantList{0};
    QTest::newRow("calma 10 V")
        << valuesOf(QuorinDriver_Calma_SupplyState(hex("10270000")), 1) << QVariantList{10.0};
    QTest::newRow("calma largest value is unsigned")
        << valuesOf(QuorinDriver_Calma_SupplyState(hex("ffffffff")), 1) << QVariantList{4294967.295};

    // A Wavo state holds an unscaled byte, a signed 16-bit raw current and a signed 32-bit
    // voltage, little-endian. The voltage stays in mV here, so 10 V reads as 10000, whereas the
    // Calma and Ondo bus voltages are converted to volts.
    QTest::newRow("wavo defaults") << valuesOf(QuorinDriver_Wavo_SupplyState(), 3) << QVariantList{0, 0, 0};
    QTest::newRow("wavo on, -10, 10 V")
        << valuesOf(QuorinDriver_Wavo_SupplyState(hex("01f6ff10270000")), 3)
        << QVariantList{1, -10, 10000};
    QTest::newRow("wavo negative voltage")
        << valuesOf(QuorinDriver_Wavo_SupplyState(hex("02ff7f78ecffff")), 3)
        << QVariantList{2, 32767, -5000};

    // An Ondo state is an unsigned 16-bit bus voltage in mV followed by an output byte: 8813 is
    // 5000 mV, or 5.0 V.
    QTest::newRow("ondo defaults") << valuesOf(QuorinDriver_Ondo_SupplyState(), 2) << QVariantList{0, false};
    QTest::newRow("ondo 5 V on")
        << valuesOf(QuorinDriver_Ondo_SupplyState(hex("881301")), 2) << QVariantList{5.0, true};
    QTest::newRow("ondo 5 V off")
        << valuesOf(QuorinDriver_Ondo_SupplyState(hex("881300")), 2) << QVariantList{5.0, false};
    QTest::newRow("ondo unsigned bus, any non-zero byte is on")
        << valuesOf(QuorinDriver_Ondo_SupplyState(hex("ffff80")), 2) << QVariantList{65.535, true};
}

void tst_CalmaWavoOndoDrivers::stateReplies()
{
    QFETCH(QVariantList, decoded);
    QFETCH(QVariantList, expected);
    // Checked first so that the loop cannot index past the end of the decoded list.
    QCOMPARE(decoded.size(), expected.size());
    for (int id = 0; id < expected.size(); ++id) {
        // The type of the expected value picks the comparison: doubles go through the tolerant
        // floating-point QCOMPARE, while ints and bools use QVariant equality.
        if (expected.at(id).type() == QVariant::Double)
            QCOMPARE(decoded.at(id).toDouble(), expected.at(id).toDouble());
        else
            QCOMPARE(decoded.at(id), expected.at(id));
    }
}

void tst_CalmaWavoOndoDrivers::currentCalibration_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("millivolts");
    QTest::addColumn<double>("current");

    // A 14-byte block made of two halves, each a marker byte (0x35 at offset 0, 0xc4 at offset 7)
    // followed by three signed 16-bit little-endian words. The w names used below give the byte
    // offset of a word: here w1 = -100, w3 = 0, w5 = 100, w8 = -2100, w10 = 0 and w12 = 2100.
    const QByteArray good = hex("359cff00006400c4ccf700003408");
    QByteArray secondMarker = good;
    secondMarker[7] = char(0xC5);
    QByteArray firstMarker = good;
    firstMarker[0] = char(0x36);

    // The current is (raw - k2 x volts - k3) x k1, with the voltage passed in mV. For this row:
    // (1100 - 2.5 x 40 - 0) x 10/11 = 909.09. The k1 shown as 0.909 is rounded for the text only;
    // the calculation uses the full value.
    QTest::newRow("measured block") << good << true << "k1 = 0.909, k2 = 2.500, k3 = 0.000" << 1100
                                    << 40000.0 << 909.0909090909091;
    QTest::newRow("measured block, no voltage") << good << true << "k1 = 0.909, k2 = 2.500, k3 = 0.000"
                                                << -550 << 0.0 << -500.0;
    // An invalid calibration returns a current of 0 whatever the inputs, so raw and voltage are
    // deliberately non-zero in this row.
    QTest::newRow("second marker wrong") << secondMarker << false << "Current calibration invalid!"
                                         << 1100 << 40000.0 << 0.0;
    QTest::newRow("first marker wrong") << firstMarker << false << "Current calibration invalid!"
                                        << 1100 << 40000.0 << 0.0;
    // w12 = w3 with k2 = 0 makes one divisor zero; so does w8 = w3.
    QTest::newRow("zero divisor from w12") << hex("35000000000000c4e803e8030000") << false
                                           << "Current calibration invalid!" << 1100 << 40000.0 << 0.0;
    QTest::newRow("zero divisor from w8") << hex("35000000000000c40000e803e803") << false
                                          << "Current calibration invalid!" << 1100 << 40000.0 << 0.0;
    QTest::newRow("all words zero") << hex("35000000000000c4000000000000") << false
                                    << "Current calibration invalid!" << 0 << 0.0 << 0.0;
    // The empty reply is a signal to the test body to use the default constructor; it is never
    // handed to the decoder.
    QTest::newRow("default") << QByteArray() << false << "Current calibration invalid!" << 5 << 1.0 << 0.0;
}

void tst_CalmaWavoOndoDrivers::currentCalibration()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    QFETCH(int, raw);
    QFETCH(double, millivolts);
    QFETCH(double, current);

    const QuorinDriver_Wavo_CurrentCalibration decoded =
        reply.isEmpty() ? QuorinDriver_Wavo_CurrentCalibration()
                        : QuorinDriver_Wavo_CurrentCalibration(reply);
    // The checks run on an assigned object, so the row also proves that assignment carries over
    // the validity and the coefficients.
    QuorinDriver_Wavo_CurrentCalibration assigned;
    assigned = decoded;
    QCOMPARE(assigned.isValid(), valid);
    QCOMPARE(assigned.toString(), text);
    const double result = assigned.currentFromRaw(raw, millivolts);
    // A zero divisor that slipped through would surface as infinity or NaN, and this check names
    // that case apart from a merely wrong number.
    QVERIFY(qIsFinite(result));
    QCOMPARE(result, current);
}

void tst_CalmaWavoOndoDrivers::samplingElement_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("messages");

    // 5000 is 0x1388, sent low byte first as 8813.
    QTest::newRow("5000") << "<sampling SampleCount=\"5000\"/>" << hex("8813") << QStringList();
    // A missing attribute is not an error: the default count of 1000 stays and no message is
    // added.
    QTest::newRow("no attribute") << "<sampling/>" << hex("e803") << QStringList();
    QTest::newRow("lowest") << "<sampling SampleCount=\"100\"/>" << hex("6400") << QStringList();
    // One above the upper limit. The value is rejected, not clamped: the default of 1000 is sent
    // and a message is reported.
    QTest::newRow("too many")
        << "<sampling SampleCount=\"50001\"/>" << hex("e803")
        << QStringList{"Attribute \"SampleCount=50001\" is out of range. Should be in the range [100 .. 50000]. (1)"};
    QTest::newRow("not a number")
        << "<sampling SampleCount=\"many\"/>" << hex("e803")
        << QStringList{"Attribute \"SampleCount=many\" is not defined correctly. Integer value is expected. (1)"};
}

void tst_CalmaWavoOndoDrivers::samplingElement()
{
    QFETCH(QString, xml);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, messages);

    QDomDocument document;
    QVERIFY(document.setContent(xml));
    XmlScriptResult result;
    // A message from an earlier element must survive, which shows that the constructor appends to
    // the list instead of replacing it.
    result.messages << "earlier message";
    const QuorinDriver_Wavo_Sampling sampling(document.documentElement(), result);
    QCOMPARE(sampling.toRawData().toHex(), expected.toHex());
    QCOMPARE(result.messages, QStringList{"earlier message"} + messages);
    // The ok flag drops only when this element adds a message; the entry placed in the list by
    // hand does not affect it.
    QCOMPARE(result.ok, messages.isEmpty());
}

void tst_CalmaWavoOndoDrivers::stateObservers()
{
    // The second argument is value 0 of the decoded reply: the bus voltage in volts for Calma and
    // Ondo, the leading byte for Wavo.
    checkStateObservers<QuorinDriver_Calma_SupplyState>(hex("10270000"), 10.0);
    checkStateObservers<QuorinDriver_Wavo_SupplyState>(hex("01f6ff10270000"), 1);
    checkStateObservers<QuorinDriver_Ondo_SupplyState>(hex("881301"), 5.0);
}

void tst_CalmaWavoOndoDrivers::replyLengths_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("length");

    // Commands that only send something expect 0 bytes back. The read commands match the blocks
    // they return: 6 bytes for the Calma set point and 4 for its state. A length of -1 marks a
    // command that the model does not know.
    QTest::newRow("calma 0x20") << int(Calma) << 0x20 << 0;
    QTest::newRow("calma 0x40") << int(Calma) << 0x40 << 6;
    QTest::newRow("calma 0x41") << int(Calma) << 0x41 << 4;
    QTest::newRow("calma 0x21 unknown") << int(Calma) << 0x21 << -1;
    QTest::newRow("calma 0x42 unknown") << int(Calma) << 0x42 << -1;
    for (int command = 0x20; command <= 0x25; ++command)
        QTest::addRow("wavo 0x%x", command) << int(Wavo) << command << 0;
    // 9 is the size of the Wavo set point, 7 that of its state (1 + 2 + 4) and 14 that of its
    // calibration block.
    QTest::newRow("wavo 0x40") << int(Wavo) << 0x40 << 9;
    QTest::newRow("wavo 0x41") << int(Wavo) << 0x41 << 7;
    QTest::newRow("wavo 0x42") << int(Wavo) << 0x42 << 14;
    QTest::newRow("wavo 0x26 unknown") << int(Wavo) << 0x26 << -1;
    QTest::newRow("wavo 0x43 unknown") << int(Wavo) << 0x43 << -1;
    for (int command = 0x20; command <= 0x22; ++command)
        QTest::addRow("ondo 0x%x", command) << int(Ondo) << command << 0;
    // 7 bytes for the Ondo set point (1 + 2 + 2 + 2) and 3 for its state (2 + 1).
    QTest::newRow("ondo 0x40") << int(Ondo) << 0x40 << 7;
    QTest::newRow("ondo 0x41") << int(Ondo) << 0x41 << 3;
    QTest::newRow("ondo 0x23 unknown") << int(Ondo) << 0x23 << -1;
}

void tst_CalmaWavoOndoDrivers::replyLengths()
{
    QFETCH(int, model);
    QFETCH(int, command);
    QFETCH(int, length);
    const auto request = requestFor(model, command);
    // An unknown command must log an assertion warning and still return 0. The expectation has to
    // be set before the call; QtTest fails the row if the message never arrives, so the warning is
    // required and not just tolerated.
    if (length < 0) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ASSERT: \"0\""));
        length = 0;
    }
    QCOMPARE(request->getExpectedReturnDataCount(), length);
}

void tst_CalmaWavoOndoDrivers::statusTexts_data()
{
    addStatusColumnsAndCommonRows();
    addCorruptedStatusRow(100, "100 has no text of its own");
    addCorruptedStatusRow(101);
    addCorruptedStatusRow(255);
}

void tst_CalmaWavoOndoDrivers::statusTexts()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // The status texts do not depend on the model, so each row is checked against all three.
    // Command 0x41 is used because each of them knows it.
    for (int model : {Calma, Wavo, Ondo}) {
        const DeviceResult result =
            requestFor(model, 0x41)->checkStatus(static_cast<unsigned char>(status));
        compareStatusResult(result, ok, message);
        // A failed comparison inside a helper returns only from that helper. Without this check
        // the loop would go on and report the same row for the next model.
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_CalmaWavoOndoDrivers::requestsCarryCommandAndPayload()
{
    for (int model : {Calma, Wavo, Ondo}) {
        // The set point must be created before the state request, with no other request in
        // between, because the next check expects consecutive ids.
        const auto setPoint = requestFor(model, 0x20);
        const auto state = requestFor(model, 0x41);
        QCOMPARE(state->id(), setPoint->id() + 1);
        QVERIFY(!setPoint->isRaw());
        QCOMPARE(setPoint->command(), char(0x20));
        QVERIFY(setPoint->payload().isEmpty());
        setPoint->setPayload(hex("0102"));
        QCOMPARE(setPoint->payload(), hex("0102"));
        // These requests do not support cloning: the result is a null pointer, so a caller must
        // test it before use.
        QVERIFY(!setPoint->clone());
        QVERIFY(!state->clone());
    }
}

void tst_CalmaWavoOndoDrivers::roundTripThroughSimulatedSupplies()
{
    FtdiSimPacketLink link;
    // The three models' command tables overlap; each part installs its own set in turn.
    const DeviceISocketPtr socket = link.openSocket();
    QVERIFY(socket);
    DevicePacketProtocol protocol;
    protocol.attach(socket);

    // The lambda captures this variable by reference. Assigning a new model later redirects every
    // following send() to that model's request class, so the assignment must come before the first
    // send of each part.
    int model = Calma;
    const auto send = [&protocol, &model](int command, const QByteArray& payload = QByteArray()) {
        // Ownership moves from the unique_ptr to a shared_ptr, which is what exchange() takes and
        // what lets the caller read the result and the reply afterwards.
        boost::shared_ptr<QuorinDriverCommRequestBase> request(requestFor(model, command).release());
        request->setPayload(payload);
        protocol.exchange(request);
        return request;
    };

    // Calma: a set point written and read back as bytes; the bus voltage decoded.
    const auto calma = FtdiSimCalmaSupply::install(*link.instrument);
    const QByteArray calmaSetPoint = withValues<QuorinDriver_Calma_Voltage>({12000, -1.5}).toRawData();
    QVERIFY(send(0x20, calmaSetPoint)->result().isOk());
    // The write is checked on the simulator itself before it is read back, so an error in one
    // direction cannot hide behind the same error in the other.
    QCOMPARE(calma->setPoint(), calmaSetPoint);
    QCOMPARE(send(0x40)->returnData(), calmaSetPoint);
    calma->setBusMillivolts(54321);
    auto read = send(0x41);
    QVERIFY(read->result().isOk());
    QCOMPARE(QuorinDriver_Calma_SupplyState(read->returnData())
                 .value(QuorinDriver_Calma_SupplyState::BusVoltage).toDouble(), 54.321);

    // Wavo: set point, output on, state and current calibration. A DC output: the state
    // reports its level (a triangle's value would depend on the moment of the read).
    model = Wavo;
    const auto wavo = FtdiSimWavoSupply::install(*link.instrument);
    // The first 0 selects the DC output, so the level is the -5 V offset; the amplitude and
    // frequency do not show up in the state below.
    QVERIFY(send(0x20, withValues<QuorinDriver_Wavo_Voltage>({0, -5, 2.0, 20.0}).toRawData())
                ->result().isOk());
    QVERIFY(send(0x22)->result().isOk());
    QVERIFY(wavo->outputOn());
    wavo->setRawCurrent(-550);
    read = send(0x41);
    QVERIFY(read->result().isOk());
    const QuorinDriver_Wavo_SupplyState wavoState(read->returnData());
    // The extra parentheses are needed: braces do not shield commas from the preprocessor, which
    // would otherwise split the list into several macro arguments.
    QCOMPARE(valuesOf(wavoState, 3), (QVariantList{1, -550, -5000}));
    read = send(0x42);
    QCOMPARE(read->returnData().size(), 14);
    const QuorinDriver_Wavo_CurrentCalibration calibration(read->returnData());
    QVERIFY(calibration.isValid());
    // (-550 - 2.5 x -5 - 0) x 10/11
    QCOMPARE(calibration.currentFromRaw(wavoState.value(QuorinDriver_Wavo_SupplyState::RawCurrent).toInt(),
                                        wavoState.value(QuorinDriver_Wavo_SupplyState::OutputVoltage).toDouble()),
             -537.5 * 909.0909090909091 / 1000.0);
    // The default sampling block carries 1000, which must reach the simulator as that count.
    QVERIFY(send(0x21, QuorinDriver_Wavo_Sampling().toRawData())->result().isOk());
    QCOMPARE(wavo->lastSampleCount(), 1000);
    QVERIFY(send(0x24)->result().isOk());
    QCOMPARE(wavo->calibrationRuns(), 1);
    // A payload the Wavo does not expect is not recognised.
    QCOMPARE(send(0x21, QByteArray(3, '\0'))->result().message(),
             QStringLiteral("Instruction was not recognised by target device"));

    // Ondo: set point, output switch and state.
    model = Ondo;
    const auto ondo = FtdiSimOndoSupply::install(*link.instrument);
    const QByteArray ondoSetPoint = withValues<QuorinDriver_Ondo_Voltage>({2, 50.0, 25.0, 50.0}).toRawData();
    QVERIFY(send(0x20, ondoSetPoint)->result().isOk());
    QCOMPARE(ondo->setPoint(), ondoSetPoint);
    // The same code means different things per model: on Ondo 0x21 switches the output on and 0x22
    // switches it off, whereas on Wavo 0x21 carries the sample count and 0x22 switches the output
    // on.
    QVERIFY(send(0x21)->result().isOk());
    read = send(0x41);
    QVERIFY(read->result().isOk());
    // The bus voltage is a reading from the simulator and not an echo of the 50 V offset that was
    // just written.
    QCOMPARE(valuesOf(QuorinDriver_Ondo_SupplyState(read->returnData()), 2), (QVariantList{52.0, true}));
    QVERIFY(send(0x22)->result().isOk());
    QVERIFY(!ondo->outputOn());
}

// Runs without a GUI application. The .moc include after it is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_CalmaWavoOndoDrivers)
#include "tst_CalmaWavoOndoDrivers.moc"
