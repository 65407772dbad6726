// Starts the real Tarsil executable for a whole-program test, through the test seam (see the
// README, "Testing"), and reads what it does from its trace file.
//
//     TarsilProgramRun run;
//     run.setInstrument("tarsil2");                 // TARSIL_SIMULATED_INSTRUMENT
//     QVERIFY(run.start({"-dev"}));
//     const int connected = run.waitFor("^connection on ", TestWait::LimitMs);
//     QVERIFY(connected >= 0);
//     QVERIFY(run.find("^request 12", 0, connected) >= 0);
//     run.send("unplug");                           // TARSIL_TEST_CONTROL commands
//
// Every run has a fresh temporary home (HOME and the XDG configuration, data, cache and runtime
// folders), so no real settings or data are touched; the program runs on the platform the test
// runs on (offscreen unless QT_QPA_PLATFORM says otherwise). The destructor always ends the
// program (kill) and waits for it.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TarsilProgramRun
{
public:
    TarsilProgramRun();
    ~TarsilProgramRun();

    TarsilProgramRun(const TarsilProgramRun&) = delete;
    TarsilProgramRun& operator=(const TarsilProgramRun&) = delete;

    // The Tarsil executable of this build.
    static QString programPath();

    // Before start: the simulated instrument ("<family>[,<serial>[,<major.minor>]]"), the
    // scripted answer of the firmware question ("yes" or "no"), any other variable.
    void setInstrument(const QString& setting);
    void setFirmwareAnswer(const QString& answer);
    void setEnvironment(const QString& name, const QString& value);

    // The temporary home and the program's per-user data directory in it (where device
    // packages lie), and the configuration folder (its settings file is
    // <configDirectory>/Orvane/Tarsil.conf).
    QString homeDirectory() const;
    QString dataDirectory() const;
    QString configDirectory() const;

    // Starts the program with the arguments (the program name is added); false when it did
    // not start. The trace and the control commands are always on.
    bool start(const QStringList& arguments = QStringList());
    // Sends one control command (see TarsilTestControl).
    void send(const QString& command);
    // Sends a control command, and again every 200 ms for up to timeoutMs, until the program
    // carries it out (traces "control COMMAND", not "control-error COMMAND"); false when it
    // never did (timeoutMs 0: a single try).
    bool sendUntilDone(const QString& command, int timeoutMs);

    // Has the program wait ms by its own clock ("wait MS", see TarsilTestControl) and waits
    // until it has: every timer of the program due by then has fired and the events it posted
    // have arrived. The moment for an absence check ("nothing more happens"); false when the
    // program did not answer in time.
    bool passTimers(int ms);

    // The trace lines so far, each "<ms> <kind> <text>" (read anew from the file).
    QStringList trace();
    // Index of the first line at or after from (and before to, when to >= 0) whose text after
    // the milliseconds matches pattern; -1 when there is none. Looks at the lines there are.
    int find(const QString& pattern, int from = 0, int to = -1);
    // Waits up to timeoutMs for such a line; its index, or -1 on time-out or when the program
    // ended first (its remaining lines are still looked at).
    int waitFor(const QString& pattern, int timeoutMs, int from = 0);
    // Every line at or after from whose text matches pattern.
    QStringList lines(const QString& pattern, int from = 0);
    // The milliseconds and the text of a line.
    qint64 timeOf(int line);
    QString textOf(int line);
    // The whole trace, for failure messages.
    QString traceText();

    // Whether the program is still running.
    bool isRunning() const;
    // Waits up to timeoutMs for the program to end by itself; true when it did.
    bool waitForExit(int timeoutMs);
    int exitCode() const;
    // What the program wrote on its standard error.
    QString errorOutput();
    // Ends the program at once.
    void kill();

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QString m_tracePath;
    QStringList m_lines;
    QByteArray m_partial;
    qint64 m_readOffset;
};
