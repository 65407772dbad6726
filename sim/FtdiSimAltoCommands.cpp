#include "sim/FtdiSimAltoCommands.h"

#include "device/DeviceByteHelpers.h"
#include "sim/FtdiSimBus.h"
#include "sim/FtdiSimPacketInstrument.h"
#include "drivers/alto/QuorinDriver_Alto_PWM.h"
#include "drivers/alto/QuorinDriver_Alto_PWMFrequency.h"
#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Sampling.h"
#include "drivers/alto/QuorinDriver_Alto_UserData.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"

#include <QMap>

#include <memory>

namespace {

typedef FtdiSimPacketInstrument::Reply Reply;
typedef FtdiSimPacketInstrument::Request Request;

// The supply's memory. Handlers run one at a time under the bus lock, so it needs no lock of
// its own.
struct AltoSimState
{
    QMap<int, QByteArray> blocks; // by write command
    bool outputOn = false;
    int errorCode = 0;
};

const Reply BadLength = Reply::answer(QByteArray(), 3);

} // namespace

boost::shared_ptr<FtdiSimAltoStream> installAltoCommands(FtdiSimPacketInstrument& instrument)
{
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

    // Writes keep their block, reads return it.
    for (int write = 0x20; write <= 0x25; ++write) {
        const int length = state->blocks.value(write).size();
        instrument.setHandler(quint8(write), [state, stream, write, length](const Request& request) {
            if (request.payload.size() != length)
                return BadLength;
            QByteArray block = request.payload;
            if (write == 0x24) {
                // A PWM write changes only the part its mask names.
                const QByteArray old = state->blocks.value(write);
                const int mask = quint8(block.at(0)) & 6;
                const int level = (mask & 4) ? (block.at(0) & 1) : (old.at(0) & 1);
                block[0] = char(mask | level);
                if (!(mask & 2))
                    block[1] = old.at(1);
            }
            state->blocks[write] = block;
            if (write == 0x22) {
                const int setPoint = state->outputOn ? readUInt16LE(state->blocks.value(0x20), 0) : 0;
                stream->start(block, setPoint, FtdiSimBus::clockMs());
            }
            return Reply::answer();
        });
        instrument.setHandler(quint8(write + 0x20), [state, write](const Request& request) {
            if (!request.payload.isEmpty())
                return BadLength;
            return Reply::answer(state->blocks.value(write));
        });
    }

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
        QByteArray reply;
        reply.append(char((state->outputOn ? 1 : 0) | (state->errorCode << 2)));
        appendUInt16LE(reply, state->outputOn ? readUInt16LE(state->blocks.value(0x20), 0) : 0);
        appendUInt16LE(reply, 0);
        return Reply::answer(reply);
    });
    return stream;
}
