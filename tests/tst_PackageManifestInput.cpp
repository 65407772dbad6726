// Update manifests that come from outside, nested too deep or too large, at every place the
// program takes one in: stored in the data directory at start, inside an imported repository
// archive, and downloaded from the update server (pyftpdlib on loopback). Each is refused or
// treated as no manifest, never crashes, and leaves the package lock free; a seeded random run
// imports repositories with damaged manifests. The seed is printed; set TARSIL_RANDOM_SEED to
// replay a run. Archives are made with Info-ZIP's "zip -P".

#include "TestProgramFolders.h"
#include "TestWait.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataRecord.h"
#include "update/PackageInfoWidget.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdateDownloader.h"

#include "TestDialogs.h"
#include "TestFtpServer.h"

#include "TestCompressedSize.h"
#include "TestRandomSeed.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString User = QStringLiteral("tarsiltest");
const QString ServerPassword = QStringLiteral("Pw-7310-secret");
const QString ArchivePassword = QStringLiteral("Vd5kR9wQ2mL7xT3");
const QString Invalid = QStringLiteral("Update package contains invalid information.");
const QString TooDeep = Invalid + QStringLiteral(" The XML elements nest deeper than 256 levels.");
const QString TooLarge = Invalid + QStringLiteral(" The compressed data would uncompress to more than 16 MiB.");
const int MiB = 1024 * 1024;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What the folder holds, hidden entries included, but the record of the program's files.
QStringList entries(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeOne(PackageDataRecord::FileName);
    names.sort();
    return names;
}

// A sound manifest offering 9.3, with a device package, around extra text in the root.
QByteArray manifest(const QByteArray& inside = QByteArray())
{
    return "<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"1\"/>" + inside
           + "<firmware DeviceID=\"4\" DeviceVersion=\"1\" MajorVersion=\"1\" MinorVersion=\"2\" Checksum=\""
           + QByteArray::number(bytesCrc32("device")) + "\"/></m>";
}

QByteArray deepManifest(int depth = 50000)
{
    return manifest("<n>" + QByteArray("<n>").repeated(depth) + QByteArray("</n>").repeated(depth) + "</n>");
}

} // namespace

class tst_PackageManifestInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void storedManifestAtStart();
    void repositoryImport_data();
    void repositoryImport();
    void randomRepositories();
    void downloadedManifest_data();
    void downloadedManifest();

private:
    QString dataDirectory() const { return PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory(); }
    // Imports a repository of the compressed manifest and a device package.
    bool importRepository(const QByteArray& compressedManifest);

    QTemporaryDir m_home;
    QString m_root;
    std::unique_ptr<TestFtpServer> m_server;
};

void tst_PackageManifestInput::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    qRegisterMetaType<PackageUpdaterResult>();
    QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"));
    settings.setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), ArchivePassword);
    m_root = m_home.path() + QStringLiteral("/ftp");
    if (TestFtpServer::available()) {
        m_server.reset(new TestFtpServer(m_root, User, ServerPassword));
        QVERIFY(QDir().mkpath(m_root));
        QVERIFY(m_server->start());
        settings.setValue(QLatin1String(PackageServerSettings::ServerHostKey),
                          QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
        settings.setValue(QLatin1String(PackageServerSettings::ServerUserKey), User);
        settings.setValue(QLatin1String(PackageServerSettings::ServerPasswordKey), ServerPassword);
    }
}

void tst_PackageManifestInput::init()
{
    QDir(dataDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(dataDirectory()));
}

void tst_PackageManifestInput::cleanup()
{
    // The network access ends its FTP connections through deferred deletes and queued calls
    // (and timers of its own).
    QVERIFY(TestWait::passTimers(50));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!PackageAppData::isLocked());
    PackageAppData::unlock();
}

void tst_PackageManifestInput::storedManifestAtStart()
{
    // A deep manifest left in the data directory (by an import, say) is as good as none: the
    // update line stays empty, nothing is offered, and the program goes on.
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/Tarsil.pkm"), deepManifest()));
    QVERIFY(writeFile(dataDirectory() + QStringLiteral("/Tarsil.pkg"), "new program"));
    TestDialogs dialogs;
    PackageInfoWidget widget(false, QStringLiteral("Tarsil"), QString(), 9, 2, QStringList());
    QSignalSpy ended(&widget, &PackageInfoWidget::checkEnded);
    widget.checkForUpdates();
    QVERIFY(ended.wait(TestWait::LimitMs));
    QCOMPARE(widget.findChild<QLabel*>()->text(), QString());
    QVERIFY(widget.findChild<QPushButton*>()->isHidden());
    QVERIFY(!PackageAppData(QStringLiteral("Tarsil"), QString()).isUpdateAvailable(9, 2));
    widget.offerUpdate();
    QCOMPARE(dialogs.messages, QStringList());

    // The check itself tells why.
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    QSignalSpy finished(&downloader, &PackageUpdateDownloader::checkFinished);
    downloader.checkOffline();
    QVERIFY(finished.wait(TestWait::LimitMs));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<PackageUpdaterResult>().message, TooDeep);
}

bool tst_PackageManifestInput::importRepository(const QByteArray& compressedManifest)
{
    const QString folder = m_home.path() + QStringLiteral("/repo");
    const QString archive = m_home.path() + QStringLiteral("/repository.zip");
    QDir(folder).removeRecursively();
    QFile::remove(archive);
    if (!writeFile(folder + QStringLiteral("/Tarsil.pkm"), compressedManifest)
        || !writeFile(folder + QStringLiteral("/000401.pkg"), "device"))
        qFatal("cannot prepare a repository");
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), ArchivePassword, archive,
                                      QStringLiteral("Tarsil.pkm"), QStringLiteral("000401.pkg")});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        qFatal("zip failed");
    return PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(archive);
}

void tst_PackageManifestInput::repositoryImport_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QStringList>("contents");
    QTest::addColumn<int>("stored"); // the size of the stored manifest

    const QByteArray sound = manifest();
    QTest::newRow("sound") << qCompress(sound) << true << QStringList{"000401.pkg", "Tarsil.pkm"} << sound.size();
    // A manifest that the update check would refuse replaces nothing.
    QTest::newRow("nested 50,000 levels") << qCompress(deepManifest()) << false << QStringList() << 0;
    QTest::newRow("announcing more than 16 MiB") << announcing(qCompress(sound), 16 * MiB + 1) << false
                                                 << QStringList() << 0;
    QTest::newRow("yielding more than 16 MiB") << announcing(qCompress(QByteArray(16 * MiB + 1, ' ')), 100) << false
                                               << QStringList() << 0;
}

void tst_PackageManifestInput::repositoryImport()
{
    QFETCH(QByteArray, compressed);
    QFETCH(bool, imported);
    QFETCH(QStringList, contents);
    QFETCH(int, stored);
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");

    QCOMPARE(importRepository(compressed), imported);
    QCOMPARE(entries(dataDirectory()), contents);
    QCOMPARE(QFileInfo(dataDirectory() + QStringLiteral("/Tarsil.pkm")).size(), qint64(stored));
}

void tst_PackageManifestInput::randomRepositories()
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
    QRandomGenerator random(testRandomSeed(20270314));

    for (int round = 0; round < 6; ++round) {
        QByteArray plain = random.bounded(2) ? manifest() : deepManifest(20000 + int(random.bounded(40000)));
        if (random.bounded(3) == 0) // just past the bound
            plain.append(QByteArray(16 * MiB + 1 - plain.size() + int(random.bounded(100)), ' '));
        QByteArray compressed = qCompress(plain);
        switch (random.bounded(3)) {
        case 0: // another announced size
            compressed = announcing(compressed, random.generate());
            break;
        case 1: // damage after the size
            for (int i = 0; i < 3; ++i) {
                const int at = 4 + int(random.bounded(uint(compressed.size() - 4)));
                compressed[at] = char(random.bounded(256));
            }
            break;
        default:
            break;
        }
        const bool imported = importRepository(compressed);
        QVERIFY(!PackageAppData::isLocked());
        const QFileInfo stored(dataDirectory() + QStringLiteral("/Tarsil.pkm"));
        if (imported)
            QVERIFY(stored.size() <= 16 * MiB);
        // Whatever was stored is read as a manifest or as none.
        PackageInfoWidget widget(false, QStringLiteral("Tarsil"), QString(), 9, 2, QStringList());
        QSignalSpy ended(&widget, &PackageInfoWidget::checkEnded);
        widget.checkForUpdates();
        QVERIFY(ended.wait(TestWait::LimitMs));
        QVERIFY(!PackageAppData::isLocked());
    }
}

void tst_PackageManifestInput::downloadedManifest_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QString>("message");

    QTest::newRow("announcing more than 16 MiB") << announcing(qCompress(manifest()), 16 * MiB + 1) << TooLarge;
    QTest::newRow("nested 50,000 levels") << qCompress(deepManifest()) << TooDeep;
    QTest::newRow("plain XML") << manifest()
                               << Invalid + QStringLiteral(" The data is not a compressed manifest or package.");
}

void tst_PackageManifestInput::downloadedManifest()
{
    QFETCH(QByteArray, compressed);
    QFETCH(QString, message);
    if (!m_server)
        QSKIP("python3-pyftpdlib is not installed (tools/deps.sh installs it)");

    QVERIFY(writeFile(m_root + QStringLiteral("/downloads/win32/Tarsil.pkm"), compressed));
    QVERIFY(writeFile(m_root + QStringLiteral("/downloads/win32/000401.pkg"), "device"));
    PackageUpdateDownloader downloader(QStringLiteral("Tarsil"), QString(), QStringList());
    QSignalSpy finished(&downloader, &PackageUpdateDownloader::checkFinished);
    downloader.checkOnline();
    QVERIFY(finished.wait(TestWait::LimitMs));
    const PackageUpdaterResult result = finished.at(0).at(0).value<PackageUpdaterResult>();
    QVERIFY(!result.ok);
    QCOMPARE(result.message, message);
    QCOMPARE(entries(dataDirectory()), QStringList()); // nothing stored, nothing downloaded
}

QTEST_MAIN(tst_PackageManifestInput)
#include "tst_PackageManifestInput.moc"
