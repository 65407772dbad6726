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
// 8 MiB, each read in full), and naming a file whose stored package is a (sparse) file of 1 TiB,
// the close coming as the worker begins to read it; and the start (the package lock taken, with
// what it finds of its own in a data folder without a record) with a manifest naming the program
// file, or 500 distinct files, 500 times, and with a record of 63 MiB.
//
// Then the close during a repository import of 722 MiB from the settings dialog (six packages of
// up to 128 MiB, over an earlier import of the same names): the dialog is destroyed, as at the
// program's end, at several moments of the import, and the time its destruction takes (the
// import stopping at its next safe point and giving the lock back) is shown with the step the
// import had reached; first the whole import, not closed. And the start (the lock taken and the
// work put in order, as the update line's first check has it done in a worker, and that offline
// check after it) with a
// stored manifest of 8 MiB and a record naming 100 work folders: folders of the user's without
// the program's token, folders that hold their tokens, and a record of the second form (taken
// over, the folders judged by content).
//
// Last, the start in a data folder without a record (an earlier version's manifest, 30,000
// folders of the user's named as unpacks' work folders, and four, or ten, named as imports' with
// a manifest of 15 MiB in each "new"): the update line's offline check, as the window starts it,
// with the longest stop of the window's thread and the time until the check has ended (the
// search done and the record written), and the online check (a device package downloaded)
// likewise; the update line destroyed (the window closed) once the
// search has listed 1,000 folders, the time its destruction takes; and the next start, the
// record written. Then folders of the user's named as imports' work folders, each with a
// "ready" of 13 MiB that reads as one (a line per file it lists), an "aside" and a file in "new":
// the update line destroyed 200 ms after the search has listed 30 such folders (it reads their
// "ready"s then), the time its destruction takes and the time until its worker gives the lock
// back; and, with 8 such folders, the online check
// against a server that is down, then the next start (the record the first one wrote kept, it
// searches nothing).
//
//   bench_update_check [--many-entries-only | --import-and-start-only | --without-a-record-only]
//
// --many-entries-only runs the cases of many entries (the close and the start) alone;
// --import-and-start-only the close during an import and the start with 100 work folders;
// --without-a-record-only the start in a data folder without a record.
//
// Build with optimisation (Release) before reading the numbers.
#include "BenchCpuTime.h"

#include "TestDialogs.h"
#include "TestEarlierDataFolder.h"
#include "TestFaultyFtpServer.h"
#include "TestProgramFolders.h"

#include "app/TarsilSettingsDialog.h"
#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageInfoWidget.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdaterLauncher.h"
#include "update/PackageWorkSteps.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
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

const QString ArchivePassword = QStringLiteral("Bm3kP8vQ2wL7xN5");

// Makes archive (entries not enciphered, which an import takes as well) with entries of the given
// sizes, each of one byte value repeated (fill); a deflated MiB is repeated, so that even an
// archive of 722 MiB is made at once. The entries' CRC-32s.
QList<quint32> makeFilledZip(const QString& archive, const QList<std::pair<QString, qint64>>& entries, int fill)
{
    static const char* const Script = R"(
import struct, sys, zlib
archive, fill, specs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
MIB = 1 << 20
block = bytes([fill]) * MIB
local, central = bytearray(), bytearray()
for spec in specs:
    name, size = spec.rsplit("=", 1)
    whole, rest = divmod(int(size), MIB)
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    unit = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    data = unit * whole + packer.compress(bytes([fill]) * rest) + packer.flush(zlib.Z_FINISH)
    crc = 0
    for _ in range(whole):
        crc = zlib.crc32(block, crc)
    crc = zlib.crc32(bytes([fill]) * rest, crc)
    print(crc)
    encoded, offset = name.encode(), len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), int(size), len(encoded), 0)
    local += encoded + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data), int(size),
                           len(encoded), 0, 0, 0, 0, 0, offset) + encoded
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(specs), len(specs), len(central), len(local), 0)
open(archive, "wb").write(local + central + end)
)";
    QStringList arguments{QStringLiteral("-c"), QString::fromUtf8(Script), archive, QString::number(fill)};
    for (const auto& entry : entries)
        arguments << QStringLiteral("%1=%2").arg(entry.first).arg(entry.second);
    QProcess python;
    python.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                   : QStringLiteral("python3"),
                 arguments);
    QList<quint32> checksums;
    if (!python.waitForFinished(300000) || python.exitCode() != 0)
        qFatal("cannot make the archive");
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            checksums << line.toUInt();
    }
    return checksums;
}

// A repository of 722 MiB in folder: its program package and five file packages (fill tells
// two such repositories apart), and its manifest, compressed as a repository carries it.
QString makeLargeRepository(const QString& folder, int fill)
{
    const qint64 mib = qint64(1) << 20;
    QList<std::pair<QString, qint64>> packages{{QStringLiteral("Tarsil.pkg"), 128 * mib}};
    for (int i = 0; i < 4; ++i)
        packages.append({QStringLiteral("part%1.pkg").arg(i), 128 * mib});
    packages.append({QStringLiteral("part4.pkg"), 82 * mib});
    const QString archive = folder + QStringLiteral("/repository-%1.zip").arg(fill);
    const QList<quint32> sums = makeFilledZip(archive, packages, fill);
    QByteArray manifest = "<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"" + QByteArray::number(fill)
                          + "\" Checksum=\"" + QByteArray::number(sums.at(0)) + "\"/>";
    for (int i = 1; i < packages.size(); ++i)
        manifest += "<file Name=\"part" + QByteArray::number(i - 1) + "\" Checksum=\"" + QByteArray::number(sums.at(i))
                    + "\"/>";
    manifest += "</m>";
    QFile compressed(folder + QStringLiteral("/Tarsil.pkm"));
    if (!compressed.open(QIODevice::WriteOnly | QIODevice::Truncate) || compressed.write(qCompress(manifest)) < 0)
        qFatal("cannot write the manifest");
    compressed.close();
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("Tarsil.pkm")});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        qFatal("cannot add the manifest (Info-ZIP's zip)");
    return archive;
}

struct ImportClose
{
    double ms = 0;
    QString step;
    int minor = 0;
};

// Imports archive through the settings dialog and destroys the dialog (as the program's end
// does) after delayMs: ms is the time its destruction took. With delayMs < 0 the import ends
// first: ms is then the whole import.
ImportClose importAndClose(const QString& archive, int delayMs)
{
    static QMutex mutex;
    static QString lastStep;
    PackageAppData::setStepHook([](const QString& step) {
        const QMutexLocker locker(&mutex);
        lastStep = step;
    });
    TestDialogs dialogs;
    dialogs.fileNames << archive;
    ImportClose figures;
    QElapsedTimer clock;
    auto* dialog = new TarsilSettingsDialog(nullptr, TarsilGlobalSettings());
    dialog->show();
    clock.start();
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Use repository"))
            button->click();
    }
    QEventLoop loop;
    QTimer poll;
    if (delayMs >= 0) {
        QTimer::singleShot(delayMs, &loop, &QEventLoop::quit);
    } else {
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!dialogs.messages.isEmpty())
                loop.quit();
        });
        poll.start(5);
    }
    loop.exec();
    const double whole = clock.nsecsElapsed() / 1e6;
    {
        const QMutexLocker locker(&mutex);
        figures.step = lastStep;
    }
    QElapsedTimer close;
    close.start();
    delete dialog;
    figures.ms = delayMs >= 0 ? close.nsecsElapsed() / 1e6 : whole;
    PackageAppData::setStepHook(PackageAppData::StepHook());
    if (PackageAppData::isLocked() || !PackageAppData::tryLock())
        qFatal("the lock is still held");
    PackageAppData::unlock();
    figures.minor = PackageAppData(App, QString()).storedManifest().minorVersion;
    return figures;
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

// The data folder with a stored manifest of 8 MiB and a record naming 100 work folders (each
// holding "new" and "old"), as how says: "no token" (folders of the user's, the record naming
// them with a token), "tokens" (folders that hold the tokens the record gives), "second form" (a
// record as an earlier version wrote it, naming the folders).
void plantWorkFolders(const QString& how)
{
    clearData();
    const PackageAppData data(App, QString());
    QDir().mkpath(data.dataDirectory());
    // Of file entries with names of 500 characters (so that it reads: within the attributes a
    // manifest may carry), offering version 9.3.
    QByteArray manifest = "<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>";
    for (int i = 0; manifest.size() < 8 * MiB; ++i)
        manifest += "<file Name=\"" + QByteArray::number(i).rightJustified(500, 'f') + "\" Checksum=\"1\"/>";
    manifest += "</m>";
    QFile stored(data.manifestPath());
    if (!stored.open(QIODevice::WriteOnly) || stored.write(manifest) != manifest.size())
        qFatal("cannot store the manifest");
    stored.close();
    const QByteArray identity = QByteArray::number(manifest.size()) + ':'
                                + QByteArray::number(bytesCrc32(manifest), 16).rightJustified(8, '0');
    QByteArray record = how == QLatin1String("second form") ? "Tarsil package record 2\nkept Tarsil.pkm 1:1\n"
                                                            : "Tarsil package record 3\nkept Tarsil.pkm " + identity + '\n';
    for (int i = 0; i < 100; ++i) {
        const QByteArray name = ".import-" + QByteArray::number(100000 + i).right(6);
        const QByteArray token = QByteArray::number(i).rightJustified(32, '0');
        const QString folder = data.dataDirectory() + QLatin1Char('/') + QString::fromLatin1(name);
        QDir().mkpath(folder + QStringLiteral("/new"));
        QDir().mkpath(folder + QStringLiteral("/old"));
        if (how == QLatin1String("tokens")) {
            QFile file(folder + QStringLiteral("/token"));
            if (!file.open(QIODevice::WriteOnly) || file.write(token) != token.size())
                qFatal("cannot write a token");
        }
        record += "work " + name + (how == QLatin1String("second form") ? QByteArray() : ' ' + token) + '\n';
    }
    QFile file(data.dataDirectory() + QLatin1Char('/') + QStringLiteral(".package-record"));
    if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size())
        qFatal("cannot write the record");
    file.close();
    // What earlier cases wrote (an import's gigabyte) is on the disk before the start is timed.
    ::sync();
}

void closeDuringImport()
{
    QTemporaryDir work;
    std::printf("\n%-60s %10s  %s\n", "window closed during an import of 722 MiB", "close ms", "step reached, then");
    const QString oldArchive = makeLargeRepository(work.path(), 1);
    const QString newArchive = makeLargeRepository(work.path(), 2);
    const auto prepare = [&] {
        clearData();
        if (!PackageAppData(App, QString()).extractRepository(oldArchive))
            qFatal("the import failed");
    };
    prepare();
    const ImportClose whole = importAndClose(newArchive, -1);
    std::printf("%-60s %10.0f  %s\n", "not closed: the whole import", whole.ms,
                whole.minor == 2 ? "new content" : "old content");
    double longest = 0;
    for (const double share : {0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 0.97}) {
        prepare();
        const int delay = int(whole.ms * share);
        const ImportClose closed = importAndClose(newArchive, delay);
        longest = std::max(longest, closed.ms);
        std::printf("%-60s %10.1f  %s; %s\n", qPrintable(QStringLiteral("closed after %1 ms").arg(delay)), closed.ms,
                    qPrintable(closed.step), closed.minor == 2 ? "new content" : closed.minor == 1 ? "old content" : "?");
    }
    std::printf("%-60s %10.1f\n", "longest close", longest);
    clearData();
}

void startWithWorkFolders()
{

    std::printf("\n%-60s %10s %10s\n", "start, 8 MiB manifest, record naming 100 work folders", "lock ms", "line ms");
    for (const QString& how : {QStringLiteral("no token"), QStringLiteral("tokens"), QStringLiteral("second form")}) {
        plantWorkFolders(how);
        QElapsedTimer clock;
        clock.start();
        PackageAppData(App, QString()).recoverInterruptedWork();
        const double lockMs = clock.nsecsElapsed() / 1e6;
        // The window shows; its update line reads the stored manifest in a worker.
        const Figures line = runCheck(false);
        std::printf("%-60s %10.1f %10.1f  (longest gap %.1f ms; %s)\n", qPrintable(how), lockMs, line.totalMs,
                    line.longestGapMs, qPrintable(line.outcome));
    }
    clearData();
}

// A data folder without a record: a manifest of an earlier version, 30,000 folders of the user's
// named as unpacks' (each with a file), and imports folders named as imports' with a manifest of
// 15 MiB of the user's in "new".
void plantWithoutARecord(int imports)
{
    using namespace TestEarlierDataFolder;
    clearData();
    const QByteArray root = QFile::encodeName(PackageAppData(App, QString()).dataDirectory()) + '/';
    QDir().mkpath(QFile::decodeName(root));
    bool ok = plant(root + "Tarsil.pkm", "<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>");
    for (int i = 0; i < 30000 && ok; ++i) {
        const QByteArray folder = root + ".unpack-" + sixLetters(i);
        ok = plant(folder + "/notes.txt", "note " + QByteArray::number(i), folder);
    }
    static const QByteArray large = largeManifest(15 * MiB);
    for (int i = 0; i < imports && ok; ++i) {
        const QByteArray folder = root + ".import-" + sixLetters(40000 + i);
        ok = ::mkdir(folder.constData(), 0755) == 0 && plant(folder + "/new/Tarsil.pkm", large, folder + "/new");
    }
    if (!ok)
        qFatal("cannot plant the data folder");
    ::sync();
}

bool recordWritten()
{
    return QFile::exists(PackageAppData(App, QString()).dataDirectory() + QStringLiteral("/.package-record"));
}

// A data folder without a record: a manifest of an earlier version, and imports folders of the
// user's named as imports' work folders, each with a file in "new", an "aside" and (hard links
// to one file) a "ready" of 13 MiB listing a file per line.
void plantLargeReadys(int imports)
{
    using namespace TestEarlierDataFolder;
    clearData();
    const QByteArray root = QFile::encodeName(PackageAppData(App, QString()).dataDirectory()) + '/';
    QDir().mkpath(QFile::decodeName(root));
    bool ok = plant(root + "Tarsil.pkm", "<m><version Value=\"2\"/></m>");
    QByteArray lines;
    int count = 0;
    for (; lines.size() < 13 * MiB; ++count)
        lines += "1 1 f" + QByteArray::number(count) + ".pkg\n";
    const QByteArray ready = root + "ready";
    ok = ok && plant(ready, QByteArray::number(count) + '\n' + lines);
    for (int i = 0; i < imports && ok; ++i) {
        const QByteArray folder = root + ".import-" + sixLetters(50000 + i);
        ok = ::mkdir(folder.constData(), 0755) == 0 && plant(folder + "/new/notes.pkg", "my notes", folder + "/new")
             && ::link(ready.constData(), (folder + "/ready").constData()) == 0 && plant(folder + "/aside", QByteArray());
    }
    ok = ok && ::unlink(ready.constData()) == 0;
    if (!ok)
        qFatal("cannot plant the data folder");
    ::sync();
}

// The update line's offline check, destroyed (the window closed) delayMs after the search has
// reached what reached says (asked of each listing, in the worker's thread): the time its
// destruction takes. *at gets how long into the check it came, *ended whether the check had ended before,
// *released how long after the close the worker gave the lock back.
double closeDuringTheSearch(const std::function<bool(const QString& listing)>& reached, int delayMs, double* at,
                            bool* ended, double* released)
{
    static std::atomic<bool> there;
    there = false;
    PackageWorkSteps::setFaultHook([reached](const QString& call) {
        if (call.startsWith(QLatin1String("list ")) && reached(call.mid(5)))
            there = true;
        return 0;
    });
    auto* line = new PackageInfoWidget(false, App, QString(), 9, 2, QStringList());
    *ended = false;
    QObject::connect(line, &PackageInfoWidget::checkEnded, [ended] { *ended = true; });
    QElapsedTimer clock;
    clock.start();
    line->checkForUpdates();
    while (!there && !*ended && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer delay;
    delay.start();
    while (!*ended && delay.elapsed() < delayMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    *at = clock.nsecsElapsed() / 1e6;
    QElapsedTimer close;
    close.start();
    {
        TestDialogs dialogs;
        dialogs.answer = QMessageBox::No;
        line->offerUpdate();
    }
    delete line;
    const double closeMs = close.nsecsElapsed() / 1e6;
    // The worker, stopped, gives the lock back.
    while (PackageAppData::isLocked() && close.elapsed() < 600000)
        QThread::msleep(1);
    *released = close.nsecsElapsed() / 1e6;
    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    return closeMs;
}

void startWithLargeReadys(TestFaultyFtpServer& server)
{
    std::printf("\n%-60s %10s %10s\n", "start, folders with a ready of 13 MiB", "check ms", "close ms");
    plantLargeReadys(30);
    const QString imports = PackageAppData(App, QString()).dataDirectory() + QStringLiteral("/.import-");
    double at = 0;
    double released = 0;
    bool ended = false;
    // Once each folder and its "new" are listed, the search reads their "ready"s.
    static std::atomic<int> listed;
    listed = 0;
    const double closeMs = closeDuringTheSearch(
        [imports](const QString& folder) { return folder.startsWith(imports) && ++listed >= 2 * 30; }, 200, &at,
        &ended, &released);
    std::printf("%-60s %10s %10.1f  (closed %.0f ms into the check%s; the lock given back %.1f ms after; %s)\n",
                "30 folders, closed during the search", "-", closeMs, at, ended ? ", which had ended" : "", released,
                recordWritten() ? "record written" : "no record");
    // The search alone, as the lock's recovery makes it.
    plantLargeReadys(8);
    const double searched = startTime();
    std::printf("%-60s %10.0f %10s  (%s)\n", "8 folders, the search alone", searched, "-",
                recordWritten() ? "record written" : "no record");
    // The online check with the server down: a port that was free a moment ago.
    plantLargeReadys(8);
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        qFatal("no free port");
    const quint16 port = closed.serverPort();
    closed.close();
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey), QStringLiteral("127.0.0.1:%1").arg(port));
    const Figures down = runCheck(true);
    std::printf("%-60s %10.0f %10s  (%s; %s)\n", "8 folders, online, the server down", down.totalMs, "-",
                qPrintable(down.outcome), recordWritten() ? "record written" : "no record");
    for (int next = 1; next <= 2; ++next) {
        const Figures again = runCheck(true);
        std::printf("%-60s %10.0f %10s  (%s)\n", qPrintable(QStringLiteral("  start %1 after it, the server down").arg(next + 1)),
                    again.totalMs, "-", recordWritten() ? "record written" : "no record");
    }
    settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    clearData();
}

void startWithoutARecord(TestFaultyFtpServer& server, const QByteArray& online)
{
    std::printf("\n%-60s %10s %14s %10s\n", "start, data folder without a record", "check ms", "longest gap ms",
                "close ms");
    server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(online));
    for (const int imports : {4, 10}) {
        const QString what = QStringLiteral("30,000 unpack folders, %1 manifests of 15 MiB").arg(imports);
        // The update line's check as the window starts it, to its end.
        plantWithoutARecord(imports);
        const Figures whole = runCheck(false);
        std::printf("%-60s %10.0f %14.1f %10s  (%s)\n", qPrintable(what), whole.totalMs, whole.longestGapMs, "-",
                    recordWritten() ? "record written" : "no record");
        // The online check, which downloads a device package.
        plantWithoutARecord(imports);
        const Figures onlineCheck = runCheck(true);
        std::printf("%-60s %10.0f %14.1f %10s  (%s; %s)\n", "  online", onlineCheck.totalMs, onlineCheck.longestGapMs, "-",
                    qPrintable(onlineCheck.outcome), recordWritten() ? "record written" : "no record");
        // The next start.
        const Figures next = runCheck(false);
        std::printf("%-60s %10.0f %14.1f %10s\n", "  the next start", next.totalMs, next.longestGapMs, "-");
        // The window closed once the search has listed 1,000 folders.
        plantWithoutARecord(imports);
        static std::atomic<int> listed;
        listed = 0;
        double at = 0;
        double released = 0;
        bool ended = false;
        const double closeMs =
            closeDuringTheSearch([](const QString&) { return ++listed >= 1000; }, 0, &at, &ended, &released);
        std::printf("%-60s %10s %14s %10.1f  (closed %.0f ms into the check%s; the lock given back %.1f ms after; %s)\n",
                    "  closed during the search", "-", "-", closeMs, at, ended ? ", which had ended" : "", released,
                    recordWritten() ? "record written" : "no record");
    }
    clearData();
}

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
        program[i] = char((quint32(i) * 7919u) >> 5);
    const QByteArray appEntry = "<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"" + QByteArray::number(bytesCrc32(program))
                            + "\"/>";

    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), ArchivePassword);
    if (app.arguments().contains(QStringLiteral("--without-a-record-only"))) {
        startWithoutARecord(server, head + firmware + "</m>");
        startWithLargeReadys(server);
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--import-and-start-only"))) {
        closeDuringImport();
        startWithWorkFolders();
        return 0;
    }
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
    {
        // The close comes as the worker begins to read a stored package of 1 TiB, the second file
        // it checksums.
        clearData();
        const PackageAppData data(App, QString());
        QDir().mkpath(data.dataDirectory());
        QFile small(data.dataDirectory() + QStringLiteral("/small.pkg"));
        QFile huge(data.dataDirectory() + QStringLiteral("/huge.pkg"));
        if (!small.open(QIODevice::WriteOnly) || small.write("small") != 5 || !huge.open(QIODevice::WriteOnly)
            || !huge.resize(qint64(1) << 40))
            qFatal("cannot store the packages");
        small.close();
        huge.close();
        const double ms = closeDuringCheck(server, "<m><version Value=\"2\"/><file Name=\"small\" Checksum=\"1\"/>"
                                                   "<file Name=\"huge\" Checksum=\"1\"/></m>");
        std::printf("%-60s %10.1f\n", "a stored package of 1 TiB being read", ms);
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
    closeDuringImport();
    startWithWorkFolders();
    startWithoutARecord(server, head + firmware + "</m>");
    return 0;
}
