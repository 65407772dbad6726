// The update info line: its texts after an offline or a failed online check and during a check,
// the "Release notes" button and dialog, and the program-update offer at window close with the
// start of the self-update program.

#include "TestProgramFolders.h"
#include "TestWait.h"

#include "update/FileCrc32.h"
#include "update/PackageAppData.h"
#include "update/PackageInfoWidget.h"
#include "update/PackageReleaseNotesDocument.h"
#include "update/PackageReleaseNotesLineBreaks.h"
#include "update/PackageServerSettings.h"
#include "update/PackageUpdateDownloader.h"
#include "update/PackageUpdaterLauncher.h"

#include "TestDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextFrame>
#include <QThread>
#include <QThreadPool>
#include <QTextList>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Its installed file would lie in the test program's directory; a name of its own keeps it apart.
const QString App = QStringLiteral("TstInfo");
const QString Available =
    QStringLiteral("A new version of TstInfo is available. Close the application to install the new version.");
const QString Question = QStringLiteral("4 Updates: A new update for TstInfo is available.\nUpdate now?");

void setServerHost(const QString& host)
{
    QSettings(QStringLiteral("Orvane"), QStringLiteral("Tarsil"))
        .setValue(QLatin1String(PackageServerSettings::ServerHostKey), host);
}

// Holds the worker that reaches one of the given steps of the check (PackageWorkSteps: "read
// TstInfo.pkm" once the stored manifest is read, "judge offer" once what it offers is judged)
// until it is let go: by the window's thread handling an event the worker posts (byEvent), or by
// the test (letGo). A step reached in the window's thread holds nothing; with firstOnly, only the
// first worker to reach a step is held, and those after it pass ("<step> passed"). Going out of
// scope lets everything go.
class StepGate
{
public:
    StepGate(const QStringList& steps, bool byEvent, bool firstOnly = false) : m_state(std::make_shared<State>())
    {
        const std::shared_ptr<State> state = m_state;
        PackageAppData::setStepHook([state, steps, byEvent, firstOnly](const QString& step) {
            if (!steps.contains(step))
                return;
            if (QThread::currentThread() == qApp->thread()) {
                state->note(step + QStringLiteral(" in the window's thread"));
                return;
            }
            if (firstOnly && state->arrived.fetch_add(1) > 0) {
                state->note(step + QStringLiteral(" passed"));
                return;
            }
            if (byEvent) {
                state->open = false;
                QMetaObject::invokeMethod(qApp, [state] { state->open = true; }, Qt::QueuedConnection);
            }
            QElapsedTimer waited;
            waited.start();
            state->holding = true;
            while (!state->open && !waited.hasExpired(TestWait::LimitMs))
                QThread::msleep(1);
            state->holding = false;
            // Let go by the window's thread, not by the ceiling.
            state->note(step + (state->open ? QStringLiteral(" held, let go") : QStringLiteral(" held, never let go")));
        });
    }
    ~StepGate()
    {
        m_state->open = true;
        PackageAppData::setStepHook(PackageAppData::StepHook());
    }

    void letGo() { m_state->open = true; }
    // Whether a worker is held at a step now.
    bool holding() const { return m_state->holding; }
    // What each step met: "<step> held, let go" (in a worker) or "<step> in the window's thread".
    QStringList steps() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->steps;
    }

private:
    struct State
    {
        std::atomic<bool> open{false};
        std::atomic<bool> holding{false};
        std::atomic<int> arrived{0};
        QMutex mutex;
        QStringList steps;

        void note(const QString& step)
        {
            QMutexLocker lock(&mutex);
            steps << step;
        }
    };
    std::shared_ptr<State> m_state;
};

} // namespace

class tst_PackageInfoWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void offlineTexts_data();
    void offlineTexts();
    void onlineWithoutServer();
    void progressText();
    void releaseNotes();
    void releaseNotesOpenAtTheirStart_data();
    void releaseNotesOpenAtTheirStart();
    void releaseNotesLoadNothing_data();
    void releaseNotesLoadNothing();
    void releaseNotesShownQuickly_data();
    void releaseNotesShownQuickly();
    void releaseNotesAllowList_data();
    void releaseNotesAllowList();
    void releaseNotesFormats();
    void releaseNotesLineBreaks_data();
    void releaseNotesLineBreaks();
    void releaseNotesPlacesWhateverTheyHold_data();
    void releaseNotesPlacesWhateverTheyHold();
    void releaseNotesCopiedAsTheyAre();
    void releaseNotesWithinBound_data();
    void releaseNotesWithinBound();
    void offer_data();
    void offer();
    void offerAndNotesFromTheCheck_data();
    void offerAndNotesFromTheCheck();
    void programPackageReadOnce_data();
    void programPackageReadOnce();
    void checkOffTheWindowsThread();
    void closingBeforeTheCheckEndsOffersNothing_data();
    void closingBeforeTheCheckEndsOffersNothing();
    void laterCheckWinsOverALateJudge();
    void destroyedWhileAWorkerRuns_data();
    void destroyedWhileAWorkerRuns();
    void quitWhileAJudgeRuns();
    // Runs in a child run of this program without the leak check: the FTP connection Qt's
    // access manager drops when the check is aborted before the server has greeted is never
    // freed by Qt once the events after it are handled (a few KB of Qt's own).
    void closingDuringCheckOffersNothing();

private:
    // Stores a manifest offering version 9.3 (or the given one), with the notes (their line ends
    // kept), and the program package; the package matches the manifest unless told otherwise.
    void store(const QString& version = QStringLiteral("9.3"), const QString& notes = QStringLiteral("<b>notes</b>"),
               bool packageMatches = true);
    QLabel* label(PackageInfoWidget& widget) { return widget.findChild<QLabel*>(); }
    // Runs the widget's check until the line shows its outcome; false when it never does.
    bool check(PackageInfoWidget& widget);
    QPushButton* button(PackageInfoWidget& widget) { return widget.findChild<QPushButton*>(); }
    // Presses "Release notes", hands the dialog and its text browser to read, then closes the
    // dialog; false when no such dialog opened.
    bool readReleaseNotes(PackageInfoWidget& widget, const std::function<void(QWidget*, QTextBrowser*)>& read);
    // Stores notes and shows them: the text the shown document holds (heldText below); false
    // when no dialog opened.
    bool readHeldText(const QString& notes, QString* held);

    QTemporaryDir m_home;
    std::unique_ptr<TestDialogs> m_dialogs;
    QStringList m_launched;
    bool m_launchSucceeds = true;
};

void tst_PackageInfoWidget::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
    PackageUpdaterLauncher::install([this](const QString& program, const QStringList& arguments) {
        m_launched << program + QStringLiteral(" | ") + arguments.join(QStringLiteral(" | "));
        return m_launchSucceeds;
    });
}

void tst_PackageInfoWidget::init()
{
    QDir(PackageAppData(App, QString()).dataDirectory()).removeRecursively();
    m_dialogs.reset(new TestDialogs);
    m_launched.clear();
    m_launchSucceeds = true;
}

void tst_PackageInfoWidget::cleanup()
{
    PackageAppData::setStepHook(PackageAppData::StepHook());
    m_dialogs.reset();
    PackageAppData::unlock();
}

void tst_PackageInfoWidget::store(const QString& version, const QString& notes, bool packageMatches)
{
    const PackageAppData data(App, QString());
    const QByteArray program("new program");
    const QStringList parts = version.split(QLatin1Char('.'));
    const QString manifest = QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"%1\" MinorVersion=\"%2\" "
                                            "Checksum=\"%3\"/>%4</m>")
                                 .arg(parts.at(0), parts.at(1))
                                 .arg(bytesCrc32(program) ^ (packageMatches ? 0u : 1u))
                                 .arg(notes.isEmpty() ? QString()
                                                      : QStringLiteral("<releasenotes Value=\"%1\"/>")
                                                            .arg(notes.toHtmlEscaped().replace(
                                                                QLatin1Char('\n'), QLatin1String("&#10;"))));
    QVERIFY(data.writeManifest(manifest.toUtf8()));
    QFile package(data.packagePath(PackageFileEntry(App, true, 0)));
    QVERIFY(package.open(QIODevice::WriteOnly));
    QCOMPARE(package.write(program), qint64(program.size()));
}

bool tst_PackageInfoWidget::check(PackageInfoWidget& widget)
{
    QSignalSpy ended(&widget, &PackageInfoWidget::checkEnded);
    widget.checkForUpdates();
    // Never before checkForUpdates returns: the manifest is read, and what it offers judged, in
    // workers.
    if (!ended.isEmpty())
        return false;
    return ended.wait(TestWait::LimitMs) && ended.count() == 1;
}

void tst_PackageInfoWidget::offlineTexts_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing stored") << "" << QString();
    QTest::newRow("same version") << "9.2" << QString();
    QTest::newRow("newer version") << "9.3" << Available;
    QTest::newRow("newer major") << "10.0" << Available;
}

void tst_PackageInfoWidget::offlineTexts()
{
    QFETCH(QString, stored);
    QFETCH(QString, text);

    if (!stored.isEmpty())
        store(stored);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(label(widget)->text().isEmpty());
    QVERIFY(button(widget)->isHidden());
    QVERIFY(check(widget));
    QCOMPARE(label(widget)->text(), text);
    QCOMPARE(button(widget)->isHidden(), text.isEmpty());
    // An empty line takes no room above the panels.
    QCOMPARE(widget.isHidden(), text.isEmpty());
    QCOMPARE(button(widget)->text(), QStringLiteral("Release notes"));
    QVERIFY(m_dialogs->messages.isEmpty());
}

void tst_PackageInfoWidget::onlineWithoutServer()
{
    // A port that was free a moment ago refuses the connection.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    setServerHost(QStringLiteral("127.0.0.1:%1").arg(port));
    store();
    PackageInfoWidget widget(true, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    const QString text = label(widget)->text();
    QVERIFY2(text.startsWith(QLatin1String("Unable to check for updates. ")), qPrintable(text));
    QVERIFY2(text.size() > 29, qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("127.0.0.1")) && !text.contains(QString::number(port)), qPrintable(text));
    QVERIFY(button(widget)->isHidden());
    // What an earlier check stored is still offered at close.
    m_dialogs->answer = QMessageBox::No;
    widget.offerUpdate();
    QCOMPARE(m_dialogs->messages, QStringList{Question});
    m_dialogs->messages.clear();

    // The same failure offline shows nothing.
    PackageInfoWidget offline(false, App, QString(), 9, 2, QStringList());
    QDir(PackageAppData(App, QString()).dataDirectory()).removeRecursively();
    QVERIFY(check(offline));
    QVERIFY(label(offline)->text().isEmpty());
}

void tst_PackageInfoWidget::progressText()
{
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(QMetaObject::invokeMethod(&widget, "onUpdateProgress", Q_ARG(QString, QStringLiteral("Downloading x")),
                                      Q_ARG(int, 42)));
    QCOMPARE(label(widget)->text(), QStringLiteral("Update check: Downloading x 42%."));
    // Never beyond a whole.
    for (const int percent : {2569, -5}) {
        QVERIFY(QMetaObject::invokeMethod(&widget, "onUpdateProgress",
                                          Q_ARG(QString, QStringLiteral("Downloading x")), Q_ARG(int, percent)));
        QCOMPARE(label(widget)->text(),
                 QStringLiteral("Update check: Downloading x %1%.").arg(percent < 0 ? 0 : 100));
    }

    // The downloader passes on percentages of a known total only (an unknown total is -1), and
    // 100 % when the server sends more than it announced.
    PackageUpdateDownloader downloader(App, QString(), QStringList());
    QSignalSpy progress(&downloader, &PackageUpdateDownloader::checkProgress);
    for (const qint64 total : {qint64(-1), qint64(0), qint64(8000000000), qint64(233550000)}) {
        QVERIFY(QMetaObject::invokeMethod(&downloader, "onDownloadProgress", Q_ARG(qint64, 6000000000),
                                          Q_ARG(qint64, total)));
    }
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.at(0).at(1).toInt(), 75);
    QCOMPARE(progress.at(1).at(1).toInt(), 100);
}

bool tst_PackageInfoWidget::readReleaseNotes(PackageInfoWidget& widget,
                                             const std::function<void(QWidget*, QTextBrowser*)>& read)
{
    bool found = false;
    QTimer::singleShot(0, this, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        auto* browser = dialog ? dialog->findChild<QTextBrowser*>() : nullptr;
        if (!browser) {
            if (dialog)
                dialog->close();
            return;
        }
        found = true;
        read(dialog, browser);
        dialog->findChild<QPushButton*>()->click();
    });
    QTest::mouseClick(button(widget), Qt::LeftButton);
    return found;
}

void tst_PackageInfoWidget::releaseNotes()
{
    store(QStringLiteral("9.3"), QStringLiteral("<b>Better</b> <a href=\"http://example.invalid/\">link</a>"));
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QVERIFY(!button(widget)->isHidden());

    QString shown;
    QString title;
    bool openLinks = true;
    QVERIFY(readReleaseNotes(widget, [&](QWidget* dialog, QTextBrowser* browser) {
        title = dialog->windowTitle();
        shown = browser->toPlainText();
        openLinks = browser->openLinks() || browser->openExternalLinks();
    }));
    QCOMPARE(title, QStringLiteral("Release Notes"));
    QCOMPARE(shown, QStringLiteral("Better link"));
    QVERIFY(!openLinks);
    QVERIFY(m_dialogs->messages.isEmpty());

    // Without notes: the box says so.
    store(QStringLiteral("9.3"), QString());
    PackageInfoWidget without(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(without));
    QVERIFY(!button(without)->isHidden());
    QTest::mouseClick(button(without), Qt::LeftButton);
    QCOMPARE(m_dialogs->messages, QStringList{"3 Release Notes: No valid release notes."});
}

void tst_PackageInfoWidget::releaseNotesOpenAtTheirStart_data()
{
    QTest::addColumn<QString>("notes");
    QString plain;
    for (int line = 0; line < 200; ++line)
        plain += QStringLiteral("Line %1 of the notes.\n").arg(line);
    QTest::newRow("plain") << plain;
    QTest::newRow("rich") << QStringLiteral("<p>") + plain.replace(QLatin1Char('\n'), QStringLiteral("</p><p>"))
                                 + QStringLiteral("</p>");
}

// Notes longer than the dialog open at their first line, not scrolled to their end.
void tst_PackageInfoWidget::releaseNotesOpenAtTheirStart()
{
    QFETCH(QString, notes);
    store(QStringLiteral("9.3"), notes);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    int cursor = -1;
    int scrolled = -1;
    int scrollable = -1;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        cursor = browser->textCursor().position();
        scrolled = browser->verticalScrollBar()->value();
        scrollable = browser->verticalScrollBar()->maximum();
    }));
    QVERIFY2(scrollable > 0, "the notes must be longer than the dialog");
    QCOMPARE(cursor, 0);
    QCOMPARE(scrolled, 0);
}

void tst_PackageInfoWidget::releaseNotesLoadNothing_data()
{
    // %1: a folder with a large picture and a style sheet that makes the text huge.
    QTest::addColumn<QString>("notes");
    QTest::newRow("image by path") << "<p>Text</p><img src=\"%1/big.png\">";
    QTest::newRow("image by file address") << "<p>Text</p><img src=\"file://%1/big.png\">";
    QTest::newRow("style sheet") << "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1/big.css\">"
                                    "</head><body><p>Text</p></body></html>";
}

// The notes come from the update server: a picture or style sheet they name (a local file here;
// a device or a pipe would freeze the window) is never read. Only the text shows.
void tst_PackageInfoWidget::releaseNotesLoadNothing()
{
    QFETCH(QString, notes);
    QTemporaryDir folder;
    QImage picture(600, 500, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(folder.path() + QStringLiteral("/big.png")));
    QFile css(folder.path() + QStringLiteral("/big.css"));
    QVERIFY(css.open(QIODevice::WriteOnly));
    css.write("p { font-size: 300px; }");
    css.close();

    store(QStringLiteral("9.3"), notes.arg(folder.path()));
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QString shown;
    qreal height = -1;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        shown = browser->toPlainText();
        height = browser->document()->size().height();
    }));
    QVERIFY2(shown.contains(QLatin1String("Text")), qPrintable(shown));
    QVERIFY2(height >= 0 && height < 100, qPrintable(QString::number(height)));
}

void tst_PackageInfoWidget::releaseNotesShownQuickly_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("start"); // of the text shown
    QTest::addColumn<QString>("end");

    // Long notes: their first 32 KiB as plain text, and how much was left out.
    QString long_;
    while (long_.size() < 1024 * 1024)
        long_ += QStringLiteral("Lorem ipsum dolor sit amet. ");
    QTest::newRow("1 MiB") << long_ << long_.left(80)
                           << QStringLiteral("%1\n\n[The release notes are longer: the remaining %2 characters are "
                                             "left out.]")
                                  .arg(long_.mid(32768 - 20, 20))
                                  .arg(long_.size() - 32768);
    // Long rich notes: their text, never their markup.
    QString rich;
    while (rich.size() < 20 * 1024)
        rich += QStringLiteral("<p>Lorem <b>ipsum</b> dolor sit amet.</p>");
    QTest::newRow("20 KiB rich") << rich << "Lorem ipsum dolor sit amet.\nLorem ipsum"
                                 << "Lorem ipsum dolor sit amet.";
    QTest::newRow("1 MiB rich") << rich.repeated(52) << "Lorem ipsum dolor sit amet.\nLorem ipsum"
                                << "[The release notes are longer: the rest is left out.]";
    QString words;
    while (words.size() < 100 * 1024)
        words += QStringLiteral("<b>Lorem</b> ipsum ");
    QTest::newRow("100 KiB of rich text: 32 KiB of its text") << words << "Lorem ipsum Lorem"
                                                              << "[The release notes are longer: the rest is left out.]";
    // Tables, however they nest or span, show as lines: the text of each cell on a line.
    const QString table = QStringLiteral("<table><tr><td>x");
    QTest::newRow("tables 4 deep") << table.repeated(4) + QStringLiteral("end") << "x\nx\n" << "xend";
    QTest::newRow("tables 40 deep") << table.repeated(40) + QStringLiteral("end") << "x\nx\n" << "xend";
    const QString spans = QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=\"100000\">x</td></tr>").repeated(50);
    QTest::newRow("colspan 2000 in 50 rows")
        << QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=\"2000\">x</td></tr>").repeated(50) << "x\nx\n"
        << "x";
    QTest::newRow("colspan 100000 in 50 rows") << spans << "x\nx\n" << "x";
    QTest::newRow("colspan and rowspan")
        << QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=1000 rowspan=1000>x<td>y").repeated(120)
        << "x\ny\nx\n" << "y";
    QString cells = QStringLiteral("<td colspan=9999>c");
    QTest::newRow("16,000 characters of cells with spans") << cells.repeated(16000 / cells.size()) << "c\nc\n" << "c";
    QTest::newRow("32,769 characters of cells with spans")
        << cells.repeated(32769 / cells.size() + 1) << "c\nc\n" << "c";
    QTest::newRow("64 KiB of cells with spans, entities in them")
        << QStringLiteral("<td colspan=\"&#57;9&#x39;9\">c").repeated(64 * 1024 / 25) << "c\nc\n"
        << "[The release notes are longer: the rest is left out.]";
    QTest::newRow("2000 rows, then 2000 cells")
        << QStringLiteral("<table>") + QStringLiteral("<tr>").repeated(2000) + QStringLiteral("<td>c").repeated(2000)
        << "c\nc\n" << "c";
    QString changes = QStringLiteral("<table><tr><th>Change</th><th>Where</th><th>Since</th></tr>");
    for (int i = 0; i < 200; ++i)
        changes += QStringLiteral("<tr><td>Fix %1</td><td colspan=2>Plot</td></tr>").arg(i);
    QTest::newRow("a table of 200 changes") << changes + QStringLiteral("</table>") << "Change\nWhere\nSince\nFix 0"
                                            << "Fix 199\nPlot";
}

void tst_PackageInfoWidget::releaseNotesShownQuickly()
{
    QFETCH(QString, notes);
    QFETCH(QString, start);
    QFETCH(QString, end);

    store(QStringLiteral("9.3"), notes);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QString shown;
    bool tables = true;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        shown = browser->toPlainText();
        tables = !browser->document()->rootFrame()->childFrames().isEmpty();
    }));
    QVERIFY2(shown.startsWith(start), qPrintable(shown.left(200)));
    QVERIFY2(shown.trimmed().endsWith(end), qPrintable(shown.right(200)));
    QVERIFY(shown.size() < 33 * 1024);
    QVERIFY2(!shown.contains(QLatin1String("<b>")), qPrintable(shown.left(200)));
    QVERIFY(!tables);
}

namespace {

// What of the notes' markup may reach the shown document: blocks of text with bold, italic,
// underline, headings and lists nested a few levels deep, nothing else; and nothing that Qt lays
// out in time growing faster than the text: lists of at most 256 items, blocks of at most 257
// formats (a list longer shows as several, a block's text past that keeps its last format). Empty when it holds only
// that, else what it holds besides.
QString beyondAllowList(QTextDocument* document, int sourceSize)
{
    QStringList found;
    if (!document->rootFrame()->childFrames().isEmpty())
        found << QStringLiteral("%1 tables or frames").arg(document->rootFrame()->childFrames().size());
    if (document->blockCount() > sourceSize + 2)
        found << QStringLiteral("%1 blocks").arg(document->blockCount());
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int indent = block.textList() ? block.textList()->format().indent() : block.blockFormat().indent();
        if (indent > 8)
            found << QStringLiteral("indent %1").arg(indent);
        if (block.blockFormat().alignment() & (Qt::AlignHCenter | Qt::AlignRight))
            found << QStringLiteral("aligned");
        if (block.blockFormat().background().style() != Qt::NoBrush)
            found << QStringLiteral("block background");
        if (block.textList() && block.textList()->count() > 256)
            found << QStringLiteral("a list of %1 items").arg(block.textList()->count());
        int fragments = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (++fragments == 258)
                found << QStringLiteral("more than 257 formats in a block");
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() || format.isImageFormat())
                found << QStringLiteral("link or image");
            if (format.foreground().style() != Qt::NoBrush || format.background().style() != Qt::NoBrush)
                found << QStringLiteral("colour");
            if (format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontPointSize)
                || format.property(QTextFormat::FontSizeAdjustment).toInt() > 3)
                found << QStringLiteral("font size");
        }
        if (found.size() > 4)
            break;
    }
    return found.join(QStringLiteral(", "));
}

} // namespace

void tst_PackageInfoWidget::releaseNotesAllowList_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("text"); // shown, with blocks and line breaks as "\n"

    // A <p> in a row inside an open <p> ends the inner table in Qt's reader: the cells after it
    // join the outer table's 20 rows, one of them 65,514 columns wide.
    QTest::newRow("a paragraph in a table row inside a paragraph")
        << QStringLiteral("<table>") + QStringLiteral("<tr>").repeated(20)
               + QStringLiteral("<td><p><table><tr><p><td colspan=65514>x")
        << "x";
    QTest::newRow("the same with more rows")
        << QStringLiteral("<table>") + QStringLiteral("<tr>").repeated(30)
               + QStringLiteral("<td><p><table><tr><p><td colspan=300>x<td>y")
        << "x\ny";
    // A descendant rule costs about the cube of the nesting depth in Qt's reader.
    QTest::newRow("descendant rule over nested elements")
        << QStringLiteral("<style>q b{color:red}</style>") + QStringLiteral("<b>").repeated(400)
               + QStringLiteral("x")
        << "x";
    QTest::newRow("descendant rule that colours")
        << QStringLiteral("<style>b b{color:red}</style>") + QStringLiteral("<b>").repeated(400) + QStringLiteral("x")
        << "x";
    QTest::newRow("style sheet that colours")
        << QStringLiteral("<html><head><style type=\"text/css\">b b { color: red; font-size: 200px }</style>"
                          "</head><body>") + QStringLiteral("<b>").repeated(3) + QStringLiteral("red?</body></html>")
        << "red?";
    QTest::newRow("style attributes")
        << "<p style=\"color:red;background:blue;font-size:90px\" align=\"center\">Text <span "
           "style=\"font-size:300px\">big</span> <font color=\"red\" size=\"7\">font</font></p>"
        << "Text big font";
    QTest::newRow("20,000 nested <b>") << QStringLiteral("<b>").repeated(20000) + QStringLiteral("x") << "x";
    QTest::newRow("1,500 nested lists") << QStringLiteral("<ul><li>").repeated(1500) + QStringLiteral("x") << "x";
    QTest::newRow("7,000 nested lists") << QStringLiteral("<ul><li>").repeated(7000) + QStringLiteral("x") << "x";
    // Of notes longer than 64 KiB, the first 64 KiB show.
    QTest::newRow("100,000 nested <b>, 300 KB") << QStringLiteral("<b>").repeated(100000) + QStringLiteral("x")
                                               << "[The release notes are longer: the rest is left out.]";
    QTest::newRow("100,000 nested lists, 800 KB")
        << QStringLiteral("<ul><li>").repeated(100000) + QStringLiteral("x")
        << "[The release notes are longer: the rest is left out.]";
    QTest::newRow("nested lists, text at each level")
        << QStringLiteral("<ol><li>a").repeated(20) + QStringLiteral("</li></ol>").repeated(20) + QStringLiteral("end")
        << "a\na\na\na\na\na\na\na\na\na\na\na\na\na\na\na\na\na\na\na\nend";
    QString numbered;
    for (int i = 1; i <= 300; ++i)
        numbered += i <= 256 ? QStringLiteral("x\n") : QStringLiteral("%1. x\n").arg(i);
    QTest::newRow("300 numbered items") << QStringLiteral("<ol>") + QStringLiteral("<li>x").repeated(300)
                                        << numbered.trimmed();
    QString bullets;
    for (int i = 1; i <= 600; ++i)
        bullets += QStringLiteral("<li>%1").arg(i);
    QString bulletText;
    for (int i = 1; i <= 600; ++i)
        bulletText += QStringLiteral("%1\n").arg(i);
    QTest::newRow("600 bullets") << QStringLiteral("<ul>") + bullets << bulletText.trimmed();
    QTest::newRow("1,000 formats in a block") << QStringLiteral("<b>a</b><i>b</i>").repeated(500)
                                              << QStringLiteral("ab").repeated(500);
    // Ordinary notes keep their text.
    QTest::newRow("paragraphs and line breaks")
        << "<p>First  paragraph\n of text.</p><p>Second<br>line<br/>third </p>text"
        << "First paragraph of text.\nSecond\nline\nthird\ntext";
    QTest::newRow("headings and lists")
        << "<h1>Tarsil 9.3</h1><h3>Fixes</h3><ul><li>One</li><li>Two<ol><li>Two a<li>Two b</ol></ul><p>End</p>"
        << "Tarsil 9.3\nFixes\nOne\nTwo\nTwo a\nTwo b\nEnd";
    QTest::newRow("link as its text")
        << "See <a href=\"http://example.invalid/\">the site</a>, <a name=\"x\">here</a>." << "See the site, here.";
    QTest::newRow("table as lines")
        << "<table border=1><tr><th>Change</th><th>Where</th></tr><tr><td>Fix 1</td><td colspan=2>Plot</td>"
           "</tr></table>After"
        << "Change\nWhere\nFix 1\nPlot\nAfter";
    QTest::newRow("script, title and comments left out")
        << "<html><head><title>Title</title><script>alert('x <b>')</script><meta charset=utf-8></head>"
           "<body><!-- a <b>comment</b> -->Body<!DOCTYPE x><?php no ?></body></html>"
        << "Body";
    QTest::newRow("other elements: their text")
        << "<div>A</div><div><span>B</span> <code>C</code></div><blockquote>D</blockquote><img src=\"x.png\" "
           "alt=\"pic\">E<hr>F<custom-tag x=y>G</custom-tag>"
        << "A\nB C\nD\nE\nFG";
    QTest::newRow("entities")
        << "&lt;b&gt; &amp; &quot;q&quot; &apos;a&apos; &copy; &#169; &#xA9; &eacute;&mdash;&euro; &bogus; &amp "
           "&#0; &#x110000; <b>x</b>"
        << QStringLiteral("<b> & \"q\" 'a' \u00a9 \u00a9 \u00a9 \u00e9\u2014\u20ac &bogus; &amp &#0; &#x110000; x");
    QTest::newRow("odd markup")
        << "a < b > c <3 </ >d <b attr=\">\" x='<i>'>e</b> </nothing>f</b></i></u>"
        << "a < b > c <3 </ >d e f";
    QTest::newRow("preformatted")
        << "<pre>line  one&#10;  line two</pre>after" << "line  one\n  line two\nafter";
    // Preformatted text holds text only: an unclosed <pre> ends at the next block.
    QTest::newRow("unclosed preformatted text, then a paragraph") << "<pre>a  b<p>c  d" << "a  b\nc d";
    QTest::newRow("unclosed preformatted text, then a list")
        << "<pre>a  b<ul><li>c  d</ul>e  f<pre>g  h" << "a  b\nc d\ne f\ng  h";
    QTest::newRow("unclosed style") << "<b>before</b><style>after" << "beforeafter";
    QTest::newRow("unclosed comment") << "<p>before</p><!-- after" << "before";
}

// Whatever their markup holds, the notes show as text with a few plain formats: no table, style
// sheet, colour, size, link or picture, nesting a few levels deep at most, one block at most for
// each character of the notes.
void tst_PackageInfoWidget::releaseNotesAllowList()
{
    QFETCH(QString, notes);
    QFETCH(QString, text);

    store(QStringLiteral("9.3"), notes);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QString shown;
    QString beyond;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        shown = browser->toPlainText();
        beyond = beyondAllowList(browser->document(), notes.size());
    }));
    QVERIFY2(beyond.isEmpty(), qPrintable(beyond));
    QCOMPARE(shown.remove(QChar(PackageReleaseNotesLineBreaks::Mark)), text); // places to break a line show nothing
}

// Bold, italic, underline, headings and lists show as such.
void tst_PackageInfoWidget::releaseNotesFormats()
{
    store(QStringLiteral("9.3"),
          QStringLiteral("<h1>Title</h1><p>plain <b>bold</b> <i>italic</i> <u>under</u> <strong><em>both</em></strong> "
                         "<a href=\"http://example.invalid/\">link</a></p><ul><li>item<ul><li>inner</ul></ul>"
                         "<ol><li>first<li>second</ol>"));
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QStringList formats;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
            QString line;
            if (block.blockFormat().headingLevel() > 0)
                line += QStringLiteral("h%1 ").arg(block.blockFormat().headingLevel());
            if (QTextList* list = block.textList())
                line += QStringLiteral("%1%2 ")
                            .arg(list->format().style() == QTextListFormat::ListDecimal ? "ol" : "ul")
                            .arg(list->format().indent());
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QString word = it.fragment().text().trimmed();
                if (word.isEmpty())
                    continue;
                if (format.fontWeight() > QFont::Normal)
                    word += QLatin1Char('B');
                if (format.fontItalic())
                    word += QLatin1Char('I');
                if (format.fontUnderline())
                    word += QLatin1Char('U');
                line += word + QLatin1Char(' ');
            }
            formats << line.trimmed();
        }
    }));
    QCOMPARE(formats, QStringList({"h1 TitleB", "plain boldB italicI underU bothBI link", "ul1 item", "ul2 inner",
                                   "ol1 first", "ol1 second"}));
}

namespace {

// The text of the shown document as it is held: blocks and line breaks as "\n", no-break
// spaces kept, the places to break a line as "|".
QString heldText(QTextDocument* document)
{
    QStringList blocks;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        blocks << block.text();
    return blocks.join(QLatin1Char('\n'))
        .replace(QChar(QChar::LineSeparator), QLatin1Char('\n'))
        .replace(QChar(PackageReleaseNotesLineBreaks::Mark), QLatin1Char('|'));
}

const QString Longer = QStringLiteral("[The release notes are longer");

} // namespace

bool tst_PackageInfoWidget::readHeldText(const QString& notes, QString* held)
{
    store(QStringLiteral("9.3"), notes);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    if (!check(widget))
        return false;
    return readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) { *held = heldText(browser->document()); });
}

void tst_PackageInfoWidget::releaseNotesLineBreaks_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("held"); // "|": a place to break the line

    const QString x8(8, QLatin1Char('x'));
    const QString x63(63, QLatin1Char('x'));
    const QString x64(64, QLatin1Char('x'));
    const QString pair = QStringLiteral("a") + QChar(0x05D0);
    // Qt lays out a word wider than its line in time growing with its square, dearly where
    // scripts alternate: a stretch of more than 64 characters without a place to break gets one,
    // and another every 8 characters after.
    QTest::newRow("a long word") << QString(80, QLatin1Char('x')) << x64 + "|" + x8 + "|" + x8;
    QTest::newRow("words") << (x63 + " ").repeated(3) + x64 + "\n" + x64 << (x63 + " ").repeated(3) + x64 + "\n" + x64;
    QTest::newRow("two scripts") << pair.repeated(40) << pair.repeated(32) + "|" + pair.repeated(4) + "|" + pair.repeated(4);
    QTest::newRow("no-break spaces") << QString(40, 'x') + QChar(0xA0) + QString(40, 'x')
                                     << QString(40, 'x') + QChar(0xA0) + QString(23, 'x') + "|" + x8 + "|" + x8 + "|x";
    // Never inside what shows as one character, nor where letters join.
    QTest::newRow("combining mark") << x64 + QChar(0x0301) + "xx" << x64 + QChar(0x0301) + "|xx";
    QTest::newRow("virama") << x63 + QString::fromUtf8("\u0915\u094d\u0937") + "y"
                            << x63 + QString::fromUtf8("\u0915\u094d\u0937") + "|y";
    // Where Qt's rules break a line anyway (before and after a Hangul syllable, a picture or a
    // flag), nothing is put in, nor inside them.
    for (const QString& cluster : {QString::fromUtf8("\u1100\u1161\u11a8"), QString::fromUtf8("\U0001f44d\U0001f3fd"),
                                   QString::fromUtf8("\U0001f1e9\U0001f1ea"),
                                   QString::fromUtf8("\U0001f469\u200d\U0001f4bb")})
        QTest::newRow(qPrintable(QStringLiteral("U+%1").arg(cluster.toUcs4().first(), 4, 16, QLatin1Char('0'))))
            << x63 + cluster + "x" << x63 + cluster + "x";
    // Rich notes: across formats and entities, but every block and line starts afresh.
    QTest::newRow("rich, across formats") << "<b>" + QString(40, 'x') + "</b><i>" + QString(40, 'x') + "</i>"
                                          << x64 + "|" + x8 + "|" + x8;
    QTest::newRow("rich, entities") << "<b>" + QStringLiteral("&eacute;").repeated(80)
                                    << QString(64, QChar(0xE9)) + "|" + QString(8, QChar(0xE9)) + "|"
                                           + QString(8, QChar(0xE9));
    QTest::newRow("rich, blocks and line breaks")
        << "<p>" + x64 + "<p>" + x64 + "<br>" + x64 + "<li>" + x64 << x64 + "\n" + x64 + "\n" + x64 + "\n" + x64;
    QTest::newRow("rich, preformatted") << "<pre>" + QString(80, 'x') + "\n" + QString(80, 'x')
                                        << x64 + "|" + x8 + "|" + x8 + "\n" + x64 + "|" + x8 + "|" + x8;
}

// Long stretches without a space get places to break a line that nobody sees.
void tst_PackageInfoWidget::releaseNotesLineBreaks()
{
    QFETCH(QString, notes);
    QFETCH(QString, held);

    QString shown;
    QVERIFY(readHeldText(notes, &shown));
    QCOMPARE(shown, held);
}

void tst_PackageInfoWidget::releaseNotesPlacesWhateverTheyHold_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("text"); // of the notes' first block, as much of it as shows

    const int kib64 = 64 * 1024;
    // Number signs that stand before what follows them, of two scripts alternating: one cluster
    // of characters as long as the text.
    const auto signs = [](ushort sign, int size) {
        return (QChar(sign) + QString::fromUcs4(U"\U000110BD")).repeated(size / 3);
    };
    const QString cell = QStringLiteral("<table><tr><td>");
    QTest::newRow("U+0600 and U+110BD") << signs(0x0600, kib64) << signs(0x0600, kib64);
    QTest::newRow("U+0600 and U+110BD in a table cell")
        << cell + signs(0x0600, kib64 - cell.size()) << signs(0x0600, kib64 - cell.size());
    QTest::newRow("U+0600 and U+110BD in a heading") << "<h1>" + signs(0x0600, kib64 - 4) << signs(0x0600, kib64 - 4);
    QTest::newRow("U+070F and U+110BD") << signs(0x070F, kib64) << signs(0x070F, kib64);
    const QString joined =
        (QString(QChar(0x05C0)) + QChar(0x200D) + QChar(0x0E50) + QChar(0x200D)).repeated(kib64 / 4);
    QTest::newRow("signs joined by zero-width joiners") << joined << joined;
    const QString marks = QStringLiteral("a") + QString(32000, QChar(0x0301));
    QTest::newRow("a letter with 32,000 combining marks") << marks << marks;
    QTest::newRow("a letter with 32,000 combining marks in a table cell") << cell + marks << marks;
    QTest::newRow("opening brackets") << QString(kib64, QLatin1Char('(')) << QString(kib64, QLatin1Char('('));
    QTest::newRow("no-break spaces") << QString(kib64, QChar(0xA0)) << QString(kib64, QChar(0xA0));
}

// Whatever the notes are made of, Qt's own rules find a place to break a line within every
// 2 x Longest characters of what shows (a stretch gets a place after Longest characters at the
// next character that begins one, and a cluster is cut after Longest characters), and what
// shows is their text with nothing but those places put in.
void tst_PackageInfoWidget::releaseNotesPlacesWhateverTheyHold()
{
    QFETCH(QString, notes);
    QFETCH(QString, text);

    store(QStringLiteral("9.3"), notes);
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QString block;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
        block = browser->document()->firstBlock().text();
    }));
    QString shown = block;
    shown.remove(PackageReleaseNotesLineBreaks::cut()).remove(QChar(PackageReleaseNotesLineBreaks::Mark));
    QVERIFY2(shown.size() > PackageReleaseNotesDocument::MaxShown / 2, qPrintable(QString::number(shown.size())));
    QVERIFY(text.startsWith(shown));

    QTextBoundaryFinder places(QTextBoundaryFinder::Line, block);
    int last = 0;
    int longest = 0;
    for (int at = places.toNextBoundary(); at > 0; at = places.toNextBoundary()) {
        longest = qMax(longest, block.mid(last, at - last).toUcs4().size());
        last = at;
    }
    QVERIFY2(longest <= 2 * PackageReleaseNotesLineBreaks::Longest, qPrintable(QString::number(longest)));
}

// What is copied from the notes is their text, without the places to break a line.
void tst_PackageInfoWidget::releaseNotesCopiedAsTheyAre()
{
    const QString address = QStringLiteral("https://example.invalid/downloads/") + QString(100, QLatin1Char('a'))
                            + QString::fromUtf8("\u05d0\u05d1") + QStringLiteral("/tarsil-9.3.tar.gz");
    // A cluster cut in pieces is copied whole too.
    const QString marks = QStringLiteral("a") + QString(200, QChar(0x0301));
    for (const QString& notes : {address, "<p><b>Download:</b> " + address + "</p>", address + marks,
                                 "<p><b>Download:</b> " + address + marks + "</p>"}) {
        store(QStringLiteral("9.3"), notes);
        PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
        QVERIFY(check(widget));
        QString held;
        QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) {
            held = heldText(browser->document());
            browser->selectAll();
            browser->copy();
        }));
        QVERIFY2(held.count(QLatin1Char('|')) >= 3, qPrintable(held));
        const QString text = notes.contains(marks) ? address + marks : address;
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QVERIFY2(copied->text().endsWith(text), qPrintable(copied->text()));
        QVERIFY(copied->hasHtml());
        QVERIFY(copied->html().contains(text));
        QVERIFY(!copied->html().contains(QChar(PackageReleaseNotesLineBreaks::Mark)));
    }
}

void tst_PackageInfoWidget::releaseNotesWithinBound_data()
{
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("text"); // what of the notes shows, without the places to break

    const int max = PackageReleaseNotesDocument::MaxShown;
    // Words of exactly the bound, then another paragraph: its line would be one too many.
    const QString words = QStringLiteral("abcdefg ").repeated(max / 8 - 1) + QStringLiteral("abcdefgh");
    QCOMPARE(words.size(), max);
    QTest::newRow("rich, a paragraph after the bound") << "<p>" + words + "<p>y" << words;
    QTest::newRow("rich, a line break after the bound") << "<p>" + words + "<br>y" << words;
    QTest::newRow("plain, a line after the bound") << words + "\ny" << words;
    // Places to break a line count too.
    const QString word(40000, QLatin1Char('x'));
    // 64 characters, 3,633 times a place to break and 8 more, a place to break and 6 more.
    QTest::newRow("plain, a long word") << word << word.left(29134);
    QTest::newRow("rich, a long word") << "<b>" + word << word.left(29134);
    QString scripts;
    while (scripts.size() < 40000)
        scripts += QStringLiteral("a") + QString::fromUtf8("\U0001d49c");
    // 64 characters of 96 code units, 2,513 times a place to break and 8 characters of 12 units,
    // a place to break and an "a": 32,767 code units, as the next letter takes two.
    QTest::newRow("plain, letters beyond U+FFFF") << scripts << scripts.left(30253);
}

// The text shown never passes its bound, whatever fills it; and plain notes say how much of
// them was left out.
void tst_PackageInfoWidget::releaseNotesWithinBound()
{
    QFETCH(QString, notes);
    QFETCH(QString, text);

    QString held;
    QVERIFY(readHeldText(notes, &held));
    const int longer = held.lastIndexOf(Longer);
    QVERIFY2(longer > 0, qPrintable(held.right(200)));
    QString shown = held.left(longer);
    QVERIFY(shown.endsWith(QLatin1Char('\n')));
    shown.chop(1);
    if (!Qt::mightBeRichText(notes)) {
        // Plain notes: an empty line before the note, which gives the count left out.
        QVERIFY(shown.endsWith(QLatin1Char('\n')));
        shown.chop(1);
        QCOMPARE(held.mid(longer), QStringLiteral("[The release notes are longer: the remaining %1 characters are left "
                                                  "out.]")
                                       .arg(notes.size() - text.size()));
    }
    QVERIFY2(shown.size() <= PackageReleaseNotesDocument::MaxShown, qPrintable(QString::number(shown.size())));
    QCOMPARE(shown.remove(QLatin1Char('|')), text);
}

void tst_PackageInfoWidget::offer_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("packageMatches");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("launchSucceeds");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("launched");

    const QString failed = QStringLiteral("3 Updates: Unable to launch the updater.\nTstInfo must be re-installed.");
    QTest::newRow("nothing stored") << "" << true << int(QMessageBox::Yes) << true << QStringList() << false;
    QTest::newRow("exactly this version") << "9.2" << true << int(QMessageBox::Yes) << true << QStringList() << false;
    QTest::newRow("package differs from the manifest")
        << "9.3" << false << int(QMessageBox::Yes) << true << QStringList() << false;
    QTest::newRow("answered No") << "9.3" << true << int(QMessageBox::No) << true << QStringList{Question} << false;
    QTest::newRow("answered Yes") << "9.3" << true << int(QMessageBox::Yes) << true << QStringList{Question} << true;
    QTest::newRow("updater does not start")
        << "9.3" << true << int(QMessageBox::Yes) << false << QStringList{Question, failed} << true;
}

void tst_PackageInfoWidget::offer()
{
    QFETCH(QString, stored);
    QFETCH(bool, packageMatches);
    QFETCH(int, answer);
    QFETCH(bool, launchSucceeds);
    QFETCH(QStringList, messages);
    QFETCH(bool, launched);

    if (!stored.isEmpty())
        store(stored, QStringLiteral("n"), packageMatches);
    m_dialogs->answer = QMessageBox::StandardButton(answer);
    m_launchSucceeds = launchSucceeds;
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    widget.offerUpdate();
    QCOMPARE(m_dialogs->messages, messages);
    const QString dataDirectory = PackageAppData(App, QString()).dataDirectory();
    const QString updater = QCoreApplication::applicationDirPath() + QStringLiteral("/TstInfoUpdater");
    QCOMPARE(widget.updaterPath(), updater);
    QCOMPARE(m_launched, launched ? QStringList{updater + QStringLiteral(" | ") + dataDirectory} : QStringList());

    // The stored packages stay: the next close asks again.
    if (!messages.isEmpty()) {
        m_dialogs->messages.clear();
        m_dialogs->answer = QMessageBox::No;
        widget.offerUpdate();
        QCOMPARE(m_dialogs->messages, QStringList{Question});
    }
}

void tst_PackageInfoWidget::closingDuringCheckOffersNothing()
{
    if (!qEnvironmentVariableIsSet("TST_INFO_CLOSE_DURING_CHECK")) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TST_INFO_CLOSE_DURING_CHECK"), QStringLiteral("1"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS"))
                                                               + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("closingDuringCheckOffersNothing")});
        QVERIFY(child.waitForFinished(3 * TestWait::LimitMs));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : tst_PackageInfoWidget::closingDuringCheckOffersNothing()"), output.constData());
        return;
    }
    // A server that takes the connection but never answers keeps the check running.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    setServerHost(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    store();
    PackageInfoWidget widget(true, App, QString(), 9, 2, QStringList());
    widget.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), TestWait::LimitMs);
    QVERIFY(PackageAppData::isLocked());

    widget.offerUpdate();
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(m_launched.isEmpty());
    // The aborted check has ended and given the lock back.
    QTRY_VERIFY_WITH_TIMEOUT(!PackageAppData::isLocked(), TestWait::LimitMs);
    QVERIFY(label(widget)->text().startsWith(QLatin1String("Unable to check for updates. ")));
}

void tst_PackageInfoWidget::offerAndNotesFromTheCheck_data()
{
    QTest::addColumn<QString>("change"); // made to the data folder after the check
    QTest::addColumn<bool>("offered");

    // The manifest is not read again: whatever lies under its name at close changes nothing.
    QTest::newRow("manifest removed") << "remove manifest" << true;
    QTest::newRow("a folder in place of the manifest") << "folder manifest" << true;
    QTest::newRow("manifest offering the running version") << "manifest 9.2" << true;
    QTest::newRow("manifest with other notes and another checksum") << "manifest other" << true;
    // The program package checksummed with the check must still be the one that lies there.
    QTest::newRow("program package replaced") << "replace package" << false;
    QTest::newRow("program package removed") << "remove package" << false;
}

// The release notes shown and the update offered at close come from what the check read; the
// close never reads the manifest again, and offers a program package only while it is the one
// whose checksum was found to match the manifest.
void tst_PackageInfoWidget::offerAndNotesFromTheCheck()
{
    QFETCH(QString, change);
    QFETCH(bool, offered);

    store(QStringLiteral("9.3"), QStringLiteral("read by the check"));
    m_dialogs->answer = QMessageBox::Yes;
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    QCOMPARE(label(widget)->text(), Available);

    const PackageAppData data(App, QString());
    const QString manifest = data.manifestPath();
    const QString package = data.packagePath(PackageFileEntry(App, true, 0));
    if (change == QLatin1String("remove manifest")) {
        QVERIFY(QFile::remove(manifest));
    } else if (change == QLatin1String("folder manifest")) {
        QVERIFY(QFile::remove(manifest));
        QVERIFY(QDir().mkdir(manifest));
    } else if (change == QLatin1String("manifest 9.2")) {
        QVERIFY(data.writeManifest("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"2\" "
                                   "Checksum=\"1\"/><releasenotes Value=\"written later\"/></m>"));
    } else if (change == QLatin1String("manifest other")) {
        QVERIFY(data.writeManifest("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"4\" "
                                   "Checksum=\"1\"/><releasenotes Value=\"written later\"/></m>"));
    } else if (change == QLatin1String("replace package")) {
        QFile replacement(package + QStringLiteral(".new"));
        QVERIFY(replacement.open(QIODevice::WriteOnly));
        QVERIFY(replacement.write("another program") > 0);
        replacement.close();
        QVERIFY(QFile::remove(package));
        QVERIFY(replacement.rename(package));
    } else if (change == QLatin1String("remove package")) {
        QVERIFY(QFile::remove(package));
    }

    QString shown;
    QVERIFY(readReleaseNotes(widget, [&](QWidget*, QTextBrowser* browser) { shown = browser->toPlainText(); }));
    QCOMPARE(shown, QStringLiteral("read by the check"));
    widget.offerUpdate();
    QCOMPARE(m_dialogs->messages, offered ? QStringList{Question} : QStringList());
    QCOMPARE(m_launched.size(), offered ? 1 : 0);
}

void tst_PackageInfoWidget::programPackageReadOnce_data()
{
    QTest::addColumn<QString>("installed"); // the installed program; empty: none
    QTest::addColumn<bool>("offered");

    QTest::newRow("no program installed") << QString() << true;
    QTest::newRow("an older program installed") << "old program" << true;
    QTest::newRow("the stored program installed") << "new program" << false;
}

// Judging the offer reads the program package (up to MaxFilePackageSize) once: the checksum
// taken to compare it with the installed program is the one the offer is judged by.
void tst_PackageInfoWidget::programPackageReadOnce()
{
    QFETCH(QString, installed);
    QFETCH(bool, offered);

    store();
    const QString installedPath = PackageAppData(App, QString()).installedFilePath(PackageFileEntry(App, true, 0));
    const auto removeInstalled = qScopeGuard([&] { QFile::remove(installedPath); });
    if (!installed.isEmpty()) {
        QFile program(installedPath);
        QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(program.write(installed.toUtf8()) > 0);
    }
    const auto reads = std::make_shared<std::atomic<int>>(0);
    PackageAppData::setStepHook([reads](const QString& step) {
        if (step == QLatin1String("checksum TstInfo.pkg"))
            ++*reads;
    });
    m_dialogs->answer = QMessageBox::No;
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    QVERIFY(check(widget));
    PackageAppData::setStepHook(PackageAppData::StepHook());
    QCOMPARE(reads->load(), 1);
    QCOMPARE(label(widget)->text(), offered ? Available : QString());
    widget.offerUpdate();
    QCOMPARE(m_dialogs->messages, offered ? QStringList{Question} : QStringList());
}

// The offline check reads the stored manifest (here with 4 MiB of notes), and what it offers is
// judged, in workers: each waits until the window's thread has handled an event it posted, and
// the line then shows what the check found.
void tst_PackageInfoWidget::checkOffTheWindowsThread()
{
    store(QStringLiteral("9.3"), QStringLiteral("notes ").repeated(4 * 1024 * 1024 / 6));
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    StepGate gate({QStringLiteral("read TstInfo.pkm"), QStringLiteral("judge offer")}, true);
    QVERIFY(check(widget));
    QCOMPARE(gate.steps(), (QStringList{"read TstInfo.pkm held, let go", "judge offer held, let go"}));
    QCOMPARE(label(widget)->text(), Available);
    QVERIFY(!button(widget)->isHidden());
    QVERIFY(!PackageAppData::isLocked());
}

void tst_PackageInfoWidget::closingBeforeTheCheckEndsOffersNothing_data()
{
    QTest::addColumn<QString>("step"); // where the close comes

    QTest::newRow("the stored manifest being read") << "read TstInfo.pkm";
    QTest::newRow("the offer being judged") << "judge offer";
}

// A close that comes before the offline check has ended, while the stored manifest is being
// read or what it offers judged, offers nothing and waits for neither.
void tst_PackageInfoWidget::closingBeforeTheCheckEndsOffersNothing()
{
    QFETCH(QString, step);

    store();
    m_dialogs->answer = QMessageBox::Yes;
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    StepGate gate({step}, false);
    QSignalSpy ended(&widget, &PackageInfoWidget::checkEnded);
    widget.checkForUpdates();
    // The worker is held at the step until the close has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), TestWait::LimitMs);
    widget.offerUpdate();
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(m_launched.isEmpty());
    QVERIFY(ended.isEmpty());
    gate.letGo();
    QVERIFY(ended.wait(TestWait::LimitMs));
    QCOMPARE(gate.steps(), QStringList{step + QStringLiteral(" held, let go")});
    QVERIFY(!PackageAppData::isLocked());
}

// A check begun while the judge of an earlier one still runs drops that judge without waiting
// for it: the later check's outcome is shown and offered, and what the earlier judge reports
// afterwards changes nothing.
void tst_PackageInfoWidget::laterCheckWinsOverALateJudge()
{
    store(QStringLiteral("9.3"), QStringLiteral("earlier"));
    m_dialogs->answer = QMessageBox::No;
    PackageInfoWidget widget(false, App, QString(), 9, 2, QStringList());
    StepGate gate({QStringLiteral("judge offer")}, false, true);
    QSignalSpy ended(&widget, &PackageInfoWidget::checkEnded);
    widget.checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), TestWait::LimitMs);

    // Meanwhile the stored program becomes the running one: the later check finds nothing newer.
    store(QStringLiteral("9.2"), QStringLiteral("later"));
    widget.checkForUpdates();
    QVERIFY(ended.wait(TestWait::LimitMs));
    QVERIFY(gate.holding());
    QVERIFY(label(widget)->text().isEmpty());
    QVERIFY(button(widget)->isHidden());

    // The earlier judge, let go, ends unwatched and is not heeded.
    gate.letGo();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(TestWait::LimitMs));
    QCoreApplication::processEvents();
    QCOMPARE(gate.steps(), (QStringList{"judge offer passed", "judge offer held, let go"}));
    QCOMPARE(ended.count(), 1);
    QVERIFY(label(widget)->text().isEmpty());
    QVERIFY(button(widget)->isHidden());
    QVERIFY(widget.isHidden());
    widget.offerUpdate();
    QVERIFY(m_dialogs->messages.isEmpty());
    QVERIFY(m_launched.isEmpty());
}

void tst_PackageInfoWidget::destroyedWhileAWorkerRuns_data()
{
    QTest::addColumn<QString>("step"); // where the worker is when the widget goes
    QTest::addColumn<bool>("huge"); // whether the program package is a (sparse) file of 1 TiB

    QTest::newRow("the stored manifest being read") << "read TstInfo.pkm" << false;
    QTest::newRow("the offer being judged") << "judge offer" << false;
    QTest::newRow("a program package of 1 TiB about to be checksummed") << "checksum TstInfo.pkg" << true;
}

// The widget destroyed (as with the window) while the offline check reads the stored manifest or
// its outcome is judged: the destruction waits for neither worker and gives the lock back; the
// worker, let go later, ends on its own, touching nothing of the widget (AddressSanitizer
// watches), and reads no further: a program package of 1 TiB does not keep the program's end
// (which waits for it) for the twenty minutes its reading takes.
void tst_PackageInfoWidget::destroyedWhileAWorkerRuns()
{
    QFETCH(QString, step);
    QFETCH(bool, huge);

    store();
    if (huge) {
        QFile package(PackageAppData(App, QString()).packagePath(PackageFileEntry(App, true, 0)));
        if (!package.resize(qint64(1) << 40))
            QSKIP(qPrintable(QStringLiteral("no sparse file of 1 TiB here: %1").arg(package.errorString())));
    }
    StepGate gate({step}, false);
    auto* widget = new PackageInfoWidget(false, App, QString(), 9, 2, QStringList());
    widget->checkForUpdates();
    QTRY_VERIFY_WITH_TIMEOUT(gate.holding(), TestWait::LimitMs);

    delete widget;
    // Not waited for: still held.
    QVERIFY(gate.holding());
    QVERIFY(!PackageAppData::isLocked());

    gate.letGo();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(TestWait::LimitMs));
    QCoreApplication::processEvents();
    QCOMPARE(gate.steps(), QStringList{step + QStringLiteral(" held, let go")});
    QVERIFY(m_dialogs->messages.isEmpty());
}

// The program quits (the window, then the application object go, and main returns) while the
// judge of the offline check still runs: the widget's end does not wait for it, but the
// application object's does, so that the judge calls nothing of Qt's once it is gone (here it
// still looks for an installed file beside the program); nothing fails or leaks as the process
// ends after it (the sanitizers watch). A child run of this program does it (quitWhileJudging
// below).
void tst_PackageInfoWidget::quitWhileAJudgeRuns()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--quit-while-judging"), root.path()});
    QVERIFY(child.waitForFinished(3 * TestWait::LimitMs));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("judge held at quit"), output.constData());
    QVERIFY2(output.contains("judge ended before the application object"), output.constData());
    QVERIFY2(!output.contains("Please instantiate"), output.constData());
    QVERIFY2(!output.contains("Sanitizer"), output.constData());
}

namespace {

// Let go once the application object is gone, or once its end waits for the judge.
std::atomic<bool> applicationGone(false);
std::atomic<bool> judgeWaitedFor(false);
std::atomic<bool> judgeHeld(false);
// Whether the judge, at its end, still had the application object.
std::atomic<int> judgeEnded(0); // 1: with the application object, 2: without

// The child run of quitWhileAJudgeRuns: 0 when the window's thread went through the widget's
// end without waiting for the judge, and the judge ended; 2 when no judge was held, 3 when the
// widget's end waited for it, 4 when the judge never ended.
int quitWhileJudging(int argc, char** argv)
{
    QString installed;
    {
        QApplication app(argc, argv);
        if (!TestProgramFolders::useFoldersIn(QString::fromLocal8Bit(argv[2])))
            return 2;
        // A newer program and a helper file; the program is installed (another one), so judging
        // checksums it, and then looks for the helper beside the program.
        const PackageAppData data(App, QString());
        const QByteArray program("new program");
        if (!data.writeManifest(QStringLiteral("<m><version Value=\"2\"/><app MajorVersion=\"9\" MinorVersion=\"3\" "
                                               "Checksum=\"%1\"/><file Name=\"helper.bin\" Checksum=\"1\"/></m>")
                                    .arg(bytesCrc32(program))
                                    .toUtf8()))
            return 2;
        QFile package(data.packagePath(PackageFileEntry(App, true, 0)));
        if (!package.open(QIODevice::WriteOnly) || package.write(program) != program.size())
            return 2;
        package.close();
        installed = data.installedFilePath(PackageFileEntry(App, true, 0));
        QFile installedProgram(installed);
        if (!installedProgram.open(QIODevice::WriteOnly) || installedProgram.write("old program") <= 0)
            return 2;
        installedProgram.close();
        // No captures: the hook may still be running while the program's statics go.
        PackageAppData::setStepHook([](const QString& step) {
            if (step == QLatin1String("wait for dropped workers")) {
                judgeWaitedFor = true;
            } else if (step == QLatin1String("checksum TstInfo.pkg")) {
                judgeHeld = true;
                QElapsedTimer waited;
                waited.start();
                while (!applicationGone && !judgeWaitedFor && !waited.hasExpired(TestWait::LimitMs))
                    QThread::msleep(1);
                judgeHeld = false;
            } else if (step == QLatin1String("judge offer")) {
                judgeEnded = QCoreApplication::instance() ? 1 : 2;
            }
        });
        auto* widget = new PackageInfoWidget(false, App, QString(), 9, 2, QStringList());
        widget->checkForUpdates();
        QElapsedTimer waited;
        waited.start();
        while (!judgeHeld && !waited.hasExpired(TestWait::LimitMs))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!judgeHeld)
            return 2;
        delete widget;
        if (!judgeHeld)
            return 3;
        std::printf("judge held at quit\n");
        std::fflush(stdout);
    }
    applicationGone = true;
    QFile::remove(installed);
    QElapsedTimer waited;
    waited.start();
    while (judgeEnded == 0 && !waited.hasExpired(TestWait::LimitMs))
        QThread::msleep(1);
    if (judgeEnded == 0)
        return 4;
    std::printf("judge ended %s the application object\n", judgeEnded == 1 ? "before" : "after");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--quit-while-judging") == 0)
        return quitWhileJudging(argc, argv);
    QApplication app(argc, argv);
    tst_PackageInfoWidget test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PackageInfoWidget.moc"
