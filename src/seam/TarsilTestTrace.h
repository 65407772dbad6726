#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class PackageFirmwareUpdater;
class QMainWindow;
class USBConnectionState;

// Test-only: a trace file that a whole-program test reads while the program runs. Each line is
// "<milliseconds since start> <kind> <text>", written and flushed at once; line breaks inside
// a text are written as "\n". Kinds:
//
//   start            the program started (the trace was opened)
//   buttons TIP|TIP(disabled)   the tool tips of the window's buttons that have one, as built
//   panels NAME,...  the extension-board pictures the panel area shows
//   widgets CLASS,...   the classes of the visible widgets in the window's central widget
//   labels TEXT|...  the texts of the visible labels there (not those of dialogs)
//                    (these four as built, and again on the control command "contents")
//   window           the main window was built and shown
//   request CC HEX   a request frame the simulated instrument received: command byte, payload
//   raw CC [<N bytes>]   a raw command (bootloader exit 03, enter 04, unlock text 06 ...)
//   handshake CC | <N bytes>   a write while the simulated bootloader ran
//   status TEXT      a status-bar message ("Connected", "Disconnected", ...)
//   connection on SERIAL MAJOR.MINOR | connection off
//   link setBaudRate(N)   the baud rate last set on the simulated chip, at each connection
//   dialog TITLE: TEXT, dialog-closed TITLE   a dialog (message box) shown and closed
//   firmware TEXT    a step text of the firmware update dialog
//   question TITLE: TEXT -> ANSWER   a question answered by the test's scripted answer
//   control COMMAND  a command the test sent (see TarsilTestControl)
//
// Writes come from the GUI thread and from the protocol workers (the simulated instrument).
class TarsilTestTrace : public QObject
{
    Q_OBJECT

public:
    static const char* const EnvironmentVariable; // TARSIL_TEST_TRACE

    // The trace the variable names, opened (truncated); null without the variable, and null
    // with *error when the file cannot be written.
    static std::shared_ptr<TarsilTestTrace> fromEnvironment(QString* error);
    ~TarsilTestTrace() override;

    void write(const QString& kind, const QString& text = QString());
    // The buttons, panels, widgets and labels lines of the main window as it is now.
    void writeContents();

    // Follows the program: dialogs shown and closed (every top-level dialog), the window's
    // status messages, connections and the firmware update's step texts.
    void watch(QMainWindow* window, USBConnectionState* connection, PackageFirmwareUpdater* updater);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TarsilTestTrace(const QString& path);
    void writeWindowContents(QMainWindow* window);

    QMutex m_mutex;
    QFile m_file;
    QElapsedTimer m_clock;
};
