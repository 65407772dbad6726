// TarsilUpdater on a temporary data and program directory: every outcome of "Next", that a
// failure at any step leaves the program under its name, the manifest check of the package, the
// execute permission, "Try again" and "Cancel". Steps the file system will not fail for root are
// failed through the updater's file operations.
#include "updater/TarsilUpdaterFiles.h"
#include "updater/TarsilUpdaterManifest.h"
#include "updater/TarsilUpdaterWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray NewProgram = QByteArray("new program ") + QByteArray(3000, 'n');
const QByteArray OldProgram = "installed program";
const QByteArray PreviousProgram = "previous program";

const QFileDevice::Permissions ProgramPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;
const QFileDevice::Permissions PackagePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The real file operations, with one step made to fail on a file of a given name.
class FaultyFiles : public TarsilUpdaterFiles
{
public:
    QString failRemove;     // file name whose removal fails
    QString failRenameFrom; // file name that cannot be renamed
    bool failCopy = false;
    bool truncateCopy = false; // the copy ends early, as on a full disk
    bool failPermissions = false;

    bool remove(const QString& path) override
    {
        return QFileInfo(path).fileName() == failRemove ? false : TarsilUpdaterFiles::remove(path);
    }
    bool rename(const QString& from, const QString& to) override
    {
        return QFileInfo(from).fileName() == failRenameFrom ? false : TarsilUpdaterFiles::rename(from, to);
    }
    bool copy(const QString& from, const QString& to) override
    {
        if (failCopy)
            return false;
        if (!TarsilUpdaterFiles::copy(from, to))
            return false;
        if (truncateCopy)
            QFile(to).resize(100);
        return true;
    }
    bool setPermissions(const QString& path, QFileDevice::Permissions permissions) override
    {
        return failPermissions ? false : TarsilUpdaterFiles::setPermissions(path, permissions);
    }
};

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

class tst_TarsilUpdater : public QObject
{
    Q_OBJECT

private:
    QScopedPointer<QTemporaryDir> m_root;
    QString m_data;
    QString m_program;

    QString programPath() const { return m_program + QLatin1Char('/') + TarsilUpdaterWindow::programFileName(); }
    QString oldPath() const { return m_program + QStringLiteral("/Tarsil.old"); }

    // The manifest that announces the given package.
    static QByteArray manifest(const QByteArray& package)
    {
        QTemporaryFile file;
        file.open();
        file.write(package);
        file.close();
        bool ok = false;
        const quint32 crc = TarsilUpdaterFiles::crc32(file.fileName(), &ok);
        return QStringLiteral("<manifest><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" "
                              "Checksum=\"%1\"/><releasenotes Value=\"notes\"/></manifest>")
            .arg(crc)
            .toUtf8();
    }

    void prepare(bool package, const QByteArray& manifestText, bool program, bool old)
    {
        if (package)
            QVERIFY(writeFile(m_data + QStringLiteral("/Tarsil.pkg"), NewProgram, PackagePermissions));
        if (!manifestText.isNull())
            QVERIFY(writeFile(m_data + QStringLiteral("/Tarsil.pkm"), manifestText, PackagePermissions));
        if (program)
            QVERIFY(writeFile(programPath(), OldProgram, ProgramPermissions));
        if (old)
            QVERIFY(writeFile(oldPath(), PreviousProgram, ProgramPermissions));
    }

    // Every file of the program directory with its contents and permissions.
    QStringList programDirectoryState() const
    {
        QStringList state;
        const QFileInfoList entries =
            QDir(m_program).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : entries)
            state << QStringLiteral("%1 %2 %3")
                         .arg(info.fileName(), QString::fromLatin1(readFile(info.filePath())))
                         .arg(int(info.permissions()), 0, 16);
        return state;
    }

    static QLabel* label(TarsilUpdaterWindow& window) { return window.findChild<QLabel*>(); }
    static QPushButton* next(TarsilUpdaterWindow& window) { return window.findChild<QPushButton*>("next"); }
    static QPushButton* cancel(TarsilUpdaterWindow& window) { return window.findChild<QPushButton*>("cancel"); }

private slots:
    void init()
    {
        m_root.reset(new QTemporaryDir);
        QVERIFY(m_root->isValid());
        m_data = m_root->path() + QStringLiteral("/data");
        m_program = m_root->path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(m_data));
        QVERIFY(QDir().mkpath(m_program));
    }

    void cleanup()
    {
        QFile::setPermissions(m_program, ProgramPermissions | QFileDevice::WriteGroup);
        m_root.reset();
    }

    void startsWithTheInstructions()
    {
        TarsilUpdaterWindow window(m_data, m_program);
        QCOMPARE(label(window)->text(),
                 QStringLiteral("Tarsil will be updated with the latest version.\nClick \"Next\" to continue."));
        QCOMPARE(next(window)->text(), QStringLiteral("Next"));
        QCOMPARE(cancel(window)->text(), QStringLiteral("Cancel"));
        QVERIFY(window.windowFlags() & Qt::Dialog);
        QVERIFY(!(window.windowFlags() & Qt::WindowContextHelpButtonHint));
#ifndef Q_OS_WIN
        QCOMPARE(TarsilUpdaterWindow::programFileName(), QStringLiteral("Tarsil"));
#endif
    }

    void outcomes_data()
    {
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("manifestKind"); // good, wrong, missing, broken
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("old");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("programAfter");
        QTest::addColumn<QByteArray>("oldAfter");

        const QString completed = QStringLiteral("Update completed!");
        const QString noPackage = QStringLiteral(
            "Unable to find the latest update package.\nCheck for updates online or visit www.orvane.com.");
        const QString damaged = QStringLiteral(
            "The latest update package is incomplete or damaged.\nCheck for updates online or visit www.orvane.com.");
        const QString renameFailed = QStringLiteral("Unable to remove old version of Tarsil.\nCheck your permissions.");
        const QString copyFailed = QStringLiteral("Unable to copy new version of Tarsil.\nCheck your permissions.");
        const QByteArray none("<none>");

        QTest::newRow("completed") << true << "good" << true << true << "" << completed << NewProgram << OldProgram;
        QTest::newRow("completed without an old copy")
            << true << "good" << true << false << "" << completed << NewProgram << OldProgram;
        QTest::newRow("no package") << false << "good" << true << true << "" << noPackage << OldProgram
                                    << PreviousProgram;
        QTest::newRow("package differs from the manifest")
            << true << "wrong" << true << true << "" << damaged << OldProgram << PreviousProgram;
        QTest::newRow("no manifest") << true << "missing" << true << true << "" << damaged << OldProgram
                                     << PreviousProgram;
        QTest::newRow("broken manifest") << true << "broken" << true << true << "" << damaged << OldProgram
                                         << PreviousProgram;
        QTest::newRow("copy fails") << true << "good" << true << true << "copy" << copyFailed << OldProgram << none;
        QTest::newRow("copy ends early") << true << "good" << true << true << "truncate" << copyFailed << OldProgram
                                         << none;
        QTest::newRow("execute permission refused")
            << true << "good" << true << true << "permissions" << copyFailed << OldProgram << none;
        QTest::newRow("program cannot be renamed")
            << true << "good" << true << true << "rename program" << renameFailed << OldProgram << none;
        QTest::newRow("copy cannot be renamed into place")
            << true << "good" << true << true << "rename copy" << copyFailed << OldProgram << none;
        QTest::newRow("no installed program")
            << true << "good" << false << false << "" << renameFailed << none << none;
    }

    void outcomes()
    {
        QFETCH(bool, package);
        QFETCH(QString, manifestKind);
        QFETCH(bool, program);
        QFETCH(bool, old);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QByteArray, programAfter);
        QFETCH(QByteArray, oldAfter);

        QByteArray manifestText;
        if (manifestKind == QLatin1String("good"))
            manifestText = manifest(NewProgram);
        else if (manifestKind == QLatin1String("wrong"))
            manifestText = manifest(NewProgram + "x");
        else if (manifestKind == QLatin1String("broken"))
            manifestText = manifest(NewProgram).left(40);
        prepare(package, manifestText, program, old);

        FaultyFiles files;
        files.failCopy = fault == QLatin1String("copy");
        files.truncateCopy = fault == QLatin1String("truncate");
        files.failPermissions = fault == QLatin1String("permissions");
        if (fault == QLatin1String("rename program"))
            files.failRenameFrom = TarsilUpdaterWindow::programFileName();
        if (fault == QLatin1String("rename copy"))
            files.failRenameFrom = QStringLiteral("Tarsil.new");

        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);

        QCOMPARE(label(window)->text(), message);
        QVERIFY(next(window)->isHidden());
        QCOMPARE(cancel(window)->text(), QStringLiteral("Done"));
        QCOMPARE(readFile(programPath()), programAfter);
        QCOMPARE(readFile(oldPath()), oldAfter);
        QVERIFY(!QFile::exists(m_program + QStringLiteral("/Tarsil.new")));
        // The package stays, so that Tarsil finds the installed program equal to it.
        QCOMPARE(QFile::exists(m_data + QStringLiteral("/Tarsil.pkg")), package);
        if (programAfter == NewProgram)
            QCOMPARE(QFile::permissions(programPath()) & ProgramPermissions, ProgramPermissions);
    }

    // A fresh installation's program may lack execute bits for group and others; the new program
    // gets the execute permission wherever it may be read.
    void newProgramIsExecutable()
    {
        prepare(true, manifest(NewProgram), false, false);
        QVERIFY(writeFile(programPath(), OldProgram, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                         | QFileDevice::ReadGroup));
        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Update completed!"));
        const QFileDevice::Permissions permissions = QFile::permissions(programPath());
        QVERIFY(permissions & QFileDevice::ExeOwner);
        QVERIFY(permissions & QFileDevice::ExeGroup);
        QVERIFY(!(permissions & QFileDevice::ExeOther));
    }

    void stillRunningThenTryAgain()
    {
        prepare(true, manifest(NewProgram), true, true);
        FaultyFiles files;
        files.failRemove = QStringLiteral("Tarsil.old");
        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();
        const QStringList before = programDirectoryState();

        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(),
                 QStringLiteral("Tarsil is still running.\nClose all instances of Tarsil and try again."));
        QVERIFY(next(window)->isVisible());
        QCOMPARE(next(window)->text(), QStringLiteral("Try again"));
        QCOMPARE(cancel(window)->text(), QStringLiteral("Cancel"));
        QCOMPARE(programDirectoryState(), before);

        files.failRemove.clear(); // the running instance has ended
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Update completed!"));
        QVERIFY(next(window)->isHidden());
        QCOMPARE(cancel(window)->text(), QStringLiteral("Done"));
        QCOMPARE(readFile(programPath()), NewProgram);
        QCOMPARE(readFile(oldPath()), OldProgram);
    }

    void cancelChangesNoFile()
    {
        prepare(true, manifest(NewProgram), true, true);
        const QStringList before = programDirectoryState();
        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(cancel(window), Qt::LeftButton);
        QVERIFY(!window.isVisible());
        QCOMPARE(programDirectoryState(), before);
        QVERIFY(QFile::exists(m_data + QStringLiteral("/Tarsil.pkg")));
    }

    // A program directory the user may not write to: nothing is put beside the program, so
    // nothing changes. Root writes anyway; the failing steps are covered by the table above.
    void readOnlyProgramDirectory()
    {
        if (::geteuid() == 0)
            QSKIP("root ignores directory permissions");
        prepare(true, manifest(NewProgram), true, false);
        const QStringList before = programDirectoryState();
        QVERIFY(QFile::setPermissions(m_program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Unable to copy new version of Tarsil.\nCheck your permissions."));
        QVERIFY(QFile::setPermissions(m_program, ProgramPermissions));
        QCOMPARE(programDirectoryState(), before);
    }

    void manifestChecksum_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint32>("checksum");

        QTest::newRow("version 1 without a version element")
            << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"4000000000\"/><file/></m>") << true
            << 4000000000u;
        QTest::newRow("version 2, last app counts")
            << QByteArray("<m>\n <app MajorVersion=\"9\" MinorVersion=\"2\" Checksum=\"1\"/>\n"
                          " <file Name=\"x\" Checksum=\"2\"/><version Value=\"2\"/>\n"
                          " <app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"><child/></app>\n</m>\n")
            << true << 3u;
        QTest::newRow("checksum that is not a number") << QByteArray(
            "<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"x\"/></m>") << true << 0u;
        QTest::newRow("no app element") << QByteArray("<m><version Value=\"2\"/><file Name=\"x\" Checksum=\"2\"/></m>")
                                        << false << 0u;
        QTest::newRow("unsupported version")
            << QByteArray("<m><version Value=\"3\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>")
            << false << 0u;
        QTest::newRow("app without checksum") << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\"/></m>")
                                              << false << 0u;
        QTest::newRow("version 2 file without name")
            << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/>"
                          "<file Checksum=\"2\"/></m>")
            << false << 0u;
        QTest::newRow("comment among the children")
            << QByteArray("<m><!-- c --><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>") << false
            << 0u;
        QTest::newRow("text among the children")
            << QByteArray("<m>x<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>") << false << 0u;
        QTest::newRow("not well-formed")
            << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/>") << false << 0u;
        QTest::newRow("compressed") << qCompress(QByteArray(
            "<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>")) << false << 0u;
        QTest::newRow("empty") << QByteArray() << false << 0u;
    }

    void manifestChecksum()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, ok);
        QFETCH(quint32, checksum);
        quint32 read = 0;
        QCOMPARE(TarsilUpdaterManifest::applicationChecksum(manifest, &read), ok);
        QCOMPARE(read, checksum);
    }

    void crc32()
    {
        const QString path = m_data + QStringLiteral("/file");
        bool ok = false;
        QVERIFY(writeFile(path, QByteArray(), PackagePermissions));
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), 0u);
        QVERIFY(ok);
        QVERIFY(writeFile(path, "123456789", PackagePermissions));
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), 0xCBF43926u);
        QVERIFY(ok);
        // Longer than one read block.
        const QByteArray big(5000, 'a');
        QVERIFY(writeFile(path, big, PackagePermissions));
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), quint32(0x4CF45976u));
        QCOMPARE(TarsilUpdaterFiles::crc32(m_data + QStringLiteral("/missing"), &ok), 0u);
        QVERIFY(!ok);
    }
};

QTEST_MAIN(tst_TarsilUpdater)
#include "tst_TarsilUpdater.moc"
