// The Tarsil executable as a user starts it, on a simulated instrument (the test seam): the
// connection road, unplugging, a communication error, closing with a supply connected, the
// "--force-mod" and "-dev" options, the firmware update at connection with the package lying in
// the data directory, and a close while the online update check meets a file of 1 TiB. Each test
// starts the program, follows its trace and ends it.
#include "BootloaderPackageEncoder.h"
#include "TarsilProgramRun.h"
#include "TestEarlierDataFolder.h"
#include "TestFtpServer.h"
#include "TestSharedDataFolder.h"
#include "TestWait.h"

#include "device/DeviceProductId.h"
#include "update/BootloaderSecretSettings.h"
#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataRecord.h"
#include "update/PackageServerSettings.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first poll comes 2000 ms after the window was built, the connection 1000 ms later; a
// loaded machine may take much longer to start and to get there.
const int ConnectLimitMs = TestWait::LimitMs;
const int StepLimitMs = TestWait::LimitMs;

QByteArray hexImage(int bytes)
{
    QByteArray text;
    for (int address = 0; address < bytes; address += 16) {
        const int count = qMin(16, bytes - address);
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data.append(char((address * 7 + i) & 0xFF));
        text += QStringLiteral(":%1%2").arg(count, 2, 16, QLatin1Char('0')).arg(address, 4, 16, QLatin1Char('0')).toLatin1()
            + "00" + data.toHex() + "00\n";
    }
    return text + ":00000001FF\n";
}

// Puts a firmware package of the version for the product into the run's data directory, as
// an update download or a repository import leaves it there.
bool storePackage(const TarsilProgramRun& run, int product, int major, int minor)
{
    using namespace BootloaderPackageEncoder;
    const QByteArray package = BootloaderPackageEncoder::package(
        singleBody(major, minor, QDate(2026, 3, 4), hexImage(600)), BootloaderSecretSettings().packageKey());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << package;
    QDir().mkpath(run.dataDirectory());
    QFile file(run.dataDirectory() + QLatin1Char('/') + PackageAppData::deviceKeyText(DeviceProductId(product, 1))
               + QStringLiteral(".pkg"));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Starts the program on a simulated Tarsil II with a script that records for a minute, and
// presses Start: true once the run has its first data ("Running").
bool startMinuteRun(TarsilProgramRun& run)
{
    run.setInstrument(QStringLiteral("tarsil2"));
    const QString script = run.homeDirectory() + QStringLiteral("/minute.kvx");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("<config device=\"2\"><titel name=\"a minute\"/><ui><graph SampleSources=\"1|2\"/>"
                      "<pwmcontrol/></ui><sampling SamplePeriod=\"10ms\" SampleSources=\"1|2\" SampleCount=\"6000\"/>"
                      "</config>")
               < 0)
        return false;
    file.close();
    if (!run.start({QStringLiteral("-script"), script}) || run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs) < 0
        || !run.sendUntilDone(QStringLiteral("start"), ConnectLimitMs))
        return false;
    // "stop" is offered once the run is "Running" (its first data came): then it is not sent.
    QElapsedTimer waited;
    waited.start();
    while (!run.contents().contains(QLatin1String("Running"))) {
        if (waited.elapsed() > ConnectLimitMs)
            return false;
    }
    return true;
}

// A figure /proc gives of the process: the number after "<key>:" in its file name ("status",
// "io"); -1 when there is none.
qint64 processFigure(qint64 pid, const char* file, const QByteArray& key)
{
    QFile figures(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (pid <= 0 || !figures.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : figures.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sends "close" and waits for the program to end: the time that took, or -1 when it did not end
// within the ceiling of a wait, or ended with another code than 0.
qint64 closeAndWait(TarsilProgramRun& run)
{
    QElapsedTimer sinceClose;
    sinceClose.start();
    run.send(QStringLiteral("close"));
    if (!run.waitForExit(TestWait::LimitMs) || run.exitCode() != 0)
        return -1;
    return sinceClose.elapsed();
}

// Whether the package lock of the data folder is free for the next Tarsil: its file went with
// the program, or no one holds it.
bool lockIsFree(const QString& data)
{
    const int lock = ::open(QFile::encodeName(data + QStringLiteral("/.package-lock")).constData(), O_RDWR | O_CLOEXEC);
    if (lock < 0)
        return errno == ENOENT;
    const bool free = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    ::close(lock);
    return free;
}

} // namespace

class tst_TarsilProgram : public QObject
{
    Q_OBJECT

private slots:
    void instrumentPresentAtStartIsConnected();
    void unplugAndReplugReconnects();
    void unplugMidRunKeepsTheRecording();
    void replugWithAnUnsavedRecordingWaits();
    void communicationErrorShowsOneBoxAndDisconnects();
    void reconnectionReadsThroughAStreamThatGoesOn();
    void closingWithSupplySendsCloseCommands();
    void forceModShowsBoard_data();
    void forceModShowsBoard();
    void developerButtons();
    void firmwareUpdateAtConnection();
    void requiredUpdateRefused();
    void closeWhileTheCheckMeetsAHugeFile_data();
    void closeWhileTheCheckMeetsAHugeFile();
    void relativeHomeGivesAWindow();
    void earlierVersionsHugeFileIsNotRead();
    void searchWithoutARecordLeavesTheWindowFree();
    void earlierFolderVouchesForNoFileOfTheUsers();
    void screenshots();
};

void tst_TarsilProgram::instrumentPresentAtStartIsConnected()
{
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil2"));
    QVERIFY(run.start());
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    // (Traced once the window was built, before its first device poll.)
    const int window = run.find(QStringLiteral("^window$"), 0, connected);
    QVERIFY(window >= 0);

    // Connected after the first poll, 2000 ms after the poll timer was started in the window's
    // constructor, and the 1000 ms delay. Only these lower bounds are promised (a loaded machine
    // takes longer to build the window and to get there); the timers may fire up to 5 % early.
    const int firstPoll = run.find(QStringLiteral("^status Devices added/removed$"), window, connected);
    QVERIFY(firstPoll > window && firstPoll < connected);
    QCOMPARE(run.textOf(0), QStringLiteral("start")); // written before the window was built
    QVERIFY2(run.timeOf(firstPoll) - run.timeOf(0) >= 1900, qPrintable(run.traceText()));
    QVERIFY2(run.timeOf(connected) - run.timeOf(firstPoll) >= 950, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(connected), QStringLiteral("connection on ZKAH008010001 3.0"));
    // (Written by another slot of the signal that writes "connection on": it may come a little
    // after that line.)
    QVERIFY2(run.waitFor(QStringLiteral("^link setBaudRate\\(500000\\)$"), StepLimitMs, connected) > connected,
             qPrintable(run.traceText()));

    // The firmware check asks the bootloader to exit and reads the signature before the
    // connection is made; then the main widget does the same, the Document reads every
    // parameter, and only then does "Connected" show.
    // (Each request is traced as the instrument receives it, before it answers: a request
    // whose answer came before a line is traced before that line.)
    const int check = run.find(QStringLiteral("^request 12"), 0, connected);
    QVERIFY(check >= 0);
    const int shown = run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected);
    QVERIFY2(shown > connected, qPrintable(run.traceText()));
    // (The main widget's exit is sent from the slot beside the one that writes "connection on":
    // the simulated instrument, on its own thread, may trace it first.)
    // Both were answered before "Connected".
    const int exitAgain = run.find(QStringLiteral("^raw 03$"), check, shown);
    const int signature = run.find(QStringLiteral("^request 12"), exitAgain, shown);
    QVERIFY2(exitAgain > check && signature > connected && signature > exitAgain, qPrintable(run.traceText()));
    QVERIFY(run.find(QStringLiteral("^request 14"), exitAgain, signature) > exitAgain);
    QVERIFY(run.find(QStringLiteral("^request 15"), exitAgain, signature) > exitAgain);
    for (const char* read : {"45", "46", "40", "48"}) {
        const int line = run.find(QStringLiteral("^request %1").arg(QLatin1String(read)), signature, shown);
        QVERIFY2(line > signature, read);
    }
    QVERIFY(run.lines(QStringLiteral("^dialog "), 0, shown).isEmpty());
}

void tst_TarsilProgram::unplugAndReplugReconnects()
{
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("alto"));
    QVERIFY(run.start());
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));

    const int unplugged = run.mark();
    run.send(QStringLiteral("unplug"));
    // (The status bar says so from another event than the one that ends the connection.)
    const QVector<int> gone = run.waitForAll({QStringLiteral("^connection off$"), QStringLiteral("^status Disconnected$")},
                                             StepLimitMs, unplugged);
    QVERIFY2(!gone.contains(-1), qPrintable(run.traceText()));
    const int off = gone.first();
    // The panel area shows the placeholder again.
    QString shown;
    QTRY_VERIFY2_WITH_TIMEOUT((shown = run.contents()).split(QLatin1Char('\n')).last() == QLatin1String("labels No devices connected!"),
                              qPrintable(shown), StepLimitMs);

    run.send(QStringLiteral("replug"));
    const int again = run.waitFor(QStringLiteral("^connection on ZKAH015010001 1\\.0$"), ConnectLimitMs, off);
    QVERIFY2(again > off, qPrintable(run.traceText()));
    QVERIFY2(run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, again) > again, qPrintable(run.traceText()));
}

void tst_TarsilProgram::unplugMidRunKeepsTheRecording()
{
    // A Tarsil II recording a run of a minute is unplugged a little into it: the graph stays
    // and says so, and exports the rows recorded until then; plugged in again, the instrument
    // is connected as before and the script's panels come afresh.
    TarsilProgramRun run;
    QVERIFY2(startMinuteRun(run), qPrintable(run.traceText()));
    const int unplugged = run.mark();
    run.send(QStringLiteral("unplug"));
    const int off = run.waitFor(QStringLiteral("^connection off$"), StepLimitMs, unplugged);
    QVERIFY2(off >= unplugged, qPrintable(run.traceText()));
    // The box says what happened from the start.
    const int box = run.waitFor(QStringLiteral("^dialog "), ConnectLimitMs, unplugged);
    QVERIFY2(box >= unplugged, qPrintable(run.traceText()));
    QVERIFY2(run.textOf(box).startsWith(QStringLiteral("dialog Instrument disconnected: The instrument was disconnected "
                                                       "during the run.\\nThe graph keeps what was recorded")),
             qPrintable(run.traceText()));
    QString shown;
    QTRY_VERIFY2_WITH_TIMEOUT((shown = run.contents()).contains(QLatin1String("Instrument disconnected during the run")),
                              qPrintable(shown), StepLimitMs);
    QVERIFY2(!shown.contains(QLatin1String("No devices connected!")), qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("Save graph in CSV format.(disabled)")), qPrintable(shown));
    run.screenshot(QStringLiteral("unplugged-mid-run"));

    const QString csv = run.homeDirectory() + QStringLiteral("/unplugged.csv");
    QVERIFY2(run.sendUntilDone(QStringLiteral("export-csv ") + csv, 0), qPrintable(run.traceText()));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QVERIFY2(rows.first().startsWith("Index, "), rows.first().constData());
    // The samples that came until the unplug, from the first (the last line ends with a newline:
    // one empty piece).
    QVERIFY2(rows.size() > 2 && rows.at(1).startsWith("0, "), qPrintable(QString::number(rows.size())));
    // Still there a while later, past the 3 s after which a communication error's box closes
    // itself and past a device poll (every 2 s): only reconnecting or "Main menu" ends it. The
    // box stays too, until it is closed.
    const int later = run.passTimers(3500);
    QVERIFY2(later > box, qPrintable(run.traceText()));
    QVERIFY2(run.contents().contains(QLatin1String("Instrument disconnected during the run")), qPrintable(run.traceText()));
    QCOMPARE(run.lines(QStringLiteral("^dialog"), unplugged, later), QStringList{run.textOf(box)});
    QVERIFY2(run.sendUntilDone(QStringLiteral("dismiss"), StepLimitMs), qPrintable(run.traceText()));
    QVERIFY2(run.waitFor(QStringLiteral("^dialog-closed Instrument disconnected$"), ConnectLimitMs, box) > box,
             qPrintable(run.traceText()));

    run.send(QStringLiteral("replug"));
    const int again = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, off);
    QVERIFY2(again > off, qPrintable(run.traceText()));
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("Stopped")), StepLimitMs);
    QVERIFY2(!run.contents().contains(QLatin1String("Instrument disconnected")), qPrintable(run.traceText()));
}

void tst_TarsilProgram::replugWithAnUnsavedRecordingWaits()
{
    // Unplugged mid-run and plugged in again before the recording was saved: the instrument is
    // connected, and the recording stays, with a word above it, until it is saved; "Main menu"
    // before that asks (here: no), after it goes on with the script's panels.
    TarsilProgramRun run;
    QVERIFY2(startMinuteRun(run), qPrintable(run.traceText()));

    const int unplugged = run.mark();
    run.send(QStringLiteral("unplug"));
    const int box = run.waitFor(QStringLiteral("^dialog Instrument disconnected: "), ConnectLimitMs, unplugged);
    QVERIFY2(box >= unplugged, qPrintable(run.traceText()));
    QVERIFY2(run.sendUntilDone(QStringLiteral("dismiss"), StepLimitMs), qPrintable(run.traceText()));
    QVERIFY(run.waitFor(QStringLiteral("^dialog-closed Instrument disconnected$"), ConnectLimitMs, box) > box);

    const int replugged = run.mark();
    run.send(QStringLiteral("replug"));
    const int again = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, replugged);
    QVERIFY2(again >= replugged, qPrintable(run.traceText()));
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("The instrument is connected again.")),
                             ConnectLimitMs);
    QString shown = run.contents();
    QVERIFY2(shown.contains(QLatin1String("Instrument disconnected during the run")), qPrintable(shown));
    run.screenshot(QStringLiteral("replugged-unsaved-recording"));

    const int asked = run.mark();
    run.send(QStringLiteral("main-menu"));
    const int question = run.waitFor(QStringLiteral("^dialog Recording not saved: "), ConnectLimitMs, asked);
    // (The question comes before the press is traced as done.)
    QVERIFY2(question >= asked, qPrintable(run.traceText()));
    run.screenshot(QStringLiteral("replugged-unsaved-question"));
    QVERIFY2(run.sendUntilDone(QStringLiteral("dismiss"), StepLimitMs), qPrintable(run.traceText()));
    QVERIFY(run.waitFor(QStringLiteral("^control main-menu$"), ConnectLimitMs, question) > question);
    shown = run.contents();
    QVERIFY2(shown.contains(QLatin1String("The instrument is connected again.")), qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("Instrument disconnected during the run")), qPrintable(shown));

    const QString csv = run.homeDirectory() + QStringLiteral("/kept.csv");
    QVERIFY2(run.sendUntilDone(QStringLiteral("export-csv ") + csv, ConnectLimitMs), qPrintable(run.traceText()));
    QVERIFY(QFile(csv).size() > 0);
    const int leaving = run.mark();
    QVERIFY2(run.sendUntilDone(QStringLiteral("main-menu"), ConnectLimitMs), qPrintable(run.traceText()));
    // A question the press asked would come before the press is traced as done.
    const int left = run.waitFor(QStringLiteral("^control main-menu$"), StepLimitMs, leaving);
    QVERIFY2(left >= leaving, qPrintable(run.traceText()));
    QCOMPARE(run.lines(QStringLiteral("^dialog Recording not saved"), asked, left).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("Stopped")), ConnectLimitMs);
    shown = run.contents();
    QVERIFY2(!shown.contains(QLatin1String("Instrument disconnected")), qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("The instrument is connected again.")), qPrintable(shown));
}

void tst_TarsilProgram::communicationErrorShowsOneBoxAndDisconnects()
{
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil1"));
    QVERIFY(run.start());
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    // The corrupt bytes come once the connection's reads are answered: the signature read that
    // follows "connection on" purges whatever the instrument sent before it.
    QVERIFY2(run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected) > connected,
             qPrintable(run.traceText()));

    // Corrupt bytes twice: one box only. (The first reaches the open link; the second may find
    // it closed by the first.)
    QVERIFY2(run.sendUntilDone(QStringLiteral("comm-error"), 0), qPrintable(run.traceText()));
    const int box = run.waitFor(QStringLiteral("^dialog Communication error: "), StepLimitMs, connected);
    QVERIFY2(box > connected, qPrintable(run.traceText()));
    QVERIFY(run.textOf(box).startsWith(QStringLiteral(
        "dialog Communication error: A problem was encountered while processing packet data from the "
        "connected device:\\n")));
    const int second = run.mark();
    run.send(QStringLiteral("comm-error"));
    QVERIFY2(run.waitFor(QStringLiteral("^control(-error)? comm-error$"), StepLimitMs, second) >= second,
             qPrintable(run.traceText()));

    // Nobody presses "Disconnect": the box closes by itself after about three seconds, and the
    // instrument is disconnected, then connected again as it is still plugged in.
    const int closed = run.waitFor(QStringLiteral("^dialog-closed Communication error$"), StepLimitMs, box);
    QVERIFY2(closed > box, qPrintable(run.traceText()));
    QVERIFY2(run.timeOf(closed) - run.timeOf(box) >= 2500, qPrintable(run.traceText()));
    const int off = run.waitFor(QStringLiteral("^connection off$"), StepLimitMs, box);
    QVERIFY2(off > box, qPrintable(run.traceText()));
    const int again = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, off);
    QVERIFY2(again > off, qPrintable(run.traceText()));
    // Past a device poll (every 2 s), which ends a connection whose link failed: one box only,
    // and the protocol closed the failed link, so the device poll may have ended the connection
    // and a new one been made while the box was open: closing the box leaves that one alone.
    const int quiet = run.passTimers(2200);
    QVERIFY2(quiet > again, qPrintable(run.traceText()));
    QCOMPARE(run.lines(QStringLiteral("^dialog Communication error"), connected, quiet).size(), 1);
    if (again < closed)
        QVERIFY2(run.find(QStringLiteral("^connection off$"), again, quiet) < 0, qPrintable(run.traceText()));
}

void tst_TarsilProgram::reconnectionReadsThroughAStreamThatGoesOn()
{
    // A Tarsil II in a fast run (10 s at 200 us, the serial line about half full) that ignores its
    // stop ("mute 2c"), and a communication error: the stop goes out at the error, while its box
    // is still open; the instrument streams on, and the connection that follows, as the box
    // closes, reads through its stream: connected again, with no other box.
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil2"));
    const QString script = run.homeDirectory() + QStringLiteral("/fast.kvx");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("<config device=\"2\"><titel name=\"fast\"/><ui><graph SampleSources=\"1|2\"/></ui>"
                       "<sampling SamplePeriod=\"200us\" SampleSources=\"1|2\" SampleCount=\"50000\"/></config>")
            > 0);
    file.close();
    QVERIFY(run.start({QStringLiteral("-script"), script}));
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    const int starting = run.mark();
    QVERIFY2(run.sendUntilDone(QStringLiteral("start"), ConnectLimitMs), qPrintable(run.traceText()));
    const int started = run.waitFor(QStringLiteral("^request 20 "), StepLimitMs, starting);
    QVERIFY2(started >= starting, qPrintable(run.traceText()));
    QTRY_VERIFY_WITH_TIMEOUT(run.contents().contains(QLatin1String("Running")), StepLimitMs);
    QVERIFY2(run.sendUntilDone(QStringLiteral("mute 2c"), StepLimitMs), qPrintable(run.traceText()));

    const int error = run.mark();
    QVERIFY2(run.sendUntilDone(QStringLiteral("comm-error"), StepLimitMs), qPrintable(run.traceText()));
    const QVector<int> atError =
        run.waitForAll({QStringLiteral("^dialog Communication error: "), QStringLiteral("^request 2c$")}, StepLimitMs, error);
    QVERIFY2(!atError.contains(-1), qPrintable(run.traceText()));
    // Closed by the user (or by itself, 3 s after it came): the stop went before, at the error.
    run.send(QStringLiteral("dismiss"));
    const int closed = run.waitFor(QStringLiteral("^dialog-closed Communication error$"), StepLimitMs, atError.first());
    QVERIFY2(closed > atError.first(), qPrintable(run.traceText()));
    QVERIFY2(atError.last() < closed, qPrintable(run.traceText()));
    const int again = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, closed);
    QVERIFY2(again > closed, qPrintable(run.traceText()));
    const int ready = run.waitFor(QStringLiteral("^status Connected$"), ConnectLimitMs, again);
    QVERIFY2(ready > again, qPrintable(run.traceText()));
    // The run it was left with (10 s, and no other started) still streamed when the connection
    // began.
    QVERIFY2(run.find(QStringLiteral("^request 2[01] "), closed, ready) < 0, qPrintable(run.traceText()));
    QVERIFY2(run.timeOf(again) - run.timeOf(started) < 10000, qPrintable(run.traceText()));
    QCOMPARE(run.lines(QStringLiteral("^dialog "), closed, ready), QStringList());
}

void tst_TarsilProgram::closingWithSupplySendsCloseCommands()
{
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("alto"));
    QVERIFY(run.start());
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    // Once the connection's reads are answered ("Connected"), no request of theirs is left.
    QVERIFY2(run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected) > connected,
             qPrintable(run.traceText()));

    const int close = run.mark();
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(StepLimitMs), qPrintable(run.traceText()));
    QCOMPARE(run.exitCode(), 0);
    // The Alto's output goes off before the program ends.
    QCOMPARE(run.lines(QStringLiteral("^request "), close, run.endOfTrace()), QStringList{QStringLiteral("request 27")});
}

void tst_TarsilProgram::forceModShowsBoard_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("board");
    QTest::newRow("1") << "--force-mod=1" << "Tarsil-Ext-R";
    QTest::newRow("2") << "--force-mod=2" << "Tarsil-Ext-RC";
    QTest::newRow("3") << "--force-mod=3" << "Tarsil-Ext-Bridge";
}

void tst_TarsilProgram::forceModShowsBoard()
{
    QFETCH(QString, option);
    QFETCH(QString, board);
    TarsilProgramRun run;
    QVERIFY(run.start({option}));
    const int panels = run.waitFor(QStringLiteral("^panels( |$)"), StepLimitMs);
    QVERIFY2(panels >= 0, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(panels), QStringLiteral("panels %1").arg(board));
}

void tst_TarsilProgram::developerButtons()
{
    TarsilProgramRun plain;
    QVERIFY(plain.start());
    const int plainButtons = plain.waitFor(QStringLiteral("^buttons( |$)"), StepLimitMs);
    QVERIFY2(plainButtons >= 0, qPrintable(plain.traceText()));
    QCOMPARE(plain.textOf(plainButtons), QStringLiteral("buttons"));

    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil1"));
    QVERIFY(run.start({QStringLiteral("-dev")}));
    const int buttons = run.waitFor(QStringLiteral("^buttons( |$)"), StepLimitMs);
    QVERIFY2(buttons >= 0, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(buttons), QStringLiteral("buttons Global settings.|Perform calibration.(disabled)"));

    // Calibration becomes possible once an instrument is connected and ready.
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected) > connected,
             qPrintable(run.traceText()));
    const int asked = run.mark();
    run.send(QStringLiteral("contents"));
    const int enabled = run.waitFor(QStringLiteral("^buttons( |$)"), StepLimitMs, asked);
    QVERIFY2(enabled >= asked, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(enabled), QStringLiteral("buttons Global settings.|Perform calibration."));
}

void tst_TarsilProgram::firmwareUpdateAtConnection()
{
    // A Tarsil II on firmware 2.5 (the program needs major 3), a package 3.1 in the data
    // directory, and the user answers Yes.
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil2,,2.5"));
    run.setFirmwareAnswer(QStringLiteral("yes"));
    QVERIFY(storePackage(run, 8, 3, 1));
    QVERIFY(run.start());

    const int question = run.waitFor(QStringLiteral("^question "), ConnectLimitMs);
    QVERIFY2(question >= 0, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(question),
             QStringLiteral("question Firmware update: The target device requires new firmware.\\nUpdate firmware now? -> yes"));
    const int uploading = run.waitFor(QStringLiteral("^firmware .*Uploading new firmware\\.$"), StepLimitMs, question);
    QVERIFY2(uploading > question, qPrintable(run.traceText()));
    run.screenshot(QStringLiteral("firmware-update"));

    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, question);
    QVERIFY2(connected > question, qPrintable(run.traceText()));
    // The connection that follows the update reports the package's version.
    QCOMPARE(run.textOf(connected), QStringLiteral("connection on ZKAH008010001 3.1"));
    const int completed = run.waitFor(QStringLiteral("^firmware Update completed!$"), StepLimitMs, question);
    QVERIFY2(completed > question, qPrintable(run.traceText()));
    const int ready = run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected);
    QVERIFY2(ready > connected, qPrintable(run.traceText()));
    QCOMPARE(run.lines(QStringLiteral("^firmware "), question, qMax(completed, ready) + 1),
             (QStringList{QStringLiteral("firmware The firmware will now be updated."),
                          QStringLiteral("firmware The firmware will now be updated.\\nEntering the bootloader."),
                          QStringLiteral("firmware The firmware will now be updated.\\nUploading new firmware."),
                          QStringLiteral("firmware Update completed!")}));

    // The calibration block is read before the bootloader is entered (with the unlock text a
    // Tarsil II needs), the image goes over the handshake, and the block is written back once
    // the new firmware runs: all before the connection is made.
    const int readBlock = run.find(QStringLiteral("^request 48$"), question, connected);
    const int unlock = run.find(QStringLiteral("^raw 06 <36 bytes>$"), question, connected);
    const int enter = run.find(QStringLiteral("^raw 04$"), question, connected);
    const int handshake = run.find(QStringLiteral("^handshake "), enter, connected);
    const int leave = run.find(QStringLiteral("^handshake 03$"), handshake, connected);
    const int writeBlock = run.find(QStringLiteral("^request 29 "), question, connected);
    QVERIFY2(readBlock > question && unlock > readBlock && enter > unlock && handshake > enter && leave > handshake,
             qPrintable(run.traceText()));
    QVERIFY2(writeBlock > leave, qPrintable(run.traceText()));
    QVERIFY(run.lines(QStringLiteral("^dialog (?!Firmware update)"), 0, ready).isEmpty());

    // Plugged in again, the instrument's own signature says 3.1: nothing is asked.
    run.send(QStringLiteral("unplug"));
    const int off = run.waitFor(QStringLiteral("^connection off$"), StepLimitMs, connected);
    QVERIFY2(off > connected, qPrintable(run.traceText()));
    run.send(QStringLiteral("replug"));
    const int again = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs, off);
    QVERIFY2(again > off, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(again), QStringLiteral("connection on ZKAH008010001 3.1"));
    // (The question would come before the connection.)
    QCOMPARE(run.lines(QStringLiteral("^question "), 0, again).size(), 1);
}

void tst_TarsilProgram::requiredUpdateRefused()
{
    TarsilProgramRun run;
    run.setInstrument(QStringLiteral("tarsil2,,2.5"));
    run.setFirmwareAnswer(QStringLiteral("no"));
    QVERIFY(storePackage(run, 8, 3, 1));
    QVERIFY(run.start());

    const int question = run.waitFor(QStringLiteral("^question "), ConnectLimitMs);
    QVERIFY2(question >= 0, qPrintable(run.traceText()));
    QVERIFY(run.textOf(question).endsWith(QStringLiteral(" -> no")));
    const int error = run.waitFor(QStringLiteral("^dialog Error connecting: "), StepLimitMs, question);
    QVERIFY2(error > question, qPrintable(run.traceText()));
    QCOMPARE(run.textOf(error), QStringLiteral("dialog Error connecting: Unsupported firmware version 2.5 on target "
                                               "device.\\nThe firmware on the target device must be updated."));
    QVERIFY2(run.sendUntilDone(QStringLiteral("dismiss"), StepLimitMs), qPrintable(run.traceText()));
    QVERIFY(run.waitFor(QStringLiteral("^dialog-closed Error connecting$"), StepLimitMs, error) > error);
    // Neither connected nor taken into the bootloader.
    const int quiet = run.passTimers(500);
    QVERIFY2(quiet > error, qPrintable(run.traceText()));
    QVERIFY(run.find(QStringLiteral("^connection on "), 0, quiet) < 0);
    QVERIFY(run.find(QStringLiteral("^raw 04$"), 0, quiet) < 0);
}

void tst_TarsilProgram::closeWhileTheCheckMeetsAHugeFile_data()
{
    QTest::addColumn<bool>("recorded"); // whether the record states the file (else it is the user's)

    // The stored manifest names big.bin, the record states 1 TiB for its package (a damaged or
    // hand-edited record), and the new manifest no longer names it: the check would drop it.
    QTest::newRow("a record stating 1 TiB for a package the check drops") << true;
    // The new manifest names big.bin: the check reads the file under its package's name.
    QTest::newRow("a file of 1 TiB under a package name the check needs") << false;
}

// The online check at start meets a (sparse) file of 1 TiB under a package's name, and the window
// is closed once the check has dealt with it (dropped it from the record, or begun reading it):
// the program ends at once (the existing close tests' ceiling), gives the
// package lock back and leaves the file as it was. A size the record states beyond what a stored
// file may be vouches for nothing (the file is the user's, never read); a file that the check
// reads for its checksum is read no further once the window has closed.
void tst_TarsilProgram::closeWhileTheCheckMeetsAHugeFile()
{
    QFETCH(bool, recorded);
    if (!TestFtpServer::available())
        QSKIP("python3-pyftpdlib is not installed (tools/deps.sh installs it)");
    const QString user = QStringLiteral("tarsiltest");
    const QString password = QStringLiteral("Pw-7310-secret");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray offered = recorded ? QByteArray("<m><version Value=\"2\"/></m>")
                                        : QByteArray("<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>");
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/downloads/win32")));
    QFile served(root.path() + QStringLiteral("/downloads/win32/Tarsil.pkm"));
    QVERIFY(served.open(QIODevice::WriteOnly) && served.write(qCompress(offered)) > 0);
    served.close();
    TestFtpServer server(root.path(), user, password);
    QVERIFY(server.start());

    TarsilProgramRun run;
    QSettings settings(run.configDirectory() + QStringLiteral("/Orvane/Tarsil.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("OnlineUpdateCheck"), true);
    settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    settings.setValue(QLatin1String(PackageServerSettings::ServerUserKey), user);
    settings.setValue(QLatin1String(PackageServerSettings::ServerPasswordKey), password);
    settings.sync();
    const QString data = run.dataDirectory();
    QVERIFY(QDir().mkpath(data));
    const QString big = data + QStringLiteral("/big.bin.pkg");
    QFile huge(big);
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(qint64(1) << 40))
        QSKIP(qPrintable(QStringLiteral("no sparse file of 1 TiB here: %1").arg(huge.errorString())));
    huge.close();
    const QDateTime modified = QFileInfo(big).lastModified();
    const QByteArray stored("<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>");
    if (recorded) {
        QFile manifest(data + QStringLiteral("/Tarsil.pkm"));
        QVERIFY(manifest.open(QIODevice::WriteOnly) && manifest.write(stored) == stored.size());
        manifest.close();
        QFile record(data + QLatin1Char('/') + PackageDataRecord::FileName);
        QVERIFY(record.open(QIODevice::WriteOnly));
        QVERIFY(record.write(QStringLiteral("Tarsil package record 3\nkept Tarsil.pkm %1:%2\nkept big.bin.pkg %3:00000001\n")
                                 .arg(stored.size())
                                 .arg(bytesCrc32(stored), 8, 16, QLatin1Char('0'))
                                 .arg(qint64(1) << 40)
                                 .toLatin1())
                > 0);
        record.close();
    }

    QVERIFY(run.start());
    // The check has the new manifest (and, where the file is no package of the program's, has
    // stored it and dropped the package; else it reads the file); then the window is closed.
    QTRY_VERIFY_WITH_TIMEOUT(server.retrieved().contains(QStringLiteral("/downloads/win32/Tarsil.pkm")),
                             TestWait::LimitMs);
    const QString storedPath = data + QStringLiteral("/Tarsil.pkm");
    const auto storedNow = [&storedPath] {
        QFile file(storedPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString recordPath = data + QLatin1Char('/') + PackageDataRecord::FileName;
    const auto recordNow = [&recordPath] {
        QFile file(recordPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (recorded) {
        QTRY_COMPARE_WITH_TIMEOUT(storedNow(), offered, TestWait::LimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!recordNow().isEmpty() && !recordNow().contains("big.bin.pkg"), TestWait::LimitMs);
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(run.openFiles().contains(QFileInfo(big).canonicalFilePath()),
                                  qPrintable(run.openFiles().join(QLatin1Char('\n'))), TestWait::LimitMs);
    }
    const qint64 closed = closeAndWait(run);
    QVERIFY2(closed >= 0, qPrintable(run.traceText() + run.errorOutput()));
    qInfo("the program ended %lld ms after the close was sent", closed);

    // The lock is free for the next Tarsil (its file goes with it, or no one holds it), and the
    // file is as it was.
    QVERIFY(lockIsFree(data));
    QCOMPARE(QFileInfo(big).size(), qint64(1) << 40);
    QCOMPARE(QFileInfo(big).lastModified(), modified);
    if (recorded) {
        // The check ran to its end: the record no longer names the file, which is the user's.
        QCOMPARE(storedNow(), offered);
        QFile record(data + QLatin1Char('/') + PackageDataRecord::FileName);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY2(!record.readAll().contains("big.bin.pkg"), qPrintable(data));
    } else {
        // Stopped before it stored anything.
        QVERIFY(!QFile::exists(storedPath));
    }
}

// Started with a relative HOME (the update data location absolute, as XDG_DATA_HOME gives it),
// the program shows its window within the usual wait, its memory bounded all along, and ends
// when closed.
void tst_TarsilProgram::relativeHomeGivesAWindow()
{
    TarsilProgramRun run;
    const QFileInfo home(run.homeDirectory());
    const QString current = QDir::currentPath();
    // HOME is "<name>" in the folder that holds it, the program's working folder.
    QVERIFY(QDir::setCurrent(home.absolutePath()));
    run.setEnvironment(QStringLiteral("HOME"), home.fileName());
    const bool started = run.start();
    QVERIFY(QDir::setCurrent(current));
    QVERIFY(started);
    const qint64 bound = qint64(1) << 20; // KiB
    QElapsedTimer waited;
    waited.start();
    int window = -1;
    qint64 peak = 0;
    while (window < 0 && waited.elapsed() < TestWait::LimitMs && run.isRunning()) {
        window = run.waitFor(QStringLiteral("^window$"), 200);
        peak = qMax(peak, processFigure(run.processId(), "status", "VmHWM"));
        QVERIFY2(peak < bound, qPrintable(QStringLiteral("%1 KiB resident").arg(peak)));
    }
    QVERIFY2(window >= 0, qPrintable(run.traceText() + run.errorOutput()));
    qInfo("the window came %lld ms after the start; at most %lld KiB resident", run.timeOf(window), peak);
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(TestWait::LimitMs), qPrintable(run.traceText()));
    QVERIFY2(run.exitCode() == 0, qPrintable(run.errorOutput()));
    QVERIFY(QFileInfo(run.dataDirectory()).isDir());
}

// A data folder without a record (as an earlier version left it) whose stored manifest names a
// file of 8 GiB (sparse): the start does not read it, the window comes at once, and the file
// stays the user's, untouched.
void tst_TarsilProgram::earlierVersionsHugeFileIsNotRead()
{
    TarsilProgramRun run;
    const QString data = run.dataDirectory();
    QVERIFY(QDir().mkpath(data));
    const QByteArray stored("<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>");
    QFile manifest(data + QStringLiteral("/Tarsil.pkm"));
    QVERIFY(manifest.open(QIODevice::WriteOnly) && manifest.write(stored) == stored.size());
    manifest.close();
    const QString big = data + QStringLiteral("/big.bin.pkg");
    const qint64 size = qint64(8) << 30;
    QFile huge(big);
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(size))
        QSKIP(qPrintable(QStringLiteral("no sparse file of 8 GiB here: %1").arg(huge.errorString())));
    huge.close();
    const QDateTime modified = QFileInfo(big).lastModified();

    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(run.start());
    const int window = run.waitFor(QStringLiteral("^window$"), TestWait::LimitMs);
    QVERIFY2(window >= 0, qPrintable(run.traceText() + run.errorOutput()));
    const qint64 read = processFigure(run.processId(), "io", "rchar");
    qInfo("the window came %lld ms after the start (%lld ms by the program's clock); %lld bytes read by then",
          sinceStart.elapsed(), run.timeOf(window), read);
    QVERIFY2(read >= 0 && read < (qint64(1) << 30), qPrintable(QString::number(read)));
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(TestWait::LimitMs), qPrintable(run.traceText()));
    QVERIFY2(run.exitCode() == 0, qPrintable(run.errorOutput()));
    QCOMPARE(QFileInfo(big).size(), size);
    QCOMPARE(QFileInfo(big).lastModified(), modified);
    QFile record(data + QLatin1Char('/') + PackageDataRecord::FileName);
    QVERIFY(!record.open(QIODevice::ReadOnly) || !record.readAll().contains("big.bin"));
}

// A data folder without a record (as an earlier version left it, its manifest naming big.bin)
// that holds 30,000 folders of the user's named as unpacks' work folders, four named as imports'
// with a manifest of 15 MiB of the user's in each "new", and 12 unpack lookalikes holding a
// (sparse) big.bin of 128 MiB that is not the manifest's (read whole to be judged): the window
// comes while the search of the folder still runs, a close during the search ends the program
// (the search stopped, nothing written, the lock free), and a start left alone completes the
// search and writes the record, which names nothing of the user's. The user's files stay as
// they were. The data folder lies on a disk in memory where the test may mount one: a disk makes
// and removes 30,000 folders in minutes on a loaded machine.
void tst_TarsilProgram::searchWithoutARecordLeavesTheWindowFree()
{
    using namespace TestEarlierDataFolder;
    TarsilProgramRun run;
    const QString data = run.dataDirectory();
    QVERIFY(QDir().mkpath(data));
    // (The program, started from this process, sees its mounts.)
    const bool inMemory = TestSharedDataFolder::bindMountRefusal().isEmpty()
                          && ::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=1g") == 0;
    const auto unmount = qScopeGuard([&] {
        if (inMemory)
            ::umount2(QFile::encodeName(data).constData(), MNT_DETACH);
    });
    if (!inMemory)
        qInfo("the data folder lies on the disk: %s", std::strerror(errno));
    const QByteArray root = QFile::encodeName(data) + '/';
    QVERIFY(plant(root + "Tarsil.pkm", "<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>"));
    const int unpacks = 30000;
    for (int i = 0; i < unpacks; ++i) {
        const QByteArray folder = root + ".unpack-" + sixLetters(i);
        QVERIFY(plant(folder + "/notes.txt", "note " + QByteArray::number(i), folder));
    }
    for (int i = 0; i < 12; ++i) {
        const QByteArray folder = root + ".unpack-" + sixLetters(unpacks + i);
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QFile big(QFile::decodeName(folder + "/big.bin"));
        if (!big.open(QIODevice::WriteOnly) || !big.resize(qint64(128) << 20))
            QSKIP(qPrintable(QStringLiteral("no sparse file of 128 MiB here: %1").arg(big.errorString())));
    }
    const QByteArray large = largeManifest(15 * 1024 * 1024);
    for (int i = 0; i < 4; ++i) {
        const QByteArray folder = root + ".import-" + sixLetters(40000 + i);
        QVERIFY(QDir().mkpath(QFile::decodeName(folder + "/new")));
        QVERIFY(plant(folder + "/new/Tarsil.pkm", large));
    }
    const auto entriesNow = [&data] {
        return QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    };
    const int entries = entriesNow();
    const QString record = data + QLatin1Char('/') + PackageDataRecord::FileName;

    // Closed as soon as the window shows, while the search runs.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(run.start());
    int window = run.waitFor(QStringLiteral("^window$"), TestWait::LimitMs);
    QVERIFY2(window >= 0, qPrintable(run.traceText() + run.errorOutput()));
    qInfo("the window came %lld ms after the start (%lld ms by the program's clock)", sinceStart.elapsed(),
          run.timeOf(window));
    QVERIFY2(!QFileInfo::exists(record), "the search had ended before the window showed");
    const qint64 closed = closeAndWait(run);
    QVERIFY2(closed >= 0, qPrintable(run.traceText() + run.errorOutput()));
    qInfo("the program ended %lld ms after the close was sent", closed);
    QVERIFY(lockIsFree(data));
    QVERIFY2(!QFileInfo::exists(record), "the search was not stopped by the close");
    QCOMPARE(entriesNow(), entries);

    // Left alone, the search ends and writes the record: it names only the manifest.
    sinceStart.restart();
    QVERIFY(run.start());
    window = run.waitFor(QStringLiteral("^window$"), TestWait::LimitMs);
    QVERIFY2(window >= 0, qPrintable(run.traceText() + run.errorOutput()));
    qInfo("the window came %lld ms after the second start", sinceStart.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), TestWait::LimitMs);
    qInfo("the record was written %lld ms after the second start", sinceStart.elapsed());
    QVERIFY2(closeAndWait(run) >= 0, qPrintable(run.traceText() + run.errorOutput()));
    QVERIFY(lockIsFree(data));
    QFile written(record);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    QVERIFY2(text.contains("kept Tarsil.pkm ") && !text.contains(".unpack-") && !text.contains(".import-")
                 && !text.contains("big.bin"),
             text.constData());
    QCOMPARE(entriesNow(), entries + 1);
    for (const int i : {0, 12345, unpacks - 1}) {
        QFile note(data + QStringLiteral("/.unpack-%1/notes.txt").arg(QString::fromLatin1(sixLetters(i))));
        QVERIFY(note.open(QIODevice::ReadOnly));
        QCOMPARE(note.readAll(), QByteArray("note ") + QByteArray::number(i));
    }
    QFile manifest(data + QStringLiteral("/.import-%1/new/Tarsil.pkm").arg(QString::fromLatin1(sixLetters(40002))));
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    QVERIFY(manifest.readAll() == large);
    QCOMPARE(QFileInfo(data + QStringLiteral("/.unpack-%1/big.bin").arg(QString::fromLatin1(sixLetters(unpacks + 3)))).size(),
             qint64(128) << 20);
}

// A data folder without a record (an earlier install's files and the user's thesis) holding a
// folder of the user's named as an import's work folder, whose "ready" and "aside" list the
// earlier install's files and whose "old" holds the user's notes.pkg: two starts of the program
// leave every file where it was, as it was, and the record the first start writes names only the
// earlier install's files.
void tst_TarsilProgram::earlierFolderVouchesForNoFileOfTheUsers()
{
    using namespace TestEarlierDataFolder;
    TarsilProgramRun run;
    const QString data = run.dataDirectory();
    const QMap<QString, QByteArray> earlier = earlierSet();
    QMap<QString, QByteArray> files = earlier;
    files.insert(QStringLiteral("thesis.odt"), "the thesis");
    files.insert(QStringLiteral(".import-abc123/old/notes.pkg"), "my notes, kept as a package");
    files.insert(QStringLiteral(".import-abc123/ready"), readyListing(earlier));
    files.insert(QStringLiteral(".import-abc123/aside"), QByteArray());
    QVERIFY(TestSharedDataFolder::writeFiles(data, files));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-abc123/new")));
    const QString record = data + QLatin1Char('/') + PackageDataRecord::FileName;

    for (int start = 0; start < 2; ++start) {
        QVERIFY(run.start());
        QVERIFY2(run.waitFor(QStringLiteral("^window$"), TestWait::LimitMs) >= 0,
                 qPrintable(run.traceText() + run.errorOutput()));
        // (The first start's search ends with the record.)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), TestWait::LimitMs);
        QVERIFY2(closeAndWait(run) >= 0, qPrintable(run.traceText() + run.errorOutput()));
        QVERIFY(lockIsFree(data));
        QCOMPARE(TestSharedDataFolder::filesBelow(data, {PackageDataRecord::FileName, QStringLiteral(".package-lock")}),
                 files);
        QVERIFY(QFileInfo(data + QStringLiteral("/.import-abc123/new")).isDir());
        QFile written(record);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QStringList kept;
        for (const QByteArray& line : written.readAll().split('\n')) {
            if (!line.isEmpty())
                kept << QString::fromUtf8(line.split(' ').mid(0, 2).join(' '));
        }
        QCOMPARE(kept, (QStringList{"Tarsil package", "kept 000801.pkg", "kept Tarsil.pkg", "kept Tarsil.pkm",
                                    "kept helper.bin.pkg"}));
    }
}

void tst_TarsilProgram::screenshots()
{
    if (qEnvironmentVariableIsEmpty("TARSIL_SCREENSHOT_DIR"))
        QSKIP("TARSIL_SCREENSHOT_DIR names no folder for the pictures");
    // The splash screen closes 3000 ms after the window was shown.
    const int splashMs = 3500;
    {
        TarsilProgramRun run;
        QVERIFY(run.start());
        QVERIFY(run.waitFor(QStringLiteral("^window$"), StepLimitMs) >= 0);
        QTest::qWait(splashMs);
        run.screenshot(QStringLiteral("startup-no-instrument"));
    }
    for (const QString& family : {QStringLiteral("tarsil2"), QStringLiteral("alto")}) {
        TarsilProgramRun run;
        run.setInstrument(family);
        QVERIFY(run.start({QStringLiteral("-dev")}));
        QVERIFY(run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs) >= 0);
        QTest::qWait(500);
        run.screenshot(family + QStringLiteral("-connected"));
    }
    {
        TarsilProgramRun run;
        run.setInstrument(QStringLiteral("tarsil1"));
        QVERIFY(run.start());
        const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
        QVERIFY(connected >= 0);
        QVERIFY(run.waitFor(QStringLiteral("^status Connected$"), StepLimitMs, connected) > connected);
        QVERIFY(run.sendUntilDone(QStringLiteral("comm-error"), 0));
        QVERIFY(run.waitFor(QStringLiteral("^dialog Communication error"), StepLimitMs) >= 0);
        QTest::qWait(300);
        run.screenshot(QStringLiteral("communication-error"));
    }
}

QTEST_GUILESS_MAIN(tst_TarsilProgram)
#include "tst_TarsilProgram.moc"
