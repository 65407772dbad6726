// The Trio's parameter blocks, calibration store and command requests: payload bytes, reply
// decoding, script elements, calibration lookups, status texts and the supply-state observers.
#include "DriverTestSupport.h"
#include "device/DevicePacketProtocol.h"
#include "device/DeviceVersion.h"
#include "drivers/trio/QuorinDriver_Trio_CommRequest.h"
#include "drivers/trio/QuorinDriver_Trio_HVBus.h"
#include "drivers/trio/QuorinDriver_Trio_PWM.h"
#include "drivers/trio/QuorinDriver_Trio_PWMFrequency.h"
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"
#include "drivers/trio/QuorinDriver_Trio_SupplyState.h"
#include "drivers/trio/QuorinDriver_Trio_UserData.h"
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"
#include "sim/FtdiSimPacketLink.h"
#include "sim/FtdiSimTrioSupply.h"
#include "settings/XmlScriptResult.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace DriverTestSupport;

namespace {

// Parses one script snippet and returns its root element. The element is a handle into the
// document, so the caller supplies the document and keeps it alive while the element is read. A
// second call with the same document replaces the content that the earlier element came from.
QDomElement elementOf(QDomDocument& document, const QString& xml)
{
    QString error;
    // A snippet that does not parse is a mistake in the test itself, so the whole run is aborted
    // instead of one row failing with a misleading payload difference.
    if (!document.setContent(xml, &error))
        qFatal("test script does not parse: %s", qPrintable(error));
    return document.documentElement();
}

// Builds a set-point block with all four fields chosen. The volts come as a QVariant so that rows
// can store an int (10) as well as a double (1.0), and both have to encode alike.
QuorinDriver_Trio_Voltage trioVoltage(QVariant volts, int waveform, double frequency,
                                      double amplitude)
{
    QuorinDriver_Trio_Voltage block;
    block.setValue(QuorinDriver_Trio_Voltage::Voltage, volts);
    block.setValue(QuorinDriver_Trio_Voltage::Waveform, waveform);
    block.setValue(QuorinDriver_Trio_Voltage::Frequency, frequency);
    block.setValue(QuorinDriver_Trio_Voltage::Amplitude, amplitude);
    return block;
}

// A 150-byte calibration block with the given tag and words at chosen offsets.
QByteArray calibrationBlock(unsigned char tag, const QList<QPair<int, QByteArray> >& words)
{
    QByteArray block(150, '\0');
    // The tag is byte 0. The lookup rows use 0x4F for a block whose records count and other values
    // for one where the defaults must apply.
    block[0] = static_cast<char>(tag);
    // The replaced span is as long as the word, so the block keeps its 150 bytes as long as offset
    // plus word length stays within them. A word reaching past the end would make it longer, and
    // the decoder checks for exactly 150.
    for (const auto& word : words)
        block.replace(word.first, word.second.size(), word.second);
    return block;
}

// Keeps a log of the callbacks, so that a test can check how often and in which order they came,
// and not just the last one.
class RecordingObserver : public QuorinDriver_Trio_SupplyState::IStateChangeObserver
{
public:
    void stateChanged(const QuorinDriver_Trio_SupplyState& state) override
    {
        // Reads the status from the object handed in, not from a saved value. The log therefore
        // also shows that the new values are already in place when observers are called.
        statuses << state.value(QuorinDriver_Trio_SupplyState::Status).toInt();
    }
    void detached(QuorinDriver_Trio_SupplyState* state) override { detachedFrom << state; }

    QList<int> statuses;
    // These addresses serve for comparison only. The objects behind them are being destroyed when
    // they are logged, so they must not be dereferenced afterwards.
    QList<QuorinDriver_Trio_SupplyState*> detachedFrom;
};

// Listens at the level of single properties, where one assignment of a whole state yields several
// calls, in contrast to the single call that a state observer gets.
class RecordingPropertyObserver
    : public Properties<QuorinDriver_Trio_SupplyStateTraits>::IChangeObserver
{
public:
    void onChanged(int id, const QVariant&) override { ids << id; }
    void onError(int, const QString&) override {}
    void onDetach(Properties<QuorinDriver_Trio_SupplyStateTraits>*) override {}
    QList<int> ids;
};

// Selects the constructor that scriptElements() uses for a row. The values travel through an int
// test column, hence the int(...) casts in the rows. PwmOtherVariant stands for a variant number
// that is neither of the two named PWM variants.
enum XmlKind { PwmDigitalOutput, PwmDutyCycle, PwmOtherVariant, PwmFrequency, RunMeasurement };

} // namespace

// Qt Test runs the private slots in the order declared here and pairs each test with the slot of
// the same name plus _data. A new test has to be declared here as a private slot, or it is
// silently not run.
class tst_TrioDrivers : public QObject
{
    Q_OBJECT
private slots:
    void payloads_data();
    void payloads();
    void replies_data();
    void replies();
    void shortReplyKeepsDefaults();
    void scriptElements_data();
    void scriptElements();
    void samplePeriods_data();
    void samplePeriods();
    void calibrationLookups_data();
    void calibrationLookups();
    void faultTexts_data();
    void faultTexts();
    void stateObservers();
    void replyLengths_data();
    void replyLengths();
    void statusTexts_data();
    void statusTexts();
    void requestsCarryCommandAndPayload();
    void roundTripThroughSimulatedTrio();
};

// Each toRawData() call is evaluated while its row is being added, so a block can be changed and
// reused for the next row without touching earlier ones. Values set for one row do carry over to
// the following rows of the same block.
void tst_TrioDrivers::payloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // The major version decides the format: 1 gives a 2-byte set point, while 2 and 3 give 7 bytes
    // but scale the frequency differently. A default-constructed version, meaning none has been
    // read yet, is expected to encode like firmware 3.
    const DeviceVersion v1(1, 4), v2(2, 0), v3(3, 1), unread;

    QuorinDriver_Trio_HVBus bus;
    QTest::newRow("bus default") << bus.toRawData() << hex("00");
    bus.setValue(QuorinDriver_Trio_HVBus::VoltageRange, 1);
    QTest::newRow("bus 100 V range") << bus.toRawData() << hex("01");

    // The expected words follow 400 x volts - 1, low byte first. 10 V gives 3999 = 0x0f9f, sent as
    // 9f 0f, and 125 V gives 49999 = 0xc34f. 0 V would give -1 and is held at 0, and 200 V would
    // give 79999 and is held at 0xffff.
    QTest::newRow("voltage default fw1") << QuorinDriver_Trio_Voltage().toRawData(v1) << hex("0000");
    QTest::newRow("voltage 10 V fw1") << trioVoltage(10, 0, 1.0, 0).toRawData(v1) << hex("9f0f");
    QTest::newRow("voltage 1 V fw1") << trioVoltage(1.0, 0, 1.0, 0).toRawData(v1) << hex("8f01");
    QTest::newRow("voltage 125 V fw1") << trioVoltage(125.0, 0, 1.0, 0).toRawData(v1) << hex("4fc3");
    QTest::newRow("voltage 200 V fw1 clamps") << trioVoltage(200, 0, 1.0, 0).toRawData(v1) << hex("ffff");
    QTest::newRow("voltage -5 V fw1 clamps to 0")
        << trioVoltage(-5.0, 0, 1.0, 0).toRawData(v1) << hex("0000");
    // The 7-byte form is the set-point word, a waveform byte, a frequency word and an amplitude
    // word. Firmware 2 counts the frequency in thousandths of a hertz, so 1 Hz is 1000 = 0x03e8,
    // sent as e8 03.
    QTest::newRow("voltage 10 V sine fw2")
        << trioVoltage(10, 3, 1.0, 0).toRawData(v2) << hex("9f0f03e8030000");
    // Firmware 3 counts the frequency in hundredths of a hertz: 1 Hz is 100 = 0x64. Sending one
    // firmware the other's form would be wrong by a factor of ten.
    QTest::newRow("voltage 10 V sine fw3")
        << trioVoltage(10, 3, 1.0, 0).toRawData(v3) << hex("9f0f0364000000");
    QTest::newRow("voltage 10 V sine, firmware not read")
        << trioVoltage(10, 3, 1.0, 0).toRawData(unread) << hex("9f0f0364000000");
    QTest::newRow("voltage default fw2")
        << QuorinDriver_Trio_Voltage().toRawData(v2) << hex("000000e8030000");
    // The amplitude uses the same scale as the set point, so 10 V is again 9f 0f. 0.5 Hz becomes
    // 500 = 0x01f4.
    QTest::newRow("amplitude 10 V, 0.5 Hz fw2")
        << trioVoltage(0, 1, 0.5, 10).toRawData(v2) << hex("000001f4019f0f");
    // 100 Hz would be 100000 in firmware 2 units, which does not fit 16 bits, so the word
    // saturates at 0xffff instead of wrapping round. In firmware 3 units even 500 Hz fits, as
    // 50000 = 0xc350.
    QTest::newRow("frequency 100 Hz fw2 clamps")
        << trioVoltage(0, 2, 100.0, 0).toRawData(v2) << hex("000002ffff0000");
    QTest::newRow("frequency 500 Hz fw3")
        << trioVoltage(0, 2, 500.0, 0).toRawData(v3) << hex("00000250c30000");
    QTest::newRow("negative frequency and amplitude clamp to 0")
        << trioVoltage(0, 2, -1.0, -3.0).toRawData(v3) << hex("00000200000000");
    QTest::newRow("amplitude 200 V clamps")
        << trioVoltage(0, 1, 1.0, 200.0).toRawData(v3) << hex("0000016400ffff");

    QuorinDriver_Trio_PWM pwm;
    // Byte 0 combines the update mask with the output state in bit 0, and byte 1 is the duty
    // cycle. The default is mask 2 with 50 % (0x32).
    QTest::newRow("pwm default") << pwm.toRawData() << hex("0232");
    pwm.setValue(QuorinDriver_Trio_PWM::State, true);
    QTest::newRow("pwm state ignored for duty-cycle writes") << pwm.toRawData() << hex("0232");
    // Bit 0 carries the state only when the mask selects a state write. With mask 4 the State set
    // above now shows, giving 4 | 1 = 0x05, while under mask 2 the same State left the byte at
    // 0x02.
    pwm.setValue(QuorinDriver_Trio_PWM::UpdateMask, 4);
    pwm.setValue(QuorinDriver_Trio_PWM::DutyCycle, 0);
    QTest::newRow("pwm state write") << pwm.toRawData() << hex("0500");

    QuorinDriver_Trio_PWMFrequency frequency;
    QTest::newRow("pwm frequency default") << frequency.toRawData() << hex("10270000");
    frequency.setValue(QuorinDriver_Trio_PWMFrequency::Frequency, 100000);
    QTest::newRow("pwm frequency 100 kHz") << frequency.toRawData() << hex("a0860100");

    QuorinDriver_Trio_Sampling sampling;
    QTest::newRow("sampling default") << sampling.toRawData() << hex("000000");
    sampling.setValue(QuorinDriver_Trio_Sampling::ADC1Range, 1);
    sampling.setValue(QuorinDriver_Trio_Sampling::ADC2Range, 2);
    sampling.setValue(QuorinDriver_Trio_Sampling::ADC3Range, 3);
    QTest::newRow("sampling ranges") << sampling.toRawData() << hex("010203");

    QuorinDriver_Trio_RunMeasurement run;
    // The layout is a period code in one byte, then the sample count and the source mask as 16-bit
    // words, low byte first. The default is code 3, 1000 samples (0x03e8) and no sources.
    QTest::newRow("run default") << run.toRawData() << hex("03e8030000");
    run.setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, 10);
    run.setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 50000);
    run.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 0x203);
    QTest::newRow("run chosen") << run.toRawData() << hex("0a50c30302");
}

void tst_TrioDrivers::payloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    // Comparing hex text makes a failure print readable bytes.
    QCOMPARE(payload.toHex(), expected.toHex());
}

void tst_TrioDrivers::replies_data()
{
    QTest::addColumn<QVariantList>("decoded");
    QTest::addColumn<QVariantList>("expected");

    // The first byte is split the way the encoder joins it: 0x05 gives mask 4 and state true, and
    // 0x06 gives mask 6 and state false. The duty cycle is taken as it comes, so 255 is not cut to
    // 100.
    QTest::newRow("pwm state on")
        << valuesOf(QuorinDriver_Trio_PWM(hex("051e")), 3) << QVariantList{4, 30, true};
    QTest::newRow("pwm both bits, state off")
        << valuesOf(QuorinDriver_Trio_PWM(hex("06ff")), 3) << QVariantList{6, 255, false};
    QTest::newRow("pwm frequency")
        << valuesOf(QuorinDriver_Trio_PWMFrequency(hex("a0860100")), 1) << QVariantList{100000u};
    // All-ones replies guard against sign extension: read as signed, this value would come out as
    // -1.
    QTest::newRow("pwm frequency unsigned")
        << valuesOf(QuorinDriver_Trio_PWMFrequency(hex("ffffffff")), 1) << QVariantList{4294967295u};
    QTest::newRow("sampling")
        << valuesOf(QuorinDriver_Trio_Sampling(hex("030201")), 3) << QVariantList{3, 2, 1};
    QTest::newRow("run measurement")
        << valuesOf(QuorinDriver_Trio_RunMeasurement(hex("0510270302")), 3)
        << QVariantList{5, 10000, 0x203};
    QTest::newRow("run measurement unsigned fields")
        << valuesOf(QuorinDriver_Trio_RunMeasurement(hex("ffffffffff")), 3)
        << QVariantList{255, 65535, 65535};
    // Ten bytes: status, a fault word, three words in tenths and a final byte. The first scaled
    // word is e2 04 = 0x04e2 = 1250, which decodes to 125.0, and 0a 00 decodes to 1.0.
    QTest::newRow("supply state")
        << valuesOf(QuorinDriver_Trio_SupplyState(hex("212100e20400000a0007")), 6)
        << QVariantList{0x21, 0x21, 125.0, 0.0, 1.0, 7};
    QTest::newRow("supply state unsigned words")
        << valuesOf(QuorinDriver_Trio_SupplyState(hex("ffffffffffffffffffff")), 6)
        << QVariantList{255, 65535, 6553.5, 6553.5, 6553.5, 255};
    QTest::newRow("set point read-back fw1")
        << valuesOf(QuorinDriver_Trio_Voltage(hex("9f0f"), DeviceVersion(1, 0)), 4)
        << QVariantList{0, QVariant(), QVariant(), QVariant()};
    QTest::newRow("set point read-back fw2")
        << valuesOf(QuorinDriver_Trio_Voltage(hex("9f0f03e8030000"), DeviceVersion(2, 0)), 4)
        << QVariantList{0, QVariant(), QVariant(), QVariant()};
}

void tst_TrioDrivers::replies()
{
    QFETCH(QVariantList, decoded);
    QFETCH(QVariantList, expected);
    QCOMPARE(decoded.size(), expected.size());
    for (int id = 0; id < expected.size(); ++id) {
        // Validity is checked first because an invalid QVariant converts to 0.0 without complaint,
        // so a field that was not filled in could otherwise pass for a zero.
        QCOMPARE(decoded.at(id).isValid(), expected.at(id).isValid());
        // Doubles go through QCOMPARE's tolerant comparison, so a value scaled from tenths need
        // not match to the last bit.
        if (expected.at(id).type() == QVariant::Double)
            QCOMPARE(decoded.at(id).toDouble(), expected.at(id).toDouble());
        else
            QCOMPARE(decoded.at(id), expected.at(id));
    }
}

void tst_TrioDrivers::shortReplyKeepsDefaults()
{
    // The protocol refuses replies of another length; a decoder that gets one anyway reports
    // it and keeps its defaults rather than reading past the data.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data.count\\(\\) == 10"));
    // Two bytes arrive where ten are required. The status stays 0 although the first byte given is
    // 0x21, which shows that nothing is decoded before the length check. An expected warning that
    // does not appear also fails the test.
    const QuorinDriver_Trio_SupplyState state(hex("2121"));
    QCOMPARE(state.value(QuorinDriver_Trio_SupplyState::Status).toInt(), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data.count\\(\\) == 150"));
    // The single byte is the valid calibration tag, yet the default gain still applies: a correct
    // tag does not make up for a wrong length.
    const QuorinDriver_Trio_UserData calibration(hex("4f"));
    QCOMPARE(calibration.adcGain(0, 0), 1.0 / 32768.0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("data.count\\(\\) == 5"));
    // The braces matter, because run(QByteArray()) with parentheses would be parsed as a function
    // declaration.
    const QuorinDriver_Trio_RunMeasurement run{QByteArray()};
    QCOMPARE(run.toRawData(), hex("03e8030000"));
}

void tst_TrioDrivers::scriptElements_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("pwm1 duty cycle")
        << int(PwmDutyCycle) << "<pwm1 DutyCycle=\"30\"/>" << hex("021e") << QStringList();
    QTest::newRow("pwm without attribute")
        << int(PwmDutyCycle) << "<pwm/>" << hex("0232") << QStringList();
    // The comment in front pushes the element to the second line, so the (2) ending the message
    // proves that the element's own line is reported. A rejected value leaves the default of 50 %
    // in the payload.
    QTest::newRow("pwm duty cycle out of range")
        << int(PwmDutyCycle) << "<!-- second line -->\n<pwm2 DutyCycle=\"101\"/>" << hex("0232")
        << QStringList{"Attribute \"DutyCycle=101\" is out of range. Should be in the range [0 .. 100]. (2)"};
    QTest::newRow("pwm duty cycle not a number")
        << int(PwmDutyCycle) << "<pwm DutyCycle=\"half\"/>" << hex("0232")
        << QStringList{"Attribute \"DutyCycle=half\" is not defined correctly. Integer value is expected. (1)"};
    // The digital output variant sets mask 4 and the state bit, giving 0x05 for on and 0x04 for
    // off. The duty byte keeps its default 0x32, since this variant does not read DutyCycle even
    // when the element has one.
    QTest::newRow("digiout on")
        << int(PwmDigitalOutput) << "<digiout State=\"true\"/>" << hex("0532") << QStringList();
    QTest::newRow("digiout off")
        << int(PwmDigitalOutput) << "<digiout1 State=\"0\"/>" << hex("0432") << QStringList();
    QTest::newRow("digiout bad state")
        << int(PwmDigitalOutput) << "<digiout2 State=\"yes\" DutyCycle=\"10\"/>" << hex("0432")
        << QStringList{"Attribute \"State=yes\" is not defined correctly. Bool value is expected. (1)"};
    QTest::newRow("unknown variant reads nothing")
        << int(PwmOtherVariant) << "<pwm DutyCycle=\"30\" State=\"true\"/>" << hex("0232")
        << QStringList();
    QTest::newRow("pwmfrequency")
        << int(PwmFrequency) << "<pwmfrequency Frequency=\"2000\"/>" << hex("d0070000") << QStringList();
    // An element without the attribute gives 0, not the 10000 of a default-constructed block, and
    // it raises no message. Writing Frequency="0" gives the same payload but is reported as out of
    // range.
    QTest::newRow("pwmfrequency without attribute sends 0")
        << int(PwmFrequency) << "<pwmfrequency/>" << hex("00000000") << QStringList();
    QTest::newRow("pwmfrequency out of range")
        << int(PwmFrequency) << "<pwmfrequency Frequency=\"0\"/>" << hex("00000000")
        << QStringList{"Attribute \"Frequency=0\" is out of range. Should be in the range [1 .. 100000]. (1)"};
    QTest::newRow("sampling 1ms")
        << int(RunMeasurement) << "<sampling SamplePeriod=\"1ms\"/>" << hex("00e8030000")
        << QStringList();
    // 2s is the last period code, 10 = 0x0a. The sources are joined with a bar: 1 | 512 = 0x201,
    // sent as 01 02.
    QTest::newRow("sampling 2s, 5000 samples, ADC 1 and 3")
        << int(RunMeasurement)
        << "<sampling SamplePeriod=\"2s\" SampleCount=\"5000\" SampleSources=\"1|512\"/>"
        << hex("0a88130102") << QStringList();
    // A plain number is accepted in place of a period name and is taken as the code itself, so 7
    // means 200ms and not 7 ms.
    QTest::newRow("sampling period as number, sources as mask")
        << int(RunMeasurement) << "<sampling SamplePeriod=\"7\" SampleSources=\"3\"/>"
        << hex("07e8030300") << QStringList();
    // The attributes are written in the reverse of the reading order, which shows that messages
    // follow the reader and that one bad attribute does not stop the others from being checked.
    // The list message carries no line number.
    QTest::newRow("sampling three faults in reader order")
        << int(RunMeasurement)
        << "<sampling SampleSources=\"1|x\" SampleCount=\"99\" SamplePeriod=\"200us\"/>"
        << hex("03e8030000")
        << QStringList{"Invalid enumeration. Attribute \"SamplePeriod=200us\" should be one of: "
                       "1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)",
                       "Attribute \"SampleCount=99\" is out of range. Should be in the range [100 .. 50000]. (1)",
                       "Invalid value in list."};
    QTest::newRow("sampling 500us is no Trio period")
        << int(RunMeasurement) << "<sampling SamplePeriod=\"500us\"/>" << hex("03e8030000")
        << QStringList{"Invalid enumeration. Attribute \"SamplePeriod=500us\" should be one of: "
                       "1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)"};
}

void tst_TrioDrivers::scriptElements()
{
    QFETCH(int, kind);
    QFETCH(QString, xml);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, messages);

    QDomDocument document;
    const QDomElement element = elementOf(document, xml);
    XmlScriptResult result;
    QByteArray payload;
    // A kind without a case would leave the payload empty, and the comparison below would then
    // fail for the row.
    switch (kind) {
    case PwmDigitalOutput:
        payload = QuorinDriver_Trio_PWM(element, QuorinDriver_Trio_PWM::DigitalOutputVariant, result)
                      .toRawData();
        break;
    case PwmDutyCycle:
        payload = QuorinDriver_Trio_PWM(element, QuorinDriver_Trio_PWM::DutyCycleVariant, result)
                      .toRawData();
        break;
    case PwmOtherVariant:
        payload = QuorinDriver_Trio_PWM(element, 2, result).toRawData();
        break;
    case PwmFrequency:
        payload = QuorinDriver_Trio_PWMFrequency(element, result).toRawData();
        break;
    case RunMeasurement:
        payload = QuorinDriver_Trio_RunMeasurement(element, result).toRawData();
        break;
    }
    QCOMPARE(payload.toHex(), expected.toHex());
    QCOMPARE(result.messages, messages);
    // The ok flag and the message list have to agree: a reported problem clears the flag, and a
    // clean read leaves it set.
    QCOMPARE(result.ok, messages.isEmpty());
}

void tst_TrioDrivers::samplePeriods_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("rate");

    // The codes index the list 1ms, 2ms, 5ms and so on up to 2s, so 0 is 1 ms, 3 is 10 ms and 10
    // is 2 s. Codes outside 0 to 10 fall back to one second, which keeps the rate finite.
    QTest::newRow("1 ms") << 0 << 0.001 << 1000.0;
    QTest::newRow("10 ms") << 3 << 0.01 << 100.0;
    QTest::newRow("500 ms") << 8 << 0.5 << 2.0;
    QTest::newRow("2 s") << 10 << 2.0 << 0.5;
    QTest::newRow("code outside the table") << 11 << 1.0 << 1.0;
    QTest::newRow("negative code") << -1 << 1.0 << 1.0;
}

void tst_TrioDrivers::samplePeriods()
{
    QFETCH(int, code);
    QFETCH(double, seconds);
    QFETCH(double, rate);

    QuorinDriver_Trio_RunMeasurement run;
    run.setValue(QuorinDriver_Trio_RunMeasurement::SamplePeriod, code);
    // An ignored message is used up by one occurrence. Both samplePeriodSeconds() and sampleRate()
    // warn about a bad code, so the expectation is registered anew before each call.
    if (code < 0 || code > 10)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SamplePeriod"));
    QCOMPARE(run.samplePeriodSeconds(), seconds);
    if (code < 0 || code > 10)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SamplePeriod"));
    QCOMPARE(run.sampleRate(), rate);
}

void tst_TrioDrivers::calibrationLookups_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("gain");

    const QByteArray empty(150, '\0');
    // Records are 4 bytes each, a signed offset word in tenths and an unsigned gain word, and
    // start at 1 + 4 x (4 x input + range). Input 1 range 1 is at 1 + 4 x 5 = 21, and input 2
    // range 3 at 1 + 4 x 11 = 45.
    const QByteArray written = calibrationBlock(
        0x4F, {{1, hex("f6ff60ea")},    // input 0, range 0: -1.0, gain word 60000
               {21, hex("0a00a861")},   // input 1, range 1: 1.0, gain word 25000
               {45, hex("ffffffff")}}); // input 2, range 3: -0.1, gain word 65535
    // This block holds a usable record but lacks the 0x4F tag, so its row must yield the default
    // offset and gain and not -1.0.
    const QByteArray untagged = calibrationBlock(0x00, {{1, hex("f6ff60ea")}});

    // The default gain is 1/32768 divided by 1, 10, 50 or 200 for ranges 0 to 3. Range 3 therefore
    // gives 3.0517578125e-05 / 200 = 1.52587890625e-07.
    QTest::newRow("default 1 V") << QByteArray() << 0 << 0 << 0.0 << 3.0517578125e-05;
    QTest::newRow("default 5 mV") << QByteArray() << 2 << 3 << 0.0 << 1.52587890625e-07;
    QTest::newRow("block without calibration") << empty << 1 << 2 << 0.0 << 1.0 / 32768.0 / 50.0;
    QTest::newRow("block with another tag") << untagged << 0 << 0 << 0.0 << 3.0517578125e-05;
    // A gain word of 30000 stands for a factor of one. 60000 doubles the default 3.0517578125e-05
    // to 6.103515625e-05.
    QTest::newRow("input 0 range 0") << written << 0 << 0 << -1.0 << 6.103515625e-05;
    QTest::newRow("input 1 range 1") << written << 1 << 1 << 1.0
                                     << 25000.0 / 30000.0 * (1.0 / 32768.0 / 10.0);
    QTest::newRow("input 2 range 3 unsigned gain, signed offset")
        << written << 2 << 3 << -0.1 << 65535.0 / 30000.0 * (1.0 / 32768.0 / 200.0);
    // In a tagged block a record left at zero is taken literally and gives gain 0, with no
    // fallback to the default. Inputs and ranges that do not exist also give 0 for both values.
    QTest::newRow("record of its own: input 0 range 1")
        << written << 0 << 1 << 0.0 << 0.0;
    QTest::newRow("no such input") << written << 3 << 0 << 0.0 << 0.0;
    QTest::newRow("no such range") << written << 0 << 4 << 0.0 << 0.0;
}

void tst_TrioDrivers::calibrationLookups()
{
    QFETCH(QByteArray, block);
    QFETCH(int, input);
    QFETCH(int, range);
    QFETCH(double, offset);
    QFETCH(double, gain);

    // An empty block in a row selects the default constructor. Passing it to the decoding
    // constructor would trip the length check and its warning instead.
    const QuorinDriver_Trio_UserData decoded =
        block.isEmpty() ? QuorinDriver_Trio_UserData() : QuorinDriver_Trio_UserData(block);
    QuorinDriver_Trio_UserData assigned;
    // Each row is checked on an assigned copy as well, so assignment has to carry over the decoded
    // calibration and not just leave the defaults in place.
    assigned = decoded;
    const QList<const QuorinDriver_Trio_UserData*> calibrations{&decoded, &assigned};
    for (const QuorinDriver_Trio_UserData* calibration : calibrations) {
        QCOMPARE(calibration->adcOffset(input, range), offset);
        QCOMPARE(calibration->adcGain(input, range), gain);
    }
}

void tst_TrioDrivers::faultTexts_data()
{
    QTest::addColumn<int>("faults");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << 0 << QString();
    QTest::newRow("bus only") << 0x100 << "Low-voltage bus under-voltage";
    // The text lists set flags from the lowest bit up, joined by line breaks. 0x21 is bit 0
    // (output 1 over-temperature) plus bit 5 (output 3 over-load).
    QTest::newRow("two in flag order")
        << 0x21 << "Output 1 over-temperature\nOutput 3 over-load";
    QTest::newRow("all")
        << 0x1ff
        << "Output 1 over-temperature\nOutput 2 over-temperature\nOutput 3 over-temperature\n"
           "Output 1 over-load\nOutput 2 over-load\nOutput 3 over-load\n"
           "Low-power USB under-voltage\nHigh-power USB under-voltage\nLow-voltage bus under-voltage";
    // 0x240 is 0x200 plus 0x40. Bit 9 has no text and must add neither a line nor a stray line
    // break.
    QTest::newRow("unknown bits ignored") << 0x240 << "Low-power USB under-voltage";
}

void tst_TrioDrivers::faultTexts()
{
    QFETCH(int, faults);
    QFETCH(QString, text);
    QuorinDriver_Trio_SupplyState state;
    state.setValue(QuorinDriver_Trio_SupplyState::Faults, faults);
    QCOMPARE(state.faultText(), text);
}

void tst_TrioDrivers::stateObservers()
{
    // The observers are declared outside the inner block so that they outlive the state, which
    // calls them once more from its destructor.
    RecordingObserver first, second, removed;
    RecordingPropertyObserver properties;
    QuorinDriver_Trio_SupplyState* sourcePointer = nullptr;
    {
        QuorinDriver_Trio_SupplyState state;
        sourcePointer = &state;
        state.addStateChangeObserver(&first);
        // Adding the same observer twice must not double its calls: further down it still holds a
        // single status and a single detach.
        state.addStateChangeObserver(&first);
        state.addStateChangeObserver(&second);
        state.addStateChangeObserver(&removed);
        state.removeStateChangeObserver(&removed);
        state.addObserver(&properties);

        state = QuorinDriver_Trio_SupplyState(hex("212100e20400000a0007"));
        QCOMPARE(first.statuses, QList<int>{0x21});
        QCOMPARE(second.statuses, QList<int>{0x21});
        QVERIFY(removed.statuses.isEmpty());
        // One assignment reports six property changes, one for each field of the state, while the
        // state observers above were called once.
        QCOMPARE(properties.ids.size(), 6);

        // A copy carries the values but not the observers; assigning to it tells nobody here.
        QuorinDriver_Trio_SupplyState copy(state);
        QCOMPARE(copy.value(QuorinDriver_Trio_SupplyState::Status).toInt(), 0x21);
        copy = QuorinDriver_Trio_SupplyState();
        QCOMPARE(first.statuses.size(), 1);

        // Assigning keeps this object's observers.
        state = copy;
        // The copy had been reset to defaults, so the second status is 0. The inner parentheses
        // keep the macro from splitting the list at its comma.
        QCOMPARE(first.statuses, (QList<int>{0x21, 0}));
    }
    // The inner block destroyed the copy as well as the state, yet one address is logged, which
    // confirms that the copy held no observers. The pointer no longer refers to a live object and
    // is only compared.
    QCOMPARE(first.detachedFrom, QList<QuorinDriver_Trio_SupplyState*>{sourcePointer});
    QCOMPARE(second.detachedFrom, QList<QuorinDriver_Trio_SupplyState*>{sourcePointer});
    QVERIFY(removed.detachedFrom.isEmpty());
}

void tst_TrioDrivers::replyLengths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("length");

    // Commands 0x20 to 0x33 return no data, so their expected length is 0.
    for (int command = 0x20; command <= 0x33; ++command)
        QTest::addRow("0x%x", command) << command << 0;
    // Indexed by command - 0x40, so the entries must stay in command order and match the loop's
    // upper bound. Examples are 0x46 with 2 bytes of PWM data, 0x48 with the 150-byte calibration
    // block, 0x49 with the 10-byte supply state and 0x4a with 5 bytes of run parameters.
    const int lengths[] = {1, 2, 2, 2, 3, 4, 2, 2, 150, 10, 5};
    for (int command = 0x40; command <= 0x4a; ++command)
        QTest::addRow("0x%x", command) << command << lengths[command - 0x40];
    // A length of -1 marks a command the request does not know. These rows sit just outside both
    // command ranges.
    QTest::newRow("0x34 unknown") << 0x34 << -1;
    QTest::newRow("0x4b unknown") << 0x4b << -1;
    QTest::newRow("0x1f unknown") << 0x1f << -1;
}

void tst_TrioDrivers::replyLengths()
{
    QFETCH(int, command);
    QFETCH(int, length);
    const QuorinDriver_Trio_CommRequest request(command);
    // An unknown command raises an assertion message and then reports 0 bytes. The marker is
    // turned into that 0 after the message has been announced, which must happen before the call
    // that emits it.
    if (length < 0) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ASSERT: \"0\""));
        length = 0;
    }
    QCOMPARE(request.getExpectedReturnDataCount(), length);
}

void tst_TrioDrivers::statusTexts_data()
{
    addStatusColumnsAndCommonRows();
    // The corrupted-status rows border the Trio's own codes 100 to 102 from below and above, so a
    // status outside that table must not borrow one of its texts.
    addCorruptedStatusRow(3);
    addCorruptedStatusRow(99);
    QTest::newRow("100") << 100 << false << "HV bus os off";
    QTest::newRow("101") << 101 << false << "External USB power is off";
    QTest::newRow("102") << 102 << false << "Power supply encountered an error";
    addCorruptedStatusRow(255);
}

void tst_TrioDrivers::statusTexts()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    const DeviceResult result =
        QuorinDriver_Trio_CommRequest(0x49).checkStatus(static_cast<unsigned char>(status));
    compareStatusResult(result, ok, message);
}

void tst_TrioDrivers::requestsCarryCommandAndPayload()
{
    QuorinDriver_Trio_CommRequest first(0x21);
    QuorinDriver_Trio_CommRequest second(0x49);
    // Ids are handed out consecutively at construction, so this holds only while no other request
    // is created between the two.
    QCOMPARE(second.id(), first.id() + 1);
    QVERIFY(!first.isRaw());
    QCOMPARE(first.command(), char(0x21));
    QVERIFY(first.payload().isEmpty());

    first.setPayload(trioVoltage(10, 0, 1.0, 0).toRawData(DeviceVersion(1, 2)));
    QCOMPARE(first.payload(), hex("9f0f"));
    // A second setPayload() replaces the first payload and does not append to it: the size is 7,
    // not 2 + 7.
    first.setPayload(trioVoltage(10, 0, 1.0, 0).toRawData(DeviceVersion(2, 0)));
    QCOMPARE(first.payload().size(), 7);

    // Quorin requests are never copied.
    QVERIFY(!first.clone());
    QVERIFY(!second.clone());
    QVERIFY(!first.isFinished());
    // A new request already reports an ok result before it has been sent. Success therefore means
    // something only together with isFinished().
    QVERIFY(first.result().isOk());
}

void tst_TrioDrivers::roundTripThroughSimulatedTrio()
{
    FtdiSimPacketLink link;
    const boost::shared_ptr<FtdiSimTrioSupply> supply = FtdiSimTrioSupply::install(*link.instrument);
    const DeviceISocketPtr socket = link.openSocket();
    QVERIFY(socket);
    DevicePacketProtocol protocol;
    protocol.attach(socket);

    // Carries one command with its payload and gives back the finished request.
    const auto send = [&protocol](int command, const QByteArray& payload = QByteArray()) {
        boost::shared_ptr<QuorinDriver_Trio_CommRequest> request(
            new QuorinDriver_Trio_CommRequest(command));
        request->setPayload(payload);
        // The callers read the result and the returned data as soon as send() returns, so the
        // exchange has to be complete by the end of this call.
        protocol.exchange(request);
        return request;
    };

    // PWM 1 from script elements, written and read back.
    QDomDocument document;
    XmlScriptResult script;
    const QuorinDriver_Trio_PWM duty(elementOf(document, "<pwm1 DutyCycle=\"30\"/>"),
                                     QuorinDriver_Trio_PWM::DutyCycleVariant, script);
    QVERIFY(send(0x26, duty.toRawData())->result().isOk());
    auto read = send(0x46);
    QVERIFY(read->result().isOk());
    QCOMPARE(valuesOf(QuorinDriver_Trio_PWM(read->returnData()), 3), (QVariantList{2, 30, false}));
    const QuorinDriver_Trio_PWM output(elementOf(document, "<digiout State=\"true\"/>"),
                                       QuorinDriver_Trio_PWM::DigitalOutputVariant, script);
    QVERIFY(send(0x26, output.toRawData())->result().isOk());
    // The digiout payload is 05 32, with the default 50 % in its duty byte, yet 30 is read back.
    // Mask 4 updates the state alone and leaves the duty cycle written before untouched.
    QCOMPARE(valuesOf(QuorinDriver_Trio_PWM(send(0x46)->returnData()), 3), (QVariantList{4, 30, true}));
    QVERIFY(script.ok);

    // A set point for a firmware 2 supply goes out in its 7-byte form.
    QVERIFY(send(0x22, trioVoltage(10, 3, 1.0, 0).toRawData(DeviceVersion(2, 0)))->result().isOk());
    QCOMPARE(supply->setPoint(2).toHex(), QByteArray("9f0f03e8030000"));

    // An output cannot be switched on while the bus is off: the Trio's own status text.
    const auto refused = send(0x2a);
    QCOMPARE(refused->result().message(), QStringLiteral("HV bus os off"));
    QVERIFY(!supply->outputOn(1));

    QuorinDriver_Trio_HVBus bus;
    // Writing the bus range is what lets the output command 0x2a, refused a moment ago, succeed.
    // The order of the refused call, this write and the repeated call is the point of the check.
    bus.setValue(QuorinDriver_Trio_HVBus::VoltageRange, 1);
    QVERIFY(send(0x20, bus.toRawData())->result().isOk());
    QVERIFY(send(0x2a)->result().isOk());
    QVERIFY(supply->outputOn(1));
    // The fault has to be set before the state is read, since the reply is a snapshot. Flag 0x08
    // is the one reported as output 1 over-load.
    supply->setFaults(0x08);
    read = send(0x49);
    QVERIFY(read->result().isOk());
    const QuorinDriver_Trio_SupplyState state(read->returnData());
    QCOMPARE(state.value(QuorinDriver_Trio_SupplyState::Status).toInt(), 0x27);
    // The reading matches the 100 V range chosen above.
    QCOMPARE(state.value(QuorinDriver_Trio_SupplyState::BusVoltage2).toDouble(), 100.0);
    QCOMPARE(state.faultText(), QStringLiteral("Output 1 over-load"));

    // Run parameters and the calibration block.
    QuorinDriver_Trio_RunMeasurement run;
    run.setValue(QuorinDriver_Trio_RunMeasurement::SampleCount, 2500);
    run.setValue(QuorinDriver_Trio_RunMeasurement::SampleSources, 0x201);
    QVERIFY(send(0x29, run.toRawData())->result().isOk());
    QVERIFY(supply->measuring());
    // Period code 3 was not set here; it is the default, and it comes back along with the two
    // chosen values.
    QCOMPARE(valuesOf(QuorinDriver_Trio_RunMeasurement(send(0x4a)->returnData()), 3),
             (QVariantList{3, 2500, 0x201}));
    QVERIFY(send(0x33)->result().isOk());
    QVERIFY(!supply->measuring());

    read = send(0x48);
    QCOMPARE(read->returnData().size(), 150);
    const QuorinDriver_Trio_UserData calibration(read->returnData());
    QCOMPARE(calibration.adcOffset(1, 2), 2.0);
    // The simulated supply holds gain word 31000 for input 0 range 1, so the factor is 31000 /
    // 30000 on the default gain of the range with divisor 10.
    QCOMPARE(calibration.adcGain(0, 1), 31000.0 / 30000.0 * (1.0 / 32768.0 / 10.0));
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc include
// after it is required because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_TrioDrivers)
#include "tst_TrioDrivers.moc"
