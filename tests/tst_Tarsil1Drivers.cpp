// Tarsil I: parameter blocks, calibration store and command requests.
#include "TarsilDriverTestSupport.h"

#include "drivers/tarsil1/Tarsil_I_DriverClearCounter.h"
#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "settings/XmlScriptResult.h"

#include <QtTest>

using namespace DriverTestSupport;
using namespace TarsilDriverTestSupport;

namespace {

// These are the property ids that describe() turns into "id=type:value" strings, in the order the
// expected lists use. The gaps are deliberate here: for PWM and DAC, id 1 is not listed, so an
// expected list goes from "0=" straight to "2=". Adding an id means extending the expected lists
// that use it.
const QList<int> kSamplingIds = {0, 1, 2, 3, 4, 5, 6};
const QList<int> kStopwatchIds = {0, 1, 2, 3};
const QList<int> kPWMIds = {0, 2, 3};
const QList<int> kDACIds = {0, 2, 3, 4};

// PWM needs its own helper because its constructor takes a kind between the element and the
// result. The object is built first, so the messages and the ok flag are read only after parsing
// has filled them.
XmlOutcome pwmFromXml(const QString& xml, int kind)
{
    XmlScriptResult result;
    Tarsil_I_DriverPWM object(element(xml), kind, result);
    return {describe(object, kPWMIds), result.messages, result.ok};
}

// The default block of the calibration store: 'C', twenty zero offsets of 0, then per period
// class the nominal scales 4882, 610, 4882, 610, then 19 spare bytes.
QByteArray defaultUserDataBlock()
{
    // Offsets are 16-bit, so twenty of them fill bytes 1 to 40, after the marker at byte 0.
    QByteArray block = hex("43") + QByteArray(40, '\0');
    // Words are little-endian: 12 13 is 0x1312 = 4882 and 62 02 is 0x0262 = 610. Five classes of
    // four words fill bytes 41 to 80, and the spare bytes 81 to 99 bring the block to 100.
    for (int periodClass = 0; periodClass < 5; ++periodClass)
        block += hex("1213 6202 1213 6202");
    return block + QByteArray(19, '\0');
}

} // namespace

class tst_Tarsil1Drivers : public QObject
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
    void requestReplyLengths_data();
    void requestReplyLengths();
    void requestStatuses_data();
    void requestStatuses();
    void requestClones();
};

// Builds each block, applies with() where a row needs other values, and stores the encoded bytes
// next to the expected ones. Multi-byte fields are little-endian, so a sample count of 1000
// (0x03E8) appears as E8 03.
void tst_Tarsil1Drivers::encodesBlocks_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    typedef Tarsil_I_DriverSampling S;
    // Byte order differs from id order: period, ADC range, count (two bytes), sources, samples to
    // clear, event edge, trigger. The trigger is therefore last, although the script test lists it
    // before the edge.
    QTest::newRow("sampling default") << S().toRawData() << hex("03 00 E803 00 00 01 00");
    QTest::newRow("sampling reply re-encoded")
        << S(hex("03 00 E803 03 00 01 00")).toRawData() << hex("03 00 E803 03 00 01 00");
    // 70000 is 0x11170, and the two-byte field keeps 0x1170, sent as 70 11. The sampling block
    // cuts where the DAC block below clamps.
    QTest::newRow("sampling count beyond 16 bits is cut")
        << with(S(), S::SampleCount, 70000).toRawData() << hex("03 00 7011 00 00 01 00");
    QTest::newRow("sampling chosen values")
        << with(with(with(S(), S::SamplePeriod, 11), S::SampleSources, 65), S::Trigger, 4)
               .toRawData()
        << hex("0B 00 E803 41 00 01 04");

    typedef Tarsil_I_DriverStopwatch W;
    // The fields are duration (5000 is 0x1388), dead time, event edge and trigger, five bytes in
    // total.
    QTest::newRow("stopwatch default") << W().toRawData() << hex("8813 03 01 00");
    QTest::newRow("stopwatch chosen values")
        << with(with(with(W(), W::StopwatchDuration, 100), W::StopwatchDeadtime, 30), W::Trigger,
                3)
               .toRawData()
        << hex("6400 1E 01 03");

    typedef Tarsil_I_DriverPWM P;
    QTest::newRow("pwm default") << P().toRawData() << hex("02 32");
    // In mode 4 the state travels in bit 0 of the mode byte: 4 with the state on gives 05, and
    // with it off stays 04. In mode 2 the state must not touch that bit, or the byte would name
    // another mode.
    QTest::newRow("pwm digital on") << with(with(P(), P::Mode, 4), P::State, true).toRawData()
                                    << hex("05 32");
    QTest::newRow("pwm digital off") << with(P(), P::Mode, 4).toRawData() << hex("04 32");
    QTest::newRow("pwm state ignored in PWM mode") << with(P(), P::State, true).toRawData()
                                                   << hex("02 32");
    QTest::newRow("pwm duty cycle") << with(P(), P::DutyCycle, 75).toRawData() << hex("02 4B");

    typedef Tarsil_I_DriverDAC D;
    // One shape byte is followed by three 16-bit fields: frequency in whole units, then amplitude
    // and offset in thousandths. The offset is signed, the other two are not, so -2.5 becomes
    // -2500, or 0xF63C, sent as 3C F6.
    QTest::newRow("dac default") << D().toRawData() << hex("02 E803 E803 0000");
    QTest::newRow("dac negative offset") << with(D(), D::Offset, -2.5).toRawData()
                                         << hex("02 E803 E803 3CF6");
    QTest::newRow("dac negative amplitude is 0") << with(D(), D::Amplitude, -1.0).toRawData()
                                                 << hex("02 E803 0000 0000");
    // 1.2345 scales to 1234.5 and the fraction is dropped, leaving 1234 = 0x04D2.
    QTest::newRow("dac amplitude truncated") << with(D(), D::Amplitude, 1.2345).toRawData()
                                             << hex("02 E803 D204 0000");
    // -0.0019 scales to -1.9, which becomes -1 (FF FF). Rounding down or to nearest would give -2
    // (FE FF).
    QTest::newRow("dac offset truncated toward zero")
        << with(D(), D::Offset, -0.0019).toRawData() << hex("02 E803 E803 FFFF");
    QTest::newRow("dac frequency truncated") << with(D(), D::Frequency, 2.9).toRawData()
                                             << hex("02 0200 E803 0000");
    // Guards the round trip through floating point: 0x0018 is 24 and decodes to 0.024, which must
    // scale back to 24. Because encoding truncates, a product slightly below 24 would come out as
    // 23.
    QTest::newRow("dac ramp from reply")
        << D(hex("01 6400 D007 1800")).toRawData() << hex("01 6400 D007 1800");
    // Set-points that do not fit their fields are held at the field's limits, never wrapped.
    QTest::newRow("dac amplitude clamped") << with(D(), D::Amplitude, 70.0).toRawData()
                                           << hex("02 E803 FFFF 0000");
    // 40.0 scales to 40000, above the signed maximum 32767, so 0x7FFF is sent; -40.0 is held at
    // -32768, or 0x8000. Wrapping 40000 instead would have turned a positive offset into a
    // negative one.
    QTest::newRow("dac offset clamped high") << with(D(), D::Offset, 40.0).toRawData()
                                             << hex("02 E803 E803 FF7F");
    QTest::newRow("dac offset clamped low") << with(D(), D::Offset, -40.0).toRawData()
                                            << hex("02 E803 E803 0080");
    QTest::newRow("dac frequency clamped high") << with(D(), D::Frequency, 70000).toRawData()
                                                << hex("02 FFFF E803 0000");
    QTest::newRow("dac frequency clamped low") << with(D(), D::Frequency, -5).toRawData()
                                               << hex("02 0000 E803 0000");

    typedef Tarsil_I_DriverClearCounter C;
    // The default mask 0x1C is 28, the flags 4, 8 and 16 together; 65 is 64 and 1.
    QTest::newRow("clear default") << C().toRawData() << hex("1C");
    QTest::newRow("clear chosen") << with(C(), C::SampleSources, 65).toRawData() << hex("41");
}

// Comparing hex text with a space between bytes makes a failure show which byte differs.
void tst_Tarsil1Drivers::encodesBlocks()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

// Each string includes the value's type as well as the value, so a property that changes from int
// to double fails even when the number is equal.
void tst_Tarsil1Drivers::decodesReplies_data()
{
    QTest::addColumn<QStringList>("actual");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("sampling default")
        << describe(Tarsil_I_DriverSampling(), kSamplingIds)
        << QStringList{"0=int:3", "1=int:0", "2=int:1000", "3=int:0", "4=int:0", "5=int:1",
                       "6=int:0"};
    QTest::newRow("sampling reply")
        << describe(Tarsil_I_DriverSampling(hex("03 00 E803 03 00 01 00")), kSamplingIds)
        << QStringList{"0=int:3", "1=int:0", "2=int:1000", "3=int:3", "4=int:0", "5=int:1",
                       "6=int:0"};
    // FF FF must read as 65535, not -1. That count also lies above the script limit of 50000,
    // which shows that replies are decoded without the range checks applied to script attributes.
    QTest::newRow("sampling reply with high bytes")
        << describe(Tarsil_I_DriverSampling(hex("0B 01 FFFF 53 1F 00 04")), kSamplingIds)
        << QStringList{"0=int:11", "1=int:1", "2=int:65535", "3=int:83", "4=int:31",
                       "5=int:0", "6=int:4"};
    // Three fields' worth of bytes is not a full eight-byte block, so the reply is not applied and
    // the expected side is simply a default object.
    QTest::newRow("sampling reply of wrong length keeps defaults")
        << describe(Tarsil_I_DriverSampling(hex("03 00 E803")), kSamplingIds)
        << describe(Tarsil_I_DriverSampling(), kSamplingIds);

    QTest::newRow("stopwatch default")
        << describe(Tarsil_I_DriverStopwatch(), kStopwatchIds)
        << QStringList{"0=int:5000", "1=int:3", "2=int:1", "3=int:0"};
    QTest::newRow("stopwatch reply")
        << describe(Tarsil_I_DriverStopwatch(hex("50C3 1E 00 03")), kStopwatchIds)
        << QStringList{"0=int:50000", "1=int:30", "2=int:0", "3=int:3"};

    QTest::newRow("pwm default") << describe(Tarsil_I_DriverPWM(), kPWMIds)
                                 << QStringList{"0=int:2", "2=int:50", "3=bool:false"};
    // Decoding splits the byte: bit 0 becomes the state and the rest the mode, so 07 gives mode 6
    // with the state on.
    QTest::newRow("pwm reply 07")
        << describe(Tarsil_I_DriverPWM(hex("07 64")), kPWMIds)
        << QStringList{"0=int:6", "2=int:100", "3=bool:true"};
    QTest::newRow("pwm reply digital off")
        << describe(Tarsil_I_DriverPWM(hex("04 00")), kPWMIds)
        << QStringList{"0=int:4", "2=int:0", "3=bool:false"};

    QTest::newRow("dac default")
        << describe(Tarsil_I_DriverDAC(), kDACIds)
        << QStringList{"0=int:2", "2=double:1000", "3=double:1", "4=double:0"};
    // A frequency from a reply is an int, while the default and a script value are doubles. 0x09C4
    // is 2500, and 0x04D2 is 1234 thousandths.
    QTest::newRow("dac reply with negative offset")
        << describe(Tarsil_I_DriverDAC(hex("01 C409 D204 3CF6")), kDACIds)
        << QStringList{"0=int:1", "2=int:2500", "3=double:1.234", "4=double:-2.5"};
    QTest::newRow("dac reply full amplitude")
        << describe(Tarsil_I_DriverDAC(hex("00 0100 FFFF FF7F")), kDACIds)
        << QStringList{"0=int:0", "2=int:1", "3=double:65.535", "4=double:32.767"};

    QTest::newRow("clear default") << describe(Tarsil_I_DriverClearCounter(), {0})
                                   << QStringList{"0=int:28"};
}

void tst_Tarsil1Drivers::decodesReplies()
{
    QFETCH(QStringList, actual);
    QFETCH(QStringList, expected);
    QCOMPARE(actual, expected);
}

// Each row stores the outcome of parsing one element, the expected values and the expected
// messages. An attribute with a fault leaves its property at the default, and parsing goes on to
// the next attribute, so one element can yield several messages.
void tst_Tarsil1Drivers::readsScriptElements_data()
{
    QTest::addColumn<XmlOutcome>("outcome");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("messages");

    const QStringList samplingDefaults = describe(Tarsil_I_DriverSampling(), kSamplingIds);

    // The period is stored as an index into the list of period names, counted from 0: "1s" is the
    // eleventh name and gives 10. The sources "1|64" combine to 65.
    QTest::newRow("sampling, every attribute")
        << fromXml<Tarsil_I_DriverSampling>(
               "<sampling SamplePeriod=\"1s\" SampleSources=\"1|64\" SampleCount=\"2000\" "
               "SamplesToClear=\"31\" ADCRange=\"1\" Trigger=\"4\" EventEdge=\"0\"/>",
               kSamplingIds)
        << QStringList{"0=int:10", "1=int:1", "2=int:2000", "3=int:65", "4=int:31", "5=int:0",
                       "6=int:4"}
        << QStringList();
    // A plain number is taken as the index itself, so "10" means the same as "1s", not ten
    // milliseconds.
    QTest::newRow("sampling, period by number")
        << fromXml<Tarsil_I_DriverSampling>("<sampling SamplePeriod=\"10\"/>", {0})
        << QStringList{"0=int:10"} << QStringList();
    // 255 is reduced to 95, which is 64 + 16 + 8 + 4 + 2 + 1. The flags 32 and 128 are dropped
    // without a message.
    QTest::newRow("sampling, flag mask keeps allowed flags")
        << fromXml<Tarsil_I_DriverSampling>("<sampling SampleSources=\"255\"/>", {3})
        << QStringList{"3=int:95"} << QStringList();
    QTest::newRow("sampling, no attributes")
        << fromXml<Tarsil_I_DriverSampling>("<sampling/>", kSamplingIds) << samplingDefaults
        << QStringList();
    // The attributes are written in reverse to prove that messages follow the reading order of the
    // class, not the order in the script. That order is not the id order either: sources (id 3)
    // are reported before count (id 2). "1 s" fails because the name must match without the space.
    QTest::newRow("sampling, faults in declaration order")
        << fromXml<Tarsil_I_DriverSampling>(
               "<sampling EventEdge=\"2\" Trigger=\"x\" ADCRange=\"-1\" SampleCount=\"70000\" "
               "SampleSources=\"1|x\" SamplePeriod=\"1 s\"/>",
               kSamplingIds)
        << samplingDefaults
        << QStringList{"Invalid enumeration. Attribute \"SamplePeriod=1 s\" should be one of: "
                       "500us, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (1)",
                       "Invalid value in list.",
                       outOfRange("SampleCount", "70000", "100 .. 50000"),
                       outOfRange("ADCRange", "-1", "0 .. 1"),
                       "Attribute \"Trigger=x\" is not defined correctly. Integer value is "
                       "expected. (1)",
                       outOfRange("EventEdge", "2", "0 .. 1")};

    QTest::newRow("stopwatch, every attribute")
        << fromXml<Tarsil_I_DriverStopwatch>(
               "<stopwatch StopwatchDuration=\"100\" StopwatchDeadtime=\"30\" Trigger=\"3\" "
               "EventEdge=\"0\"/>",
               kStopwatchIds)
        << QStringList{"0=int:100", "1=int:30", "2=int:0", "3=int:3"} << QStringList();
    // Each value sits one step outside its range, which pins the limits as inclusive: 100, 1 and 3
    // are still accepted.
    QTest::newRow("stopwatch, faults")
        << fromXml<Tarsil_I_DriverStopwatch>(
               "<stopwatch StopwatchDuration=\"99\" StopwatchDeadtime=\"0\" Trigger=\"4\"/>",
               kStopwatchIds)
        << describe(Tarsil_I_DriverStopwatch(), kStopwatchIds)
        << QStringList{outOfRange("StopwatchDuration", "99", "100 .. 50000"),
                       outOfRange("StopwatchDeadtime", "0", "1 .. 30"),
                       outOfRange("Trigger", "4", "0 .. 3")};

    // The kind decides the mode and which attribute is read. KindPWM sets mode 2 and takes only
    // the duty cycle, so State="true" leaves the state false.
    QTest::newRow("pwm element")
        << pwmFromXml("<pwm DutyCycle=\"75\" State=\"true\"/>", Tarsil_I_DriverPWM::KindPWM)
        << QStringList{"0=int:2", "2=int:75", "3=bool:false"} << QStringList();
    QTest::newRow("pwm element, duty cycle out of range")
        << pwmFromXml("<pwm1 DutyCycle=\"101\"/>", Tarsil_I_DriverPWM::KindPWM)
        << QStringList{"0=int:2", "2=int:50", "3=bool:false"}
        << QStringList{outOfRange("DutyCycle", "101", "0 .. 100")};
    // KindDigital sets mode 4 and takes only the state, so the duty cycle stays at 50. The
    // upper-case "TRUE" shows that the case of a bool does not matter.
    QTest::newRow("digital output ignores the duty cycle")
        << pwmFromXml("<digiout State=\"TRUE\" DutyCycle=\"10\"/>",
                      Tarsil_I_DriverPWM::KindDigital)
        << QStringList{"0=int:4", "2=int:50", "3=bool:true"} << QStringList();
    QTest::newRow("digital output, bad state")
        << pwmFromXml("<digiout1 State=\"yes\"/>", Tarsil_I_DriverPWM::KindDigital)
        << QStringList{"0=int:4", "2=int:50", "3=bool:false"}
        << QStringList{"Attribute \"State=yes\" is not defined correctly. Bool value is "
                       "expected. (1)"};
    // Both attributes hold text that would fail to parse, so the empty message list proves that
    // neither is looked at for this kind.
    QTest::newRow("pwm, unknown kind reads nothing")
        << pwmFromXml("<pwm DutyCycle=\"abc\" State=\"yes\"/>", 7)
        << describe(Tarsil_I_DriverPWM(), kPWMIds) << QStringList();

    QTest::newRow("dac, every attribute")
        << fromXml<Tarsil_I_DriverDAC>("<dac WaveformShape=\"0\" Frequency=\"2500\" "
                                       "Amplitude=\"0.5\" Offset=\"-5\"/>",
                                       kDACIds)
        << QStringList{"0=int:0", "2=double:2500", "3=double:0.5", "4=double:-5"}
        << QStringList();
    // The waveform shape is mandatory, unlike the sampling attributes, yet its absence does not
    // stop the checks after it. A comma is not a decimal separator here. The script limits of 5
    // are much tighter than what the 16-bit fields can carry.
    QTest::newRow("dac, shape missing and other faults")
        << fromXml<Tarsil_I_DriverDAC>(
               "<dac1 Frequency=\"0,5\" Amplitude=\"5.5\" Offset=\"-5.001\"/>", kDACIds)
        << describe(Tarsil_I_DriverDAC(), kDACIds)
        << QStringList{"Attribute \"WaveformShape\" is missing.",
                       "Attribute \"Frequency=0,5\" is not defined correctly. Decimal value is "
                       "expected. (1)",
                       outOfRange("Amplitude", "5.5", "0 .. 5"),
                       outOfRange("Offset", "-5.001", "-5 .. 5")};

    QTest::newRow("clear action")
        << fromXml<Tarsil_I_DriverClearCounter>("<clear SampleSources=\"4|8\"/>", {0})
        << QStringList{"0=int:12"} << QStringList();
    // The missing mask is reported, but the object still holds its default of 28.
    QTest::newRow("clear action without sources")
        << fromXml<Tarsil_I_DriverClearCounter>("<clear/>", {0}) << QStringList{"0=int:28"}
        << QStringList{"Attribute \"SampleSources\" is missing."};
}

void tst_Tarsil1Drivers::readsScriptElements()
{
    QFETCH(XmlOutcome, outcome);
    QFETCH(QStringList, values);
    QFETCH(QStringList, messages);
    compareXmlOutcome(outcome, values, messages);
}

// Rate and period both come from the period index and are reciprocals: the default index 3 is 5
// ms, hence 200 samples per second. Index 0 and index 11 cover both ends of the table.
void tst_Tarsil1Drivers::derivesTimes()
{
    Tarsil_I_DriverSampling sampling;
    QCOMPARE(sampling.sampleRate(), 200.0);
    QCOMPARE(sampling.samplePeriodSeconds(), 0.005);
    sampling.setValue(Tarsil_I_DriverSampling::SamplePeriod, 0);
    QCOMPARE(sampling.sampleRate(), 2000.0);
    QCOMPARE(sampling.samplePeriodSeconds(), 0.0005);
    sampling.setValue(Tarsil_I_DriverSampling::SamplePeriod, 11);
    QCOMPARE(sampling.sampleRate(), 0.5);
    QCOMPARE(sampling.samplePeriodSeconds(), 2.0);
    // A period outside the table (only a faulty reply can bring one) gives 1.0 for both.
    for (int index : {12, -1, 255}) {
        sampling.setValue(Tarsil_I_DriverSampling::SamplePeriod, index);
        QCOMPARE(sampling.sampleRate(), 1.0);
        QCOMPARE(sampling.samplePeriodSeconds(), 1.0);
    }

    QCOMPARE(Tarsil_I_DriverStopwatch::tickSeconds(), 2.5e-7);
    // The default duration of 5000 gives 5.0 s, so the duration field counts milliseconds, not the
    // 250 ns ticks checked above.
    QCOMPARE(Tarsil_I_DriverStopwatch().durationSeconds(), 5.0);
}

void tst_Tarsil1Drivers::streamsWithClassVersion()
{
    // The four blocks with a class version write it ahead of the value set.
    Tarsil_I_DriverSampling sampling;
    sampling.setValue(Tarsil_I_DriverSampling::SampleCount, 2500);
    QByteArray plain;
    {
        // The qualified call skips the class's own write and uses the one from its Properties
        // base, giving the form without a class version. The comparison below can then require
        // exactly four extra bytes in front.
        QDataStream stream(&plain, QIODevice::WriteOnly);
        sampling.Properties<Tarsil_I_DriverSamplingTraits>::write(stream);
    }
    QCOMPARE(streamed(sampling), hex("00000001") + plain);
    // Only the first two integers are checked: the class version 1, then the version 1 that opens
    // the value set.
    QCOMPARE(streamed(Tarsil_I_DriverStopwatch()).left(8), hex("00000001 00000001"));
    QCOMPARE(streamed(Tarsil_I_DriverPWM()).left(8), hex("00000001 00000001"));
    QCOMPARE(streamed(Tarsil_I_DriverDAC()).left(8), hex("00000001 00000001"));
    // The clear-counter block keeps the plain form: set version, one entry, id 0, int 28.
    QCOMPARE(streamed(Tarsil_I_DriverClearCounter()),
             hex("00000001 00000001 00000000 00000002 00 0000001C"));

    Tarsil_I_DriverSampling restored;
    {
        QByteArray bytes = streamed(sampling);
        QDataStream stream(bytes);
        restored.read(stream);
    }
    QCOMPARE(restored.value(Tarsil_I_DriverSampling::SampleCount).toInt(), 2500);

    // QDataStream writes integers big-endian by default, so byte 3 is the low byte of the class
    // version and this turns 1 into 2.
    QByteArray wrongVersion = streamed(sampling);
    wrongVersion[3] = 2;
    QDataStream stream(wrongVersion);
    Tarsil_I_DriverSampling untouched;
    // read() must throw before it changes the object. QFAIL covers the case where it returns
    // normally.
    try {
        untouched.read(stream);
        QFAIL("a class version 2 must be refused");
    } catch (const StreamableVersionException& e) {
        QCOMPARE(e.version, 2);
        QCOMPARE(e.file, QStringLiteral("Tarsil_I_DriverSampling.cpp"));
    }
    // The stream carried 2500, so the default 1000 proves that nothing was taken over before the
    // exception.
    QCOMPARE(untouched.value(Tarsil_I_DriverSampling::SampleCount).toInt(), 1000);
}

// Each row encodes a calibration store after a decode or some setters. The block has an offset
// table from byte 1 and a scale table from byte 41, indexed alike: 8 bytes per period class, 4 per
// channel and 2 per range.
void tst_Tarsil1Drivers::userDataBlocks_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("default") << Tarsil_I_DriverUserData().toRawData() << defaultUserDataBlock();

    // With byte 0 changed, the whole block has to be ignored. The altered bytes 1 and 41 would
    // show up in the output if either the offset or the scale table were still read.
    QByteArray unmarked = defaultUserDataBlock();
    unmarked[0] = 'B';
    unmarked[1] = char(0x55);
    unmarked[41] = char(0x55);
    QTest::newRow("block without marker decodes to defaults")
        << Tarsil_I_DriverUserData(unmarked).toRawData() << defaultUserDataBlock();

    // Multiplying by 7 gives 80 different byte values, so two swapped or shifted words cannot go
    // unnoticed. Byte 0 is left alone, because without the marker the block would decode to
    // defaults.
    QByteArray measured = defaultUserDataBlock();
    for (int i = 1; i < 81; ++i)
        measured[i] = char(i * 7);
    QByteArray withSpare = measured;
    for (int i = 81; i < 100; ++i)
        withSpare[i] = char(0xA5);
    QTest::newRow("decode and encode keeps bytes 0 to 80, zeroes the spare bytes")
        << Tarsil_I_DriverUserData(withSpare).toRawData() << measured;

    // Offsets are stored in tenths and scales in millionths, with the fraction dropped: -12.34
    // becomes -123 (0xFF85) and 0.0006123 becomes 612 (0x0264).
    Tarsil_I_DriverUserData set;
    set.setZeroOffset(1, 0, 2, -12.34);
    set.setScaleCorrection(0, 1, 0, 0.0006123);
    QByteArray expected = defaultUserDataBlock();
    expected[21] = char(0x85); // -123 at 1 + 8 * 2 + 4 * 1 + 2 * 0
    expected[22] = char(0xFF);
    expected[43] = char(0x64); // 612 at 41 + 2
    expected[44] = char(0x02);
    QTest::newRow("setters") << set.toRawData() << expected;

    Tarsil_I_DriverUserData beyond;
    // Setters take a period class, 0 to 4, and drop others. Folding 5 into class 4, as the lookups
    // do with long periods, would have changed byte 33.
    beyond.setZeroOffset(0, 0, 5, 1.0); // period class 5 is never written
    beyond.setZeroOffset(0, 0, 0, 3276.8); // 32768 keeps its low 16 bits
    QByteArray wrapped = defaultUserDataBlock();
    // 32768 is one more than a signed word can hold, so the stored 0x8000 stands for -32768 when
    // read back as an offset.
    wrapped[1] = char(0x00);
    wrapped[2] = char(0x80);
    QTest::newRow("setter keeps the low 16 bits") << beyond.toRawData() << wrapped;
}

void tst_Tarsil1Drivers::userDataBlocks()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    QCOMPARE(actual.size(), 100);
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

// Lookups take a channel, a range and a sample period index, and map the period to one of the five
// classes themselves. Setters take the class directly.
void tst_Tarsil1Drivers::userDataLookups()
{
    const Tarsil_I_DriverUserData defaults;
    QCOMPARE(defaults.scaleCorrection(0, 0, 0), 0.004882);
    QCOMPARE(defaults.scaleCorrection(1, 1, 9), 0.00061);
    QCOMPARE(defaults.zeroOffset(1, 1, 4), 0.0);

    QByteArray block = defaultUserDataBlock();
    // The same bytes FF FF go into both tables to show the different signs: the offset reads as -1
    // tenth, or -0.1, and the scale as 65535 millionths, or 0.065535.
    block[1] = char(0xFF);
    block[2] = char(0xFF);
    block[41] = char(0xFF);
    block[42] = char(0xFF);
    block[35] = char(0x0C); // channel 0, range 1, class 4: 1 + 32 + 2
    block[36] = char(0x00);
    const Tarsil_I_DriverUserData decoded(block);
    QCOMPARE(decoded.zeroOffset(0, 0, 0), -0.1);
    QCOMPARE(decoded.scaleCorrection(0, 0, 0), 0.065535);
    // Every period beyond 10 ms uses the class of 10 ms.
    QCOMPARE(decoded.zeroOffset(0, 1, 4), 1.2);
    // Indices 7 and 11 have no class of their own and must find the 12 tenths stored for class 4.
    QCOMPARE(decoded.zeroOffset(0, 1, 7), 1.2);
    QCOMPARE(decoded.zeroOffset(0, 1, 11), 1.2);
    // Keys outside the tables read as 0.
    QCOMPARE(decoded.zeroOffset(2, 0, 0), 0.0);
    QCOMPARE(decoded.scaleCorrection(0, 2, 0), 0.0);
    QCOMPARE(decoded.scaleCorrection(0, 0, -1), 0.0);

    // Works on a copy so that the checks after the setters can also prove the two objects
    // independent. The getter returns -12.3, not -12.34, because only whole tenths are kept.
    Tarsil_I_DriverUserData data = decoded;
    data.setZeroOffset(1, 0, 2, -12.34);
    QCOMPARE(data.zeroOffset(1, 0, 2), -12.3);
    data.setScaleCorrection(0, 1, 0, 0.0006123);
    QCOMPARE(data.scaleCorrection(0, 1, 0), 0.000612);
    // The copy taken before the setters is unchanged.
    QCOMPARE(decoded.zeroOffset(1, 0, 2), 0.0);

    // The data holds nonzero offsets at this point, so the loop shows a real reset. Scales are a
    // separate calibration and must survive it, both the decoded one and the one set above.
    data.resetZeroCalibration();
    for (int channel = 0; channel < 2; ++channel)
        for (int range = 0; range < 2; ++range)
            for (int period = 0; period < 12; ++period)
                QCOMPARE(data.zeroOffset(channel, range, period), 0.0);
    QCOMPARE(data.scaleCorrection(0, 0, 0), 0.065535);
    QCOMPARE(data.scaleCorrection(0, 1, 0), 0.000612);

    Tarsil_I_DriverUserData assigned;
    assigned = decoded;
    QCOMPARE(assigned.toRawData(), decoded.toRawData());
}

// The expected length is that of the reply data. Commands 0x20 to 0x26 return none, while 0x40 to
// 0x44 return a block whose size equals the encoded one. The codes 0x27 and 0x45 lie just past
// each group and must give 0.
void tst_Tarsil1Drivers::requestReplyLengths_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("length");
    for (int code = 0x20; code <= 0x26; ++code)
        QTest::addRow("0x%x", code) << code << 0;
    QTest::newRow("0x40 sampling") << 0x40 << 8;
    QTest::newRow("0x41 stopwatch") << 0x41 << 5;
    QTest::newRow("0x42 pwm") << 0x42 << 2;
    QTest::newRow("0x43 dac") << 0x43 << 7;
    QTest::newRow("0x44 calibration") << 0x44 << 100;
    QTest::newRow("0x27 outside the table") << 0x27 << 0;
    QTest::newRow("0x45 outside the table") << 0x45 << 0;
}

void tst_Tarsil1Drivers::requestReplyLengths()
{
    QFETCH(int, command);
    QFETCH(int, length);
    compareFreshRequest<Tarsil_I_DriverCommRequest>(command, length);
}

// The shared helper has to run first, since it declares the columns that the rows below fill.
// Status 100 has its own text, and 101 checks that the next code does not share it.
void tst_Tarsil1Drivers::requestStatuses_data()
{
    addStatusColumnsAndCommonRows();
    addCorruptedStatusRow(3);
    QTest::newRow("100") << 100 << false << "Usnupported analog channel function";
    addCorruptedStatusRow(101);
    addCorruptedStatusRow(255);
}

void tst_Tarsil1Drivers::requestStatuses()
{
    QFETCH(int, status);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // The table holds ints, while a status is a single byte, so the cast is exact for rows from 0
    // to 255.
    const DeviceResult result = Tarsil_I_DriverCommRequest(0x40).checkStatus(quint8(status));
    compareStatusResult(result, ok, message);
}

// The order of creation matters: later is made after request but before the clone, so the id
// comparisons can tell a newly issued id from a copied one. Finishing request with an error first
// gives it a state that the clone must not inherit.
void tst_Tarsil1Drivers::requestClones()
{
    Tarsil_I_DriverCommRequest request(0x23);
    request.setPayload(Tarsil_I_DriverPWM().toRawData());
    Tarsil_I_DriverCommRequest later(0x26);
    request.finish(DeviceResult::error(QStringLiteral("gone")));

    const DeviceICommRequestPtr clone = request.clone();
    QVERIFY(clone);
    QVERIFY(dynamic_cast<Tarsil_I_DriverCommRequest*>(clone.get()));
    QCOMPARE(int(clone->command()), 0x23);
    QCOMPARE(clone->payload(), hex("02 32"));
    QVERIFY(clone->id() > later.id());
    QVERIFY(later.id() > request.id());
    // A clone is a new request: not finished, no reply, a success result.
    QVERIFY(!clone->isFinished());
    QVERIFY(clone->result().isOk());
    QVERIFY(clone->returnData().isEmpty());
    QVERIFY(later.payload().isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_Tarsil1Drivers)
#include "tst_Tarsil1Drivers.moc"
