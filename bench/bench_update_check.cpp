// How long the window's thread stops while the online update check takes in a large manifest:
// the check runs against an FTP server of this program's own on loopback, whose manifest is
// small, holds a file name of 15 MiB, or 15 MiB of release notes. A timer in the window's thread
// ticks every 5 ms; per case the time from the start of the check to its result, and the longest
// gap between two ticks (how long the window would not have been drawn nor taken input), beside
// the CPU time of the whole process. As the update line does, the result is then asked whether
// an update is available. Each case runs three times; the longest gap of the three is shown.
//
//   bench_update_check
//
// Build with optimisation (Release) before reading the numbers.
#include "BenchCpuTime.h"

#include "TestFaultyFtpServer.h"
#include "TestProgramFolders.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdateDownloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

const int MiB = 1024 * 1024;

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
    bool ok = false;
    QString message;
};

Figures runCheck(TestFaultyFtpServer& server, const QByteArray& manifest)
{
    QDir(PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory()).removeRecursively();
    server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(manifest));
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
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    QEventLoop loop;
    QObject::connect(&downloader, &PackageUpdateDownloader::checkFinished, &loop,
                     [&](PackageUpdaterResult result) {
                         // As the update line does with the result.
                         PackageAppData(QStringLiteral("Tarsil"), QString()).isUpdateAvailable(result, 9, 2);
                         figures.ok = result.ok;
                         figures.message = result.message.left(80);
                         loop.quit();
                     });
    const double cpu = processCpuSeconds();
    clock.start();
    ticker.start();
    downloader.checkOnline();
    loop.exec();
    // The tick after the result ends the last gap.
    QEventLoop after;
    QTimer::singleShot(10, &after, &QEventLoop::quit);
    after.exec();
    figures.totalMs = clock.nsecsElapsed() / 1e6;
    figures.longestGapMs = longest / 1e6;
    figures.cpuMs = (processCpuSeconds() - cpu) * 1000.0;
    return figures;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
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

    // No program package, so that a check downloads no more than the device package.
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
    std::printf("%-26s %10s %14s %10s  %s\n", "manifest", "check ms", "longest gap ms", "CPU ms", "result");
    for (const Case& benchCase : cases) {
        Figures worst;
        for (int run = 0; run < 3; ++run) {
            const Figures figures = runCheck(server, benchCase.manifest);
            if (run == 0 || figures.longestGapMs > worst.longestGapMs)
                worst = figures;
        }
        std::printf("%-26s %10.0f %14.1f %10.0f  %s\n", benchCase.name, worst.totalMs, worst.longestGapMs, worst.cpuMs,
                    worst.ok ? "ok" : qPrintable(worst.message));
    }
    return 0;
}
