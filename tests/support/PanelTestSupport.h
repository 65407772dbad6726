// What the tests of the graph, number and control panels share: finding a panel's form rows and
// boxes, its combo boxes' items, graph settings with every box shown, script elements from text,
// the kinds of a script's panels, the command bytes of recorded requests, a Document with a recording dispatcher and a data
// stream, and a whole run from the start button exported to CSV and PNG through the buttons.
#pragma once

#include "TestDialogs.h"

#include "app/TarsilScriptFile.h"
#include "controls/TarsilPSUWidgetSettings.h"
#include "controls/TarsilPWMWidgetSettings.h"
#include "controls/TarsilSignalGeneratorWidgetSettings.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilNumberWidgetSettings.h"
#include "plot/Plot.h"
#include "plot/PlotDataStream.h"

#include <QComboBox>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <boost/make_shared.hpp>

namespace PanelTestSupport {

// The fields of the panel's form rows whose label reads label, in the order the rows were built.
inline QList<QWidget*> fields(QWidget* panel, const QString& label)
{
    QList<QWidget*> result;
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            auto* l = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            if (l && fieldItem && l->text() == label)
                result << fieldItem->widget();
        }
    }
    return result;
}

// The first such field, or null.
inline QWidget* field(QWidget* panel, const QString& label)
{
    return fields(panel, label).value(0);
}

// Every form row whose field is a combo box: its label and the box, in the order built.
inline QList<QPair<QString, QComboBox*>> combos(QWidget* panel)
{
    QList<QPair<QString, QComboBox*>> found;
    for (QFormLayout* form : panel->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            auto* l = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            auto* c = fieldItem ? qobject_cast<QComboBox*>(fieldItem->widget()) : nullptr;
            if (l && c)
                found << qMakePair(l->text(), c);
        }
    }
    return found;
}

// The first combo box in a row labelled label, or null.
inline QComboBox* combo(QWidget* panel, const QString& label)
{
    for (const auto& entry : combos(panel)) {
        if (entry.first == label)
            return entry.second;
    }
    return nullptr;
}

// A combo box's items as "text=data".
inline QStringList items(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << QStringLiteral("%1=%2").arg(box->itemText(i), box->itemData(i).toString());
    return texts;
}

inline QGroupBox* box(QWidget* panel, const QString& title)
{
    for (QGroupBox* b : panel->findChildren<QGroupBox*>()) {
        if (b->title() == title)
            return b;
    }
    return nullptr;
}

// Graph panel settings that show every box, for the sources given.
inline TarsilGraphWidgetSettings allBoxes(int sources)
{
    typedef TarsilGraphWidgetSettings G;
    G settings;
    for (int id = G::ShowCursor1; id <= G::IncrementalUpdate; ++id)
        settings.setValue(id, true);
    settings.setValue(G::SampleSources, sources);
    return settings;
}

// The root element of a script fragment (kept alive until the next call).
inline QDomElement element(const QString& xml)
{
    static QDomDocument document;
    document.setContent(xml);
    return document.documentElement();
}

// The kinds of a script's panels, in the order read, by their element names ("graph",
// "number", "signalgenerator", "pwmcontrol", "psucontrol"; "?" for another).
inline QStringList panelKinds(const TarsilScriptFile& script)
{
    QStringList kinds;
    for (const TarsilIWidgetSettingsPtr& settings : script.getWidgetSettings()) {
        TarsilIWidgetSettings* p = settings.get();
        kinds << (dynamic_cast<TarsilGraphWidgetSettings*>(p)             ? "graph"
                  : dynamic_cast<TarsilNumberWidgetSettings*>(p)          ? "number"
                  : dynamic_cast<TarsilSignalGeneratorWidgetSettings*>(p) ? "signalgenerator"
                  : dynamic_cast<TarsilPWMWidgetSettings*>(p)             ? "pwmcontrol"
                  : dynamic_cast<TarsilPSUWidgetSettings*>(p)             ? "psucontrol"
                                                                          : "?");
    }
    return kinds;
}

// The command bytes of recorded request lines.
inline QStringList commands(const QStringList& sent)
{
    QStringList result;
    for (const QString& line : sent)
        result << line.section(QLatin1Char(' '), 0, 0);
    return result;
}

// A Document with a recording dispatcher (of either front-end test support) and a data stream
// on that dispatcher: what a panel needs without an instrument.
template <class Document, class RecordingDispatcher>
struct RecordedStream
{
    RecordedStream() : dispatcher(boost::make_shared<RecordingDispatcher>())
    {
        dispatcher->setDocument(&document);
        stream.setDispatcher(dispatcher);
    }

    Document document;
    boost::shared_ptr<RecordingDispatcher> dispatcher;
    PlotDataStream stream;
};

// Shows the graph panel and presses its start button.
inline void startFromButton(TarsilGraphWidgetBase* panel)
{
    panel->resize(900, 600);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    QVERIFY(panel->startStopButton()->isEnabled());
    QTest::mouseClick(panel->startStopButton(), Qt::LeftButton);
}

// Presses the CSV and PNG buttons of a stopped graph panel, answering the file questions with
// csvAnswer and "run" in dir, and checks that no message came (since dialogs was installed) and
// the files: csvFile (as the panel names it) with a line at least per expected sample, and
// run.png.
inline void exportFromButtons(TarsilGraphWidgetBase* panel, TestDialogs& dialogs, const QTemporaryDir& dir,
                              const QString& csvAnswer, const QString& csvFile, int expectedSamples)
{
    dialogs.fileNames << dir.filePath(csvAnswer) << dir.filePath(QStringLiteral("run"));
    QTest::mouseClick(panel->saveCsvButton(), Qt::LeftButton);
    QTest::mouseClick(panel->savePngButton(), Qt::LeftButton);
    QVERIFY(dialogs.messages.isEmpty());
    QFile csv(dir.filePath(csvFile));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= expectedSamples, qPrintable(QString::number(lines.size())));
    QImage png(dir.filePath(QStringLiteral("run.png")));
    QVERIFY(!png.isNull());
    QVERIFY(png.width() > 100);
}

} // namespace PanelTestSupport
