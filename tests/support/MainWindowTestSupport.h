// What the tests of the main window on a simulated instrument share: the instrument put in place
// of USB, the device poll at once, scripts written for the test, the script list and the "Main
// menu" button, the graph panels and whether they run, and a count of the runs that end.
#pragma once

#include "TestDialogs.h"
#include "TestRecording.h"
#include "TestWait.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilMainWindow.h"
#include "app/TarsilScriptListWidget.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "plot/PlotDataStream.h"
#include "seam/TarsilSimulatedInstrument.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace MainWindowTestSupport {

// The simulated instrument of the setting ("<family>[,<serial>[,<major.minor>]]") in place of
// USB; null, with a warning, for a setting the seam refuses.
inline std::unique_ptr<TarsilSimulatedInstrument> install(const QString& setting)
{
    QString error;
    std::unique_ptr<TarsilSimulatedInstrument> simulated = TarsilSimulatedInstrument::install(setting, &error);
    if (!simulated)
        qWarning("%s", qPrintable(error));
    return simulated;
}

// A picture of the window for a visual check, when asked for (TARSIL_SCREENSHOT_DIR).
inline void screenshot(QWidget* window, const QString& name)
{
    const QString folder = qEnvironmentVariable("TARSIL_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QTest::qWait(500);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Looks for instruments now rather than at the window's next device poll (the first comes 2 s
// after the window was built); the connection follows a second later, as after any poll. For
// the tests that are not about when the window connects.
inline void pollNow(TarsilMainWindow& window)
{
    window.context()->connectionState.onTimeout();
}

// Writes a script (or any file) under folder; its path.
inline QString writeScript(const QTemporaryDir& folder, const QString& name, const QByteArray& text)
{
    const QString path = folder.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write a script");
    return path;
}

// The script list the panel area shows (below a notice of settings that could not be read),
// null without one.
inline TarsilScriptListWidget* scriptList(TarsilMainWindow& window)
{
    for (QWidget* panel : window.mainWidget()->panels()) {
        if (auto* list = qobject_cast<TarsilScriptListWidget*>(panel))
            return list;
    }
    return nullptr;
}

// Whether the panel area shows the script list.
inline bool showsScriptList(TarsilMainWindow& window)
{
    return scriptList(window) != nullptr;
}

// The window on a simulated instrument, its script list showing the scripts of a folder, started
// with the command-line arguments (after the program's name; "-script", PATH opens a script).
inline std::unique_ptr<TarsilMainWindow> windowWithScripts(const QString& folder,
                                                          const QStringList& arguments = QStringList())
{
    std::unique_ptr<TarsilMainWindow> window(new TarsilMainWindow(QStringList{QStringLiteral("Tarsil")} + arguments));
    window->context()->globalSettings.setValue(TarsilGlobalSettings::ScriptSearchPaths, folder);
    pollNow(*window);
    window->show();
    return window;
}

// The list's button of the script with this title, null without one.
inline QPushButton* scriptButton(TarsilMainWindow& window, const QString& title)
{
    TarsilScriptListWidget* list = scriptList(window);
    if (!list)
        return nullptr;
    for (QPushButton* button : list->findChildren<QPushButton*>()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// The title of a script file ("name" of its "titel" element).
inline QString titleOf(const QString& path)
{
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return QString();
    return document.documentElement().firstChildElement(QStringLiteral("titel")).attribute(QStringLiteral("name"));
}

// Whether the connected family's Document still waits for replies from the instrument.
inline bool documentWaits(TarsilContext& c)
{
    const TarsilRequestDispatcherBase* dispatcher = TarsilFamilies::dispatcher(c, c.deviceType);
    return dispatcher && dispatcher->isPending(TarsilFamilies::document(c, c.deviceType));
}

inline QPushButton* mainMenuButton(TarsilMainWindow& window)
{
    for (QPushButton* button : window.statusBar()->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Main menu"))
            return button;
    }
    return nullptr;
}

// The first graph panel among the panels, null without one.
inline TarsilGraphWidgetBase* graphPanel(const QList<QWidget*>& panels)
{
    for (QWidget* panel : panels) {
        if (auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel))
            return graph;
    }
    return nullptr;
}

// Whether the graph offers Stop (a run of its own is going on).
inline bool running(const TarsilGraphWidgetBase* graph)
{
    return graph->startStopPicture() == QLatin1String(":stop.png");
}

// A record of the message boxes as they were when they came up: "title: text", in order. What
// a box said is looked for here, not on the screen: a box may close by itself (a communication
// error's after 3 s) before a loaded machine's next look. With holdSelfClosing, a box that
// would close by itself (a single-shot timer of its own) stays open until it is closed, so that
// what it leaves open stays until the test acts.
class ShownBoxes : public QObject
{
public:
    ShownBoxes() { qApp->installEventFilter(this); }
    ~ShownBoxes() override { qApp->removeEventFilter(this); }

    // The titles of the boxes that came up, in order.
    QStringList titles() const
    {
        QStringList list;
        for (const QString& box : shown)
            list << box.section(QStringLiteral(": "), 0, 0);
        return list;
    }

    QStringList shown;
    bool holdSelfClosing = false;
    // Called with each box as it comes up, after it was noted.
    std::function<void(QMessageBox*)> onShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            shown << box->windowTitle() + QStringLiteral(": ") + box->text();
            if (holdSelfClosing) {
                for (QTimer* timer : box->findChildren<QTimer*>())
                    if (timer->isSingleShot())
                        timer->stop();
            }
            if (onShow)
                onShow(box);
        }
        return false;
    }
};

// The visible message box with this title, null without one.
inline QMessageBox* visibleBox(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->windowTitle() == title)
            return box;
    }
    return nullptr;
}

// Counts the runs of a data stream that end, for as long as it lives.
class RunEnds : public PlotDataStream::IStateObserver
{
public:
    explicit RunEnds(PlotDataStream* stream) : m_pStream(stream) { m_pStream->addStateObserver(this); }
    ~RunEnds() override
    {
        if (m_pStream)
            m_pStream->removeStateObserver(this);
    }
    void stateChanged(int state) override { count += state == PlotDataStream::Idle; }
    void streamDestroyed(PlotDataStream*) override { m_pStream = nullptr; }
    int count = 0;

private:
    PlotDataStream* m_pStream;
};

// Starts the opened script's run, once every reply the instrument owed has come in, and checks
// that it records what the script asks: every one of its samples, exported to CSV.
inline void checkRecording(TarsilMainWindow& window, const QString& path, TestDialogs& dialogs)
{
    const int samples = sampleCount(path);
    QVERIFY(samples > 0);
    TarsilGraphWidgetBase* graph = graphPanel(window.mainWidget()->panels());
    QVERIFY(graph);
    QTRY_VERIFY_WITH_TIMEOUT(graph->startStopButton()->isEnabled() && !documentWaits(*window.context()),
                             TestWait::LimitMs);
    RunEnds runEnds(&window.context()->dataStream);
    graph->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(runEnds.count > 0 && !running(graph), TestWait::LimitMs);
    QTemporaryDir exported;
    dialogs.fileNames << exported.filePath(QStringLiteral("run.csv"));
    graph->saveCsvButton()->click();
    const QList<QByteArray> rows = csvLines(exported.filePath(QStringLiteral("run.csv")));
    QCOMPARE(rows.size() - 1, samples);
    QVERIFY(rows.last().startsWith(QByteArray::number(samples - 1) + ", "));
}

} // namespace MainWindowTestSupport
