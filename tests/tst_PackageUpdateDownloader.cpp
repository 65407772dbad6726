// The online and offline update checks against a real FTP server on loopback (pyftpdlib, with a
// user and a password): the manifest, device and file packages with their order, progress texts
// and checksums, the staging folder, the lock, failures and what their messages leave out.
// A misbehaving server of the test's own (silent, stalling, dropping, oversized, dripping) checks
// the time-out, the minimum rate and the size bounds, and with a disk of the test's own the
// bounds of all that one manifest brings, and of the data folder over checks of a server that
// renames its packages. Links and FIFOs planted in place of stored files are replaced, never
// followed nor waited on. A data folder that leads (a link, a bind mount) to a folder of the
// user's files: files of theirs under names a manifest gives are never replaced nor removed,
// and one that leads to the home folder is refused. The downloaded manifest, and the stored one
// of the offline check, are read off the window's thread.

#include "TestProgramFolders.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdateDownloader.h"

#include "TestFaultyFtpServer.h"
#include "TestFifoGuard.h"
#include "TestFtpServer.h"
#include "TestEarlierDataFolder.h"
#include "TestSharedDataFolder.h"
#include "TestWait.h"

#include "update/PackageDataRecord.h"
#include "update/PackageWorkSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define TARSIL_LSAN 1
#endif

namespace {

// What a refusal tells the user to do.
const QString MoveAdvice = QStringLiteral(
    " Move it out of that folder, or make the update data folder a folder that holds only Tarsil's files.");
const QString OwnFolderAdvice = QStringLiteral(" Make the update data folder a folder that holds only Tarsil's files.");

const QString User = QStringLiteral("tarsiltest");
const QString ServerPassword = QStringLiteral("Pw-4821-secret");
const QString ArchivePassword = QStringLiteral("Hq3vM8rT1xK6pZ2");
const QString Visit = QStringLiteral(" Check for updates online or visit www.orvane.com.");
// The bound in all of the checks on a small disk.
const qint64 Bound = 256 * 1024;
// The download time-out against the misbehaving server: what stalls is given up after it, while
// the files it serves well must come within it (and at 1 KiB/s over each stretch of it), also on
// a loaded machine.
const int FaultyServerTimeoutSeconds = 10;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The files of the folder, hidden ones included, but the record of the program's files.
QStringList entries(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeOne(PackageDataRecord::FileName);
    names.sort();
    return names;
}

void setServer(const QString& host, const QString& user, const QString& password)
{
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey), host);
    settings.setValue(QLatin1String(PackageServerSettings::ServerUserKey), user);
    settings.setValue(QLatin1String(PackageServerSettings::ServerPasswordKey), password);
}

// Points the update server at a port of this machine that was free a moment ago: the connection
// is refused. False when no port could be had.
bool setServerDown()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        return false;
    const quint16 port = closed.serverPort();
    closed.close();
    setServer(QStringLiteral("127.0.0.1:%1").arg(port), User, ServerPassword);
    return true;
}

// Puts into the data folder what an earlier version left there, without a record: its manifest,
// naming the helper's package, and that package. Returns the package's bytes.
QByteArray plantEarlierHelper(const QString& data)
{
    const QByteArray helper("the earlier version's helper");
    const bool ok = writeFile(data + QStringLiteral("/Tarsil.pkm"),
                              QStringLiteral("<m><version Value=\"2\"/><file Name=\"helper.bin\" Checksum=\"%1\"/></m>")
                                  .arg(bytesCrc32(helper))
                                  .toUtf8())
                    && writeFile(data + QStringLiteral("/helper.bin.pkg"), helper);
    return ok ? helper : QByteArray();
}

// The update check on a disk of the test's own size, with a bound in all of its own.
class SmallDiskDownloader : public PackageUpdateDownloader
{
public:
    SmallDiskDownloader(qint64 available, qint64 bound)
        : PackageUpdateDownloader(QStringLiteral("Tarsil"), QString(), QStringList()), m_available(available),
          m_bound(bound)
    {
    }

protected:
    qint64 availableBytes() const override { return m_available; }
    qint64 updateBound() const override { return m_bound; }

private:
    qint64 m_available;
    qint64 m_bound;
};

// A package of random bytes, which no archive makes smaller.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// The bytes of every file in the folder and below it.
qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

struct Check
{
    bool finished = false;
    PackageUpdaterResult result;
    QStringList progress;
};

} // namespace

class tst_PackageUpdateDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fullCheck();
    void everythingStored();
    void restoredDataFolder_data();
    void restoredDataFolder();
    void stagingFolder_data();
    void stagingFolder();
    void lockHeld();
    void failures_data();
    void failures();
    void abortDuringFilePackage();
    void misbehavingServer_data();
    void misbehavingServer();
    void boundsInAll_data();
    void boundsInAll();
    void boundAcrossChecks_data();
    void boundAcrossChecks();
    void plantedStoredFiles_data();
    void plantedStoredFiles();
    void offline_data();
    void offline();
    void linkedDataFolder();
    void userFilesUnderPackageNames_data();
    void userFilesUnderPackageNames();
    void dataFolderLeadingToTheHomeFolder_data();
    void dataFolderLeadingToTheHomeFolder();
    void longFileNameQuotedShort();
    void manifestReadOffTheWindowsThread_data();
    void manifestReadOffTheWindowsThread();
    void closedWhileTheWorkerChecksums();
    void fullDiskDuringCheck_data();
    void fullDiskDuringCheck();
    void searchOffTheWindowsThread_data();
    void searchOffTheWindowsThread();
    void unreadableFolderDuringACheck();
    void recordKeptWhenTheServerFails_data();
    void recordKeptWhenTheServerFails();

private:
    QString dataDirectory() const { return PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory(); }
    QString serverFolder(bool staging = false) const
    {
        return m_root + (staging ? QStringLiteral("/staging/win32/") : QStringLiteral("/downloads/win32/"));
    }
    // Puts a manifest (compressed) with the application, one more file and two device packages
    // into the server folder, with their packages; returns the plain manifest.
    QByteArray publish(bool staging = false, const QByteArray& helper = QByteArray(4000, 'h'));
    // Zips a file of the given name and bytes with the archive password; the archive's bytes.
    QByteArray zipped(const QString& name, const QByteArray& bytes);
    // Runs a check to its end.
    void run(PackageUpdateDownloader& downloader, Check& check, bool online = true, int timeout = TestWait::LimitMs);
    // Runs a check that aborts a download to its end. Qt's FTP access keeps the connection of an
    // aborted download waiting for the server's last word and never frees it; what this check
    // allocates is not counted as a leak.
    void runAborting(PackageUpdateDownloader& downloader, Check& check, int timeout = TestWait::LimitMs);
    // Starts a misbehaving server offering a manifest with the given further entries, the file
    // package "helper.bin" (its bytes and archive) and the device package 4/1.
    bool serveHelperAndDevice(TestFaultyFtpServer& server, const QString& entries, const QByteArray& helper,
                              const QByteArray& archive, const QByteArray& device);

    QTemporaryDir m_home;
    QString m_root;
    std::unique_ptr<TestFtpServer> m_server;
    QByteArray m_program;
    QByteArray m_helper;
};

void tst_PackageUpdateDownloader::initTestCase()
{
    QVERIFY(m_home.isValid());
    if (!TestFtpServer::available())
        QSKIP("python3-pyftpdlib is not installed (tools/deps.sh installs it)");
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    qRegisterMetaType<PackageUpdaterResult>();

    m_root = m_home.path() + QStringLiteral("/ftp");
    QVERIFY(QDir().mkpath(serverFolder()));
    QVERIFY(QDir().mkpath(serverFolder(true)));
    m_server.reset(new TestFtpServer(m_root, User, ServerPassword));
    QVERIFY(m_server->start());
    setServer(QStringLiteral("127.0.0.1:%1").arg(m_server->port()), User, ServerPassword);
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), ArchivePassword);
}

void tst_PackageUpdateDownloader::init()
{
    // A data folder a test made a link, or mounted another folder on, goes back to being a
    // folder of its own.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    TestSharedDataFolder::release(data);
    QVERIFY(!QFileInfo(data).isSymLink());
    QDir(dataDirectory()).removeRecursively();
    QDir(m_root + QStringLiteral("/downloads")).removeRecursively();
    QDir(m_root + QStringLiteral("/staging")).removeRecursively();
    QVERIFY(QDir().mkpath(serverFolder()));
    QVERIFY(QDir().mkpath(serverFolder(true)));
    m_server->retrieved(); // reads what was logged so far
}

void tst_PackageUpdateDownloader::cleanup()
{
    // The network access ends its FTP connections through deferred deletes and queued calls
    // (and timers of its own).
    QVERIFY(TestWait::passTimers(100));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PackageAppData::unlock();
    PackageAppData::setStepHook(PackageAppData::StepHook());
    TestSharedDataFolder::release(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    setServer(QStringLiteral("127.0.0.1:%1").arg(m_server->port()), User, ServerPassword);
    // Also when a row that set its own time-out failed before it removed it.
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil")).remove(QLatin1String(PackageServerSettings::DownloadTimeoutKey));
}

QByteArray tst_PackageUpdateDownloader::publish(bool staging, const QByteArray& helper)
{
    const QString folder = serverFolder(staging);
    m_program = QByteArray("#!program ") + (staging ? "staging" : "release");
    m_helper = helper;
    const QByteArray device4("device 4/1"), device125("device 125/3");
    writeFile(folder + QStringLiteral("000401.pkg"), device4);
    writeFile(folder + QStringLiteral("012503.pkg"), device125);
    // The archives hold the files under their installed names.
    const QString work = m_home.path() + QStringLiteral("/pkz");
    QDir(work).removeRecursively();
    writeFile(work + QStringLiteral("/Tarsil") + PackageFileEntry::executableSuffix(), m_program);
    writeFile(work + QStringLiteral("/helper.bin"), m_helper);
    for (const QString& name : {QStringLiteral("Tarsil") + PackageFileEntry::executableSuffix(), QStringLiteral("helper.bin")}) {
        QProcess zip;
        zip.setWorkingDirectory(work);
        const QString archive = folder + QFileInfo(name).completeBaseName() + (name.startsWith(QLatin1String("helper")) ? QStringLiteral(".bin.pkz") : QStringLiteral(".pkz"));
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), ArchivePassword, archive, name});
        zip.waitForFinished(60000);
    }
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"%1\"/>"
                       "<file Name=\"helper.bin\" Checksum=\"%2\"/><releasenotes Value=\"notes\"/>"
                       "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" Checksum=\"%3\"/>"
                       "<firmware DeviceID=\"125\" DeviceVersion=\"3\" MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"%4\"/>"
                       "</m>")
            .arg(bytesCrc32(m_program))
            .arg(bytesCrc32(m_helper))
            .arg(bytesCrc32(device4))
            .arg(bytesCrc32(device125))
            .toUtf8();
    writeFile(folder + QStringLiteral("Tarsil.pkm"), qCompress(manifest));
    return manifest;
}

QByteArray tst_PackageUpdateDownloader::zipped(const QString& name, const QByteArray& bytes)
{
    const QString work = m_home.path() + QStringLiteral("/pkz");
    QDir(work).removeRecursively();
    if (!writeFile(work + QLatin1Char('/') + name, bytes))
        return QByteArray();
    QProcess zip;
    zip.setWorkingDirectory(work);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), ArchivePassword,
                                      QStringLiteral("archive.pkz"), name});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        return QByteArray();
    return readFile(work + QStringLiteral("/archive.pkz"));
}

bool tst_PackageUpdateDownloader::serveHelperAndDevice(TestFaultyFtpServer& server, const QString& entries,
                                                       const QByteArray& helper, const QByteArray& archive,
                                                       const QByteArray& device)
{
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/>%1<file Name=\"helper.bin\" Checksum=\"%2\"/>"
                       "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" "
                       "Checksum=\"%3\"/></m>")
            .arg(entries)
            .arg(bytesCrc32(helper))
            .arg(bytesCrc32(device))
            .toUtf8();
    if (!server.listen())
        return false;
    server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(manifest));
    server.setFile(QStringLiteral("000401.pkg"), device);
    server.setFile(QStringLiteral("helper.bin.pkz"), archive);
    return true;
}

void tst_PackageUpdateDownloader::runAborting(PackageUpdateDownloader& downloader, Check& check, int timeout)
{
#ifdef TARSIL_LSAN
    __lsan_disable();
#endif
    run(downloader, check, true, timeout);
#ifdef TARSIL_LSAN
    __lsan_enable();
#endif
}

void tst_PackageUpdateDownloader::run(PackageUpdateDownloader& downloader, Check& check, bool online, int timeout)
{
    connect(&downloader, &PackageUpdateDownloader::checkFinished, &downloader,
            [&check](PackageUpdaterResult result) {
                QVERIFY(!check.finished); // once per check
                check.finished = true;
                check.result = result;
            });
    connect(&downloader, &PackageUpdateDownloader::checkProgress, &downloader,
            [&check](const QString& text, int percent) {
                check.progress << QStringLiteral("%1 %2").arg(text).arg(percent);
            });
    if (online)
        downloader.checkOnline();
    else
        downloader.checkOffline();
    QTRY_VERIFY_WITH_TIMEOUT(check.finished, timeout);
    QVERIFY(!downloader.isRunning());
}

void tst_PackageUpdateDownloader::fullCheck()
{
    const QByteArray manifest = publish();
    // (The server serves every row: what the rows before fetched is left out.)
    const int before = m_server->retrieved().size();
    const int refusedBefore = m_server->refusedLogins();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);

    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QCOMPARE(check.result.majorVersion, 9);
    QCOMPARE(check.result.minorVersion, 3);
    QCOMPARE(check.result.firmware.size(), 2);
    // The manifest is kept plain; each package under its name, no archive left.
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkm")), manifest);
    QCOMPARE(entries(dataDirectory()), (QStringList{"000401.pkg", "012503.pkg", "Tarsil.pkg", "Tarsil.pkm",
                                                    "helper.bin.pkg"}));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkg")), m_program);
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/helper.bin.pkg")), m_helper);
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/000401.pkg")), QByteArray("device 4/1"));

    // The manifest, the device packages (in either order), then the file packages from the last.
    const QStringList retrieved = m_server->retrieved().mid(before);
    QCOMPARE(retrieved.size(), 5);
    QCOMPARE(retrieved.at(0), QStringLiteral("/downloads/win32/Tarsil.pkm"));
    QCOMPARE(QSet<QString>(retrieved.begin() + 1, retrieved.begin() + 3),
             (QSet<QString>{"/downloads/win32/000401.pkg", "/downloads/win32/012503.pkg"}));
    QCOMPARE(retrieved.mid(3), (QStringList{"/downloads/win32/helper.bin.pkz", "/downloads/win32/Tarsil.pkz"}));
    // The configured user logged in.
    QCOMPARE(m_server->refusedLogins(), refusedBefore);

    // Progress: the step texts in order, percentages within 0..100.
    QStringList steps;
    for (const QString& line : qAsConst(check.progress)) {
        const int space = line.lastIndexOf(QLatin1Char(' '));
        const int percent = line.mid(space + 1).toInt();
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(line));
        const QString step = line.left(space);
        if (steps.isEmpty() || steps.last() != step)
            steps << step;
    }
    QCOMPARE(steps, (QStringList{"Downloading update manifest", "Downloading device packages",
                                 "Downloading file package helper.bin.pkz", "Downloading file package Tarsil.pkz"}));

    // The lock was given back.
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(PackageAppData::tryLock());
}

void tst_PackageUpdateDownloader::everythingStored()
{
    publish();
    {
        PackageUpdateDownloader first(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(first, check);
        QVERIFY(check.result.ok);
    }
    m_server->retrieved();
    const int before = m_server->retrieved().size();
    // A stored package that the manifest gives another checksum is fetched again; the rest only
    // once. (One that differs from what the program stored is the user's: see
    // restoredDataFolder.)
    const QByteArray helper(4000, 'H');
    publish(false, helper);
    PackageUpdateDownloader second(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(second, check);
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QCOMPARE(m_server->retrieved().mid(before),
             (QStringList{"/downloads/win32/Tarsil.pkm", "/downloads/win32/helper.bin.pkz"}));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/helper.bin.pkg")), helper);
}

void tst_PackageUpdateDownloader::restoredDataFolder_data()
{
    // How the data folder came back: restored from a tar archive, copied back with cp -r; or the
    // user wrote over a device package (its size and time kept).
    QTest::addColumn<QString>("how");

    QTest::newRow("tar") << "tar";
    QTest::newRow("cp -r") << "cp -r";
    QTest::newRow("a device package written over") << "written over";
}

// A data folder backed up and restored (GNU tar keeps the files' times to the second, a copy with
// cp -r gives them the time of the copy, each file is another inode): what the program stored
// there is still the program's by its content, and the next check replaces it as before. A file
// the user wrote over is of another content, whatever its time: the user's, named in the
// refusal, and it stays.
void tst_PackageUpdateDownloader::restoredDataFolder()
{
    QFETCH(QString, how);
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
        QSKIP("tar is not installed");

    publish();
    {
        PackageUpdateDownloader first(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(first, check);
        QVERIFY2(check.result.ok, qPrintable(check.result.message));
    }
    const QString data = dataDirectory();
    const QString damaged = data + QStringLiteral("/012503.pkg");
    QProcess process;
    process.setWorkingDirectory(QFileInfo(data).path());
    if (how == QLatin1String("tar")) {
        const QString backup = m_home.path() + QStringLiteral("/backup.tar");
        process.start(QStringLiteral("tar"), {QStringLiteral("-cf"), backup, QFileInfo(data).fileName()});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
        QVERIFY(QDir(data).removeRecursively());
        process.start(QStringLiteral("tar"), {QStringLiteral("-xf"), backup});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
    } else if (how == QLatin1String("cp -r")) {
        const QString copy = m_home.path() + QStringLiteral("/copy");
        QDir(copy).removeRecursively();
        process.start(QStringLiteral("cp"), {QStringLiteral("-r"), data, copy});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
        QVERIFY(QDir(data).removeRecursively());
        process.start(QStringLiteral("cp"), {QStringLiteral("-r"), copy, data});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
    } else {
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(damaged).constData(), &status), 0);
        QVERIFY(writeFile(damaged, "DEVICE 125/3"));
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(damaged).constData(), times, 0), 0);
    }

    // The server has a new helper and a new device package 125/3.
    const QByteArray helper(4000, 'H');
    publish(false, helper);
    const QByteArray device("device 125/3, new");
    QVERIFY(writeFile(serverFolder() + QStringLiteral("012503.pkg"), device));
    QByteArray manifest = qUncompress(readFile(serverFolder() + QStringLiteral("Tarsil.pkm")));
    manifest.replace(QByteArray::number(bytesCrc32("device 125/3")), QByteArray::number(bytesCrc32(device)));
    QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(manifest)));
    const int before = m_server->retrieved().size();
    PackageUpdateDownloader second(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(second, check);
    if (how == QLatin1String("written over")) {
        QCOMPARE(check.result.message,
                 (QStringLiteral("The update data folder %1 holds 012503.pkg, which Tarsil did not write: nothing was "
                                 "downloaded.")
                  + MoveAdvice)
                     .arg(data));
        QCOMPARE(readFile(damaged), QByteArray("DEVICE 125/3"));
        return;
    }
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QCOMPARE(m_server->retrieved().mid(before), (QStringList{"/downloads/win32/Tarsil.pkm", "/downloads/win32/012503.pkg",
                                                             "/downloads/win32/helper.bin.pkz"}));
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), manifest);
    QCOMPARE(readFile(data + QStringLiteral("/helper.bin.pkg")), helper);
    QCOMPARE(readFile(damaged), device);
}

void tst_PackageUpdateDownloader::stagingFolder_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");

    QTest::newRow("release") << QStringList{"Tarsil", "-dev"} << "/downloads/win32/";
    QTest::newRow("staging") << QStringList{"Tarsil", "--update-staging"} << "/staging/win32/";
    QTest::newRow("other letter case") << QStringList{"Tarsil", "--Update-Staging"} << "/downloads/win32/";
}

void tst_PackageUpdateDownloader::stagingFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);

    publish(false);
    publish(true);
    const int before = m_server->retrieved().size();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), arguments);
    Check check;
    run(downloader, check);
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    const QStringList retrieved = m_server->retrieved().mid(before);
    QVERIFY(!retrieved.isEmpty());
    for (const QString& path : retrieved)
        QVERIFY2(path.startsWith(folder), qPrintable(path));
}

void tst_PackageUpdateDownloader::lockHeld()
{
    publish();
    QVERIFY(PackageAppData::tryLock());
    const int before = m_server->retrieved().size();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    QSignalSpy finished(&downloader, &PackageUpdateDownloader::checkFinished);
    downloader.checkOnline();
    // Refused at once, before any download.
    QCOMPARE(finished.count(), 1);
    const PackageUpdaterResult result = finished.at(0).at(0).value<PackageUpdaterResult>();
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("Update packages are currently in use."));
    QVERIFY(!downloader.isRunning());
    // Nor does one start later.
    QVERIFY(TestWait::passTimers(200));
    QVERIFY(!downloader.isRunning());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_server->retrieved().size(), before);
    // The holder keeps its lock.
    QVERIFY(PackageAppData::isLocked());
}

void tst_PackageUpdateDownloader::failures_data()
{
    QTest::addColumn<QString>("situation");
    // The message, or "*" for the server's or the reader's own text.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("manifest not compressed") << "plain manifest" << "*" << QStringList();
    QTest::newRow("manifest missing on the server") << "no manifest" << "*" << QStringList();
    QTest::newRow("device package missing on the server") << "no device package" << "*" << QStringList{"Tarsil.pkm"};
    // Both differ: the first fetched (in no fixed order) fails the check.
    QTest::newRow("device package differs from the manifest")
        << "bad device package" << "Device package %1 does not match the manifest." << QStringList{"Tarsil.pkm"};
    QTest::newRow("file package differs from the manifest")
        << "bad file package" << "File package helper.bin.pkz does not match the manifest."
        << QStringList{"000401.pkg", "012503.pkg", "Tarsil.pkm"};
    QTest::newRow("wrong password") << "wrong password" << "*" << QStringList();
    QTest::newRow("no server") << "no server" << "*" << QStringList();
}

void tst_PackageUpdateDownloader::failures()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QStringList, stored);

    const QByteArray manifest = publish();
    if (situation == QLatin1String("plain manifest"))
        QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), manifest));
    if (situation == QLatin1String("no manifest"))
        QVERIFY(QFile::remove(serverFolder() + QStringLiteral("Tarsil.pkm")));
    if (situation == QLatin1String("no device package")) {
        QVERIFY(QFile::remove(serverFolder() + QStringLiteral("000401.pkg")));
        QVERIFY(QFile::remove(serverFolder() + QStringLiteral("012503.pkg")));
    }
    if (situation == QLatin1String("bad device package")) {
        QVERIFY(writeFile(serverFolder() + QStringLiteral("000401.pkg"), "tampered"));
        QVERIFY(writeFile(serverFolder() + QStringLiteral("012503.pkg"), "tampered"));
    }
    if (situation == QLatin1String("bad file package")) {
        // An older helper archive on the server: its contents differ from the manifest.
        const QByteArray plain = publish(false, QByteArray("older helper"));
        Q_UNUSED(plain);
        QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(manifest)));
    }
    if (situation == QLatin1String("wrong password"))
        setServer(QStringLiteral("127.0.0.1:%1").arg(m_server->port()), User, QStringLiteral("not-the-password"));
    if (situation == QLatin1String("no server"))
        QVERIFY(setServerDown());

    const int refusedBefore = m_server->refusedLogins();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    QVERIFY(!check.result.ok);
    QCOMPARE(m_server->refusedLogins() > refusedBefore, situation == QLatin1String("wrong password"));
    if (message == QLatin1String("*"))
        QVERIFY(!check.result.message.isEmpty());
    else if (message.contains(QLatin1String("%1")))
        QVERIFY2(check.result.message == message.arg(QStringLiteral("000401.pkg"))
                     || check.result.message == message.arg(QStringLiteral("012503.pkg")),
                 qPrintable(check.result.message));
    else
        QCOMPARE(check.result.message, message);
    // The message names no server address and no credential.
    for (const QString& secret : {QStringLiteral("127.0.0.1"), QString::number(m_server->port()), User,
                                  ServerPassword, QStringLiteral("not-the-password"), QStringLiteral("ftp://")})
        QVERIFY2(!check.result.message.contains(secret), qPrintable(check.result.message));
    QCOMPARE(entries(dataDirectory()), stored);
    QVERIFY(!PackageAppData::isLocked());
}

void tst_PackageUpdateDownloader::abortDuringFilePackage()
{
    // A helper large enough (and not compressible) to be still on its way at the first
    // progress report.
    QByteArray helper(16 * 1024 * 1024, '\0');
    quint32 state = 12345u;
    for (int i = 0; i < helper.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        helper[i] = char(state >> 24);
    }
    publish(false, helper);
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    bool aborted = false;
    connect(&downloader, &PackageUpdateDownloader::checkProgress, &downloader,
            [&](const QString& text, int percent) {
                if (!aborted && text.startsWith(QLatin1String("Downloading file package")) && percent < 100) {
                    aborted = true;
                    downloader.abort();
                }
            });
    Check check;
    runAborting(downloader, check);
    if (!aborted)
        QSKIP("the package arrived before a progress report");
    QVERIFY(!check.result.ok);
    QVERIFY(!check.result.message.isEmpty());
    // No partial archive and no package of it.
    QVERIFY(!QFile::exists(dataDirectory() + QStringLiteral("/helper.bin.pkz")));
    QVERIFY(!QFile::exists(dataDirectory() + QStringLiteral("/helper.bin.pkg")));
    QVERIFY(!PackageAppData::isLocked());
}

void tst_PackageUpdateDownloader::misbehavingServer_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");

    const QString manifest = QStringLiteral("Downloading update manifest: ");
    const QString device = QStringLiteral("Downloading device package 000401.pkg: ");
    const QString file = QStringLiteral("Downloading file package helper.bin.pkz: ");
    const QString seconds = QString::number(FaultyServerTimeoutSeconds);
    const QString silent = QStringLiteral("no data came from the update server for %1 s.").arg(seconds);
    QTest::newRow("never greets") << int(TestFaultyFtpServer::NeverGreets) << "" << manifest + silent;
    QTest::newRow("greets, then stalls") << int(TestFaultyFtpServer::Stalls) << "" << manifest + silent;
    QTest::newRow("drops a file package") << int(TestFaultyFtpServer::DropsMidFile) << "helper.bin.pkz" << file + silent;
    QTest::newRow("endless manifest") << int(TestFaultyFtpServer::Oversized) << "Tarsil.pkm"
                                      << manifest + QStringLiteral("the file is larger than the 16 MiB allowed.");
    QTest::newRow("endless device package") << int(TestFaultyFtpServer::Oversized) << "000401.pkg"
                                            << device + QStringLiteral("the file is larger than the 16 MiB allowed.");
    // Stopped by the bound, as a file that announced nothing; the progress stays within 100 %.
    QTest::newRow("device package longer than announced")
        << int(TestFaultyFtpServer::LongerThanAnnounced) << "000401.pkg"
        << device + QStringLiteral("the file is larger than the 16 MiB allowed.");
    // A byte now and then never lets the time-out pass, but stays below the minimum rate.
    QTest::newRow("drips a file package")
        << int(TestFaultyFtpServer::Drips) << "helper.bin.pkz"
        << file + QStringLiteral("the update server sent less than 1 KiB/s over %1 s.").arg(seconds);
}

void tst_PackageUpdateDownloader::misbehavingServer()
{
    QFETCH(int, fault);
    QFETCH(QString, file);
    QFETCH(QString, message);

    // A manifest with one device package and one file package, both as the server should send
    // them; half the helper's archive is more than the minimum rate asks for in one stretch of
    // the time-out.
    const QByteArray device("device 4/1");
    const QByteArray helper = randomBytes(64 * 1024);
    const QString work = m_home.path() + QStringLiteral("/pkz");
    QDir(work).removeRecursively();
    QVERIFY(writeFile(work + QStringLiteral("/helper.bin"), helper));
    QProcess zip;
    zip.setWorkingDirectory(work);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), ArchivePassword,
                                      QStringLiteral("helper.bin.pkz"), QStringLiteral("helper.bin")});
    QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
    TestFaultyFtpServer server;
    QVERIFY(serveHelperAndDevice(server, QString(), helper, readFile(work + QStringLiteral("/helper.bin.pkz")), device));
    server.setFault(TestFaultyFtpServer::Fault(fault), file);
    setServer(QStringLiteral("127.0.0.1:%1").arg(server.port()), User, ServerPassword);
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::DownloadTimeoutKey), FaultyServerTimeoutSeconds);

    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    runAborting(downloader, check);
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil")).remove(QLatin1String(PackageServerSettings::DownloadTimeoutKey));
    QVERIFY(!check.result.ok);
    QCOMPARE(check.result.message, message);
    for (const QString& line : qAsConst(check.progress)) {
        const int percent = line.mid(line.lastIndexOf(QLatin1Char(' ')) + 1).toInt();
        QVERIFY2(percent >= 0 && percent <= 100, qPrintable(line));
    }
    // Nothing partial is left: only what arrived whole and checked.
    QStringList stored;
    if (file != QLatin1String("Tarsil.pkm") && !file.isEmpty())
        stored << QStringLiteral("Tarsil.pkm");
    if (file == QLatin1String("helper.bin.pkz"))
        stored.prepend(QStringLiteral("000401.pkg"));
    QCOMPARE(entries(dataDirectory()), stored);
    // The lock is free again: the next check, a firmware update or an import may run.
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(PackageAppData::tryLock());
}

void tst_PackageUpdateDownloader::boundsInAll_data()
{
    QTest::addColumn<qint64>("available");
    // Bytes of a package of the manifest that is stored already and matches.
    QTest::addColumn<qint64>("stored");
    // The helper's package: random bytes (its archive as large) or zeros (a small archive).
    QTest::addColumn<bool>("random");
    // Whether the server announces the helper's size; else it sends 1 MiB without saying so.
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("entries");

    const qint64 margin = PackageUpdateDownloader::FreeSpaceMargin;
    const qint64 plenty = qint64(1) << 40;
    const QString disk = QStringLiteral("not enough free disk space; 64 MiB must stay free beside the update data.");
    // The bound in all is 1 GiB; the test's is smaller.
    const QString total = QStringLiteral("the files of this update would take more than the 256 KiB allowed in all.");
    const QString download = QStringLiteral("Downloading file package helper.bin.pkz: ");
    const QString unpack = QStringLiteral("Unpacking file package helper.bin.pkz: ");
    const QStringList deviceStored{"000401.pkg", "Tarsil.pkm"};
    const QStringList bigStored{"000401.pkg", "Tarsil.pkm", "big.bin.pkg"};
    const qint64 nearlyAll = Bound - 16 * 1024;

    QTest::newRow("disk full before the manifest") << margin - 1 << qint64(0) << true << true
                                                   << QStringLiteral("Downloading update manifest: ") + disk
                                                   << QStringList();
    QTest::newRow("no room for the archive")
        << margin + 16 * 1024 << qint64(0) << true << true << download + disk << deviceStored;
    QTest::newRow("no room for what comes unannounced")
        << margin + 16 * 1024 << qint64(0) << true << false << download + disk << deviceStored;
    QTest::newRow("no room to unpack")
        << margin + 16 * 1024 << qint64(0) << false << true << unpack + disk << deviceStored;
    QTest::newRow("archive beyond the total") << plenty << nearlyAll << true << true << download + total << bigStored;
    QTest::newRow("what comes unannounced beyond the total")
        << plenty << nearlyAll << true << false << download + total << bigStored;
    QTest::newRow("unpacking beyond the total") << plenty << nearlyAll << false << true << unpack + total << bigStored;
    QTest::newRow("within both") << margin + (4 << 20) << qint64(1) << true << true << QString()
                                 << QStringList{"000401.pkg", "Tarsil.pkm", "big.bin.pkg", "helper.bin.pkg"};
}

void tst_PackageUpdateDownloader::boundsInAll()
{
    QFETCH(qint64, available);
    QFETCH(qint64, stored);
    QFETCH(bool, random);
    QFETCH(bool, announced);
    QFETCH(QString, message);
    QFETCH(QStringList, entries);

    // A device package and the helper to fetch; "big.bin" stored already.
    const QByteArray device("device 4/1");
    const QByteArray helper = random ? randomBytes(64 * 1024) : QByteArray(1 << 20, '\0');
    const QByteArray archive = zipped(QStringLiteral("helper.bin"), helper);
    QVERIFY(!archive.isEmpty());
    QVERIFY(archive.size() < 64 * 1024 + 1024 && (random || archive.size() < 16 * 1024));
    QString big;
    quint32 bigChecksum = 0;
    if (stored > 0) {
        QDir().mkpath(dataDirectory());
        const QByteArray bytes(int(stored), 'b');
        QVERIFY(writeFile(dataDirectory() + QStringLiteral("/big.bin.pkg"), bytes));
        bigChecksum = bytesCrc32(bytes);
        big = QStringLiteral("<file Name=\"big.bin\" Checksum=\"%1\"/>").arg(bigChecksum);
    }
    TestFaultyFtpServer server;
    QVERIFY(serveHelperAndDevice(server, big, helper, archive, device));
    if (!announced) {
        server.setFault(TestFaultyFtpServer::Oversized, QStringLiteral("helper.bin.pkz"));
        server.setOversizeBytes(1 << 20);
    }
    setServer(QStringLiteral("127.0.0.1:%1").arg(server.port()), User, ServerPassword);

    SmallDiskDownloader downloader(available, Bound);
    Check check;
    runAborting(downloader, check);
    QCOMPARE(check.result.message, message);
    QCOMPARE(check.result.ok, message.isEmpty());
    // A file whose size is announced and would pass a bound is refused before any of it
    // arrives (an unannounced one reports no share).
    const bool helperArrived =
        !check.progress.filter(QStringLiteral("Downloading file package helper.bin.pkz")).isEmpty();
    QCOMPARE(helperArrived, !message.startsWith(QLatin1String("Downloading")));
    if (available < PackageUpdateDownloader::FreeSpaceMargin)
        QCOMPARE(server.connections(), 0);
    // What this check began is gone (no archive, no partial file, no unpacking folder); what is
    // stored and matches the manifest stays.
    QStringList left = QDir(dataDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    left.removeOne(PackageDataRecord::FileName);
    QCOMPARE(left, entries);
    if (stored > 0)
        QCOMPARE(readFile(dataDirectory() + QStringLiteral("/big.bin.pkg")), QByteArray(int(stored), 'b'));
    QVERIFY(!PackageAppData::isLocked());
}

void tst_PackageUpdateDownloader::boundAcrossChecks_data()
{
    // Which packages the server names anew at every check.
    QTest::addColumn<bool>("device");

    QTest::newRow("program file packages renamed") << false;
    QTest::newRow("device packages renamed") << true;
}

// A server that names its packages anew at every check never makes the data folder hold more
// than the bound in all, however many checks there are. Program file packages that the
// manifest no longer names go; the application's package, the device packages (which the
// firmware check finds by the instrument) and other files stay, and count.
void tst_PackageUpdateDownloader::boundAcrossChecks()
{
    QFETCH(bool, device);

    QDir().mkpath(dataDirectory());
    const QByteArray program(20 * 1024, 'p');
    const QByteArray notes(20 * 1024, 'n');
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/Tarsil.pkg"), program));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/notes.txt"), notes));
    const QByteArray package = randomBytes(64 * 1024);
    TestFaultyFtpServer server;
    QVERIFY(server.listen());
    setServer(QStringLiteral("127.0.0.1:%1").arg(server.port()), User, ServerPassword);

    QStringList devicePackages;
    for (int check = 1; check <= 6; ++check) {
        QString entry;
        QString name;
        if (device) {
            name = PackageAppData::firmwarePackageName(DeviceProductId(check, 1));
            entry = QStringLiteral("<firmware DeviceID=\"%1\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\" "
                                   "Checksum=\"%2\"/>")
                        .arg(check)
                        .arg(bytesCrc32(package));
            server.setFile(name, package);
        } else {
            name = QStringLiteral("part%1.bin").arg(check);
            entry = QStringLiteral("<file Name=\"%1\" Checksum=\"%2\"/>").arg(name).arg(bytesCrc32(package));
            server.setFile(name + QStringLiteral(".pkz"), zipped(name, package));
            name += QStringLiteral(".pkg");
        }
        const QByteArray manifest = QStringLiteral("<m><version Value=\"2\"/>%1</m>").arg(entry).toUtf8();
        server.setFile(QStringLiteral("Tarsil.pkm"), qCompress(manifest));
        const qint64 before = folderBytes(dataDirectory());

        SmallDiskDownloader downloader(qint64(1) << 40, Bound);
        Check result;
        runAborting(downloader, result, 20000);
        QVERIFY2(folderBytes(dataDirectory()) <= Bound, qPrintable(QStringLiteral("check %1").arg(check)));
        QStringList expected{"Tarsil.pkg", "Tarsil.pkm", "notes.txt"};
        if (!device) {
            QVERIFY2(result.result.ok, qPrintable(result.result.message));
            expected << name;
        } else if (before + manifest.size() + package.size() <= Bound) {
            QVERIFY2(result.result.ok, qPrintable(result.result.message));
            devicePackages << name;
        } else {
            QCOMPARE(result.result.message,
                     QStringLiteral("Downloading device package %1: the files of this update would take more than "
                                    "the 256 KiB allowed in all.")
                         .arg(name));
        }
        expected << devicePackages;
        expected.sort();
        QCOMPARE(entries(dataDirectory()), expected);
    }
    if (device)
        QCOMPARE(devicePackages.size(), 3);
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkg")), program);
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/notes.txt")), notes);
}

void tst_PackageUpdateDownloader::plantedStoredFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fifo");
    // Whether it lies in place of a file the program stored (its record names it), or is the
    // user's.
    QTest::addColumn<bool>("program");

    for (const char* name : {"Tarsil.pkm", "000401.pkg", "helper.bin.pkg", "helper.bin.pkz", ".package-record"}) {
        for (const bool program : {true, false}) {
            // The record itself is never the program's when it is no record.
            if (program && QLatin1String(name) == PackageDataRecord::FileName)
                continue;
            const QString whose = program ? QStringLiteral("in place of the program's") : QStringLiteral("the user's");
            QTest::newRow(qPrintable(QStringLiteral("%1 a FIFO, %2").arg(QLatin1String(name), whose)))
                << name << true << program;
            QTest::newRow(qPrintable(QStringLiteral("%1 a link, %2").arg(QLatin1String(name), whose)))
                << name << false << program;
        }
    }
}

// A FIFO or a link in place of a stored file (the manifest, a package) never makes a check wait,
// and nothing is written through the link. One that the program did not put there stays, and the
// check says why it stores nothing; so does one that took the place of a file the program stored
// (it is no longer the file the record vouches for), and one under the name of the record of the
// program's files. Offline, such a manifest is no manifest. Archives download to partial files of
// their own: one under an archive's name, or in place of the partial file the record names, is
// none of the program's and stays, and the check stores the package all the same.
void tst_PackageUpdateDownloader::plantedStoredFiles()
{
    QFETCH(QString, name);
    QFETCH(bool, fifo);
    QFETCH(bool, program);

    const QByteArray manifest = publish();
    QDir().mkpath(dataDirectory());
    const QString outside = m_home.path() + QStringLiteral("/outside");
    QVERIFY(writeFile(outside, "outside"));
    const bool work = name.endsWith(QLatin1String(".pkz"));
    QString path = dataDirectory() + QLatin1Char('/') + name;
    if (program && work) {
        // A check that was downloading the archive the stored manifest names.
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).writeManifest(manifest));
        const QString part = PackageDataRecord(dataDirectory(), QStringLiteral("Tarsil")).reservePart(name);
        QVERIFY(!part.isEmpty());
        path = dataDirectory() + QLatin1Char('/') + part;
    } else if (program) {
        QVERIFY(writeFile(path, "stored"));
        QVERIFY(PackageDataRecord(dataDirectory(), QStringLiteral("Tarsil")).expect(name, path));
        QVERIFY(QFile::remove(path));
    }
    std::unique_ptr<TestFifoGuard> guard;
    if (fifo) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        guard.reset(new TestFifoGuard(path));
    } else {
        QVERIFY(QFile::link(outside, path));
    }

    if (name == QLatin1String("Tarsil.pkm")) {
        // (A link that took the manifest's place is not read through either.)
        PackageUpdateDownloader offline(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(offline, check, false);
        QCOMPARE(check.result.message, QStringLiteral("Update information not available.") + Visit);
    }
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    if (guard)
        QVERIFY2(!guard->done(), "the check waited on a FIFO");
    QCOMPARE(readFile(outside), QByteArray("outside"));
    struct stat status;
    const bool stays = ::lstat(QFile::encodeName(path).constData(), &status) == 0
                       && (fifo ? S_ISFIFO(status.st_mode) : S_ISLNK(status.st_mode));
    if (!work) {
        QCOMPARE(check.result.message,
                 QStringLiteral("The update data folder %1 holds %2, which Tarsil did not write: nothing was downloaded. "
                                "Move it out of that folder, or make the update data folder a folder that holds only "
                                "Tarsil's files.")
                     .arg(dataDirectory(), name));
        QVERIFY(stays);
        return;
    }
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QVERIFY(stays);
    QStringList expected{"000401.pkg", "012503.pkg", "Tarsil.pkg", "Tarsil.pkm", "helper.bin.pkg"};
    // (A FIFO is no file to the listing.)
    if (!fifo)
        expected << QFileInfo(path).fileName();
    expected.sort();
    QCOMPARE(entries(dataDirectory()), expected);
}

void tst_PackageUpdateDownloader::offline_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    QTest::newRow("valid") << "valid" << true << QString();
    QTest::newRow("none") << "none" << false << QStringLiteral("Update information not available.") + Visit;
    QTest::newRow("empty") << "empty" << false << QStringLiteral("Invalid update information.") + Visit;
    QTest::newRow("invalid") << "invalid" << false << QStringLiteral("Unsupported manifest version 7.");
}

void tst_PackageUpdateDownloader::offline()
{
    QFETCH(QString, stored);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    if (stored == QLatin1String("valid"))
        QVERIFY(data.writeManifest("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/></m>"));
    if (stored == QLatin1String("empty"))
        QVERIFY(data.writeManifest(QByteArray()));
    if (stored == QLatin1String("invalid"))
        QVERIFY(data.writeManifest("<m><version Value=\"7\"/></m>"));

    const int before = m_server->retrieved().size();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    QSignalSpy finished(&downloader, &PackageUpdateDownloader::checkFinished);
    downloader.checkOffline();
    // The manifest is read in a worker: the report comes from a later event, the lock held
    // until then.
    QCOMPARE(finished.count(), 0);
    QVERIFY(downloader.isRunning());
    QVERIFY(PackageAppData::isLocked());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, TestWait::LimitMs);
    QVERIFY(!downloader.isRunning());
    const PackageUpdaterResult result = finished.at(0).at(0).value<PackageUpdaterResult>();
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.message, message);
    if (ok)
        QCOMPARE(result.majorVersion, 9);
    // The lock is free again: a repository import or firmware update may follow.
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(PackageAppData::tryLock());
    QCOMPARE(m_server->retrieved().size(), before);
}

// A data folder that is a link to a folder with the user's other files: a check stores its
// files there, replaces the packages of the manifest it replaces, and leaves everything else as
// it was, files of the program's kinds of name included.
void tst_PackageUpdateDownloader::linkedDataFolder()
{
    const QByteArray manifest = publish();
    const QString target = m_home.path() + QStringLiteral("/elsewhere");
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkpath(target + QStringLiteral("/photos")));
    const QStringList foreign{QStringLiteral("thesis.odt"), QStringLiteral("photos/p.jpg"), QStringLiteral("other.pkg"),
                              QStringLiteral("setup.pkz"), QStringLiteral("film.mkv.Ab12Cd.part")};
    for (const QString& name : foreign)
        QVERIFY(writeFile(target + QLatin1Char('/') + name, "mine: " + name.toUtf8()));
    // What an earlier check stored: a manifest and the package it named, which the new one
    // no longer names.
    QVERIFY(writeFile(target + QStringLiteral("/Tarsil.pkm"),
                      QStringLiteral("<m><version Value=\"2\"/><file Name=\"gone.bin\" Checksum=\"%1\"/></m>")
                          .arg(bytesCrc32("gone"))
                          .toUtf8()));
    QVERIFY(writeFile(target + QStringLiteral("/gone.bin.pkg"), "gone"));
    // (Asking for the data folder's path makes the folder.)
    const QString data = dataDirectory();
    QVERIFY(QDir(data).removeRecursively());
    QVERIFY(QFile::link(target, data));

    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    QVERIFY2(check.result.ok, qPrintable(check.result.message));

    QVERIFY(QFileInfo(dataDirectory()).isSymLink());
    QCOMPARE(readFile(target + QStringLiteral("/Tarsil.pkm")), manifest);
    QCOMPARE(entries(target), (QStringList{"000401.pkg", "012503.pkg", "Tarsil.pkg", "Tarsil.pkm",
                                           "film.mkv.Ab12Cd.part", "helper.bin.pkg", "other.pkg", "setup.pkz",
                                           "thesis.odt"}));
    for (const QString& name : foreign)
        QCOMPARE(readFile(target + QLatin1Char('/') + name), "mine: " + name.toUtf8());
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(QFile::remove(dataDirectory()));
}

void tst_PackageUpdateDownloader::userFilesUnderPackageNames_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("situation");

    for (const QString& how : {TestSharedDataFolder::Link, TestSharedDataFolder::BindMount}) {
        for (const char* situation :
             {"manifest names the user's file package", "manifest names the user's device package",
              "manifest names the user's archive",
              "manifest with the user's checksum, then one that leaves it out"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(how, QLatin1String(situation))))
                << how << QString(situation);
    }
}

// A data folder that leads to a folder of the user's files: a manifest that names a file of the
// user's (a file package, a device package) never makes the check replace it, and one that no
// longer names it never makes the check remove it, also when the manifest before gave the user's
// file's own checksum (so that nothing was downloaded). Where the check would write under such a
// name, it stores nothing and says why. An archive downloads beside its name: the user's file
// under that name stays as it is, and the package comes all the same.
void tst_PackageUpdateDownloader::userFilesUnderPackageNames()
{
    QFETCH(QString, how);
    QFETCH(QString, situation);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    const QString target = m_home.path() + QStringLiteral("/documents");
    QDir(target).removeRecursively();
    const QMap<QString, QByteArray> mine{{"old-tool.pkg", "my old tool"},
                                         {"000801.pkg", "my firmware"},
                                         {"setup.pkz", "my setup"},
                                         {"thesis.odt", "the thesis"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    QVERIFY(TestSharedDataFolder::share(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), target, how));

    // The server offers each of those names with its own content.
    const QByteArray tool("the server's old tool");
    const QByteArray firmware("the server's firmware");
    const QByteArray setup("the server's setup");
    QVERIFY(writeFile(serverFolder() + QStringLiteral("old-tool.pkz"), zipped(QStringLiteral("old-tool"), tool)));
    QVERIFY(writeFile(serverFolder() + QStringLiteral("setup.pkz"), zipped(QStringLiteral("setup"), setup)));
    QVERIFY(writeFile(serverFolder() + QStringLiteral("000801.pkg"), firmware));
    QString entry;
    QString held;
    if (situation == QLatin1String("manifest names the user's file package")) {
        entry = QStringLiteral("<file Name=\"old-tool\" Checksum=\"%1\"/>").arg(bytesCrc32(tool));
        held = QStringLiteral("old-tool.pkg");
    } else if (situation == QLatin1String("manifest names the user's device package")) {
        entry = QStringLiteral("<firmware DeviceID=\"8\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"0\" "
                               "Checksum=\"%1\"/>")
                    .arg(bytesCrc32(firmware));
        held = QStringLiteral("000801.pkg");
    } else if (situation == QLatin1String("manifest names the user's archive")) {
        entry = QStringLiteral("<file Name=\"setup\" Checksum=\"%1\"/>").arg(bytesCrc32(setup));
    } else {
        entry = QStringLiteral("<file Name=\"old-tool\" Checksum=\"%1\"/>").arg(bytesCrc32("my old tool"));
    }
    const QByteArray manifest = QStringLiteral("<m><version Value=\"2\"/>%1</m>").arg(entry).toUtf8();
    QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(manifest)));

    const int before = m_server->retrieved().size();
    {
        PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(downloader, check);
        if (held.isEmpty()) {
            QVERIFY2(check.result.ok, qPrintable(check.result.message));
        } else {
            QCOMPARE(check.result.message,
                     (QStringLiteral("The update data folder %1 holds %2, which Tarsil did not write: nothing was "
                                    "downloaded.")
                             + MoveAdvice)
                         .arg(dataDirectory(), held));
        }
    }
    // Nothing but the manifest came (and the archive, which downloads beside its name).
    QStringList fetched{QStringLiteral("/downloads/win32/Tarsil.pkm")};
    if (situation == QLatin1String("manifest names the user's archive")) {
        fetched << QStringLiteral("/downloads/win32/setup.pkz");
        QCOMPARE(readFile(target + QStringLiteral("/setup.pkg")), setup);
    }
    QCOMPARE(m_server->retrieved().mid(before), fetched);
    QMap<QString, QByteArray> expected = mine;
    if (held.isEmpty()) {
        // The next manifest no longer names the user's file.
        const QByteArray next("<m><version Value=\"2\"/></m>");
        QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(next)));
        PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(downloader, check);
        QVERIFY2(check.result.ok, qPrintable(check.result.message));
        expected.insert(QStringLiteral("Tarsil.pkm"), next);
    }
    QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName}), expected);
}

void tst_PackageUpdateDownloader::dataFolderLeadingToTheHomeFolder_data()
{
    QTest::addColumn<QString>("how");
    // Whether HOME is a link to the real home folder, two folders below the folder the data
    // folder leads to.
    QTest::addColumn<bool>("linkedHome");

    QTest::newRow("link") << TestSharedDataFolder::Link << false;
    QTest::newRow("bind mount") << TestSharedDataFolder::BindMount << false;
    QTest::newRow("HOME a link, link to the real home's parent") << TestSharedDataFolder::Link << true;
}

// A data folder that leads to the home folder, whatever its path (a link to it, or the home
// folder mounted on it), or to the folder that holds the real home folder where HOME is a link
// to it, is no folder of its own: the online check downloads nothing into it, saying why, and
// everything there stays, files under the names a manifest gives included; nothing is written
// there.
void tst_PackageUpdateDownloader::dataFolderLeadingToTheHomeFolder()
{
    QFETCH(QString, how);
    QFETCH(bool, linkedHome);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    const QString home = m_home.path() + (linkedHome ? QStringLiteral("/b/c") : QStringLiteral("/home"));
    QDir(m_home.path() + QStringLiteral("/b")).removeRecursively();
    QDir(home).removeRecursively();
    QFile::remove(m_home.path() + QStringLiteral("/homelink"));
    QMap<QString, QByteArray> mine{{"old-tool.pkg", "my old tool"}, {"thesis.odt", "the thesis"}};
    if (linkedHome)
        mine.insert(QStringLiteral("realhome/notes.txt"), "my notes");
    QVERIFY(TestSharedDataFolder::writeFiles(home, mine));
    const QString homeLink = m_home.path() + QStringLiteral("/homelink");
    if (linkedHome)
        QVERIFY(QFile::link(home + QStringLiteral("/realhome"), homeLink));
    const QByteArray tool("the server's old tool");
    QVERIFY(writeFile(serverFolder() + QStringLiteral("old-tool.pkz"), zipped(QStringLiteral("old-tool"), tool)));
    QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"),
                      qCompress(QStringLiteral("<m><version Value=\"2\"/><file Name=\"old-tool\" Checksum=\"%1\"/></m>")
                                    .arg(bytesCrc32(tool))
                                    .toUtf8())));
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(linkedHome ? homeLink : home));
    const QString outer = m_home.path() + QStringLiteral("/b");
    const auto restoreHome = qScopeGuard([&realHome, homeLink, outer] {
        qputenv("HOME", realHome);
        QFile::remove(homeLink);
        QDir(outer).removeRecursively();
    });
    QVERIFY(TestSharedDataFolder::share(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), home, how));

    const int before = m_server->retrieved().size();
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    QCOMPARE(check.result.message, (QStringLiteral("The update data folder %1 leads to %2, which is not a folder of its "
                                                  "own: nothing was downloaded.")
                                           + OwnFolderAdvice)
                                       .arg(dataDirectory(), QFileInfo(home).canonicalFilePath()));
    QCOMPARE(m_server->retrieved().size(), before);
    QCOMPARE(TestSharedDataFolder::filesBelow(home), mine);
    QVERIFY(!PackageAppData::isLocked());
}

// A file name of the manifest is quoted short in the update line and its messages: its first
// characters and its length.
void tst_PackageUpdateDownloader::longFileNameQuotedShort()
{
    const QString name(100000, QLatin1Char('n'));
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/><file Name=\"%1\" Checksum=\"1\"/></m>").arg(name).toUtf8();
    QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(manifest)));

    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    QVERIFY(!check.result.ok);
    QCOMPARE(check.result.message, QStringLiteral("Unable to save file package %1... (100004 characters).")
                                       .arg(QString(40, QLatin1Char('n'))));
    for (const QString& line : qAsConst(check.progress))
        QVERIFY2(line.size() < 200, qPrintable(line.left(200)));
}

void tst_PackageUpdateDownloader::manifestReadOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("step"); // after which the worker waits for the window's thread

    QTest::newRow("online: the downloaded manifest") << true << "store Tarsil.pkm";
    QTest::newRow("offline: the stored manifest, 4 MiB of notes") << false << "read Tarsil.pkm";
}

// The downloaded manifest is read, and the stored packages checked against it, in a worker, and
// so is the stored one by the offline check: the window's thread goes on handling its events
// meanwhile, and the check ends as before.
void tst_PackageUpdateDownloader::manifestReadOffTheWindowsThread()
{
    QFETCH(bool, online);
    QFETCH(QString, step);

    QByteArray manifest = publish();
    if (!online) {
        manifest.replace("</m>", "<releasenotes Value=\"" + QByteArray("notes ").repeated(4 * 1024 * 1024 / 6)
                                     + "\"/></m>");
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).writeManifest(manifest));
    }
    // The step after the manifest is read (and, online, stored) waits until the window's thread
    // has handled an event posted from there.
    std::atomic<bool> reached(false);
    std::atomic<bool> offTheWindow(false);
    std::atomic<bool> handled(false);
    QObject receiver;
    PackageAppData::setStepHook([&](const QString& reachedStep) {
        if (reachedStep != step)
            return;
        reached = true;
        offTheWindow = QThread::currentThread() != receiver.thread();
        if (!offTheWindow)
            return;
        QMetaObject::invokeMethod(&receiver, [&handled] { handled = true; }, Qt::QueuedConnection);
        QElapsedTimer waited;
        waited.start();
        while (!handled && !waited.hasExpired(TestWait::LimitMs))
            QThread::msleep(1);
    });
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check, online);
    PackageAppData::setStepHook(PackageAppData::StepHook());
    QVERIFY(reached);
    QVERIFY2(offTheWindow, "the manifest was read in the window's thread");
    QVERIFY(handled);
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QCOMPARE(entries(dataDirectory()), online ? (QStringList{"000401.pkg", "012503.pkg", "Tarsil.pkg", "Tarsil.pkm",
                                                             "helper.bin.pkg"})
                                              : QStringList{"Tarsil.pkm"});
    if (!online)
        QCOMPARE(check.result.releaseNotes.size(), 4 * 1024 * 1024 / 6 * 6);
}

// The window closes (the downloader goes) while the online check's worker checksums the stored
// packages of a manifest that names many: the worker stops between two files, before it stores
// anything, and the downloader's destruction waits for no more than that; the data folder holds
// what it held.
void tst_PackageUpdateDownloader::closedWhileTheWorkerChecksums()
{
    const int count = 200;
    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    QByteArray stored("<m><version Value=\"2\"/>");
    QByteArray offered("<m><version Value=\"2\"/>");
    for (int i = 0; i < count; ++i) {
        const QByteArray bytes = "package " + QByteArray::number(i);
        const QString name = QStringLiteral("f%1").arg(i);
        stored += QStringLiteral("<file Name=\"%1\" Checksum=\"%2\"/>").arg(name).arg(bytesCrc32(bytes)).toUtf8();
        offered += QStringLiteral("<file Name=\"%1\" Checksum=\"%2\"/>").arg(name).arg(bytesCrc32(bytes) + 1).toUtf8();
        QVERIFY(writeFile(dataDirectory() + QLatin1Char('/') + name + QStringLiteral(".pkg"), bytes));
    }
    stored += "</m>";
    offered += "</m>";
    QVERIFY(data.writeManifest(stored));
    QVERIFY(writeFile(serverFolder() + QStringLiteral("Tarsil.pkm"), qCompress(offered)));
    const QMap<QString, QByteArray> before = TestSharedDataFolder::filesBelow(dataDirectory(), {PackageDataRecord::FileName});

    // The first checksum waits until the downloader is going.
    std::atomic<int> checksummed(0);
    std::atomic<bool> going(false);
    PackageAppData::setStepHook([&](const QString& step) {
        if (!step.startsWith(QLatin1String("checksum ")) || ++checksummed > 1)
            return;
        QElapsedTimer waited;
        waited.start();
        while (!going && !waited.hasExpired(TestWait::LimitMs))
            QThread::msleep(1);
    });
    auto* downloader = new PackageUpdateDownloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    connect(downloader, &PackageUpdateDownloader::checkFinished, [&check] { check.finished = true; });
    downloader->checkOnline();
    QTRY_VERIFY_WITH_TIMEOUT(checksummed > 0 || check.finished, TestWait::LimitMs);
    QVERIFY(!check.finished);
    going = true;
    delete downloader;
    PackageAppData::setStepHook(PackageAppData::StepHook());
    // A few more may have been read while the downloader began to go; not all of them.
    QVERIFY2(checksummed < count / 2, qPrintable(QStringLiteral("%1 packages checksummed after the close").arg(checksummed - 1)));
    QVERIFY(!PackageAppData::isLocked());
    QCOMPARE(TestSharedDataFolder::filesBelow(dataDirectory(), {PackageDataRecord::FileName}), before);
}

void tst_PackageUpdateDownloader::fullDiskDuringCheck_data()
{
    QTest::addColumn<QString>("what"); // what meets the full disk
    QTest::addColumn<QString>("failure"); // what could not be saved
    QTest::addColumn<QStringList>("entries"); // the data folder's afterwards, the user's file among them

    QTest::newRow("the manifest") << "manifest" << "Unable to save the update manifest" << QStringList{"filler"};
    QTest::newRow("a file package's archive") << "archive" << "Unable to save file package helper.bin.pkz"
                                              << QStringList{"000401.pkg", "Tarsil.pkm", "filler"};
    QTest::newRow("unpacking a file package") << "unpack" << "Unable to save file package helper.bin.pkz"
                                              << QStringList{"000401.pkg", "Tarsil.pkm", "filler"};
}

// A disk that fills during an online check (the data folder on a small disk of its own, a file of
// the user's taking nearly all of it): the check's message says what could not be saved and that
// the disk is full; nothing of the check is left half-written, and the user's file stays whole.
void tst_PackageUpdateDownloader::fullDiskDuringCheck()
{
    QFETCH(QString, what);
    QFETCH(QString, failure);
    QFETCH(QStringList, entries);
    if (!TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    // A disk of 256 KiB in place of the data folder (as a bind mount goes, in init).
    const QString data = dataDirectory();
    QVERIFY(QDir().mkpath(data));
    QCOMPARE(::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=256k"), 0);
    const QByteArray device("device 4/1");
    const QByteArray helper = what == QLatin1String("unpack") ? QByteArray(1 << 20, '\0') : randomBytes(512 * 1024);
    const QByteArray archive = zipped(QStringLiteral("helper.bin"), helper);
    QVERIFY(!archive.isEmpty());
    TestFaultyFtpServer server;
    QVERIFY(serveHelperAndDevice(server, QString(), helper, archive, device));
    setServer(QStringLiteral("127.0.0.1:%1").arg(server.port()), User, ServerPassword);
    // The user's file: all of the disk, or all but room for the manifest and the device package.
    const qint64 room = what == QLatin1String("manifest") ? 0 : 64 * 1024;
    const qint64 free = QStorageInfo(data).bytesAvailable();
    QVERIFY(free > room);
    const QByteArray filler(int(free - room), 'f');
    QVERIFY(writeFile(data + QStringLiteral("/filler"), filler));
    QCOMPARE(QStorageInfo(data).bytesAvailable(), room);

    // The check is told of room enough: the disk itself fills.
    SmallDiskDownloader downloader(qint64(1) << 40, qint64(1) << 40);
    Check check;
    runAborting(downloader, check);
    QVERIFY(!check.result.ok);
    QCOMPARE(check.result.message,
             failure + QStringLiteral(": the disk of the update data folder %1 is full.").arg(data));
    QStringList left = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    left.removeOne(PackageDataRecord::FileName);
    QCOMPARE(left, entries);
    QVERIFY(readFile(data + QStringLiteral("/filler")) == filler);
    QVERIFY(!PackageAppData::isLocked());
}

void tst_PackageUpdateDownloader::searchOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("closed"); // whether the window closes (the downloader goes) during the search

    QTest::newRow("online, to its end") << true << false;
    QTest::newRow("offline, to its end") << false << false;
    QTest::newRow("online, closed during the search") << true << true;
    QTest::newRow("offline, closed during the search") << false << true;
}

// A data folder without a record (an earlier version's manifest in it) that holds four folders of
// the user's named as imports' work folders, each with a manifest of 15 MiB the user wrote in its
// "new": the check's search of the data folder runs off the window's thread (every listing of it
// is made in a worker), so the window goes on at once; it runs to its end and writes the record,
// after which a check looks into none of those folders again; a close during the search stops
// it at its next step (nothing written, the lock given back) and the next check searches anew.
// The user's files stay as they were.
void tst_PackageUpdateDownloader::searchOffTheWindowsThread()
{
    QFETCH(bool, online);
    QFETCH(bool, closed);

    static const QByteArray large = TestEarlierDataFolder::largeManifest(15 * 1024 * 1024);
    publish();
    const QString data = dataDirectory();
    QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"), "<m><version Value=\"2\"/></m>"));
    QStringList folders;
    for (int i = 1; i <= 4; ++i) {
        const QString folder = QStringLiteral(".import-mine0%1").arg(i);
        folders << folder;
        QVERIFY(writeFile(data + QLatin1Char('/') + folder + QStringLiteral("/new/Tarsil.pkm"), large));
        QVERIFY(writeFile(data + QLatin1Char('/') + folder + QStringLiteral("/new/notes.pkg"), "my notes"));
    }
    const auto usersFiles = [&data] {
        QMap<QString, QByteArray> found = TestSharedDataFolder::filesBelow(data, {PackageDataRecord::FileName});
        for (auto it = found.begin(); it != found.end();)
            it = it.key().startsWith(QLatin1String(".import-mine")) ? std::next(it) : found.erase(it);
        return found;
    };
    const QMap<QString, QByteArray> before = usersFiles();
    QCOMPARE(before.size(), 8);

    // Every listing under the data folder: in which thread, and those inside the user's folders.
    // Closed: the first look into one of them waits until the window has closed.
    QThread* const window = QThread::currentThread();
    std::atomic<int> onTheWindow(0);
    std::atomic<int> inside(0);
    std::atomic<bool> reached(false);
    std::atomic<bool> going(false);
    const QString lookInside = QStringLiteral("list ") + data + QStringLiteral("/.import-mine");
    PackageWorkSteps::setFaultHook([&](const QString& call) {
        if (!call.startsWith(QStringLiteral("list ") + data))
            return 0;
        if (QThread::currentThread() == window)
            ++onTheWindow;
        if (!call.startsWith(lookInside))
            return 0;
        ++inside;
        if (closed && QThread::currentThread() != window && !reached.exchange(true)) {
            QElapsedTimer waited;
            waited.start();
            while (!going && !waited.hasExpired(TestWait::LimitMs))
                QThread::msleep(1);
        }
        return 0;
    });
    const auto clearHook = qScopeGuard([] { PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook()); });
    const QString record = data + QLatin1Char('/') + PackageDataRecord::FileName;

    if (closed) {
        auto* downloader = new PackageUpdateDownloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        connect(downloader, &PackageUpdateDownloader::checkFinished, [&check] { check.finished = true; });
        if (online)
            downloader->checkOnline();
        else
            downloader->checkOffline();
        QTRY_VERIFY_WITH_TIMEOUT(reached || check.finished, TestWait::LimitMs);
        QCOMPARE(onTheWindow.load(), 0);
        QVERIFY(!check.finished);
        // As the window's close: the running check is told to stop, and the update line goes.
        QElapsedTimer sinceClose;
        sinceClose.start();
        downloader->abort();
        going = true;
        delete downloader;
        qInfo("the downloader went %lld ms after the close", sinceClose.elapsed());
        QVERIFY(!PackageAppData::isLocked());
        // Stopped before its end: nothing written, the user's folders looked into at most once more.
        QVERIFY(!QFileInfo::exists(record));
        QVERIFY2(inside < 4, qPrintable(QString::number(inside)));
        QCOMPARE(usersFiles(), before);
    }

    // The search runs to its end and writes its record, which names none of the user's folders;
    // then the next check looks into none of them.
    for (const bool next : {false, true}) {
        inside = 0;
        PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(downloader, check, online);
        QVERIFY2(check.result.ok, qPrintable(check.result.message));
        QCOMPARE(onTheWindow.load(), 0);
        QCOMPARE(usersFiles(), before);
        if (next) {
            QCOMPARE(inside.load(), 0);
        } else {
            QVERIFY(inside >= 4);
            const QByteArray written = readFile(record);
            QVERIFY2(written.startsWith("Tarsil package record 3\n") && written.contains("kept Tarsil.pkm ")
                         && !written.contains(".import-"),
                     written.constData());
        }
    }
}

// A data folder without a record (an earlier version's manifest and the helper's package it
// vouches for) and a folder of the user's that the check's search cannot list: the online check
// is refused with a message that names the folder, writes no record (not even an empty one) and
// changes nothing. Once the folder can be listed, the next check judges the data folder whole and
// updates the earlier version's files; the user's folder stays as it was.
void tst_PackageUpdateDownloader::unreadableFolderDuringACheck()
{
    publish();
    const QString data = dataDirectory();
    QVERIFY(!plantEarlierHelper(data).isEmpty());
    QVERIFY(writeFile(data + QStringLiteral("/.unpack-backup/notes.txt"), "my notes"));
    const QMap<QString, QByteArray> before = TestSharedDataFolder::filesBelow(data, {});
    const QString unreadable = QStringLiteral("list ") + data + QStringLiteral("/.unpack-backup");
    std::atomic<int> failed(0);
    PackageWorkSteps::setFaultHook([&](const QString& call) {
        if (call != unreadable)
            return 0;
        ++failed;
        return int(EACCES);
    });
    const auto clearHook = qScopeGuard([] { PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook()); });
    {
        PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(downloader, check);
        QVERIFY(failed > 0);
        QVERIFY(!check.result.ok);
        QCOMPARE(check.result.message,
                 QStringLiteral("The update data folder %1 holds .unpack-backup, which Tarsil cannot read (Permission "
                                "denied): nothing was downloaded. Make it readable, or move it out of that folder.")
                     .arg(data));
    }
    QVERIFY(!PackageAppData::isLocked());
    QCOMPARE(TestSharedDataFolder::filesBelow(data, {}), before);

    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    Check check;
    run(downloader, check);
    QVERIFY2(check.result.ok, qPrintable(check.result.message));
    QCOMPARE(readFile(data + QStringLiteral("/helper.bin.pkg")), m_helper);
    QCOMPARE(readFile(data + QStringLiteral("/.unpack-backup/notes.txt")), QByteArray("my notes"));
}

void tst_PackageUpdateDownloader::recordKeptWhenTheServerFails_data()
{
    QTest::addColumn<QString>("server");

    QTest::newRow("the server is down") << "down";
    QTest::newRow("the server refuses the login") << "refusing";
}

// A data folder without a record (an earlier version's manifest and the helper's package it
// vouches for, and a folder of the user's named as an import's work folder), and an online check
// whose server cannot be reached or refuses: the check fails, but the record its search wrote
// stays, naming the earlier version's files; the next check searches nothing (it looks into no
// folder of the user's) and leaves the record as it was. The user's files stay as they were.
void tst_PackageUpdateDownloader::recordKeptWhenTheServerFails()
{
    QFETCH(QString, server);

    const QString data = dataDirectory();
    QVERIFY(!plantEarlierHelper(data).isEmpty());
    QVERIFY(writeFile(data + QStringLiteral("/.import-mine01/new/notes.pkg"), "my notes"));
    const QMap<QString, QByteArray> before = TestSharedDataFolder::filesBelow(data, {});
    if (server == QLatin1String("down")) {
        QVERIFY(setServerDown());
    } else {
        setServer(QStringLiteral("127.0.0.1:%1").arg(m_server->port()), User, QStringLiteral("not-the-password"));
    }
    std::atomic<int> inside(0);
    const QString lookInside = QStringLiteral("list ") + data + QStringLiteral("/.import-mine01");
    PackageWorkSteps::setFaultHook([&](const QString& call) {
        if (call.startsWith(lookInside))
            ++inside;
        return 0;
    });
    const auto clearHook = qScopeGuard([] { PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook()); });
    const QString record = data + QLatin1Char('/') + PackageDataRecord::FileName;

    QByteArray written;
    for (const bool next : {false, true}) {
        inside = 0;
        PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
        Check check;
        run(downloader, check);
        QVERIFY(!check.result.ok);
        QVERIFY(!PackageAppData::isLocked());
        QCOMPARE(TestSharedDataFolder::filesBelow(data, {PackageDataRecord::FileName}), before);
        if (next) {
            QCOMPARE(inside.load(), 0);
            QCOMPARE(readFile(record), written);
        } else {
            QVERIFY(inside > 0);
            written = readFile(record);
            QVERIFY2(written.startsWith("Tarsil package record 3\nkept Tarsil.pkm ") && written.contains("\nkept helper.bin.pkg ")
                         && !written.contains(".import-"),
                     written.constData());
        }
    }
}

QTEST_GUILESS_MAIN(tst_PackageUpdateDownloader)

#include "tst_PackageUpdateDownloader.moc"
