// How long the window's thread stops while the update line runs the update check on a large
// manifest, and how long the window's close takes to decide its offer. The online check runs
// against an FTP server of this program's own on loopback, whose manifest is small, holds a file
// name of 15 MiB, or 15 MiB of release notes; the offline check reads the same manifests (with an
// "app" entry offering a newer program, and its 8 MiB package stored) from the data directory. A
// timer in the window's thread ticks every 5 ms; per case the time from the start of the check to
// the line showing its outcome, and the longest gap between two ticks (how long the window would
// not have been drawn nor taken input), beside the CPU time of the whole process. After the
// offline check a click on "Release notes" (when the line offers them; the dialog is closed as
// soon as it shows) and the window's close (PackageInfoWidget::offerUpdate, the question answered
// No) are timed as a whole: each stops the window's thread all along. Each case runs three times;
// the worst of the three is shown.
//
// Then a manifest of many entries: the window closed (the update line destroyed) while the
// online check's worker checksums the stored packages, with a manifest naming the program file
// 1,000 and 3,000 times, and naming 1,000 and 3,000 distinct files (hard links to one package of
// 8 MiB, each read in full); and the start (the package lock taken, with what it finds of its own
// in a data folder without a record) with a manifest naming the program file, or 500 distinct
// files, 500 times, and with a record of 63 MiB.
//
//   bench_update_check [--many-entries-only]
//
// --many-entries-only runs the cases of many entries (the close and the start) alone.
//
// Build with optimisation (Release) before reading the numbers.
#include "BenchCpuTime.h"

#include "TestDialogs.h"
#include "TestFaultyFtpServer.h"
#include "TestProgramFolders.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageInfoWidget.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdaterLauncher.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

const int MiB = 1024 * 1024;
const QString App = QStringLiteral("Tarsil");

struct Case
{
    const char* name;
    QByteArray manifest;
};

struct Figures
{
    double totalMs = 0;
    double longestGapMs = 0;
    double cpuMs = 0;
    double closeMs = 0;
    // The click on "Release notes"; negative when the line offers none.
    double notesMs = -1;
    QString outcome;
};

void clearData()
{
    QDir(PackageAppData(App, QString()).dataDirectory()).removeRecursively();
}

// Runs the update line's check (online or offline) until the line shows its outcome.
Figures runCheck(bool online)
{
    Figures figures;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = qMax(longest, now - lastTick);
        lastTick = now;
    });
    PackageInfoWidget line(online, App, QString(), 9, 2, QStringList());
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&line, &PackageInfoWidget::checkEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    const double cpu = processCpuSeconds();
    clock.start();
    ticker.start();
    line.checkForUpdates();
    if (!ended)
        loop.exec();
    // The tick after the outcome ends the last gap.
    QEventLoop after;
    QTimer::singleShot(10, &after, &QEventLoop::quit);
    after.exec();
    figures.totalMs = clock.nsecsElapsed() / 1e6;
    figures.longestGapMs = longest / 1e6;
    figures.cpuMs = (processCpuSeconds() - cpu) * 1000.0;
    const QString said = line.findChild<QLabel*>()->text();
    figures.outcome = said.isEmpty() ? QStringLiteral("nothing said") : said.left(60);
    if (!online && !line.findChild<QPushButton*>()->isHidden()) {
        // "Release notes" is clicked; the dialog goes as soon as it shows.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        QElapsedTimer click;
        click.start();
        QMetaObject::invokeMethod(&line, "onShowReleaseNotes");
        figures.notesMs = click.nsecsElapsed() / 1e6;
    }
    if (!online) {
        // The window closes: the line decides its offer, and the question is answered No.
        TestDialogs dialogs;
        dialogs.answer = QMessageBox::No;
        QElapsedTimer close;
        close.start();
        line.offerUpdate();
        figures.closeMs = close.nsecsElapsed() / 1e6;
        figures.outcome += dialogs.messages.isEmpty() ? QStringLiteral("; nothing offered") : QStringLiteral("; offered");
    }
    return figures;
}

// Runs a case three times; the worst longest gap (and the slowest close) is kept.
template <typename Prepare>
Figures worstOf(bool online, Prepare prepare)
{
    Figures worst;
    for (int run = 0; run < 3; ++run) {
        prepare();
        const Figures figures = runCheck(online);
        const double close = std::max(worst.closeMs, figures.closeMs);
        const double notes = std::max(worst.notesMs, figures.notesMs);
        if (run == 0 || figures.longestGapMs > worst.longestGapMs)
            worst = figures;
        worst.closeMs = close;
        worst.notesMs = notes;
    }
    return worst;
}

void print(const char* check, const char* manifest, const Figures& figures, bool online)
{
    std::printf("%-8s %-26s %10.0f %14.1f %10.0f %9s %9s  %s\n", check, manifest, figures.totalMs,
                figures.longestGapMs, figures.cpuMs,
                figures.notesMs < 0 ? "-" : qPrintable(QString::number(figures.notesMs, 'f', 2)),
                online ? "-" : qPrintable(QString::number(figures.closeMs, 'f', 2)), qPrintable(figures.outcome));
}

// The data folder holds the program package (8 MiB) and, given linked, a hard link to it per
// entry but the first; the manifest names each entry with the package's checksum.
QByteArray manyEntries(const QByteArray& program, int count, bool distinct)
{
    const PackageAppData data(App, QString());
    QDir().mkpath(data.dataDirectory());
    const QString programPath = data.packagePath(PackageFileEntry(App, true, 0));
    QFile package(programPath);
    if (!package.open(QIODevice::WriteOnly) || package.write(program) != program.size())
        qFatal("cannot store the program package");
    package.close();
    const QByteArray sum = QByteArray::number(bytesCrc32(program));
    QByteArray manifest = "<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"" + sum + "\"/>";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = distinct ? "f" + QByteArray::number(i) : App.toUtf8();
        if (distinct
            && ::link(QFile::encodeName(programPath).constData(),
                      QFile::encodeName(data.dataDirectory() + QLatin1Char('/') + QString::fromUtf8(name) + ".pkg").constData())
                   != 0)
            qFatal("cannot link a package");
        manifest += "<file Name=\"" + name + "\" Checksum=\"" + sum + "\"/>";
    }
    return manifest + "</m>";
}

// Closes the window (destroys the update line) once the online check's worker has checksummed a
// stored package; the time the destruction takes.
double closeDuringCheck(TestFaultyFtpServer& server, const QByteArray& manifest)
{
    server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(manifest));
    static std::atomic<int> checksummed;
    checksummed = 0;
    PackageAppData::setStepHook([](const QString& step) {
        if (step.startsWith(QLatin1String("checksum ")))
            ++checksummed;
    });
    auto* line = new PackageInfoWidget(true, App, QString(), 9, 2, QStringList());
    bool ended = false;
    QObject::connect(line, &PackageInfoWidget::checkEnded, [&ended] { ended = true; });
    line->checkForUpdates();
    QElapsedTimer waited;
    waited.start();
    while (checksummed < 2 && !ended && waited.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer close;
    close.start();
    delete line;
    const double ms = close.nsecsElapsed() / 1e6;
    PackageAppData::setStepHook(PackageAppData::StepHook());
    if (ended)
        std::printf("  (the check had ended before the close)\n");
    return ms;
}

// The package lock taken and given back, as at the start: what the data folder holds of the
// program's is found and put in order.
double startTime()
{
    QElapsedTimer clock;
    clock.start();
    if (!PackageAppData::tryLock())
        qFatal("the lock is held");
    PackageAppData::unlock();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid() || !TestProgramFolders::useFoldersIn(home.path()))
        return 1;
    TestFaultyFtpServer server;
    if (!server.listen())
        return 1;
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    settings.setValue(QLatin1String(PackageServerSettings::ServerUserKey), QStringLiteral("bench"));
    settings.setValue(QLatin1String(PackageServerSettings::ServerPasswordKey), QStringLiteral("bench"));
    // Nothing is started, whatever is answered.
    PackageUpdaterLauncher::install([](const QString&, const QStringList&) { return true; });

    // No program package online, so that a check downloads no more than the device package.
    const QByteArray head = "<m><version Value=\"2\"/>";
    const QByteArray device("device 4/1");
    server.setFile(QStringLiteral("000401.pkg"), device);
    const QByteArray firmware = "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" "
                                "Checksum=\""
                                + QByteArray::number(bytesCrc32(device)) + "\"/>";
    const Case cases[] = {
        {"small manifest", head + firmware + "</m>"},
        {"a file name of 15 MiB", head + "<file Name=\"" + QByteArray(15 * MiB, 'n') + "\" Checksum=\"1\"/></m>"},
        {"15 MiB of release notes",
         head + firmware + "<releasenotes Value=\"" + QByteArray("notes ").repeated(15 * MiB / 6) + "\"/></m>"},
    };
    // Offline: the same manifests offering version 9.3, whose program package of 8 MiB is stored.
    QByteArray program(8 * MiB, '\0');
    for (int i = 0; i < program.size(); ++i)
        program[i] = char((i * 7919) >> 5);
    const QByteArray appEntry = "<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"" + QByteArray::number(bytesCrc32(program))
                            + "\"/>";

    const bool manyEntriesOnly = app.arguments().contains(QStringLiteral("--many-entries-only"));
    if (!manyEntriesOnly)
        std::printf("%-8s %-26s %10s %14s %10s %9s %9s  %s\n", "check", "manifest", "check ms", "longest gap ms", "CPU ms",
                "notes ms", "close ms", "outcome");
    for (const Case& benchCase : cases) {
        if (manyEntriesOnly)
            break;
        const Figures online = worstOf(true, [&] {
            clearData();
            server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(benchCase.manifest));
        });
        print("online", benchCase.name, online, true);
    }
    for (const Case& benchCase : cases) {
        if (manyEntriesOnly)
            break;
        QByteArray stored = benchCase.manifest;
        stored.insert(head.size(), appEntry);
        const Figures offline = worstOf(false, [&] {
            clearData();
            const PackageAppData data(App, QString());
            data.writeManifest(stored);
            QFile package(data.packagePath(PackageFileEntry(App, true, 0)));
            if (!package.open(QIODevice::WriteOnly) || package.write(program) != program.size())
                qFatal("cannot store the program package");
        });
        print("offline", benchCase.name, offline, false);
    }

    std::printf("\n%-60s %10s\n", "window closed during the online check's worker", "close ms");
    for (const int count : {1000, 3000}) {
        for (const bool distinct : {false, true}) {
            clearData();
            const QByteArray manifest = manyEntries(program, count, distinct);
            const double ms = closeDuringCheck(server, manifest);
            std::printf("%-60s %10.1f\n",
                        qPrintable(QStringLiteral("%1 entries, %2").arg(count).arg(distinct ? "distinct files" : "the program file each")),
                        ms);
        }
    }
    std::printf("\n%-60s %10s\n", "start (lock taken), data folder without a record", "start ms");
    for (const bool distinct : {false, true}) {
        clearData();
        const PackageAppData data(App, QString());
        const QByteArray manifest = manyEntries(program, 500, distinct);
        QFile stored(data.manifestPath());
        if (!stored.open(QIODevice::WriteOnly) || stored.write(manifest) != manifest.size())
            qFatal("cannot store the manifest");
        stored.close();
        const double ms = startTime();
        std::printf("%-60s %10.1f\n",
                    qPrintable(QStringLiteral("500 entries, %1").arg(distinct ? "distinct files" : "the program file each")), ms);
    }
    {
        clearData();
        const PackageAppData data(App, QString());
        QDir().mkpath(data.dataDirectory());
        // Lines as the record holds them, of names of 60 characters, 63 MiB in all.
        QByteArray record = "Tarsil package record 2\n";
        const QByteArray stem(48, 'n');
        for (int i = 0; record.size() < 63 * MiB; ++i)
            record += "kept " + stem + QByteArray::number(100000 + i) + ".pkg 1:1\n";
        QFile file(data.dataDirectory() + QStringLiteral("/.package-record"));
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size())
            qFatal("cannot write the record");
        file.close();
        std::printf("%-60s %10.1f\n", "a record of 63 MiB", startTime());
    }
    clearData();
    return 0;
}
