// The script list of the running program, on simulated instruments: the scripts of the search
// paths' folders and then of the connected family's shipped examples, broken ones listed
// disabled with the reader's messages, the notice when no script is valid, a press that opens
// a script, and "Main menu" back to the list; the list offered only once the instrument is read,
// so that a script opened from it at once records what it asks, and a click made before the list
// was shown never opening a script.
#include "MainWindowTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
#include "TestRecording.h"
#include "TestWait.h"

#include "app/TarsilContext.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilScriptExamples.h"
#include "ftdi/FtdiBackend.h"
#include "seam/TarsilSimulatedInstrument.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace MainWindowTestSupport;

namespace {

const int ConnectLimitMs = TestWait::LimitMs;

// The window on a simulated instrument, its script list showing the shipped examples of
// the instrument's family.
std::unique_ptr<TarsilMainWindow> windowWithExamples(const QString& family)
{
    return windowWithScripts(QStringLiteral(TARSIL_EXAMPLES_DIR "/") + family);
}

// A left click at a point of the window, posted: it goes to whatever widget is there when it
// is delivered, as a click the window held while it was busy. A sentinel posted after it tells
// that it was delivered.
void postClick(QWindow* window, const QPoint& at, QObject* sentinel)
{
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(window, new QMouseEvent(type, at, at, window->mapToGlobal(at), Qt::LeftButton,
                                                            type == QEvent::MouseButtonPress ? Qt::LeftButton
                                                                                             : Qt::NoButton,
                                                            Qt::NoModifier));
    }
    QCoreApplication::postEvent(sentinel, new QEvent(QEvent::User));
}

// Counts the sentinel events it receives.
class Sentinel : public QObject
{
public:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++received;
        return true;
    }
    std::atomic<int> received{0};
};

// Calls a function when the watched widget gets a child of class T.
template <class T>
class ChildWatch : public QObject
{
public:
    explicit ChildWatch(const std::function<void()>& added) : m_added(added) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && qobject_cast<T*>(static_cast<QChildEvent*>(event)->child()))
            m_added();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_added;
};

} // namespace

class tst_TarsilScriptList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void scriptList();
    void scriptListWithoutScripts();
    void scriptListShippedExamples();
    void clickMadeBeforeTheList_data();
    void clickMadeBeforeTheList();
    void scriptOpenedAtTheConnection_data();
    void scriptOpenedAtTheConnection();

private:
    QString write(const QString& name, const QByteArray& text);

    QTemporaryDir m_home;
    QTemporaryDir m_scripts;
};

void tst_TarsilScriptList::initTestCase()
{
    QVERIFY(m_home.isValid() && m_scripts.isValid());
    QVERIFY(TestProgramFolders::useFoldersIn(m_home.path()));
}

void tst_TarsilScriptList::cleanup()
{
    FtdiBackend::setInstance(FtdiBackendPtr());
}

QString tst_TarsilScriptList::write(const QString& name, const QByteArray& text)
{
    return writeScript(m_scripts, name, text);
}

void tst_TarsilScriptList::scriptList()
{
    // Folders in the order given, files by name within each; valid scripts of the connected
    // family get a button, broken ones a disabled entry (scripts of another family none); a
    // press opens the script and offers "Main menu".
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("tarsil1"));
    QVERIFY(simulated);
    TestDialogs dialogs;
    write(QStringLiteral("one/b.kvx"), "<config><titel name=\"Bravo\"/><ui><graph/><number/></ui></config>");
    write(QStringLiteral("one/a.kvx"), "<config device=\"1\"><titel name=\"Alpha\"/></config>");
    write(QStringLiteral("one/c.kvx"), "<config><titel/></config>");
    write(QStringLiteral("one/d.kvx"), "<config device=\"2\"><titel name=\"Tarsil II only\"/></config>");
    write(QStringLiteral("one/e.txt"), "<config><titel name=\"not a script file\"/></config>");
    write(QStringLiteral("one/f.kvx"), "<config><titel name=\"Faulty\"/>\n<sampling SamplePeriod=\"3ms\"/>\n"
                                       "<ui><graph ShowCursor1=\"&lt;b&gt;yes&lt;/b&gt;\"/></ui></config>");
    write(QStringLiteral("one/g.kvx"), "<config><titel name=\"Unfinished\"/>");
    write(QStringLiteral("one/h.kvx"),
          "<config><titel name=\"Crowded\"/><ui>" + QByteArray("<graph/>").repeated(65) + "</ui></config>");
    const QString untitled = write(QStringLiteral("two/z.kvx"), "<config/>");

    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    window.show();
    TarsilContext* context = window.context();
    context->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths,
                                     m_scripts.filePath(QStringLiteral("one")) + ";;"
                                         + m_scripts.filePath(QStringLiteral("missing")) + ";"
                                         + m_scripts.filePath(QStringLiteral("two")));
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QWidget* list = MainWindowTestSupport::scriptList(window);
    QStringList titles;
    QStringList disabled;
    for (QPushButton* button : list->findChildren<QPushButton*>()) {
        titles << button->text();
        if (!button->isEnabled())
            disabled << button->text() + QLatin1Char('|') + QTextDocumentFragment::fromHtml(button->toolTip()).toPlainText();
        else
            QVERIFY(button->toolTip().isEmpty());
    }
    QCOMPARE(titles, (QStringList{"Alpha", "Bravo", "c.kvx", "Faulty", "g.kvx", "Crowded",
                                  QFileInfo(untitled).absoluteFilePath()}));
    // The reader's messages, one a line, shown as written (no markup taken from the script).
    QCOMPARE(disabled.size(), 4);
    QCOMPARE(disabled.at(0), QStringLiteral("c.kvx|Attribute \"name\" is missing."));
    QCOMPARE(disabled.at(1),
             QStringLiteral("Faulty|Invalid enumeration. Attribute \"SamplePeriod=3ms\" should be one of: 500us, 1ms, 2ms, "
                            "5ms, 10ms, 20ms, 50ms, 100ms, 200ms, 500ms, 1s, 2s. (2)\n"
                            "Attribute \"ShowCursor1=<b>yes</b>\" is not defined correctly. Bool value is expected. (3)"));
    QVERIFY2(disabled.at(2).startsWith(QLatin1String("g.kvx|")) && disabled.at(2).endsWith(QLatin1String(")")),
             qPrintable(disabled.at(2)));
    QCOMPARE(disabled.at(3), QStringLiteral("Crowded|The script has 65 panels; a script may have at most 64."));
    QVERIFY(list->findChild<QLabel*>()->text() == QLatin1String("What do you want to do?"));
    QVERIFY(!mainMenuButton(window)->isVisibleTo(&window));

    QPushButton* bravo = list->findChildren<QPushButton*>().at(1);
    QTest::mousePress(bravo, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.mainWidget()->panels().size(), 2, TestWait::LimitMs);
    QTest::mouseRelease(bravo, Qt::LeftButton);
    QVERIFY(dialogs.messages.isEmpty());
    QVERIFY(mainMenuButton(window)->isVisibleTo(&window));
    QVERIFY(!window.mainWidget()->scriptFromCommandLine());
    QVERIFY2(mainMenuButton(window)->toolTip().contains(QLatin1String("offers the list of scripts")),
             qPrintable(mainMenuButton(window)->toolTip()));

    // "Main menu" disconnects; the reconnection brings the list back.
    mainMenuButton(window)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QVERIFY(!mainMenuButton(window)->isVisibleTo(&window));
}

void tst_TarsilScriptList::scriptListWithoutScripts()
{
    // No search path and no shipped examples: only the bold notice.
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("calma"));
    QVERIFY(simulated);
    QVERIFY(TarsilScriptExamples::folder(TarsilContext::QuorinCalma).isEmpty());
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    TarsilContext* context = window.context();
    context->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, QStringLiteral(";;"));
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QWidget* list = MainWindowTestSupport::scriptList(window);
    QVERIFY(list->findChildren<QPushButton*>().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(list->findChildren<QLabel*>().size(), 1, TestWait::LimitMs);
    QLabel* label = list->findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("No valid scripts found!"));
    QVERIFY(label->font().bold());

    // Only a broken script: the notice stays, above the script's disabled entry.
    simulated->unplug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
    write(QStringLiteral("broken/supply.kvx"), "<config><titel name=\"Half a supply\"/><ui><psucontrol");
    context->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, m_scripts.filePath(QStringLiteral("broken")));
    simulated->replug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    list = window.mainWidget()->panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(list->findChildren<QLabel*>().size(), 1, TestWait::LimitMs);
    QCOMPARE(list->findChild<QLabel*>()->text(), QStringLiteral("No valid scripts found!"));
    const QList<QPushButton*> entries = list->findChildren<QPushButton*>();
    QCOMPARE(entries.size(), 1);
    QVERIFY(!entries.first()->isEnabled());
    QCOMPARE(entries.first()->text(), QStringLiteral("supply.kvx"));
    QVERIFY(!entries.first()->toolTip().isEmpty());
    QCOMPARE(list->layout()->indexOf(list->findChild<QLabel*>()), 0);
}

void tst_TarsilScriptList::scriptListShippedExamples()
{
    // The examples folder next to the program: the connected family's folder is listed after
    // the search paths, once, even when a search path names it too.
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/examples");
    QVERIFY2(!QFileInfo::exists(root), qPrintable(root));
    struct Remove
    {
        QString path;
        ~Remove() { QDir(path).removeRecursively(); }
    } remove{root};
    QVERIFY(QDir().mkpath(root + QStringLiteral("/calma")) && QDir().mkpath(root + QStringLiteral("/ondo")));
    QFile::copy(QStringLiteral(TARSIL_EXAMPLES_DIR "/calma/supply.kvx"), root + QStringLiteral("/calma/supply.kvx"));
    QFile::copy(QStringLiteral(TARSIL_EXAMPLES_DIR "/ondo/supply.kvx"), root + QStringLiteral("/ondo/supply.kvx"));
    QCOMPARE(TarsilScriptExamples::folder(TarsilContext::QuorinCalma), QFileInfo(root + "/calma").canonicalFilePath());
    write(QStringLiteral("mine/own.kvx"), "<config><titel name=\"My supply\"/><ui><psucontrol/></ui></config>");

    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(QStringLiteral("calma"));
    QVERIFY(simulated);
    TarsilMainWindow window(QStringList{QStringLiteral("Tarsil")});
    pollNow(window);
    TarsilContext* context = window.context();
    context->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths,
                                     m_scripts.filePath(QStringLiteral("mine")) + ";%AppPath%/examples/calma");
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    QStringList titles;
    for (QPushButton* button : window.mainWidget()->panels().first()->findChildren<QPushButton*>())
        titles << button->text();
    QCOMPARE(titles, (QStringList{"My supply", "Calma: power supply"}));

    // Without the search path naming it, the examples folder still comes last.
    simulated->unplug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(!context->connectionState.isConnected(), ConnectLimitMs);
    context->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, m_scripts.filePath(QStringLiteral("mine")));
    simulated->replug();
    pollNow(window);
    QTRY_VERIFY_WITH_TIMEOUT(context->connectionState.isConnected(), ConnectLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(window), TestWait::LimitMs);
    titles.clear();
    for (QPushButton* button : window.mainWidget()->panels().first()->findChildren<QPushButton*>())
        titles << button->text();
    QCOMPARE(titles, (QStringList{"My supply", "Calma: power supply"}));
}

void tst_TarsilScriptList::clickMadeBeforeTheList_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("path");
    // At the program's start, or after "Main menu".
    QTest::addColumn<bool>("atStart");
    const QString examples = QStringLiteral(TARSIL_EXAMPLES_DIR);
    const QString square = examples + "/tarsil1/square-wave-on-the-digital-output.kvx";
    QTest::newRow("Tarsil I, at start") << "tarsil1" << square << true;
    QTest::newRow("Tarsil I, Main menu") << "tarsil1" << square << false;
    QTest::newRow("Tarsil II, at start") << "tarsil2" << examples + "/tarsil2/two-channels-with-a-sine-wave.kvx" << true;
    QTest::newRow("Trio, Main menu") << "trio" << examples + "/trio/three-outputs.kvx" << false;
}

void tst_TarsilScriptList::clickMadeBeforeTheList()
{
    // A click made while the instrument's settings are read (the program's start, or "Main
    // menu"), where a script's button of the list will be: it goes to what the window shows
    // then, and never opens a script. Once the list is shown, a click opens the script, which
    // records what it asks.
    QFETCH(QString, instrument);
    QFETCH(QString, path);
    QFETCH(bool, atStart);
    const QString family = QFileInfo(path).dir().dirName();
    const QString title = titleOf(path);
    std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    TestDialogs dialogs;
    std::unique_ptr<TarsilMainWindow> window = windowWithExamples(family);
    QTRY_VERIFY_WITH_TIMEOUT(scriptButton(*window, title), ConnectLimitMs);
    QPushButton* button = scriptButton(*window, title);
    QTRY_VERIFY_WITH_TIMEOUT(button->isVisible(), TestWait::LimitMs);
    const QPoint at = button->mapTo(window.get(), button->rect().center());

    if (atStart) {
        window.reset();
        simulated.reset();
        simulated = install(instrument);
        QVERIFY(simulated);
        window = windowWithExamples(family);
    } else {
        mainMenuButton(*window)->click();
    }
    QCOMPARE(window->mainWidget()->placeholderText(), QStringLiteral("Connecting..."));
    QWindow* handle = window->windowHandle();
    QVERIFY(handle);
    Sentinel sentinel;
    std::atomic<bool> posted{false};
    // At the first request of the instrument's own commands after the signature read.
    simulated->setObserver([&](FtdiSimInstrumentWithBootloader::Kind kind, quint8 command, const QByteArray&) {
        if (kind == FtdiSimInstrumentWithBootloader::Frame && command >= 0x20 && !posted.exchange(true))
            postClick(handle, at, &sentinel);
    });
    QTRY_VERIFY_WITH_TIMEOUT(sentinel.received > 0, ConnectLimitMs);
    simulated->setObserver(FtdiSimInstrumentWithBootloader::Observer());
    QTRY_VERIFY_WITH_TIMEOUT(showsScriptList(*window), ConnectLimitMs);
    QVERIFY2(!graphPanel(window->mainWidget()->panels()), "a click made before the list was shown opened a script");
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));

    // The list works once it is shown.
    QTRY_VERIFY_WITH_TIMEOUT(scriptButton(*window, title) && scriptButton(*window, title)->isVisible(),
                             TestWait::LimitMs);
    QTest::mouseClick(scriptButton(*window, title), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(graphPanel(window->mainWidget()->panels()), TestWait::LimitMs);
    checkRecording(*window, path, dialogs);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

void tst_TarsilScriptList::scriptOpenedAtTheConnection_data()
{
    QTest::addColumn<QString>("instrument");
    QTest::addColumn<QString>("path");
    const QString examples = QStringLiteral(TARSIL_EXAMPLES_DIR);
    QTest::newRow("Tarsil I") << "tarsil1" << examples + "/tarsil1/square-wave-on-the-digital-output.kvx";
    QTest::newRow("Tarsil II") << "tarsil2" << examples + "/tarsil2/two-channels-with-a-sine-wave.kvx";
    QTest::newRow("Trio") << "trio" << examples + "/trio/three-outputs.kvx";
}

void tst_TarsilScriptList::scriptOpenedAtTheConnection()
{
    // A script opened from the list the moment the list is offered (nothing else handled in
    // between), at the start and again after "Main menu": it gets its own settings, and its
    // run records what it asks, whatever the instrument held before: no reply to a read of the
    // connection comes after it.
    QFETCH(QString, instrument);
    QFETCH(QString, path);
    const QString family = QFileInfo(path).dir().dirName();
    const QString title = titleOf(path);
    const std::unique_ptr<TarsilSimulatedInstrument> simulated = install(instrument);
    QVERIFY(simulated);
    TestDialogs dialogs;
    std::unique_ptr<TarsilMainWindow> window = windowWithExamples(family);
    int opened = 0;
    ChildWatch<TarsilScriptListWidget> watch([&] {
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                QPushButton* button = scriptButton(*window, title);
                QVERIFY(button);
                button->click();
                ++opened;
            },
            Qt::QueuedConnection);
    });
    window->mainWidget()->panelArea()->widget()->installEventFilter(&watch);

    for (int round = 0; round < 2; ++round) {
        QTRY_COMPARE_WITH_TIMEOUT(opened, round + 1, ConnectLimitMs);
        QVERIFY(graphPanel(window->mainWidget()->panels()));
        checkRecording(*window, path, dialogs);
        if (QTest::currentTestFailed())
            return;
        mainMenuButton(*window)->click();
    }
    window->mainWidget()->panelArea()->widget()->removeEventFilter(&watch);
    QVERIFY2(dialogs.messages.isEmpty(), qPrintable(dialogs.messages.join('\n')));
}

QTEST_MAIN(tst_TarsilScriptList)
#include "tst_TarsilScriptList.moc"
