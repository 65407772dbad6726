#include "app/TarsilKeptRecordings.h"

#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "ui/UIDialogs.h"

#include <QLabel>
#include <QMessageBox>

bool TarsilKeptRecordings::keep(QList<QWidget*>* panels, bool* runCutShort)
{
    *runCutShort = false;
    QList<QWidget*> kept;
    for (QWidget* panel : qAsConst(*panels)) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->hasRecording())
            kept.append(graph);
    }
    if (kept.isEmpty())
        return false;
    // The other panels set or show what only the instrument has.
    for (QWidget* panel : qAsConst(*panels)) {
        if (kept.contains(panel))
            continue;
        panel->hide();
        panel->deleteLater();
    }
    *panels = kept;
    for (QWidget* panel : qAsConst(kept)) {
        auto* graph = static_cast<TarsilGraphWidgetBase*>(panel);
        if (!graph->isWithoutInstrument() && graph->endWithoutInstrument())
            *runCutShort = true;
    }
    return true;
}

bool TarsilKeptRecordings::holding(const QList<QWidget*>& panels)
{
    for (QWidget* panel : panels) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->hasRecording())
            return true;
    }
    return false;
}

QList<TarsilGraphWidgetBase*> TarsilKeptRecordings::graphs(const QList<QWidget*>& panels)
{
    QList<TarsilGraphWidgetBase*> graphs;
    for (QWidget* panel : panels) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->isWithoutInstrument())
            graphs.append(graph);
    }
    return graphs;
}

bool TarsilKeptRecordings::unsaved(const QList<QWidget*>& panels)
{
    for (TarsilGraphWidgetBase* graph : graphs(panels)) {
        if (graph->hasRecording() && !graph->recordingExported())
            return true;
    }
    return false;
}

bool TarsilKeptRecordings::letGo(QWidget* parent, const QList<QWidget*>& panels)
{
    if (!unsaved(panels))
        return true;
    return UIDialogs::question(parent, QStringLiteral("Recording not saved"),
                               QStringLiteral("The graph holds the recording of the disconnected instrument, which "
                                              "was not saved (CSV or PNG).\nLeave it without saving?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QWidget* TarsilKeptRecordings::notice()
{
    auto* notice = new QLabel(QStringLiteral(
        "The instrument is connected again. The recording below was not saved: save it with the graph's CSV or PNG "
        "button, then press \"Main menu\" to go on with the instrument."));
    notice->setWordWrap(true);
    return notice;
}
