// The script list of the running program, on simulated instruments: the scripts of the search
// paths' folders and then of the connected family's shipped examples, broken ones listed
// disabled with the reader's messages, the notice when no script is valid, a press that opens
// a script, and "Main menu" back to the list.
#include "MainWindowTestSupport.h"
#include "TestDialogs.h"
#include "TestProgramFolders.h"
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
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <memory>

using namespace MainWindowTestSupport;

namespace {

const int ConnectLimitMs = TestWait::LimitMs;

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
    QWidget* list = window.mainWidget()->panels().first();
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
    QWidget* list = window.mainWidget()->panels().first();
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

QTEST_MAIN(tst_TarsilScriptList)
#include "tst_TarsilScriptList.moc"
