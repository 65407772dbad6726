// Random reply bytes of every length, from none to a few bytes beyond each expected length, fed
// to every family's reply decoders and calibration constructors, and the decoded values used
// the way the program uses them (lookups, conversions, the blocks encoded again). Run in the
// checked build, where AddressSanitizer and UndefinedBehaviorSanitizer turn an out-of-bounds
// read or an undefined conversion into a failure. The generator is seeded: every run feeds the
// same bytes.
//
// Each reply is held in a buffer of exactly its length, so a read of one byte too many is an
// out-of-bounds read that the sanitizer sees (a QByteArray of its own would end in a
// terminating zero that hides it). A reply of another length than the decoder's leaves its
// defaults.
#include "DriverTestSupport.h"
#include "device/DeviceProductId.h"
#include "device/DeviceVersion.h"
#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_SupplyState.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Calma_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Ondo_SupplyState.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_CurrentCalibration.h"
#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"
#include "drivers/generic/QuorinDriver_Generic_SupplyState.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"
#include "drivers/mod/Tarsil_Mod_DriverExtension.h"
#include "drivers/mod/Tarsil_Mod_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverDAC.h"
#include "drivers/tarsil1/Tarsil_I_DriverPWM.h"
#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"
#include "drivers/tarsil1/Tarsil_I_DriverStopwatch.h"
#include "drivers/tarsil1/Tarsil_I_DriverUserData.h"
#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverDACCalibration.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWM.h"
#include "drivers/tarsil2/Tarsil_II_DriverPWMFrequency.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"
#include "drivers/tarsil2/Tarsil_II_DriverStopwatch.h"
#include "drivers/tarsil2/Tarsil_II_DriverTriggerLevel.h"
#include "drivers/tarsil2/Tarsil_II_DriverUserData.h"
#include "drivers/trio/QuorinDriver_Trio_PWM.h"
#include "drivers/trio/QuorinDriver_Trio_PWMFrequency.h"
#include "drivers/trio/QuorinDriver_Trio_RunMeasurement.h"
#include "drivers/trio/QuorinDriver_Trio_Sampling.h"
#include "drivers/trio/QuorinDriver_Trio_SupplyState.h"
#include "drivers/trio/QuorinDriver_Trio_UserData.h"
#include "drivers/trio/QuorinDriver_Trio_Voltage.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace DriverTestSupport;

namespace {

// Replies per length, besides one of all 0x00 and one of all 0xFF bytes.
const int RandomRepliesPerLength = 24;
// How far beyond the expected length the lengths go.
const int ExtraLength = 8;
// Property ids compared when a decoder must have kept its defaults.
const int ComparedIds = 24;

// A byte a block carries at a fixed offset (a tag or a marker): half of the random replies that
// reach the offset carry it, so the decoders get past their tag checks.
struct Mark
{
    // Counted from the start of the reply. randomBytes() skips a mark that lies past the end, but
    // blocks() writes it without a check, so marks given to blocks() must lie inside the block.
    int offset;
    unsigned char value;
};

// A reply in a heap buffer of exactly its length.
class ExactReply
{
public:
    explicit ExactReply(const std::vector<unsigned char>& bytes)
        : m_length(int(bytes.size())), m_storage(new char[bytes.size() > 0 ? bytes.size() : 1])
    {
        // The cast to char keeps the bit pattern, so 0xFF arrives as the same byte even where char
        // is signed.
        for (int i = 0; i < m_length; ++i)
            m_storage[i] = char(bytes[size_t(i)]);
    }
    // fromRawData() does not copy: the returned array points into m_storage and is valid only
    // while this object lives. A decoder must copy whatever it wants to keep beyond the call.
    QByteArray bytes() const { return QByteArray::fromRawData(m_storage.get(), m_length); }

private:
    int m_length;
    std::unique_ptr<char[]> m_storage;
};

// Produces the replies from a single generator, so the bytes depend on the order of all earlier
// draws. Adding a feed in the middle of a test changes the random replies of the feeds after it in
// that test. Other tests keep theirs, because each creates its own source.
class ReplySource
{
public:
    // The C++ standard fixes the output of mt19937 for a given seed, so the sequence is the same
    // on every platform. The library's distributions give no such promise, which is a reason to
    // derive values from the raw output.
    explicit ReplySource(quint32 seed) : m_random(seed) {}

    unsigned char byte() { return static_cast<unsigned char>(m_random() & 0xFFu); }
    int below(int limit) { return int(m_random() % quint32(limit)); }

    // Draws all bytes first and then overwrites the marked ones. The marks are applied together or
    // not at all, so a block with two markers gets both, if it is long enough, or depends on
    // chance for both.
    std::vector<unsigned char> randomBytes(int length, const QVector<Mark>& marks)
    {
        std::vector<unsigned char> bytes(size_t(length), 0);
        for (unsigned char& b : bytes)
            b = byte();
        // With no marks the second operand is not evaluated and no extra number is drawn, so
        // giving marks to a feed also shifts the random bytes that follow.
        if (!marks.isEmpty() && (m_random() & 1u)) {
            for (const Mark& mark : marks) {
                // Short replies take only the marks they reach: with marks at 0 and 7, a reply of
                // 5 bytes gets the first one only.
                if (mark.offset < length)
                    bytes[size_t(mark.offset)] = mark.value;
            }
        }
        return bytes;
    }

    // Every length from 0 to expectedLength + ExtraLength: a reply of zeros, one of 0xFF bytes
    // and RandomRepliesPerLength random ones. decode gets each reply and whether its length is
    // the expected one.
    void feed(int expectedLength, const QVector<Mark>& marks,
              const std::function<void(const QByteArray&, bool)>& decode)
    {
        // An expected length of 3 gives the lengths 0 to 11. With 26 replies for each length, that
        // makes 312 calls of decode.
        for (int length = 0; length <= expectedLength + ExtraLength; ++length) {
            // The flag speaks only of the length. A reply of the expected length may still lack
            // its tag, so callers cannot demand decoded values from it.
            const bool expected = length == expectedLength;
            // The temporary ExactReply lives until the end of the full expression, so its buffer
            // outlasts the decode call. Marks are not applied to the zero and 0xFF replies.
            decode(ExactReply(std::vector<unsigned char>(size_t(length), 0x00)).bytes(), expected);
            decode(ExactReply(std::vector<unsigned char>(size_t(length), 0xFF)).bytes(), expected);
            for (int round = 0; round < RandomRepliesPerLength; ++round) {
                // The reply is named so that its buffer stays alive while decode works on the view
                // returned by bytes().
                const ExactReply reply(randomBytes(length, marks));
                decode(reply.bytes(), expected);
            }
        }
    }

    // Blocks of exactly length bytes: zeros, 0xFF bytes and random ones carrying the marks
    // (a blank, an erased and a damaged calibration block of the right size).
    template <class Make>
    void blocks(int length, const QVector<Mark>& marks, int count, Make make)
    {
        // Unlike in feed(), the marks are written into every block, so even the zero and 0xFF
        // blocks carry the tag and differ from a plain fill at the marked offsets.
        auto marked = [&](unsigned char fill) {
            std::vector<unsigned char> bytes(size_t(length), fill);
            for (const Mark& mark : marks)
                bytes[size_t(mark.offset)] = mark.value;
            return bytes;
        };
        // make is called count + 2 times: a count of 6 gives 8 blocks.
        make(ExactReply(marked(0x00)).bytes());
        make(ExactReply(marked(0xFF)).bytes());
        for (int i = 0; i < count; ++i) {
            // An empty mark list is passed so that chance does not decide about the marks. They
            // are then set unconditionally below.
            std::vector<unsigned char> bytes = randomBytes(length, QVector<Mark>());
            for (const Mark& mark : marks)
                bytes[size_t(mark.offset)] = mark.value;
            make(ExactReply(bytes).bytes());
        }
    }

private:
    std::mt19937 m_random;
};

// Compares by number instead of by name so that one template serves every block type. It therefore
// also asks for ids a type may not define, and a property with id 24 or above would go uncompared
// unless ComparedIds is raised.
template <class Traits>
bool sameValues(const Properties<Traits>& a, const Properties<Traits>& b)
{
    for (int id = 0; id < ComparedIds; ++id) {
        if (a.value(id) != b.value(id))
            return false;
    }
    return true;
}

// Decodes every reply with decode (which returns the decoded set); a reply of another length
// must leave the defaults.
template <class Block>
void feedBlock(ReplySource& source, int expectedLength, const QVector<Mark>& marks,
               const std::function<Block(const QByteArray&)>& decode,
               const std::function<void(const Block&)>& use, const Block& defaults)
{
    source.feed(expectedLength, marks, [&](const QByteArray& reply, bool expected) {
        // Every reply is decoded and used, whatever its length, so use must also cope with a block
        // that holds only defaults.
        const Block block = decode(reply);
        use(block);
        // Replies of the expected length are not compared, since their values are random. For them
        // the check is that decoding and use run without a sanitizer report. QFAIL returns from
        // this lambda only, so the remaining replies are still fed.
        if (!expected && !sameValues(block, defaults))
            QFAIL(qPrintable(QStringLiteral("a reply of %1 bytes changed the values").arg(reply.count())));
    });
}

// For blocks that can be built from the reply alone and need no marks. Callers name Block
// explicitly because it cannot be deduced from a lambda passed as a std::function.
template <class Block>
void feedSimple(ReplySource& source, int expectedLength, const std::function<void(const Block&)>& use)
{
    feedBlock<Block>(source, expectedLength, QVector<Mark>(),
                     [](const QByteArray& reply) { return Block(reply); }, use, Block());
}

// A ready-made use callback. The encoded bytes are discarded and not compared with the reply: the
// point is to run the conversions on whatever values were decoded.
template <class Block>
void encodes(const Block& block)
{
    (void)block.toRawData();
}

// Lookups of every key a caller could use, and a few beyond.
void useAltoCalibration(const QuorinDriver_Alto_UserData& calibration)
{
    // Each loop starts one below zero, so negative keys are looked up as well. That makes 4
    // inputs, 6 ranges and 5 periods, or 120 combinations with two lookups each.
    for (int input = -1; input <= 2; ++input) {
        for (int range = -1; range <= 4; ++range) {
            for (int period = -1; period <= 3; ++period) {
                (void)calibration.adcOffset(input, range, period);
                (void)calibration.adcGain(input, range, period);
            }
        }
    }
    // Both polarity values are tried, since the conversions take the polarity as an argument. The
    // inputs 2500 and 1000 are fixed, so only the calibration brings unusual numbers into the
    // calculation.
    for (int p = 0; p <= 1; ++p) {
        QuorinDriver_Alto_Polarity polarity;
        polarity.setValue(QuorinDriver_Alto_Polarity::Polarity, p);
        (void)calibration.voltageToRaw(2500, polarity);
        (void)calibration.currentToRaw(1000, polarity);
        // Default settings are encoded through the given calibration, which may hold zero, huge or
        // non-finite factors when it comes from a filled or random block.
        QuorinDriver_Alto_Voltage voltage;
        (void)voltage.toRawData(calibration, polarity);
        (void)QuorinDriver_Alto_Sampling().toRawData(calibration, polarity);
    }
    (void)calibration.senseResistance();
    (void)calibration.toRawData();
}

} // namespace

// Holds one test slot for each driver family, each with its own seed. Within a slot the feeds
// share one ReplySource and so depend on their order, while the slots themselves do not depend on
// each other.
class tst_DriverRandomReplies : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test slot, so a capture lasts for
    // exactly one slot and none is carried over into the next.
    void init() { m_messages.reset(new MessageCapture); }
    void cleanup() { m_messages.reset(); }

    void tarsil1();
    void tarsil2();
    void tarsilMod();
    void alto();
    void generic();
    void trio();
    void calmaWavoOndo();

private:
    std::unique_ptr<MessageCapture> m_messages;
};

void tst_DriverRandomReplies::tarsil1()
{
    // The seeds of the slots differ in their last digit, 1 to 7, so each family has its own
    // sequence. Changing a seed changes every random reply of that slot.
    ReplySource source(0x7A451001u);
    feedSimple<Tarsil_I_DriverDAC>(source, Tarsil_I_DriverDAC::BlockLength, encodes<Tarsil_I_DriverDAC>);
    feedSimple<Tarsil_I_DriverPWM>(source, Tarsil_I_DriverPWM::BlockLength, encodes<Tarsil_I_DriverPWM>);
    // Besides encoding, the rate and the period are computed from the decoded fields, so a
    // division or conversion that goes wrong for an odd field value shows up here.
    feedSimple<Tarsil_I_DriverSampling>(source, Tarsil_I_DriverSampling::BlockLength,
                                        [](const Tarsil_I_DriverSampling& sampling) {
                                            (void)sampling.toRawData();
                                            (void)sampling.sampleRate();
                                            (void)sampling.samplePeriodSeconds();
                                        });
    feedSimple<Tarsil_I_DriverStopwatch>(source, Tarsil_I_DriverStopwatch::BlockLength,
                                         [](const Tarsil_I_DriverStopwatch& stopwatch) {
                                             (void)stopwatch.toRawData();
                                             (void)stopwatch.durationSeconds();
                                         });
    // The calibration is compared through its encoded form, so the check covers whatever
    // toRawData() writes.
    const QByteArray defaultCalibration = Tarsil_I_DriverUserData().toRawData();
    source.feed(Tarsil_I_DriverUserData::BlockLength, { { 0, Tarsil_I_DriverUserData::Marker } },
                [&](const QByteArray& reply, bool expected) {
                    const Tarsil_I_DriverUserData calibration(reply);
                    // The flag is part of the loop condition, so a reply of another length skips
                    // the lookups altogether. For the expected length there are 4 channels, 4
                    // ranges and 14 periods: 224 keys, including ones below zero.
                    for (int channel = -1; expected && channel <= 2; ++channel) {
                        for (int range = -1; range <= 2; ++range) {
                            for (int period = -1; period <= 12; ++period) {
                                (void)calibration.zeroOffset(channel, range, period);
                                (void)calibration.scaleCorrection(channel, range, period);
                            }
                        }
                    }
                    // Encoding runs for every reply, but only a reply of another length has a
                    // known result to compare with. A failed QCOMPARE leaves this lambda and not
                    // the whole test.
                    const QByteArray encoded = calibration.toRawData();
                    if (!expected)
                        QCOMPARE(encoded, defaultCalibration);
                });
}

void tst_DriverRandomReplies::tarsil2()
{
    ReplySource source(0x7A451002u);
    feedSimple<Tarsil_II_DriverDAC>(source, Tarsil_II_DriverDAC::BlockLength, encodes<Tarsil_II_DriverDAC>);
    feedSimple<Tarsil_II_DriverDACCalibration>(source, Tarsil_II_DriverDACCalibration::BlockLength,
                                               encodes<Tarsil_II_DriverDACCalibration>);
    feedSimple<Tarsil_II_DriverPWMFrequency>(source, Tarsil_II_DriverPWMFrequency::BlockLength,
                                             encodes<Tarsil_II_DriverPWMFrequency>);
    feedSimple<Tarsil_II_DriverStopwatch>(source, Tarsil_II_DriverStopwatch::BlockLength,
                                          encodes<Tarsil_II_DriverStopwatch>);
    feedSimple<Tarsil_II_DriverTriggerLevel>(source, Tarsil_II_DriverTriggerLevel::BlockLength,
                                             encodes<Tarsil_II_DriverTriggerLevel>);
    feedSimple<Tarsil_II_DriverSampling>(source, Tarsil_II_DriverSampling::BlockLength,
                                         [](const Tarsil_II_DriverSampling& sampling) {
                                             (void)sampling.toRawData();
                                             (void)sampling.sampleRate();
                                             (void)sampling.samplePeriodSeconds();
                                             (void)sampling.measurementDuration();
                                         });
    // This decoder also takes the current settings, so a reply of another length must give those
    // back and not a freshly constructed set.
    Tarsil_II_DriverPWM current;
    // The seconds and the timer mode are set explicitly and passed on as the expected values:
    // after a reply of the wrong length, Seconds must still be 90.
    current.setValue(Tarsil_II_DriverPWM::Seconds, 90);
    current.setValue(Tarsil_II_DriverPWM::TimerMode, true);
    feedBlock<Tarsil_II_DriverPWM>(
        source, Tarsil_II_DriverPWM::BlockLength, QVector<Mark>(),
        [&](const QByteArray& reply) { return Tarsil_II_DriverPWM(reply, current); },
        [](const Tarsil_II_DriverPWM& pwm) {
            (void)pwm.toRawData(false);
            (void)pwm.toRawData(true);
        },
        current);

    const QByteArray defaultCalibration = Tarsil_II_DriverUserData().toRawData();
    source.feed(Tarsil_II_DriverUserData::BlockLength, { { 0, Tarsil_II_DriverUserData::Tag } },
                [&](const QByteArray& reply, bool expected) {
                    const Tarsil_II_DriverUserData calibration(reply);
                    // A block of another length holds the defaults: its encoding shows it.
                    for (int channel = -1; expected && channel <= 2; ++channel) {
                        for (int range = -1; range <= 4; ++range) {
                            for (int period = -1; period <= 17; ++period) {
                                // The loop counts in int and is turned into a bool for the key, so
                                // both filter settings are tried. Together with 4 channels, 6
                                // ranges and 19 periods this gives 912 keys for each reply of the
                                // expected length.
                                for (int lowPass = 0; lowPass <= 1; ++lowPass) {
                                    const Tarsil_II_DriverUserData::CalibrationKey key(channel, range, period,
                                                                                      lowPass != 0);
                                    (void)calibration.scaleCorrection(key);
                                    (void)calibration.zeroOffset(key);
                                    (void)calibration.voltsPerCount(key);
                                }
                            }
                        }
                    }
                    const QByteArray encoded = calibration.toRawData();
                    if (!expected)
                        QCOMPARE(encoded, defaultCalibration);
                });
}

void tst_DriverRandomReplies::tarsilMod()
{
    ReplySource source(0x7A451003u);
    feedSimple<Tarsil_Mod_DriverSampling>(source, Tarsil_Mod_DriverSampling::BlockLength,
                                          encodes<Tarsil_Mod_DriverSampling>);
    // The name is read back as text, so random bytes pass through the string conversion too. This
    // block is not encoded again.
    feedSimple<Tarsil_Mod_DriverExtension>(source, Tarsil_Mod_DriverExtension::BlockLength,
                                           [](const Tarsil_Mod_DriverExtension& extension) {
                                               (void)extension.value(Tarsil_Mod_DriverExtension::Name).toString();
                                           });
}

void tst_DriverRandomReplies::alto()
{
    ReplySource source(0x7A451004u);
    feedSimple<QuorinDriver_Alto_PWM>(source, QuorinDriver_Alto_PWM::ReplySize, encodes<QuorinDriver_Alto_PWM>);
    feedSimple<QuorinDriver_Alto_PWMFrequency>(source, QuorinDriver_Alto_PWMFrequency::ReplySize,
                                               encodes<QuorinDriver_Alto_PWMFrequency>);
    // The reply is a single byte, so the lengths run from 0 to 9 and all but one of them must
    // leave the defaults.
    feedSimple<QuorinDriver_Alto_Polarity>(source, 1, [](const QuorinDriver_Alto_Polarity& polarity) {
        (void)polarity.toRawData();
        (void)polarity.isNegative();
    });

    // Calibration blocks of both forms.
    const QByteArray defaultCalibration = QuorinDriver_Alto_UserData().toRawData();
    // Each tag gets a full feed of its own, because a block carries only one tag at offset 0 and
    // both forms have to get past the tag check.
    for (const unsigned char tag : { QuorinDriver_Alto_UserData::CurrentTag, QuorinDriver_Alto_UserData::OldTag }) {
        source.feed(QuorinDriver_Alto_UserData::BlockSize, { { 0, tag } },
                    [&](const QByteArray& reply, bool expected) {
                        const QuorinDriver_Alto_UserData calibration(reply);
                        // The wider set of lookups and conversions runs only for the expected
                        // length. For other lengths, comparing the encoding with the default one
                        // is enough.
                        if (expected)
                            useAltoCalibration(calibration);
                        else
                            QCOMPARE(calibration.toRawData(), defaultCalibration);
                    });
    }

    // Replies decoded with blank, erased and random calibration blocks, in both polarities.
    source.blocks(QuorinDriver_Alto_UserData::BlockSize, { { 0, QuorinDriver_Alto_UserData::CurrentTag } }, 6,
                  [&](const QByteArray& block) {
                      // This callback feeds from the same source that is producing the blocks, so
                      // each later random block depends on all the replies drawn here. Adding a
                      // feed inside it changes the following calibrations as well.
                      const QuorinDriver_Alto_UserData calibration(block);
                      useAltoCalibration(calibration);
                      QuorinDriver_Alto_Polarity negative;
                      negative.setValue(QuorinDriver_Alto_Polarity::Polarity, 1);
                      // The use callback is empty because the calibration is already applied while
                      // decoding. The expected defaults are built without a calibration, so a
                      // reply of the wrong length must not pick up values from it.
                      feedBlock<QuorinDriver_Alto_SupplyState>(
                          source, QuorinDriver_Alto_SupplyState::ReplySize, QVector<Mark>(),
                          [&](const QByteArray& reply) { return QuorinDriver_Alto_SupplyState(reply, calibration); },
                          [](const QuorinDriver_Alto_SupplyState&) {}, QuorinDriver_Alto_SupplyState());
                      // The same calibration and polarity serve for decoding and for encoding
                      // again, so a value runs through the conversion in both directions.
                      feedBlock<QuorinDriver_Alto_Sampling>(
                          source, QuorinDriver_Alto_Sampling::ReplySize, QVector<Mark>(),
                          [&](const QByteArray& reply) {
                              return QuorinDriver_Alto_Sampling(reply, calibration, negative);
                          },
                          [&](const QuorinDriver_Alto_Sampling& sampling) {
                              (void)sampling.toRawData(calibration, negative);
                              (void)sampling.sampleRate();
                              (void)sampling.samplePeriodSeconds();
                          },
                          QuorinDriver_Alto_Sampling());
                  });
    // Covers the constructor that takes only the reply, without calibration or polarity.
    feedSimple<QuorinDriver_Alto_Sampling>(source, QuorinDriver_Alto_Sampling::ReplySize,
                                           [](const QuorinDriver_Alto_Sampling&) {});
}

void tst_DriverRandomReplies::generic()
{
    ReplySource source(0x7A451005u);
    feedSimple<QuorinDriver_Generic_Polarity>(source, 1, encodes<QuorinDriver_Generic_Polarity>);

    const QList<DeviceProductId> models = { DeviceProductId(), DeviceProductId(19, 1), DeviceProductId(25, 1) };
    for (const DeviceProductId& model : models) {
        // Built inside the loop because the constructor takes the model, so each model is compared
        // with its own default block.
        const QByteArray defaultCalibration = QuorinDriver_Generic_UserData(model).toRawData();
        source.feed(QuorinDriver_Generic_UserData::BlockSize, { { 0, QuorinDriver_Generic_UserData::Tag } },
                    [&](const QByteArray& reply, bool expected) {
                        // The conversions below run for all lengths here, so they also cover a
                        // calibration that fell back to the defaults.
                        const QuorinDriver_Generic_UserData calibration(model, reply);
                        (void)calibration.senseResistance();
                        (void)QuorinDriver_Generic_Voltage().toRawData(calibration);
                        const QByteArray encoded = calibration.toRawData();
                        if (!expected)
                            QCOMPARE(encoded, defaultCalibration);
                    });
        source.blocks(QuorinDriver_Generic_UserData::BlockSize, { { 0, QuorinDriver_Generic_UserData::Tag } }, 6,
                      [&](const QByteArray& block) {
                          const QuorinDriver_Generic_UserData calibration(model, block);
                          (void)QuorinDriver_Generic_Voltage().toRawData(calibration);
                          // Runs a full feed for each of the 8 blocks of each of the 3 models, 24
                          // in all. errorText() is called on whatever error value the random bytes
                          // produce.
                          feedBlock<QuorinDriver_Generic_SupplyState>(
                              source, QuorinDriver_Generic_SupplyState::ReplySize, QVector<Mark>(),
                              [&](const QByteArray& reply) {
                                  return QuorinDriver_Generic_SupplyState(reply, calibration);
                              },
                              [](const QuorinDriver_Generic_SupplyState& state) { (void)state.errorText(); },
                              QuorinDriver_Generic_SupplyState());
                      });
    }
}

void tst_DriverRandomReplies::trio()
{
    ReplySource source(0x7A451006u);
    // The lengths in this test are written as numbers and must follow the decoders. If one no
    // longer matches, replies of the real length count as unexpected, and the comparison with the
    // defaults fails as soon as they change a value.
    feedSimple<QuorinDriver_Trio_PWM>(source, 2, encodes<QuorinDriver_Trio_PWM>);
    feedSimple<QuorinDriver_Trio_PWMFrequency>(source, 4, encodes<QuorinDriver_Trio_PWMFrequency>);
    feedSimple<QuorinDriver_Trio_Sampling>(source, 3, encodes<QuorinDriver_Trio_Sampling>);
    feedSimple<QuorinDriver_Trio_SupplyState>(source, 10, [](const QuorinDriver_Trio_SupplyState& state) {
        (void)state.faultText();
    });
    feedSimple<QuorinDriver_Trio_RunMeasurement>(source, 5, [](const QuorinDriver_Trio_RunMeasurement& run) {
        (void)run.toRawData();
        (void)run.sampleRate();
        (void)run.samplePeriodSeconds();
    });
    for (const DeviceVersion& firmware : { DeviceVersion(1, 0), DeviceVersion(2, 3) }) {
        // Firmware 1.0 is fed around 2 bytes and 2.3 around 7. The flag is left unnamed because
        // nothing is compared: each reply is only decoded and encoded again for the same firmware.
        source.feed(firmware.major == 1 ? 2 : 7, QVector<Mark>(), [&](const QByteArray& reply, bool) {
            const QuorinDriver_Trio_Voltage voltage(reply, firmware);
            (void)voltage.toRawData(firmware);
        });
    }
    // The defaults are compared through the lookups here, not through an encoded block as for the
    // other calibrations.
    const QuorinDriver_Trio_UserData defaults;
    source.feed(150, { { 0, QuorinDriver_Trio_UserData::Tag } }, [&](const QByteArray& reply, bool expected) {
        const QuorinDriver_Trio_UserData calibration(reply);
        for (int input = -1; input <= 3; ++input) {
            for (int range = -1; range <= 4; ++range) {
                // Both lookups come before the check, so keys outside the table are tried for
                // every reply, whatever its length.
                const double offset = calibration.adcOffset(input, range);
                const double gain = calibration.adcGain(input, range);
                // Only the 12 keys inside the table, 3 inputs by 4 ranges, are compared. For keys
                // outside it the test makes no demand on the value returned.
                if (!expected && input >= 0 && input < 3 && range >= 0 && range < 4) {
                    QCOMPARE(offset, defaults.adcOffset(input, range));
                    QCOMPARE(gain, defaults.adcGain(input, range));
                }
            }
        }
    });
}

void tst_DriverRandomReplies::calmaWavoOndo()
{
    ReplySource source(0x7A451007u);
    feedSimple<QuorinDriver_Calma_SupplyState>(source, 4, [](const QuorinDriver_Calma_SupplyState&) {});
    feedSimple<QuorinDriver_Ondo_SupplyState>(source, 3, [](const QuorinDriver_Ondo_SupplyState&) {});

    // Calibrations collected from the first feed and used again in the second, after the reply
    // buffers they were built from are gone. They must therefore hold their own values.
    QList<QuorinDriver_Wavo_CurrentCalibration> calibrations;
    // The block has two markers, at offsets 0 and 7 of its 14 bytes. Random replies of 8 bytes or
    // more get both or are left to chance.
    source.feed(14,
                { { 0, QuorinDriver_Wavo_CurrentCalibration::FirstMarker },
                  { 7, QuorinDriver_Wavo_CurrentCalibration::SecondMarker } },
                [&](const QByteArray& reply, bool expected) {
                    const QuorinDriver_Wavo_CurrentCalibration calibration(reply);
                    (void)calibration.toString();
                    (void)calibration.currentFromRaw(12345, 50000.0);
                    // A calibration from a reply of another length must report itself invalid.
                    // From the expected length the first eight are kept without asking isValid():
                    // the zero reply, the 0xFF reply and six random ones.
                    if (!expected)
                        QVERIFY(!calibration.isValid());
                    else if (calibrations.count() < 8)
                        calibrations.append(calibration);
                });
    // The default calibration joins as the ninth, so the conversion is also tried with one that
    // never saw a reply.
    calibrations.append(QuorinDriver_Wavo_CurrentCalibration());
    // qAsConst keeps the range loop from detaching the shared list.
    for (const QuorinDriver_Wavo_CurrentCalibration& calibration : qAsConst(calibrations)) {
        // Passes the decoded raw current and output voltage on to the conversion, for each
        // calibration in turn. Replies of another length take part too, with the default values of
        // the state.
        feedSimple<QuorinDriver_Wavo_SupplyState>(source, 7, [&](const QuorinDriver_Wavo_SupplyState& state) {
            (void)calibration.currentFromRaw(state.value(QuorinDriver_Wavo_SupplyState::RawCurrent).toInt(),
                                             state.value(QuorinDriver_Wavo_SupplyState::OutputVoltage).toDouble());
        });
    }
}

QTEST_GUILESS_MAIN(tst_DriverRandomReplies)
#include "tst_DriverRandomReplies.moc"
