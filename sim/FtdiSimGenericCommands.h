// The Generic supply's command set for the simulated packet instrument.
#pragma once

#include <QByteArray>

#include <functional>

class DeviceProductId;
class FtdiSimPacketInstrument;

// What the supply measures, when a test chooses it: called for each state reply with the
// output bit and the voltage block last written, and the reply's raw voltage, raw current and
// DAC words as they would be, which it may change. Called on the bus thread.
typedef std::function<void(bool outputOn, const QByteArray& voltageBlock, int* rawVoltage, int* rawCurrent,
                           int* dacWord)>
    FtdiSimGenericReadings;

// Teaches the instrument the operations of one Generic model ((19,1) or (25,1)) under that
// model's command codes. It starts with the model's default calibration block(s), the default
// voltage block, positive polarity and the output off, and keeps what the program writes: a
// set operation replaces its block and the matching get returns it. A payload of the wrong
// length answers status 3.
//
// The state reply reports the output bit, the open-loop DAC word, the polarity byte and what
// the supply measures of a 10 MOhm load on its output: while the output is on, the set voltage
// and the current it drives, or, where that passes the current limit, the limit (with the
// current-mode bit) and the voltage it leaves; in the codes of the calibration block of the
// polarity in use. Readings, when given, choose the words of the state reply.
void installGenericCommands(FtdiSimPacketInstrument& instrument, const DeviceProductId& model,
                            const FtdiSimGenericReadings& readings = FtdiSimGenericReadings());
