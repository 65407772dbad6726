// Repository archives and file packages in the data directory: importing a repository (good,
// wrong password, not a zip, an entry that points outside, a link, a package that differs from
// the manifest, no manifest or one that does not read, hidden entries, a package too large, the
// lock held), an import and an unpack killed after each of their steps and what the next lock
// makes of it, the package lock per data location and taken over from a killed holder, clearing
// the directory without following links, installing a downloaded file package, the zip reader's
// bounds and clean-up, and the secrets' settings file kept to its owner. Planted and damaged
// states: lock files that cannot be read, FIFOs and links in place of the lock and of stored
// files, a data folder that cannot be written, and import work folders with links in them or
// "ready" beside content that is not whole. A data folder that leads (a link, a bind mount) to a
// folder of the user's files: hidden folders named as the program's work folders, files under
// the names a stored manifest gives, and a "ready" or an "old" that would put the program's
// files over the user's, all of which stay the user's; and to the home folder, which is refused.
// A data folder an earlier version left, without the record of the program's files, works on:
// only what lies outside a folder vouches for what it holds (an import killed after any step,
// its record then gone, ends whole; "ready", "aside" and a file of the stored manifest's size and
// checksum vouch for none of the user's files), and an earlier install's files copied in after
// the record was written are the program's by their content.
// Archives are made with Info-ZIP's "zip -P" (traditional encryption); large ones of zeros, and
// ones that misstate an entry's size, with Python's zipfile. A killed import or unpack runs in a
// forked copy of this process, which kills itself after the chosen step.

#include "TestEarlierDataFolder.h"
#include "TestFifoGuard.h"
#include "TestRandomSeed.h"
#include "TestProgramFolders.h"
#include "TestSharedDataFolder.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataRecord.h"
#include "update/PackageManifestIntake.h"
#include "update/PackageUpdaterManifest.h"
#include "update/PackageRepositoryImport.h"
#include "update/PackageWorkFile.h"
#include "update/PackageWorkSteps.h"
#include "update/PackageServerSettings.h"

#include "settings/TarsilGlobalSettings.h"
#include "zip/ZipArchiveReader.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a refusal tells the user to do.
const QString MoveAdvice = QStringLiteral(
    " Move it out of that folder, or make the update data folder a folder that holds only Tarsil's files.");
const QString OwnFolderAdvice = QStringLiteral(" Make the update data folder a folder that holds only Tarsil's files.");

const QString Password = QStringLiteral("Zt7pQ2xW9kL4mN8");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Zips the named files of folder (paths as given, "-y" keeps links) into archive.
bool makeZip(const QString& folder, const QString& archive, const QString& password, const QStringList& names,
         bool keepLinks = false)
{
    QStringList arguments{QStringLiteral("-q")};
    if (keepLinks)
        arguments << QStringLiteral("-y");
    if (!password.isEmpty())
        arguments << QStringLiteral("-P") << password;
    arguments << archive << names;
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("zip"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Makes archive (no password) with entries of zeros, given as "name=size" or, to state another
// size in the headers than the entry holds, "name=size/stated"; a "!" at the end states a wrong
// checksum. Returns the entries' CRC-32s.
QList<quint32> makeZeroZip(const QString& archive, const QStringList& specs)
{
    // Written by hand: a deflated MiB of zeros, flushed so that it stands alone, is repeated for
    // large entries, so that even a big archive takes no time to make.
    static const char* const Script = R"(
import struct, sys, zlib
archive, specs = sys.argv[1], sys.argv[2:]
MIB = 1 << 20
zero = bytes(MIB)
packer = zlib.compressobj(6, zlib.DEFLATED, -15)
unit = packer.compress(zero) + packer.flush(zlib.Z_FULL_FLUSH)
local, central = bytearray(), bytearray()
for spec in specs:
    damaged = spec.endswith("!")
    name, sizes = spec.rstrip("!").split("=")
    size, _, claim = sizes.partition("/")
    whole, rest = divmod(int(size), MIB)
    packer = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = unit * whole + packer.compress(bytes(rest)) + packer.flush(zlib.Z_FINISH)
    crc = 0
    for _ in range(whole):
        crc = zlib.crc32(zero, crc)
    crc = zlib.crc32(bytes(rest), crc)
    stated = int(claim) if claim else int(size)
    print(crc)
    crc ^= 1 if damaged else 0
    encoded, offset = name.encode(), len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), stated, len(encoded), 0)
    local += encoded + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data), stated,
                           len(encoded), 0, 0, 0, 0, 0, offset) + encoded
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(specs), len(specs), len(central), len(local), 0)
open(archive, "wb").write(local + central + end)
)";
    // Debian's interpreter ahead of any other on PATH.
    const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
    QProcess python;
    python.start(interpreter, QStringList{QStringLiteral("-c"), QString::fromUtf8(Script), archive} + specs);
    QList<quint32> checksums;
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return checksums;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            checksums << line.toUInt();
    }
    return checksums;
}

// The manifest of the data directory before an import: it names the file package old.pkg.
QByteArray oldManifest()
{
    return QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"7\"/>"
                          "<file Name=\"old\" Checksum=\"%1\"/></m>")
        .arg(bytesCrc32("old"))
        .toUtf8();
}

// What the folder holds, hidden entries included, but the record of the program's files.
QStringList entries(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeOne(PackageDataRecord::FileName);
    names.sort();
    return names;
}

// Every file below the folder with what it holds, hidden ones included, but the record.
QMap<QString, QByteArray> filesBelow(const QString& path)
{
    return TestSharedDataFolder::filesBelow(path, {PackageDataRecord::FileName});
}

void writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t done = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (done <= 0)
            return;
        written += done;
    }
}

QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[256];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        bytes.append(buffer, int(count));
    }
    return bytes;
}

// Runs work in a forked copy of this process that kills itself right after the step named
// stop (PackageAppData's step hook), or when work calls the given kill. Returns what the copy
// reported: the step it was killed after, or "finished" when work ran to its end, followed by
// "/killed" when it ended by SIGKILL.
QString runKilled(const QString& stop, const std::function<void(const std::function<void()>& kill)>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("no fork");
    if (child == 0) {
        ::close(channel[0]);
        const int report = channel[1];
        const auto kill = [report](const QString& reached) {
            writeAll(report, reached.toUtf8());
            std::raise(SIGKILL);
            ::_exit(3);
        };
        PackageAppData::setStepHook([&](const QString& step) {
            if (step == stop)
                kill(step);
        });
        work([&] { kill(QStringLiteral("midway")); });
        writeAll(report, "finished");
        ::_exit(0);
    }
    ::close(channel[1]);
    QString reported = QString::fromUtf8(readToEnd(channel[0]));
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return QStringLiteral("not reaped");
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        reported += QStringLiteral("/killed");
    return reported;
}

// Work folders of the data directory, and archives that only a running check may leave.
QStringList leftovers(const QString& path)
{
    QStringList found;
    for (const QString& name : entries(path)) {
        if (name.startsWith(QLatin1String(".import-")) || name.startsWith(QLatin1String(".previous-"))
            || name.startsWith(QLatin1String(".unpack-")) || name.endsWith(QLatin1String(".pkz"))
            || name.endsWith(QLatin1String(".part")))
            found << name;
    }
    return found;
}

// The set of the program's files at the top of the data folder: its regular files but the
// user's thesis, the record and the lock.
QMap<QString, QByteArray> setIn(const QString& data)
{
    QMap<QString, QByteArray> set = TestSharedDataFolder::filesBelow(
        data, {PackageDataRecord::FileName, QStringLiteral(".package-lock"), QStringLiteral("thesis.odt")});
    for (auto it = set.begin(); it != set.end();)
        it = it.key().contains(QLatin1Char('/')) ? set.erase(it) : std::next(it);
    return set;
}

// The names the record of the data folder keeps as the program's files, and its work names.
QStringList recordedNames(const QString& data)
{
    QStringList names;
    for (const QByteArray& line : readFile(data + QLatin1Char('/') + PackageDataRecord::FileName).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3 && (fields.at(0) == "kept" || fields.at(0) == "work"))
            names << fields.at(0) + ' ' + QUrl::fromPercentEncoding(fields.at(1));
    }
    return names;
}

// The files below the data folder's hidden folders that hold the content of a file of set.
QStringList hiddenCopies(const QString& data, const QMap<QString, QByteArray>& set)
{
    QStringList hidden;
    const QMap<QString, QByteArray> below = TestSharedDataFolder::filesBelow(data, {});
    for (auto it = below.cbegin(); it != below.cend(); ++it) {
        if (it.key().startsWith(QLatin1Char('.')) && it.key().contains(QLatin1Char('/'))
            && std::find(set.cbegin(), set.cend(), it.value()) != set.cend())
            hidden << it.key();
    }
    return hidden;
}

// Bytes of the size and CRC-32 of original that differ from it: a byte in the middle changed,
// and the last four chosen so that the checksum is the same again (the CRC-32 of a message of a
// fixed length is affine in its bits, so the 32 bits are found by elimination).
QByteArray sameChecksumOtherBytes(const QByteArray& original)
{
    QByteArray forged = original;
    forged[forged.size() / 2] = char(forged.at(forged.size() / 2) ^ 0x20);
    const int tail = forged.size() - 4;
    const auto crcWith = [&](quint32 bits) {
        QByteArray candidate = forged;
        for (int i = 0; i < 4; ++i)
            candidate[tail + i] = char((bits >> (8 * i)) & 0xff);
        return bytesCrc32(candidate);
    };
    const quint32 base = crcWith(0);
    // Each bit of the tail flips some bits of the checksum: a basis of those, each with the
    // tail bits that make it, then the difference to make up taken apart on it.
    quint32 basis[32] = {};
    quint32 made[32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        quint32 flips = crcWith(1u << bit) ^ base;
        quint32 bits = 1u << bit;
        for (int high = 31; high >= 0 && flips; --high) {
            if (!(flips >> high & 1u))
                continue;
            if (!basis[high]) {
                basis[high] = flips;
                made[high] = bits;
                break;
            }
            flips ^= basis[high];
            bits ^= made[high];
        }
    }
    quint32 wanted = bytesCrc32(original) ^ base;
    quint32 chosen = 0;
    for (int high = 31; high >= 0; --high) {
        if (wanted >> high & 1u) {
            wanted ^= basis[high];
            chosen ^= made[high];
        }
    }
    for (int i = 0; i < 4; ++i)
        forged[tail + i] = char((chosen >> (8 * i)) & 0xff);
    return forged;
}

} // namespace

using TestEarlierDataFolder::earlierSet;
using TestEarlierDataFolder::readyListing;

class tst_PackageRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void importRepository_data();
    void importRepository();
    void importRefusedWhileLocked();
    void importKilledAfterEveryStep_data();
    void importKilledAfterEveryStep();
    void unpackKilledAfterEveryStep_data();
    void unpackKilledAfterEveryStep();
    void damagedImportLeftover_data();
    void damagedImportLeftover();
    void userHiddenFolders_data();
    void userHiddenFolders();
    void userFilesUnderManifestNames_data();
    void userFilesUnderManifestNames();
    void importLeftoverTakesNoUserFile_data();
    void importLeftoverTakesNoUserFile();
    void lockPerDataLocationTakenOverFromTheDead();
    void plantedLockFile_data();
    void plantedLockFile();
    void unwritableDataFolder();
    void userFileUnderTheRecordsName();
    void storedFilesOpenedAsRegular_data();
    void storedFilesOpenedAsRegular();
    void removeDirectory();
    void linkedDataFolder_data();
    void linkedDataFolder();
    void dataFolderLeadingToTheHomeFolder_data();
    void dataFolderLeadingToTheHomeFolder();
    void installFilePackage_data();
    void installFilePackage();
    void zipBounds_data();
    void zipBounds();
    void secretsFileOwnerOnly();
    void plantedRecord_data();
    void plantedRecord();
    void storedFileReplacedByTheUser();
    void earlierLookalikes_data();
    void earlierLookalikes();
    void recordLeftoverOfAKill_data();
    void recordLeftoverOfAKill();
    void usersLookalikesNamedByTheRecord_data();
    void usersLookalikesNamedByTheRecord();
    void restoredDataFolder_data();
    void restoredDataFolder();
    void stoppedImport_data();
    void stoppedImport();
    void fullDisk_data();
    void fullDisk();
    void killedWithARecordPresent();
    void failedListingOfNew_data();
    void failedListingOfNew();
    void killedWhileTheTokenIsWritten_data();
    void killedWhileTheTokenIsWritten();
    void earlierFileBeyondTheBound_data();
    void earlierFileBeyondTheBound();
    void usersTokenFolderWithoutARecord_data();
    void usersTokenFolderWithoutARecord();
    void relativeHome_data();
    void relativeHome();
    void nothingVouchesForItself_data();
    void nothingVouchesForItself();
    void unreadableFolderDuringAnImport_data();
    void unreadableFolderDuringAnImport();
    void killedAtTheTokenThenAFailedListing_data();
    void killedAtTheTokenThenAFailedListing();
    void earlierImportKilledAfterEveryStep_data();
    void earlierImportKilledAfterEveryStep();
    void onlyWhatLiesOutsideVouches_data();
    void onlyWhatLiesOutsideVouches();
    void earlierFilesCopiedInLater_data();
    void earlierFilesCopiedInLater();

private:
    QString dataDirectory() const { return PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory(); }
    // A repository folder with a valid compressed manifest and its packages.
    void makeRepositoryFolder(const QString& folder);
    // The same with its program package, one file package (name and bytes) and its device
    // package 4/1 as given.
    void makeRepositoryFolder(const QString& folder, const QByteArray& program, const QString& file,
                              const QByteArray& fileBytes, const QByteArray& device);
    // The data directory before an import: a manifest and the package it names, a folder with
    // a file (which the program never makes), a hidden file.
    void makeOldContent();
    // Whether the data directory holds exactly the old content, or exactly the good repository's.
    void verifyOldContent();
    void verifyNewContent(const QString& folder);
    // Makes a good repository in folder (makeRepositoryFolder) and zips its manifest and
    // packages into zipPath; false when it cannot.
    bool makeGoodRepository(const QString& folder, const QString& zipPath);
    // Over the old content, imports a good repository (made in folder; with damaged, one whose
    // helper package differs from its manifest) in a process killed after step stop (none: not
    // killed); *outcome says how that process ended.
    bool importKilledAt(const QString& stop, const QString& folder, QString* outcome, bool damaged = false);
    // Makes the data folder lead to target as how says (TestSharedDataFolder); false when it
    // cannot.
    bool shareDataFolder(const QString& target, const QString& how);
    // Adds a row per way the data folder may lead to a folder of the user's files (a link, a
    // bind mount) to each of the rows named, in the column "how".
    static void addSharedRows(const QStringList& rows, const std::function<void(QTestData&)>& more);

    QTemporaryDir m_home;
    QString m_work;
};

bool tst_PackageRepository::makeGoodRepository(const QString& folder, const QString& zipPath)
{
    makeRepositoryFolder(folder);
    return makeZip(folder, zipPath, Password,
                   {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("helper.bin.pkg"),
                    QStringLiteral("000401.pkg")});
}

bool tst_PackageRepository::importKilledAt(const QString& stop, const QString& folder, QString* outcome, bool damaged)
{
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    makeRepositoryFolder(folder);
    if ((damaged && !writeFile(folder + QStringLiteral("/helper.bin.pkg"), "tampered"))
        || !makeZip(folder, zipPath, Password,
                    {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("helper.bin.pkg"),
                     QStringLiteral("000401.pkg")}))
        return false;
    makeOldContent();
    *outcome = runKilled(stop, [&](const std::function<void()>&) {
        PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath);
    });
    return true;
}

void tst_PackageRepository::initTestCase()
{
    QVERIFY(m_home.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), Password);
}

void tst_PackageRepository::init()
{
    // A data folder a test made a link, or mounted another folder on, goes back to being a
    // folder of its own.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    TestSharedDataFolder::release(data);
    QVERIFY(!QFileInfo(data).isSymLink());
    m_work = m_home.path() + QStringLiteral("/work");
    QDir(m_work).removeRecursively();
    QVERIFY(QDir().mkpath(m_work));
    QDir(dataDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(dataDirectory()));
}

void tst_PackageRepository::cleanup()
{
    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    PackageAppData::unlock();
    TestSharedDataFolder::release(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

bool tst_PackageRepository::shareDataFolder(const QString& target, const QString& how)
{
    return TestSharedDataFolder::share(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), target, how);
}

void tst_PackageRepository::addSharedRows(const QStringList& rows, const std::function<void(QTestData&)>& more)
{
    for (const QString& how : {TestSharedDataFolder::Link, TestSharedDataFolder::BindMount}) {
        for (const QString& row : rows)
            more(QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(how, row))) << how << row);
    }
}

void tst_PackageRepository::makeRepositoryFolder(const QString& folder)
{
    makeRepositoryFolder(folder, "#!new program\n", QStringLiteral("helper.bin"), "helper bytes", "device package");
}

void tst_PackageRepository::makeRepositoryFolder(const QString& folder, const QByteArray& program, const QString& file,
                                                 const QByteArray& fileBytes, const QByteArray& device)
{
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/Tarsil.pkg"), program));
    QVERIFY(writeFile(folder + QLatin1Char('/') + file + QStringLiteral(".pkg"), fileBytes));
    QVERIFY(writeFile(folder + QStringLiteral("/000401.pkg"), device));
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"%1\"/>"
                       "<file Name=\"%4\" Checksum=\"%2\"/><releasenotes Value=\"notes\"/>"
                       "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" "
                       "Checksum=\"%3\"/></m>")
            .arg(bytesCrc32(program))
            .arg(bytesCrc32(fileBytes))
            .arg(bytesCrc32(device))
            .arg(file)
            .toUtf8();
    QVERIFY(writeFile(folder + QStringLiteral("/Tarsil.pkm"), qCompress(manifest)));
    QVERIFY(writeFile(folder + QStringLiteral("/manifest.xml"), manifest));
}

void tst_PackageRepository::importRepository_data()
{
    // What goes into the archive, made in a folder prepared by makeRepositoryFolder.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("ok");
    // The data directory afterwards.
    QTest::addColumn<QStringList>("contents");
    // What the reason of a failure holds; empty: no reason is given.
    QTest::addColumn<QString>("reason");

    // The program's files (the old manifest and the package it names) are replaced; a folder
    // it never made stays.
    const QStringList all{QStringLiteral("000401.pkg"), QStringLiteral("Tarsil.pkg"), QStringLiteral("Tarsil.pkm"),
                          QStringLiteral("helper.bin.pkg"), QStringLiteral("olddir")};
    // A failed import leaves the data directory as it was, and nothing of the archive.
    const QStringList before{QStringLiteral("Tarsil.pkm"), QStringLiteral("old.pkg"), QStringLiteral("olddir")};
    QTest::newRow("good") << "good" << true << all << QString();
    QTest::newRow("files the manifest does not name are not kept") << "extra" << true << all << QString();
    QTest::newRow("another password") << "wrong password" << false << before
                                      << PackageRepositoryImport::passwordText(true);
    QTest::newRow("no archive password set") << "no password set" << false << before
                                             << PackageRepositoryImport::passwordText(false);
    QTest::newRow("not a zip") << "not a zip" << false << before << QString();
    QTest::newRow("missing archive") << "missing" << false << QStringList{"Tarsil.pkm", "old.pkg"} << QString();
    QTest::newRow("entry pointing outside") << "zip slip" << false << before << QString();
    QTest::newRow("link entry") << "link" << false << before << QString();
    QTest::newRow("package differs from the manifest") << "bad checksum" << false << before << QString();
    QTest::newRow("no manifest") << "no manifest" << false << before
                                 << "The repository holds no manifest (Tarsil.pkm).";
    QTest::newRow("hidden entries of a failed import") << "hidden" << false << before << QString();
    // Named by the manifest with its right checksum, but beyond what a device package may hold.
    QTest::newRow("device package too large") << "large device package" << false << before << QString();
    // A manifest that does not read as the update check reads it replaces nothing.
    const QString unreadable = QStringLiteral("The repository's manifest Tarsil.pkm cannot be read: Update package "
                                              "contains invalid information.");
    QTest::newRow("manifest stored uncompressed") << "plain manifest" << false << before
                                                  << unreadable + " The data is not a compressed manifest or package.";
    QTest::newRow("manifest of garbage") << "garbage manifest" << false << before
                                         << unreadable + " The data is not a compressed manifest or package.";
    QTest::newRow("manifest cut short") << "truncated manifest" << false << before
                                        << unreadable + " The compressed data is damaged or empty.";
    QTest::newRow("manifest nested 50,000 levels") << "deep manifest" << false << before << unreadable;
}

void tst_PackageRepository::importRepository()
{
    QFETCH(QString, archive);
    QFETCH(bool, ok);
    QFETCH(QStringList, contents);
    QFETCH(QString, reason);

    const QString folder = m_work + QStringLiteral("/repo");
    makeRepositoryFolder(folder);
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    const QStringList packages{QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"),
                               QStringLiteral("helper.bin.pkg"), QStringLiteral("000401.pkg")};
    const QString outside = m_work + QStringLiteral("/evil");
    if (archive == QLatin1String("good") || archive == QLatin1String("missing")) {
        QVERIFY(makeZip(folder, zipPath, Password, packages));
    } else if (archive == QLatin1String("extra")) {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(writeFile(folder + QStringLiteral("/sub/other.pkg"), "x"));
        QVERIFY(writeFile(folder + QStringLiteral("/012503.pkg"), "unnamed device package"));
        QVERIFY(makeZip(folder, zipPath, Password,
                    packages + QStringList{QStringLiteral("012503.pkg"), QStringLiteral("sub/other.pkg")}));
    } else if (archive.endsWith(QLatin1String(" manifest")) && archive != QLatin1String("no manifest")) {
        const QString manifestPath = folder + QStringLiteral("/Tarsil.pkm");
        QByteArray bytes;
        if (archive == QLatin1String("plain manifest"))
            bytes = readFile(folder + QStringLiteral("/manifest.xml"));
        else if (archive == QLatin1String("garbage manifest"))
            bytes = QByteArray::fromHex("5f1ce0a4d39b77e2").repeated(40);
        else if (archive == QLatin1String("truncated manifest"))
            bytes = readFile(manifestPath).left(int(QFileInfo(manifestPath).size() / 2));
        else
            bytes = qCompress("<m><version Value=\"2\"/>" + QByteArray("<n>").repeated(50000)
                              + QByteArray("</n>").repeated(50000) + "</m>");
        QVERIFY(writeFile(manifestPath, bytes));
        QVERIFY(makeZip(folder, zipPath, Password, packages));
    } else if (archive == QLatin1String("wrong password")) {
        QVERIFY(makeZip(folder, zipPath, QStringLiteral("another-password"), packages));
    } else if (archive == QLatin1String("no password set")) {
        QVERIFY(makeZip(folder, zipPath, Password, packages));
    } else if (archive == QLatin1String("not a zip")) {
        QVERIFY(writeFile(zipPath, "PK but not really a zip archive"));
    } else if (archive == QLatin1String("zip slip")) {
        QVERIFY(writeFile(outside, "outside"));
        QVERIFY(makeZip(folder, zipPath, Password, packages + QStringList{QStringLiteral("../evil")}));
        QVERIFY(QFile::remove(outside));
    } else if (archive == QLatin1String("link")) {
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), folder + QStringLiteral("/link.pkg")));
        QVERIFY(makeZip(folder, zipPath, Password, packages + QStringList{QStringLiteral("link.pkg")}, true));
    } else if (archive == QLatin1String("bad checksum")) {
        QVERIFY(writeFile(folder + QStringLiteral("/helper.bin.pkg"), "tampered"));
        QVERIFY(makeZip(folder, zipPath, Password, packages));
    } else if (archive == QLatin1String("no manifest")) {
        QVERIFY(makeZip(folder, zipPath, Password, packages.mid(1)));
    } else if (archive == QLatin1String("hidden")) {
        // Hidden entries first, then one that fails to unpack (its checksum is wrong).
        QCOMPARE(makeZeroZip(zipPath, {QStringLiteral(".hidden=10"), QStringLiteral(".hdir/f=10"),
                                       QStringLiteral("Tarsil.pkm=5000!")})
                     .size(),
                 3);
    } else if (archive == QLatin1String("large device package")) {
        const QString large = m_work + QStringLiteral("/large.zip");
        const QList<quint32> checksums = makeZeroZip(large, {QStringLiteral("000401.pkg=%1").arg((16 << 20) + 1)});
        QCOMPARE(checksums.size(), 1);
        const QByteArray manifest =
            QStringLiteral("<m><version Value=\"2\"/><firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" "
                           "MinorVersion=\"2\" Checksum=\"%1\"/></m>")
                .arg(checksums.at(0))
                .toUtf8();
        QVERIFY(writeFile(folder + QStringLiteral("/Tarsil.pkm"), qCompress(manifest)));
        QVERIFY(QFile::rename(large, zipPath));
        QVERIFY(makeZip(folder, zipPath, QString(), {QStringLiteral("Tarsil.pkm")}));
    }
    if (archive == QLatin1String("missing"))
        QVERIFY(QFile::remove(zipPath));

    // What the program put there before goes (unless nothing changes); a sub-directory stays.
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/Tarsil.pkm"), oldManifest()));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/old.pkg"), "old"));
    if (archive != QLatin1String("missing")) {
        QVERIFY(QDir().mkpath(dataDirectory() + QStringLiteral("/olddir/deeper")));
        QVERIFY(writeFile(dataDirectory() + QStringLiteral("/olddir/deeper/f"), "old"));
    }

    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    const auto restorePassword = qScopeGuard(
        [&settings] { settings.setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), Password); });
    if (archive == QLatin1String("no password set"))
        settings.setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), QString());
    settings.sync();

    QString error;
    QCOMPARE(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error), ok);
    QCOMPARE(entries(dataDirectory()), contents);
    if (reason.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.startsWith(reason), qPrintable(error));
    if (archive != QLatin1String("missing"))
        QCOMPARE(readFile(dataDirectory() + QStringLiteral("/olddir/deeper/f")), QByteArray("old"));
    if (!ok)
        QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkm")), oldManifest());
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(!QFile::exists(outside));
    if (archive == QLatin1String("good"))
        QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkm")), readFile(folder + QStringLiteral("/manifest.xml")));
}

void tst_PackageRepository::importRefusedWhileLocked()
{
    const QString folder = m_work + QStringLiteral("/repo");
    makeRepositoryFolder(folder);
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeZip(folder, zipPath, Password, {QStringLiteral("Tarsil.pkm")}));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/old.pkg"), "old"));

    QVERIFY(PackageAppData::tryLock());
    bool inUse = false;
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, &inUse));
    QVERIFY(inUse);
    QVERIFY(PackageAppData::isLocked());
    QVERIFY(PackageAppData::unlock());
    QCOMPARE(entries(dataDirectory()), QStringList{QStringLiteral("old.pkg")});
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath));
}

void tst_PackageRepository::makeOldContent()
{
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/Tarsil.pkm"), oldManifest()));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/old.pkg"), "old"));
    QVERIFY(QDir().mkpath(dataDirectory() + QStringLiteral("/olddir/deeper")));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/olddir/deeper/f"), "old"));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/.hidden"), "stays"));
}

void tst_PackageRepository::verifyOldContent()
{
    QCOMPARE(entries(dataDirectory()), (QStringList{".hidden", "Tarsil.pkm", "old.pkg", "olddir"}));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkm")), oldManifest());
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/old.pkg")), QByteArray("old"));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/olddir/deeper/f")), QByteArray("old"));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/.hidden")), QByteArray("stays"));
}

void tst_PackageRepository::verifyNewContent(const QString& folder)
{
    // The old manifest's package goes; the folder the program never made stays.
    QCOMPARE(entries(dataDirectory()),
             (QStringList{".hidden", "000401.pkg", "Tarsil.pkg", "Tarsil.pkm", "helper.bin.pkg", "olddir"}));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/olddir/deeper/f")), QByteArray("old"));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkm")),
             readFile(folder + QStringLiteral("/manifest.xml")));
    for (const char* name : {"000401.pkg", "Tarsil.pkg", "helper.bin.pkg"})
        QCOMPARE(readFile(dataDirectory() + QLatin1Char('/') + QLatin1String(name)),
                 readFile(folder + QLatin1Char('/') + QLatin1String(name)));
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/.hidden")), QByteArray("stays"));
}

void tst_PackageRepository::importKilledAfterEveryStep_data()
{
    QTest::addColumn<QString>("stop"); // the step the import is killed after; empty: not killed
    QTest::addColumn<bool>("completed"); // whether the new content is in place afterwards
    // Whether the repository's helper package differs from its manifest: the import fails and
    // removes its work folder.
    QTest::addColumn<bool>("damaged");

    // The work folder made (under its making name, then with its token, then under its name);
    // unpacked and checked in it; then ready; then the moves and the clean-up, the work folder's
    // token last.
    const QStringList all{"work folder made",      "work folder token made", "work folder token", "work folder",
                          "unpack Tarsil.pkm",     "write Tarsil.pkm",       "unpack Tarsil.pkg", "unpack helper.bin.pkg",
                          "unpack 000401.pkg",     "ready",                  "aside Tarsil.pkm",  "aside old.pkg",
                          "all aside",             "in 000401.pkg",          "in helper.bin.pkg", "in Tarsil.pkg",
                          "in Tarsil.pkm",         "old removed",            "work emptied",      "work token removed",
                          "work removed"};
    const QStringList removing{"work emptied", "work token removed"};
    const int ready = all.indexOf(QStringLiteral("ready"));
    for (int i = 0; i < all.size(); ++i)
        QTest::newRow(qPrintable(QStringLiteral("after ") + all.at(i))) << all.at(i) << (i >= ready) << false;
    QTest::newRow("not killed") << QString() << true << false;
    for (const QString& step : removing)
        QTest::newRow(qPrintable(QStringLiteral("failing, after ") + step)) << step << false << true;
}

// An import killed after any of its steps leaves the data directory as it was or with the whole
// new content once the next lock is taken (as an update check takes it), the killed holder's
// lock taken over, and no work folder behind, not even an empty one; also where a failing
// import was removing its work folder. Folders of the user's under the work folders' name forms
// that hold anything stay whole (an empty one, as an earlier version's kill left it, goes).
void tst_PackageRepository::importKilledAfterEveryStep()
{
    QFETCH(QString, stop);
    QFETCH(bool, completed);
    QFETCH(bool, damaged);

    const QMap<QString, QByteArray> mine{{".import-photos/a.jpg", "a photo"},
                                         {".import-Ab12Cd.tmp/notes.txt", "my notes"},
                                         {".import-qwerty/token", "0123456789abcdef0123456789abcdef"}};
    QVERIFY(TestSharedDataFolder::writeFiles(dataDirectory(), mine));
    QVERIFY(QDir().mkdir(dataDirectory() + QStringLiteral("/.import-e4RlY0")));
    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(stop, folder, &outcome, damaged));
    QCOMPARE(outcome, stop.isEmpty() ? QStringLiteral("finished") : stop + QStringLiteral("/killed"));

    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::unlock());
    const QStringList lookalikes{".import-Ab12Cd.tmp", ".import-photos", ".import-qwerty"};
    QCOMPARE(leftovers(dataDirectory()), lookalikes);
    const QMap<QString, QByteArray> found = filesBelow(dataDirectory());
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(found.value(it.key()), it.value());
    for (const QString& name : lookalikes)
        QVERIFY(QDir(dataDirectory() + QLatin1Char('/') + name).removeRecursively());
    if (completed)
        verifyNewContent(folder);
    else
        verifyOldContent();
    // What is stored is the program's again: a later import replaces it all.
    if (damaged)
        QVERIFY(makeGoodRepository(folder, m_work + QStringLiteral("/repository.zip")));
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(m_work + QStringLiteral("/repository.zip")));
    verifyNewContent(folder);
}

void tst_PackageRepository::unpackKilledAfterEveryStep_data()
{
    QTest::addColumn<QString>("stop"); // the step the unpack is killed after; "midway": while it writes
    QTest::addColumn<bool>("replaced"); // whether the new package is in place afterwards

    QTest::newRow("after unpack folder") << "unpack folder" << false;
    QTest::newRow("while unpacking") << "midway" << false;
    QTest::newRow("after unpack Tarsil") << "unpack Tarsil" << false;
    QTest::newRow("after replace Tarsil.pkg") << "replace Tarsil.pkg" << true;
    QTest::newRow("not killed") << QString() << true;
}

// A program archive killed while it unpacks (in a check, with the lock held): at the next start
// the stored package is the old or the new one, whole, and neither the unpack folder nor the
// archive is left.
void tst_PackageRepository::unpackKilledAfterEveryStep()
{
    QFETCH(QString, stop);
    QFETCH(bool, replaced);

    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    // Large enough to be written in several pieces.
    const QString downloaded = m_work + QStringLiteral("/Tarsil.pkz");
    const QList<quint32> checksums = makeZeroZip(downloaded, {QStringLiteral("Tarsil=400000")});
    QCOMPARE(checksums.size(), 1);
    const PackageFileEntry entry(QStringLiteral("Tarsil"), true, checksums.at(0));
    QVERIFY(writeFile(data.packagePath(entry), "old program"));
    QVERIFY(PackageDataRecord(dataDirectory(), QStringLiteral("Tarsil")).expect(entry.packageName(), data.packagePath(entry)));
    // The manifest the check stored, which names the program.
    const QByteArray manifest = QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" "
                                               "Checksum=\"%1\"/></m>")
                                    .arg(entry.checksum)
                                    .toUtf8();
    QVERIFY(data.writeManifest(manifest));

    const QString outcome = runKilled(stop, [&](const std::function<void()>& kill) {
        // As a check: the lock first, then the downloaded archive arrives (a partial file whose
        // name is entered in the record first), is unpacked and goes.
        if (!PackageAppData::tryLock())
            return;
        const QString part = PackageDataRecord(dataDirectory(), QStringLiteral("Tarsil")).reservePart(entry.archiveName());
        if (part.isEmpty() || !QFile::rename(downloaded, dataDirectory() + QLatin1Char('/') + part))
            return;
        data.installFilePackage(entry, dataDirectory() + QLatin1Char('/') + part, [&](qint64 written) {
            if (stop == QLatin1String("midway") && written > 0)
                kill();
            return true;
        });
        data.removeProgramFile(part);
    });
    QCOMPARE(outcome, stop.isEmpty() ? QStringLiteral("finished") : stop + QStringLiteral("/killed"));

    // As at the next start.
    QVERIFY(data.recoverInterruptedWork());
    QVERIFY(!PackageAppData::isLocked());
    QCOMPARE(leftovers(dataDirectory()), QStringList());
    QCOMPARE(entries(dataDirectory()), (QStringList{QStringLiteral("Tarsil.pkg"), QStringLiteral("Tarsil.pkm")}));
    if (replaced)
        QCOMPARE(readFile(data.packagePath(entry)), QByteArray(400000, '\0'));
    else
        QCOMPARE(readFile(data.packagePath(entry)), QByteArray("old program"));
}

void tst_PackageRepository::damagedImportLeftover_data()
{
    // The step the import is killed after, and what then befalls its work folder.
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("damage");

    // What a power cut can leave when "ready" reached the disk before what it vouches for.
    QTest::newRow("ready beside an empty new") << "ready" << "empty new";
    QTest::newRow("ready beside a half-filled new") << "ready" << "half new";
    QTest::newRow("ready beside a package that differs") << "ready" << "changed package";
    QTest::newRow("ready cut short") << "ready" << "short ready";
    // Planted: "ready" must list each file once, and "new" hold no file it does not list.
    QTest::newRow("ready lists a name twice") << "ready" << "repeated name";
    QTest::newRow("ready vouches for fewer files than new holds") << "ready" << "fewer listed";
    QTest::newRow("all aside, ready vouches for fewer files than new holds") << "all aside" << "fewer listed";
    QTest::newRow("all aside, new half-filled") << "all aside" << "half new";
    // Planted.
    QTest::newRow("ready is a FIFO") << "ready" << "fifo ready";
    QTest::newRow("new is a link to a folder outside") << "ready" << "new link";
    QTest::newRow("old is a link to a folder outside") << "ready" << "old link";
    QTest::newRow("new is a file") << "ready" << "new file";
    QTest::newRow("all aside, new is a link to a folder outside") << "all aside" << "new link";
}

// An import killed once it had vouched for its new content, whose work folder is then found
// damaged, is undone by the next recovery: the old content is back, whole, nothing is moved
// through a link, and the folder outside the data stays as it was.
void tst_PackageRepository::damagedImportLeftover()
{
    QFETCH(QString, stop);
    QFETCH(QString, damage);

    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(stop, folder, &outcome));
    QCOMPARE(outcome, stop + QStringLiteral("/killed"));
    const QStringList works = QDir(dataDirectory())
                                  .entryList(QStringList{QStringLiteral(".import-*")},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(works.size(), 1);
    const QString work = dataDirectory() + QLatin1Char('/') + works.first();
    const QString staging = work + QStringLiteral("/new");
    const QString ready = work + QStringLiteral("/ready");

    // A folder outside the data holding files of the packages' names.
    const QString outside = m_work + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    for (const char* name : {"Tarsil.pkm", "Tarsil.pkg", "helper.bin.pkg", "000401.pkg", "other"})
        QVERIFY(writeFile(outside + QLatin1Char('/') + QLatin1String(name), QByteArray("outside ") + name));
    const QStringList outsideBefore = entries(outside);

    std::unique_ptr<TestFifoGuard> guard;
    if (damage == QLatin1String("empty new")) {
        for (const QString& name : entries(staging))
            QVERIFY(QFile::remove(staging + QLatin1Char('/') + name));
    } else if (damage == QLatin1String("half new")) {
        QVERIFY(QFile::remove(staging + QStringLiteral("/Tarsil.pkg")));
        QVERIFY(QFile::remove(staging + QStringLiteral("/helper.bin.pkg")));
    } else if (damage == QLatin1String("changed package")) {
        QVERIFY(writeFile(staging + QStringLiteral("/helper.bin.pkg"), "HELPER BYTES"));
    } else if (damage == QLatin1String("short ready")) {
        const QByteArray marker = readFile(ready);
        QVERIFY(writeFile(ready, marker.left(marker.size() / 2)));
    } else if (damage == QLatin1String("repeated name") || damage == QLatin1String("fewer listed")) {
        // The count line, then one line per file: a line repeated, or the helper's left out.
        QList<QByteArray> lines = readFile(ready).split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        const int count = lines.takeFirst().toInt();
        QCOMPARE(count, lines.size());
        if (damage == QLatin1String("repeated name")) {
            lines << lines.last() << lines.last();
        } else {
            const auto helper = std::find_if(lines.begin(), lines.end(),
                                             [](const QByteArray& line) { return line.endsWith(" helper.bin.pkg"); });
            QVERIFY(helper != lines.end());
            lines.erase(helper);
        }
        QVERIFY(writeFile(ready, QByteArray::number(lines.size()) + '\n' + lines.join('\n') + '\n'));
    } else if (damage == QLatin1String("fifo ready")) {
        QVERIFY(QFile::remove(ready));
        QCOMPARE(::mkfifo(QFile::encodeName(ready).constData(), 0600), 0);
        guard.reset(new TestFifoGuard(ready));
    } else if (damage == QLatin1String("new link")) {
        QVERIFY(QDir(staging).removeRecursively());
        QVERIFY(QFile::link(outside, staging));
    } else if (damage == QLatin1String("old link")) {
        QVERIFY(QDir(work + QStringLiteral("/old")).removeRecursively());
        QVERIFY(QFile::link(outside, work + QStringLiteral("/old")));
    } else if (damage == QLatin1String("new file")) {
        QVERIFY(QDir(staging).removeRecursively());
        QVERIFY(writeFile(staging, "not a folder"));
    }

    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    if (guard)
        QVERIFY2(!guard->done(), "the recovery waited on a FIFO");
    QCOMPARE(leftovers(dataDirectory()), QStringList());
    verifyOldContent();
    QCOMPARE(entries(outside), outsideBefore);
    for (const QString& name : outsideBefore)
        QCOMPARE(readFile(outside + QLatin1Char('/') + name), QByteArray("outside ") + name.toUtf8());
}

void tst_PackageRepository::userHiddenFolders_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("work"); // what takes the data folder: a start, or an import

    addSharedRows({QStringLiteral("start"), QStringLiteral("import")}, [](QTestData&) {});
}

// Hidden folders of the user's named as the program's work folders begin (whatever follows the
// dash: six letters as well, with folders "new" and "old" inside) are none of the program's:
// a start and an import leave them, and all they hold, as they were.
void tst_PackageRepository::userHiddenFolders()
{
    QFETCH(QString, how);
    QFETCH(QString, work);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    const QString target = m_work + QStringLiteral("/documents");
    const QMap<QString, QByteArray> mine{{".import-photos/a.jpg", "a photo"},
                                         {".unpack-cache/c.bin", "cached"},
                                         {".previous-drafts/thesis.odt", "the thesis before"},
                                         {"thesis.odt", "the thesis"},
                                         {".import-drafts/old/draft2.odt", "the second draft"},
                                         {".import-drafts/new/draft3.odt", "the third draft"},
                                         {".unpack-Ab12Cd/notes.txt", "notes"},
                                         {".previous-Ab12Cd/Tarsil.pkm", "<m/>"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    QVERIFY(shareDataFolder(target, how));

    const QString folder = m_work + QStringLiteral("/repo");
    if (work == QLatin1String("import")) {
        makeRepositoryFolder(folder);
        const QString zipPath = m_work + QStringLiteral("/repository.zip");
        QVERIFY(makeZip(folder, zipPath, Password,
                        {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("helper.bin.pkg"),
                         QStringLiteral("000401.pkg")}));
        QString error;
        QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error),
                 qPrintable(error));
    } else {
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    }

    QMap<QString, QByteArray> expected = mine;
    if (work == QLatin1String("import")) {
        for (const char* name : {"Tarsil.pkm", "Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
            expected.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
        expected.insert(QStringLiteral("Tarsil.pkm"), readFile(folder + QStringLiteral("/manifest.xml")));
    }
    QCOMPARE(filesBelow(target), expected);
}

void tst_PackageRepository::userFilesUnderManifestNames_data()
{
    QTest::addColumn<QString>("how");
    // A start, an import of a repository that names none of the user's files, or one that
    // names one.
    QTest::addColumn<QString>("work");

    addSharedRows({QStringLiteral("start"), QStringLiteral("import"), QStringLiteral("import naming them")},
                  [](QTestData&) {});
}

// A stored manifest naming files of the user's (a file package and its archive, a device
// package), with other checksums than theirs, does not make them the program's: a start and an
// import leave them as they were, and an import whose new content would take one of their names
// is refused, saying so.
void tst_PackageRepository::userFilesUnderManifestNames()
{
    QFETCH(QString, how);
    QFETCH(QString, work);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    const QString target = m_work + QStringLiteral("/documents");
    const QMap<QString, QByteArray> mine{{"old-tool.pkg", "my old tool"},
                                         {"old-tool.pkz", "my old tool, zipped"},
                                         {"installer.pkz", "my installer"},
                                         {"000801.pkg", "my firmware"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    const QByteArray stored =
        QStringLiteral("<m><version Value=\"2\"/><file Name=\"old-tool\" Checksum=\"%1\"/>"
                       "<file Name=\"installer\" Checksum=\"%2\"/><firmware DeviceID=\"8\" DeviceVersion=\"1\" "
                       "MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"%3\"/></m>")
            .arg(bytesCrc32("the server's old tool"))
            .arg(bytesCrc32("the server's installer"))
            .arg(bytesCrc32("the server's firmware"))
            .toUtf8();
    QVERIFY(writeFile(target + QStringLiteral("/Tarsil.pkm"), stored));
    QVERIFY(shareDataFolder(target, how));

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    makeRepositoryFolder(folder);
    QStringList packages{QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("helper.bin.pkg"),
                         QStringLiteral("000401.pkg")};
    if (work == QLatin1String("import naming them")) {
        const QByteArray tool("the repository's old tool");
        QVERIFY(writeFile(folder + QStringLiteral("/old-tool.pkg"), tool));
        QVERIFY(writeFile(folder + QStringLiteral("/Tarsil.pkm"),
                          qCompress(QStringLiteral("<m><version Value=\"2\"/><file Name=\"old-tool\" Checksum=\"%1\"/></m>")
                                        .arg(bytesCrc32(tool))
                                        .toUtf8())));
        packages = QStringList{QStringLiteral("Tarsil.pkm"), QStringLiteral("old-tool.pkg")};
    }
    QVERIFY(makeZip(folder, zipPath, Password, packages));

    QMap<QString, QByteArray> expected = mine;
    if (work == QLatin1String("start")) {
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
        expected.insert(QStringLiteral("Tarsil.pkm"), stored);
    } else {
        QString error;
        bool folderFault = false;
        const bool ok = PackageAppData(QStringLiteral("Tarsil"), QString())
                            .extractRepository(zipPath, nullptr, &error, &folderFault);
        if (work == QLatin1String("import")) {
            QVERIFY2(ok, qPrintable(error));
            for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
                expected.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
            expected.insert(QStringLiteral("Tarsil.pkm"), readFile(folder + QStringLiteral("/manifest.xml")));
        } else {
            QVERIFY(!ok);
            QVERIFY(folderFault);
            QCOMPARE(error, (QStringLiteral("The update data folder %1 holds old-tool.pkg, which Tarsil did not write: "
                                           "nothing was imported.")
                                    + MoveAdvice)
                                .arg(dataDirectory()));
            expected.insert(QStringLiteral("Tarsil.pkm"), stored);
        }
    }
    QCOMPARE(leftovers(target), (QStringList{"installer.pkz", "old-tool.pkz"}));
    QCOMPARE(filesBelow(target), expected);
}

void tst_PackageRepository::importLeftoverTakesNoUserFile_data()
{
    QTest::addColumn<QString>("how");
    // What befalls the work folder of an import killed after "ready" (or "all aside").
    QTest::addColumn<QString>("damage");

    addSharedRows({QStringLiteral("ready lists thesis.odt"), QStringLiteral("ready lists TARSIL.PKG"),
                   QStringLiteral("ready lists the composed form of a name the manifest gives decomposed"),
                   QStringLiteral("new holds a name that is no text"),
                   QStringLiteral("all aside, ready cut short, old holds thesis.odt")},
                  [](QTestData&) {});
}

// A killed import whose work folder is then found planted or damaged never puts anything over a
// file of the user's: a "ready" that vouches for a name the manifest does not give (another
// file, another letter case, another form of an accented letter) is damage, and so is a name in
// "new" that is no text (which goes with the work folder all the same); undoing an import puts
// back from "old" only where nothing lies. The import is undone, the old content is back and
// the user's files are as they were.
void tst_PackageRepository::importLeftoverTakesNoUserFile()
{
    QFETCH(QString, how);
    QFETCH(QString, damage);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    // "café": the accented letter composed (as one character), and decomposed.
    const QString composed = QStringLiteral("caf\u00e9.pkg");
    const QString decomposed = QStringLiteral("cafe\u0301");
    const QString target = m_work + QStringLiteral("/documents");
    const QMap<QString, QByteArray> mine{
        {"thesis.odt", "the thesis"}, {"TARSIL.PKG", "my package"}, {composed, "my cafe"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    QVERIFY(shareDataFolder(target, how));

    const QString stop = damage.startsWith(QLatin1String("all aside")) ? QStringLiteral("all aside")
                                                                       : QStringLiteral("ready");
    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(stop, folder, &outcome));
    QCOMPARE(outcome, stop + QStringLiteral("/killed"));
    const QStringList works = QDir(target).entryList(QStringList{QStringLiteral(".import-*")},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(works.size(), 1);
    const QString work = target + QLatin1Char('/') + works.first();
    const QString staging = work + QStringLiteral("/new");
    const QString ready = work + QStringLiteral("/ready");

    // Plants a file in "new" and vouches for it in "ready", as an import would.
    QList<QByteArray> lines = readFile(ready).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    lines.removeFirst();
    const auto vouch = [&](const QString& name, const QByteArray& bytes) {
        const QString line = QStringLiteral("%1 %2 ").arg(bytesCrc32(bytes), 0, 16).arg(bytes.size());
        const QByteArray encoded = QUrl::toPercentEncoding(name);
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).endsWith(' ' + encoded))
                lines.removeAt(i--);
        }
        lines << line.toUtf8() + encoded;
        return writeFile(staging + QLatin1Char('/') + name, bytes);
    };
    if (damage == QLatin1String("ready lists thesis.odt")) {
        QVERIFY(vouch(QStringLiteral("thesis.odt"), "the server's thesis"));
    } else if (damage == QLatin1String("ready lists TARSIL.PKG")) {
        QVERIFY(vouch(QStringLiteral("TARSIL.PKG"), "the server's package"));
    } else if (damage.startsWith(QLatin1String("ready lists the composed form"))) {
        // The manifest names the package decomposed; "new" holds it, and "ready" lists it,
        // composed.
        const QByteArray bytes("the server's cafe");
        QByteArray manifest = readFile(staging + QStringLiteral("/Tarsil.pkm"));
        manifest.replace("</m>", QStringLiteral("<file Name=\"%1\" Checksum=\"%2\"/></m>")
                                     .arg(decomposed)
                                     .arg(bytesCrc32(bytes))
                                     .toUtf8());
        QVERIFY(vouch(QStringLiteral("Tarsil.pkm"), manifest));
        QVERIFY(vouch(composed, bytes));
    } else if (damage == QLatin1String("new holds a name that is no text")) {
        const int fd = ::open(QFile::encodeName(staging + QStringLiteral("/bad")).append("\xff.pkg").constData(),
                              O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    const QByteArray marker = QByteArray::number(lines.size()) + '\n' + lines.join('\n') + '\n';
    if (damage.startsWith(QLatin1String("all aside"))) {
        // Undone: what had moved aside comes back, but never over the user's file.
        QVERIFY(writeFile(work + QStringLiteral("/old/thesis.odt"), "the thesis before"));
        QVERIFY(writeFile(ready, marker.left(marker.size() / 2)));
    } else {
        QVERIFY(writeFile(ready, marker));
    }

    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QCOMPARE(leftovers(target), QStringList());
    QMap<QString, QByteArray> expected = mine;
    expected.insert(QStringLiteral("Tarsil.pkm"), oldManifest());
    expected.insert(QStringLiteral("old.pkg"), "old");
    expected.insert(QStringLiteral("olddir/deeper/f"), "old");
    expected.insert(QStringLiteral(".hidden"), "stays");
    QCOMPARE(filesBelow(target), expected);
}

// The lock keeps apart the holders of one data location only (one user's), and a holder that
// was killed leaves a lock that the next one takes over.
void tst_PackageRepository::lockPerDataLocationTakenOverFromTheDead()
{
    const QByteArray ownLocation = qgetenv("XDG_DATA_HOME");
    const QByteArray otherLocation = QFile::encodeName(m_home.path() + QStringLiteral("/other-user/data"));
    int locked[2];
    int go[2];
    QCOMPARE(::pipe(locked), 0);
    QCOMPARE(::pipe(go), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Another user's Tarsil: holds its lock until told, then dies without giving it back.
        ::close(locked[0]);
        ::close(go[1]);
        qputenv("XDG_DATA_HOME", otherLocation);
        writeAll(locked[1], PackageAppData::tryLock() ? "locked" : "refused");
        ::close(locked[1]);
        readToEnd(go[0]);
        std::raise(SIGKILL);
        ::_exit(3);
    }
    ::close(locked[1]);
    ::close(go[0]);
    const QByteArray state = readToEnd(locked[0]);
    ::close(locked[0]);

    const bool ownFree = PackageAppData::tryLock();
    if (ownFree)
        PackageAppData::unlock();
    qputenv("XDG_DATA_HOME", otherLocation);
    const bool otherWhileHeld = PackageAppData::tryLock();
    if (otherWhileHeld)
        PackageAppData::unlock();
    ::close(go[1]);
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    const bool otherAfterKill = PackageAppData::tryLock();
    if (otherAfterKill)
        PackageAppData::unlock();
    qputenv("XDG_DATA_HOME", ownLocation);

    QCOMPARE(state, QByteArray("locked"));
    QVERIFY2(ownFree, "another user's lock blocks this one");
    QVERIFY2(!otherWhileHeld, "a running holder's lock was taken");
    QVERIFY(reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    QVERIFY2(otherAfterKill, "the killed holder's lock was not taken over");
}

void tst_PackageRepository::plantedLockFile_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("taken");

    // No running process holds these: each is taken over at once.
    QTest::newRow("empty, as after a power cut") << "empty" << true;
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("naming another host") << "other host" << true;
    QTest::newRow("FIFO") << "fifo" << true;
    QTest::newRow("link to a file outside") << "link" << true;
    QTest::newRow("empty folder") << "folder" << true;
    // The name goes; the other file it named is never written.
    QTest::newRow("hard link to a file outside") << "hard link" << true;
    // An earlier Tarsil's lock (QLockFile) held by a running process is respected.
    QTest::newRow("held by an earlier Tarsil") << "earlier" << false;
}

// What lies under the lock's name when no running Tarsil holds it never keeps the lock from
// being taken, never makes taking it wait, and is never written through.
void tst_PackageRepository::plantedLockFile()
{
    QFETCH(QString, planted);
    QFETCH(bool, taken);

    const QString lock = dataDirectory() + QStringLiteral("/.package-lock");
    const QString outside = m_work + QStringLiteral("/outside");
    QVERIFY(writeFile(outside, "outside"));
    std::unique_ptr<QLockFile> earlier;
    std::unique_ptr<TestFifoGuard> guard;
    if (planted == QLatin1String("empty")) {
        QVERIFY(writeFile(lock, QByteArray()));
    } else if (planted == QLatin1String("garbage")) {
        QVERIFY(writeFile(lock, QByteArray::fromHex("00ff13c0").repeated(100)));
    } else if (planted == QLatin1String("other host")) {
        // This very process, on a host of another name.
        QVERIFY(writeFile(lock, QByteArray::number(QCoreApplication::applicationPid()) + "\nTarsil\nelsewhere.example\n"));
    } else if (planted == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        guard.reset(new TestFifoGuard(lock));
    } else if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, lock));
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lock));
    } else if (planted == QLatin1String("hard link")) {
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(lock).constData()), 0);
    } else {
        earlier.reset(new QLockFile(lock));
        QVERIFY(earlier->tryLock(0));
    }

    const bool took = PackageAppData::tryLock();
    if (guard)
        QVERIFY2(!guard->done(), "taking the lock waited on a FIFO");
    if (took)
        QVERIFY(PackageAppData::unlock());
    QCOMPARE(took, taken);
    QCOMPARE(readFile(outside), QByteArray("outside"));
    if (taken) {
        // Given back, the lock leaves nothing under its name.
        QVERIFY(!QFileInfo(lock).exists() && !QFileInfo(lock).isSymLink());
    } else {
        earlier->unlock();
        QVERIFY(PackageAppData::tryLock());
    }
}

// A file of the user's under the name of the record of the program's files is no record:
// nothing there is taken for the program's, a start changes nothing and an import is refused,
// saying why; the file stays.
void tst_PackageRepository::userFileUnderTheRecordsName()
{
    const QString record = dataDirectory() + QLatin1Char('/') + PackageDataRecord::FileName;
    QVERIFY(writeFile(record, "my notes"));
    makeOldContent();
    const QString folder = m_work + QStringLiteral("/repo");
    makeRepositoryFolder(folder);
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeZip(folder, zipPath, Password, {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg")}));

    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QString error;
    bool folderFault = false;
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error, &folderFault));
    QVERIFY(folderFault);
    QCOMPARE(error, (QStringLiteral("The update data folder %1 holds .package-record, which Tarsil did not write: nothing "
                                   "was imported.")
                            + MoveAdvice)
                        .arg(dataDirectory()));
    QCOMPARE(readFile(record), QByteArray("my notes"));
    verifyOldContent();
}

// A data folder that cannot be written says so, rather than that the packages are in use, and
// stays as it was.
void tst_PackageRepository::unwritableDataFolder()
{
    // Root writes anywhere: a test running as root makes the import as another user, who may
    // enter the folders on the way but not write the data folder. The test's own home may lie
    // in a folder that only its owner enters (a checkout in a private temporary folder), so
    // this data folder and the archive lie below the system's temporary folder, which anyone
    // passes through.
    QTemporaryDir base(QStringLiteral("/tmp/tst_PackageRepository-XXXXXX"));
    QVERIFY(base.isValid());
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(base.path() + QStringLiteral("/data")));
    const auto restoreDataHome = qScopeGuard([&dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
    const QString data = dataDirectory();
    const QString work = base.path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(work));
    QVERIFY(writeFile(data + QStringLiteral("/old.pkg"), "old"));
    const QString zipPath = work + QStringLiteral("/repository.zip");
    QVERIFY(writeFile(zipPath, "an archive"));
    const auto setMode = [](const QString& path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const QStringList ways{base.path(), base.path() + QStringLiteral("/data"),
                           base.path() + QStringLiteral("/data/Orvane"), work};
    for (const QString& way : ways)
        QVERIFY(setMode(way, 0711));
    QVERIFY(setMode(data, 0555));

    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        const uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            writeAll(channel[1], "could not leave root");
            ::_exit(1);
        }
        bool inUse = true;
        bool folderFault = false;
        QString error;
        const bool ok = PackageAppData(QStringLiteral("Tarsil"), QString())
                            .extractRepository(zipPath, &inUse, &error, &folderFault);
        writeAll(channel[1], QStringLiteral("%1 %2 %3 %4").arg(ok).arg(inUse).arg(folderFault).arg(error).toUtf8());
        ::_exit(0);
    }
    ::close(channel[1]);
    const QString reported = QString::fromUtf8(readToEnd(channel[0]));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(setMode(data, 0755));
    for (const QString& way : ways)
        QVERIFY(setMode(way, 0700));

    QCOMPARE(reported,
             QStringLiteral("0 0 1 The update data folder %1 cannot be written: Permission denied.").arg(data));
    QCOMPARE(entries(data), QStringList{QStringLiteral("old.pkg")});
}

void tst_PackageRepository::dataFolderLeadingToTheHomeFolder_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("parent"); // whether it leads to the folder that holds the home folder
    QTest::addColumn<bool>("linkedHome"); // whether HOME is a link to the home folder elsewhere

    QTest::newRow("link") << TestSharedDataFolder::Link << false << false;
    QTest::newRow("bind mount") << TestSharedDataFolder::BindMount << false << false;
    QTest::newRow("link to the home folder's parent") << TestSharedDataFolder::Link << true << false;
    QTest::newRow("bind mount of the home folder's parent") << TestSharedDataFolder::BindMount << true << false;
    QTest::newRow("HOME a link, link to the real home folder's parent") << TestSharedDataFolder::Link << true << true;
}

// A data folder that leads to the home folder, or to a folder that holds it, is no folder of its
// own, whatever path it has (a link to it, or the folder mounted on it), and where HOME is a link
// the real home folder counts: an import is refused for it, saying so, and everything there
// stays, nothing written there.
void tst_PackageRepository::dataFolderLeadingToTheHomeFolder()
{
    QFETCH(QString, how);
    QFETCH(bool, parent);
    QFETCH(bool, linkedHome);
    if (how == TestSharedDataFolder::BindMount && !TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    const QString home = m_work + QStringLiteral("/home");
    // The home folder itself, or one inside the folder the data folder leads to.
    const QString user = parent ? home + QStringLiteral("/user") : home;
    QVERIFY(QDir().mkpath(user));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/photos")));
    QVERIFY(writeFile(home + QStringLiteral("/thesis.odt"), "mine"));
    QVERIFY(writeFile(home + QStringLiteral("/photos/p.jpg"), "mine too"));
    // Named by the manifest stored there.
    QVERIFY(writeFile(home + QStringLiteral("/Tarsil.pkm"), oldManifest()));
    QVERIFY(writeFile(home + QStringLiteral("/old.pkg"), "old"));
    const QString homeLink = m_work + QStringLiteral("/homelink");
    if (linkedHome)
        QVERIFY(QFile::link(user, homeLink));
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(linkedHome ? homeLink : user));
    const auto restoreHome = qScopeGuard([&realHome] { qputenv("HOME", realHome); });
    const QString data = dataDirectory();
    QVERIFY(shareDataFolder(home, how));
    // Refused before the archive is opened.
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(writeFile(zipPath, "an archive"));

    bool inUse = true;
    bool folderFault = false;
    QString error;
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, &inUse, &error, &folderFault));
    QVERIFY(!inUse);
    QVERIFY(folderFault);
    QCOMPARE(error, (QStringLiteral("The update data folder %1 leads to %2, which is not a folder of its own: nothing "
                                   "was imported.")
                            + OwnFolderAdvice)
                        .arg(data, QFileInfo(home).canonicalFilePath()));
    // Nor is anything there taken for the program's at a start.
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QStringList listed{QStringLiteral("Tarsil.pkm"), QStringLiteral("old.pkg"), QStringLiteral("photos"),
                       QStringLiteral("thesis.odt")};
    if (parent)
        listed << QStringLiteral("user");
    QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             listed);
    QCOMPARE(readFile(home + QStringLiteral("/thesis.odt")), QByteArray("mine"));
    QCOMPARE(readFile(home + QStringLiteral("/photos/p.jpg")), QByteArray("mine too"));
}

void tst_PackageRepository::storedFilesOpenedAsRegular_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("planted");

    for (const char* file : {"manifest", "device package", "program package"}) {
        for (const char* planted : {"FIFO", "link"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(file), QLatin1String(planted))))
                << file << planted;
    }
}

// Only a regular file under a stored file's name counts: a FIFO there is never waited on, and
// a link is never followed, neither read nor written through. One that took the place of a file
// the program stored is no longer the program's: it is not replaced either.
void tst_PackageRepository::storedFilesOpenedAsRegular()
{
    QFETCH(QString, file);
    QFETCH(QString, planted);

    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    const DeviceProductId device(4, 1);
    const PackageFileEntry program(QStringLiteral("Tarsil"), true, 0);
    // What the link leads to would read as a sound file.
    QByteArray sound;
    QString path;
    if (file == QLatin1String("manifest")) {
        sound = "<m><app MajorVersion=\"99\" MinorVersion=\"0\" Checksum=\"1\"/></m>";
        path = data.manifestPath();
    } else if (file == QLatin1String("device package")) {
        QDataStream stream(&sound, QIODevice::WriteOnly);
        stream << QByteArray("firmware");
        path = data.firmwarePackagePath(device);
    } else {
        sound = "#!program";
        path = data.packagePath(program);
    }
    const QString outside = m_work + QStringLiteral("/outside");
    QVERIFY(writeFile(outside, sound));
    // In place of a file the program stored.
    if (file == QLatin1String("manifest"))
        QVERIFY(data.writeManifest("<m/>"));
    else if (file == QLatin1String("device package"))
        QVERIFY(data.writeFirmwarePackage(device, "stored"));
    QFile::remove(path);
    std::unique_ptr<TestFifoGuard> guard;
    if (planted == QLatin1String("FIFO")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        guard.reset(new TestFifoGuard(path));
    } else {
        QVERIFY(QFile::link(outside, path));
    }

    bool ok = true;
    if (file == QLatin1String("manifest")) {
        QVERIFY(!data.manifestExists());
        QCOMPARE(data.readManifest(), QByteArray());
        QVERIFY(!data.isUpdateAvailable(1, 0));
    } else if (file == QLatin1String("device package")) {
        QVERIFY(!data.firmwarePackageExists(device));
        QCOMPARE(data.readFirmwarePackage(device), QByteArray());
        data.firmwarePackageChecksum(device, &ok);
        QVERIFY(!ok);
    } else {
        QVERIFY(!data.packageExists(program));
        data.packageChecksum(program, &ok);
        QVERIFY(!ok);
    }
    if (guard)
        QVERIFY2(!guard->done(), "a stored file was waited on");

    // What took the place of the program's file is no longer the program's: it is neither
    // written through nor replaced.
    if (file == QLatin1String("manifest"))
        QVERIFY(!data.writeManifest("<m/>"));
    else if (file == QLatin1String("device package"))
        QVERIFY(!data.writeFirmwarePackage(device, "new"));
    QVERIFY(QFileInfo(path).isSymLink() || planted == QLatin1String("FIFO"));
    if (guard)
        QVERIFY2(!guard->done(), "a stored file was waited on");
    QCOMPARE(readFile(outside), sound);
}

void tst_PackageRepository::removeDirectory()
{
    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    // A link to a folder outside: the link goes, the folder and its file stay.
    const QString outside = m_work + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + QStringLiteral("/keep"), "keep"));
    QVERIFY(QFile::link(outside, dataDirectory() + QStringLiteral("/linkdir")));
    QVERIFY(QFile::link(outside + QStringLiteral("/keep"), dataDirectory() + QStringLiteral("/linkfile")));
    QVERIFY(QDir().mkpath(dataDirectory() + QStringLiteral("/sub")));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/sub/f"), "x"));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/f.pkg"), "x"));

    // Anything but the data directory or a folder inside it is refused.
    QVERIFY(!data.removeDirectory(QDir(outside)));
    QVERIFY(!data.removeDirectory(QDir(dataDirectory() + QStringLiteral("/../.."))));
    QVERIFY(!data.removeDirectory(QDir(QString())));
    QVERIFY(!data.removeDirectory(QDir(QStringLiteral("relative"))));
    QCOMPARE(entries(dataDirectory()).size(), 4);

    QVERIFY(data.removeDirectory(QDir(dataDirectory())));
    QCOMPARE(entries(dataDirectory()), QStringList());
    QCOMPARE(readFile(outside + QStringLiteral("/keep")), QByteArray("keep"));
}

void tst_PackageRepository::linkedDataFolder_data()
{
    QTest::addColumn<bool>("others"); // whether the folder the data folder leads to holds other files
    QTest::addColumn<QString>("stop"); // the step the import is killed after; empty: not killed
    QTest::addColumn<bool>("damaged"); // whether "ready" is then found cut short
    QTest::addColumn<bool>("completed");

    QTest::newRow("folder of its own") << false << QString() << false << true;
    QTest::newRow("folder with other files") << true << QString() << false << true;
    QTest::newRow("folder with other files, killed after all aside") << true << "all aside" << false << true;
    QTest::newRow("folder with other files, killed moving in, undone")
        << true << "in helper.bin.pkg" << true << false;
}

// A data folder that is a link to a folder elsewhere (another disk, the documents): an import,
// whole, killed and finished, or undone, replaces the program's files there and never touches
// anything else; one that leads to a folder of its own is replaced as a whole, as ever.
void tst_PackageRepository::linkedDataFolder()
{
    QFETCH(bool, others);
    QFETCH(QString, stop);
    QFETCH(bool, damaged);
    QFETCH(bool, completed);

    const QString target = m_work + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(target + (others ? QStringLiteral("/photos") : QString())));
    // The user's files, some of them of the program's kinds of name.
    const QStringList foreign{QStringLiteral("thesis.odt"), QStringLiteral("photos/p.jpg"), QStringLiteral("other.pkg"),
                              QStringLiteral("setup.pkz"), QStringLiteral("film.mkv.Ab12Cd.part"),
                              QStringLiteral("notes.pkm")};
    if (others) {
        for (const QString& name : foreign)
            QVERIFY(writeFile(target + QLatin1Char('/') + name, "mine: " + name.toUtf8()));
    }
    // (Asking for the data folder's path makes the folder.)
    const QString data = dataDirectory();
    QVERIFY(QDir(data).removeRecursively());
    QVERIFY(QFile::link(target, data));

    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(stop, folder, &outcome));
    QCOMPARE(outcome, stop.isEmpty() ? QStringLiteral("finished") : stop + QStringLiteral("/killed"));
    if (damaged) {
        const QStringList works = QDir(target).entryList(QStringList{QStringLiteral(".import-*")},
                                                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(works.size(), 1);
        const QString ready = target + QLatin1Char('/') + works.first() + QStringLiteral("/ready");
        QVERIFY(writeFile(ready, readFile(ready).left(5)));
    }
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());

    QVERIFY(QFileInfo(dataDirectory()).isSymLink());
    QStringList left = leftovers(target);
    left.removeOne(QStringLiteral("setup.pkz"));
    left.removeOne(QStringLiteral("film.mkv.Ab12Cd.part"));
    QCOMPARE(left, QStringList());
    QStringList expected = completed
                               ? QStringList{".hidden", "000401.pkg", "Tarsil.pkg", "Tarsil.pkm", "helper.bin.pkg"}
                               : QStringList{".hidden", "Tarsil.pkm", "old.pkg"};
    expected << QStringLiteral("olddir");
    if (others)
        expected << QStringLiteral("thesis.odt") << QStringLiteral("photos") << QStringLiteral("other.pkg")
                 << QStringLiteral("setup.pkz") << QStringLiteral("film.mkv.Ab12Cd.part")
                 << QStringLiteral("notes.pkm");
    expected.sort();
    QCOMPARE(entries(target), expected);
    if (completed) {
        QCOMPARE(readFile(target + QStringLiteral("/Tarsil.pkm")), readFile(folder + QStringLiteral("/manifest.xml")));
        for (const char* name : {"000401.pkg", "Tarsil.pkg", "helper.bin.pkg"})
            QCOMPARE(readFile(target + QLatin1Char('/') + QLatin1String(name)),
                     readFile(folder + QLatin1Char('/') + QLatin1String(name)));
    } else {
        QCOMPARE(readFile(target + QStringLiteral("/Tarsil.pkm")), oldManifest());
        QCOMPARE(readFile(target + QStringLiteral("/old.pkg")), QByteArray("old"));
    }
    QCOMPARE(readFile(target + QStringLiteral("/olddir/deeper/f")), QByteArray("old"));
    QCOMPARE(readFile(target + QStringLiteral("/.hidden")), QByteArray("stays"));
    if (others) {
        for (const QString& name : foreign)
            QCOMPARE(readFile(target + QLatin1Char('/') + name), "mine: " + name.toUtf8());
    }
}

void tst_PackageRepository::installFilePackage_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("contents");

    QTest::newRow("installed") << "good" << true << QStringList{"helper.bin.pkg"};
    QTest::newRow("package differs from the manifest") << "bad checksum" << false << QStringList();
    QTest::newRow("archive without the entry") << "other entry" << false << QStringList();
    QTest::newRow("archive with another password") << "wrong password" << false << QStringList();
    // The old package cannot be replaced (a folder with a file bears its name).
    QTest::newRow("final rename fails") << "rename fails" << false << QStringList{"helper.bin.pkg"};
    // With its right checksum, but beyond what a program file may hold.
    QTest::newRow("package too large") << "too large" << false << QStringList();
}

void tst_PackageRepository::installFilePackage()
{
    QFETCH(QString, situation);
    QFETCH(bool, ok);
    QFETCH(QStringList, contents);

    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    const QByteArray helper("new helper");
    PackageFileEntry entry(QStringLiteral("helper.bin"), false, bytesCrc32(helper));
    const QString folder = m_work + QStringLiteral("/pkz");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/helper.bin"), helper));
    QVERIFY(writeFile(folder + QStringLiteral("/other.bin"), helper));
    // The downloaded archive (which its owner, the check, removes afterwards).
    const QString archive = m_work + QStringLiteral("/helper.bin.pkz");
    const QString name = situation == QLatin1String("other entry") ? QStringLiteral("other.bin")
                                                                    : QStringLiteral("helper.bin");
    const QString password = situation == QLatin1String("wrong password") ? QStringLiteral("nope") : Password;
    if (situation == QLatin1String("too large")) {
        const QList<quint32> checksums =
            makeZeroZip(archive, {QStringLiteral("helper.bin=%1").arg(PackageAppData::MaxFilePackageSize + 1)});
        QCOMPARE(checksums.size(), 1);
        entry.checksum = checksums.at(0);
    } else {
        QVERIFY(makeZip(folder, archive, password, {name}));
    }
    if (situation == QLatin1String("bad checksum"))
        entry.checksum ^= 1u;
    // As a check leaves them: the manifest it stored names the file, and the stored package is
    // the program's.
    QVERIFY(data.writeManifest(QStringLiteral("<m><version Value=\"2\"/><file Name=\"helper.bin\" Checksum=\"%1\"/></m>")
                                   .arg(entry.checksum)
                                   .toUtf8()));
    contents.prepend(QStringLiteral("Tarsil.pkm"));
    PackageDataRecord record(dataDirectory(), QStringLiteral("Tarsil"));
    if (situation == QLatin1String("rename fails")) {
        QVERIFY(QDir().mkpath(data.packagePath(entry)));
        QVERIFY(writeFile(data.packagePath(entry) + QStringLiteral("/f"), "x"));
    } else {
        QVERIFY(writeFile(data.packagePath(entry), "old package"));
        QVERIFY(record.expect(entry.packageName(), data.packagePath(entry)));
    }

    QCOMPARE(data.installFilePackage(entry, archive), ok);
    QCOMPARE(entries(dataDirectory()), contents);
    if (situation == QLatin1String("good"))
        QCOMPARE(readFile(data.packagePath(entry)), helper);
}

void tst_PackageRepository::zipBounds_data()
{
    // Entries of zeros (see makeZeroZip).
    QTest::addColumn<QStringList>("specs");
    QTest::addColumn<qint64>("entryLimit");
    QTest::addColumn<qint64>("totalLimit");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("error");
    // The most bytes of one entry ever written, and what the folder holds afterwards.
    QTest::addColumn<qint64>("most");
    QTest::addColumn<QStringList>("left");

    const qint64 big = qint64(1) << 30;
    QTest::newRow("within the bounds") << QStringList{"d/a=1000", "b=10"} << qint64(1000) << qint64(1010) << false
                                       << int(ZipArchiveReader::NoError) << qint64(1000)
                                       << QStringList{"b", "d", "d/a"};
    QTest::newRow("entry states more than its limit")
        << QStringList{"a=2000"} << qint64(1000) << big << false << int(ZipArchiveReader::TooLarge) << qint64(0)
        << QStringList();
    QTest::newRow("entry inflates beyond what it states")
        << QStringList{"d/a=4194304/1000"} << big << big << false << int(ZipArchiveReader::SizeMismatch)
        << qint64(0) << QStringList();
    // The first entry was written whole; the failed extraction takes it away again.
    QTest::newRow("entries together beyond the total")
        << QStringList{"d/a=600", "b=600"} << big << qint64(1000) << false << int(ZipArchiveReader::TooLarge)
        << qint64(600) << QStringList();
    QTest::newRow("stopped half-way") << QStringList{"d/e/a=300000"} << big << big << true
                                      << int(ZipArchiveReader::Cancelled) << qint64(65536) << QStringList();
}

void tst_PackageRepository::zipBounds()
{
    QFETCH(QStringList, specs);
    QFETCH(qint64, entryLimit);
    QFETCH(qint64, totalLimit);
    QFETCH(bool, cancel);
    QFETCH(int, error);
    QFETCH(qint64, most);
    QFETCH(QStringList, left);

    const QString archive = m_work + QStringLiteral("/zeros.zip");
    QCOMPARE(makeZeroZip(archive, specs).size(), specs.size());
    const QString out = m_work + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    ZipArchiveReader reader;
    QCOMPARE(reader.openArchive(archive), int(ZipArchiveReader::NoError));
    reader.setEntryLimit(entryLimit);
    reader.setTotalLimit(totalLimit);
    qint64 written = 0;
    reader.setProgress([&](qint64 bytes) {
        written = qMax(written, bytes);
        return !cancel;
    });
    QCOMPARE(reader.extractAll(out), error);
    QCOMPARE(written, most);
    QStringList found;
    QDirIterator it(out, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(out).relativeFilePath(it.next());
    found.sort();
    QCOMPARE(found, left);
}

void tst_PackageRepository::secretsFileOwnerOnly()
{
    const QString fileName = QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil")).fileName();
    QVERIFY(QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const PackageServerSettings settings;
    QCOMPARE(settings.archivePassword(), Password.toUtf8());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(QFileInfo(fileName).permissions() & others, QFile::Permissions());

    // Saving the global settings keeps it so, also when the file is made anew.
    QVERIFY(QFile::remove(fileName));
    TarsilGlobalSettings().save();
    QVERIFY(QFile::exists(fileName));
    QCOMPARE(QFileInfo(fileName).permissions() & others, QFile::Permissions());
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), Password);
    QCOMPARE(QFileInfo(fileName).permissions() & others, QFile::Permissions());

    // Unset, each secret has the value the program ships with.
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil")).remove(QStringLiteral("Update"));
    const PackageServerSettings defaults;
    QCOMPARE(defaults.serverHost(), QStringLiteral("ftp.orvane.com"));
    QVERIFY(!defaults.userName().isEmpty());
    QVERIFY(!defaults.password().isEmpty());
    QCOMPARE(defaults.archivePassword().size(), 15);
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), Password);
}

// The identity the record gives the file at path: its size and its CRC-32.
QByteArray identityText(const QString& path)
{
    const QByteArray bytes = readFile(path);
    return QByteArray::number(bytes.size()) + ':' + QByteArray::number(bytesCrc32(bytes), 16).rightJustified(8, '0');
}

void tst_PackageRepository::plantedRecord_data()
{
    // The record's lines after its header; "<pkm>" stands for the stored manifest's identity.
    QTest::addColumn<QByteArray>("record");
    // What the import is refused for holding; empty: it is done.
    QTest::addColumn<QString>("held");

    const QByteArray first("Tarsil package record 1\n");
    const QByteArray second("Tarsil package record 2\n");
    const QByteArray current("Tarsil package record 3\n");
    const QByteArray token("0123456789abcdef0123456789abcdef");
    // The first form vouches for nothing: the folder is judged by content.
    QTest::newRow("first form, work thesis.odt") << first + "work thesis.odt\n" << QString();
    QTest::newRow("first form, work thesis.odt%00.bak") << first + "work thesis.odt%00.bak\n" << QString();
    QTest::newRow("first form, work .import-photos") << first + "work .import-photos\n" << QString();
    QTest::newRow("first form, kept old-tool.pkg") << first + "kept Tarsil.pkm\nkept old-tool.pkg\n" << QString();
    // The second form is taken over: its work names vouch for nothing, and the folder is judged by
    // content. A line of no form it had is foreign as ever.
    QTest::newRow("second form, work thesis.odt") << second + "work thesis.odt\n" << QString();
    QTest::newRow("second form, work .import-photos") << second + "work .import-photos\n" << QString();
    QTest::newRow("second form, kept old-tool.pkg of another identity")
        << second + "kept Tarsil.pkm 11:1\nkept old-tool.pkg 11:1\n" << QString();
    QTest::newRow("second form, kept thesis.odt") << second + "kept thesis.odt 10:1\n" << ".package-record";
    // Names that are no name the program makes, or work without its token: the whole record is
    // foreign.
    QTest::newRow("work thesis.odt") << current + "work thesis.odt " + token + "\n" << ".package-record";
    QTest::newRow("work thesis.odt%00.bak") << current + "work thesis.odt%00.bak " + token + "\n" << ".package-record";
    QTest::newRow("work folder without a token") << current + "work .import-photos\n" << ".package-record";
    QTest::newRow("work name encoded otherwise") << current + "work .import-Ab12C%64 " + token + "\n" << ".package-record";
    QTest::newRow("control character") << current + "work .import-Ab12C%0A " + token + "\n" << ".package-record";
    QTest::newRow("kept without identity") << current + "kept Tarsil.pkm\n" << ".package-record";
    QTest::newRow("kept thesis.odt") << current + "kept thesis.odt <pkm>\n" << ".package-record";
    QTest::newRow("an archive under its own name") << current + "work thesis.pkz " + token + "\n" << ".package-record";
    QTest::newRow("a partial file whose name lacks the token")
        << current + "work Tarsil.pkm.abc123.part " + token + "\n" << ".package-record";
    // A work folder without the token the record keeps is not the program's: it stays. The
    // stored manifest, which the record does not name, is the program's by what it is (a
    // manifest of the program's), and old-tool.pkg, which it names with another checksum, stays
    // the user's.
    QTest::newRow("work .import-photos") << current + "work .import-photos " + token + "\n" << QString();
    // A kept name whose file is of another content: that file is the user's.
    QTest::newRow("kept old-tool.pkg of another content")
        << current + "kept Tarsil.pkm <pkm>\nkept old-tool.pkg 11:0000000b\n" << QString();
    // A size larger than any stored file may be (a damaged or hand-edited record): that line
    // vouches for nothing, the rest of the record still does; a name twice is foreign as ever.
    QTest::newRow("kept old-tool.pkg of 1 TiB")
        << current + "kept Tarsil.pkm <pkm>\nkept old-tool.pkg 1099511627776:0000000b\n" << QString();
    QTest::newRow("kept old-tool.pkg of 1 TiB, and again")
        << current + "kept Tarsil.pkm <pkm>\nkept old-tool.pkg 1099511627776:0000000b\nkept old-tool.pkg 11:0000000b\n"
        << ".package-record";
    QTest::newRow("second form, kept old-tool.pkg of 1 TiB")
        << second + "kept Tarsil.pkm 11:1\nkept old-tool.pkg 1099511627776:1\n" << QString();
}

// A data folder linked to the documents, which hold the user's thesis, a hidden folder of photos
// and an old-tool.pkg that the stored manifest names: whatever the record there says (planted,
// synced in, edited), neither the start nor an import removes or replaces any of them.
void tst_PackageRepository::plantedRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, held);
    const bool imported = held.isEmpty();

    const QString target = m_work + QStringLiteral("/Documents");
    const QMap<QString, QByteArray> mine{{"thesis.odt", "the thesis"},
                                         {"thesis.odt.bak", "the thesis, before"},
                                         {".import-photos/a.jpg", "a photo"},
                                         {"old-tool.pkg", "my old tool"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    const QByteArray manifest("<m><version Value=\"2\"/><app MajorVersion=\"1\" MinorVersion=\"0\" Checksum=\"7\"/>"
                              "<file Name=\"old-tool\" Checksum=\"1\"/></m>");
    QVERIFY(writeFile(target + QStringLiteral("/Tarsil.pkm"), manifest));
    record.replace("<pkm>", identityText(target + QStringLiteral("/Tarsil.pkm")));
    QVERIFY(writeFile(target + QLatin1Char('/') + PackageDataRecord::FileName, record));
    QVERIFY(shareDataFolder(target, TestSharedDataFolder::Link));

    PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork();
    QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName, QStringLiteral("Tarsil.pkm")}), mine);

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    const bool ok = PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error);
    QVERIFY2(ok == imported, qPrintable(error));
    if (!imported)
        QCOMPARE(error, PackageDataRecord::foreignText(dataDirectory(), {held}) + QStringLiteral(": nothing was imported.")
                            + MoveAdvice);
    QMap<QString, QByteArray> expected = mine;
    if (imported) {
        for (const char* name : {"Tarsil.pkm", "Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
            expected.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
        expected.insert(QStringLiteral("Tarsil.pkm"), readFile(folder + QStringLiteral("/manifest.xml")));
    } else {
        expected.insert(QStringLiteral("Tarsil.pkm"), manifest);
    }
    QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName}), expected);
}

// A package the program stored, which the user then replaces with a file of their own under its
// name (the program closed): the user's file is never replaced (an import that would is refused,
// naming it) nor removed (a manifest that no longer names it).
void tst_PackageRepository::storedFileReplacedByTheUser()
{
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    QVERIFY(data.extractRepository(zipPath));
    const QString helper = dataDirectory() + QStringLiteral("/helper.bin.pkg");
    QVERIFY(writeFile(helper, "my own helper.bin.pkg"));

    QString error;
    bool folderFault = false;
    QVERIFY(!data.extractRepository(zipPath, nullptr, &error, &folderFault));
    QVERIFY(folderFault);
    QCOMPARE(error, (QStringLiteral("The update data folder %1 holds helper.bin.pkg, which Tarsil did not write: nothing "
                                   "was imported.")
                            + MoveAdvice)
                        .arg(dataDirectory()));
    data.removeUnnamedFilePackages(data.storedManifest(),
                                   PackageUpdaterManifest().parse("<m><version Value=\"2\"/></m>", QStringLiteral("Tarsil")));
    QCOMPARE(readFile(helper), QByteArray("my own helper.bin.pkg"));
    // What is still the program's is: the device package goes with a manifest that leaves it out
    // only as ever (never), the program package stays.
    QCOMPARE(readFile(dataDirectory() + QStringLiteral("/Tarsil.pkg")), readFile(folder + QStringLiteral("/Tarsil.pkg")));
}

void tst_PackageRepository::earlierLookalikes_data()
{
    QTest::addColumn<QString>("lookalike");

    QTest::newRow("the user's Tarsil.pkg beside a manifest") << "Tarsil.pkg";
    QTest::newRow(".import-backup with new, old, ready and aside") << ".import-backup";
    QTest::newRow(".import-photos with an empty new and a file ready") << ".import-photos";
    QTest::newRow(".unpack-drafts with a file named as an unpacking's") << ".unpack-drafts";
    QTest::newRow(".import-notes whose new holds a file no manifest vouches for") << ".import-notes";
}

// A data folder (a real one) without a record, which holds files and folders that only look
// like the program's: none is taken for the program's, neither at the start nor by an import.
// The start's record, once the folder is judged, names none of them; so does the record an
// import refused there before any start writes, which stays.
void tst_PackageRepository::earlierLookalikes()
{
    QFETCH(QString, lookalike);

    const QString data = dataDirectory();
    QMap<QString, QByteArray> mine;
    if (lookalike == QLatin1String("Tarsil.pkg")) {
        QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"), oldManifest()));
        mine.insert(QStringLiteral("Tarsil.pkg"), "my own program");
    } else if (lookalike == QLatin1String(".import-backup")) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-backup/new")));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-backup/old")));
        mine.insert(QStringLiteral(".import-backup/ready"), "what I backed up");
        mine.insert(QStringLiteral(".import-backup/aside"), "notes");
    } else if (lookalike == QLatin1String(".import-photos")) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-photos/new")));
        mine.insert(QStringLiteral(".import-photos/ready"), "photos to sort");
    } else if (lookalike == QLatin1String(".unpack-drafts")) {
        mine.insert(QStringLiteral(".unpack-drafts/.unzip-abc123"), "a draft");
    } else {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-notes/old")));
        mine.insert(QStringLiteral(".import-notes/new/Tarsil.pkg"), "my notes");
    }
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));

    if (lookalike != QLatin1String("Tarsil.pkg"))
        PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork();
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    if (lookalike == QLatin1String("Tarsil.pkg")) {
        // (Before any start, which finds the manifest Tarsil's and writes a record saying so.)
        QString error;
        QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error));
        QCOMPARE(error, (QStringLiteral("The update data folder %1 holds Tarsil.pkg, which Tarsil did not write: nothing "
                                       "was imported.")
                                + MoveAdvice)
                            .arg(data));
        const QByteArray record = readFile(data + QLatin1Char('/') + PackageDataRecord::FileName);
        QVERIFY2(record.startsWith("Tarsil package record 3\nkept Tarsil.pkm ") && record.count('\n') == 2,
                 record.constData());
        mine.insert(QStringLiteral("Tarsil.pkm"), oldManifest());
    } else {
        QCOMPARE(readFile(data + QLatin1Char('/') + PackageDataRecord::FileName), QByteArray("Tarsil package record 3\n"));
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath));
        for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
            mine.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
        mine.insert(QStringLiteral("Tarsil.pkm"), readFile(folder + QStringLiteral("/manifest.xml")));
    }
    QCOMPARE(TestSharedDataFolder::filesBelow(data, {PackageDataRecord::FileName}), mine);
}

// What a process killed while it replaced the record left beside it goes at the next start;
// a file of the user's under such a name that holds no record stays.
void tst_PackageRepository::recordLeftoverOfAKill_data()
{
    QTest::addColumn<bool>("linked"); // whether the data folder is a link to where its files lie

    QTest::newRow("data folder of its own") << false;
    QTest::newRow("data folder a link") << true;
}

// What a process killed while it replaced the record, or a stored file, left beside it goes at the
// next start, whether the data folder is a folder or a link to one: the record's temporary files
// (which hold a part of a record), the partial file of a stored file being replaced (entered in
// the record), and the temporary file of a whole manifest an earlier version was writing (or of
// one it had not begun to write: empty). Files of the user's under such names, which hold no such
// thing, stay.
void tst_PackageRepository::recordLeftoverOfAKill()
{
    QFETCH(bool, linked);

    const QString target = linked ? m_work + QStringLiteral("/elsewhere") : dataDirectory();
    if (linked)
        QVERIFY(QDir().mkpath(target) && shareDataFolder(target, TestSharedDataFolder::Link));
    const QString data = dataDirectory();
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).writeManifest(oldManifest()));
    // A manifest being replaced when the process was killed.
    PackageDataRecord record(data, QStringLiteral("Tarsil"));
    const QString part = record.reservePart(QStringLiteral("Tarsil.pkm"));
    QVERIFY(part.startsWith(QLatin1String("Tarsil.pkm.")) && part.endsWith(QLatin1String(".part")));
    QVERIFY(writeFile(data + QLatin1Char('/') + part, oldManifest().left(10)));
    QVERIFY(writeFile(data + QStringLiteral("/.package-record.0123abcd.tmp"), "Tarsil package record 3\nkept Tars"));
    QVERIFY(writeFile(data + QStringLiteral("/.package-record.fedcba98.tmp"), QByteArray()));
    QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm.89abcdef.tmp"), oldManifest()));
    QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm.7654fedc.tmp"), QByteArray()));
    const QMap<QString, QByteArray> mine{{".package-record.01234567.tmp", "my notes"},
                                         {"Tarsil.pkm.01234567.tmp", "my notes too"},
                                         {"Tarsil.pkm.abc123.part", "part of my notes"}};
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::unlock());
    QMap<QString, QByteArray> expected = mine;
    expected.insert(QStringLiteral("Tarsil.pkm"), oldManifest());
    QCOMPARE(filesBelow(target), expected);
}

void tst_PackageRepository::usersLookalikesNamedByTheRecord_data()
{
    QTest::addColumn<QString>("form"); // of the record: the second (an earlier version's) or the current

    QTest::newRow("record of the second form") << "second";
    QTest::newRow("record of the current form") << "current";
}

// A data folder linked to the documents, where the user made a hidden folder ".import-photos"
// holding "new" and "old", a ".unpack-drafts", an "installer.pkz" (an archive's name, which the
// stored manifest gives) and a "Tarsil.pkm.abc123.part": the record names them as the program's
// work, but none of them holds or bears the program's token, and neither the start nor an import
// finishes, moves or removes anything of them.
void tst_PackageRepository::usersLookalikesNamedByTheRecord()
{
    QFETCH(QString, form);

    const QString target = m_work + QStringLiteral("/Documents");
    const QMap<QString, QByteArray> mine{{".import-photos/new/a.jpg", "a new photo"},
                                         {".import-photos/old/b.jpg", "an old photo"},
                                         {".unpack-drafts/.unzip-abc123", "a draft"},
                                         {"installer.pkz", "my installer"},
                                         {"Tarsil.pkm.abc123.part", "part of my notes"}};
    QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
    const QByteArray manifest =
        QStringLiteral("<m><version Value=\"2\"/><file Name=\"installer\" Checksum=\"%1\"/></m>")
            .arg(bytesCrc32("the server's installer"))
            .toUtf8();
    const QString manifestPath = target + QStringLiteral("/Tarsil.pkm");
    QVERIFY(writeFile(manifestPath, manifest));
    QByteArray record;
    if (form == QLatin1String("second")) {
        // As an earlier version wrote it: each file with its size and modification time.
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(manifestPath).constData(), &status), 0);
        record = "Tarsil package record 2\nkept Tarsil.pkm " + QByteArray::number(qint64(status.st_size)) + ':'
                 + QByteArray::number(qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec) + '\n';
        for (const char* name : {".import-photos", ".unpack-drafts", "installer.pkz", "Tarsil.pkm.abc123.part"})
            record += QByteArray("work ") + name + '\n';
    } else {
        // (The current form gives no such name to a file: a record naming the files as work is
        // foreign as a whole, see plantedRecord.)
        const QByteArray token("0123456789abcdef0123456789abcdef");
        record = "Tarsil package record 3\nkept Tarsil.pkm " + identityText(manifestPath) + "\nwork .import-photos "
                 + token + "\nwork .unpack-drafts " + token + '\n';
    }
    QVERIFY(writeFile(target + QLatin1Char('/') + PackageDataRecord::FileName, record));
    QVERIFY(shareDataFolder(target, TestSharedDataFolder::Link));

    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QMap<QString, QByteArray> expected = mine;
    expected.insert(QStringLiteral("Tarsil.pkm"), manifest);
    QCOMPARE(filesBelow(target), expected);

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error),
             qPrintable(error));
    for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
        expected.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
    expected.insert(QStringLiteral("Tarsil.pkm"), readFile(folder + QStringLiteral("/manifest.xml")));
    QCOMPARE(filesBelow(target), expected);
}

void tst_PackageRepository::restoredDataFolder_data()
{
    QTest::addColumn<QString>("how"); // the data folder restored from a tar archive, or copied back with cp -r
    QTest::addColumn<bool>("changed"); // whether the user then wrote over the program package

    for (const char* how : {"tar", "cp -r"}) {
        QTest::newRow(how) << how << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, the program package written over").arg(QLatin1String(how))))
            << how << true;
    }
}

// A data folder backed up and restored (GNU tar keeps the files' times to the second, a copy with
// cp -r gives them the time of the copy, each file is another inode): what the program stored
// there is still the program's by its content, and an import replaces it as before. A file of
// another content under one of its names is the user's: the import is refused, naming it and
// saying what to do, and the file stays.
void tst_PackageRepository::restoredDataFolder()
{
    QFETCH(QString, how);
    QFETCH(bool, changed);
    if (QStandardPaths::findExecutable(QStringLiteral("tar")).isEmpty())
        QSKIP("tar is not installed");

    const QString oldFolder = m_work + QStringLiteral("/old");
    makeRepositoryFolder(oldFolder, "old program", QStringLiteral("old"), "old package", "old device");
    const QString oldZip = m_work + QStringLiteral("/old.zip");
    QVERIFY(makeZip(oldFolder, oldZip, Password,
                    {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("old.pkg"),
                     QStringLiteral("000401.pkg")}));
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(oldZip));

    // The data folder goes and comes back.
    const QString data = dataDirectory();
    const QString parent = QFileInfo(data).path();
    const QString name = QFileInfo(data).fileName();
    QProcess process;
    process.setWorkingDirectory(parent);
    if (how == QLatin1String("tar")) {
        const QString backup = m_work + QStringLiteral("/backup.tar");
        process.start(QStringLiteral("tar"), {QStringLiteral("-cf"), backup, name});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
        QVERIFY(QDir(data).removeRecursively());
        process.start(QStringLiteral("tar"), {QStringLiteral("-xf"), backup});
    } else {
        const QString copy = m_work + QStringLiteral("/copy");
        process.start(QStringLiteral("cp"), {QStringLiteral("-r"), data, copy});
        QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
        QVERIFY(QDir(data).removeRecursively());
        process.start(QStringLiteral("cp"), {QStringLiteral("-r"), copy, data});
    }
    QVERIFY(process.waitForFinished(60000) && process.exitCode() == 0);
    QVERIFY(QFileInfo::exists(data + QLatin1Char('/') + PackageDataRecord::FileName));
    if (changed)
        QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkg"), "my own build"));

    // The next start keeps what the record vouches for.
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    bool folderFault = false;
    const bool ok = PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error, &folderFault);
    if (changed) {
        QVERIFY(!ok);
        QVERIFY(folderFault);
        QCOMPARE(error, (QStringLiteral("The update data folder %1 holds Tarsil.pkg, which Tarsil did not write: nothing "
                                        "was imported.")
                         + MoveAdvice)
                            .arg(data));
        QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkg")), QByteArray("my own build"));
        QCOMPARE(readFile(data + QStringLiteral("/old.pkg")), QByteArray("old package"));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(entries(data), (QStringList{"000401.pkg", "Tarsil.pkg", "Tarsil.pkm", "helper.bin.pkg"}));
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), readFile(folder + QStringLiteral("/manifest.xml")));
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkg")), readFile(folder + QStringLiteral("/Tarsil.pkg")));
}

void tst_PackageRepository::stoppedImport_data()
{
    // The step after which the stop is asked for; "unpacking": while the first package unpacks.
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("completed");

    for (const char* step : {"work folder", "unpacking", "unpack Tarsil.pkm", "write Tarsil.pkm", "unpack Tarsil.pkg",
                             "unpack helper.bin.pkg", "unpack 000401.pkg"})
        QTest::newRow(qPrintable(QStringLiteral("after ") + QLatin1String(step))) << step << false;
    // Once "ready" is written only renames are left: the import finishes.
    QTest::newRow("after ready") << "ready" << true;
}

// An import told to stop (the window closing) stops at its next safe point: the data directory
// holds the old content, whole, nothing of the import is left and the lock is free; or, once its
// new content is vouched for, it finishes.
void tst_PackageRepository::stoppedImport()
{
    QFETCH(QString, stop);
    QFETCH(bool, completed);

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    makeOldContent();
    std::atomic<bool> stopAsked(false);
    QStringList steps;
    if (stop == QLatin1String("unpacking")) {
        // A package large enough to be unpacked in many blocks.
        makeRepositoryFolder(folder, QByteArray(1 << 20, 'p'), QStringLiteral("helper.bin"), "helper bytes", "device");
        QVERIFY(makeZip(folder, zipPath, Password, {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg")}));
    } else {
        QVERIFY(makeGoodRepository(folder, zipPath));
    }
    PackageAppData::setStepHook([&](const QString& step) {
        steps << step;
        if (step == stop || (stop == QLatin1String("unpacking") && step == QLatin1String("write Tarsil.pkm")))
            stopAsked = true;
    });
    const auto unhook = qScopeGuard([] { PackageAppData::setStepHook(PackageAppData::StepHook()); });
    const bool ok = PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, nullptr,
                                                                                            nullptr, &stopAsked);
    QCOMPARE(ok, completed);
    QCOMPARE(steps.contains(QStringLiteral("import stopped")), !completed);
    QCOMPARE(steps.contains(QStringLiteral("ready")), completed);
    if (stop == QLatin1String("unpacking"))
        QVERIFY(!steps.contains(QStringLiteral("unpack Tarsil.pkg")));
    QVERIFY(!PackageAppData::isLocked());
    QCOMPARE(leftovers(dataDirectory()), QStringList());
    if (completed)
        verifyNewContent(folder);
    else
        verifyOldContent();
}

void tst_PackageRepository::fullDisk_data()
{
    QTest::addColumn<QString>("what"); // what does not fit
    QTest::addColumn<int>("margin"); // the blocks of 4 KiB free beyond what the repository's files take

    QTest::newRow("the repository's files") << "files" << 0;
    // Each takes a block of the disk: they fill it though their bytes would fit.
    QTest::newRow("300 small device packages") << "small files" << 0;
    // Room for the repository's bytes and a little more: each write of the import (its work
    // folder, token and markers, the record, the packages a block each) may be the one that
    // meets the full disk.
    for (int margin = 0; margin <= 16; ++margin)
        QTest::newRow(qPrintable(QStringLiteral("%1 KiB beyond the repository's files").arg(margin * 4))) << "margin" << margin;
}

// A data folder on a disk without room for the repository's files: the import is refused before
// it writes them, or stops where a write fails, saying that the disk is full (not that the
// repository is wrong), and the data folder holds what it held; with room enough, it imports.
void tst_PackageRepository::fullDisk()
{
    QFETCH(QString, what);
    QFETCH(int, margin);
    if (!TestSharedDataFolder::bindMountRefusal().isEmpty())
        QSKIP(qPrintable(TestSharedDataFolder::bindMountRefusal()));

    // A disk of 1 MiB in place of the data folder (as a bind mount goes, in init).
    const QString data = dataDirectory();
    QCOMPARE(::mount("tmpfs", QFile::encodeName(data).constData(), "tmpfs", 0, "size=1m"), 0);
    makeOldContent();
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QStringList names{QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("helper.bin.pkg"),
                      QStringLiteral("000401.pkg")};
    if (what == QLatin1String("files")) {
        makeRepositoryFolder(folder, QByteArray(2 << 20, 'p'), QStringLiteral("helper.bin"), "helper bytes", "device");
    } else if (what == QLatin1String("margin")) {
        makeRepositoryFolder(folder);
        // The lock's file and the record are there before the disk is filled, as after any
        // earlier start.
        QVERIFY(PackageAppData::tryLock());
        QVERIFY(PackageAppData::unlock());
        qint64 needed = QFileInfo(folder + QStringLiteral("/manifest.xml")).size();
        for (const QString& name : names.mid(1))
            needed += QFileInfo(folder + QLatin1Char('/') + name).size();
        // The user's file that fills the disk (a block of 4 KiB at a time), but for the blocks
        // the repository's bytes take and the margin.
        const qint64 block = 4096;
        const qint64 left = (needed + block - 1) / block * block + margin * block;
        const qint64 free = QStorageInfo(data).bytesAvailable();
        QVERIFY(free > left);
        QVERIFY(writeFile(data + QStringLiteral("/olddir/filler"), QByteArray(int(free - left), 'f')));
        qInfo("%lld bytes free beyond the %lld the repository unpacks to",
              QStorageInfo(data).bytesAvailable() - needed, needed);
    } else {
        makeRepositoryFolder(folder);
        QByteArray manifest = readFile(folder + QStringLiteral("/manifest.xml"));
        QByteArray firmware;
        for (int device = 10; device < 310; ++device) {
            const QByteArray bytes = "device " + QByteArray::number(device);
            const QString name = PackageAppData::firmwarePackageName(DeviceProductId(device, 1));
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, bytes));
            names << name;
            firmware += "<firmware DeviceID=\"" + QByteArray::number(device) + "\" DeviceVersion=\"1\" MajorVersion=\"1\" "
                        "MinorVersion=\"0\" Checksum=\"" + QByteArray::number(bytesCrc32(bytes)) + "\"/>";
        }
        manifest.replace("</m>", firmware + "</m>");
        QVERIFY(writeFile(folder + QStringLiteral("/Tarsil.pkm"), qCompress(manifest)));
    }
    QVERIFY(makeZip(folder, zipPath, Password, names));

    QString error;
    bool folderFault = false;
    const bool imported =
        PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error, &folderFault);
    QCOMPARE(leftovers(data), QStringList());
    if (what == QLatin1String("margin")) {
        qInfo("%s", imported ? "imported" : qPrintable(error));
        QFile::remove(data + QStringLiteral("/olddir/filler"));
        if (imported) {
            verifyNewContent(folder);
            return;
        }
        QVERIFY2(error == QStringLiteral("The disk of the update data folder %1 is full: nothing was imported.").arg(data)
                     || error.startsWith(QStringLiteral("Not enough free disk space in the update data folder %1: ").arg(data)),
                 qPrintable(error));
        QVERIFY(folderFault);
        verifyOldContent();
        return;
    }
    QVERIFY(!imported);
    QVERIFY(folderFault);
    if (what == QLatin1String("files"))
        QVERIFY2(error.startsWith(QStringLiteral("Not enough free disk space in the update data folder %1: the "
                                                 "repository unpacks to 2.0 MiB")
                                      .arg(data)),
                 qPrintable(error));
    else
        QCOMPARE(error, QStringLiteral("The disk of the update data folder %1 is full: nothing was imported.").arg(data));
    verifyOldContent();
}

namespace {

// Runs work in a forked copy of this process that kills itself at the stop-th step it reaches
// (PackageAppData's step hook, or a call of the given step); never when stop is 0. Returns the
// number of steps reached, negative when the copy was killed.
int runKilledAtStep(int stop, const std::function<void(const std::function<void()>& step)>& work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        ::close(channel[0]);
        int reached = 0;
        const auto step = [&] {
            ++reached;
            if (reached == stop) {
                writeAll(channel[1], QByteArray::number(reached));
                std::raise(SIGKILL);
                ::_exit(3);
            }
        };
        PackageAppData::setStepHook([&](const QString&) { step(); });
        work(step);
        writeAll(channel[1], QByteArray::number(reached));
        ::_exit(0);
    }
    ::close(channel[1]);
    const int reached = readToEnd(channel[0]).toInt();
    ::close(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return 0;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? -reached : reached;
}

} // namespace

// A data folder linked to the documents, the program's files there with their record: imports
// and online checks (what they store: the manifest taken in, device packages adopted, program
// archives unpacked) killed at a random step, TARSIL_KILL_ROUNDS times (20 by default). After
// the next start every file of the user's is as it was, each file of the program's is its old
// or its new content, whole (an import's all of one or all of the other), nothing of the work
// is left (no empty work folder either), and a later import works.
void tst_PackageRepository::killedWithARecordPresent()
{
    QRandomGenerator random(testRandomSeed(62));
    bool roundsOk = false;
    int rounds = qEnvironmentVariable("TARSIL_KILL_ROUNDS").toInt(&roundsOk);
    if (!roundsOk || rounds <= 0)
        rounds = 20;

    const QString target = m_work + QStringLiteral("/Documents");
    const QMap<QString, QByteArray> mine{{"thesis.odt", "the thesis"},
                                         {".import-photos/a.jpg", "a photo"},
                                         {"other.pkg", "another program's"},
                                         {"notes.pkm", "my notes"},
                                         {".package-record.01234567.tmp", "mine too"}};
    // The old content: a manifest naming old.pkg, the program package and a device package.
    const QString oldFolder = m_work + QStringLiteral("/old");
    const QByteArray oldProgram("old program"), oldPackage("old package"), oldDevice("old device");
    makeRepositoryFolder(oldFolder, oldProgram, QStringLiteral("old"), oldPackage, oldDevice);
    const QByteArray oldPlain = readFile(oldFolder + QStringLiteral("/manifest.xml"));
    const QString oldZip = m_work + QStringLiteral("/old.zip");
    QVERIFY(makeZip(oldFolder, oldZip, Password,
                    {QStringLiteral("Tarsil.pkm"), QStringLiteral("Tarsil.pkg"), QStringLiteral("old.pkg"),
                     QStringLiteral("000401.pkg")}));
    // The new content, as a repository and as the update server's files.
    const QString newFolder = m_work + QStringLiteral("/new");
    const QString newZip = m_work + QStringLiteral("/new.zip");
    QVERIFY(makeGoodRepository(newFolder, newZip));
    const QByteArray newPlain = readFile(newFolder + QStringLiteral("/manifest.xml"));
    QVERIFY(QDir().mkpath(newFolder + QStringLiteral("/unpacked")));
    for (const char* name : {"Tarsil", "helper.bin"}) {
        QVERIFY(QFile::copy(newFolder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pkg"),
                            newFolder + QStringLiteral("/unpacked/") + QLatin1String(name)));
        QVERIFY(makeZip(newFolder + QStringLiteral("/unpacked"),
                        newFolder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pkz"), Password,
                        {QLatin1String(name)}));
    }
    const QMap<QString, QByteArray> oldContent{{"Tarsil.pkm", oldPlain},
                                               {"Tarsil.pkg", oldProgram},
                                               {"old.pkg", oldPackage},
                                               {"000401.pkg", oldDevice}};
    QMap<QString, QByteArray> newContent{{"Tarsil.pkm", newPlain}};
    for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
        newContent.insert(QLatin1String(name), readFile(newFolder + QLatin1Char('/') + QLatin1String(name)));

    // What an online check stores once it has downloaded the files, in the order it does.
    const auto check = [&](const std::function<void()>& step) {
        const PackageAppData data(QStringLiteral("Tarsil"), QString());
        const PackageManifestIntake::Outcome outcome =
            PackageManifestIntake::take(QStringLiteral("Tarsil"), QString(), qCompress(newPlain));
        if (!outcome.result.ok)
            return;
        for (auto it = outcome.deviceDownloads.crbegin(); it != outcome.deviceDownloads.crend(); ++it) {
            const DeviceProductId id(it->deviceId, it->deviceVersion);
            PackageWorkFile file(data, PackageAppData::firmwarePackageName(id));
            const QByteArray bytes = readFile(newFolder + QLatin1Char('/') + PackageAppData::firmwarePackageName(id));
            if (!file.make() || file.write(bytes) != bytes.size() || !file.flush())
                return;
            step();
            if (!data.adoptFirmwarePackage(id, file.fileName(), it->checksum))
                return;
            step();
        }
        for (auto it = outcome.fileDownloads.crbegin(); it != outcome.fileDownloads.crend(); ++it) {
            PackageWorkFile archive(data, it->archiveName());
            const QByteArray bytes = readFile(newFolder + QLatin1Char('/') + it->archiveName());
            if (!archive.make() || archive.write(bytes) != bytes.size() || !archive.flush())
                return;
            archive.close();
            step();
            if (!data.installFilePackage(*it, archive.fileName()))
                return;
        }
    };
    const auto import = [&](const std::function<void()>&) {
        PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(newZip);
    };
    const auto prepare = [&] {
        TestSharedDataFolder::release(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        QDir(target).removeRecursively();
        QVERIFY(TestSharedDataFolder::writeFiles(target, mine));
        QVERIFY(shareDataFolder(target, TestSharedDataFolder::Link));
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(oldZip));
        QVERIFY(QFileInfo::exists(target + QLatin1Char('/') + PackageDataRecord::FileName));
    };
    // How many steps each reaches, not killed.
    prepare();
    const int checkSteps = runKilledAtStep(0, check);
    QMap<QString, QByteArray> checked = mine;
    checked.insert(newContent);
    QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName}), checked);
    prepare();
    const int importSteps = runKilledAtStep(0, import);
    QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName}), checked);
    QVERIFY(checkSteps > 5 && importSteps > 5);

    int kills = 0;
    int completed = 0;
    for (int round = 0; round < rounds; ++round) {
        const bool importing = round % 2 == 1;
        const int stop = 1 + int(random.bounded(quint32(importing ? importSteps : checkSteps)));
        prepare();
        const int reached = runKilledAtStep(stop, importing ? std::function<void(const std::function<void()>&)>(import)
                                                            : std::function<void(const std::function<void()>&)>(check));
        QVERIFY2(reached == -stop, qPrintable(QStringLiteral("round %1: killed at %2 of %3").arg(round).arg(reached).arg(stop)));
        ++kills;
        // The next start.
        QVERIFY(PackageAppData::tryLock());
        QVERIFY(PackageAppData::unlock());
        QMap<QString, QByteArray> found = TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName});
        const QString where = QStringLiteral("round %1, %2 killed at step %3").arg(round).arg(importing ? "import" : "check").arg(stop);
        for (auto it = mine.cbegin(); it != mine.cend(); ++it)
            QVERIFY2(found.take(it.key()) == it.value(), qPrintable(where + QStringLiteral(": ") + it.key()));
        // No work folder is left, not even an empty one: only the user's of the same name form.
        QVERIFY2(leftovers(target) == QStringList{QStringLiteral(".import-photos")},
                 qPrintable(where + QStringLiteral(": ") + leftovers(target).join(QStringLiteral(", "))));
        if (importing) {
            QVERIFY2(found == oldContent || found == newContent, qPrintable(where));
            completed += found == newContent;
        } else {
            // Each file is the old or the new one, whole; a package may still be missing, to come
            // with the next check.
            QVERIFY2(found.value(QStringLiteral("Tarsil.pkm")) == oldPlain || found.value(QStringLiteral("Tarsil.pkm")) == newPlain,
                     qPrintable(where));
            for (auto it = found.cbegin(); it != found.cend(); ++it)
                QVERIFY2(oldContent.value(it.key()) == it.value() || newContent.value(it.key()) == it.value(),
                         qPrintable(where + QStringLiteral(": ") + it.key()));
        }
        // The program's files are the program's again.
        QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(newZip), qPrintable(where));
        QCOMPARE(TestSharedDataFolder::filesBelow(target, {PackageDataRecord::FileName}), checked);
    }
    qInfo("%d kills (%d during imports, %d of them completed at the next start; %d during checks)", kills,
          kills / 2, completed, kills - kills / 2);
}

namespace {

// What this process has read so far with the system's read calls (all its threads).
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The work names the record of the data directory at data keeps, with their tokens.
QMap<QString, QString> recordedWork(const QString& data)
{
    QMap<QString, QString> work;
    for (const QByteArray& line : readFile(data + QLatin1Char('/') + PackageDataRecord::FileName).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields.at(0) == "work")
            work.insert(QUrl::fromPercentEncoding(fields.at(1)), QString::fromLatin1(fields.at(2)));
    }
    return work;
}

} // namespace

void tst_PackageRepository::failedListingOfNew_data()
{
    QTest::addColumn<bool>("killedAtReady"); // else the import itself meets the failure
    QTest::addColumn<int>("failing"); // which listing of the work folder's "new" fails; 0: every one
    QTest::addColumn<int>("error");

    QTest::newRow("import, too many open files") << false << 0 << int(EMFILE);
    QTest::newRow("import, no memory") << false << 0 << int(ENOMEM);
    QTest::newRow("import, read error") << false << 0 << int(EIO);
    // The recovery lists "new" to see that it is whole (an earlier version listed it once more
    // to move it in, and undid the import when that failed).
    QTest::newRow("recovery after a kill at ready, every listing") << true << 0 << int(EIO);
    QTest::newRow("recovery after a kill at ready, the listing after the first") << true << 2 << int(EMFILE);
}

// A work folder's "new" that cannot be listed (the system out of descriptors or memory, a read
// error) is no empty folder: the import fails and says so, the recovery after a kill at "ready"
// says it could not finish; either leaves the old content whole in place (or the import's work
// folder for the next start to complete), and never the data folder without its files. A
// recovery past "ready" that has listed "new" once completes the import: it is never undone. The
// user's files stay as they were.
void tst_PackageRepository::failedListingOfNew()
{
    QFETCH(bool, killedAtReady);
    QFETCH(int, failing);
    QFETCH(int, error);

    const QString data = dataDirectory();
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    const QMap<QString, QByteArray> mine{{"olddir/notes.txt", "my notes"}, {"olddir/deeper/f", "old"}};
    int listings = 0;
    const auto failNew = [&](const QString& call) {
        if (!call.startsWith(QLatin1String("list ")) || !call.endsWith(QLatin1String("/new"))
            || !call.contains(QLatin1String("/.import-")))
            return 0;
        ++listings;
        return failing == 0 || listings == failing ? error : 0;
    };
    // The old content in place, whatever else lies beside it.
    const auto verifyOldInPlace = [&] {
        QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), oldManifest());
        QCOMPARE(readFile(data + QStringLiteral("/old.pkg")), QByteArray("old"));
        for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
            QVERIFY2(!QFile::exists(data + QLatin1Char('/') + QLatin1String(name)), name);
    };

    if (killedAtReady) {
        QString outcome;
        QVERIFY(importKilledAt(QStringLiteral("ready"), folder, &outcome));
        QCOMPARE(outcome, QStringLiteral("ready/killed"));
    } else {
        QVERIFY(makeGoodRepository(folder, zipPath));
        makeOldContent();
    }
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));

    PackageWorkSteps::setFaultHook(failNew);
    // A recovery that lists "new" whole completes the import at once.
    const bool completed = killedAtReady && failing > 1;
    if (killedAtReady) {
        QCOMPARE(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork(), completed);
    } else {
        QString said;
        bool folderFault = false;
        QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString())
                     .extractRepository(zipPath, nullptr, &said, &folderFault));
        QCOMPARE(said, PackageRepositoryImport::failureText(data, error, false));
        QVERIFY(folderFault);
    }
    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    QVERIFY(listings >= 1);
    QVERIFY(!PackageAppData::isLocked());
    if (completed)
        verifyNewContent(folder);
    else
        verifyOldInPlace();
    // Where nothing was decided, the work folder stays whole with the new content; else it went.
    const QStringList left = leftovers(data);
    QCOMPARE(left.size(), killedAtReady && failing == 0 ? 1 : 0);
    QMap<QString, QByteArray> found = filesBelow(data);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(found.value(it.key()), it.value());

    // Listed again, the next start finishes what was left: the new content, whole; else the old.
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QCOMPARE(leftovers(data), QStringList());
    if (left.isEmpty() && !completed)
        verifyOldContent();
    else
        verifyNewContent(folder);
    found = filesBelow(data);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(found.value(it.key()), it.value());
}

void tst_PackageRepository::killedWhileTheTokenIsWritten_data()
{
    QTest::addColumn<int>("written"); // the characters of the token on the disk when killed

    QTest::newRow("nothing of the token written") << 0;
    QTest::newRow("half of the token written") << 16;
}

// An import killed while its work folder's token was written (the folder still under its making
// name) leaves no work folder after the next start, the first one, and its name is no longer in
// the record. The user's folders of the same name forms stay as they are: one whose token file
// is none the record keeps, another with a file of theirs.
void tst_PackageRepository::killedWhileTheTokenIsWritten()
{
    QFETCH(int, written);

    const QString data = dataDirectory();
    const QMap<QString, QByteArray> mine{{".import-Ab12Cd.tmp/token", "0123456789abcdef"},
                                         {".import-Zz99Zz.tmp/token", ""},
                                         {".import-Qw12Er.tmp/notes.txt", "my notes"}};
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(QStringLiteral("work folder token made"), folder, &outcome));
    QCOMPARE(outcome, QStringLiteral("work folder token made/killed"));
    const QMap<QString, QString> work = recordedWork(data);
    QCOMPARE(work.size(), 1);
    const QString making = data + QLatin1Char('/') + work.firstKey() + QStringLiteral(".tmp");
    QCOMPARE(readFile(making + QStringLiteral("/token")), QByteArray());
    if (written > 0) {
        QFile token(making + QStringLiteral("/token"));
        QVERIFY(token.open(QIODevice::Append));
        QCOMPARE(token.write(work.first().left(written).toLatin1()), qint64(written));
    }

    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QVERIFY(!QFileInfo::exists(making));
    QCOMPARE(recordedWork(data), (QMap<QString, QString>()));
    const QStringList lookalikes{".import-Ab12Cd.tmp", ".import-Qw12Er.tmp", ".import-Zz99Zz.tmp"};
    QCOMPARE(leftovers(data), lookalikes);
    QCOMPARE(filesBelow(data).value(QStringLiteral(".import-Ab12Cd.tmp/token")), mine.value(".import-Ab12Cd.tmp/token"));
    QCOMPARE(filesBelow(data).value(QStringLiteral(".import-Qw12Er.tmp/notes.txt")), mine.value(".import-Qw12Er.tmp/notes.txt"));
    QVERIFY(QFileInfo(data + QStringLiteral("/.import-Zz99Zz.tmp/token")).isFile());
    for (const QString& name : lookalikes)
        QVERIFY(QDir(data + QLatin1Char('/') + name).removeRecursively());
    verifyOldContent();
}

void tst_PackageRepository::earlierFileBeyondTheBound_data()
{
    QTest::addColumn<QString>("path"); // of the file, in the data folder

    QTest::newRow("in the data folder") << "big.bin.pkg";
    QTest::newRow("in an earlier import's new") << ".import-Ab12Cd/new/big.bin.pkg";
    QTest::newRow("in an earlier unpack's folder") << ".unpack-Ab12Cd/big.bin";
}

// In a data folder without a record, a file of 8 GiB (sparse) that the stored manifest names is
// beyond what a stored file may be: the search for an earlier version's files does not read it,
// and it stays the user's, untouched, as does the folder it lies in.
void tst_PackageRepository::earlierFileBeyondTheBound()
{
    QFETCH(QString, path);

    const QString data = dataDirectory();
    const QByteArray stored("<m><version Value=\"2\"/><file Name=\"big.bin\" Checksum=\"1\"/></m>");
    QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"), stored));
    const QString big = data + QLatin1Char('/') + path;
    QVERIFY(QDir().mkpath(QFileInfo(big).absolutePath()));
    if (path.startsWith(QLatin1String(".import-")))
        QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-Ab12Cd/old")));
    QFile huge(big);
    const qint64 size = qint64(8) << 30;
    if (!huge.open(QIODevice::WriteOnly) || !huge.resize(size))
        QSKIP(qPrintable(QStringLiteral("no sparse file of 8 GiB here: %1").arg(huge.errorString())));
    huge.close();
    const QDateTime modified = QFileInfo(big).lastModified();

    const qint64 readBefore = bytesReadSoFar();
    QVERIFY(readBefore >= 0);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    const qint64 read = bytesReadSoFar() - readBefore;
    qInfo("the recovery took %lld ms and read %lld bytes", timer.elapsed(), read);
    QVERIFY2(read < (qint64(64) << 20), qPrintable(QString::number(read)));
    QCOMPARE(QFileInfo(big).size(), size);
    QCOMPARE(QFileInfo(big).lastModified(), modified);
    QCOMPARE(leftovers(data).size(), path.startsWith(QLatin1Char('.')) ? 1 : 0);
    // Only the manifest is the program's.
    const QByteArray record = readFile(data + QLatin1Char('/') + PackageDataRecord::FileName);
    QVERIFY2(record.contains("kept Tarsil.pkm") && !record.contains("big.bin"), record.constData());
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), stored);
}

void tst_PackageRepository::usersTokenFolderWithoutARecord_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("folders"); // empty folders in it

    const QString tokenForm = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("an unpack's name, a token of the user's") << ".unpack-emp001" << "my own token" << QStringList();
    QTest::newRow("an unpack's name, a token of a token's form") << ".unpack-emp001" << tokenForm << QStringList();
    QTest::newRow("an unpack's name, a token and an empty new") << ".unpack-emp001" << tokenForm
                                                              << QStringList{"new"};
    QTest::newRow("an import's name, a token, an empty new and old") << ".import-emp001" << tokenForm
                                                                   << QStringList{"new", "old"};
}

// Without a record, a folder of the user's under a work folder's name, holding a file "token"
// (and empty folders named as the work's), shows nothing of the program's by its content: the
// start leaves it as it is, whatever its names.
void tst_PackageRepository::usersTokenFolderWithoutARecord()
{
    QFETCH(QString, folder);
    QFETCH(QString, token);
    QFETCH(QStringList, folders);

    const QString data = dataDirectory();
    makeOldContent();
    const QMap<QString, QByteArray> mine{{folder + QStringLiteral("/token"), token.toLatin1()}};
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    for (const QString& name : folders)
        QVERIFY(QDir().mkpath(data + QLatin1Char('/') + folder + QLatin1Char('/') + name));

    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QCOMPARE(filesBelow(data).value(folder + QStringLiteral("/token")), token.toLatin1());
    QStringList inside = QDir(data + QLatin1Char('/') + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList expected = folders + QStringList{"token"};
    expected.sort();
    QCOMPARE(inside, expected);
    QVERIFY(QDir(data + QLatin1Char('/') + folder).removeRecursively());
    verifyOldContent();
}

void tst_PackageRepository::relativeHome_data()
{
    QTest::addColumn<QString>("home"); // HOME, relative to the working folder
    QTest::addColumn<QString>("dataHome"); // XDG_DATA_HOME; empty: none

    QTest::newRow("HOME relative") << "home" << QString();
    QTest::newRow("HOME relative, data location absolute") << "home" << "absolute";
    QTest::newRow("HOME the working folder") << "." << "absolute";
    QTest::newRow("HOME above the working folder") << "../work" << "absolute";
    QTest::newRow("HOME and data location relative") << "home" << "data";
}

// A relative HOME, or data location, is taken from the working folder: the data folder is a
// folder of its own there (not the home folder, nor one that holds it), and the start's recovery
// ends, its memory bounded.
void tst_PackageRepository::relativeHome()
{
    QFETCH(QString, home);
    QFETCH(QString, dataHome);

    const QByteArray realHome = qgetenv("HOME");
    const QByteArray realDataHome = qgetenv("XDG_DATA_HOME");
    const QString realCurrent = QDir::currentPath();
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", realHome);
        qputenv("XDG_DATA_HOME", realDataHome);
        QDir::setCurrent(realCurrent);
    });
    QVERIFY(QDir::setCurrent(m_work));
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else if (dataHome == QLatin1String("absolute"))
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_work + QStringLiteral("/absolute")));
    else
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString expected = QDir::cleanPath(
        m_work + QLatin1Char('/')
        + (dataHome.isEmpty() ? home + QStringLiteral("/.local/share") : dataHome) + QStringLiteral("/Orvane/Tarsil"));

    const PackageAppData data(QStringLiteral("Tarsil"), QString());
    QCOMPARE(data.dataDirectory(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(data.leadsToAFolderOfItsOwn());
    QVERIFY(data.recoverInterruptedWork());
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(QFileInfo::exists(expected + QStringLiteral("/.package-lock")));
    QVERIFY(PackageAppData::unlock());
}

void tst_PackageRepository::nothingVouchesForItself_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("stored"); // whether the data folder holds an earlier version's manifest

    QTest::newRow("new holds a manifest naming notes.pkg, and notes.pkg") << "new" << false;
    QTest::newRow("the same beside an earlier version's manifest") << "new" << true;
    QTest::newRow("old holds a manifest naming notes.pkg, and notes.pkg") << "old" << false;
    QTest::newRow("new holds them, with a ready listing both") << "ready" << false;
    QTest::newRow("new holds them, with a ready listing both, beside a manifest") << "ready" << true;
}

// Without a record, a folder of the user's named as an import's work folder, holding a manifest
// the user wrote (naming notes with the checksum of their notes.pkg) beside notes.pkg, and even
// a "ready" listing both, vouches for nothing by what it holds itself: the start and an import
// leave it, and all it holds, as it was. Only what lies outside it (the data folder's manifest,
// files a "ready" lists that lie in the data folder) could show it to be the program's.
void tst_PackageRepository::nothingVouchesForItself()
{
    QFETCH(QString, layout);
    QFETCH(bool, stored);

    const QString data = dataDirectory();
    if (stored) {
        QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"), oldManifest()));
        QVERIFY(writeFile(data + QStringLiteral("/old.pkg"), "old"));
    }
    const QByteArray notes("my notes, kept as a package");
    const QByteArray manifest = QStringLiteral("<m><version Value=\"2\"/><file Name=\"notes\" Checksum=\"%1\"/></m>")
                                    .arg(bytesCrc32(notes))
                                    .toUtf8();
    const QString inner = layout == QLatin1String("old") ? QStringLiteral(".import-abc123/old/")
                                                         : QStringLiteral(".import-abc123/new/");
    QMap<QString, QByteArray> mine{{inner + QStringLiteral("Tarsil.pkm"), manifest}, {inner + QStringLiteral("notes.pkg"), notes}};
    if (layout == QLatin1String("ready"))
        mine.insert(QStringLiteral(".import-abc123/ready"),
                    QStringLiteral("2\n%1 %2 Tarsil.pkm\n%3 %4 notes.pkg\n")
                        .arg(bytesCrc32(manifest), 0, 16)
                        .arg(manifest.size())
                        .arg(bytesCrc32(notes), 0, 16)
                        .arg(notes.size())
                        .toUtf8());
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-abc123/new")));
    const QMap<QString, QByteArray> before = filesBelow(data);

    // The start.
    PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork();
    QCOMPARE(filesBelow(data), before);
    QVERIFY(QFileInfo(data + QStringLiteral("/.import-abc123/new")).isDir());

    // An import.
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error),
             qPrintable(error));
    const QMap<QString, QByteArray> after = filesBelow(data);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), readFile(folder + QStringLiteral("/manifest.xml")));
    QVERIFY(!QFile::exists(data + QStringLiteral("/old.pkg")));
}

void tst_PackageRepository::unreadableFolderDuringAnImport_data()
{
    QTest::addColumn<QString>("unreadable"); // the folder whose listing fails, in the data folder
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message"); // what the refused import says (%1 the data folder)

    const QString reason = QStringLiteral(" Make it readable, or move it out of that folder.");
    QTest::newRow("a folder of the user's that cannot be read")
        << ".unpack-backup" << int(EACCES)
        << "The update data folder %1 holds .unpack-backup, which Tarsil cannot read (Permission denied): nothing "
           "was imported." + reason;
    QTest::newRow("the new of an import's lookalike, too many open files")
        << ".import-backup/new" << int(EMFILE)
        << "The update data folder %1 holds .import-backup/new, which Tarsil cannot read (Too many open files): "
           "nothing was imported." + reason;
    QTest::newRow("the data folder itself, a read error")
        << "" << int(EIO) << "The update data folder %1 cannot be read (Input/output error): nothing was imported.";
}

// A data folder without a record (an earlier version's files in it, and a folder of the user's)
// whose search meets a folder it cannot list: the import is refused with a message that names
// that folder, writes no record (not even an empty one), and changes nothing. Once the folder
// can be read, the next import looks again and succeeds; the user's files stay as they were.
void tst_PackageRepository::unreadableFolderDuringAnImport()
{
    QFETCH(QString, unreadable);
    QFETCH(int, error);
    QFETCH(QString, message);

    const QString data = dataDirectory();
    makeOldContent();
    const QMap<QString, QByteArray> mine{{".unpack-backup/notes.txt", "my notes"},
                                         {".import-backup/new/draft.odt", "my draft"},
                                         {".import-backup/old/draft.odt", "my old draft"}};
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    const QMap<QString, QByteArray> before = filesBelow(data);
    const QString failing = unreadable.isEmpty() ? data : data + QLatin1Char('/') + unreadable;
    int failed = 0;
    PackageWorkSteps::setFaultHook([&](const QString& call) {
        if (call != QStringLiteral("list ") + failing)
            return 0;
        ++failed;
        return error;
    });
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString said;
    bool folderFault = false;
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &said, &folderFault));
    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    QVERIFY(failed > 0);
    QCOMPARE(said, message.arg(data));
    QVERIFY(folderFault);
    QVERIFY(!PackageAppData::isLocked());
    QVERIFY(!QFileInfo::exists(data + QLatin1Char('/') + PackageDataRecord::FileName));
    QCOMPARE(filesBelow(data), before);
    QCOMPARE(leftovers(data), (QStringList{".import-backup", ".unpack-backup"}));

    // Readable again: the next import judges the folder whole, and replaces the earlier
    // version's files.
    said.clear();
    QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &said), qPrintable(said));
    const QMap<QString, QByteArray> after = filesBelow(data);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    for (const QString& name : {QStringLiteral(".import-backup"), QStringLiteral(".unpack-backup")})
        QVERIFY(QDir(data + QLatin1Char('/') + name).removeRecursively());
    verifyNewContent(folder);
}

void tst_PackageRepository::killedAtTheTokenThenAFailedListing_data()
{
    QTest::addColumn<QString>("stop"); // the step the import is killed after
    QTest::addColumn<bool>("dataFolder"); // whether the data folder's listing fails, else the work folder's

    for (const char* stop : {"work folder token made", "work folder token"}) {
        QTest::newRow(qPrintable(QStringLiteral("after %1, the data folder unlisted").arg(QLatin1String(stop))))
            << stop << true;
        QTest::newRow(qPrintable(QStringLiteral("after %1, the work folder unlisted").arg(QLatin1String(stop))))
            << stop << false;
    }
}

// An import killed while its work folder still bears its making name (at its token), then a start
// whose recovery cannot list the data folder, or that work folder: the record keeps the work's
// name as long as the folder is there, so that the next start that can list it removes it. No
// work folder is left, and the old content is whole.
void tst_PackageRepository::killedAtTheTokenThenAFailedListing()
{
    QFETCH(QString, stop);
    QFETCH(bool, dataFolder);

    const QString data = dataDirectory();
    const QMap<QString, QByteArray> mine{{".import-Qw12Er.tmp/notes.txt", "my notes"}};
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    const QString folder = m_work + QStringLiteral("/repo");
    QString outcome;
    QVERIFY(importKilledAt(stop, folder, &outcome));
    QCOMPARE(outcome, stop + QStringLiteral("/killed"));
    const QMap<QString, QString> work = recordedWork(data);
    QCOMPARE(work.size(), 1);
    const QString making = data + QLatin1Char('/') + work.firstKey() + QStringLiteral(".tmp");
    QVERIFY(QFileInfo(making).isDir());

    const QString failing = dataFolder ? data : making;
    int failed = 0;
    PackageWorkSteps::setFaultHook([&](const QString& call) {
        if (call != QStringLiteral("list ") + failing)
            return 0;
        ++failed;
        return int(EIO);
    });
    PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork();
    PackageWorkSteps::setFaultHook(PackageWorkSteps::FaultHook());
    QVERIFY(failed > 0);
    QVERIFY(!PackageAppData::isLocked());
    if (QFileInfo::exists(making))
        QCOMPARE(recordedWork(data), work);

    // Listed again.
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QVERIFY(!QFileInfo::exists(making));
    QCOMPARE(recordedWork(data), (QMap<QString, QString>()));
    QCOMPARE(leftovers(data), QStringList{".import-Qw12Er.tmp"});
    QCOMPARE(filesBelow(data).value(QStringLiteral(".import-Qw12Er.tmp/notes.txt")), mine.value(".import-Qw12Er.tmp/notes.txt"));
    QVERIFY(QDir(data + QStringLiteral("/.import-Qw12Er.tmp")).removeRecursively());
    verifyOldContent();
}

void tst_PackageRepository::earlierImportKilledAfterEveryStep_data()
{
    QTest::addColumn<QString>("stop"); // the step the import is killed after; empty: not killed
    // A file of the new set moved in after that, as the import moves it: the order the folder
    // lists them in is the system's, so the two first moves are made so as well.
    QTest::addColumn<QString>("moved");

    // From "ready" on: the earlier set moves aside (the record's names in order), the new set
    // moves in (in the order its folder lists it), then the work folder goes.
    const QStringList steps{"ready",           "aside 000801.pkg",  "aside Tarsil.pkg", "aside Tarsil.pkm",
                            "aside helper.bin.pkg", "all aside",    "in 000401.pkg",    "in helper.bin.pkg",
                            "in Tarsil.pkg",   "in Tarsil.pkm",     "old removed",      "work emptied",
                            "work token removed", "work removed"};
    for (const QString& step : steps)
        QTest::newRow(qPrintable(QStringLiteral("after ") + step)) << step << QString();
    QTest::newRow("not killed") << QString() << QString();
    for (const QString& first : {QStringLiteral("000401.pkg"), QStringLiteral("Tarsil.pkm")})
        QTest::newRow(qPrintable(QStringLiteral("after all aside, ") + first + QStringLiteral(" moved in first")))
            << QStringLiteral("all aside") << first;
}

// An import over an earlier install's files, killed after each of its steps from "ready" on,
// whose record is then gone (as a power cut in an earlier version, which kept none, leaves the
// data folder): one start leaves a whole set in the data folder, the earlier one or, once the
// new manifest had moved in, the new one, and its record names that set; none of the set's files is left hidden in a work folder (what
// stays there is what nothing outside shows to be the program's), the user's thesis is as it
// was, a second start changes nothing, and the next import succeeds.
void tst_PackageRepository::earlierImportKilledAfterEveryStep()
{
    QFETCH(QString, stop);
    QFETCH(QString, moved);

    const QString data = dataDirectory();
    const QMap<QString, QByteArray> earlier = earlierSet();
    QVERIFY(TestSharedDataFolder::writeFiles(data, earlier));
    QVERIFY(writeFile(data + QStringLiteral("/thesis.odt"), "the thesis"));
    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QMap<QString, QByteArray> fresh{{"Tarsil.pkm", readFile(folder + QStringLiteral("/manifest.xml"))}};
    for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
        fresh.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));

    const QString outcome = runKilled(stop, [&](const std::function<void()>&) {
        PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath);
    });
    QCOMPARE(outcome, stop.isEmpty() ? QStringLiteral("finished") : stop + QStringLiteral("/killed"));
    QVERIFY(QFile::remove(data + QLatin1Char('/') + PackageDataRecord::FileName));
    if (!moved.isEmpty()) {
        const QStringList works =
            QDir(data).entryList({QStringLiteral(".import-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(works.size(), 1);
        QVERIFY(QFile::rename(data + QLatin1Char('/') + works.first() + QStringLiteral("/new/") + moved,
                              data + QLatin1Char('/') + moved));
    }
    const bool completed = readFile(data + QStringLiteral("/Tarsil.pkm")) == fresh.value(QStringLiteral("Tarsil.pkm"));

    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::unlock());
    const QMap<QString, QByteArray> set = completed ? fresh : earlier;
    QCOMPARE(setIn(data).keys(), set.keys());
    QCOMPARE(setIn(data), set);
    QCOMPARE(readFile(data + QStringLiteral("/thesis.odt")), QByteArray("the thesis"));
    QStringList kept;
    for (const QString& name : set.keys())
        kept << QStringLiteral("kept ") + name;
    QCOMPARE(recordedNames(data), kept);
    QCOMPARE(hiddenCopies(data, set), QStringList());

    const QMap<QString, QByteArray> started = TestSharedDataFolder::filesBelow(data, {QStringLiteral(".package-lock")});
    QVERIFY(PackageAppData::tryLock());
    QVERIFY(PackageAppData::unlock());
    QCOMPARE(TestSharedDataFolder::filesBelow(data, {QStringLiteral(".package-lock")}), started);

    QString error;
    QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error),
             qPrintable(error));
    QCOMPARE(setIn(data), fresh);
    QCOMPARE(readFile(data + QStringLiteral("/thesis.odt")), QByteArray("the thesis"));
}

void tst_PackageRepository::onlyWhatLiesOutsideVouches_data()
{
    QTest::addColumn<QString>("layout");

    QTest::newRow("a ready listing the user's new/notes.pkg beside the stored Tarsil.pkg") << "new notes";
    QTest::newRow("ready and aside listing the stored set, the user's old/notes.pkg") << "old notes, aside";
    QTest::newRow("ready listing the stored set, the user's old/notes.pkg") << "old notes";
    QTest::newRow("ready and aside listing the stored set, the user's old/Tarsil.pkm") << "old manifest, aside";
    QTest::newRow("old holds a file of the stored manifest's size and CRC-32, not its bytes") << "same checksum";
}

// A data folder without a record, an earlier install's set in it beside the user's thesis, and a
// folder of the user's named as an import's work folder: what its "ready" and "aside" say, and a
// file of the stored manifest's size and checksum, vouch for none of the user's files in it. After
// two starts each of them is where it was, as it was, and the record names none of them (only
// the earlier set); an import then leaves them as they are.
void tst_PackageRepository::onlyWhatLiesOutsideVouches()
{
    QFETCH(QString, layout);

    const QString data = dataDirectory();
    const QMap<QString, QByteArray> earlier = earlierSet();
    QVERIFY(TestSharedDataFolder::writeFiles(data, earlier));
    const QByteArray notes("my notes, kept as a package");
    QMap<QString, QByteArray> mine{{"thesis.odt", "the thesis"}};
    QMap<QString, QByteArray> listed = earlier;
    listed.remove(QStringLiteral("000801.pkg"));
    if (layout == QLatin1String("new notes")) {
        mine.insert(QStringLiteral(".import-abc123/new/notes.pkg"), notes);
        mine.insert(QStringLiteral(".import-abc123/ready"),
                    readyListing({{"notes.pkg", notes}, {"Tarsil.pkg", earlier.value(QStringLiteral("Tarsil.pkg"))}}));
    } else if (layout.startsWith(QLatin1String("old"))) {
        const bool manifest = layout.startsWith(QLatin1String("old manifest"));
        if (manifest) {
            mine.insert(QStringLiteral(".import-abc123/old/Tarsil.pkm"),
                        QStringLiteral("<m><version Value=\"2\"/><file Name=\"notes\" Checksum=\"%1\"/></m>")
                            .arg(bytesCrc32(notes))
                            .toUtf8());
        } else {
            mine.insert(QStringLiteral(".import-abc123/old/notes.pkg"), notes);
        }
        mine.insert(QStringLiteral(".import-abc123/ready"), readyListing(listed));
        if (layout.endsWith(QLatin1String("aside")))
            mine.insert(QStringLiteral(".import-abc123/aside"), QByteArray());
    } else {
        const QByteArray forged = sameChecksumOtherBytes(earlier.value(QStringLiteral("Tarsil.pkm")));
        QCOMPARE(forged.size(), earlier.value(QStringLiteral("Tarsil.pkm")).size());
        QCOMPARE(bytesCrc32(forged), bytesCrc32(earlier.value(QStringLiteral("Tarsil.pkm"))));
        QVERIFY(forged != earlier.value(QStringLiteral("Tarsil.pkm")));
        mine.insert(QStringLiteral(".import-abc123/old/Tarsil.pkm"), forged);
    }
    QVERIFY(TestSharedDataFolder::writeFiles(data, mine));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/.import-abc123/new")));
    const QMap<QString, QByteArray> before = filesBelow(data);

    for (int start = 0; start < 2; ++start) {
        PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork();
        QCOMPARE(filesBelow(data), before);
        QVERIFY(QFileInfo(data + QStringLiteral("/.import-abc123/new")).isDir());
        QStringList kept;
        for (const QString& name : earlier.keys())
            kept << QStringLiteral("kept ") + name;
        QCOMPARE(recordedNames(data), kept);
    }

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    QVERIFY2(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error),
             qPrintable(error));
    const QMap<QString, QByteArray> after = filesBelow(data);
    for (auto it = mine.cbegin(); it != mine.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QCOMPARE(readFile(data + QStringLiteral("/Tarsil.pkm")), readFile(folder + QStringLiteral("/manifest.xml")));
}

void tst_PackageRepository::earlierFilesCopiedInLater_data()
{
    QTest::addColumn<bool>("ownProgram"); // whether Tarsil.pkg is the user's, not the one the manifest names

    QTest::newRow("an earlier install's manifest and packages") << false;
    QTest::newRow("the same with a program package of the user's") << true;
}

// A data folder whose first start wrote an empty record, into which an earlier install's
// manifest and packages are copied afterwards: the files the manifest names by their content
// (the manifest with them) are the program's, recorded or not, and the next import replaces
// them. A file under such a name of another content is the user's: the import is refused,
// naming it, and nothing changes.
void tst_PackageRepository::earlierFilesCopiedInLater()
{
    QFETCH(bool, ownProgram);

    const QString data = dataDirectory();
    QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).recoverInterruptedWork());
    QCOMPARE(readFile(data + QLatin1Char('/') + PackageDataRecord::FileName), QByteArray("Tarsil package record 3\n"));
    QMap<QString, QByteArray> copied = earlierSet();
    if (ownProgram)
        copied.insert(QStringLiteral("Tarsil.pkg"), "my own program");
    copied.insert(QStringLiteral("thesis.odt"), "the thesis");
    QVERIFY(TestSharedDataFolder::writeFiles(data, copied));

    const QString folder = m_work + QStringLiteral("/repo");
    const QString zipPath = m_work + QStringLiteral("/repository.zip");
    QVERIFY(makeGoodRepository(folder, zipPath));
    QString error;
    const bool imported = PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(zipPath, nullptr, &error);
    if (ownProgram) {
        QVERIFY(!imported);
        QCOMPARE(error, PackageDataRecord::foreignText(data, {QStringLiteral("Tarsil.pkg")})
                            + QStringLiteral(": nothing was imported.") + MoveAdvice);
        QCOMPARE(filesBelow(data), copied);
        return;
    }
    QVERIFY2(imported, qPrintable(error));
    QMap<QString, QByteArray> fresh{{"Tarsil.pkm", readFile(folder + QStringLiteral("/manifest.xml"))}};
    for (const char* name : {"Tarsil.pkg", "helper.bin.pkg", "000401.pkg"})
        fresh.insert(QLatin1String(name), readFile(folder + QLatin1Char('/') + QLatin1String(name)));
    QCOMPARE(setIn(data).keys(), fresh.keys());
    QCOMPARE(setIn(data), fresh);
    QCOMPARE(readFile(data + QStringLiteral("/thesis.odt")), QByteArray("the thesis"));
}

QTEST_GUILESS_MAIN(tst_PackageRepository)

#include "tst_PackageRepository.moc"
