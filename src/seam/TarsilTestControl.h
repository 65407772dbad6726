#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

class QSocketNotifier;
class TarsilSimulatedInstrument;
class TarsilTestTrace;

// Test-only: commands a whole-program test sends on the program's standard input, one a line,
// when the environment variable TARSIL_TEST_CONTROL is "stdin":
//
//   unplug               pulls the simulated instrument's cable
//   replug               plugs it in again
//   comm-error           the simulated instrument sends bytes that are no packet (a
//                        communication error of the packet protocol); refused while no link
//                        to it is open (the bytes would go nowhere)
//   mute XX, unmute XX   the simulated instrument leaves requests with the command byte XX
//                        (hexadecimal) unanswered, or answers them again
//   quiet                done when the simulated instrument streams nothing (no run or stream
//                        of it going, whoever began it); refused while it streams
//   close                closes the main window, as the user does
//   dismiss              rejects the modal dialog that is open (an "Error connecting" box ...)
//   contents             writes what the window shows to the trace (see TarsilTestTrace)
//   screenshot PATH      saves a picture of the whole screen as PATH (PNG)
//   start                presses Start on the first graph panel that offers it (no run going on)
//   stop                 presses Stop on the first graph panel that shows a run with data
//                        ("Running")
//   export-csv PATH      presses the first graph panel's CSV export button and answers its file
//                        question with PATH; refused while the button is disabled (during a run)
//                        and while a run the user stopped has not ended yet (its last data
//                        still on the way), so that what is saved is the whole recording
//   main-menu            presses "Main menu" in the status bar; refused while it is not shown
//   wait MS              traced once MS milliseconds have passed by the program's clock: every
//                        timer of the program that fell due before then has fired, and the
//                        events it posted have arrived (the moment for a test that checks that
//                        nothing more happens)
//
// Each command is written to the trace as "control COMMAND" (wait once its time has passed);
// an unknown command, one that needs
// a simulated instrument when there is none, or a press that the window does not offer at the
// moment, as "control-error COMMAND".
class TarsilTestControl : public QObject
{
    Q_OBJECT

public:
    static const char* const EnvironmentVariable; // TARSIL_TEST_CONTROL

    // The control the variable asks for, reading standard input; null without the variable,
    // null with *error for a value other than "stdin". Neither pointer is owned; both may be
    // null.
    static std::unique_ptr<TarsilTestControl> fromEnvironment(TarsilSimulatedInstrument* instrument,
                                                              const std::shared_ptr<TarsilTestTrace>& trace,
                                                              QString* error);
    ~TarsilTestControl() override;

    // Runs one command line; false for an unknown one.
    bool run(const QByteArray& line);

private slots:
    void readInput();

private:
    TarsilTestControl(TarsilSimulatedInstrument* instrument, const std::shared_ptr<TarsilTestTrace>& trace);
    void traceAfterTimers(int ms, const QString& text);
    void traceAfterHops(int hops, const QString& text);

    TarsilSimulatedInstrument* m_instrument;
    std::shared_ptr<TarsilTestTrace> m_trace;
    QSocketNotifier* m_notifier;
    QByteArray m_input;
};
