// Generic supply parameter blocks, calibration blocks, model constants and command requests:
// golden byte vectors, reply decodes and the per-model command tables.
#include "DriverTestSupport.h"
#include "device/DevicePacketProtocol.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_Model.h"
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "sim/FtdiSimGenericCommands.h"
#include "sim/FtdiSimPacketLink.h"

#include <QtTest>

#include <cmath>

using namespace DriverTestSupport;

namespace {

// The two numbers together select a model: (19,1) has no polarity, (25,1) has two, and (8,1)
// stands for a product without a command table, whose calibration defaults equal those of a
// default-constructed block.
const DeviceProductId SinglePolarity(19, 1);
const DeviceProductId TwoPolarity(25, 1);
const DeviceProductId UnknownModel(8, 1);

// The alias also keeps the comma of the template arguments out of the metatype macro, which would
// otherwise split the type into two arguments.
typedef QMap<int, QVariant> Values;

// Works for any block with a value(int) lookup and checks just the properties listed in expected,
// so a row may leave out fields it does not care about. A failing check returns from this helper
// alone: the failure is recorded, but the calling test carries on with its next statement.
template <class Block>
void compareValues(const Block& block, const Values& expected)
{
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const QVariant actual = block.value(it.key());
        QVERIFY2(actual.isValid(), qPrintable(QStringLiteral("property %1 has no value").arg(it.key())));
        // Comparing as text lets an int literal in a table match whatever numeric type the block
        // stores. A bool still has to be a bool, because it prints as "true" rather than "1".
        QCOMPARE(actual.toString(), it.value().toString());
    }
}

// Records the notifications. It reads the state from inside the callback, so lastText shows
// whether the new values were already in place when the observer was told.
class StateObserver : public QuorinDriver_Generic_SupplyState::IStateChangeObserver
{
public:
    void stateChanged(const QuorinDriver_Generic_SupplyState& state) override
    {
        ++changes;
        lastText = state.value(QuorinDriver_Generic_SupplyState::PolarityText).toString();
    }
    void detached(QuorinDriver_Generic_SupplyState* state) override { detachedFrom.append(state); }

    int changes = 0;
    QString lastText;
    // The pointers come from states being destroyed, so they may be counted but not dereferenced
    // afterwards.
    QList<QuorinDriver_Generic_SupplyState*> detachedFrom;
};

} // namespace

// addColumn and QFETCH pass these types through QVariant, which needs them registered. The macro
// has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(DeviceProductId)

class tst_GenericDrivers : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the slot of the same name plus _data and runs the test once per
    // row. Renaming one of a pair without the other leaves the test without its table.
    void modelConstants_data();
    void modelConstants();
    void userDataDefaults_data();
    void userDataDefaults();
    void userDataDecode();
    void userDataWords();
    void voltagePayload_data();
    void voltagePayload();
    void polarityBlock();
    void supplyStateReply_data();
    void supplyStateReply();
    void supplyStateObservers();
    void blankCalibrationGivesZeroReadings_data();
    void blankCalibrationGivesZeroReadings();
    void requestTable_data();
    void requestTable();
    void requestProgrammingErrors();
    void requestStatusAndClone();
    void roundTripThroughSimulatedSupply_data();
    void roundTripThroughSimulatedSupply();
};

void tst_GenericDrivers::modelConstants_data()
{
    // QFETCH looks the columns up by these strings, so a name and type here must match the
    // fetching variable exactly.
    QTest::addColumn<DeviceProductId>("model");
    QTest::addColumn<bool>("polarity");
    QTest::addColumn<QList<double> >("voltage");
    QTest::addColumn<QList<double> >("current");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<double> >("calibration");

    QTest::newRow("(25,1)") << TwoPolarity << true << QList<double>{ 10, 500 } << QList<double>{ 50, 2000 } << true
                            << QList<double>{ 1000, 100, 200 };
    QTest::newRow("(19,1)") << SinglePolarity << false << QList<double>{ 5, 200 } << QList<double>{ 100, 5000 }
                            << true << QList<double>{ 2500, 100, 200 };
    // The second number counts too: (19,2) shares the 19 of a known model, yet gets no polarity,
    // zero constants and ranges marked invalid.
    QTest::newRow("(19,2)") << DeviceProductId(19, 2) << false << QList<double>{ 0, 0 } << QList<double>{ 0, 0 }
                            << false << QList<double>{ 0, 0, 0 };
}

void tst_GenericDrivers::modelConstants()
{
    QFETCH(DeviceProductId, model);
    QFETCH(bool, polarity);
    QFETCH(QList<double>, voltage);
    QFETCH(QList<double>, current);
    QFETCH(bool, valid);
    QFETCH(QList<double>, calibration);
    const QuorinDriver_Generic_Model m(model);
    QCOMPARE(m.hasPolarity(), polarity);
    // The extra parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    QCOMPARE((QList<double>{ m.voltageRange().min, m.voltageRange().max }), voltage);
    QCOMPARE((QList<double>{ m.currentRange().min, m.currentRange().max }), current);
    QCOMPARE(m.voltageRange().valid, valid);
    QCOMPARE(m.currentRange().valid, valid);
    QCOMPARE((QList<double>{ m.calibrationVoltage(), m.voltageCalibrationCurrent(), m.currentCalibrationCurrent() }),
             calibration);
    // Equality of models must agree with equality of their product ids, so this holds in both
    // directions: true in the (19,1) row, false in the other two.
    QCOMPARE(m == QuorinDriver_Generic_Model(19, 1), model == SinglePolarity);
}

void tst_GenericDrivers::userDataDefaults_data()
{
    QTest::addColumn<DeviceProductId>("model");
    QTest::addColumn<QByteArray>("block");
    // Byte 0 is the tag 6D, followed by five little-endian words: voltage gain in thousandths,
    // voltage offset in tenths, current gain in hundredths, current offset in tenths, and
    // compensation in 1/16384. For (19,1), A4 1D is 7588, a voltage gain of 7.588, and DC 0B is
    // 3036, a current gain of 30.36. Nine zero bytes fill the block to 20.
    QTest::newRow("(19,1)") << SinglePolarity << hex("6D A4 1D 00 00 DC 0B 00 00 00 00") + QByteArray(9, '\0');
    QTest::newRow("(25,1)") << TwoPolarity << hex("6D AC 49 00 00 E5 05 00 00 00 00") + QByteArray(9, '\0');
    QTest::newRow("(8,1)") << UnknownModel << hex("6D E8 03 00 00 E8 03 00 00 00 00") + QByteArray(9, '\0');
}

void tst_GenericDrivers::userDataDefaults()
{
    QFETCH(DeviceProductId, model);
    QFETCH(QByteArray, block);
    QCOMPARE(QuorinDriver_Generic_UserData(model).toRawData().toHex(' '), block.toHex(' '));
    // A block with another tag decodes to the model's defaults.
    QByteArray untagged = hex("00 11 22 33 44 55 66 77 88 99 AA") + QByteArray(9, '\0');
    QCOMPARE(QuorinDriver_Generic_UserData(model, untagged).toRawData(), block);
    // A block with the right tag survives decoding and encoding unchanged, which can hold here
    // because its last nine bytes are zero.
    QCOMPARE(QuorinDriver_Generic_UserData(model, block).toRawData(), block);
    if (model == UnknownModel)
        QCOMPARE(QuorinDriver_Generic_UserData().toRawData(), block);
}

void tst_GenericDrivers::userDataDecode()
{
    // Each word decodes by its own scale: 10 27 is 10000 and gives 10.0, F6 FF is -10 and gives
    // -1.0, 64 00 is 100 and gives 1.0, 0C 00 is 12 and gives 1.2, and 00 40 is 16384 and gives
    // 1.0.
    const QByteArray block = hex("6D 10 27 F6 FF 64 00 0C 00 00 40 01 02 03 04 05 06 07 08 09");
    const QuorinDriver_Generic_UserData decoded(SinglePolarity, block);
    QCOMPARE(decoded.voltageGain(), 10.0);
    QCOMPARE(decoded.voltageOffset(), -1.0);
    QCOMPARE(decoded.currentGain(), 1.0);
    QCOMPARE(decoded.currentOffset(), 1.2);
    QCOMPARE(decoded.currentCompensation(), 1.0);
    QCOMPARE(decoded.voltageOffsetCode(), -1);
    // The offset codes are whole raw units, so an offset of 1.2 loses its fraction and becomes 1.
    QCOMPARE(decoded.currentOffsetCode(), 1);
    QCOMPARE(int(decoded.rawCurrentCompensation()), 16384);
    QCOMPARE(decoded.senseResistance(), 0.1);
    // Bytes after the words are not kept: the block goes out with zeros there.
    QCOMPARE(decoded.toRawData(), block.left(11) + QByteArray(9, '\0'));

    // Starts from another model's defaults so that the comparison can succeed only if the
    // assignment replaces the gains as well.
    QuorinDriver_Generic_UserData assigned(TwoPolarity);
    assigned = decoded;
    QCOMPARE(assigned.toRawData(), decoded.toRawData());

    // The expected message has to be announced before the call that prints it, and Qt Test fails
    // the test if it never arrives.
    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"data.count() == 20\" in reply decoder");
    // Eleven bytes hold the tag and all five words, yet a block of the wrong length is refused as
    // a whole and the model's defaults are used.
    QCOMPARE(QuorinDriver_Generic_UserData(TwoPolarity, block.left(11)).toRawData(),
             QuorinDriver_Generic_UserData(TwoPolarity).toRawData());
}

void tst_GenericDrivers::userDataWords()
{
    QuorinDriver_Generic_UserData calibration(SinglePolarity);
    QCOMPARE(calibration.voltageGain(), 7.588);
    QCOMPARE(calibration.currentGain(), 30.36);
    // The default compensation is 0, and the sense resistance is then infinite rather than an
    // error, so callers must be ready for a non-finite value.
    QVERIFY(std::isinf(calibration.senseResistance()));
    // No polarity here: each polarity has its own block.
    QCOMPARE(calibration.voltageToRaw(100), 758);
    QCOMPARE(calibration.voltageFromRaw(7588), 1000.0);
    // Converting to raw codes drops the fraction: 100 times 7.588 is 758.8 and gives 758 above,
    // while 100 times 30.36 is exactly 3036.
    QCOMPARE(calibration.currentToRaw(100), 3036);

    calibration.setVoltageGain(2.0);
    // Offsets are stored in tenths and cut toward zero: -0.39 becomes the word -3 (FD FF), which
    // reads back as -0.3. The conversions below use that stored value, not the one passed in.
    calibration.setVoltageOffset(-0.39);
    calibration.setCurrentGain(4.0);
    calibration.setCurrentOffset(-2.5);
    calibration.setCurrentCompensation(0.25);
    QCOMPARE(calibration.toRawData().left(11), hex("6D D0 07 FD FF 90 01 E7 FF 00 10"));
    QCOMPARE(calibration.voltageOffset(), -0.3);
    QCOMPARE(calibration.currentOffsetCode(), -2);
    // With gain 2.0 and offset -0.3, one volt gives 1.7 and is cut to 1, and minus one volt gives
    // -2.3 and is cut to -2. Truncation is toward zero on both sides, unlike the half-up rounding
    // of the supply state readings.
    QCOMPARE(calibration.voltageToRaw(1), 1);
    QCOMPARE(calibration.voltageToRaw(-1), -2);
    // The caller's reading of the word carries through: 65535 unsigned is not -1.
    QCOMPARE(calibration.voltageFromRaw(65535), (65535 + 0.3) / 2.0);
    QCOMPARE(calibration.voltageFromRaw(-1), (-1 + 0.3) / 2.0);
    // The current conversion also needs the voltage, here 10: the compensation term is voltage
    // gain 2.0 times 10 times 0.25, or 5, so the result is (100 + 2.5 - 5) / 4 = 24.375.
    QCOMPARE(calibration.currentFromRaw(100, 10), (100 + 2.5 - 2.0 * 10 * 0.25) / 4.0);

    // Each gain is reset for a different model to show that the resets are independent: AC 49 is
    // the voltage gain word of (25,1), E8 03 the current gain word of the unknown model.
    calibration.resetVoltageGain(TwoPolarity);
    calibration.resetCurrentGain(UnknownModel);
    calibration.resetVoltageOffset();
    calibration.resetCurrentOffset();
    calibration.resetCurrentCompensation();
    QCOMPARE(calibration.toRawData().left(11), hex("6D AC 49 00 00 E8 03 00 00 00 00"));
}

void tst_GenericDrivers::voltagePayload_data()
{
    QTest::addColumn<DeviceProductId>("model");
    QTest::addColumn<Values>("values");
    QTest::addColumn<double>("voltageOffset");
    QTest::addColumn<QByteArray>("payload");

    // The payload is 15 bytes: voltage code, current limit code, voltage offset code, two words
    // that stay 0 in these rows, one byte for property 2, then a word each for properties 3 and 4.
    // With the unknown model's gains of 1.0 and 10.0, the default set point goes out as 10 (0A 00)
    // and the limit as 1000 (E8 03). Codes for (19,1) below follow the same way: 200 times 7.588
    // is cut to 1517 (ED 05).
    QTest::newRow("defaults") << UnknownModel << Values() << 0.0
                              << hex("0A 00 E8 03 00 00 00 00 00 00 00 00 00 50 C3");
    QTest::newRow("(19,1), open loop")
        << SinglePolarity
        << Values{ { 0, 200 }, { 1, 1000 }, { 2, 1 }, { 3, 0x1234 }, { 4, 65535 } } << 0.0
        << hex("ED 05 98 76 00 00 00 00 00 00 01 34 12 FF FF");
    // Codes beyond the unsigned field are sent as its end, never with the high bits cut.
    QTest::newRow("(19,1), limit beyond the field")
        << SinglePolarity << Values{ { 0, 200 }, { 1, 5000 } } << 0.0
        << hex("ED 05 FF FF 00 00 00 00 00 00 00 00 00 50 C3");
    // The voltage code would be 0 - 5 = -5 and is held at 0, but the offset word is signed and
    // carries -5 as FB FF.
    QTest::newRow("negative code at zero volts")
        << UnknownModel << Values{ { 0, 0 }, { 1, 0 } } << -5.0
        << hex("00 00 00 00 FB FF 00 00 00 00 00 00 00 50 C3");
    // The lower end of the field works like the upper one: -10 is sent as 0 instead of wrapping to
    // a large voltage.
    QTest::newRow("negative set point") << UnknownModel << Values{ { 0, -10 } } << 0.0
                                        << hex("00 00 E8 03 00 00 00 00 00 00 00 00 00 50 C3");
    // The fields without a conversion keep only their low bits.
    QTest::newRow("dac fields truncated")
        << UnknownModel << Values{ { 2, 0x101 }, { 3, 70000 }, { 4, -1 } } << 0.0
        << hex("0A 00 E8 03 00 00 00 00 00 00 01 70 11 FF FF");
}

void tst_GenericDrivers::voltagePayload()
{
    QFETCH(DeviceProductId, model);
    QFETCH(Values, values);
    QFETCH(double, voltageOffset);
    QFETCH(QByteArray, payload);
    QuorinDriver_Generic_UserData calibration(model);
    // The offset belongs to the calibration, not to the voltage block, so the same set point
    // encodes differently under another calibration.
    calibration.setVoltageOffset(voltageOffset);
    QuorinDriver_Generic_Voltage voltage;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        voltage.setValue(it.key(), it.value());
    // Comparing as spaced hex makes a failure show readable bytes.
    QCOMPARE(voltage.toRawData(calibration).toHex(' '), payload.toHex(' '));
}

void tst_GenericDrivers::polarityBlock()
{
    QCOMPARE(QuorinDriver_Generic_Polarity().toRawData(), hex("00"));
    const QuorinDriver_Generic_Polarity negative(hex("01"));
    QCOMPARE(negative.value(QuorinDriver_Generic_Polarity::Polarity), QVariant(1));
    QCOMPARE(negative.toRawData(), hex("01"));
    // A value wider than a byte keeps its low eight bits: 0x1FE becomes FE.
    QCOMPARE(QuorinDriver_Generic_Polarity::byteRawData(0x1FE), hex("FE"));

    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"data.size() == 1\" in reply decoder");
    // A reply of two bytes is not decoded from its first byte. The block stays at its default
    // polarity, 0.
    QCOMPARE(QuorinDriver_Generic_Polarity(hex("01 01")).value(0), QVariant(0));
}

void tst_GenericDrivers::supplyStateReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("calibrated");
    QTest::addColumn<Values>("expected");

    // The reply is a status byte, voltage word, current word, a word for property 5 and the
    // polarity byte. With the default gains of 1.0 and 10.0, raw 1000 and -10 give 1000 and -1,
    // and polarity 1 negates both to -1000 and 1.
    QTest::newRow("negative") << hex("01 E8 03 F6 FF 34 12 01") << false
                              << Values{ { 6, true }, { 7, false }, { 8, 0 }, { 0, 1000 }, { 1, -10 }, { 5, 0x1234 },
                                         { 4, 1 }, { 9, "Negative" }, { 2, -1000 }, { 3, 1 } };
    // A polarity byte other than 0 or 1 is kept as it came and named "Undefined", and the readings
    // are not negated.
    QTest::newRow("undefined") << hex("01 E8 03 F6 FF 34 12 07") << false
                               << Values{ { 4, 7 }, { 9, "Undefined" }, { 2, 1000 }, { 3, -1 } };
    QTest::newRow("positive") << hex("00 E8 03 F6 FF 00 00 00") << false
                              << Values{ { 6, false }, { 9, "Positive" }, { 2, 1000 }, { 3, -1 } };
    // The voltage word is unsigned, the current word signed.
    QTest::newRow("extreme words") << hex("FA FF FF 00 80 FF FF 00") << false
                                   << Values{ { 6, false }, { 7, true }, { 8, 62 }, { 0, 65535 }, { 1, -32768 },
                                              { 5, 65535 }, { 2, 65535 }, { 3, -3277 } };
    // Voltage gain 2.00, current gain 2.00: exact halves round upward, also when negated.
    QTest::newRow("half up") << hex("00 05 00 05 00 00 00 00") << true << Values{ { 2, 3 }, { 3, 3 } };
    // Rounding happens after the negation: 5 / 2 is 2.5, negated -2.5, which rounds up to -2.
    // Rounding first would give -3.
    QTest::newRow("half up, negated") << hex("00 05 00 05 00 00 00 01") << true << Values{ { 2, -2 }, { 3, -2 } };
}

void tst_GenericDrivers::supplyStateReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, calibrated);
    QFETCH(Values, expected);
    // Default construction gives the unknown model's gains, which keeps the numbers in the
    // uncalibrated rows easy to follow.
    QuorinDriver_Generic_UserData calibration;
    if (calibrated) {
        calibration.setVoltageGain(2.0);
        calibration.setCurrentGain(2.0);
    }
    compareValues(QuorinDriver_Generic_SupplyState(reply, calibration), expected);
}

void tst_GenericDrivers::supplyStateObservers()
{
    const QuorinDriver_Generic_SupplyState defaults;
    QCOMPARE(defaults.value(QuorinDriver_Generic_SupplyState::PolarityText), QVariant("Positive"));
    QCOMPARE(defaults.errorText(), QStringLiteral("No error"));
    QuorinDriver_Generic_SupplyState errors;
    errors.setValue(QuorinDriver_Generic_SupplyState::ErrorCode, 1);
    QCOMPARE(errors.errorText(), QStringLiteral("Output short circuit"));
    // Code 1 has its own text; 2 stands for the codes without one, which share a general message.
    errors.setValue(QuorinDriver_Generic_SupplyState::ErrorCode, 2);
    QCOMPARE(errors.errorText(), QStringLiteral("Unknown error"));

    StateObserver first;
    StateObserver second;
    // Allocated on the heap so that the test decides when the state is destroyed. The observers
    // are locals declared earlier and therefore outlive it, as the detached calls require.
    auto* documentState = new QuorinDriver_Generic_SupplyState;
    documentState->addStateChangeObserver(&first);
    // Adding the same observer twice must register it once, otherwise the assignment below would
    // count two changes.
    documentState->addStateChangeObserver(&first);
    documentState->addStateChangeObserver(&second);
    *documentState = QuorinDriver_Generic_SupplyState(hex("01 E8 03 F6 FF 34 12 01"), QuorinDriver_Generic_UserData());
    // Assigning a whole state is a single notification, however many properties differ, and the
    // target keeps its own observers.
    QCOMPARE(first.changes, 1);
    QCOMPARE(second.changes, 1);
    QCOMPARE(first.lastText, QStringLiteral("Negative"));

    // Observers are not copied along with the values: changing the copy leaves the count at 1.
    QuorinDriver_Generic_SupplyState copy(*documentState);
    copy = defaults;
    QCOMPARE(first.changes, 1);

    documentState->removeStateChangeObserver(&second);
    // Removing an observer that is no longer registered has no effect.
    documentState->removeStateChangeObserver(&second);
    *documentState = defaults;
    QCOMPARE(first.changes, 2);
    QCOMPARE(second.changes, 1);
    // Registered again so that the destruction reaches both observers, and each is told exactly
    // once.
    documentState->addStateChangeObserver(&second);
    delete documentState;
    QCOMPARE(first.detachedFrom.count(), 1);
    QCOMPARE(second.detachedFrom.count(), 1);
}

void tst_GenericDrivers::blankCalibrationGivesZeroReadings_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("polarityText");
    // Raw readings away from 0 divide into infinities, raw readings of 0 into NaN.
    QTest::newRow("positive") << hex("01 64 00 F6 FF 00 10 00") << "Positive";
    QTest::newRow("negative") << hex("01 64 00 F6 FF 00 10 01") << "Negative";
    QTest::newRow("zero raw") << hex("00 00 00 00 00 00 00 00") << "Positive";
}

void tst_GenericDrivers::blankCalibrationGivesZeroReadings()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, polarityText);
    // A tagged calibration block whose words are all 0, as a blank or damaged instrument
    // returns it: both gain words are 0.
    QByteArray block(QuorinDriver_Generic_UserData::BlockSize, '\0');
    // Without the tag the block would decode to the defaults of (25,1), whose gains are not 0, and
    // the case under test would never arise.
    block[0] = char(QuorinDriver_Generic_UserData::Tag);
    const QuorinDriver_Generic_UserData calibration(TwoPolarity, block);
    QCOMPARE(calibration.voltageGain(), 0.0);
    QCOMPARE(calibration.currentGain(), 0.0);

    // Has to exist before the state is built, because the warning is issued during decoding.
    MessageCapture messages;
    const QuorinDriver_Generic_SupplyState state(reply, calibration);
    QCOMPARE(state.value(QuorinDriver_Generic_SupplyState::Voltage), QVariant(0));
    QCOMPARE(state.value(QuorinDriver_Generic_SupplyState::Current), QVariant(0));
    QCOMPARE(state.value(QuorinDriver_Generic_SupplyState::PolarityText), QVariant(polarityText));
    // The fields that need no calibration, the output flag and the polarity, must still be
    // decoded. Testing the whole byte is enough because the rows use only 00 and 01 there.
    QCOMPARE(state.value(QuorinDriver_Generic_SupplyState::OutputOn), QVariant(reply.at(0) != 0));
    // Both voltage and current fail to convert, but one reply produces one warning.
    QCOMPARE(messages.lines().count(), 1);
    QCOMPARE(messages.count(QStringLiteral("QuorinDriver_Generic_SupplyState: the calibration is invalid")), 1);
}

void tst_GenericDrivers::requestTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<DeviceProductId>("model");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("replyBytes");

    // A command of -1 marks a request type the model does not have, and no row is made for it. The
    // same type can map to different codes: type 5 is 0x22 on (19,1) and 0x24 on (25,1). The reply
    // size depends on the type alone.
    const struct
    {
        int type;
        int single;
        int twoPolarity;
        int reply;
    } table[] = {
        { 0, 0x20, 0x20, 0 },  { 1, -1, 0x21, 0 },    { 2, 0x21, -1, 0 },    { 3, -1, 0x22, 0 },
        { 4, -1, 0x23, 0 },    { 5, 0x22, 0x24, 0 },  { 6, 0x23, 0x25, 0 },  { 7, 0x40, 0x40, 15 },
        { 8, -1, 0x41, 1 },    { 9, 0x41, -1, 20 },   { 10, -1, 0x42, 20 },  { 11, -1, 0x43, 20 },
        { 12, 0x42, 0x44, 8 },
    };
    for (const auto& row : table) {
        if (row.single >= 0)
            QTest::addRow("%d on (19,1)", row.type) << row.type << SinglePolarity << row.single << row.reply;
        if (row.twoPolarity >= 0)
            QTest::addRow("%d on (25,1)", row.type) << row.type << TwoPolarity << row.twoPolarity << row.reply;
    }
}

void tst_GenericDrivers::requestTable()
{
    QFETCH(int, type);
    QFETCH(DeviceProductId, model);
    QFETCH(int, command);
    QFETCH(int, replyBytes);
    QuorinDriver_Generic_CommRequest request(type, model);
    QCOMPARE(int(quint8(request.command())), command);
    QCOMPARE(request.getExpectedReturnDataCount(), replyBytes);
    QCOMPARE(QuorinDriver_Generic_CommRequest::expectedReturnDataCountFor(type), replyBytes);
    QVERIFY(!request.isRaw());
    // Runs one past each end of the valid types 0 to 12, so out-of-range numbers are checked not
    // to match either.
    for (int other = -1; other <= 13; ++other)
        QCOMPARE(request.isType(other), other == type);
    QVERIFY(request.payload().isEmpty());
    // The request takes the payload as given: two bytes are stored without a check against the
    // command's size.
    request.setPayload(hex("6D 00"));
    QCOMPARE(request.payload(), hex("6D 00"));
}

void tst_GenericDrivers::requestProgrammingErrors()
{
    const char* commandCheck = "ASSERT: \"0\" in QuorinDriver_Generic_CommRequest::commandFor";
    // One announcement covers one message, so it is repeated before each call that is expected to
    // fail.
    QTest::ignoreMessage(QtWarningMsg, commandCheck);
    // Type 8 exists only on (25,1) and type 2 only on (19,1); the unknown model has no commands,
    // not even type 0. Each case warns and returns command 0.
    QCOMPARE(int(QuorinDriver_Generic_CommRequest::commandFor(8, SinglePolarity)), 0);
    QTest::ignoreMessage(QtWarningMsg, commandCheck);
    QCOMPARE(int(QuorinDriver_Generic_CommRequest(2, TwoPolarity).command()), 0);
    QTest::ignoreMessage(QtWarningMsg, commandCheck);
    QCOMPARE(int(QuorinDriver_Generic_CommRequest::commandFor(0, UnknownModel)), 0);
    QTest::ignoreMessage(QtWarningMsg,
                         "ASSERT: \"0\" in QuorinDriver_Generic_CommRequest::expectedReturnDataCountFor");
    // Type 13 is the first number past the table.
    QCOMPARE(QuorinDriver_Generic_CommRequest::expectedReturnDataCountFor(13), 0);
}

void tst_GenericDrivers::requestStatusAndClone()
{
    const QuorinDriver_Generic_CommRequest request(12, SinglePolarity);
    QVERIFY(request.checkStatus(0).isOk());
    QCOMPARE(request.checkStatus(1).message(), QStringLiteral("Instruction was not recognised by target device"));
    QCOMPARE(request.checkStatus(2).message(), QStringLiteral("Target device is busy"));
    // Status 2 and 32 lead to the same message, while an unlisted number such as 7 is quoted in
    // the text so that it can be traced.
    QCOMPARE(request.checkStatus(32).message(), QStringLiteral("Target device is busy"));
    QCOMPARE(request.checkStatus(7).message(),
             QStringLiteral("Instruction stream was corrupted (unexpected return value [7])"));
    QCOMPARE(request.checkStatus(2).kind(), DeviceResult::Error);
    QCOMPARE(request.checkStatus(2).source(), 3);

    // Ids are handed out in order of construction, so no other request may be created between
    // these two or the next check fails.
    const QuorinDriver_Generic_CommRequest next(5, TwoPolarity);
    QCOMPARE(next.id(), request.id() + 1);
    // Generic requests cannot be cloned: the result is null, and code that clones requests has to
    // allow for that.
    QVERIFY(!request.clone());
    QVERIFY(!next.clone());
}

void tst_GenericDrivers::roundTripThroughSimulatedSupply_data()
{
    QTest::addColumn<DeviceProductId>("model");
    QTest::newRow("(19,1)") << SinglePolarity;
    QTest::newRow("(25,1)") << TwoPolarity;
}

void tst_GenericDrivers::roundTripThroughSimulatedSupply()
{
    QFETCH(DeviceProductId, model);
    const bool twoPolarities = QuorinDriver_Generic_Model(model).hasPolarity();
    FtdiSimPacketLink link;
    // The simulated instrument must know the model's commands before the first exchange, since the
    // command codes differ between models.
    installGenericCommands(*link.instrument, model);
    const DeviceISocketPtr socket = link.openSocket();
    QVERIFY(socket);
    DevicePacketProtocol protocol;
    protocol.attach(socket);

    DeviceResult result;
    // Sends one new request and waits for its outcome. The status lands in the shared result,
    // which the next call overwrites, so a check of result belongs directly after the exchange it
    // concerns.
    const auto exchange = [&](int type, const QByteArray& payload = QByteArray()) {
        boost::shared_ptr<QuorinDriver_Generic_CommRequest> request(new QuorinDriver_Generic_CommRequest(type, model));
        request->setPayload(payload);
        result = protocol.exchange(request);
        return request->returnData();
    };
    typedef QuorinDriver_Generic_CommRequest Op;

    // Reading the calibration of a fresh supply gives the model's defaults.
    const int getCalibration = twoPolarities ? Op::GetNegativeUserData : Op::GetUserData;
    const int setCalibration = twoPolarities ? Op::SetNegativeUserData : Op::SetUserData;
    QCOMPARE(QuorinDriver_Generic_UserData(model, exchange(getCalibration)).toRawData(),
             QuorinDriver_Generic_UserData(model).toRawData());
    QVERIFY(result.isOk());

    // A calibration block written and read back.
    QuorinDriver_Generic_UserData calibration(model);
    // A gain of 10.0 makes the later numbers easy to check, and a negative current offset
    // exercises a signed word on the way out and back.
    calibration.setVoltageGain(10.0);
    calibration.setCurrentOffset(-1.5);
    exchange(setCalibration, calibration.toRawData());
    QVERIFY(result.isOk());
    const QuorinDriver_Generic_UserData readBack(model, exchange(getCalibration));
    QCOMPARE(readBack.toRawData(), calibration.toRawData());

    // The single-polarity model skips this step, as it has no polarity to set.
    if (twoPolarities) {
        exchange(Op::SetPolarity, QuorinDriver_Generic_Polarity(hex("01")).toRawData());
        QCOMPARE(QuorinDriver_Generic_Polarity(exchange(Op::GetPolarity)).value(0), QVariant(1));
    }

    // A set point of 150 V, the output on: the state reports it, signed by the polarity.
    QuorinDriver_Generic_Voltage voltage;
    voltage.setValue(QuorinDriver_Generic_Voltage::Voltage, 150);
    voltage.setValue(QuorinDriver_Generic_Voltage::OpenLoopDacValue, 0x1234);
    // The offset is 0, so 150 V is encoded as 150 times 10, or 1500. The state returns that raw
    // word and divides it by the same gain, which gives 150, or -150 at negative polarity.
    exchange(Op::SetVoltage, voltage.toRawData(readBack));
    QCOMPARE(exchange(Op::GetVoltage).size(), 15);
    exchange(Op::OutputOn);
    QVERIFY(result.isOk());
    const QuorinDriver_Generic_SupplyState state(exchange(Op::GetSupplyState), readBack);
    QVERIFY(result.isOk());
    compareValues(state, Values{ { 6, true }, { 0, 1500 }, { 5, 0x1234 },
                                 { 2, twoPolarities ? -150 : 150 },
                                 { 9, twoPolarities ? "Negative" : "Positive" } });
    // With the output off the reading falls to 0. It compares equal at both polarities, since a
    // negated integer 0 is still 0.
    exchange(Op::OutputOff);
    compareValues(QuorinDriver_Generic_SupplyState(exchange(Op::GetSupplyState), readBack),
                  Values{ { 6, false }, { 2, 0 } });

    // One byte is too short for the 15-byte voltage payload. The simulated supply answers with
    // status 3, which has no message of its own and so appears as a number in the general one.
    exchange(Op::SetVoltage, hex("00"));
    QCOMPARE(result.message(), QStringLiteral("Instruction stream was corrupted (unexpected return value [3])"));
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_GenericDrivers)
#include "tst_GenericDrivers.moc"
