// Reply decoding of the Quorin dispatchers: every read reply lands in its Document set, whoever
// sent the request; a warning decodes like a success, an error changes nothing; supply-state
// replies reach the state observers; the Generic state is converted with the block of the
// current polarity.
#include "QuorinFrontEndTestSupport.h"

#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinCalma_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinOndo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/generic/Tarsil_QuorinGeneric_Document.h"
#include "frontend/generic/Tarsil_QuorinGeneric_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "sim/FtdiSimTrioSupply.h"
#include "sim/FtdiSimWavoSupply.h"

#include <QtTest>

#include <boost/make_shared.hpp>

#include <functional>

using namespace QuorinFrontEndTestSupport;

namespace {

QByteArray hex(const char* text)
{
    // fromHex skips characters that are not hex digits instead of failing, so a typo in a reply
    // literal gives a shorter or shifted reply.
    return QByteArray::fromHex(text);
}

// The values of ids 0 .. count-1 of a value set, as text.
template <class Set>
QString snapshot(const Set& set, int count)
{
    // A value with no text form still gets its comma, so three ids can give "2,50," with an empty
    // last field. Expected strings must keep that trailing comma.
    QStringList values;
    for (int id = 0; id < count; ++id)
        values << set.value(id).toString();
    return values.join(QLatin1Char(','));
}

// Counts state-change notifications of a supply state.
template <class State>
class StateSpy : public QuorinIStateChangeObserver<State>
{
public:
    // Counts from the construction of the spy; nothing resets it, so a test that reuses a spy sees
    // the running total.
    int changes = 0;
    void stateChanged(const State&) override { ++changes; }
    // Nothing to clean up here: the tests remove the spy from the state themselves.
    void detached(State*) override {}
};

// Sends one request of the family with the command through a recording dispatcher and
// delivers the reply; returns the snapshot taken afterwards.
template <class Document, class Dispatcher>
QString decode(int command, const QByteArray& reply, DeviceResult::Kind kind,
               const std::function<QString(Document&)>& take, int* stateChanges = nullptr,
               const std::function<void(Document&)>& setUp = nullptr)
{
    // Each call starts from a new Document, so after an error the snapshot shows pure defaults and
    // nothing can leak from an earlier decoding.
    Document document;
    if (setUp)
        setUp(document);
    // decay strips the reference from the getter's return type, since the observer template is
    // instantiated on the plain state class.
    StateSpy<typename std::decay<decltype(document.getSupplyState())>::type> spy;
    document.getSupplyState().addStateChangeObserver(&spy);
    auto dispatcher = boost::make_shared<Recording<Dispatcher>>();
    dispatcher->setDocument(&document);
    // The command has to go out before the reply: the recorded request it leaves at index 0 is
    // what the reply is delivered against.
    dispatcher->sendCommand(command);
    deliverReply(dispatcher.get(), dispatcher->requests.at(0), reply, kind);
    if (stateChanges)
        *stateChanges = spy.changes;
    // The spy was declared after the Document and is destroyed before it, so without this removal
    // the state would be left holding a pointer to a dead observer.
    document.getSupplyState().removeStateChangeObserver(&spy);
    return take(document);
}

// Hides the Document and Dispatcher types of a family, so that rows of all families fit into one
// data column.
typedef std::function<QString(DeviceResult::Kind, int*)> Decoding;

} // namespace

// Qt Test stores column values through the meta-type system, which needs this declaration at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Decoding)

class tst_QuorinFrontEndReplies : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds this slot by its _data suffix, runs it first and then calls the test function
    // once per row.
    void repliesLandInTheDocument_data();
    void repliesLandInTheDocument();
    void genericStateUsesTheBlockOfThePolarity();
    void genericBlocksAndPolarityReplies();
    void voltageRepliesNobodyAsksForAreReported();
};

void tst_QuorinFrontEndReplies::repliesLandInTheDocument_data()
{
    QTest::addColumn<Decoding>("decoding");
    QTest::addColumn<QString>("decoded");  // after a success or warning
    QTest::addColumn<QString>("untouched"); // after an error: the Document's defaults
    // True for rows whose reply must notify the supply-state observer exactly once; the others
    // must not notify it at all.
    QTest::addColumn<bool>("stateReply");

    typedef Tarsil_QuorinAlto_Document AD;
    typedef Tarsil_QuorinAlto_RequestDispatcher AR;
    // The inner lambda captures by value because it runs after the data function has returned,
    // when references to the command, reply and reader would dangle.
    const auto alto = [](int command, const QByteArray& reply, std::function<QString(AD&)> take) {
        return Decoding([=](DeviceResult::Kind kind, int* changes) {
            return decode<AD, AR>(command, reply, kind, take, changes);
        });
    };
    QTest::newRow("alto pwm") << alto(0x44, hex("0119"), [](AD& d) { return snapshot(d.getPWM(), 2); })
                              << "0,25" << "2,50" << false;
    // The frequency travels low byte first: d0 07 00 00 is 0x07d0, which is 2000.
    QTest::newRow("alto pwm frequency")
        << alto(0x43, hex("d0070000"), [](AD& d) { return snapshot(d.getPWMFrequency(), 1); })
        << "2000" << "10000" << false;
    QTest::newRow("alto polarity") << alto(0x41, hex("01"), [](AD& d) { return snapshot(d.getPolarity(), 1); })
                                   << "1" << "0" << false;
    // Mostly one byte per value, but ids 4 and 5 take two, low byte first: 05 00 gives 5 and 81 01
    // gives 0x0181, or 385. The following 02 and 01 give 2 and true; the four zero bytes at the
    // end do not show in the snapshot.
    QTest::newRow("alto sampling")
        << alto(0x42, hex("0003010205008101020100000000"), [](AD& d) { return snapshot(d.getSampling(), 8); })
        << "0,3,1,2,5,385,2,true" << "0,1,0,0,1000,0,0,false" << false;
    // The reply is the block's own raw form, so this row is a round trip. Both values differ from
    // the defaults, otherwise a lost reply would pass unnoticed.
    QuorinDriver_Alto_UserData calibration;
    calibration.setVoltageGain(12.5);
    calibration.setCurrentOffset(3.0);
    QTest::newRow("alto calibration block")
        << alto(0x45, calibration.toRawData(), [](AD& d) {
               return QStringLiteral("%1,%2").arg(d.getUserData().voltageGain()).arg(d.getUserData().currentOffset());
           })
        << "12.5,3" << "10.56,0" << false;
    // Output on, raw voltage 1056 (100 V at the default gain 10.56 counts per volt).
    QTest::newRow("alto supply state")
        << alto(0x46, hex("0120040000"), [](AD& d) { return snapshot(d.getSupplyState(), 5); })
        << "1056,0,100,0,true" << "0,0,0,0,false" << true;

    typedef Tarsil_QuorinTrio_Document TD;
    typedef Tarsil_QuorinTrio_RequestDispatcher TR;
    const auto trio = [](int command, const QByteArray& reply, std::function<QString(TD&)> take) {
        return Decoding([=](DeviceResult::Kind kind, int* changes) {
            return decode<TD, TR>(command, reply, kind, take, changes);
        });
    };
    QTest::newRow("trio ranges") << trio(0x44, hex("010203"), [](TD& d) { return snapshot(d.getSampling(), 3); })
                                 << "1,2,3" << "0,0,0" << false;
    // The snapshot holds both PWM sets, so the row also proves that a reply for one leaves the
    // other at its defaults. The byte 05 comes out as 4 and true, while 02 in the next row comes
    // out as 2 and false.
    QTest::newRow("trio pwm 1") << trio(0x46, hex("050a"), [](TD& d) {
        return snapshot(d.getPWM1(), 3) + "|" + snapshot(d.getPWM2(), 3);
    }) << "4,10,true|2,50," << "2,50,|2,50," << false;
    QTest::newRow("trio pwm 2") << trio(0x47, hex("0214"), [](TD& d) {
        return snapshot(d.getPWM1(), 3) + "|" + snapshot(d.getPWM2(), 3);
    }) << "2,50,|2,20,false" << "2,50,|2,50," << false;
    QTest::newRow("trio pwm frequency")
        << trio(0x45, hex("88130000"), [](TD& d) { return snapshot(d.getPWMFrequency(), 1); })
        << "5000" << "10000" << false;
    // 05 stands alone, f4 01 is 0x01f4 or 500, and 01 02 is 0x0201 or 513.
    QTest::newRow("trio run measurement")
        << trio(0x4a, hex("05f4010102"), [](TD& d) { return snapshot(d.getRunMeasurement(), 3); })
        << "5,500,513" << "3,1000,0" << false;
    QTest::newRow("trio calibration block")
        << trio(0x48, FtdiSimTrioSupply::defaultCalibrationBlock(), [](TD& d) {
               // The factor 32768 * 10 scales the gain so that the default reads as 1; arg() then
               // prints six significant digits, which keeps the comparison free of rounding noise.
               return QStringLiteral("%1,%2").arg(d.getUserData().adcOffset(2, 0)).arg(d.getUserData().adcGain(0, 1) * 32768 * 10);
           })
        << "3,1.03333" << "0,1" << false;
    QTest::newRow("trio supply state")
        << trio(0x49, hex("0300001a001a001a0000"), [](TD& d) { return snapshot(d.getSupplyState(), 2); })
        << "3,0" << "0,0" << true;

    typedef Tarsil_QuorinWavo_Document WD;
    typedef Tarsil_QuorinWavo_RequestDispatcher WR;
    const auto wavo = [](int command, const QByteArray& reply, std::function<QString(WD&)> take) {
        return Decoding([=](DeviceResult::Kind kind, int* changes) {
            return decode<WD, WR>(command, reply, kind, take, changes);
        });
    };
    // The second value is signed: f6 ff is 0xfff6, read as -10. The four bytes after it, 10 27 00
    // 00, give 0x2710 or 10000.
    QTest::newRow("wavo supply state")
        << wavo(0x41, hex("01f6ff10270000"), [](WD& d) { return snapshot(d.getSupplyState(), 3); })
        << "1,-10,10000" << "0,0,0" << true;
    // The expected text comes from the same class built directly on the same block, so the row
    // checks that the block arrives intact in the Document, not the calibration arithmetic.
    QTest::newRow("wavo current calibration")
        << wavo(0x42, FtdiSimWavoSupply::defaultCalibrationBlock(),
                [](WD& d) { return d.getCurrentCalibration().toString(); })
        << QuorinDriver_Wavo_CurrentCalibration(FtdiSimWavoSupply::defaultCalibrationBlock()).toString()
        << "Current calibration invalid!" << false;

    typedef Tarsil_QuorinCalma_Document CD;
    typedef Tarsil_QuorinCalma_RequestDispatcher CR;
    QTest::newRow("calma supply state")
        << Decoding([](DeviceResult::Kind kind, int* changes) {
               // 60 ea 00 00 is 0xea60 or 60000 counts, which the state reports as 60, a factor of
               // 1000.
               return decode<CD, CR>(0x41, hex("60ea0000"), kind,
                                     [](CD& d) { return snapshot(d.getSupplyState(), 1); }, changes);
           })
        << "60" << "0" << true;
    typedef Tarsil_QuorinOndo_Document OD;
    typedef Tarsil_QuorinOndo_RequestDispatcher OR;
    QTest::newRow("ondo supply state")
        << Decoding([](DeviceResult::Kind kind, int* changes) {
               // 50 c3 is 0xc350 or 50000, reported as 50; the last byte 01 becomes true.
               return decode<OD, OR>(0x41, hex("50c301"), kind,
                                     [](OD& d) { return snapshot(d.getSupplyState(), 2); }, changes);
           })
        << "50,true" << "0,false" << true;
}

void tst_QuorinFrontEndReplies::repliesLandInTheDocument()
{
    QFETCH(Decoding, decoding);
    QFETCH(QString, decoded);
    QFETCH(QString, untouched);
    QFETCH(bool, stateReply);

    // Starts at a value no spy can report, so a decoding that failed to write its count would fail
    // the comparison below.
    int changes = -1;
    QCOMPARE(decoding(DeviceResult::Success, &changes), decoded);
    QCOMPARE(changes, stateReply ? 1 : 0);
    QCOMPARE(decoding(DeviceResult::Warning, &changes), decoded);
    // Same command and same bytes as before; only the result kind differs, so the defaults must
    // survive.
    QCOMPARE(decoding(DeviceResult::Error, &changes), untouched);
    QCOMPARE(changes, 0);
}

void tst_QuorinFrontEndReplies::genericStateUsesTheBlockOfThePolarity()
{
    ConnectedSupply supply(QStringLiteral("ZKah02501"));
    // Leaves the test on failure, before the connection is dereferenced below.
    QVERIFY(supply.connected);
    Tarsil_QuorinGeneric_Document document;
    // Must come before the gains are set, because setModel puts the calibration blocks back to the
    // model's defaults.
    document.setModel(supply.connection->productId());
    document.getPositiveUserData().setVoltageGain(10.0);
    document.getNegativeUserData().setVoltageGain(20.0);
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinGeneric_RequestDispatcher>>();
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(&document);
    StateSpy<QuorinDriver_Generic_SupplyState> spy;
    document.getSupplyState().addStateChangeObserver(&spy);

    const QByteArray reply = hex("01e803000000000001");
    // Drops the ninth byte, 01. The same eight bytes go to the dispatcher and to the reference
    // state, with e8 03 giving 0x03e8 or 1000 raw counts.
    const QByteArray state = reply.left(8);
    for (int polarity : {0, 1}) {
        // Set before the request and reply, as the conversion is expected to follow the polarity
        // then held by the Document. 0 selects the positive block, 1 the negative one.
        document.getPolarity().setValue(QuorinDriver_Generic_Polarity::Polarity, polarity);
        dispatcher->sendOperation(QuorinDriver_Generic_CommRequest::GetSupplyState);
        // Requests pile up over both passes, so the newest one has to be answered, not the first.
        deliverReply(dispatcher.get(), dispatcher->requests.last(), state);
        const QuorinDriver_Generic_UserData& block =
            polarity == 0 ? document.getPositiveUserData() : document.getNegativeUserData();
        QCOMPARE(document.getSupplyState().value(QuorinDriver_Generic_SupplyState::Voltage),
                 QuorinDriver_Generic_SupplyState(state, block).value(QuorinDriver_Generic_SupplyState::Voltage));
    }
    // 1000 counts: 100 V at 10 counts per volt, 50 V at 20.
    QCOMPARE(spy.changes, 2);
    // The raw count does not depend on the gain, so it is the same after either pass.
    QCOMPARE(document.getSupplyState().value(QuorinDriver_Generic_SupplyState::RawVoltage).toInt(), 1000);
    document.getSupplyState().removeStateChangeObserver(&spy);
}

void tst_QuorinFrontEndReplies::genericBlocksAndPolarityReplies()
{
    ConnectedSupply supply(QStringLiteral("ZKah02501"));
    QVERIFY(supply.connected);
    const DeviceProductId model = supply.connection->productId();
    Tarsil_QuorinGeneric_Document document;
    document.setModel(model);
    auto dispatcher = boost::make_shared<Recording<Tarsil_QuorinGeneric_RequestDispatcher>>();
    dispatcher->setConnection(supply.connection.get());
    dispatcher->setDocument(&document);

    // The two gains differ so that swapped blocks would show, and 2.5 and 7.5 are exact in binary,
    // so the round trip can be compared exactly.
    QuorinDriver_Generic_UserData positive(model), negative(model);
    positive.setCurrentGain(2.5);
    negative.setCurrentGain(7.5);
    typedef QuorinDriver_Generic_CommRequest R;
    // All three requests are outstanding before the first reply arrives; each reply must be
    // matched to its own request by its index in sending order.
    dispatcher->sendOperation(R::GetPositiveUserData);
    dispatcher->sendOperation(R::GetNegativeUserData);
    dispatcher->sendOperation(R::GetPolarity);
    deliverReply(dispatcher.get(), dispatcher->requests.at(0), positive.toRawData());
    deliverReply(dispatcher.get(), dispatcher->requests.at(1), negative.toRawData());
    deliverReply(dispatcher.get(), dispatcher->requests.at(2), hex("01"));
    QCOMPARE(document.getPositiveUserData().currentGain(), 2.5);
    QCOMPARE(document.getNegativeUserData().currentGain(), 7.5);
    QCOMPARE(document.getPolarity().value(0).toInt(), 1);
    // Compares addresses: with polarity 1 the active block must be the negative block itself, not
    // an equal copy.
    QCOMPARE(&document.activeUserData(), &document.getNegativeUserData());
    // A new connection restores the model's defaults.
    document.setModel(model);
    // Comparing raw data covers the whole block, including the gain of 7.5 that the reply had put
    // there.
    QCOMPARE(document.getNegativeUserData().toRawData(), QuorinDriver_Generic_UserData(model).toRawData());
}

void tst_QuorinFrontEndReplies::voltageRepliesNobodyAsksForAreReported()
{
    Tarsil_QuorinAlto_Document alto;
    auto altoDispatcher = boost::make_shared<Recording<Tarsil_QuorinAlto_RequestDispatcher>>();
    altoDispatcher->setDocument(&alto);
    altoDispatcher->sendCommand(0x40);
    // Has to be registered before the reply is delivered. Qt Test matches the text exactly and
    // fails the test if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"reply to 0x40 unexpected\" in Tarsil_QuorinAlto_RequestDispatcher::customEvent");
    deliverReply(altoDispatcher.get(), altoDispatcher->requests.at(0), QByteArray(10, '\0'));
    // The reply consists of zero bytes, so a decoded voltage would read 0; 10 shows that the
    // Document kept its value.
    QCOMPARE(alto.getVoltage().value(0).toInt(), 10);
}

// Supplies main(). The moc output is included after it because the Q_OBJECT class is defined in a
// source file, not in a header.
QTEST_MAIN(tst_QuorinFrontEndReplies)
#include "tst_QuorinFrontEndReplies.moc"
