// The Tarsil executable opening each shipped example script with "-script" on its family's
// simulated instrument: no box, the script's actions reach the instrument, its panels keep
// working with the instrument, a graph's run ends by itself with all of its samples exported as
// CSV, a run stopped by the user stays stopped and is exported, and the program closes cleanly.
#include "TarsilProgramRun.h"
#include "TestRecording.h"
#include "TestWait.h"

#include "app/TarsilCommRequestScriptAction.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptPanelReaders.h"
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>

namespace {

const int ConnectLimitMs = TestWait::LimitMs;
const int StepLimitMs = TestWait::LimitMs;

// The seam's instrument and the family number of each example folder.
struct Family
{
    QString instrument;
    int number;
};

const QMap<QString, Family>& families()
{
    static const QMap<QString, Family> map = {
        {"tarsil1", {"tarsil1", 1}}, {"tarsil2", {"tarsil2", 2}}, {"alto", {"alto", 3}},
        {"generic", {"generic", 4}}, {"trio", {"trio", 5}},       {"calma", {"calma", 8}},
        {"wavo", {"wavo", 9}},       {"ondo", {"ondo", 10}}};
    return map;
}

// What the program reads of each family's instrument when a script comes from the command line:
// what no script sets (calibration, user data); and the command byte that starts a run.
struct CalibrationRead
{
    QStringList reads;
    QString start;
};

CalibrationRead calibrationRead(int family)
{
    switch (family) {
    case 1: return {{"44"}, "20"};
    case 2: return {{"48", "49"}, "20"};
    case 3: return {{"45"}, "22"};
    case 4: return {{"41"}, QString()};
    case 5: return {{"48"}, "29"};
    case 9: return {{"42"}, "21"};
    default: return {{}, QString()};
    }
}

// The trace lines of the requests of an action list, in order ("request CC HEX").
QStringList requestLines(const TarsilScriptActionList& actions)
{
    QStringList lines;
    for (const TarsilIScriptActionPtr& action : actions) {
        auto* request = dynamic_cast<TarsilCommRequestScriptAction*>(action.get());
        if (!request)
            continue;
        QString line = QStringLiteral("request %1").arg(quint8(request->request()->command()), 2, 16, QLatin1Char('0'));
        if (!request->request()->payload().isEmpty())
            line += QLatin1Char(' ') + QString::fromLatin1(request->request()->payload().toHex());
        lines << line;
    }
    return lines;
}

QString exactly(const QString& line)
{
    return QLatin1Char('^') + QRegularExpression::escape(line) + QLatin1Char('$');
}

// Whether the contents show the graph's run stopped, with the CSV export offered.
bool showsStopped(const QString& shown)
{
    return shown.contains(QRegularExpression("^labels .*\\bStopped\\b", QRegularExpression::MultilineOption))
        && !shown.contains(QLatin1String("Save graph in CSV format.(disabled)"));
}

// Waits up to timeoutMs until the graph shows its run stopped and offers the CSV export; the
// last contents read.
QString waitUntilStopped(TarsilProgramRun& run, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QString shown = run.contents();
        if (showsStopped(shown) || waited.elapsed() > timeoutMs || !run.isRunning())
            return shown;
        QTest::qWait(300);
    }
}

// Presses Stop once the run shows data ("Running"); false when the run ended by itself first
// (or the program did not answer within timeoutMs).
bool stopWhileRunning(TarsilProgramRun& run, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() <= timeoutMs && run.isRunning()) {
        if (run.sendUntilDone(QStringLiteral("stop"), 0))
            return true;
        if (showsStopped(run.contents()))
            return false;
        QTest::qWait(200);
    }
    return false;
}

} // namespace

class tst_TarsilProgramScripts : public QObject
{
    Q_OBJECT

private slots:
    void examples_data();
    void examples();
};

void tst_TarsilProgramScripts::examples_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<int>("family");
    const QDir root(QStringLiteral(TARSIL_EXAMPLES_DIR));
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(root.filePath(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.kvx")}, QDir::Files))
            QTest::newRow(qPrintable(folder + QLatin1Char('/') + name))
                << dir.filePath(name) << families().value(folder).instrument << families().value(folder).number;
    }
}

void tst_TarsilProgramScripts::examples()
{
    QFETCH(QString, path);
    QFETCH(QString, instrument);
    QFETCH(int, family);
    QVERIFY(!instrument.isEmpty());
    TarsilScriptPanelReaders::install();
    TarsilScriptSource source;
    source.deviceType = family;
    const TarsilScriptFile script(path, source);
    QVERIFY(script.isValid());
    const QStringList preStart = requestLines(script.getPreStartActions());
    const QStringList postStop = requestLines(script.getPostStopActions());

    TarsilProgramRun run;
    run.setInstrument(instrument);
    QVERIFY(run.start({QStringLiteral("-script"), path}));
    const int connected = run.waitFor(QStringLiteral("^connection on "), ConnectLimitMs);
    QVERIFY2(connected >= 0, qPrintable(run.traceText()));
    // The script opens once the instrument is ready ("Connected"): its signature read, and then
    // its calibration.
    const int ready = run.waitFor(QStringLiteral("^status Connected$"), ConnectLimitMs, connected);
    QVERIFY2(ready >= 0, qPrintable(run.traceText()));
    // The last signature read before "Connected" (answered before it).
    int signature = -1;
    for (int line = run.find(QStringLiteral("^request 12$"), connected, ready); line >= 0;
         line = run.find(QStringLiteral("^request 12$"), line + 1, ready))
        signature = line;
    QVERIFY2(signature >= 0, qPrintable(run.traceText()));

    bool hasGraph = false;
    bool hasNumbers = false;
    for (const TarsilIWidgetSettingsPtr& settings : script.getWidgetSettings()) {
        hasGraph = hasGraph || dynamic_cast<const TarsilGraphWidgetSettings*>(settings.get());
        hasNumbers = hasNumbers || dynamic_cast<const TarsilNumberWidgetSettings*>(settings.get());
    }

    // The post-stop list runs at opening; the pre-start list before every run: at once where a
    // number panel starts measuring as soon as it is built, at Start where a graph waits for
    // it. Their requests reach the instrument; one whose command byte still awaits its reply
    // to another action of the script is left out, so each list is only certain to be heard
    // in part.
    const auto heard = [&run](const QStringList& list, int from) {
        if (list.isEmpty())
            return true;
        QString pattern;
        for (const QString& line : list)
            pattern += (pattern.isEmpty() ? QString() : QStringLiteral("|")) + exactly(line);
        return run.waitFor(pattern, StepLimitMs, from) >= 0;
    };
    QVERIFY2(heard(postStop, signature), qPrintable(postStop.join(" | ") + "\n" + run.traceText()));
    if (!hasGraph)
        QVERIFY2(heard(preStart, signature), qPrintable(preStart.join(" | ") + "\n" + run.traceText()));
    // The panels go on talking with the instrument (supply state polls, measuring runs). (A
    // Tarsil's graph sends nothing before Start.)
    const int settled = run.mark();
    if (family >= 3 || hasNumbers)
        QVERIFY2(run.waitFor(QStringLiteral("^request "), StepLimitMs, settled) >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.isRunning(), qPrintable(run.errorOutput()));
    const int opened = run.passTimers(0);
    QVERIFY2(opened >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^dialog "), 0, opened) < 0, qPrintable(run.traceText()));
    // (Named apart from the pictures of tst_TarsilProgram.)
    const QString name =
        QStringLiteral("program-") + QFileInfo(path).dir().dirName() + QLatin1Char('-') + QFileInfo(path).baseName();
    run.screenshot(name);

    if (hasGraph) {
        // Start: the run ends by itself; nothing starts another, and the graph offers all of
        // its samples for export.
        const int samples = sampleCount(path);
        QVERIFY2(samples > 0, "an example that records says how long");
        const int started = run.mark();
        QVERIFY2(run.sendUntilDone(QStringLiteral("start"), StepLimitMs), qPrintable(run.traceText()));
        QVERIFY2(heard(preStart, started), qPrintable(preStart.join(" | ") + "\n" + run.traceText()));
        QString shown = waitUntilStopped(run, StepLimitMs);
        QVERIFY2(showsStopped(shown), qPrintable(shown));
        run.screenshot(name + QStringLiteral("-ended"));
        // The export is refused until the run has ended (all of its data in).
        const QString whole = run.homeDirectory() + QStringLiteral("/whole.csv");
        QVERIFY2(run.sendUntilDone(QStringLiteral("export-csv ") + whole, StepLimitMs), qPrintable(run.traceText()));
        QList<QByteArray> rows = csvLines(whole);
        QVERIFY2(rows.size() > 1 && rows.first().startsWith("Index, ") && rows.first().contains(":Time [s],"),
                 rows.value(0).constData());
        QCOMPARE(rows.size() - 1, samples);
        QVERIFY2(rows.at(1).startsWith("0, "), rows.at(1).constData());
        QCOMPARE(rows.last().count(','), rows.first().count(','));

        // The user's Stop during a run with data (when the run lasts long enough to be caught
        // running): the run ends, no panel starts the next one, and the graph offers its
        // export.
        const int again = run.mark();
        QVERIFY2(run.sendUntilDone(QStringLiteral("start"), StepLimitMs), qPrintable(run.traceText()));
        const bool stopped = stopWhileRunning(run, StepLimitMs);
        // (The run showed data, so its start command came before the Stop.)
        const int stopLine = stopped ? run.waitFor(QStringLiteral("^control stop$"), StepLimitMs, again) : -1;
        shown = waitUntilStopped(run, StepLimitMs);
        QVERIFY2(showsStopped(shown), qPrintable(shown));
        run.screenshot(name + QStringLiteral("-stopped"));
        const QString csv = run.homeDirectory() + QStringLiteral("/run.csv");
        QVERIFY2(run.sendUntilDone(QStringLiteral("export-csv ") + csv, StepLimitMs), qPrintable(run.traceText()));
        rows = csvLines(csv);
        QVERIFY2(rows.size() > 1 && rows.first().startsWith("Index, "), rows.value(0).constData());
        QVERIFY(stopped ? rows.size() - 1 <= samples : rows.size() - 1 == samples);
        // Nothing starts another run: the graph stays stopped, and no run's start command
        // reaches the instrument after the Stop (or the run's end).
        const int quiet = stopLine >= 0 ? stopLine : run.mark();
        const int later = run.passTimers(500);
        QVERIFY2(later >= quiet, qPrintable(run.traceText()));
        QVERIFY2(run.contents().contains(QLatin1String("Stopped")), qPrintable(run.traceText()));
        const QString start = calibrationRead(family).start;
        if (!start.isEmpty())
            QVERIFY2(run.find(QStringLiteral("^request %1( |$)").arg(start), quiet, later) < 0, qPrintable(run.traceText()));
    }

    // The calibration, which no script sets, was read after the signature and before the first
    // run started, so that every run converts with it.
    const CalibrationRead calibration = calibrationRead(family);
    QStringList reads;
    for (const QString& read : calibration.reads)
        reads << QStringLiteral("^request %1$").arg(read);
    const QVector<int> readLines = run.waitForAll(reads, StepLimitMs, signature + 1);
    QVERIFY2(!readLines.contains(-1), qPrintable(reads.join(QLatin1Char(' ')) + QLatin1Char('\n') + run.traceText()));
    if (!calibration.start.isEmpty() && !readLines.isEmpty()) {
        const int lastRead = *std::max_element(readLines.cbegin(), readLines.cend());
        const int firstStart = run.find(QStringLiteral("^request %1( |$)").arg(calibration.start), signature, lastRead);
        QVERIFY2(firstStart < 0, qPrintable(QStringLiteral("a run started at line %1, before the calibration's read at %2\n")
                                                 .arg(firstStart)
                                                 .arg(lastRead)
                                             + run.traceText()));
    }

    const int done = run.passTimers(0);
    QVERIFY2(done >= 0, qPrintable(run.traceText()));
    QVERIFY2(run.find(QStringLiteral("^dialog "), 0, done) < 0, qPrintable(run.traceText()));
    run.send(QStringLiteral("close"));
    QVERIFY2(run.waitForExit(StepLimitMs), qPrintable(run.traceText()));
    QCOMPARE(run.exitCode(), 0);
    // The cursors of a graph that is empty (before each run's data) leave the console quiet.
    const QString console = run.errorOutput();
    QVERIFY2(!console.contains(QLatin1String("QCPItemTracer")), qPrintable(console));
}

QTEST_MAIN(tst_TarsilProgramScripts)
#include "tst_TarsilProgramScripts.moc"
