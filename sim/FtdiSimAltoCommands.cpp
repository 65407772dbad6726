/*
 * Makes a packet instrument answer like a programmable supply by giving it one handler per command
 * byte. The handlers share one AltoSimState: writes change the raw blocks and the calibration and
 * PWM output derived from them, and the switch commands change outputOn. Measurements aren't
 * stored. The state reply and the samples of a run work them out on request: code to volts through
 * the calibration, volts across the load, and the reading back to codes or ADC words. The default
 * blocks must be in place before the write handlers are set, because they fix the accepted payload
 * lengths.
 */
#include "sim/FtdiSimAltoCommands.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimPulseOutput.h"
#include "sim/FtdiSimSupplyLoad.h"
#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"

#include <QMap>

#include <cmath>
#include <memory>

namespace {

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

// The supply's memory. Handlers and the run's packets run one at a time under the bus lock, so
// it needs no lock of its own.
struct AltoSimState
{
    // The matching read command is the key plus 0x20.
    QMap<int, QByteArray> blocks; // by write command
    bool outputOn = false;
    int errorCode = 0;
    // Must be replaced whenever that block is, or the readings would use other factors than the
    // program reads back.
    QuorinDriver_Alto_UserData calibration; // decoded from blocks[0x25]
    FtdiSimPulseOutput pwm;
};

// The handlers test the length before they touch the state, so a refused request changes nothing.
const Reply BadLength = Reply::answer(QByteArray(), 3);
// Megaohms: the current comes in microamperes.
const FtdiSimSupplyLoad Load(10.0);
// An output of 50 V reaches ADC 1 as 0.05 V.
const double ProbeDivider = 1000.0;

// The output with the voltage code setCode across the load, within the set current limit.
FtdiSimSupplyLoad::Reading output(const AltoSimState& state, int setCode)
{
    const QuorinDriver_Alto_UserData& calibration = state.calibration;
    const double voltageGain = calibration.voltageGain();
    // Inverts code = volts * gain + offset: with gain 100 and offset 20, code 1020 gives 10 V. A
    // gain of zero or less gives 0 V instead of a division by zero.
    const double setVolts = voltageGain > 0.0 ? (setCode - calibration.voltageOffset()) / voltageGain : 0.0;
    const double currentGain = calibration.currentGain();
    // Bytes 2 and 3 hold the limit as a signed word. Its sign is dropped below, so -500 and 500
    // limit alike.
    const int limitCode = qint16(readUInt16LE(state.blocks.value(0x20), 2));
    return Load.across(setVolts, currentGain > 0.0 ? std::fabs(limitCode / currentGain) : -1.0);
}

// The steady output, for the state reply and for runs that don't sweep. A sweep calls output()
// directly and so doesn't depend on outputOn.
FtdiSimSupplyLoad::Reading dcOutput(const AltoSimState& state)
{
    if (!state.outputOn)
        return FtdiSimSupplyLoad::Reading();
    return output(state, qint16(readUInt16LE(state.blocks.value(0x20), 0)));
}

// The ADC word of volts on an input, for the range and period code of a run.
int adcWord(const QuorinDriver_Alto_UserData& calibration, int input, int range, int periodCode, double volts)
{
    // The gain is in volts per count and the offset in counts: 0.5 V with gain 0.001 and offset 3
    // gives 503. Without a positive gain the word is the offset alone.
    const double gain = calibration.adcGain(input, range, periodCode);
    const double counts = gain > 0.0 ? volts / gain + calibration.adcOffset(input, range, periodCode)
                                     : calibration.adcOffset(input, range, periodCode);
    // A word adds up 4, 8 or 16 conversions of 12 bits.
    const double span = 2048.0 * (periodCode <= 0 ? 4 : periodCode == 1 ? 8 : 16);
    // Period code 0 gives a span of 2048 * 4 = 8192, so words stay within -8192 to 8191. Codes
    // above 1 reach the full signed 16 bits.
    return int(qBound(-32768.0, qBound(-span, std::round(counts), span - 1.0), 32767.0));
}

// Bit 2 of the first byte selects the fixed level in bit 0, bit 1 selects the PWM value in the
// second byte. With both set the level wins, and with neither nothing changes: 0x05 sets the level
// high, 0x04 low.
void applyPwm(AltoSimState& state, const QByteArray& block)
{
    const qint64 now = FtdiSimBus::clockMs();
    const int mask = quint8(block.at(0)) & 6;
    if (mask & 4)
        state.pwm.setLevel(block.at(0) & 1, now);
    else if (mask & 2)
        state.pwm.setPwm(quint8(block.at(1)), now);
}

// The supply's words of a run started with the sampling block.
FtdiSimAltoStream::Signal supplySignal(const std::shared_ptr<AltoSimState>& state, const QByteArray& sampling)
{
    // The run's own settings are taken from the block once, here. The supply's state is read again
    // for each word, so a new set voltage or calibration shows in words computed after it.
    const bool sweep = quint8(sampling.at(0)) == QuorinDriver_Alto_Sampling::Sweep;
    const int periodCode = quint8(sampling.at(1));
    const int range1 = quint8(sampling.at(2));
    const int range2 = quint8(sampling.at(3));
    const int count = readUInt16LE(sampling, 4);
    const int startCode = qint16(readUInt16LE(sampling, 10));
    const int stopCode = qint16(readUInt16LE(sampling, 12));
    // Capturing by value copies the shared pointer, which keeps the state alive as long as the
    // signal. The pass number is ignored, so a repeated sweep starts again at the start code.
    return [=](int channel, int, int i) {
        const AltoSimState& s = *state;
        FtdiSimSupplyLoad::Reading reading;
        // Both ends are hit: codes 0 to 1000 over 5 samples give 0, 250, 500, 750 and 1000. A
        // single sample takes the start code, which avoids dividing by zero.
        if (sweep)
            reading = output(s, count > 1 ? startCode + (stopCode - startCode) * i / (count - 1) : startCode);
        else
            reading = dcOutput(s);
        const QuorinDriver_SupplyCalibrationWords& words = s.calibration.outputStageWords();
        switch (channel) {
        case 1: return adcWord(s.calibration, 0, range1, periodCode, reading.volts / ProbeDivider);
        case 2: return adcWord(s.calibration, 1, range2, periodCode, s.pwm.meanVolts());
        case 0x80: return FtdiSimSupplyLoad::rawVoltage(words, reading.volts);
        // Key 0x100, the output current, ends here.
        default: return FtdiSimSupplyLoad::rawCurrent(words, reading);
        }
    };
}

} // namespace

boost::shared_ptr<FtdiSimAltoStream> installAltoCommands(FtdiSimPacketInstrument& instrument)
{
    // Shared by the handlers' captures, so it lives on after this function returns.
    auto state = std::make_shared<AltoSimState>();
    const boost::shared_ptr<FtdiSimAltoStream> stream = FtdiSimAltoStream::attach(instrument);
    const QuorinDriver_Alto_UserData calibration;
    const QuorinDriver_Alto_Polarity polarity;
    state->blocks[0x20] = QuorinDriver_Alto_Voltage().toRawData(calibration, polarity);
    state->blocks[0x21] = polarity.toRawData();
    state->blocks[0x22] = QuorinDriver_Alto_Sampling().toRawData(calibration, polarity);
    state->blocks[0x23] = QuorinDriver_Alto_PWMFrequency().toRawData();
    state->blocks[0x24] = QuorinDriver_Alto_PWM().toRawData();
    state->blocks[0x25] = calibration.toRawData();
    // The defaults don't pass through the write handlers, so the derived calibration and PWM state
    // are set by hand here.
    state->calibration = calibration;
    state->pwm.setFrequency(quint32(readUInt32LE(state->blocks[0x23], 0)), FtdiSimBus::clockMs());
    applyPwm(*state, state->blocks[0x24]);

    // Writes keep their block, reads return it.
    for (int write = 0x20; write <= 0x25; ++write) {
        // The size of the default block is the one payload length this write command will accept.
        const int length = state->blocks.value(write).size();
        instrument.setHandler(quint8(write), [state, stream, write, length](const Request& request) {
            // This check also covers the fixed-offset reads of the block below.
            if (request.payload.size() != length)
                return BadLength;
            QByteArray block = request.payload;
            if (write == 0x24) {
                // A PWM write changes only the part its mask names.
                applyPwm(*state, block);
                // The stored block is merged so that a read shows both parts. With 0x05 and 30
                // stored, a write of 0x02 and 80 leaves 0x03 and 80: the level bit comes from the
                // old block, the value from the new one. The old block must be fetched before it
                // is replaced below.
                const QByteArray old = state->blocks.value(write);
                const int mask = quint8(block.at(0)) & 6;
                const int level = (mask & 4) ? (block.at(0) & 1) : (old.at(0) & 1);
                block[0] = char(mask | level);
                if (!(mask & 2))
                    block[1] = old.at(1);
            }
            state->blocks[write] = block;
            if (write == 0x23)
                state->pwm.setFrequency(quint32(readUInt32LE(block, 0)), FtdiSimBus::clockMs());
            if (write == 0x25)
                state->calibration = QuorinDriver_Alto_UserData(block);
            // The run and its signal are built from the same bytes, so the sample count and the
            // sweep steps agree.
            if (write == 0x22)
                stream->start(block, supplySignal(state, block), FtdiSimBus::clockMs());
            return Reply::answer();
        });
        // Reads mirror the writes: 0x20 is read by 0x40, 0x25 by 0x45.
        instrument.setHandler(quint8(write + 0x20), [state, write](const Request& request) {
            if (!request.payload.isEmpty())
                return BadLength;
            return Reply::answer(state->blocks.value(write));
        });
    }

    // Wraps a state change into a handler that takes no payload and answers with an empty
    // acknowledge.
    const auto action = [state](std::function<void(AltoSimState&)> change) {
        return [state, change](const Request& request) {
            if (!request.payload.isEmpty())
                return BadLength;
            change(*state);
            return Reply::answer();
        };
    };
    instrument.setHandler(0x26, action([](AltoSimState& s) { s.outputOn = true; }));
    instrument.setHandler(0x27, action([](AltoSimState& s) {
        s.outputOn = false;
        s.errorCode = 0;
    }));
    instrument.setHandler(0x28, action([](AltoSimState&) {}));
    instrument.setHandler(0x29, action([stream](AltoSimState&) { stream->stop(); }));

    instrument.setHandler(0x46, [state](const Request& request) {
        if (!request.payload.isEmpty())
            return BadLength;
        // One reading feeds the flag and both words, so they describe the same moment.
        const FtdiSimSupplyLoad::Reading reading = dcOutput(*state);
        const QuorinDriver_SupplyCalibrationWords& words = state->calibration.outputStageWords();
        QByteArray reply;
        // Bit 0 is output on, bit 1 is current limit reached, and the error code starts at bit 2.
        // An output that is on and limiting gives 3 with error code 0.
        reply.append(char((state->outputOn ? 1 : 0) | (reading.limited ? 2 : 0) | (state->errorCode << 2)));
        appendUInt16LE(reply, FtdiSimSupplyLoad::rawVoltage(words, reading.volts));
        appendUInt16LE(reply, FtdiSimSupplyLoad::rawCurrent(words, reading));
        return Reply::answer(reply);
    });
    return stream;
}
