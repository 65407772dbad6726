// Tarsil II: acquisition and output parameter blocks, calibration store and command requests.
#include "TarsilDriverTestSupport.h"

#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "settings/XmlScriptResult.h"

#include <QtTest>

using namespace DriverTestSupport;
using namespace TarsilDriverTestSupport;

namespace {

// Built throughout as channel, range, sample period index and low-pass flag, in that order. The
// period is the index used by the sampling block, not a time.
typedef Tarsil_II_DriverUserData::CalibrationKey Key;

// The ids handed to describe(), which yields one "id=type:value" text per id. The order here is
// therefore the order of the expected lists below, and adding an id lengthens every full sampling
// list.
const QList<int> kSamplingIds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const QList<int> kStopwatchIds = {0, 1, 2};
const QList<int> kTriggerIds = {0, 1, 2, 3};
const QList<int> kPWMIds = {0, 1, 2, 3, 4, 5};
// Id 1 is left out, so the expected DAC lists go from "0=" straight to "2=".
const QList<int> kDACIds = {0, 2, 3, 4, 5, 6};
const QList<int> kTrimIds = {0, 1, 2, 3};

// The messages and the ok flag come back through result, so the caller has to keep it alive and
// read it after this call.
Tarsil_II_DriverPWM pwmFromXml(const QString& xml, int kind, XmlScriptResult& result)
{
    return Tarsil_II_DriverPWM(element(xml), kind, result);
}

// Packs the described values, the messages and the ok flag into one value that fits a single test
// column. The element is parsed in a statement of its own, so result is complete before it is
// copied into the outcome.
XmlOutcome pwmOutcome(const QString& xml, int kind)
{
    XmlScriptResult result;
    const Tarsil_II_DriverPWM pwm = pwmFromXml(xml, kind, result);
    return {describe(pwm, kPWMIds), result.messages, result.ok};
}

// Unlike the PWM variant, the DAC is built from an existing parameter set plus the element, so
// rows can check which values survive from current.
XmlOutcome dacOutcome(const Tarsil_II_DriverDAC& current, const QString& xml)
{
    XmlScriptResult result;
    const Tarsil_II_DriverDAC dac(current, element(xml), result);
    return {describe(dac, kDACIds), result.messages, result.ok};
}

// The default calibration block: tag 0x6B, 16 records of zero offsets 0 and scale words 30000,
// then 21 reserved bytes.
QByteArray defaultUserDataBlock()
{
    // One record is 8 little-endian bytes: a signed zero offset for low-pass on, one for low-pass
    // off, then the two scale words in the same order. 30000 is 0x7530 and is written 30 75.
    QByteArray block = hex("6B");
    for (int record = 0; record < 16; ++record)
        block += hex("0000 0000 3075 3075");
    // The tail brings the size to 1 + 16 * 8 + 21 = 150 bytes, the reply length that command 0x48
    // expects further down.
    return block + QByteArray(21, '\0');
}

// A 10 second timed output requested as on. The timer kind stores the state inverted, so the State
// value of the returned object is false. The script result is dropped because this fixed element
// has no faults to report.
Tarsil_II_DriverPWM timerSetup()
{
    XmlScriptResult result;
    return pwmFromXml("<timer1 State=\"true\" Seconds=\"10\"/>", Tarsil_II_DriverPWM::KindTimer,
                      result);
}

} // namespace

// Most tests are table driven: a slot ending in _data builds rows with the driver results already
// computed, and the slot of the same name fetches each row and compares it. Qt Test pairs the two
// by name, so renaming one without the other breaks the link. Slots without a _data partner run
// once and check sequences of calls. Between them they cover encoding to raw bytes, decoding of
// replies, script elements, streaming, calibration lookups and command requests.
class tst_Tarsil2Drivers : public QObject
{
    Q_OBJECT
private slots:
    void encodesBlocks_data();
    void encodesBlocks();
    void decodesReplies_data();
    void decodesReplies();
    void readsScriptElements_data();
    void readsScriptElements();
    void derivesTimes();
    void streamsWithClassVersion();
    void userDataBlocks_data();
    void userDataBlocks();
    void userDataLookups();
    void userDataSetters();
    void requestReplyLengths_data();
    void requestReplyLengths();
    void requestStatuses_data();
    void requestStatuses();
    void requestClones();
};

// Each row encodes one parameter set and gives the bytes expected on the wire. Multi-byte fields
// are little-endian, and the spaces in the hex texts mark the field borders.
void tst_Tarsil2Drivers::encodesBlocks_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    typedef Tarsil_II_DriverSampling S;
    // The leading 06 is the period index of 1 ms, and the count 1000 is 0x03E8, sent as E8 03.
    QTest::newRow("sampling default") << S().toRawData() << hex("06 00 00 00 00 E803 0000 00 00 00 00");
    // A reply holds an arbitrary DC blocking word, here 5, which is kept merely as a flag.
    // Encoding writes 20000 (0x4E20, bytes 20 4E) for a set flag, so this block does not survive a
    // round trip byte for byte.
    QTest::newRow("sampling reply re-encoded: DC blocking goes out as 20000")
        << S(hex("03 01 02 01 00 F401 0500 03 01 02 01")).toRawData()
        << hex("03 01 02 01 00 F401 204E 03 01 02 01");
    // The count keeps its low 16 bits: 70000 - 65536 = 4464 = 0x1170, sent as 70 11. This differs
    // from the trigger and DAC fields below, which are held at their limits.
    QTest::newRow("sampling count beyond 16 bits is cut")
        << with(S(), S::SampleCount, 70000).toRawData()
        << hex("06 00 00 00 00 7011 0000 00 00 00 00");
    // Counting bytes from 0, the second low-pass flag lands in byte 4, the counter flag in byte 10
    // and the loop flag in byte 12. Three separate positions show up any mix-up between them.
    QTest::newRow("sampling flags")
        << with(with(with(S(), S::LP2Filter, true), S::ClearCounter, true), S::HardwareLoop, true)
               .toRawData()
        << hex("06 00 00 00 01 E803 0000 00 01 00 01");

    typedef Tarsil_II_DriverStopwatch W;
    // The duration is a 16-bit word, 5000 = 0x1388, followed by the event edge and then the
    // trigger.
    QTest::newRow("stopwatch default") << W().toRawData() << hex("8813 01 00");
    QTest::newRow("stopwatch chosen") << with(with(W(), W::StopwatchDuration, 100), W::Trigger, 1)
                                             .toRawData()
                                      << hex("6400 01 01");

    typedef Tarsil_II_DriverTriggerLevel T;
    QTest::newRow("trigger default") << T().toRawData() << hex("01 01 D007 0000");
    // The ADC level is a signed word in two's complement: -1000 is 0xFC18, sent as 18 FC.
    QTest::newRow("trigger negative level") << with(T(), T::ADCLevel, -1000).toRawData()
                                            << hex("01 01 D007 18FC");
    QTest::newRow("trigger edges") << with(with(T(), T::EventEdge, 0), T::ADCEdge, 0).toRawData()
                                   << hex("00 00 D007 0000");
    // Levels that do not fit their fields are held at the field's limits, never wrapped.
    QTest::newRow("trigger event level clamped high")
        << with(T(), T::EventLevel, 70000).toRawData() << hex("01 01 FFFF 0000");
    // The event level field is unsigned, so its lower limit is 0. Wrapping would have sent FF FF
    // instead.
    QTest::newRow("trigger event level clamped low") << with(T(), T::EventLevel, -1).toRawData()
                                                     << hex("01 01 0000 0000");
    // The ADC level field is signed, so 40000 stops at 32767 (0x7FFF) although it would fit an
    // unsigned word.
    QTest::newRow("trigger ADC level clamped high") << with(T(), T::ADCLevel, 40000).toRawData()
                                                    << hex("01 01 D007 FF7F");
    QTest::newRow("trigger ADC level clamped low") << with(T(), T::ADCLevel, -40000).toRawData()
                                                   << hex("01 01 D007 0080");

    typedef Tarsil_II_DriverPWM P;
    // The argument of toRawData tells whether the timer is running. It changes the bytes of a
    // timed output, as the rows below show. The 02 is the mode and 32 the duty cycle of 50.
    QTest::newRow("pwm default") << P().toRawData(false) << hex("02 32 00");
    QTest::newRow("pwm state bit also in PWM mode") << with(P(), P::State, true).toRawData(false)
                                                    << hex("03 32 00");
    QTest::newRow("pwm trip") << with(P(), P::Trip, 1).toRawData(false) << hex("02 32 01");
    // With the timer idle, bit 7 is set and bit 0 carries the opposite of the stored state: mode 4
    // + 0x80 + 1 gives 85 for a stored false. The duty byte goes out as 0 here.
    QTest::newRow("timed output, timer idle") << timerSetup().toRawData(false) << hex("85 00 00");
    // Once the timer runs, bit 7 is clear and bit 0 is the stored state itself, so the same object
    // sends 04 and its duty cycle of 50.
    QTest::newRow("timed output, timer running") << timerSetup().toRawData(true)
                                                 << hex("04 32 00");
    // The mirror case: a stored true clears bit 0 while the timer is idle, leaving 0x80 + 4 = 84.
    QTest::newRow("timed output off when its time is up, timer idle")
        << with(timerSetup(), P::State, true).toRawData(false) << hex("84 00 00");

    typedef Tarsil_II_DriverPWMFrequency F;
    // A 32-bit little-endian word: 10000 = 0x2710 becomes 10 27 00 00.
    QTest::newRow("pwm frequency default") << F().toRawData() << hex("10270000");
    QTest::newRow("pwm frequency reply re-encoded") << F(hex("40420F00")).toRawData()
                                                    << hex("40420F00");

    typedef Tarsil_II_DriverDAC D;
    // The frequency is sent in steps of 0.5, so 1000 becomes 2000 (D0 07). Amplitude and offset
    // are sent in thousandths, so 1.0 becomes 1000 (E8 03).
    QTest::newRow("dac default") << D().toRawData() << hex("02 D007 E803 0000");
    // In shape 3 the amplitude field carries the sweep span and the offset field its start. The
    // defaults -1 to 1 give a span of 2000 (D0 07) and a start of -1000 (18 FC).
    QTest::newRow("dac sweep") << with(D(), D::WaveformShape, 3).toRawData()
                               << hex("03 D007 D007 18FC");
    // A downward sweep needs a signed span: 0.5 - 2.0 = -1.5 gives -1500 = 0xFA24, sent as 24 FA,
    // with the start 2000 in the offset field.
    QTest::newRow("dac sweep downward")
        << with(with(with(D(), D::WaveformShape, 3), D::SweepStart, 2.0), D::SweepStop, 0.5)
               .toRawData()
        << hex("03 D007 24FA D007");
    // 0.7 * 2 = 1.4 is cut to 1, which reads back as 0.5.
    QTest::newRow("dac frequency truncated") << with(D(), D::Frequency, 0.7).toRawData()
                                             << hex("02 0100 E803 0000");
    // Outside a sweep the amplitude field is unsigned, so a negative value is held at 0.
    QTest::newRow("dac negative amplitude is 0") << with(D(), D::Amplitude, -0.5).toRawData()
                                                 << hex("02 D007 0000 0000");
    QTest::newRow("dac negative offset") << with(D(), D::Offset, -4.5).toRawData()
                                         << hex("02 D007 E803 6CEE");
    QTest::newRow("dac reply re-encoded") << D(hex("01 0100 8813 18FC")).toRawData()
                                          << hex("01 0100 8813 18FC");
    // 40000 * 2 = 80000 does not fit 16 bits and is held at 65535.
    QTest::newRow("dac frequency clamped") << with(D(), D::Frequency, 40000.0).toRawData()
                                           << hex("02 FFFF E803 0000");
    QTest::newRow("dac amplitude clamped") << with(D(), D::Amplitude, 100.0).toRawData()
                                           << hex("02 D007 FFFF 0000");
    // -100 * 1000 lies below the signed 16-bit range and is held at -32768, bytes 00 80.
    QTest::newRow("dac offset clamped") << with(D(), D::Offset, -100.0).toRawData()
                                        << hex("02 D007 E803 0080");
    // Both fields hit a limit. The start of -40000 thousandths stops at -32768, and the span up to
    // 1.0 is beyond 32767. Here the amplitude field stops at FF 7F, not at FF FF, because a sweep
    // span is signed.
    QTest::newRow("dac sweep start clamped")
        << with(with(D(), D::WaveformShape, 3), D::SweepStart, -40.0).toRawData()
        << hex("03 D007 FF7F 0080");

    typedef Tarsil_II_DriverDACCalibration C;
    // The last two trim values default to 110, which is 0x6E.
    QTest::newRow("trim default") << C().toRawData() << hex("00 00 6E 6E");
    QTest::newRow("trim reply re-encoded") << C(hex("01 FF 80 7F")).toRawData()
                                           << hex("01 FF 80 7F");
}

void tst_Tarsil2Drivers::encodesBlocks()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    // Comparing the hex text makes a failure print readable, space-separated bytes.
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

// Rows compare texts that include the value type, so a value changing from int to double or uint
// fails a row even when the number is the same.
void tst_Tarsil2Drivers::decodesReplies_data()
{
    QTest::addColumn<QStringList>("actual");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("sampling default")
        << describe(Tarsil_II_DriverSampling(), kSamplingIds)
        << QStringList{"0=int:6",       "1=int:0",     "2=int:0",      "3=bool:false",
                       "4=bool:false",  "5=int:1000",  "6=bool:false", "7=int:0",
                       "8=bool:false",  "9=int:0",     "10=bool:false"};
    // The word 05 00 decodes to a plain true for DC blocking, and F4 01 is 0x01F4 = 500 samples.
    QTest::newRow("sampling reply")
        << describe(Tarsil_II_DriverSampling(hex("03 01 02 01 00 F401 0500 03 01 02 01")),
                    kSamplingIds)
        << QStringList{"0=int:3",      "1=int:1",    "2=int:2",     "3=bool:true",
                       "4=bool:false", "5=int:500",  "6=bool:true", "7=int:3",
                       "8=bool:true",  "9=int:2",    "10=bool:true"};
    // The DC blocking word 00 01 is 0x0100: its low byte is 0, so testing just that byte would
    // wrongly give false. The row also shows that the count is unsigned (50 C3 = 50000) and that a
    // flag byte of FF counts as true.
    QTest::newRow("sampling reply, DC blocking high byte only")
        << describe(Tarsil_II_DriverSampling(hex("10 03 03 00 FF 50C3 0001 51 00 03 00")),
                    kSamplingIds)
        << QStringList{"0=int:16",     "1=int:3",     "2=int:3",     "3=bool:false",
                       "4=bool:true",  "5=int:50000", "6=bool:true", "7=int:81",
                       "8=bool:false", "9=int:3",     "10=bool:false"};

    QTest::newRow("stopwatch default") << describe(Tarsil_II_DriverStopwatch(), kStopwatchIds)
                                       << QStringList{"0=int:5000", "1=int:1", "2=int:0"};
    QTest::newRow("stopwatch reply")
        << describe(Tarsil_II_DriverStopwatch(hex("8813 01 00")), kStopwatchIds)
        << QStringList{"0=int:5000", "1=int:1", "2=int:0"};

    QTest::newRow("trigger default")
        << describe(Tarsil_II_DriverTriggerLevel(), kTriggerIds)
        << QStringList{"0=int:1", "1=double:2000", "2=int:1", "3=double:0"};
    // Levels from a reply are stored as int, whereas the default levels above are double. Code
    // reading them has to convert and not depend on the stored type.
    QTest::newRow("trigger reply")
        << describe(Tarsil_II_DriverTriggerLevel(hex("01 00 D007 18FC")), kTriggerIds)
        << QStringList{"0=int:1", "1=int:2000", "2=int:0", "3=int:-1000"};

    QTest::newRow("pwm default")
        << describe(Tarsil_II_DriverPWM(), kPWMIds)
        << QStringList{"0=int:2", "1=int:50", "2=bool:false", "3=int:0", "4=int:60",
                       "5=bool:false"};
    // A reply has no room for the seconds or the timer flag, so both are taken from the previous
    // setup passed as the second argument. The state is bit 0 exclusive-or bit 7: both are set in
    // 85, which gives false, matching the encoding of an idle timer.
    QTest::newRow("pwm reply on top of a timed output")
        << describe(Tarsil_II_DriverPWM(hex("85 00 00"), timerSetup()), kPWMIds)
        << QStringList{"0=int:4", "1=int:0", "2=bool:false", "3=int:0", "4=int:10",
                       "5=bool:true"};
    // 05 splits into mode 4 and bit 0. With bit 7 clear, bit 0 is the state directly.
    QTest::newRow("pwm reply digital on with trip")
        << describe(Tarsil_II_DriverPWM(hex("05 32 01"), Tarsil_II_DriverPWM()), kPWMIds)
        << QStringList{"0=int:4", "1=int:50", "2=bool:true", "3=int:1", "4=int:60",
                       "5=bool:false"};
    // Bit 7 set with bit 0 clear gives a state of true, and both bits are masked out of the mode:
    // 82 leaves 2. The duty byte 19 is 25.
    QTest::newRow("pwm reply, bit 7 alone")
        << describe(Tarsil_II_DriverPWM(hex("82 19 00"), Tarsil_II_DriverPWM()), kPWMIds)
        << QStringList{"0=int:2", "1=int:25", "2=bool:true", "3=int:0", "4=int:60",
                       "5=bool:false"};

    QTest::newRow("pwm frequency default") << describe(Tarsil_II_DriverPWMFrequency(), {0})
                                           << QStringList{"0=int:10000"};
    QTest::newRow("pwm frequency reply")
        << describe(Tarsil_II_DriverPWMFrequency(hex("40420F00")), {0})
        << QStringList{"0=uint:1000000"};
    // This value fits an unsigned 32-bit integer but would turn into -1 in a signed one, which is
    // why replies are kept as uint.
    QTest::newRow("pwm frequency reply beyond 31 bits")
        << describe(Tarsil_II_DriverPWMFrequency(hex("FFFFFFFF")), {0})
        << QStringList{"0=uint:4294967295"};

    QTest::newRow("dac default")
        << describe(Tarsil_II_DriverDAC(), kDACIds)
        << QStringList{"0=int:2",      "2=double:1000", "3=double:1",
                       "4=double:0",   "5=double:-1",   "6=double:1"};
    // The sweep limits are derived from the reply even for a shape other than 3: the start is the
    // offset, -1, and the stop is offset plus amplitude, -1 + 1 = 0.
    QTest::newRow("dac reply")
        << describe(Tarsil_II_DriverDAC(hex("02 D007 E803 18FC")), kDACIds)
        << QStringList{"0=int:2",     "2=double:1000", "3=double:1",
                       "4=double:-1", "5=double:-1",   "6=double:0"};
    // One frequency step is 0.5. The stop is again start plus amplitude: -1 + 2 = 1.
    QTest::newRow("dac reply, half hertz")
        << describe(Tarsil_II_DriverDAC(hex("03 0100 D007 18FC")), kDACIds)
        << QStringList{"0=int:3",     "2=double:0.5", "3=double:2",
                       "4=double:-1", "5=double:-1",  "6=double:1"};

    QTest::newRow("trim default") << describe(Tarsil_II_DriverDACCalibration(), kTrimIds)
                                  << QStringList{"0=int:0", "1=int:0", "2=int:110", "3=int:110"};
    // The trim bytes are read as unsigned: FF is 255 and 80 is 128, not negative numbers.
    QTest::newRow("trim reply") << describe(Tarsil_II_DriverDACCalibration(hex("01 FF 80 7F")),
                                            kTrimIds)
                                << QStringList{"0=int:1", "1=int:255", "2=int:128", "3=int:127"};
}

void tst_Tarsil2Drivers::decodesReplies()
{
    QFETCH(QStringList, actual);
    QFETCH(QStringList, expected);
    QCOMPARE(actual, expected);
}

// Each row holds the parsed outcome, the expected values and the expected messages. Helpers build
// the outcome while the row is added, so parsing happens here and not in the test slot.
void tst_Tarsil2Drivers::readsScriptElements_data()
{
    QTest::addColumn<XmlOutcome>("outcome");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("messages");

    // The period is given by name and stored as its index, 5 for 500us. The sources 1 and 64
    // combine to 65. Booleans are accepted as 1, 0, true and True.
    QTest::newRow("sampling, every attribute")
        << fromXml<Tarsil_II_DriverSampling>(
               "<sampling SamplePeriod=\"500us\" SampleSources=\"1|64\" SampleCount=\"50000\" "
               "ADC1Range=\"3\" ADC2Range=\"2\" LP1Filter=\"1\" LP2Filter=\"True\" "
               "DCBlocking=\"true\" ClearCounter=\"0\" Trigger=\"3\"/>",
               kSamplingIds)
        << QStringList{"0=int:5",       "1=int:3",      "2=int:2",     "3=bool:true",
                       "4=bool:true",   "5=int:50000",  "6=bool:true", "7=int:65",
                       "8=bool:false",  "9=int:3",      "10=bool:false"}
        << QStringList();
    // The period may also be given as an index. An unknown source bit such as 4 is dropped without
    // a message, leaving 0.
    QTest::newRow("sampling, period by number and an unknown source")
        << fromXml<Tarsil_II_DriverSampling>("<sampling SamplePeriod=\"5\" SampleSources=\"4\"/>",
                                             {0, 7})
        << QStringList{"0=int:5", "7=int:0"} << QStringList();
    QTest::newRow("sampling, no attributes")
        << fromXml<Tarsil_II_DriverSampling>("<sampling/>", kSamplingIds)
        << describe(Tarsil_II_DriverSampling(), kSamplingIds) << QStringList();
    // Messages follow the order in which the driver reads its attributes, not the order in the
    // element. Each faulty attribute adds a message and keeps its default. Names and booleans are
    // matched strictly: a space inside "500 us" or before "true" is a fault.
    QTest::newRow("sampling, faults in declaration order")
        << fromXml<Tarsil_II_DriverSampling>(
               "<sampling Trigger=\"4\" ClearCounter=\"yes\" LP1Filter=\" true\" "
               "ADC2Range=\"4\" SampleCount=\"99\" SamplePeriod=\"500 us\"/>",
               kSamplingIds)
        << describe(Tarsil_II_DriverSampling(), kSamplingIds)
        << QStringList{"Invalid enumeration. Attribute \"SamplePeriod=500 us\" should be one of: "
                       "10us, 20us, 50us, 100us, 200us, 500us, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)",
                       outOfRange("SampleCount", "99", "100 .. 50000"),
                       outOfRange("ADC2Range", "4", "0 .. 3"),
                       "Attribute \"LP1Filter= true\" is not defined correctly. Bool value is "
                       "expected. (1)",
                       "Attribute \"ClearCounter=yes\" is not defined correctly. Bool value is "
                       "expected. (1)",
                       outOfRange("Trigger", "4", "0 .. 3")};

    // Sits on the upper limit of the duration, 50000; the next row uses 50001 and is refused.
    QTest::newRow("stopwatch, every attribute")
        << fromXml<Tarsil_II_DriverStopwatch>(
               "<stopwatch StopwatchDuration=\"50000\" Trigger=\"1\" EventEdge=\"0\"/>",
               kStopwatchIds)
        << QStringList{"0=int:50000", "1=int:0", "2=int:1"} << QStringList();
    QTest::newRow("stopwatch, faults")
        << fromXml<Tarsil_II_DriverStopwatch>(
               "<stopwatch StopwatchDuration=\"50001\" Trigger=\"2\" EventEdge=\"x\"/>",
               kStopwatchIds)
        << describe(Tarsil_II_DriverStopwatch(), kStopwatchIds)
        << QStringList{outOfRange("StopwatchDuration", "50001", "100 .. 50000"),
                       outOfRange("Trigger", "2", "0 .. 1"),
                       "Attribute \"EventEdge=x\" is not defined correctly. Integer value is "
                       "expected. (1)"};

    QTest::newRow("trigger, every attribute")
        << fromXml<Tarsil_II_DriverTriggerLevel>(
               "<trigger EventEdge=\"0\" ADCEdge=\"0\" EventLevel=\"5000\" ADCLevel=\"-5000\"/>",
               kTriggerIds)
        << QStringList{"0=int:0", "1=int:5000", "2=int:0", "3=int:-5000"} << QStringList();
    // The script range of -5000 to 5000 is narrower than what the raw field can carry, and a
    // fractional level is refused instead of being rounded.
    QTest::newRow("trigger, faults")
        << fromXml<Tarsil_II_DriverTriggerLevel>(
               "<trigger ADCLevel=\"-5001\" EventLevel=\"2.5\" ADCEdge=\"2\"/>", kTriggerIds)
        << describe(Tarsil_II_DriverTriggerLevel(), kTriggerIds)
        << QStringList{outOfRange("ADCEdge", "2", "0 .. 1"),
                       "Attribute \"EventLevel=2.5\" is not defined correctly. Integer value is "
                       "expected. (1)",
                       outOfRange("ADCLevel", "-5001", "-5000 .. 5000")};

    // The PWM kind skips State and Seconds without a message, so both keep their defaults of false
    // and 60.
    QTest::newRow("pwm element")
        << pwmOutcome("<pwm2 DutyCycle=\"20\" Trip=\"1\" State=\"true\" Seconds=\"5\"/>",
                      Tarsil_II_DriverPWM::KindPWM)
        << QStringList{"0=int:2", "1=int:20", "2=bool:false", "3=int:1", "4=int:60",
                       "5=bool:false"}
        << QStringList();
    QTest::newRow("pwm element, faults")
        << pwmOutcome("<pwm DutyCycle=\"-1\" Trip=\"2\"/>", Tarsil_II_DriverPWM::KindPWM)
        << describe(Tarsil_II_DriverPWM(), kPWMIds)
        << QStringList{outOfRange("DutyCycle", "-1", "0 .. 100"), outOfRange("Trip", "2", "0 .. 1")};
    // The digital kind selects mode 4 and reads the state. The given duty cycle of 10 has no
    // effect, and the default of 50 stays.
    QTest::newRow("digital output ignores the duty cycle")
        << pwmOutcome("<digiout1 State=\"true\" DutyCycle=\"10\"/>",
                      Tarsil_II_DriverPWM::KindDigital)
        << QStringList{"0=int:4", "1=int:50", "2=bool:true", "3=int:0", "4=int:60",
                       "5=bool:false"}
        << QStringList();
    // State="true" is stored as false, because a timed output holds the level it takes once its
    // time is up. The timer flag, id 5, becomes true.
    QTest::newRow("timed output stores the inverted state")
        << pwmOutcome("<timer1 State=\"true\" Seconds=\"10\"/>", Tarsil_II_DriverPWM::KindTimer)
        << QStringList{"0=int:4", "1=int:50", "2=bool:false", "3=int:0", "4=int:10",
                       "5=bool:true"}
        << QStringList();
    // An unreadable state counts as false before the inversion, hence the stored true. The refused
    // seconds stay at 60, yet mode and timer flag are set, so a caller has to look at the ok flag
    // or the messages and not at the flag alone.
    QTest::newRow("timed output, faults still set the timer up")
        << pwmOutcome("<timer2 State=\"on\" Seconds=\"36001\"/>", Tarsil_II_DriverPWM::KindTimer)
        << QStringList{"0=int:4", "1=int:50", "2=bool:true", "3=int:0", "4=int:60",
                       "5=bool:true"}
        << QStringList{"Attribute \"State=on\" is not defined correctly. Bool value is "
                       "expected. (1)",
                       outOfRange("Seconds", "36001", "1 .. 36000")};
    // Kind 3 matches none of the known kinds: even the malformed duty cycle produces no message.
    QTest::newRow("pwm, unknown kind reads nothing")
        << pwmOutcome("<pwm DutyCycle=\"x\"/>", 3) << describe(Tarsil_II_DriverPWM(), kPWMIds)
        << QStringList();

    QTest::newRow("pwm frequency")
        << fromXml<Tarsil_II_DriverPWMFrequency>("<pwmfrequency Frequency=\"100000\"/>", {0})
        << QStringList{"0=int:100000"} << QStringList();
    // No default steps in here, unlike in the other sets: the value is an invalid QVariant, and no
    // message is reported. Callers have to test for a value before using it.
    QTest::newRow("pwm frequency without attribute has no value")
        << fromXml<Tarsil_II_DriverPWMFrequency>("<pwmfrequency/>", {0})
        << QStringList{"0=invalid:"} << QStringList();
    QTest::newRow("pwm frequency out of range has no value")
        << fromXml<Tarsil_II_DriverPWMFrequency>("<pwmfrequency Frequency=\"0\"/>", {0})
        << QStringList{"0=invalid:"} << QStringList{outOfRange("Frequency", "0", "1 .. 100000")};

    // Frequency and offset differ from their defaults, so the rows below can tell values carried
    // over from values reset.
    Tarsil_II_DriverDAC current;
    current.setValue(Tarsil_II_DriverDAC::Frequency, 500.0);
    current.setValue(Tarsil_II_DriverDAC::Offset, 1.0);
    // Frequency 500 and offset 1 are absent from the element and come from current.
    QTest::newRow("dac starts from the current values")
        << dacOutcome(current, "<dac1 WaveformShape=\"1\" Amplitude=\"2\"/>")
        << QStringList{"0=int:1",     "2=double:500", "3=double:2",
                       "4=double:1",  "5=double:-1",  "6=double:1"}
        << QStringList();
    // Frequency, amplitude, offset and sweep limits lie on the edges of their ranges, and the
    // edges themselves are accepted.
    QTest::newRow("dac, every attribute")
        << dacOutcome(current, "<dac2 WaveformShape=\"0\" Frequency=\"20000\" Amplitude=\"4.5\" "
                               "Offset=\"-4.5\" SweepStart=\"-4.5\" SweepStop=\"4.5\"/>")
        << QStringList{"0=int:0",       "2=double:20000", "3=double:4.5",
                       "4=double:-4.5", "5=double:-4.5",  "6=double:4.5"}
        << QStringList();
    // Shape 3 is a valid wire value but is refused in a script, where the range is 0 to 2. The
    // refused attributes leave the current values in place.
    QTest::newRow("dac, sweep shape refused and shape missing")
        << dacOutcome(current, "<dac1 WaveformShape=\"3\" SweepStop=\"4.6\"/>")
        << describe(current, kDACIds)
        << QStringList{outOfRange("WaveformShape", "3", "0 .. 2"),
                       outOfRange("SweepStop", "4.6", "-4.5 .. 4.5")};
    // The shape is the one DAC attribute that must be present. A script frequency of 0.5 is
    // refused although a reply can yield it.
    QTest::newRow("dac, shape missing")
        << dacOutcome(current, "<dac1 Frequency=\"0.5\"/>") << describe(current, kDACIds)
        << QStringList{"Attribute \"WaveformShape\" is missing.",
                       outOfRange("Frequency", "0.5", "1 .. 20000")};
}

void tst_Tarsil2Drivers::readsScriptElements()
{
    QFETCH(XmlOutcome, outcome);
    QFETCH(QStringList, values);
    QFETCH(QStringList, messages);
    compareXmlOutcome(outcome, values, messages);
}

// Covers the times worked out from the period index and the sample count, including both ends of
// the 17-entry period list.
void tst_Tarsil2Drivers::derivesTimes()
{
    Tarsil_II_DriverSampling sampling;
    QCOMPARE(sampling.sampleRate(), 1000.0);
    QCOMPARE(sampling.samplePeriodSeconds(), 0.001);
    // Duration is period times count: 0.001 s * 1000 samples = 1 s.
    QCOMPARE(sampling.measurementDuration(), 1.0);
    sampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 0);
    QCOMPARE(sampling.sampleRate(), 100000.0);
    QCOMPARE(sampling.samplePeriodSeconds(), 0.00001);
    // Index 16 is the last entry, 2 s, so 100 samples take 200 s.
    sampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 16);
    sampling.setValue(Tarsil_II_DriverSampling::SampleCount, 100);
    QCOMPARE(sampling.sampleRate(), 0.5);
    QCOMPARE(sampling.samplePeriodSeconds(), 2.0);
    QCOMPARE(sampling.measurementDuration(), 200.0);
    // Index 17 is one past the end and -1 lies before the start. Both fall back to a rate and
    // period of 1, so no lookup runs outside the list.
    for (int index : {17, -1}) {
        sampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, index);
        QCOMPARE(sampling.sampleRate(), 1.0);
        QCOMPARE(sampling.samplePeriodSeconds(), 1.0);
    }
    // One tick is 1 / 32000000 of a second.
    QCOMPARE(Tarsil_II_DriverStopwatch::tickSeconds(), 3.125e-8);
}

void tst_Tarsil2Drivers::streamsWithClassVersion()
{
    // Two big-endian 32-bit words, the byte order QDataStream uses by default. The first is the
    // class version that the refusal check below alters.
    const QByteArray versions = hex("00000001 00000001");
    QCOMPARE(streamed(Tarsil_II_DriverSampling()).left(8), versions);
    QCOMPARE(streamed(Tarsil_II_DriverStopwatch()).left(8), versions);
    QCOMPARE(streamed(Tarsil_II_DriverTriggerLevel()).left(8), versions);
    QCOMPARE(streamed(Tarsil_II_DriverPWM()).left(8), versions);
    QCOMPARE(streamed(Tarsil_II_DriverPWMFrequency()).left(8), versions);
    QCOMPARE(streamed(Tarsil_II_DriverDAC()).left(8), versions);
    // The trim and the calibration store keep the plain form of the value set.
    QCOMPARE(streamed(Tarsil_II_DriverDACCalibration()).left(8), hex("00000001 00000004"));
    // The whole stream is compared here, not just its first 8 bytes: the calibration records are
    // not part of it and have to be carried by the raw block.
    QCOMPARE(streamed(Tarsil_II_DriverUserData()), hex("00000001 00000000"));

    Tarsil_II_DriverDAC dac;
    // -2.25 has an exact binary form, so the value comes back without rounding and the texts can
    // be compared directly.
    dac.setValue(Tarsil_II_DriverDAC::Offset, -2.25);
    Tarsil_II_DriverDAC restored;
    {
        const QByteArray bytes = streamed(dac);
        QDataStream stream(bytes);
        restored.read(stream);
    }
    QCOMPARE(describe(restored, kDACIds), describe(dac, kDACIds));

    QByteArray wrong = streamed(dac);
    // Byte 3 is the low byte of the first big-endian word, so the class version changes from 1 to
    // 7 while the rest stays valid.
    wrong[3] = 7;
    QDataStream stream(wrong);
    try {
        restored.read(stream);
        // Reached just when read() accepts the altered version; the exception otherwise jumps over
        // it.
        QFAIL("a class version 7 must be refused");
    } catch (const StreamableVersionException& e) {
        QCOMPARE(e.version, 7);
        QCOMPARE(e.file, QStringLiteral("Tarsil_II_DriverDAC.cpp"));
    }
    // The offset loaded by the earlier, valid read is still there after the refusal.
    QCOMPARE(restored.value(Tarsil_II_DriverDAC::Offset).toDouble(), -2.25);
}

// Rows encode calibration stores into the full 150-byte block: tag, 16 records, reserved tail.
void tst_Tarsil2Drivers::userDataBlocks_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("default") << Tarsil_II_DriverUserData().toRawData() << defaultUserDataBlock();
    QTest::newRow("default block decoded and encoded again")
        << Tarsil_II_DriverUserData(defaultUserDataBlock()).toRawData() << defaultUserDataBlock();

    // The first byte is FF instead of the tag 6B, so the 0x11 bytes behind it must not be taken
    // for calibration values.
    QByteArray untagged(150, char(0x11));
    untagged[0] = char(0xFF);
    QTest::newRow("untagged block decodes to defaults")
        << Tarsil_II_DriverUserData(untagged).toRawData() << defaultUserDataBlock();

    // Fills bytes 1 to 128, the 16 records. As 13 is odd, the 128 values differ from each other
    // modulo 256, so a swapped or misplaced byte shows up.
    QByteArray measured = defaultUserDataBlock();
    for (int i = 1; i < 129; ++i)
        measured[i] = char(i * 13 + 1);
    // The reserved bytes 129 to 149 get a nonzero filler, while the expected block keeps them at
    // 0: they are not preserved by decoding.
    QByteArray withReserved = measured;
    for (int i = 129; i < 150; ++i)
        withReserved[i] = char(0x5A);
    QTest::newRow("decode and encode keeps the records, zeroes the reserved bytes")
        << Tarsil_II_DriverUserData(withReserved).toRawData() << measured;

    Tarsil_II_DriverUserData set;
    // Zero offsets are stored in tenths: -12.5 becomes -125 = 0xFF83, low byte first, so 83 goes
    // to byte 67 and FF to byte 68.
    set.setZeroOffset(Key(1, 0, 1, false), -12.5);
    QByteArray expected = defaultUserDataBlock();
    expected[67] = char(0x83); // channel 1, range 0, class 1: record at 1 + 8 * 8, offset 2
    expected[68] = char(0xFF);
    QTest::newRow("zero offset setter") << set.toRawData() << expected;
}

void tst_Tarsil2Drivers::userDataBlocks()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    // The fixed size is checked first, so a block that is too short or too long is reported as
    // such.
    QCOMPARE(actual.size(), 150);
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

// Checks how a key is mapped to a record and how the period then scales the result. Nominal volts
// per count are divided by the oversampling factor of slow periods.
void tst_Tarsil2Drivers::userDataLookups()
{
    const Tarsil_II_DriverUserData defaults;
    QCOMPARE(defaults.voltsPerCount(Key(0, 1, 3, true)), 0.00048828125);
    // Period 5 has a factor of 4: 0.00048828125 / 4 = 0.0001220703125. Period 16 in the next check
    // has 16.
    QCOMPARE(defaults.voltsPerCount(Key(0, 1, 5, true)), 0.0001220703125);
    QCOMPARE(defaults.voltsPerCount(Key(0, 1, 16, true)), 0.000030517578125);
    QCOMPARE(defaults.voltsPerCount(Key(1, 0, 0, false)), 0.00244140625);
    QCOMPARE(defaults.voltsPerCount(Key(1, 2, 4, false)), 0.00009765625 / 2);
    QCOMPARE(defaults.voltsPerCount(Key(1, 3, 6, false)), 0.0000244140625 / 8);
    // The correction is the stored word divided by 30000, so a default store gives exactly 1.
    QCOMPARE(defaults.scaleCorrection(Key(1, 3, 16, true)), 1.0);
    // Keys that the tables lack read as 0.
    QCOMPARE(defaults.scaleCorrection(Key(2, 0, 0, false)), 0.0);
    QCOMPARE(defaults.scaleCorrection(Key(0, 0, -1, false)), 0.0);
    QCOMPARE(defaults.zeroOffset(Key(0, 0, -1, false)), 0.0);

    // Factors double from index 4 on, 2, 4, 8, 16, and periods 0 to 3 share the factor 1.
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(0), 1.0);
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(3), 1.0);
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(4), 2.0);
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(5), 4.0);
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(6), 8.0);
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(7), 16.0);
    // An index below the list gets the factor of the slowest periods, 16, and not 1.
    QCOMPARE(Tarsil_II_DriverUserData::oversamplingFactor(-1), 16.0);
    // Two periods are enough for calibration: period 1 stands for the class of indexes 0 and 1,
    // period 3 for the class from 2 upward.
    QCOMPARE(Tarsil_II_DriverUserData::calibrationSamplePeriods(), QList<int>({1, 3}));

    // Record of channel 0, range 0, period class 1: zero offsets 16 and -10, scales 30000, 0.
    QByteArray block = defaultUserDataBlock();
    // Overwrites the first record, just behind the tag: 10 00 is 16 and F6 FF is -10, in tenths
    // 1.6 and -1.0.
    block.replace(1, 8, hex("1000 F6FF 3075 0000"));
    const Tarsil_II_DriverUserData decoded(block);
    // Periods 0 and 1 read the same record, so both must return the same four values.
    for (int period : {0, 1}) {
        QCOMPARE(decoded.zeroOffset(Key(0, 0, period, true)), 1.6);
        QCOMPARE(decoded.zeroOffset(Key(0, 0, period, false)), -1.0);
        QCOMPARE(decoded.scaleCorrection(Key(0, 0, period, true)), 1.0);
        QCOMPARE(decoded.scaleCorrection(Key(0, 0, period, false)), 0.0);
    }
    // Zero offsets grow with the oversampling factor of slow periods.
    QCOMPARE(decoded.zeroOffset(Key(0, 0, 2, true)), 0.0);
    Tarsil_II_DriverUserData slow;
    slow.setZeroOffset(Key(0, 0, 3, true), 1.5);
    // Period 6 has a factor of 8, so the stored 1.5 reads as 12. Period 2 uses the same record
    // with a factor of 1.
    QCOMPARE(slow.zeroOffset(Key(0, 0, 6, true)), 12.0);
    QCOMPARE(slow.zeroOffset(Key(0, 0, 2, true)), 1.5);
}

void tst_Tarsil2Drivers::userDataSetters()
{
    Tarsil_II_DriverUserData data;
    // The setter takes the measured volts per count, not the ratio that scaleCorrection() returns.
    // It stores the ratio to the nominal value: 0.0005 / 0.00048828125 = 1.024, times 30000 =
    // 30720 = 0x7800.
    data.setScaleCorrection(Key(0, 1, 3, true), 0.0005);
    QCOMPARE(data.voltsPerCount(Key(0, 1, 3, true)), 0.0005);
    // Period 2 shares the class 3 record and changes along with period 3. The next two checks show
    // that class 1 and the low-pass off field keep their nominal values.
    QCOMPARE(data.voltsPerCount(Key(0, 1, 2, true)), 0.0005);
    QCOMPARE(data.voltsPerCount(Key(0, 1, 1, true)), 0.00048828125);
    QCOMPARE(data.voltsPerCount(Key(0, 1, 3, false)), 0.00048828125);
    QByteArray block = data.toRawData();
    // Channel 0, range 1, class 3: record 3 at offset 25, scale (low-pass on) at 29: 30720.
    QCOMPARE(block.mid(25, 8).toHex(' '), hex("0000 0000 0078 3075").toHex(' '));

    // A measured factor equal to the nominal one stores 30000.
    for (int range = 0; range < 4; ++range) {
        // The nominal factor comes from a new store, so earlier changes to data cannot influence
        // it.
        const double nominal = Tarsil_II_DriverUserData().voltsPerCount(Key(1, range, 1, false));
        data.setScaleCorrection(Key(1, range, 1, false), nominal);
        // Written through period 1 and read through period 0, which share a record.
        QCOMPARE(data.scaleCorrection(Key(1, range, 0, false)), 1.0);
    }

    data.setZeroOffset(Key(1, 0, 1, false), -12.5);
    QCOMPARE(data.zeroOffset(Key(1, 0, 0, false)), -12.5);
    QCOMPARE(data.zeroOffset(Key(1, 0, 1, false)), -12.5);
    QCOMPARE(data.zeroOffset(Key(1, 0, 2, false)), 0.0);
    data.setZeroOffset(Key(1, 0, 9, false), 0.99); // truncated toward zero: 9 tenths
    // Period 9 was written and period 3 is read. The setter stores the value as given, without
    // dividing by the oversampling factor of period 9; the lookup alone applies the factor.
    QCOMPARE(data.zeroOffset(Key(1, 0, 3, false)), 0.9);

    const Tarsil_II_DriverUserData copy = data;
    // Clears the zero offsets of both channels, the four ranges, the 17 periods and both low-pass
    // settings, as the loops verify, but leaves the scale words alone.
    data.resetZeroCalibration();
    for (int channel = 0; channel < 2; ++channel)
        for (int range = 0; range < 4; ++range)
            for (int period = 0; period < 17; ++period)
                for (bool lowPass : {false, true})
                    QCOMPARE(data.zeroOffset(Key(channel, range, period, lowPass)), 0.0);
    // The scale set at the start of this test outlives the zero reset.
    QCOMPARE(data.voltsPerCount(Key(0, 1, 3, true)), 0.0005);
    // The copy taken before is unchanged.
    QCOMPARE(copy.zeroOffset(Key(1, 0, 1, false)), -12.5);

    Tarsil_II_DriverUserData assigned;
    assigned = copy;
    // Comparing raw blocks covers the records of both stores at once.
    QCOMPARE(assigned.toRawData(), copy.toRawData());
}

// Gives the reply size expected for each command code. The codes from 0x40 on have the length of
// the matching parameter block, for example 13 bytes for sampling and 7 for a DAC.
void tst_Tarsil2Drivers::requestReplyLengths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("length");
    // The 13 codes from 0x20 to 0x2C expect a reply length of 0. addRow formats the code into the
    // row name so each row can be told apart.
    for (int code = 0x20; code <= 0x2C; ++code)
        QTest::addRow("0x%x", code) << code << 0;
    QTest::newRow("0x40 sampling") << 0x40 << 13;
    QTest::newRow("0x41 stopwatch") << 0x41 << 4;
    QTest::newRow("0x42 pwm frequency") << 0x42 << 4;
    QTest::newRow("0x43 pwm 1") << 0x43 << 3;
    QTest::newRow("0x44 pwm 2") << 0x44 << 3;
    QTest::newRow("0x45 dac 1") << 0x45 << 7;
    QTest::newRow("0x46 dac 2") << 0x46 << 7;
    QTest::newRow("0x47 trigger levels") << 0x47 << 6;
    QTest::newRow("0x48 calibration") << 0x48 << 150;
    QTest::newRow("0x49 trim") << 0x49 << 4;
    // The three codes next to the edges of the two ranges, 0x2D, 0x4A and 0x1F, must give 0 and
    // not a neighbour's length.
    QTest::newRow("0x2D outside the table") << 0x2D << 0;
    QTest::newRow("0x4A outside the table") << 0x4A << 0;
    QTest::newRow("0x1F outside the table") << 0x1F << 0;
}

void tst_Tarsil2Drivers::requestReplyLengths()
{
    QFETCH(int, command);
    QFETCH(int, length);
    compareFreshRequest<Tarsil_II_DriverCommRequest>(command, length);
}

void tst_Tarsil2Drivers::requestStatuses_data()
{
    // Has to come first, because it adds the columns that the rows below fill.
    addStatusColumnsAndCommonRows();
    addCorruptedStatusRow(3);
    // Status 100 has a message of its own; its neighbour 101 is treated as a corrupted status. The
    // text is the expected message letter for letter, so its spelling here has to stay equal to
    // what the driver returns.
    QTest::newRow("100") << 100 << false << "Usnupported analog channel function";
    addCorruptedStatusRow(101);
    addCorruptedStatusRow(255);
}

void tst_Tarsil2Drivers::requestStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // The column holds int while a status is one byte, hence the cast. The largest row value, 255,
    // still fits.
    const DeviceResult result = Tarsil_II_DriverCommRequest(0x48).checkStatus(quint8(status));
    compareStatusResult(result, ok, message);
}

// A clone keeps command, payload and concrete type but receives a new id.
void tst_Tarsil2Drivers::requestClones()
{
    Tarsil_II_DriverCommRequest request(0x25);
    request.setPayload(Tarsil_II_DriverDAC().toRawData());
    // Created after request and before the clone, so its id separates the two: a clone that copied
    // the id of request could not exceed it.
    Tarsil_II_DriverCommRequest clear(0x2B);
    const DeviceICommRequestPtr clone = request.clone();
    // Cloning goes through the base pointer type, so the cast proves that the derived class, with
    // its own reply lengths and status texts, is preserved.
    QVERIFY(dynamic_cast<Tarsil_II_DriverCommRequest*>(clone.get()));
    QCOMPARE(int(clone->command()), 0x25);
    QCOMPARE(clone->payload(), hex("02 D007 E803 0000"));
    QVERIFY(clone->id() > clear.id());
    // Setting a payload on one request does not reach another.
    QVERIFY(clear.payload().isEmpty());
    // A clone of a clone follows the same rule: another new id with the same payload.
    const DeviceICommRequestPtr second = clone->clone();
    QVERIFY(second->id() > clone->id());
    QCOMPARE(second->payload(), clone->payload());
}

// Provides main() with a core application and no GUI, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(tst_Tarsil2Drivers)
#include "tst_Tarsil2Drivers.moc"
