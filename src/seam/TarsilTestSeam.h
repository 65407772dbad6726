#pragma once

#include <QString>

#include <memory>

class PackageFirmwareUpdater;
class QMainWindow;
class TarsilSimulatedInstrument;
class TarsilTestControl;
class TarsilTestDialogs;
class TarsilTestTrace;
class USBConnectionState;

// Everything a whole-program test can put into the program, read once from the environment at
// start (see the README, "Testing"): the simulated instrument (TARSIL_SIMULATED_INSTRUMENT),
// the trace file (TARSIL_TEST_TRACE), the scripted firmware answer
// (TARSIL_TEST_FIRMWARE_ANSWER), the commands on standard input (TARSIL_TEST_CONTROL) and the
// protocol workers' idle wait (TARSIL_TEST_IDLE_WAIT_MS). Without any of the variables nothing
// of it exists.
class TarsilTestSeam
{
public:
    // Null when none of the variables is set, and null with *error when one is malformed.
    static std::unique_ptr<TarsilTestSeam> fromEnvironment(QString* error);
    // TARSIL_TEST_IDLE_WAIT_MS=<ms>: how long a protocol worker with nothing to do sleeps before
    // it looks at its socket anyway (DeviceProtocolSettings::idleWaitMs, 1 s by default). Tests
    // set it far past any of their waits, so that a wake-up the program misses fails them
    // instead of costing up to a second. Does nothing without the variable; a value that is not
    // a whole number of milliseconds above 0 sets *error. Called by fromEnvironment(); tests
    // that run the program's parts in-process call it at their start.
    static void applyIdleWait(QString* error);
    ~TarsilTestSeam();

    // Follows the running program (the trace's status, connection, dialog and firmware lines);
    // called once the main window is built.
    void watch(QMainWindow* window, USBConnectionState* connection, PackageFirmwareUpdater* updater);

    TarsilSimulatedInstrument* instrument() const { return m_instrument.get(); }

private:
    TarsilTestSeam();

    std::shared_ptr<TarsilTestTrace> m_trace;
    std::unique_ptr<TarsilSimulatedInstrument> m_instrument;
    std::unique_ptr<TarsilTestDialogs> m_dialogs;
    std::unique_ptr<TarsilTestControl> m_control;
};
