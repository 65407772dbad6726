// The global settings dialog: what it shows of the settings, how the search-paths editor and the
// check box write the dialog's copy, the repository import through the file dialog (stopped when
// the program quits), and the main widget's developer button that opens the dialog and saves the
// settings only on "Ok".
#include "app/TarsilContext.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilSettingsDialog.h"
#include "sim/FtdiSimBus.h"
#include "ftdi/FtdiBackend.h"
#include "TestDialogs.h"
#include "TestWait.h"
#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageDataRecord.h"
#include "update/PackageInfoWidget.h"
#include "update/PackageServerSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

QPushButton* buttonOf(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

TarsilSettingsDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<TarsilSettingsDialog*>(widget);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

const QString ArchivePassword = QStringLiteral("Rq4vB8nW2kT6yH3");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A repository archive made with Info-ZIP's "zip -P": the compressed manifest (of program
// version 9.<minor>) and the program package it names.
bool makeRepository(const QString& folder, const QString& archive, const QString& password,
                    bool compressedManifest = true, int minor = 3)
{
    const QByteArray program("new program");
    const QByteArray manifest = QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"%1\" "
                                               "Checksum=\"%2\"/></m>")
                                    .arg(minor)
                                    .arg(quint32(0x3CDEA756u))
                                    .toUtf8();
    if (!QDir().mkpath(folder) || !writeFile(folder + QStringLiteral("/Tarsil.pkg"), program)
        || !writeFile(folder + QStringLiteral("/Tarsil.pkm"), compressedManifest ? qCompress(manifest) : manifest))
        return false;
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), password, archive,
                                      QStringLiteral("Tarsil.pkg"), QStringLiteral("Tarsil.pkm")});
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

} // namespace

class tst_TarsilSettingsDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QTemporaryDir m_data;

    static TarsilGlobalSettings settingsWith(bool online, const QString& paths)
    {
        TarsilGlobalSettings settings;
        settings.setValue(TarsilGlobalSettings::OnlineUpdateCheck, online);
        settings.setValue(TarsilGlobalSettings::ScriptSearchPaths, paths);
        return settings;
    }

    static QSettings* store()
    {
        return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvane"),
                             QStringLiteral("Tarsil"));
    }

    // What a developer's window starts with here: the simulated bus, and no stored online flag
    // (the update check runs offline).
    static void startDeveloperWindow()
    {
        FtdiSimBus::install();
        QScopedPointer<QSettings> s(store());
        s->remove(QStringLiteral("OnlineUpdateCheck"));
    }

    // Imports archive through the settings dialog that settingsButton opens, which is cancelled
    // once the import's outcome shows (the one box in dialogs.messages); false when the dialog
    // did not open or no outcome showed.
    static bool importThroughTheDialog(QPushButton* settingsButton, TestDialogs& dialogs, const QString& archive)
    {
        dialogs.messages.clear();
        dialogs.fileNames << archive;
        bool seen = false;
        QTimer::singleShot(0, [&] {
            TarsilSettingsDialog* dialog = openDialog();
            if (!dialog)
                return;
            QTest::mouseClick(buttonOf(dialog, QStringLiteral("Use repository")), Qt::LeftButton);
            seen = QTest::qWaitFor([&] { return !dialogs.messages.isEmpty(); }, TestWait::LimitMs);
            QTest::mouseClick(buttonOf(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        });
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        return seen && dialogs.messages.size() == 1;
    }

    static QPushButton* settingsButtonOf(QWidget& window)
    {
        for (QPushButton* button : window.findChildren<QPushButton*>()) {
            if (button->toolTip() == QLatin1String("Global settings."))
                return button;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid() && m_data.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        // The package lock of this test program is its own (its key file lies in the temp folder).
        QVERIFY(QDir().mkpath(m_data.path() + QStringLiteral("/tmp")));
        qputenv("TMPDIR", QFile::encodeName(m_data.path() + QStringLiteral("/tmp")));
        QCoreApplication::setOrganizationName(QStringLiteral("Orvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarsil"));
        QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
            .setValue(QLatin1String(PackageServerSettings::ArchivePasswordKey), ArchivePassword);
    }

    void showsTheGivenSettings()
    {
        const TarsilGlobalSettings given = settingsWith(true, QStringLiteral("/a;;/b c;"));
        TarsilSettingsDialog dialog(nullptr, given);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Global Settings"));
        QCOMPARE(dialog.width(), 500);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog.findChild<QCheckBox*>()->isChecked());
        // An empty part between two folders is dropped from the lines, not from the settings.
        QCOMPARE(dialog.findChild<QTextEdit*>()->toPlainText(), QStringLiteral("/a\n/b c"));
        QCOMPARE(dialog.getSettings().value(TarsilGlobalSettings::ScriptSearchPaths).toString(),
                 QStringLiteral("/a;;/b c;"));
        QPushButton* repository = buttonOf(&dialog, QStringLiteral("Use repository"));
        QVERIFY(repository);
        QCOMPARE(repository->toolTip(),
                 QStringLiteral("If there is no internet access, new updates can be manually installed using a "
                                "repository archive.\nThe update repository is available on www.orvane.com."));
        QVERIFY(buttonOf(&dialog, QStringLiteral("Ok"))->isDefault());
    }

    // A folder name that looks like markup is a folder name.
    void pathsStayPlainText()
    {
        TarsilSettingsDialog dialog(nullptr, settingsWith(false, QStringLiteral("<b>x</b>;/y")));
        QCOMPARE(dialog.findChild<QTextEdit*>()->toPlainText(), QStringLiteral("<b>x</b>\n/y"));
    }

    void editingThePaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::newRow("two folders") << "/a\n/b" << "/a;/b";
        QTest::newRow("empty line between") << "/a\n\n/b" << "/a;;/b";
        QTest::newRow("blanks kept") << " /a \n/b" << " /a ;/b";
        QTest::newRow("nothing") << "" << "";
    }

    void editingThePaths()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        const TarsilGlobalSettings given = settingsWith(false, QStringLiteral("/old"));
        TarsilSettingsDialog dialog(nullptr, given);
        dialog.findChild<QTextEdit*>()->setPlainText(text);
        QCOMPARE(dialog.getSettings().value(TarsilGlobalSettings::ScriptSearchPaths).toString(), stored);
        QCOMPARE(given.value(TarsilGlobalSettings::ScriptSearchPaths).toString(), QStringLiteral("/old"));
    }

    void checkBoxWritesTheCopy()
    {
        const TarsilGlobalSettings given = settingsWith(false, QString());
        TarsilSettingsDialog dialog(nullptr, given);
        dialog.show();
        QTest::mouseClick(dialog.findChild<QCheckBox*>(), Qt::LeftButton);
        QCOMPARE(dialog.getSettings().value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), true);
        QCOMPARE(given.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), false);
    }

    void closingTheFileDialogShowsNoBox()
    {
        TestDialogs dialogs;
        TarsilSettingsDialog dialog(nullptr, settingsWith(false, QString()));
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        QCOMPARE(dialogs.asked, QStringList{QStringLiteral("Select repository | Update repository (*.zip)")});
        QVERIFY(dialogs.messages.isEmpty());
    }

    void missingArchiveShowsTheErrorBox()
    {
        TestDialogs dialogs;
        dialogs.fileNames << m_data.path() + QStringLiteral("/missing.zip");
        TarsilSettingsDialog dialog(nullptr, settingsWith(false, QString()));
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages,
                                  QStringList{QStringLiteral("3 Repository update: An error was encountered.\nMake sure "
                                                             "that the correct repository file was used.")},
                                  TestWait::LimitMs);
    }

    void importingARepository_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("compressedManifest");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("contents");
        QTest::newRow("good") << ArchivePassword << true
                              << "1 Repository update: The repository was extracted successfully."
                              << QStringList{QStringLiteral("Tarsil.pkg"), QStringLiteral("Tarsil.pkm")};
        // A failed import leaves the data directory as it was.
        QTest::newRow("another password")
            << "another-password" << true
            << "3 Repository update: An error was encountered.\nThe repository is protected with another password "
               "than the archive password set: nothing was imported.\nMake sure that the correct repository file was "
               "used."
            << QStringList{QStringLiteral("Tarsil.pkm"), QStringLiteral("old.pkg")};
        // One whose manifest does not read says why.
        QTest::newRow("manifest not compressed")
            << ArchivePassword << false
            << "3 Repository update: An error was encountered.\nThe repository's manifest Tarsil.pkm cannot be read: "
               "Update package contains invalid information. The data is not a compressed manifest or package.\n"
               "Make sure that the correct repository file was used."
            << QStringList{QStringLiteral("Tarsil.pkm"), QStringLiteral("old.pkg")};
    }

    void importingARepository()
    {
        QFETCH(QString, password);
        QFETCH(bool, compressedManifest);
        QFETCH(QString, message);
        QFETCH(QStringList, contents);
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
        QTemporaryDir work;
        const QString archive = work.path() + QStringLiteral("/repository.zip");
        QVERIFY(makeRepository(work.path() + QStringLiteral("/repo"), archive, password, compressedManifest));
        const QString data = PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory();
        QVERIFY(data.startsWith(m_data.path()));
        QVERIFY(QDir(data).removeRecursively() && QDir().mkpath(data));
        // What an earlier check stored: a manifest and the package it names (which matches it:
        // a check keeps only such packages).
        QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"),
                          QStringLiteral("<m><version Value=\"2\"/><file Name=\"old\" Checksum=\"%1\"/></m>")
                              .arg(bytesCrc32("stale"))
                              .toUtf8()));
        QVERIFY(writeFile(data + QStringLiteral("/old.pkg"), "stale"));

        TestDialogs dialogs;
        dialogs.fileNames << archive;
        const TarsilGlobalSettings given = settingsWith(false, QStringLiteral("/a"));
        TarsilSettingsDialog dialog(nullptr, given);
        QSignalSpy imported(&dialog, &TarsilSettingsDialog::repositoryImported);
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages, QStringList{message}, TestWait::LimitMs);
        // The stored packages may have changed: whoever shows them is told, once.
        QCOMPARE(imported.count(), 1);
        QStringList found = QDir(data).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        found.removeOne(PackageDataRecord::FileName);
        found.sort();
        QCOMPARE(found, contents);
        // The import leaves the edited settings alone.
        QCOMPARE(dialog.getSettings().value(TarsilGlobalSettings::ScriptSearchPaths).toString(), QStringLiteral("/a"));
    }

    // The import runs in a worker: the window's thread goes on (the windows are drawn) while the
    // dialog takes no input and refuses to close; the outcome shows when the import has ended.
    void importKeepsTheWindowResponsive()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
        QTemporaryDir work;
        const QString archive = work.path() + QStringLiteral("/repository.zip");
        QVERIFY(makeRepository(work.path() + QStringLiteral("/repo"), archive, ArchivePassword));
        TestDialogs dialogs;
        dialogs.fileNames << archive;
        TarsilSettingsDialog dialog(nullptr, settingsWith(false, QString()));
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        // The outcome comes from a later event: until then the dialog is the import's.
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!dialog.isEnabled());
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages,
                                  QStringList{"1 Repository update: The repository was extracted successfully."},
                                  TestWait::LimitMs);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isEnabled());
        dialog.reject();
        QVERIFY(!dialog.isVisible());
    }

    // The program quitting while an import runs (the dialog destroyed as its window closes): the
    // import is told to stop and stops at its next safe point, so that the end waits for no more
    // than that; the data directory holds what it held, nothing of the import is left, the lock
    // is free and no outcome is shown.
    void closingDuringAnImportStopsIt()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
        QTemporaryDir work;
        const QString archive = work.path() + QStringLiteral("/repository.zip");
        QVERIFY(makeRepository(work.path() + QStringLiteral("/repo"), archive, ArchivePassword));
        const QString data = PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory();
        QVERIFY(QDir(data).removeRecursively() && QDir().mkpath(data));
        const QByteArray stored = "<m><version Value=\"2\"/></m>";
        QVERIFY(writeFile(data + QStringLiteral("/Tarsil.pkm"), stored));

        // The import waits after writing the manifest until it is told to stop (or the ceiling).
        QSemaphore told;
        std::atomic<bool> waiting(false);
        std::atomic<bool> stopped(false);
        std::atomic<bool> ready(false);
        PackageAppData::setStepHook([&](const QString& step) {
            if (step == QLatin1String("import told to stop")) {
                told.release();
            } else if (step == QLatin1String("write Tarsil.pkm")) {
                waiting = true;
                told.tryAcquire(1, TestWait::LimitMs);
            } else if (step == QLatin1String("import stopped")) {
                stopped = true;
            } else if (step == QLatin1String("ready")) {
                ready = true;
            }
        });
        const auto unhook = qScopeGuard([&data] {
            PackageAppData::setStepHook(PackageAppData::StepHook());
            QDir(data).removeRecursively();
        });

        TestDialogs dialogs;
        dialogs.fileNames << archive;
        auto* dialog = new TarsilSettingsDialog(nullptr, settingsWith(false, QString()));
        dialog->show();
        QTest::mouseClick(buttonOf(dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(waiting, TestWait::LimitMs);
        delete dialog;
        QVERIFY(stopped);
        QVERIFY(!ready);
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!PackageAppData::isLocked());
        QVERIFY(PackageAppData::tryLock());
        QVERIFY(PackageAppData::unlock());
        QStringList found = QDir(data).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        found.removeOne(PackageDataRecord::FileName);
        QCOMPARE(found, QStringList{QStringLiteral("Tarsil.pkm")});
        QFile manifest(data + QStringLiteral("/Tarsil.pkm"));
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        QCOMPARE(manifest.readAll(), stored);
    }

    // Another activity (here this program's own lock, as an update check holds it) keeps the
    // packages: the box says so, and the data directory is untouched.
    void importWhileThePackagesAreInUse()
    {
        const QString archive = m_data.path() + QStringLiteral("/any.zip");
        QVERIFY(writeFile(archive, "PK"));
        const QString data = PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory();
        QVERIFY(writeFile(data + QStringLiteral("/old.pkg"), "kept"));
        QVERIFY(PackageAppData::tryLock());
        TestDialogs dialogs;
        dialogs.fileNames << archive;
        TarsilSettingsDialog dialog(nullptr, settingsWith(false, QString()));
        QSignalSpy imported(&dialog, &TarsilSettingsDialog::repositoryImported);
        dialog.show();
        QTest::mouseClick(buttonOf(&dialog, QStringLiteral("Use repository")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages,
                                  QStringList{QStringLiteral("3 Repository update: The update packages are in use by "
                                                             "an update check or another running Tarsil.\nTry again "
                                                             "when it has finished.")},
                                  TestWait::LimitMs);
        QVERIFY(PackageAppData::unlock());
        // Nothing was stored here, but whoever holds the packages may have changed them.
        QCOMPARE(imported.count(), 1);
        QFile kept(data + QStringLiteral("/old.pkg"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }

    // The developer button: "Cancel" keeps the settings, "Ok" takes the edited copy and saves it.
    void developerButtonSavesOnOk()
    {
        startDeveloperWindow();
        TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-dev")});
        TarsilContext* context = window.context();
        context->globalSettings.setValue(TarsilGlobalSettings::OnlineUpdateCheck, false);
        QPushButton* settingsButton = settingsButtonOf(window);
        QVERIFY(settingsButton);
        window.show();

        for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Ok")}) {
            bool seen = false;
            QTimer::singleShot(0, [&] {
                TarsilSettingsDialog* dialog = openDialog();
                if (!dialog)
                    return;
                seen = true;
                QTest::mouseClick(dialog->findChild<QCheckBox*>(), Qt::LeftButton);
                QTest::mouseClick(buttonOf(dialog, answer), Qt::LeftButton);
            });
            QTest::mouseClick(settingsButton, Qt::LeftButton);
            QVERIFY(seen);
            const bool accepted = answer == QLatin1String("Ok");
            QCOMPARE(context->globalSettings.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), accepted);
            QScopedPointer<QSettings> s(store());
            QCOMPARE(s->contains(QStringLiteral("OnlineUpdateCheck")), accepted);
            if (accepted)
                QCOMPARE(s->value(QStringLiteral("OnlineUpdateCheck")).toBool(), true);
        }
        FtdiBackend::setInstance(FtdiBackendPtr());
    }

    // The window's update line follows what an import stores, whatever its version: a newer
    // program imported is said and offered at the close; an older one imported then leaves
    // nothing said and nothing offered; a newer one again is said and offered again.
    void updateLineFollowsAnImport()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
        QTemporaryDir work;
        const QString newer = work.path() + QStringLiteral("/newer.zip");
        const QString older = work.path() + QStringLiteral("/older.zip");
        QVERIFY(makeRepository(work.path() + QStringLiteral("/newer"), newer, ArchivePassword, true, 3));
        QVERIFY(makeRepository(work.path() + QStringLiteral("/older"), older, ArchivePassword, true, 1));
        const QString data = PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory();
        QVERIFY(QDir(data).removeRecursively());
        startDeveloperWindow();
        TestDialogs dialogs;
        dialogs.answer = QMessageBox::No;
        TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-dev")});
        auto* line = window.findChild<PackageInfoWidget*>();
        QVERIFY(line);
        QSignalSpy ended(line, &PackageInfoWidget::checkEnded);
        QPushButton* settingsButton = settingsButtonOf(window);
        QVERIFY(settingsButton);
        window.show();
        // The check at the start finds nothing stored.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, TestWait::LimitMs);
        QVERIFY(line->findChild<QLabel*>()->text().isEmpty());

        const QString available =
            QStringLiteral("A new version of Tarsil is available. Close the application to install the new version.");
        const QString question = QStringLiteral("4 Updates: A new update for Tarsil is available.\nUpdate now?");
        const QString imported = QStringLiteral("1 Repository update: The repository was extracted successfully.");
        const struct
        {
            QString archive;
            bool offered;
        } imports[] = {{newer, true}, {older, false}, {newer, true}};
        for (const auto& import : imports) {
            const int checks = ended.count();
            QVERIFY(importThroughTheDialog(settingsButton, dialogs, import.archive));
            QCOMPARE(dialogs.messages, QStringList{imported});
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), checks + 1, TestWait::LimitMs);
            QCOMPARE(line->findChild<QLabel*>()->text(), import.offered ? available : QString());
            dialogs.messages.clear();
            line->offerUpdate();
            QCOMPARE(dialogs.messages, import.offered ? QStringList{question} : QStringList());
        }
        FtdiBackend::setInstance(FtdiBackendPtr());
    }

    void updateLineFollowsAnotherTarsilsImport_data()
    {
        // This Tarsil's next import, from which its update line checks again.
        QTest::addColumn<QString>("next");

        QTest::newRow("refused: the packages are in use") << "in use";
        QTest::newRow("failed: another password") << "fails";
    }

    // A newer program imported here is said on the update line; then another Tarsil imports an
    // older repository. The line follows at its next check, after this Tarsil's next import
    // attempt, whether that failed or was refused because the packages were in use (another
    // Tarsil at work on them): it no longer says that a newer version is there, and nothing is
    // offered at the close.
    void updateLineFollowsAnotherTarsilsImport()
    {
        QFETCH(QString, next);
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
            QSKIP("Info-ZIP's zip is not installed (tools/deps.sh installs it)");
        QTemporaryDir work;
        const QString newer = work.path() + QStringLiteral("/newer.zip");
        const QString older = work.path() + QStringLiteral("/older.zip");
        const QString other = work.path() + QStringLiteral("/other.zip");
        QVERIFY(makeRepository(work.path() + QStringLiteral("/newer"), newer, ArchivePassword, true, 3));
        QVERIFY(makeRepository(work.path() + QStringLiteral("/older"), older, ArchivePassword, true, 1));
        QVERIFY(makeRepository(work.path() + QStringLiteral("/other"), other, QStringLiteral("another-password")));
        const QString data = PackageAppData(QStringLiteral("Tarsil"), QString()).dataDirectory();
        QVERIFY(QDir(data).removeRecursively());
        const auto clean = qScopeGuard([&data] {
            if (PackageAppData::isLocked())
                PackageAppData::unlock();
            QDir(data).removeRecursively();
        });
        startDeveloperWindow();
        TestDialogs dialogs;
        dialogs.answer = QMessageBox::No;
        TarsilMainWindow window(QStringList{QStringLiteral("Tarsil"), QStringLiteral("-dev")});
        auto* line = window.findChild<PackageInfoWidget*>();
        QVERIFY(line);
        QSignalSpy ended(line, &PackageInfoWidget::checkEnded);
        QPushButton* settingsButton = settingsButtonOf(window);
        QVERIFY(settingsButton);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, TestWait::LimitMs);

        // An import here; the line checks once its outcome shows.
        const auto importHere = [&](const QString& archive) {
            const int checks = ended.count();
            QVERIFY(importThroughTheDialog(settingsButton, dialogs, archive));
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), checks + 1, TestWait::LimitMs);
        };
        importHere(newer);
        QCOMPARE(line->findChild<QLabel*>()->text(),
                 QStringLiteral("A new version of Tarsil is available. Close the application to install the new "
                                "version."));

        // Another Tarsil imports the older one.
        QVERIFY(PackageAppData(QStringLiteral("Tarsil"), QString()).extractRepository(older));
        if (next == QLatin1String("in use")) {
            // And is at work on the packages while this one tries.
            QVERIFY(PackageAppData::tryLock());
            importHere(other);
            QVERIFY(PackageAppData::unlock());
            QVERIFY2(dialogs.messages.first().contains(QStringLiteral("in use")), qPrintable(dialogs.messages.first()));
        } else {
            importHere(other);
            QVERIFY2(dialogs.messages.first().contains(QStringLiteral("An error was encountered")),
                     qPrintable(dialogs.messages.first()));
        }
        QCOMPARE(line->findChild<QLabel*>()->text(), QString());
        dialogs.messages.clear();
        line->offerUpdate();
        QCOMPARE(dialogs.messages, QStringList());
        FtdiBackend::setInstance(FtdiBackendPtr());
    }
};

QTEST_MAIN(tst_TarsilSettingsDialog)
#include "tst_TarsilSettingsDialog.moc"
