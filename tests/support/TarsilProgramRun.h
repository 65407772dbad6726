// Starts the real Tarsil executable for a whole-program test, through the test seam (see the
// README, "Testing"), and reads what it does from its trace file.
//
//     TarsilProgramRun run;
//     run.setInstrument("tarsil2");                 // TARSIL_SIMULATED_INSTRUMENT
//     QVERIFY(run.start({"-dev"}));
//     const int connected = run.waitFor("^connection on ", TestWait::LimitMs);
//     QVERIFY(connected >= 0);
//     QVERIFY(run.find("^request 12", 0, connected) >= 0);    // certain to come before it
//     const int from = run.mark();
//     run.send("unplug");                           // TARSIL_TEST_CONTROL commands
//     QVERIFY(!run.waitForAll({"^connection off$", "^status Disconnected$"}, TestWait::LimitMs,
//                             from).contains(-1));
//
// The program traces from several threads and events (the simulated instrument's requests on
// its own thread, the status bar and the connection from separate slots and timers), so a
// line that may come after the one a test waited for is waited for itself (waitFor,
// waitForAll): find() and lines() only look below a line the test has waited for, for lines
// certain to come before it (or, for an absence, below the marker of passTimers, or the end
// of a program that has ended).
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
#include <QVector>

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
    // have arrived. The moment for an absence check ("nothing more happens"): the index of the
    // marker line, to bound find() and lines() with; -1 when the program did not answer in time.
    int passTimers(int ms);

    // The index the next trace line will get (the number of lines so far): where to look from
    // for what a command sent now brings. Never a bound for find() or lines(): a line of an
    // event that came before may still be on its way.
    int mark();
    // Waits up to timeoutMs for a line at or after from whose text after the milliseconds
    // matches pattern; its index, or -1 on time-out or when the program ended first (its
    // remaining lines are still looked at).
    int waitFor(const QString& pattern, int timeoutMs, int from = 0);
    // Waits up to timeoutMs until each pattern has such a line, in whatever order they come:
    // the index of each one's first line, in the order of the patterns; -1 for each that has
    // none in time.
    QVector<int> waitForAll(const QStringList& patterns, int timeoutMs, int from = 0);
    // Index of the first line at or after from and before to whose text matches pattern; -1
    // when there is none. to is a line the test has waited for (waitFor, waitForAll,
    // passTimers), and the line looked for is certain to come before it; or endOfTrace() once
    // the program has ended. A negative to fails the test.
    int find(const QString& pattern, int from, int to);
    // The texts of every such line, at or after from and before to (as for find()).
    QStringList lines(const QString& pattern, int from, int to);
    // Once the program has ended, the number of lines of its trace (all there will be); a
    // failure of the test, and -1, while it runs.
    int endOfTrace();

    // What the window shows: the buttons and labels lines that the "contents" command writes,
    // joined ("<none>" when the program did not answer within TestWait::LimitMs).
    QString contents();
    // A picture of the screen, NAME.png in the folder that TARSIL_SCREENSHOT_DIR names (nothing
    // without one); waits until the program took it.
    void screenshot(const QString& name);
    // The milliseconds and the text of a line.
    qint64 timeOf(int line);
    QString textOf(int line);
    // The whole trace, for failure messages.
    QString traceText();

    // Whether the program is still running.
    bool isRunning() const;
    // The running program's process id (for what /proc tells of it); 0 when it does not run.
    qint64 processId() const;
    // The paths of the files the program has open now (its /proc/PID/fd links); empty where
    // they cannot be read or once it has ended.
    QStringList openFiles() const;
    // Waits up to timeoutMs for the program to end by itself; true when it did.
    bool waitForExit(int timeoutMs);
    int exitCode() const;
    // What the program wrote on its standard error.
    QString errorOutput();
    // Ends the program at once.
    void kill();

private:
    // The trace lines so far, each "<ms> <kind> <text>" (read anew from the file).
    QStringList trace();

    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QString m_tracePath;
    QStringList m_lines;
    QByteArray m_partial;
    qint64 m_readOffset;
};
