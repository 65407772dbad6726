// Alto (and Basso) parameter blocks, calibration store and command requests: golden byte
// vectors of every block, reply decodes, script forms and the request tables.
#include "DriverTestSupport.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "device/DeviceByteHelpers.h"
#include "device/DevicePacketProtocol.h"
#include "sim/FtdiSimAltoCommands.h"
#include "sim/FtdiSimPacketLink.h"
#include "settings/XmlScriptResult.h"

#include <QDomDocument>
#include <QtTest>

#include <cmath>

using namespace DriverTestSupport;

namespace {

// Turns one script fragment into the element that a block constructor reads. The XML is written in
// the test itself, so a parse failure means the test is wrong.
QDomElement element(const QString& xml)
{
    QDomDocument document;
    // qFatal ends the whole test program. A misspelt fragment therefore can't pass as an empty
    // element, which several blocks accept without a message and answer with their defaults.
    if (!document.setContent(xml))
        qFatal("bad test XML: %s", qPrintable(xml));
    return document.documentElement();
}

// Builds the polarity argument that the voltage and sampling conversions take: 0 for positive, 1
// for negative. Tests that fetch a column named polarity have to call it as ::polarity, because
// their local variable hides this function.
QuorinDriver_Alto_Polarity polarity(int value)
{
    QuorinDriver_Alto_Polarity p;
    p.setValue(QuorinDriver_Alto_Polarity::Polarity, value);
    return p;
}

// Property values written as "id=value;id=value"; "id=-" is a property without a value.
typedef QMap<int, QVariant> Values;

// Checks just the properties listed in expected, so a row can leave out those that don't matter to
// it. A failed check returns from this helper alone, and the calling test carries on with its next
// statement.
template <class Block>
void compareValues(const Block& block, const Values& expected)
{
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const QVariant actual = block.value(it.key());
        // An invalid QVariant in the expected map is a demand of its own: the property must have
        // no value. It differs from leaving the id out of the map, which checks nothing.
        if (!it.value().isValid()) {
            QVERIFY2(!actual.isValid(), qPrintable(QStringLiteral("property %1 has a value").arg(it.key())));
            continue;
        }
        QVERIFY2(actual.isValid(), qPrintable(QStringLiteral("property %1 has no value").arg(it.key())));
        // Comparing as text lets int and unsigned values of the same number match. A bool doesn't
        // match a number this way (true reads "true", not "1"), so flag properties must be listed
        // as true or false.
        QCOMPARE(actual.toString(), it.value().toString());
    }
}

// Records the callbacks of a supply state so that a test can count them. It keeps the last voltage
// as well, which shows that the callback already sees the new values and not those from before the
// assignment.
class StateObserver : public QuorinDriver_Alto_SupplyState::IStateChangeObserver
{
public:
    void stateChanged(const QuorinDriver_Alto_SupplyState& state) override
    {
        ++changes;
        lastVoltage = state.value(QuorinDriver_Alto_SupplyState::Voltage).toInt();
    }
    // Stores the address as an identity to compare later. The callback comes while the state is
    // being deleted, so the stored pointer must not be dereferenced afterwards.
    void detached(QuorinDriver_Alto_SupplyState* state) override { detachedFrom.append(state); }

    int changes = 0;
    int lastVoltage = 0;
    QList<QuorinDriver_Alto_SupplyState*> detachedFrom;
};

} // namespace

// Lets QVariant hold the map, which addColumn<Values> and QFETCH(Values, ...) depend on. The macro
// has to stand at global scope, outside the unnamed namespace, and ahead of its first use.
Q_DECLARE_METATYPE(Values)

class tst_AltoDrivers : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order of declaration. A slot whose name ends in _data
    // isn't run as a test: it fills the table for the slot of the same name, which then runs once
    // per row. Both names must be changed together.
    void samplingPayload_data();
    void samplingPayload();
    void samplingReply_data();
    void samplingReply();
    void samplingScript_data();
    void samplingScript();
    void samplingPeriods_data();
    void samplingPeriods();
    void polarityBlock();
    void pwmReply();
    void pwmScript_data();
    void pwmScript();
    void pwmFrequency();
    void pwmFrequencyScript_data();
    void pwmFrequencyScript();
    void voltagePayload_data();
    void voltagePayload();
    void supplyStateReply_data();
    void supplyStateReply();
    void supplyStateObservers();
    void userDataDefaultBlock();
    void userDataDecode();
    void userDataOldForm();
    void userDataAdcLookups_data();
    void userDataAdcLookups();
    void userDataAdcSetters();
    void userDataOutputStage();
    void blankCalibrationGivesZeroReadings_data();
    void blankCalibrationGivesZeroReadings();
    void requestTable_data();
    void requestTable();
    void requestStatus_data();
    void requestStatus();
    void requestIdsAndClone();
    void requestUnknownCommand();
    void roundTripThroughSimulatedSupply();
};

// Golden vectors of the 14-byte setup block: four single bytes (properties 0 to 3), two
// little-endian words (4 and 5), two single bytes (6 and 7), then the start and stop voltage as
// signed little-endian words.
void tst_AltoDrivers::samplingPayload_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<QByteArray>("payload");

    // With the default gain of 10.56 codes per volt, 10 V gives 105.6, cut to 105 = 0x0069, and
    // 1000 V gives 10560 = 0x2940. The sample count 1000 is 0x03E8, sent as E8 03.
    QTest::newRow("defaults, positive") << Values() << 0 << hex("00 01 00 00 E8 03 00 00 00 00 69 00 40 29");
    // Negative polarity changes the sign of the two sweep codes and nothing else: -105 is 0xFF97
    // and -10560 is 0xD6C0 in two's complement.
    QTest::newRow("defaults, negative") << Values() << 1 << hex("00 01 00 00 E8 03 00 00 00 00 97 FF C0 D6");
    // Takes a value other than the default in each field, so swapped fields would show. 50000 =
    // 0xC350 needs the full unsigned word, and 2500 V gives 26400 = 0x6720, still inside the
    // signed 16-bit range.
    QTest::newRow("chosen values")
        << Values{ { 0, 1 }, { 1, 11 }, { 2, 3 }, { 3, 2 }, { 4, 50000 }, { 5, 0x183 },
                   { 6, 3 }, { 7, true }, { 8, 2500 }, { 9, 10 } }
        << 0 << hex("01 0B 03 02 50 C3 83 01 03 01 20 67 69 00");
    // Fields without a conversion keep only their low bits.
    QTest::newRow("fields truncated to their width")
        << Values{ { 1, 0x1FF }, { 4, 70000 }, { 6, 0x104 } } << 0
        << hex("00 FF 00 00 70 11 00 00 04 00 69 00 40 29");
    // Sweep voltages beyond the signed 16-bit codes are sent as the extreme code, not wrapped.
    QTest::newRow("sweep codes clamped, positive") << Values{ { 8, 5000 }, { 9, 4000 } } << 0
                                                   << hex("00 01 00 00 E8 03 00 00 00 00 FF 7F FF 7F");
    // 5000 V would be code -52800 and 4000 V -42240. Both stop at -32768 = 0x8000, one step
    // further from zero than the positive limit 0x7FFF.
    QTest::newRow("sweep codes clamped, negative") << Values{ { 8, 5000 }, { 9, 4000 } } << 1
                                                   << hex("00 01 00 00 E8 03 00 00 00 00 00 80 00 80");
}

void tst_AltoDrivers::samplingPayload()
{
    QFETCH(Values, values);
    QFETCH(int, polarity);
    QFETCH(QByteArray, payload);
    QuorinDriver_Alto_Sampling sampling;
    // Setting values through their ids leaves the unlisted properties at the constructor's
    // defaults, which is why the short rows still expect a complete block.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        sampling.setValue(it.key(), it.value());
    const QByteArray rawData = sampling.toRawData(QuorinDriver_Alto_UserData(), ::polarity(polarity));
    // Both sides are compared as spaced hex, so that a failure prints readable bytes that can be
    // held against the row.
    QCOMPARE(rawData.toHex(' '), payload.toHex(' '));
}

// Decoding is the reverse of the payload table, except that volts are rounded: code 105 / 10.56 =
// 9.94 has to come back as 10, or a value would drift by a volt on each write and read.
void tst_AltoDrivers::samplingReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<Values>("expected");

    QTest::newRow("defaults") << hex("00 01 00 00 E8 03 00 00 00 00 69 00 40 29") << 0
                              << Values{ { 0, 0 }, { 1, 1 }, { 2, 0 }, { 3, 0 }, { 4, 1000 }, { 5, 0 },
                                         { 6, 0 }, { 7, false }, { 8, 10 }, { 9, 1000 } };
    // A flag byte of 2 reads as true, so anything but 0 counts as set. The codes -105 and -10560
    // come back as plain 10 V and 1000 V because the polarity passed in is negative too; sweep
    // voltages are kept without a sign.
    QTest::newRow("flag byte 2, negative codes")
        << hex("01 0B 03 02 50 C3 80 01 03 02 97 FF C0 D6") << 1
        << Values{ { 0, 1 }, { 1, 11 }, { 2, 3 }, { 3, 2 }, { 4, 50000 }, { 5, 0x180 },
                   { 6, 3 }, { 7, true }, { 8, 10 }, { 9, 1000 } };
    // Out-of-range bytes are stored as read.
    QTest::newRow("bytes beyond the ranges") << hex("07 FF 09 04 FF FF FF FF FF 00 20 67 00 00") << 0
                                             << Values{ { 0, 7 }, { 1, 255 }, { 2, 9 }, { 3, 4 }, { 4, 65535 },
                                                        { 5, 65535 }, { 6, 255 }, { 7, false }, { 8, 2500 }, { 9, 0 } };
}

void tst_AltoDrivers::samplingReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, polarity);
    QFETCH(Values, expected);
    const QuorinDriver_Alto_Sampling sampling(reply, QuorinDriver_Alto_UserData(), ::polarity(polarity));
    compareValues(sampling, expected);
    // The constructor that takes the reply alone must agree with the full one given default
    // calibration and positive polarity. For negative rows the two would differ in sign, so they
    // are left out.
    if (polarity == 0)
        compareValues(QuorinDriver_Alto_Sampling(reply), expected);
}

// Script form of the setup block. Each row gives the XML, the messages it must add and the values
// afterwards. A rejected attribute leaves its property at the default, and the remaining
// attributes are still read.
void tst_AltoDrivers::samplingScript_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<Values>("expected");

    QTest::newRow("no attributes") << "<sampling/>" << QStringList()
                                   << Values{ { 0, 0 }, { 1, 1 }, { 4, 1000 }, { 5, 0 }, { 8, 10 }, { 9, 1000 } };
    // The source list is a set of numbers joined by "|", combined into one mask: 1|256 = 257. The
    // period is given by its name, "2s" being code 11.
    QTest::newRow("all attributes")
        << "<sampling SampleMode=\"Sweep\" SamplePeriod=\"2s\" SampleSources=\"1|256\" SampleCount=\"50000\""
           " ADC1Range=\"3\" ADC2Range=\"2\" Trigger=\"1\" StartVoltage=\"2500\" StopVoltage=\"10\"/>"
        << QStringList()
        << Values{ { 0, 1 }, { 1, 11 }, { 2, 3 }, { 3, 2 }, { 4, 50000 }, { 5, 257 },
                   { 6, 1 }, { 7, false }, { 8, 2500 }, { 9, 10 } };
    // An enumeration takes its number as well as its name, here 1 for Sweep. The period 500us is
    // code 0, which differs from the default of 1 and so proves that the attribute was read.
    QTest::newRow("period 500us, numeric mode") << "<sampling SamplePeriod=\"500us\" SampleMode=\"1\"/>"
                                                << QStringList() << Values{ { 0, 1 }, { 1, 0 } };
    QTest::newRow("source mask 384") << "<sampling SampleSources=\"384\"/>" << QStringList() << Values{ { 5, 0x180 } };
    // 4 isn't kept as a source: the mask ends up as 0, and no message is reported for it.
    QTest::newRow("source mask 4") << "<sampling SampleSources=\"4\"/>" << QStringList() << Values{ { 5, 0 } };
    // 200us lies between no two accepted names that could stand in for it. The message lists the
    // whole set, so adding or renaming a period changes this expected text.
    QTest::newRow("unknown period") << "<sampling SamplePeriod=\"200us\"/>"
                                    << QStringList{ "Invalid enumeration. Attribute \"SamplePeriod=200us\" should be one of: "
                                                    "500us, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)" } << Values{ { 1, 1 } };
    // Checks both ends of the ranges: 10 V and a count of 100 are the lowest accepted values,
    // while 2501 V is one above the highest and leaves the stop voltage at 1000.
    QTest::newRow("bounds")
        << "<sampling StartVoltage=\"10\" StopVoltage=\"2501\" SampleCount=\"100\"/>"
        << QStringList{ "Attribute \"StopVoltage=2501\" is out of range. Should be in the range [10 .. 2500]. (1)" }
        << Values{ { 4, 100 }, { 8, 10 }, { 9, 1000 } };
    // Messages come in the order of the readers, not of the attributes in the element.
    QTest::newRow("several faults")
        << "<sampling StopVoltage=\"9\" Trigger=\"x\" SampleCount=\"99\" SampleSources=\"1|y\" SampleMode=\"sweep\"/>"
        << QStringList{ "Invalid enumeration. Attribute \"SampleMode=sweep\" should be one of: Normal, Sweep. (1)",
                        "Invalid value in list.",
                        "Attribute \"SampleCount=99\" is out of range. Should be in the range [100 .. 50000]. (1)",
                        "Attribute \"Trigger=x\" is not defined correctly. Integer value is expected. (1)",
                        "Attribute \"StopVoltage=9\" is out of range. Should be in the range [10 .. 2500]. (1)" }
        << Values{ { 0, 0 }, { 4, 1000 }, { 5, 0 }, { 6, 0 }, { 9, 1000 } };
}

// Runs the script constructor against a result that already holds a message, as happens when
// earlier elements of the same script have reported something.
void tst_AltoDrivers::samplingScript()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, messages);
    QFETCH(Values, expected);
    XmlScriptResult result;
    result.messages << QStringLiteral("earlier element");
    const QuorinDriver_Alto_Sampling sampling(element(xml), result);
    // The block must append to the shared list. Replacing it would lose the messages of the
    // elements read before.
    QCOMPARE(result.messages, QStringList{ "earlier element" } + messages);
    // ok follows from this element's own faults. The message placed in the list beforehand doesn't
    // change it, since the test adds that text without touching the flag.
    QCOMPARE(result.ok, messages.isEmpty());
    compareValues(sampling, expected);
}

void tst_AltoDrivers::samplingPeriods_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("rate");
    QTest::newRow("500us") << 0 << 0.0005 << 2000.0;
    QTest::newRow("1ms") << 1 << 0.001 << 1000.0;
    QTest::newRow("20ms") << 5 << 0.02 << 50.0;
    QTest::newRow("1s") << 10 << 1.0 << 1.0;
    QTest::newRow("2s") << 11 << 2.0 << 0.5;
    // Codes on either side of the table (12 and -1) fall back to one second. The result stays
    // non-zero, so the rate remains a finite number.
    QTest::newRow("beyond the table") << 12 << 1.0 << 1.0;
    QTest::newRow("negative") << -1 << 1.0 << 1.0;
}

void tst_AltoDrivers::samplingPeriods()
{
    QFETCH(int, code);
    QFETCH(double, seconds);
    QFETCH(double, rate);
    QuorinDriver_Alto_Sampling sampling;
    sampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, code);
    QCOMPARE(sampling.samplePeriodSeconds(), seconds);
    QCOMPARE(sampling.sampleRate(), rate);
}

// The polarity block is one byte and 0 by default. The byte is kept as received, so even 0xFE is
// sent back unchanged.
void tst_AltoDrivers::polarityBlock()
{
    QCOMPARE(QuorinDriver_Alto_Polarity().value(QuorinDriver_Alto_Polarity::Polarity), QVariant(0));
    QCOMPARE(QuorinDriver_Alto_Polarity().toRawData(), hex("00"));
    const QuorinDriver_Alto_Polarity negative(hex("01"));
    QCOMPARE(negative.value(QuorinDriver_Alto_Polarity::Polarity), QVariant(1));
    QVERIFY(negative.isNegative());
    QCOMPARE(negative.toRawData(), hex("01"));
    QCOMPARE(QuorinDriver_Alto_Polarity(hex("FE")).toRawData(), hex("FE"));
    // Negative isn't the same as non-zero: 2 doesn't count as negative.
    QVERIFY(!QuorinDriver_Alto_Polarity(hex("02")).isNegative());

    // A reply of the wrong length never reaches a decoder through the protocol; should one
    // come anyway, it is reported and the block keeps its defaults.
    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"data.count() == 1\" in reply decoder");
    QCOMPARE(QuorinDriver_Alto_Polarity(QByteArray()).value(0), QVariant(0));
}

// The first byte packs two properties: bit 0 is property 2, and the bits above it give property 0.
// 0x07 splits into 6 and true. The second byte is property 1, the duty cycle, with 0x1E = 30.
void tst_AltoDrivers::pwmReply()
{
    const QuorinDriver_Alto_PWM defaults;
    // Property 2 has no value until a reply or a script supplies one. Encoding treats that as a
    // clear bit, so the default block is 02 32.
    compareValues(defaults, Values{ { 0, 2 }, { 1, 50 }, { 2, QVariant() } });
    QCOMPARE(defaults.toRawData(), hex("02 32"));

    const QuorinDriver_Alto_PWM state(hex("07 1E"));
    compareValues(state, Values{ { 0, 6 }, { 1, 30 }, { 2, true } });
    QCOMPARE(state.toRawData(), hex("07 1E"));
    // The upper four bits of the first byte are ignored: 0xF2 decodes to 2 and false, just as 0x02
    // would.
    compareValues(QuorinDriver_Alto_PWM(hex("F2 64")), Values{ { 0, 2 }, { 1, 100 }, { 2, false } });

    // ignoreMessage has to come before the call that logs. It also works as a check, because Qt
    // Test fails the function if the announced message doesn't arrive.
    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"data.count() == 2\" in reply decoder");
    compareValues(QuorinDriver_Alto_PWM(hex("07 1E 00")), Values{ { 0, 2 }, { 1, 50 }, { 2, QVariant() } });
}

// The variant number decides which attributes are read. Variant 1 takes DutyCycle and gives first
// byte 02; variant 0 takes State and gives 04 or 05, which is 4 with the state in bit 0.
void tst_AltoDrivers::pwmScript_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("variant");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("pwm1 30%") << "<pwm1 DutyCycle=\"30\"/>" << 1 << QStringList() << hex("02 1E");
    QTest::newRow("pwm without duty cycle") << "<pwm/>" << 1 << QStringList() << hex("02 32");
    QTest::newRow("pwm out of range")
        << "<pwm DutyCycle=\"101\"/>" << 1
        << QStringList{ "Attribute \"DutyCycle=101\" is out of range. Should be in the range [0 .. 100]. (1)" }
        << hex("02 32");
    QTest::newRow("pwm ignores State") << "<pwm State=\"true\" DutyCycle=\"0\"/>" << 1 << QStringList() << hex("02 00");
    QTest::newRow("digiout true") << "<digiout State=\"true\"/>" << 0 << QStringList() << hex("05 32");
    // Two rules in one row: the bool is read without regard to case, and a digital output ignores
    // DutyCycle, so the second byte stays at 0x32 = 50 and not 10.
    QTest::newRow("digiout1 TRUE") << "<digiout1 State=\"TRUE\" DutyCycle=\"10\"/>" << 0 << QStringList() << hex("05 32");
    QTest::newRow("digiout false") << "<digiout State=\"false\"/>" << 0 << QStringList() << hex("04 32");
    QTest::newRow("digiout without state") << "<digiout/>" << 0 << QStringList() << hex("04 32");
    // A bad state is reported and then treated like a missing one, which leaves the bit clear.
    QTest::newRow("digiout bad state")
        << "<digiout State=\"yes\"/>" << 0
        << QStringList{ "Attribute \"State=yes\" is not defined correctly. Bool value is expected. (1)" }
        << hex("04 32");
    // A variant other than 0 and 1 reads no attribute: the 30 in the element is dropped without a
    // message and the default block remains.
    QTest::newRow("other variant") << "<pwm DutyCycle=\"30\"/>" << 2 << QStringList() << hex("02 32");
}

void tst_AltoDrivers::pwmScript()
{
    QFETCH(QString, xml);
    QFETCH(int, variant);
    QFETCH(QStringList, messages);
    QFETCH(QByteArray, payload);
    XmlScriptResult result;
    const QuorinDriver_Alto_PWM pwm(element(xml), variant, result);
    QCOMPARE(result.messages, messages);
    QCOMPARE(result.ok, messages.isEmpty());
    QCOMPARE(pwm.toRawData().toHex(' '), payload.toHex(' '));
}

// The frequency is a four-byte little-endian number. Its upper bound needs that width: 100000 =
// 0x000186A0 doesn't fit into 16 bits. The default is 10000 = 0x2710.
void tst_AltoDrivers::pwmFrequency()
{
    QCOMPARE(QuorinDriver_Alto_PWMFrequency().toRawData(), hex("10 27 00 00"));
    const QuorinDriver_Alto_PWMFrequency decoded(hex("A0 86 01 00"));
    QCOMPARE(decoded.value(QuorinDriver_Alto_PWMFrequency::Frequency), QVariant(100000));
    QCOMPARE(decoded.toRawData(), hex("A0 86 01 00"));
}

// Unlike the default constructor, which starts at 10000, the script constructor leaves the
// property without a value when the attribute is missing or rejected. A caller can thus tell "not
// given" from a chosen frequency.
void tst_AltoDrivers::pwmFrequencyScript_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QVariant>("frequency");

    QTest::newRow("no attribute") << "<pwmfrequency/>" << QStringList() << QVariant();
    QTest::newRow("250 Hz") << "<pwmfrequency Frequency=\"250\"/>" << QStringList() << QVariant(250);
    QTest::newRow("upper bound") << "<pwmfrequency Frequency=\"100000\"/>" << QStringList() << QVariant(100000);
    QTest::newRow("zero")
        << "<pwmfrequency Frequency=\"0\"/>"
        << QStringList{ "Attribute \"Frequency=0\" is out of range. Should be in the range [1 .. 100000]. (1)" }
        << QVariant();
    QTest::newRow("not a number")
        << "<pwmfrequency Frequency=\"1k\"/>"
        << QStringList{ "Attribute \"Frequency=1k\" is not defined correctly. Integer value is expected. (1)" }
        << QVariant();
}

void tst_AltoDrivers::pwmFrequencyScript()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, messages);
    QFETCH(QVariant, frequency);
    XmlScriptResult result;
    const QuorinDriver_Alto_PWMFrequency block(element(xml), result);
    QCOMPARE(result.messages, messages);
    QCOMPARE(result.ok, messages.isEmpty());
    QCOMPARE(block.value(QuorinDriver_Alto_PWMFrequency::Frequency), frequency);
}

// Golden vectors of the 10-byte set point: voltage code, current-limit code, voltage offset,
// current offset and compensation, each a 16-bit little-endian word. The first two take the sign
// of the polarity; the last three are the same for both.
void tst_AltoDrivers::voltagePayload_data()
{
    QTest::addColumn<int>("volts");
    QTest::addColumn<int>("microamperes");
    QTest::addColumn<bool>("calibrated");
    QTest::addColumn<int>("polarity");
    QTest::addColumn<QByteArray>("payload");

    // With a fresh block the default limit (1000 uA at 224 codes per uA) is beyond the field:
    // it goes out as the largest code rather than with its high bits cut.
    QTest::newRow("defaults") << 10 << 1000 << false << 0 << hex("69 00 FF 7F 00 00 00 00 00 00");
    QTest::newRow("defaults, negative") << 10 << 1000 << false << 1 << hex("97 FF 00 80 00 00 00 00 00 00");
    // 1000 V gives 10560 = 0x2940 and 100 uA gives 100 x 224 = 22400 = 0x5780. This limit fits its
    // field, so here the plain conversion shows without clamping.
    QTest::newRow("fresh block, small limit") << 1000 << 100 << false << 0 << hex("40 29 80 57 00 00 00 00 00 00");
    // Gain 2.00, voltage offset -2.5, current offset 3.7, compensation 0.5.
    QTest::newRow("calibrated") << 100 << 500 << true << 0 << hex("1D 04 E8 03 FE FF 03 00 00 20");
    // The voltage offset is added after the sign: -1056 - 2.5 = -1058.5, cut toward zero to -1058
    // = 0xFBDE. The positive row gives 1056 - 2.5 = 1053.5, cut to 1053 = 0x041D. The current
    // limit is 500 x 2 = 1000 with no offset applied.
    QTest::newRow("calibrated, negative") << 100 << 500 << true << 1 << hex("DE FB 18 FC FE FF 03 00 00 20");
    // At 0 V the offset still goes into the voltage code: -2.5 is cut to -2 = 0xFFFE. The
    // compensation 0.5 is sent as 0.5 x 16384 = 8192 = 0x2000.
    QTest::newRow("calibrated, zero volts") << 0 << 0 << true << 0 << hex("FE FF 00 00 FE FF 03 00 00 20");
    // 3200 x 10.56 = 33792 is above 32767, so the code stops at 0x7FFF; the small offset isn't
    // enough to bring it back into range.
    QTest::newRow("voltage beyond the field") << 3200 << 0 << true << 0 << hex("FF 7F 00 00 FE FF 03 00 00 20");
    QTest::newRow("voltage beyond the field, negative") << 3200 << 0 << true << 1 << hex("00 80 00 00 FE FF 03 00 00 20");
}

void tst_AltoDrivers::voltagePayload()
{
    QFETCH(int, volts);
    QFETCH(int, microamperes);
    QFETCH(bool, calibrated);
    QFETCH(int, polarity);
    QFETCH(QByteArray, payload);
    QuorinDriver_Alto_UserData calibration;
    // Only these four settings are changed. The voltage gain stays at its default of 10.56, on
    // which the expected voltage codes rest.
    if (calibrated) {
        calibration.setCurrentGain(2.0);
        calibration.setVoltageOffset(-2.5);
        calibration.setCurrentOffset(3.7);
        calibration.setCurrentCompensation(0.5);
    }
    QuorinDriver_Alto_Voltage voltage;
    QCOMPARE(voltage.value(QuorinDriver_Alto_Voltage::Voltage), QVariant(10));
    QCOMPARE(voltage.value(QuorinDriver_Alto_Voltage::CurrentLimit), QVariant(1000));
    voltage.setValue(QuorinDriver_Alto_Voltage::Voltage, volts);
    voltage.setValue(QuorinDriver_Alto_Voltage::CurrentLimit, microamperes);
    QCOMPARE(voltage.toRawData(calibration, ::polarity(polarity)).toHex(' '), payload.toHex(' '));
}

// Decodes the five-byte state: a flag byte, then raw voltage and raw current as signed
// little-endian words. Bit 0 of the flags is property 4, bit 1 is property 5, and the remaining
// six bits form the number in property 6.
void tst_AltoDrivers::supplyStateReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("calibrated");
    QTest::addColumn<Values>("expected");

    // 0x05 is binary 101: bit 0 set, bit 1 clear, and 1 in the bits above. Raw 100 / 10.56 = 9.47
    // is shown as 9 V, and raw -10 / 224 rounds to 0.
    QTest::newRow("output on, fault 1")
        << hex("05 64 00 F6 FF") << false
        << Values{ { 0, 100 }, { 1, -10 }, { 2, 9 }, { 3, 0 }, { 4, true }, { 5, false }, { 6, 1 } };
    QTest::newRow("1000 V") << hex("00 40 29 00 00") << false
                            << Values{ { 0, 10560 }, { 2, 1000 }, { 4, false }, { 6, 0 } };
    // Calibrated with voltage gain 2.00 and current gain 2.00: exact halves round upward.
    QTest::newRow("half up, positive") << hex("02 05 00 05 00") << true
                                       << Values{ { 2, 3 }, { 3, 3 }, { 4, false }, { 5, true }, { 6, 0 } };
    // Rounding half up isn't symmetric about zero: 5 / 2 = 2.5 becomes 3, but -5 / 2 = -2.5
    // becomes -2. A function that rounds halves away from zero would give -3 here.
    QTest::newRow("half up, negative") << hex("0A FB FF FB FF") << true
                                       << Values{ { 0, -5 }, { 1, -5 }, { 2, -2 }, { 3, -2 }, { 5, true }, { 6, 2 } };
    // 0xFC has the two low bits clear and the upper six set, which gives the largest number, 63.
    // The raw words cover both ends of the signed 16-bit range.
    QTest::newRow("error bits") << hex("FC 00 80 FF 7F") << true
                                << Values{ { 0, -32768 }, { 1, 32767 }, { 4, false }, { 5, false }, { 6, 63 } };
}

void tst_AltoDrivers::supplyStateReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, calibrated);
    QFETCH(Values, expected);
    QuorinDriver_Alto_UserData calibration;
    if (calibrated) {
        calibration.setVoltageGain(2.0);
        calibration.setCurrentGain(2.0);
    }
    compareValues(QuorinDriver_Alto_SupplyState(reply, calibration), expected);
}

// Covers the observer list over the life of one state: adding, notifying on assignment, copying,
// removing, and the final detach on deletion. The observers must outlive the state, since its
// destructor calls them.
void tst_AltoDrivers::supplyStateObservers()
{
    StateObserver first;
    StateObserver second;
    // Created on the heap so that the test can choose the moment of destruction and look at the
    // observers afterwards.
    QuorinDriver_Alto_SupplyState* documentState = new QuorinDriver_Alto_SupplyState;
    documentState->addStateChangeObserver(&first);
    documentState->addStateChangeObserver(&second);
    documentState->addStateChangeObserver(&first);

    *documentState = QuorinDriver_Alto_SupplyState(hex("01 40 29 00 00"), QuorinDriver_Alto_UserData());
    // first was added twice, yet it gets one call per assignment: a second registration of the
    // same observer has no effect.
    QCOMPARE(first.changes, 1);
    QCOMPARE(second.changes, 1);
    QCOMPARE(first.lastVoltage, 1000);

    // Copies carry the values, never the observers.
    QuorinDriver_Alto_SupplyState copy(*documentState);
    QCOMPARE(copy.value(QuorinDriver_Alto_SupplyState::Voltage), QVariant(1000));
    copy = QuorinDriver_Alto_SupplyState();
    // Assigning to the copy notifies nobody. If the copy had taken over the observer list, this
    // count would be 2.
    QCOMPARE(first.changes, 1);
    // Assignment keeps the target's observers.
    QuorinDriver_Alto_SupplyState other;
    *documentState = other;
    QCOMPARE(first.changes, 2);
    QCOMPARE(first.lastVoltage, 0);

    documentState->removeStateChangeObserver(&second);
    *documentState = other;
    // After its removal, second stays at the two calls it had received, while first goes on
    // counting. The assigned state equals the current one, so a notification doesn't depend on the
    // values being different.
    QCOMPARE(first.changes, 3);
    QCOMPARE(second.changes, 2);
    // Registered again so that the deletion below has two observers to detach.
    documentState->addStateChangeObserver(&second);

    delete documentState;
    QCOMPARE(first.detachedFrom.count(), 1);
    QCOMPARE(second.detachedFrom.count(), 1);
    QCOMPARE(first.detachedFrom.first(), documentState);
}

// Pins the size and the default content of the 150-byte calibration block: 1 tag byte, 8 ADC
// entries of 4 bytes, 5 output-stage words and 107 zero bytes of padding.
void tst_AltoDrivers::userDataDefaultBlock()
{
    // Each ADC entry is an offset word and a gain word of 30000 = 0x7530, which stands for a
    // factor of 1. The voltage gain is stored in thousandths (10.56 as 10560) and the current gain
    // in hundredths (224 as 22400).
    const QByteArray expected = hex("67") + hex("00 00 30 75").repeated(8) + hex("40 29 00 00 80 57 00 00 00 00")
        + QByteArray(107, '\0');
    const QByteArray block = QuorinDriver_Alto_UserData().toRawData();
    QCOMPARE(block.size(), 150);
    QCOMPARE(block.toHex(' '), expected.toHex(' '));

    QCOMPARE(QuorinDriver_Alto_UserData(block).toRawData(), block);
    QByteArray unknownTag = block;
    // With an unknown tag the rest of the block must be disregarded. The changed byte 3 belongs to
    // the first gain word and would show up in the re-encoded block if it had been read.
    unknownTag[0] = '\0';
    unknownTag[3] = '\x11';
    QCOMPARE(QuorinDriver_Alto_UserData(unknownTag).toRawData(), block);

    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"data.count() == 150\" in reply decoder");
    QCOMPARE(QuorinDriver_Alto_UserData(block.left(20)).toRawData(), block);
}

// Sets values on both inputs and in the output stage, checks where they land in the block, then
// decodes it and expects the same numbers back. The chosen values can be stored exactly in their
// scaled words, so no rounding loss hides in the comparison.
void tst_AltoDrivers::userDataDecode()
{
    QuorinDriver_Alto_UserData calibration;
    calibration.setAdcOffset(0, 0, 0, -1.5);
    calibration.setAdcOffset(1, 3, 0, 2.5);
    calibration.setAdcGain(1, 1, 0, 0.000125);
    calibration.setVoltageGain(10.3);
    calibration.setVoltageOffset(-4.2);
    calibration.setCurrentGain(230.5);
    calibration.setCurrentOffset(12.3);
    calibration.setCurrentCompensation(0.25);
    const QByteArray block = calibration.toRawData();
    // Entries are ordered by input, then by range, so an entry starts at 1 + 4 x (4 x input +
    // range). Offsets are kept in tenths: -1.5 becomes -15 = 0xFFF1.
    QCOMPARE(block.left(5).toHex(' '), QByteArray("67 f1 ff 30 75"));
    // Input 1, range 1 starts at 1 + 4 x 5 = 21. Its unity gain is 1 / 2048 / 4, so 0.000125 is a
    // factor of 1.024, stored as 1.024 x 30000 = 30720 = 0x7800.
    QCOMPARE(block.mid(21, 4).toHex(' '), QByteArray("00 00 00 78"));
    QCOMPARE(block.mid(29, 4).toHex(' '), QByteArray("19 00 30 75"));
    // In order: 10.3 x 1000 = 10300, -4.2 x 10 = -42, 230.5 x 100 = 23050, 12.3 x 10 = 123 and
    // 0.25 x 16384 = 4096. Each word has its own scale, so a new field needs its own pair of
    // conversions.
    QCOMPARE(block.mid(33, 10).toHex(' '), QByteArray("3c 28 d6 ff 0a 5a 7b 00 00 10"));

    const QuorinDriver_Alto_UserData decoded(block);
    QCOMPARE(decoded.toRawData(), block);
    QCOMPARE(decoded.adcOffset(0, 0, 0), -1.5);
    QCOMPARE(decoded.adcGain(1, 1, 0), 0.000125);
    QCOMPARE(decoded.voltageGain(), 10.3);
    QCOMPARE(decoded.voltageOffset(), -4.2);
    QCOMPARE(decoded.currentGain(), 230.5);
    QCOMPARE(decoded.currentOffset(), 12.3);
    QCOMPARE(decoded.currentCompensation(), 0.25);

    QuorinDriver_Alto_UserData assigned;
    assigned = decoded;
    QCOMPARE(assigned.toRawData(), block);
}

// The older layout, marked by the tag 'O', has two offset and gain pairs per ADC entry and so
// takes 8 bytes for each. Decoding converts it, and encoding writes the current tag.
void tst_AltoDrivers::userDataOldForm()
{
    QByteArray block(150, '\0');
    block[0] = 'O';
    // The two pairs differ on purpose: offsets 5 and 7, gains 10000 and 20000. The expected 0.7
    // and 20000 / 30000 show that the second pair is the one used.
    block.replace(1, 8, hex("05 00 10 27 07 00 20 4E"));
    // The last entry, input 1 with range 3, starts at 1 + 8 x 7 = 57. Its gain word 0xEA60 is
    // 60000, so gain words are unsigned, while the offset 0xFFFD is the signed -3.
    block.replace(57, 8, hex("01 00 02 00 FD FF 60 EA"));
    block.replace(65, 4, hex("E8 03 F6 FF"));
    // These bytes lie where the current gain and offset might be expected. The old form supplies
    // neither, so the filler must be ignored and the defaults 224 and 0 kept.
    block.replace(69, 4, hex("11 11 11 11"));
    const QuorinDriver_Alto_UserData decoded(block);
    QCOMPARE(decoded.adcOffset(0, 0, 0), 0.7);
    QCOMPARE(decoded.adcGainFactor(0, 0, 0), 20000 / 30000.0);
    QCOMPARE(decoded.adcOffset(1, 3, 0), -0.3);
    QCOMPARE(decoded.adcGainFactor(1, 3, 0), 60000 / 30000.0);
    QCOMPARE(decoded.adcGainFactor(0, 1, 0), 0.0);
    QCOMPARE(decoded.voltageGain(), 1.0);
    QCOMPARE(decoded.voltageOffset(), -1.0);
    QCOMPARE(decoded.currentGain(), 224.0);
    QCOMPARE(decoded.currentOffset(), 0.0);
    QCOMPARE(decoded.currentCompensation(), 0.0);
    QCOMPARE(decoded.toRawData().at(0), 'g');
}

// Shows how one stored calibration serves every sample period: for codes 0, 1 and 2 the divisor of
// the gain is 4, 8 and 16, and the offset grows by 1, 2 and 4.
void tst_AltoDrivers::userDataAdcLookups_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("periodCode");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("offset");

    // Stored offset 25 (2.5 counts) and a unity gain for input 0 of every range.
    QTest::newRow("5 V, code 0") << 0 << 0 << 0.0006103515625 << 2.5;
    QTest::newRow("1 V, code 1") << 1 << 1 << 1.0 / 2048 / 8 << 5.0;
    QTest::newRow("200 mV, code 2") << 2 << 2 << 1.0 / 10240 / 16 << 10.0;
    // Code 5 gives the same divisor 16 and offset factor 4 as code 2, so the scaling has stopped
    // growing: 1 / 40960 / 16 = 1.52587890625e-06, and 2.5 x 4 = 10.
    QTest::newRow("50 mV, code 5") << 3 << 5 << 1.52587890625e-06 << 10.0;
    // A range or code without an entry gives 0 for both numbers and logs nothing, in contrast to
    // the setter, which warns about an unknown range.
    QTest::newRow("range without factor") << 4 << 0 << 0.0 << 0.0;
    QTest::newRow("negative code, no entry") << 0 << -1 << 0.0 << 0.0;
}

void tst_AltoDrivers::userDataAdcLookups()
{
    QFETCH(int, range);
    QFETCH(int, periodCode);
    QFETCH(double, gain);
    QFETCH(double, offset);
    QuorinDriver_Alto_UserData calibration;
    for (int r = 0; r < 4; ++r)
        calibration.setAdcOffset(0, r, 0, 2.5);
    QCOMPARE(calibration.adcGain(0, range, periodCode), gain);
    QCOMPARE(calibration.adcOffset(0, range, periodCode), offset);
}

// Setters turn a physical gain into a factor relative to the nominal gain of the range. For range
// 2 the nominal value is 1 / 10240 / 4, so one and a half times that is stored as 1.5.
void tst_AltoDrivers::userDataAdcSetters()
{
    QuorinDriver_Alto_UserData calibration;
    calibration.setAdcGain(1, 1, 0, 0.000125);
    QCOMPARE(calibration.toRawData().mid(23, 2), hex("00 78"));
    QCOMPARE(calibration.adcGain(1, 1, 0), 0.000125);
    calibration.setAdcGain(0, 2, 0, 1.0 / 10240 / 4 * 1.5);
    QCOMPARE(calibration.adcGainFactor(0, 2, 0), 1.5);

    // Offsets are truncated toward zero, not rounded.
    calibration.setAdcOffset(1, 0, 0, -0.79);
    QCOMPARE(calibration.adcOffset(1, 0, 0), -0.7);
    calibration.setAdcOffset(1, 0, 0, 0.79);
    QCOMPARE(calibration.adcOffset(1, 0, 0), 0.7);

    // A setter stores under the code it is given; only key 0 is calibrated and encoded.
    calibration.setAdcOffset(0, 0, 3, 9.0);
    // The lookup for code 3 scales the entry under key 0, which is still 0, and so doesn't return
    // the 9.0 just stored. The encoded block stays unchanged for the same reason.
    QCOMPARE(calibration.adcOffset(0, 0, 3), 0.0);
    QCOMPARE(calibration.toRawData().mid(1, 2), hex("00 00"));

    calibration.resetAdcOffsets();
    QCOMPARE(calibration.adcOffset(1, 0, 0), 0.0);
    // Resetting the offsets must leave the gains alone, because the two are calibrated separately.
    QCOMPARE(calibration.adcGainFactor(0, 2, 0), 1.5);

    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"0\" in QuorinDriver_Alto_UserData::setAdcGain");
    calibration.setAdcGain(0, 4, 0, 1.0);
    QCOMPARE(calibration.adcGainFactor(0, 4, 0), 0.0);
    QCOMPARE(QuorinDriver_Alto_UserData::calibrationModes(), QList<int>{ 0 });
}

// Walks through the conversions between volts or microamperes and raw codes, one setting at a
// time. The steps build on each other: later numbers depend on offsets and gains set further up.
void tst_AltoDrivers::userDataOutputStage()
{
    QuorinDriver_Alto_UserData calibration;
    QCOMPARE(calibration.voltageGain(), 10.56);
    QCOMPARE(calibration.currentGain(), 224.0);
    QCOMPARE(calibration.voltageToRaw(1000, polarity(1)), -10560);
    QCOMPARE(calibration.voltageToRaw(1000, polarity(0)), 10560);
    QCOMPARE(calibration.voltageFromRaw(10560), 1000.0);
    QCOMPARE(calibration.currentToRaw(10, polarity(1)), -2240);
    // Without compensation the resistance is infinite. It's a legitimate result here, so code that
    // shows or stores it has to cope with infinity.
    QVERIFY(std::isinf(calibration.senseResistance()) && calibration.senseResistance() > 0);

    calibration.setCurrentOffset(-2.5);
    // The offset is kept in tenths but sent in whole codes, each cut toward zero: -2.5 gives -2,
    // and 3.99 is first kept as 3.9 and then sent as 3.
    QCOMPARE(calibration.currentOffsetCode(), -2);
    calibration.setVoltageOffset(3.99);
    QCOMPARE(calibration.voltageOffset(), 3.9);
    QCOMPARE(calibration.voltageOffsetCode(), 3);
    calibration.setCurrentCompensation(0.5);
    QCOMPARE(int(calibration.rawCurrentCompensation()), 8192);
    calibration.setCurrentGain(2.0);
    calibration.setVoltageGain(4.0);
    // The numbers agree with current gain / (voltage gain x compensation): 2 / (4 x 0.5) = 1.
    QCOMPARE(calibration.senseResistance(), 1.0);
    // (raw - offset - gain x volts x compensation) / current gain
    QCOMPARE(calibration.currentFromRaw(100, 10), (100 + 2.5 - 4.0 * 10 * 0.5) / 2.0);
    // trunc(gain x volts + offset), toward zero for both signs
    QCOMPARE(calibration.voltageToRaw(1.0, polarity(0)), 7);
    // The sign goes on before the offset: -4 x 2 + 3.9 = -4.1, cut to -4. In the line above, 4 +
    // 3.9 = 7.9 is cut to 7.
    QCOMPARE(calibration.voltageToRaw(2.0, polarity(1)), -4);

    calibration.resetCurrentGain();
    // A reset current gain is 1.0, not the 224 of a fresh block, whereas the voltage gain returns
    // to its initial 10.56. The encoded block below therefore holds 100 = 0x0064 for the current
    // gain.
    QCOMPARE(calibration.currentGain(), 1.0);
    calibration.resetVoltageGain();
    QCOMPARE(calibration.voltageGain(), 10.56);
    calibration.resetVoltageOffset();
    calibration.resetCurrentOffset();
    calibration.resetCurrentCompensation();
    QCOMPARE(calibration.toRawData().mid(33, 10), hex("40 29 00 00 64 00 00 00 00 00"));
}

void tst_AltoDrivers::blankCalibrationGivesZeroReadings_data()
{
    QTest::addColumn<QByteArray>("stateReply");
    QTest::addColumn<QByteArray>("samplingReply");
    // Raw readings away from 0 divide into infinities, raw readings of 0 into NaN.
    QTest::newRow("non-zero raw") << hex("01 64 00 F6 FF") << hex("01 01 00 00 E8 03 00 00 00 00 69 00 40 29");
    QTest::newRow("zero raw") << hex("00 00 00 00 00") << hex("00 01 00 00 E8 03 00 00 00 00 00 00 00 00");
}

// A division by a zero gain yields infinity or NaN, neither of which can be converted to an int in
// a defined way. The blocks must give 0 for such readings and report the calibration once.
void tst_AltoDrivers::blankCalibrationGivesZeroReadings()
{
    QFETCH(QByteArray, stateReply);
    QFETCH(QByteArray, samplingReply);
    // A calibration block of the current form whose words are all 0, as a blank or damaged
    // instrument returns it: every gain word is 0.
    QByteArray block(QuorinDriver_Alto_UserData::BlockSize, '\0');
    block[0] = char(QuorinDriver_Alto_UserData::CurrentTag);
    const QuorinDriver_Alto_UserData calibration(block);
    QCOMPARE(calibration.voltageGain(), 0.0);

    MessageCapture messages;
    const QuorinDriver_Alto_SupplyState state(stateReply, calibration);
    QCOMPARE(state.value(QuorinDriver_Alto_SupplyState::Voltage), QVariant(0));
    QCOMPARE(state.value(QuorinDriver_Alto_SupplyState::Current), QVariant(0));
    // The raw words don't pass through the calibration, so they must survive it: 64 00 still reads
    // as 100.
    QCOMPARE(state.value(QuorinDriver_Alto_SupplyState::RawVoltage),
             QVariant(int(qint16(readUInt16LE(stateReply, 1)))));
    // One line per decoded block, although voltage and current are both affected. The total is
    // checked beside the text, which rules out any further message.
    QCOMPARE(messages.lines().count(), 1);
    QCOMPARE(messages.count(QStringLiteral("QuorinDriver_Alto_SupplyState: the calibration is invalid")), 1);

    // Empties the capture so that the counts below cover the sampling block alone.
    messages.clear();
    const QuorinDriver_Alto_Sampling sampling(samplingReply, calibration, polarity(1));
    QCOMPARE(sampling.value(QuorinDriver_Alto_Sampling::StartVoltage), QVariant(0));
    QCOMPARE(sampling.value(QuorinDriver_Alto_Sampling::StopVoltage), QVariant(0));
    // Fields that need no calibration are still taken from the reply when the sweep voltages can't
    // be converted.
    QCOMPARE(sampling.value(QuorinDriver_Alto_Sampling::SampleCount), QVariant(1000));
    QCOMPARE(messages.lines().count(), 1);
    QCOMPARE(messages.count(QStringLiteral("QuorinDriver_Alto_Sampling: the calibration is invalid")), 1);
}

void tst_AltoDrivers::requestTable_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("replyBytes");
    // The codes from 0x20 expect no data back; those from 0x40 return a block, whose length equals
    // the size of the matching parameter block, such as 14 for sampling and 150 for calibration.
    // The two arrays are paired by index, and the loop count of 17 has to follow them.
    const int codes[] = { 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29,
                          0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46 };
    const int lengths[] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 14, 4, 2, 150, 5 };
    for (int i = 0; i < 17; ++i)
        QTest::addRow("0x%02x", codes[i]) << codes[i] << lengths[i];
}

void tst_AltoDrivers::requestTable()
{
    QFETCH(int, command);
    QFETCH(int, replyBytes);
    // The braces matter: with round brackets this line would declare a function that takes a char
    // named command, not create a request.
    QuorinDriver_Alto_CommRequest request{ char(command) };
    QCOMPARE(int(quint8(request.command())), command);
    QCOMPARE(request.getExpectedReturnDataCount(), replyBytes);
    QVERIFY(!request.isRaw());
    QVERIFY(request.payload().isEmpty());
    QVERIFY(!request.isType(0));
    request.setPayload(hex("01 02"));
    QCOMPARE(request.payload(), hex("01 02"));
}

void tst_AltoDrivers::requestStatus_data()
{
    // The shared helper defines the columns, so it has to run before the rows that this test adds
    // for itself.
    addStatusColumnsAndCommonRows();
    QTest::newRow("32") << 32 << false << "Target device is busy";
    // Status 32 has its own text for this request type. The codes 3 and 255 below share the
    // wording for a corrupted instruction stream.
    addCorruptedStatusRow(3);
    addCorruptedStatusRow(255);
}

void tst_AltoDrivers::requestStatus()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    const DeviceResult result = QuorinDriver_Alto_CommRequest(0x46).checkStatus((unsigned char)status);
    compareStatusResult(result, ok, message);
}

void tst_AltoDrivers::requestIdsAndClone()
{
    QuorinDriver_Alto_CommRequest first(0x27);
    QuorinDriver_Alto_CommRequest second(0x27);
    // Ids come from a running number and don't depend on the command. The comparison holds because
    // no other request is created between the two.
    QCOMPARE(second.id(), first.id() + 1);
    QCOMPARE(second.command(), first.command());
    first.setPayload(hex("AA"));
    QVERIFY(!first.clone());
    QVERIFY(!first.isFinished());
    // A request that hasn't run yet already reports an ok result, so isFinished is the call that
    // tells whether the result means anything.
    QVERIFY(first.result().isOk());
}

// An unlisted command logs an assertion text and then expects 0 bytes, so the call returns
// normally and doesn't stop the program.
void tst_AltoDrivers::requestUnknownCommand()
{
    QTest::ignoreMessage(QtWarningMsg, "ASSERT: \"0\" in QuorinDriver_Alto_CommRequest::getExpectedReturnDataCount");
    QCOMPARE(QuorinDriver_Alto_CommRequest(0x30).getExpectedReturnDataCount(), 0);
}

// Drives the blocks, the request table and the packet protocol together against the simulated
// supply. The supply keeps its state between exchanges, so the steps depend on their order:
// calibration and polarity come before the set point that uses them.
void tst_AltoDrivers::roundTripThroughSimulatedSupply()
{
    FtdiSimPacketLink link;
    installAltoCommands(*link.instrument);
    const DeviceISocketPtr socket = link.openSocket();
    QVERIFY(socket);
    DevicePacketProtocol protocol;
    protocol.attach(socket);

    DeviceResult result;
    // Sends one command and returns the reply data, leaving the outcome in the captured result.
    // Each call overwrites it, so a check of result covers the latest exchange and not those
    // before it.
    const auto exchange = [&](int command, const QByteArray& payload = QByteArray()) {
        boost::shared_ptr<QuorinDriver_Alto_CommRequest> request(new QuorinDriver_Alto_CommRequest(char(command)));
        request->setPayload(payload);
        result = protocol.exchange(request);
        return request->returnData();
    };

    // Reading every parameter of a fresh supply, in the order a connection does.
    compareValues(QuorinDriver_Alto_PWM(exchange(0x44)), Values{ { 0, 2 }, { 1, 50 }, { 2, false } });
    QVERIFY(result.isOk());
    QCOMPARE(QuorinDriver_Alto_PWMFrequency(exchange(0x43)).value(0), QVariant(10000));
    compareValues(QuorinDriver_Alto_Sampling(exchange(0x42)), Values{ { 1, 1 }, { 4, 1000 }, { 8, 10 }, { 9, 1000 } });
    QCOMPARE(QuorinDriver_Alto_UserData(exchange(0x45)).toRawData(), QuorinDriver_Alto_UserData().toRawData());
    compareValues(QuorinDriver_Alto_SupplyState(exchange(0x46), QuorinDriver_Alto_UserData()),
                  Values{ { 4, false }, { 2, 0 } });
    QVERIFY(result.isOk());

    // Calibration and polarity written and read back.
    QuorinDriver_Alto_UserData calibration;
    // A gain of 10 codes per volt, unlike the default 10.56, shows that the conversions below use
    // the calibration read back from the supply.
    calibration.setVoltageGain(10.0);
    calibration.setAdcGain(0, 1, 0, 0.0001);
    exchange(0x25, calibration.toRawData());
    QVERIFY(result.isOk());
    const QuorinDriver_Alto_UserData readBack(exchange(0x45));
    QCOMPARE(readBack.toRawData(), calibration.toRawData());
    exchange(0x21, polarity(1).toRawData());
    const QuorinDriver_Alto_Polarity negative(exchange(0x41));
    QVERIFY(negative.isNegative());

    // A set point of 500 V at negative polarity, the output on: the supply reports -500 V.
    QuorinDriver_Alto_Voltage voltage;
    voltage.setValue(QuorinDriver_Alto_Voltage::Voltage, 500);
    voltage.setValue(QuorinDriver_Alto_Voltage::CurrentLimit, 100);
    // 500 V at gain 10 and negative polarity goes out as -5000. The limit is lowered to 100 uA, or
    // 22400 codes, which fits the field without clamping.
    exchange(0x20, voltage.toRawData(readBack, negative));
    exchange(0x26);
    QVERIFY(result.isOk());
    compareValues(QuorinDriver_Alto_SupplyState(exchange(0x46), readBack),
                  Values{ { 4, true }, { 0, -5000 }, { 2, -500 } });

    // A sweep setup, and a digital-output write that leaves the duty cycle alone.
    QuorinDriver_Alto_Sampling sweep;
    sweep.setValue(QuorinDriver_Alto_Sampling::SampleModeId, int(QuorinDriver_Alto_Sampling::Sweep));
    sweep.setValue(QuorinDriver_Alto_Sampling::StartVoltage, 20);
    sweep.setValue(QuorinDriver_Alto_Sampling::StopVoltage, 2000);
    exchange(0x22, sweep.toRawData(readBack, negative));
    // 20 V and 2000 V travel as -200 and -20000. Reading them back needs the same calibration and
    // polarity as writing them, or the values would differ in size or sign.
    compareValues(QuorinDriver_Alto_Sampling(exchange(0x42), readBack, negative),
                  Values{ { 0, 1 }, { 8, 20 }, { 9, 2000 } });
    XmlScriptResult script;
    exchange(0x24, QuorinDriver_Alto_PWM(element("<digiout State=\"1\"/>"), 0, script).toRawData());
    exchange(0x28);
    compareValues(QuorinDriver_Alto_PWM(exchange(0x44)), Values{ { 0, 4 }, { 1, 50 }, { 2, true } });

    // The instrument's status byte becomes the request's result.
    exchange(0x21, hex("01 00"));
    // The polarity command takes one byte but was given two. The supply answers with status 3, and
    // the text for that status must reach the caller through the protocol.
    QCOMPARE(result.message(), QStringLiteral("Instruction stream was corrupted (unexpected return value [3])"));
}

// Supplies a main function with a QCoreApplication, so no display is needed. The .moc include
// after it is required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_AltoDrivers)
#include "tst_AltoDrivers.moc"
