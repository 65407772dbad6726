/*
 * Simulates a programmable supply by installing handlers on a packet instrument. The handlers
 * share one state object: set operations replace a stored block, get operations return it, and the
 * output commands flip a flag. The state reply is computed afresh from that memory on each
 * request, by turning the stored codes into volts and microamperes, applying the load and turning
 * the result back into raw words. The default blocks must be stored before the handlers are
 * installed, because their sizes become the accepted payload lengths.
 */
#include "sim/FtdiSimGenericCommands.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "sim/FtdiSimSupplyLoad.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_Model.h"
#include "drivers/generic/QuorinDriver_Generic_Polarity.h"
#include "drivers/generic/QuorinDriver_Generic_UserData.h"
#include "drivers/generic/QuorinDriver_Generic_Voltage.h"

#include <QMap>

#include <memory>

namespace {

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;
typedef QuorinDriver_Generic_CommRequest Op;

// The supply's memory, by set operation. Handlers run one at a time under the bus lock.
struct GenericSimState
{
    // Keyed by the set operation, not by the command code, so the same key serves all models.
    QMap<int, QByteArray> blocks;
    bool outputOn = false;
};

const Reply BadLength = Reply::answer(QByteArray(), 3);
// Megaohms: the current comes in microamperes.
const FtdiSimSupplyLoad Load(10.0);

} // namespace

void installGenericCommands(FtdiSimPacketInstrument& instrument, const DeviceProductId& model,
                            const FtdiSimGenericReadings& readings)
{
    const QuorinDriver_Generic_Model generic(model);
    // Each installation gets its own memory. The handlers hold it through the shared pointer, so
    // it lives on after this function returns.
    auto state = std::make_shared<GenericSimState>();
    const QuorinDriver_Generic_UserData calibration(model);
    state->blocks[Op::SetVoltage] = QuorinDriver_Generic_Voltage().toRawData(calibration);

    // Set operation and the get operation that reads its block back, for this model.
    QMap<int, int> pairs;
    pairs[Op::SetVoltage] = Op::GetVoltage;
    if (generic.hasPolarity()) {
        state->blocks[Op::SetPolarity] = QuorinDriver_Generic_Polarity().toRawData();
        state->blocks[Op::SetPositiveUserData] = calibration.toRawData();
        state->blocks[Op::SetNegativeUserData] = calibration.toRawData();
        pairs[Op::SetPolarity] = Op::GetPolarity;
        pairs[Op::SetPositiveUserData] = Op::GetPositiveUserData;
        pairs[Op::SetNegativeUserData] = Op::GetNegativeUserData;
    } else {
        state->blocks[Op::SetUserData] = calibration.toRawData();
        pairs[Op::SetUserData] = Op::GetUserData;
    }

    for (auto it = pairs.constBegin(); it != pairs.constEnd(); ++it) {
        const int set = it.key();
        // The default block fixes the length for good. A write of another size is refused, so the
        // fixed offsets read by the state handler stay as valid as they were in the default block.
        const int length = state->blocks.value(set).size();
        instrument.setHandler(quint8(Op::commandFor(set, model)), [state, set, length](const Request& request) {
            if (request.payload.size() != length)
                return BadLength;
            state->blocks[set] = request.payload;
            return Reply::answer();
        });
        // The get handler looks the block up under the set operation's key, which is how it sees
        // the last write.
        instrument.setHandler(quint8(Op::commandFor(it.value(), model)), [state, set](const Request& request) {
            if (!request.payload.isEmpty())
                return BadLength;
            return Reply::answer(state->blocks.value(set));
        });
    }

    // Makes the handler for either output command; the flag is captured by value, so the two
    // handlers differ only in what they store.
    const auto output = [state](bool on) {
        return [state, on](const Request& request) {
            if (!request.payload.isEmpty())
                return BadLength;
            state->outputOn = on;
            return Reply::answer();
        };
    };
    instrument.setHandler(quint8(Op::commandFor(Op::OutputOn, model)), output(true));
    instrument.setHandler(quint8(Op::commandFor(Op::OutputOff, model)), output(false));

    instrument.setHandler(quint8(Op::commandFor(Op::GetSupplyState, model)), [state, readings, model,
                                                                              generic](const Request& request) {
        if (!request.payload.isEmpty())
            return BadLength;
        const QByteArray voltage = state->blocks.value(Op::SetVoltage);
        // A model without polarity has no such block; the one-byte fallback keeps at(0) valid and
        // reports 0.
        const QByteArray polarity = state->blocks.value(Op::SetPolarity, QByteArray(1, '\0'));
        // Each polarity has its own calibration block; the codes are magnitudes.
        const int userData = !generic.hasPolarity() ? int(Op::SetUserData)
                             : polarity.at(0) == 1  ? int(Op::SetNegativeUserData)
                                                    : int(Op::SetPositiveUserData);
        // Built anew for each reply, so a calibration block written a moment ago already counts.
        const QuorinDriver_Generic_UserData calibration(model, state->blocks.value(userData));
        // With the output off this stays as constructed, and the words below are derived from
        // that.
        FtdiSimSupplyLoad::Reading reading;
        if (state->outputOn) {
            const double voltageGain = calibration.voltageGain();
            const double currentGain = calibration.currentGain();
            // Inverts code = volts * gain + offset. With gain 1000 and offset 50, code 5050 gives
            // (5050 - 50) / 1000 = 5 V. The gain comes from a block the program can write, so a
            // gain that is not positive gives 0 V instead of a division.
            const double setVolts =
                voltageGain > 0.0 ? (readUInt16LE(voltage, 0) - calibration.voltageOffset()) / voltageGain : 0.0;
            // The limit is the word at offset 2 of the voltage block, scaled by gain alone. At 5 V
            // the 10 megaohm load draws 0.5 microamperes, which is what the limit is compared
            // with.
            reading = Load.across(setVolts, currentGain > 0.0 ? readUInt16LE(voltage, 2) / currentGain : -1.0);
        }
        const QuorinDriver_SupplyCalibrationWords& words = calibration.outputStageWords();
        int rawVoltage = FtdiSimSupplyLoad::rawVoltage(words, reading.volts, true);
        int rawCurrent = FtdiSimSupplyLoad::rawCurrent(words, reading);
        int dacWord = readUInt16LE(voltage, 11);
        // Runs after the words are computed and before they are packed, so its changes reach the
        // reply. The flags and the polarity byte are out of its reach.
        if (readings)
            readings(state->outputOn, voltage, &rawVoltage, &rawCurrent, &dacWord);
        QByteArray reply;
        // Bit 0 is the output and bit 1 the current limit, so an output held at its limit gives 3.
        // The whole reply is 8 bytes: these flags, three little-endian words and the polarity.
        reply.append(char((state->outputOn ? 1 : 0) | (reading.limited ? 2 : 0)));
        appendUInt16LE(reply, quint16(rawVoltage));
        appendUInt16LE(reply, quint16(rawCurrent));
        appendUInt16LE(reply, quint16(dacWord));
        reply.append(polarity.at(0));
        return Reply::answer(reply);
    });
}
