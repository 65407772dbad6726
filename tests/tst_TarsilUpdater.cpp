// TarsilUpdater on a temporary data and program directory: every outcome of "Next", that a
// failure at any step leaves the program under its name, the manifest check of the package, the
// execute permission, a program directory left without a program (links and FIFOs there
// included), "Try again" and "Cancel". Steps the file system will not fail for root (or
// a full disk) are failed through the updater's file operations. The program must survive the
// updater being killed after any step: a forked child process runs the updater and kills itself
// right after a chosen step.
#include "updater/TarsilUpdaterFiles.h"
#include "updater/TarsilUpdaterManifest.h"
#include "updater/TarsilUpdaterWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "TestFifoGuard.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// At 3012 bytes (12 of text and 3000 of filler) this is longer than the cut copies the tests make
// of it: 10, 100, 1000 or 1506 bytes. A partial copy therefore differs from the whole in both size
// and checksum.
const QByteArray NewProgram = QByteArray("new program ") + QByteArray(3000, 'n');
const QByteArray OldProgram = "installed program";
const QByteArray PreviousProgram = "previous program";

// These flags amount to mode 0755, what an installed program has; PackagePermissions below amount
// to 0644. The package lacks the execute bits, so a copy that merely took over its permissions
// would not be runnable, and verifyRunnableProgram would notice.
const QFileDevice::Permissions ProgramPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;
const QFileDevice::Permissions PackagePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The real file operations, where chosen steps fail with a given system error instead of being
// done. A step is named by what it does and the file names involved ("copy Tarsil.pkg
// Tarsil.new", see describe); the names of the steps done are kept in order.
class FaultyFiles : public TarsilUpdaterFiles
{
public:
    // An entry stays in force until the test clears it, so the same step fails again on a second
    // click unless errors.clear() comes first. The step is skipped altogether, so the directory
    // looks as if the system had refused it.
    QMap<QString, int> errors; // step -> error returned in place of doing it
    QStringList truncate;      // names of files whose copies end early without an error
    // The refused link is still recorded in done, which is why the step list for this case has a
    // link followed by a copy of the same file.
    bool hardLinks = true;     // false: every link fails as on a file system without them
    // Failing steps are listed too, since step() appends the name before it looks for an error.
    // StoppingFiles relies on this: the length of the list is the number of the step that has just
    // run.
    QStringList done;

    int remove(const QString& path) override
    {
        return step(describe("remove", path), [&] { return TarsilUpdaterFiles::remove(path); });
    }
    int link(const QString& from, const QString& to) override
    {
        // EPERM is what link() reports on a file system without hard links. The updater answers it
        // by copying the program instead, whereas EACCES or ENOSPC set through errors ends the
        // attempt.
        return step(describe("link", from, to), [&] { return hardLinks ? TarsilUpdaterFiles::link(from, to) : EPERM; });
    }
    int copy(const QString& from, const QString& to) override
    {
        return step(describe("copy", from, to), [&] {
            // The cut is made after the real copy has succeeded and the result is still 0, so the
            // updater can learn of it only by checking the copy itself. With the new program, 3012
            // bytes become 100.
            const int error = TarsilUpdaterFiles::copy(from, to);
            if (error == 0 && truncate.contains(QFileInfo(to).fileName()))
                QFile(to).resize(100);
            return error;
        });
    }
    int setPermissions(const QString& path, QFileDevice::Permissions permissions) override
    {
        return step(describe("permissions", path),
                    [&] { return TarsilUpdaterFiles::setPermissions(path, permissions); });
    }
    int rename(const QString& from, const QString& to) override
    {
        return step(describe("rename", from, to), [&] { return TarsilUpdaterFiles::rename(from, to); });
    }

    // Directories are dropped, so the names do not depend on the temporary path: copying
    // <data>/Tarsil.pkg to <program>/Tarsil.new gives "copy Tarsil.pkg Tarsil.new". A null second
    // path marks a step on one file, such as "remove Tarsil.old". The tables spell these names
    // out, so a change of format here has to be made there as well.
    static QString describe(const char* what, const QString& path, const QString& to = QString())
    {
        QString text = QLatin1String(what) + QLatin1Char(' ') + QFileInfo(path).fileName();
        if (!to.isNull())
            text += QLatin1Char(' ') + QFileInfo(to).fileName();
        return text;
    }

protected:
    // The five overridden operations all pass through here, with the real work wrapped in the
    // action. That gives a derived class one place to act before or after any step, as
    // StoppingFiles does.
    virtual int step(const QString& name, const std::function<int()>& action)
    {
        done << name;
        return errors.contains(name) ? errors.value(name) : action();
    }
};

// The updater killed right after its stop-th step, or halfway through that step when it is a
// copy (the first half of the file written). Used in a forked child process only: it writes the
// step's name to reportFd and kills its own process.
class StoppingFiles : public FaultyFiles
{
public:
    // Steps are counted from 1. With 0 the process is never killed, because the count compared
    // with it is at least 1 in both places; a number beyond the last step has the same effect.
    int stop = 0;
    bool midway = false;
    // The write end of a pipe to the parent process. The report has to leave the process this way,
    // since the done list is lost with the child.
    int reportFd = -1;
    // A step's name holds bare file names, so both directories are needed to find the files again
    // for a copy that is done by halves.
    QString dataDirectory;
    QString programDirectory;

    // Writes straight to the descriptor, with no buffer that a following SIGKILL could throw away,
    // and goes on after a short write until all bytes are out. On an error it gives up; the parent
    // then sees a text that does not match.
    static void report(int fd, const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        for (qsizetype written = 0; written < bytes.size();) {
            const ssize_t done = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (done <= 0)
                return;
            written += done;
        }
    }

protected:
    int step(const QString& name, const std::function<int()>& action) override
    {
        // The step is not in the done list yet, hence the 1 added: with two steps done and stop at
        // 3, this is the third. For a step other than a copy, midway has no effect and the kill
        // comes after the step.
        if (int(done.size()) + 1 == stop && midway && name.startsWith(QLatin1String("copy "))) {
            // "copy Tarsil.pkg Tarsil.new" splits into the verb, the source at 1 and the target at
            // 2. This works because the file names contain no spaces.
            const QStringList names = name.split(QLatin1Char(' '));
            const QByteArray bytes = readAll(folder(names.at(1)) + names.at(1), qint64(1) << 30);
            QFile target(folder(names.at(2)) + names.at(2));
            // NewOnly refuses a file that already exists, so the half copy appears only where the
            // updater has cleared the way first. Half of the package is 1506 of its 3012 bytes,
            // half of the installed program 8 of its 17.
            if (target.open(QIODevice::NewOnly))
                target.write(bytes.left(bytes.size() / 2));
            // Closing flushes what QFile still buffers. Killed without it, the process could leave
            // an empty file instead of half a copy.
            target.close();
            kill(name);
        }
        // The base class does the step and appends its name, so from here on the size of the done
        // list is this step's own number. The kill must come after this call, so that the step's
        // effect is on disk.
        const int result = FaultyFiles::step(name, action);
        if (int(done.size()) == stop)
            kill(name);
        return result;
    }

private:
    // Tarsil.pkg is the one file of a copy step that lies in the data directory; the other names
    // belong to the program directory.
    QString folder(const QString& fileName) const
    {
        return (fileName == QLatin1String("Tarsil.pkg") ? dataDirectory : programDirectory) + QLatin1Char('/');
    }

    // The report goes out first, as nothing runs after SIGKILL. That signal cannot be caught, so
    // no destructor or clean-up of the updater gets a chance to tidy the directory, just as in a
    // real abrupt end. The _exit after it keeps the promise not to return should raise fail.
    [[noreturn]] void kill(const QString& name) const
    {
        report(reportFd, name);
        std::raise(SIGKILL);
        ::_exit(3);
    }
};

// An existing file is emptied and rewritten. The permissions are set once the contents are
// written, so a mode without write access would not get in the way.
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

// Qt Test runs init() before and cleanup() after every test function and every row of its table,
// so each row starts with two empty directories. A typical test lays out files with prepare(),
// clicks "Next" and compares the label, the buttons and the directory right after the click, which
// requires the whole update to run within that click.
class tst_TarsilUpdater : public QObject
{
    Q_OBJECT

private:
    // Owns the directory tree of the current row; resetting it deletes the tree from disk.
    QScopedPointer<QTemporaryDir> m_root;
    QString m_data;
    QString m_program;

    // The program's name is asked of the updater rather than written out, as it is allowed to
    // depend on the platform. The step names in the tables do assume "Tarsil".
    QString programPath() const { return m_program + QLatin1Char('/') + TarsilUpdaterWindow::programFileName(); }
    QString oldPath() const { return m_program + QStringLiteral("/Tarsil.old"); }
    QString newPath() const { return m_program + QStringLiteral("/Tarsil.new"); }

    // The program is there, runnable (executable wherever it is readable, as installed) and
    // holds exactly the given program.
    void verifyRunnableProgram(const QByteArray& program) const
    {
        // A failed check returns from this function only, not from the test that called it.
        // Callers therefore look at QTest::currentTestFailed() and return themselves where more
        // checks follow.
        QVERIFY2(QFile::exists(programPath()), "the program is missing");
        QCOMPARE(readFile(programPath()), program);
        // Qt also reports the rights of the current user in flags of their own, so the result is
        // masked before comparing. Extra rights outside the mask are not looked at.
        QCOMPARE(QFile::permissions(programPath()) & ProgramPermissions, ProgramPermissions);
    }

    // The manifest that announces the given package.
    static QByteArray manifest(const QByteArray& package)
    {
        // The checksum is computed by the updater's own function, which takes a path, hence the
        // temporary file; closing it flushes the bytes before they are read back. The crc32() test
        // holds that function against fixed values, so an error in it would not go unnoticed here.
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

    // The package is always NewProgram; whether it counts as sound is decided by the manifest text
    // passed along. A null manifest text writes no manifest, while an empty one that is not null
    // would write an empty file.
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
        // The entries are sorted by name, so two lists taken at different times can be compared
        // directly. Hidden files are included, so a leftover under a dotted name would show as
        // well.
        QStringList state;
        const QFileInfoList entries =
            QDir(m_program).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : entries)
            state << QStringLiteral("%1 %2 %3")
                         .arg(info.fileName(), QString::fromLatin1(readFile(info.filePath())))
                         .arg(int(info.permissions()), 0, 16);
        return state;
    }

    // The mode bits of the file itself (not of a link's target).
    static int fileMode(const QString& path)
    {
        // The mask keeps the permission bits along with the set-user, set-group and sticky bits. A
        // missing file gives -1, which is no valid mode.
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }

    // Uses lstat, so a link to a regular file does not count as one.
    static bool isRegular(const QString& path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
    }

    // What lies under path, without following a link or opening a FIFO: "<none>", "<link>",
    // "<fifo>", "<other>" or a regular file's contents.
    static QString entry(const QString& path)
    {
        // The kind is settled by lstat before anything is opened. Only a regular file reaches
        // readFile at the end, so a FIFO cannot block the test and a link shows as such instead of
        // as its target's contents.
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            return QStringLiteral("<none>");
        if (S_ISLNK(status.st_mode))
            return QStringLiteral("<link>");
        if (S_ISFIFO(status.st_mode))
            return QStringLiteral("<fifo>");
        if (!S_ISREG(status.st_mode))
            return QStringLiteral("<other>");
        return QString::fromLatin1(readFile(path));
    }

    // The first label found in the window is taken for the message. The buttons are found by their
    // object names, which the window has to keep: findChild returns null for an unknown name.
    static QLabel* label(TarsilUpdaterWindow& window) { return window.findChild<QLabel*>(); }
    static QPushButton* next(TarsilUpdaterWindow& window) { return window.findChild<QPushButton*>("next"); }
    static QPushButton* cancel(TarsilUpdaterWindow& window) { return window.findChild<QPushButton*>("cancel"); }

private slots:
    void init()
    {
        m_root.reset(new QTemporaryDir);
        QVERIFY(m_root->isValid());
        // Data and program live side by side, not one inside the other, so the tests can watch the
        // program directory without seeing the package or the manifest.
        m_data = m_root->path() + QStringLiteral("/data");
        m_program = m_root->path() + QStringLiteral("/program");
        QVERIFY(QDir().mkpath(m_data));
        QVERIFY(QDir().mkpath(m_program));
    }

    void cleanup()
    {
        // Gives write access back before the tree is deleted. A test that takes it away may end
        // early at a failed check, and files cannot be removed from a directory that is not
        // writable.
        QFile::setPermissions(m_program, ProgramPermissions | QFileDevice::WriteGroup);
        m_root.reset();
    }

    // Looks at the window before any click, without showing it.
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

    // The column oldAfter tells how far an update got. Up to the package check nothing is touched,
    // so Tarsil.old still holds PreviousProgram. After that Tarsil.old is removed first, so a
    // later failure finds it gone. Once the installed program has been linked or copied there, it
    // holds OldProgram.
    void outcomes_data()
    {
        QTest::addColumn<bool>("package");
        // "good" announces the package's own checksum, "wrong" that of a package one byte longer,
        // "broken" is a good manifest cut short, and "missing" writes none.
        QTest::addColumn<QString>("manifestKind"); // good, wrong, missing, broken
        QTest::addColumn<bool>("program");
        QTest::addColumn<bool>("old");
        // A single map carries both kinds of fault; outcomes() sorts them into errors and truncate
        // by the prefix of the key.
        QTest::addColumn<QVariantMap>("faults"); // step -> error; "truncate <file>": its copy ends early
        QTest::addColumn<bool>("hardLinks");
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
        const QVariantMap noFault;
        // Makes a map with one entry, as no row here needs two faults at once.
        const auto fault = [](const char* step, int error) { return QVariantMap{{QLatin1String(step), error}}; };

        QTest::newRow("completed") << true << "good" << true << true << noFault << true << completed << NewProgram
                                   << OldProgram;
        QTest::newRow("completed without an old copy")
            << true << "good" << true << false << noFault << true << completed << NewProgram << OldProgram;
        // The result has to be the same as with links; only the way the old program gets its
        // second name differs.
        QTest::newRow("completed without hard links")
            << true << "good" << true << true << noFault << false << completed << NewProgram << OldProgram;
        // The package is looked for before the first removal, so even the previous program is
        // still there afterwards.
        QTest::newRow("no package") << false << "good" << true << true << noFault << true << noPackage << OldProgram
                                    << PreviousProgram;
        QTest::newRow("package differs from the manifest")
            << true << "wrong" << true << true << noFault << true << damaged << OldProgram << PreviousProgram;
        QTest::newRow("no manifest") << true << "missing" << true << true << noFault << true << damaged << OldProgram
                                     << PreviousProgram;
        QTest::newRow("broken manifest") << true << "broken" << true << true << noFault << true << damaged
                                         << OldProgram << PreviousProgram;
        // By the time of the copy Tarsil.old has already been removed, hence none. The installed
        // program has not been touched yet and stays.
        QTest::newRow("copy fails") << true << "good" << true << true << fault("copy Tarsil.pkg Tarsil.new", EACCES)
                                    << true << copyFailed << OldProgram << none;
        // The 0 is not an error code: for a "truncate" key outcomes() uses the file name alone.
        // The copy claims success with 100 of 3012 bytes, and the updater has to report it as
        // failed.
        QTest::newRow("copy ends early") << true << "good" << true << true << fault("truncate Tarsil.new", 0) << true
                                         << copyFailed << OldProgram << none;
        // A new program that cannot be made executable must not replace a working one, so this
        // counts as a failed copy although the contents are complete.
        QTest::newRow("execute permission refused")
            << true << "good" << true << true << fault("permissions Tarsil.new", EPERM) << true << copyFailed
            << OldProgram << none;
        // EACCES from the link is final. If the updater tried a copy next, as it does after EPERM,
        // that copy would succeed and the row would end in "Update completed!".
        QTest::newRow("program cannot be kept as the old one")
            << true << "good" << true << true << fault("link Tarsil Tarsil.old", EACCES) << true << renameFailed
            << OldProgram << none;
        // Hard links are off here because the copy to Tarsil.old is reached only after a link has
        // failed with EPERM.
        QTest::newRow("program cannot be copied to the old one")
            << true << "good" << true << true << fault("copy Tarsil Tarsil.old", EIO) << false << renameFailed
            << OldProgram << none;
        QTest::newRow("copy of the program ends early")
            << true << "good" << true << true << fault("truncate Tarsil.old", 0) << false << renameFailed
            << OldProgram << none;
        // The last step fails, after the installed program was linked to Tarsil.old. It is then
        // there under both names, which is why programAfter and oldAfter are equal.
        QTest::newRow("copy cannot be renamed into place")
            << true << "good" << true << true << fault("rename Tarsil.new Tarsil", EACCES) << true << copyFailed
            << OldProgram << OldProgram;
        // Nothing to put back, nothing to keep: the checked package is installed.
        QTest::newRow("no installed program")
            << true << "good" << false << false << noFault << true << completed << NewProgram << none;
        // With no program to fall back on, the checks are no looser: without a package, or with
        // one that does not match, the directory stays empty.
        QTest::newRow("no installed program, no package")
            << false << "good" << false << false << noFault << true << noPackage << none << none;
        QTest::newRow("no installed program, package differs from the manifest")
            << true << "wrong" << false << false << noFault << true << damaged << none << none;
    }

    void outcomes()
    {
        QFETCH(bool, package);
        QFETCH(QString, manifestKind);
        QFETCH(bool, program);
        QFETCH(bool, old);
        QFETCH(QVariantMap, faults);
        QFETCH(bool, hardLinks);
        QFETCH(QString, message);
        QFETCH(QByteArray, programAfter);
        QFETCH(QByteArray, oldAfter);

        // Stays null for "missing", and prepare() then writes no manifest.
        QByteArray manifestText;
        if (manifestKind == QLatin1String("good"))
            manifestText = manifest(NewProgram);
        else if (manifestKind == QLatin1String("wrong"))
            manifestText = manifest(NewProgram + "x");
        else if (manifestKind == QLatin1String("broken"))
            manifestText = manifest(NewProgram).left(40);
        prepare(package, manifestText, program, old);

        FaultyFiles files;
        // "truncate Tarsil.new" loses its 9 leading characters, leaving the bare file name that
        // FaultyFiles::copy compares with.
        for (auto it = faults.cbegin(); it != faults.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("truncate ")))
                files.truncate << it.key().mid(9);
            else
                files.errors.insert(it.key(), it.value().toInt());
        }
        files.hardLinks = hardLinks;

        // The window gets a pointer to files, so files is declared first and outlives it. The
        // tests change its errors between two clicks and expect the window to see that.
        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);

        QCOMPARE(label(window)->text(), message);
        // Every outcome in this table is final, so there is nothing left to click but "Done". The
        // outcomes that can be tried again have tests of their own.
        QVERIFY(next(window)->isHidden());
        QCOMPARE(cancel(window)->text(), QStringLiteral("Done"));
        QCOMPARE(readFile(programPath()), programAfter);
        QCOMPARE(readFile(oldPath()), oldAfter);
        // The working copy must be gone in either case: renamed into place on success, removed on
        // failure.
        QVERIFY(!QFile::exists(newPath()));
        // The package stays, so that Tarsil finds the installed program equal to it.
        QCOMPARE(QFile::exists(m_data + QStringLiteral("/Tarsil.pkg")), package);
        if (programAfter != "<none>") {
            verifyRunnableProgram(programAfter);
            if (QTest::currentTestFailed())
                return;
        }
        // Matters most without hard links: a link shares the program's permissions, but a copy has
        // to be given them.
        if (oldAfter == OldProgram)
            QCOMPARE(QFile::permissions(oldPath()) & ProgramPermissions, ProgramPermissions);
    }

    // A fresh installation's program may lack execute bits for group and others; the new program
    // gets the execute permission wherever it may be read.
    void newProgramIsExecutable()
    {
        // Mode 0640 before the update has to become 0750: execute is added for the owner and the
        // group, who may read the program, and not for others, who may not. prepare() is told to
        // write no program because it would use 0755.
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

    // Only a previous program that is in use asks to close Tarsil and try again; one that cannot
    // be removed for another reason is a final failure.
    void oldProgramNotRemovable_data()
    {
        // EBUSY and ETXTBSY are the two errors taken to mean that the program is in use. The
        // remaining ones would come back on a second try, so no retry is offered for them.
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");

        const QString stillRunning = QStringLiteral("Tarsil is still running.\nClose all instances of Tarsil and try again.");
        const QString notRemovable = QStringLiteral("Unable to remove old version of Tarsil.\nCheck your permissions.");
        QTest::newRow("busy") << int(EBUSY) << stillRunning << true;
        QTest::newRow("text file busy") << int(ETXTBSY) << stillRunning << true;
        QTest::newRow("access denied") << int(EACCES) << notRemovable << false;
        QTest::newRow("not permitted") << int(EPERM) << notRemovable << false;
        QTest::newRow("read-only file system") << int(EROFS) << notRemovable << false;
        QTest::newRow("input/output error") << int(EIO) << notRemovable << false;
    }

    void oldProgramNotRemovable()
    {
        QFETCH(int, error);
        QFETCH(QString, message);
        QFETCH(bool, retry);

        // A previous program has to exist, since it is its removal that fails.
        prepare(true, manifest(NewProgram), true, true);
        FaultyFiles files;
        files.errors.insert(QStringLiteral("remove Tarsil.old"), error);
        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();
        // The removal of Tarsil.old comes first of the changing steps, so when it fails the
        // directory must be as it was, with names, contents and permissions alike.
        const QStringList before = programDirectoryState();

        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), message);
        QCOMPARE(programDirectoryState(), before);
        if (!retry) {
            QVERIFY(next(window)->isHidden());
            QCOMPARE(cancel(window)->text(), QStringLiteral("Done"));
            return;
        }
        QVERIFY(next(window)->isVisible());
        QCOMPARE(next(window)->text(), QStringLiteral("Try again"));
        QCOMPARE(cancel(window)->text(), QStringLiteral("Cancel"));

        // The same window and the same button are used again: "Try again" has to start the update
        // over and not rely on anything left from the first attempt.
        files.errors.clear(); // the running instance has ended
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Update completed!"));
        QVERIFY(next(window)->isHidden());
        QCOMPARE(cancel(window)->text(), QStringLiteral("Done"));
        QCOMPARE(readFile(programPath()), NewProgram);
        // The second run got past the removal, so PreviousProgram is gone and the program just
        // replaced has taken its place.
        QCOMPARE(readFile(oldPath()), OldProgram);
    }

    // A full disk at any step that writes says so, keeps the program and offers to try again,
    // which completes once there is room.
    void diskFull_data()
    {
        // A used-up quota (EDQUOT) is treated like a full disk (ENOSPC). The rows that copy the
        // old program switch hard links off, as that copy would not be made otherwise.
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("hardLinks");

        QTest::newRow("copying the package") << "copy Tarsil.pkg Tarsil.new" << int(ENOSPC) << true;
        QTest::newRow("copying the package, quota") << "copy Tarsil.pkg Tarsil.new" << int(EDQUOT) << true;
        QTest::newRow("linking the old program") << "link Tarsil Tarsil.old" << int(ENOSPC) << true;
        QTest::newRow("copying the old program") << "copy Tarsil Tarsil.old" << int(ENOSPC) << false;
        QTest::newRow("copying the old program, quota") << "copy Tarsil Tarsil.old" << int(EDQUOT) << false;
        QTest::newRow("renaming into place") << "rename Tarsil.new Tarsil" << int(ENOSPC) << true;
    }

    void diskFull()
    {
        QFETCH(QString, step);
        QFETCH(int, error);
        QFETCH(bool, hardLinks);

        prepare(true, manifest(NewProgram), true, false);
        FaultyFiles files;
        files.hardLinks = hardLinks;
        files.errors.insert(step, error);
        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();

        QTest::mouseClick(next(window), Qt::LeftButton);
        // Proves that the chosen step was really reached. If the updater renamed or dropped a
        // step, the fault would never strike; the failure message lists the steps it did take.
        QVERIFY2(files.done.contains(step), qPrintable(files.done.join(QLatin1String(", "))));
        QCOMPARE(label(window)->text(),
                 QStringLiteral("Unable to update Tarsil: the disk is full.\nFree some space and try again."));
        QVERIFY(next(window)->isVisible());
        QCOMPARE(next(window)->text(), QStringLiteral("Try again"));
        QCOMPARE(cancel(window)->text(), QStringLiteral("Cancel"));
        // Holds for a failure at the last rename too: until that rename is done, the old program
        // keeps its name.
        verifyRunnableProgram(OldProgram);
        if (QTest::currentTestFailed())
            return;
        // The unfinished copy must not stay behind, since it would take up the very space the user
        // is asked to free.
        QVERIFY(!QFile::exists(newPath()));

        files.errors.clear(); // room was made
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Update completed!"));
        verifyRunnableProgram(NewProgram);
        if (QTest::currentTestFailed())
            return;
        // In the "renaming into place" row the first attempt had already made Tarsil.old, so the
        // second one also shows that such a leftover is no obstacle.
        QCOMPARE(readFile(oldPath()), OldProgram);
    }

    // A program directory left without a program (an update stopped between two renames by an
    // earlier updater, or by hand) gets it back before anything is removed: from a Tarsil.new
    // that the manifest vouches for, which completes that update, or else from Tarsil.old; with
    // neither, the checked package is installed. A copy that cannot be checked stays unless a
    // checked package takes the program's place. A copy put back keeps the program's permissions
    // it was given, or, when it was stopped before it got them, gets a fresh installation's.
    void interruptedStates_data()
    {
        // Null and empty differ: interruptedStates() tests isNull(), so QByteArray() means that
        // the file is not created at all.
        QTest::addColumn<QByteArray>("newBefore"); // null: none
        QTest::addColumn<QByteArray>("oldBefore");
        QTest::addColumn<int>("copyMode"); // of both copies
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("programAfter");
        // Copies with no execute bit, 0644 or 0600, are taken as stopped before they got their
        // permissions and end at 0755. A copy at 0750 already has execute bits and keeps its mode.
        QTest::addColumn<int>("modeAfter");
        QTest::addColumn<QByteArray>("oldAfter");
        QTest::addColumn<QByteArray>("newAfter");

        const QString completed = QStringLiteral("Update completed!");
        const QString noPackage = QStringLiteral(
            "Unable to find the latest update package.\nCheck for updates online or visit www.orvane.com.");
        const QByteArray none("<none>");
        // 1000 of the 3012 bytes, so its checksum cannot be the one the manifest announces.
        const QByteArray partial = NewProgram.left(1000);

        QTest::newRow("checked new and old copy") << NewProgram << OldProgram << 0644 << true << completed
                                                  << NewProgram << 0755 << OldProgram << none;
        QTest::newRow("checked new copy only") << NewProgram << QByteArray() << 0644 << true << completed << NewProgram
                                               << 0755 << none << none;
        // The package is not needed here: the manifest alone is enough to check Tarsil.new, and
        // putting that file in place completes the update.
        QTest::newRow("checked new copy, no package") << NewProgram << OldProgram << 0644 << false << completed
                                                      << NewProgram << 0755 << OldProgram << none;
        QTest::newRow("checked new copy, owner only") << NewProgram << QByteArray() << 0600 << false << completed
                                                      << NewProgram << 0755 << none << none;
        QTest::newRow("checked new and old copy, owner only") << NewProgram << OldProgram << 0600 << false
                                                              << completed << NewProgram << 0755 << OldProgram << none;
        QTest::newRow("checked new copy with the program's permissions")
            << NewProgram << QByteArray() << 0750 << false << completed << NewProgram << 0750 << none << none;
        // Two stages in one click: Tarsil.old is put back as the program, and then the usual
        // update runs from the package. That update keeps the program it replaces, so Tarsil.old
        // holds OldProgram again.
        QTest::newRow("old copy only") << QByteArray() << OldProgram << 0644 << true << completed << NewProgram << 0755
                                       << OldProgram << none;
        QTest::newRow("damaged new and old copy") << partial << OldProgram << 0644 << true << completed << NewProgram
                                                  << 0755 << OldProgram << none;
        // The message reports the missing package, yet the program is back. Tarsil.old was moved
        // and not copied, so none is left under that name.
        QTest::newRow("old copy, no package") << QByteArray() << OldProgram << 0644 << false << noPackage << OldProgram
                                              << 0755 << none << none;
        QTest::newRow("old copy, owner only, no package") << QByteArray() << OldProgram << 0600 << false << noPackage
                                                          << OldProgram << 0755 << none << none;
        // The damaged copy was never the program, so it is not kept as Tarsil.old; the package
        // simply replaces it.
        QTest::newRow("damaged new copy only") << partial << QByteArray() << 0644 << true << completed << NewProgram
                                               << 0755 << none << none;
        // Nothing here can be vouched for, so no program appears and the partial copy is left as
        // it was. The mode of 0 is a filler, as the test skips that check when no program is
        // expected.
        QTest::newRow("damaged new copy only, no package") << partial << QByteArray() << 0644 << false << noPackage
                                                           << none << 0 << none << partial;
    }

    void interruptedStates()
    {
        QFETCH(QByteArray, newBefore);
        QFETCH(QByteArray, oldBefore);
        QFETCH(int, copyMode);
        QFETCH(bool, package);
        QFETCH(QString, message);
        QFETCH(QByteArray, programAfter);
        QFETCH(int, modeAfter);
        QFETCH(QByteArray, oldAfter);
        QFETCH(QByteArray, newAfter);

        prepare(package, manifest(NewProgram), false, false);
        if (!newBefore.isNull()) {
            QVERIFY(writeFile(newPath(), newBefore, PackagePermissions));
            // chmod sets exactly the mode given in the table, in place of the 0644 that writeFile
            // has just applied.
            QCOMPARE(::chmod(QFile::encodeName(newPath()).constData(), mode_t(copyMode)), 0);
        }
        if (!oldBefore.isNull()) {
            QVERIFY(writeFile(oldPath(), oldBefore, PackagePermissions));
            QCOMPARE(::chmod(QFile::encodeName(oldPath()).constData(), mode_t(copyMode)), 0);
        }

        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);

        QCOMPARE(label(window)->text(), message);
        QCOMPARE(readFile(programPath()), programAfter);
        QCOMPARE(readFile(oldPath()), oldAfter);
        QCOMPARE(readFile(newPath()), newAfter);
        // Compared as octal text, so that a failure prints 755 instead of 493.
        if (programAfter != "<none>")
            QCOMPARE(QString::number(fileMode(programPath()), 8), QString::number(modeAfter, 8));
    }

    // Only regular files are put back in place of a missing program: a link under Tarsil.new or
    // Tarsil.old is not followed (its target is neither made executable nor made the program) and
    // a FIFO is not waited on. Either counts as no copy, and is removed only when the checked
    // package takes the program's place.
    void nonRegularCopies_data()
    {
        // The words in the first two columns are the kinds that make() in nonRegularCopies()
        // understands.
        QTest::addColumn<QString>("newEntry"); // none, program, link to package, fifo
        QTest::addColumn<QString>("oldEntry"); // none, program, link to file, fifo
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("programAfter");
        QTest::addColumn<QString>("oldAfter"); // <none>, <link>, <fifo> or the contents
        QTest::addColumn<QString>("newAfter");

        const QString completed = QStringLiteral("Update completed!");
        const QString noPackage = QStringLiteral(
            "Unable to find the latest update package.\nCheck for updates online or visit www.orvane.com.");
        const QByteArray none("<none>");
        const QString old = QString::fromLatin1(OldProgram);

        // The hardest case for a check by contents: read through the link, Tarsil.new has exactly
        // the announced checksum. It must be passed over all the same, and the old copy put back
        // first, which is why OldProgram is found under Tarsil.old at the end.
        QTest::newRow("new links to the package, old copy")
            << "link to package" << "program" << true << completed << NewProgram << old << "<none>";
        QTest::newRow("new links to the package only")
            << "link to package" << "none" << true << completed << NewProgram << "<none>" << "<none>";
        QTest::newRow("old links to a file") << "none" << "link to file" << true << completed << NewProgram
                                             << "<none>" << "<none>";
        // Without a package nothing takes the program's place, so the link stays where it was
        // instead of being cleared away.
        QTest::newRow("old links to a file, no package")
            << "none" << "link to file" << false << noPackage << none << "<link>" << "<none>";
        QTest::newRow("new is a FIFO, old copy") << "fifo" << "program" << true << completed << NewProgram << old
                                                 << "<none>";
        QTest::newRow("new is a FIFO, no package") << "fifo" << "none" << false << noPackage << none << "<none>"
                                                   << "<fifo>";
        QTest::newRow("old is a FIFO") << "none" << "fifo" << true << completed << NewProgram << "<none>" << "<none>";
        QTest::newRow("old is a FIFO, no package") << "none" << "fifo" << false << noPackage << none << "<fifo>"
                                                   << "<none>";
        QTest::newRow("both FIFOs") << "fifo" << "fifo" << true << completed << NewProgram << "<none>" << "<none>";
    }

    void nonRegularCopies()
    {
        QFETCH(QString, newEntry);
        QFETCH(QString, oldEntry);
        QFETCH(bool, package);
        QFETCH(QString, message);
        QFETCH(QByteArray, programAfter);
        QFETCH(QString, oldAfter);
        QFETCH(QString, newAfter);

        // A link points at the package itself (which the manifest vouches for) or at a file of
        // the user's.
        prepare(package, manifest(NewProgram), false, false);
        const QString packagePath = m_data + QStringLiteral("/Tarsil.pkg");
        const QString userFile = m_root->path() + QStringLiteral("/notes");
        QVERIFY(writeFile(userFile, "the user's own file", PackagePermissions));
        // The guards have to live until after the click, when they are asked whether the updater
        // waited, so they are kept outside the lambda that creates them.
        std::vector<std::unique_ptr<TestFifoGuard>> guards;
        // Creates one entry of the given kind and tells whether that worked. "none" falls through
        // to the end and counts as success with nothing created.
        const auto make = [&](const QString& kind, const QString& path) {
            if (kind == QLatin1String("program"))
                return writeFile(path, OldProgram, PackagePermissions);
            if (kind == QLatin1String("link to package"))
                return QFile::link(packagePath, path);
            if (kind == QLatin1String("link to file"))
                return QFile::link(userFile, path);
            if (kind == QLatin1String("fifo")) {
                guards.emplace_back(new TestFifoGuard(path));
                return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
            }
            return true;
        };
        QVERIFY(make(newEntry, newPath()));
        QVERIFY(make(oldEntry, oldPath()));

        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);
        // Asked before the other checks, so that a wait on a FIFO is named as the cause instead of
        // showing up as some wrong message or file.
        for (const std::unique_ptr<TestFifoGuard>& guard : guards)
            QVERIFY2(!guard->done(), "the updater waited on a FIFO");

        QCOMPARE(label(window)->text(), message);
        QCOMPARE(entry(oldPath()), oldAfter);
        QCOMPARE(entry(newPath()), newAfter);
        // entry() is used because a link or FIFO wrongly moved to the program's name would look
        // like something else to readFile, or block it.
        if (programAfter == "<none>") {
            QCOMPARE(entry(programPath()), QStringLiteral("<none>"));
        } else {
            // verifyRunnableProgram alone would accept a link to a good program, as it follows
            // links; this check rules that out.
            QVERIFY2(isRegular(programPath()), qPrintable(entry(programPath())));
            verifyRunnableProgram(programAfter);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(QString::number(fileMode(programPath()), 8), QStringLiteral("755"));
        }
        // No link's target was changed.
        QCOMPARE(readFile(userFile), QByteArray("the user's own file"));
        // Setting permissions through a link changes its target, so a mistake of that kind would
        // show here as 755 on the user's file.
        QCOMPARE(QString::number(fileMode(userFile), 8), QStringLiteral("644"));
        if (package) {
            // The package is the other possible target of a link: it must still hold the whole
            // program at 0644.
            QCOMPARE(readFile(packagePath), NewProgram);
            QCOMPARE(QString::number(fileMode(packagePath), 8), QStringLiteral("644"));
        }
    }

    void unsoundManifest_data()
    {
        // Each kind is refused for what it is; the link even leads to a manifest that matches the
        // package.
        QTest::addColumn<QString>("kind");

        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a sound manifest") << "link";
        // Sparse: it takes no room, but reading it whole would pass what memory holds.
        QTest::newRow("far larger than any manifest") << "huge";
    }

    // The manifest is read as Tarsil reads it: only a regular file, never through a link nor
    // waiting on a FIFO, and never more than a manifest may hold. Without it, the package is
    // damaged, and the program stays.
    void unsoundManifest()
    {
        QFETCH(QString, kind);

        // The null text keeps prepare() from writing a manifest, as each branch below puts its own
        // entry under that name.
        prepare(true, QByteArray(), true, false);
        const QString manifestPath = m_data + QStringLiteral("/Tarsil.pkm");
        std::unique_ptr<TestFifoGuard> guard;
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(manifestPath).constData(), 0644), 0);
            guard.reset(new TestFifoGuard(manifestPath));
        } else if (kind == QLatin1String("link")) {
            // The sound manifest lies outside the data directory and would be accepted if it were
            // read, so the link itself is the only thing to refuse.
            const QString sound = m_root->path() + QStringLiteral("/sound.pkm");
            QVERIFY(writeFile(sound, manifest(NewProgram), PackagePermissions));
            QVERIFY(QFile::link(sound, manifestPath));
        } else {
            // 3 shifted left by 30 is 3 GiB. The size is set without writing any data, so the test
            // stays quick.
            QFile huge(manifestPath);
            QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(3) << 30));
        }

        TarsilUpdaterWindow window(m_data, m_program);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);
        if (guard)
            QVERIFY2(!guard->done(), "the updater waited on a FIFO");
        QCOMPARE(label(window)->text(),
                 QStringLiteral("The latest update package is incomplete or damaged.\nCheck for updates online or "
                                "visit www.orvane.com."));
        QCOMPARE(readFile(programPath()), OldProgram);
    }

    // The updater killed after each step that changes a file (or halfway through a copy): a
    // runnable program, the old or the new one, is always there, and the next run completes.
    void stoppedAfterEveryStep_data()
    {
        QTest::addColumn<bool>("hardLinks");
        QTest::addColumn<int>("stop");
        QTest::addColumn<bool>("midway");
        QTest::addColumn<QString>("step"); // the step killed after; empty: the update was not stopped
        QTest::addColumn<QByteArray>("programThen");

        // These lists are the exact order of the updater's steps in both variants. The killed
        // child reports the name of its last step, which is compared with the entry here, so any
        // change in that order has to be carried over.
        const QStringList linked = {"remove Tarsil.old", "remove Tarsil.new", "copy Tarsil.pkg Tarsil.new",
                                    "permissions Tarsil.new", "link Tarsil Tarsil.old", "rename Tarsil.new Tarsil"};
        const QStringList copied = {"remove Tarsil.old",      "remove Tarsil.new",      "copy Tarsil.pkg Tarsil.new",
                                    "permissions Tarsil.new", "link Tarsil Tarsil.old", "copy Tarsil Tarsil.old",
                                    "permissions Tarsil.old", "rename Tarsil.new Tarsil"};
        // With links there are 6 steps, giving 7 stops and 1 interrupted copy; without them 8
        // steps, giving 9 stops and 2 interrupted copies: 19 rows in all.
        for (const bool hardLinks : {true, false}) {
            const QStringList& steps = hardLinks ? linked : copied;
            const char* variant = hardLinks ? "" : ", no hard links";
            // Runs one past the end of the list. That last number is never reached, so the update
            // goes through, which also proves that the list leaves no step out at its end.
            for (int stop = 1; stop <= steps.size() + 1; ++stop) {
                const QString step = stop <= steps.size() ? steps.at(stop - 1) : QString();
                // The final rename is the moment of change. With 6 steps, a stop at 5 still finds
                // the old program and a stop at 6 the new one.
                const QByteArray programThen = stop >= steps.size() ? NewProgram : OldProgram;
                const QByteArray name = step.isEmpty() ? QByteArray("not stopped") : ("after " + step.toUtf8());
                QTest::newRow((name + variant).constData()) << hardLinks << stop << false << step << programThen;
                // The copies all come before that rename, so an interrupted one always leaves the
                // old program.
                if (step.startsWith(QLatin1String("copy ")))
                    QTest::newRow(("during " + step.toUtf8() + variant).constData())
                        << hardLinks << stop << true << step << OldProgram;
            }
        }
    }

    void stoppedAfterEveryStep()
    {
        QFETCH(bool, hardLinks);
        QFETCH(int, stop);
        QFETCH(bool, midway);
        QFETCH(QString, step);
        QFETCH(QByteArray, programThen);

        // An earlier failed run's partial copy lies beside the program and the previous one.
        prepare(true, manifest(NewProgram), true, true);
        // Gives the step "remove Tarsil.new" something to remove.
        QVERIFY(writeFile(newPath(), NewProgram.left(10), PackagePermissions));

        // The updater runs in a copy of this process, which kills itself after the step.
        StoppingFiles stopping;
        stopping.stop = stop;
        stopping.midway = midway;
        stopping.hardLinks = hardLinks;
        stopping.dataDirectory = m_data;
        stopping.programDirectory = m_program;
        // Built before the fork, so the child gets its own copy of the window. The parent never
        // clicks in its copy.
        TarsilUpdaterWindow stopped(m_data, m_program, &stopping);
        int channel[2];
        QCOMPARE(::pipe(channel), 0);
        stopping.reportFd = channel[1];
        // From here the two processes share the directories on disk but no memory: what the child
        // does to its objects is not seen here, only the files, the pipe and the exit status are.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(channel[0]);
            // click() triggers the button without going through mouse events, so the window need
            // not be shown in the child.
            next(stopped)->click();
            // Reached only if no step killed the process; the final message is then sent in place
            // of a step's name. The _exit that follows skips the destructors, so the child does
            // not delete the temporary directory the parent still needs.
            StoppingFiles::report(channel[1], label(stopped)->text());
            ::_exit(0);
        }
        ::close(channel[1]);
        QByteArray output;
        char buffer[256];
        // Reads until the pipe reports its end, which happens when the last write end is closed.
        // That is why the parent has closed its own copy: otherwise this loop would never finish.
        // An interrupted read is simply repeated.
        for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
            if (count < 0 && errno == EINTR)
                continue;
            QVERIFY(count > 0);
            output.append(buffer, int(count));
        }
        ::close(channel[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Checked before the next run starts, since that run could repair a missing program and
        // hide the loss.
        verifyRunnableProgram(programThen);
        if (QTest::currentTestFailed())
            return;
        if (step.isEmpty()) {
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            QCOMPARE(QString::fromUtf8(output), QStringLiteral("Update completed!"));
        } else {
            // Both the signal and the name matter: together they show that the child died by its
            // own hand at the intended step, and did not crash elsewhere.
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            QCOMPARE(QString::fromUtf8(output), step);
        }

        // The next run completes the update.
        FaultyFiles files;
        // The next run meets the same kind of file system as the first, so each row stays within
        // one variant.
        files.hardLinks = hardLinks;
        TarsilUpdaterWindow window(m_data, m_program, &files);
        window.show();
        QTest::mouseClick(next(window), Qt::LeftButton);
        QCOMPARE(label(window)->text(), QStringLiteral("Update completed!"));
        verifyRunnableProgram(NewProgram);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFile::exists(newPath()));
        // If the first run got as far as the last rename, the new program was already installed.
        // The second run then updates it with the same package and keeps that one, so Tarsil.old
        // holds NewProgram. After an earlier stop it holds OldProgram.
        const QByteArray old = readFile(oldPath());
        QVERIFY(old == OldProgram || old == NewProgram);
    }

    void cancelChangesNoFile()
    {
        prepare(true, manifest(NewProgram), true, true);
        // Files from a previous update are present too, so a clean-up done on cancelling would
        // show as a difference.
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
        // No previous program is laid out: its removal would be the first step to fail, and the
        // message would be about the old version instead of the copy.
        prepare(true, manifest(NewProgram), true, false);
        const QStringList before = programDirectoryState();
        // Mode 0500: the directory can still be listed and its files read, but nothing can be
        // created, renamed or removed in it.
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

        // 4000000000 is above 2147483647, so the checksum has to be read as an unsigned number.
        // The nameless file element is accepted because the manifest is of version 1.
        QTest::newRow("version 1 without a version element")
            << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"4000000000\"/><file/></m>") << true
            << 4000000000u;
        // The result must be 3, from the app element, and not the 2 of the file element before it.
        // Line breaks and blanks between the elements do no harm, nor does a child inside the app
        // element.
        QTest::newRow("version 2, app among other elements")
            << QByteArray("<m>\n <file Name=\"x\" Checksum=\"2\"/><version Value=\"2\"/>\n"
                          " <app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"><child/></app>\n</m>\n")
            << true << 3u;
        // Which of two would be the program package? Tarsil refuses such a manifest too.
        QTest::newRow("two app elements")
            << QByteArray("<m>\n <app MajorVersion=\"9\" MinorVersion=\"2\" Checksum=\"1\"/>\n"
                          " <file Name=\"x\" Checksum=\"2\"/><version Value=\"2\"/>\n"
                          " <app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"><child/></app>\n</m>\n")
            << false << 0u;
        // A Latin-1 byte in the notes, an entity no one declared: the manifest reads as before.
        QTest::newRow("Latin-1 notes, undeclared entity")
            << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/>"
                          "<releasenotes Value=\"25&nbsp;\xb0" "C\"/></m>")
            << true << 3u;
        // The attribute is present but reads as 0, and the manifest still counts as valid. A
        // missing attribute, a few rows below, makes it invalid.
        QTest::newRow("checksum that is not a number") << QByteArray(
            "<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"x\"/></m>") << true << 0u;
        QTest::newRow("no app element") << QByteArray("<m><version Value=\"2\"/><file Name=\"x\" Checksum=\"2\"/></m>")
                                        << false << 0u;
        // Version 3 is refused even though its app element is complete.
        QTest::newRow("unsupported version")
            << QByteArray("<m><version Value=\"3\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>")
            << false << 0u;
        QTest::newRow("app without checksum") << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\"/></m>")
                                              << false << 0u;
        // The app element is in order here; the nameless file alone spoils a version 2 manifest,
        // unlike in the first row.
        QTest::newRow("version 2 file without name")
            << QByteArray("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/>"
                          "<file Checksum=\"2\"/></m>")
            << false << 0u;
        // Only elements may stand beside the app element: a comment is refused here and stray text
        // in the next row.
        QTest::newRow("comment among the children")
            << QByteArray("<m><!-- c --><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>") << false
            << 0u;
        QTest::newRow("text among the children")
            << QByteArray("<m>x<app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>") << false << 0u;
        // The closing tag of the outer element is missing, although the app element before it is
        // complete.
        QTest::newRow("not well-formed")
            << QByteArray("<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/>") << false << 0u;
        // qCompress puts a length before the compressed data, so the bytes do not start as XML;
        // they are not unpacked.
        QTest::newRow("compressed") << qCompress(QByteArray(
            "<m><app MajorVersion=\"9\" MinorVersion=\"3\" Checksum=\"3\"/></m>")) << false << 0u;
        QTest::newRow("empty") << QByteArray() << false << 0u;
    }

    void manifestChecksum()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, ok);
        QFETCH(quint32, checksum);
        // Starts at 0, and the rows that are refused expect 0, so a checksum picked up before the
        // refusal must not be handed out.
        quint32 read = 0;
        QCOMPARE(TarsilUpdaterManifest::applicationChecksum(manifest, &read), ok);
        QCOMPARE(read, checksum);
    }

    void crc32()
    {
        const QString path = m_data + QStringLiteral("/file");
        bool ok = false;
        QVERIFY(writeFile(path, QByteArray(), PackagePermissions));
        // An empty file has the checksum 0, so that value alone does not signal a failure; ok has
        // to be checked as well.
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), 0u);
        QVERIFY(ok);
        QVERIFY(writeFile(path, "123456789", PackagePermissions));
        // 0xCBF43926 is the customary check value of CRC-32 for these nine digits.
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), 0xCBF43926u);
        QVERIFY(ok);
        // Longer than one read block.
        const QByteArray big(5000, 'a');
        QVERIFY(writeFile(path, big, PackagePermissions));
        QCOMPARE(TarsilUpdaterFiles::crc32(path, &ok), quint32(0x4CF45976u));
        // ok is still true from the call before, so the function has to clear it itself. The
        // result is 0 as for the empty file, and only ok tells them apart.
        QCOMPARE(TarsilUpdaterFiles::crc32(m_data + QStringLiteral("/missing"), &ok), 0u);
        QVERIFY(!ok);
    }
};

// Provides main() with the application object that the widgets need. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_TarsilUpdater)
#include "tst_TarsilUpdater.moc"
