/*
 * Sorts a list of panel widgets by what the graphs among them report and decides from that which
 * panels stay, and what the user is asked or told. Nothing is stored here: each answer is worked
 * out anew from the list passed in and the state of its graphs. keep() comes first when an
 * instrument is lost, as it ends the graphs; graphs() then picks out those without an instrument,
 * and unsaved(), keptFromUnplug() and notice() build on that choice. holding() and letGo() look at
 * graphs with an instrument too.
 */
#include "app/TarsilKeptRecordings.h"

#include "ui/UIDialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>

namespace {

const char* const NotSavedNotice =
    "The instrument is connected again. The recording below was not saved: save it with the graph's CSV or PNG "
    "button, then press \"Main menu\" to go on with the instrument.";
const char* const SavedNotice =
    "The instrument is connected again. The recording below was saved: press \"Main menu\" to go on with the "
    "instrument.";

// The graphs among the panels that hold a recording never saved, kept or not.
QList<TarsilGraphWidgetBase*> unsavedGraphs(const QList<QWidget*>& panels)
{
    QList<TarsilGraphWidgetBase*> unsaved;
    for (QWidget* panel : panels) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->hasRecording() && !graph->recordingExported())
            unsaved.append(graph);
    }
    return unsaved;
}

} // namespace

bool TarsilKeptRecordings::keep(QList<QWidget*>* panels, TarsilGraphWidgetBase::InstrumentLoss loss,
                                bool* runCutShort)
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
        // Hidden at once because deleteLater() destroys the panel only when control is back in the
        // event loop; until then it would stay on screen.
        panel->hide();
        panel->deleteLater();
    }
    *panels = kept;
    // A graph kept from an earlier end goes on saying how its recording ended.
    for (QWidget* panel : qAsConst(kept)) {
        auto* graph = static_cast<TarsilGraphWidgetBase*>(panel);
        // With one graph kept earlier, one idle and one recording, the first is skipped and keeps
        // its old loss, and the third sets the flag. Kept graphs can therefore differ in their
        // loss.
        if (!graph->isWithoutInstrument() && graph->endWithoutInstrument(loss))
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
        // graphs() chooses by the lost instrument alone, so whether a recording is held is tested
        // here.
        if (graph->hasRecording() && !graph->recordingExported())
            return true;
    }
    return false;
}

bool TarsilKeptRecordings::keptFromUnplug(const QList<QWidget*>& panels)
{
    // One graph with another loss is enough for false, even beside unplugged ones; an empty choice
    // gives true.
    for (TarsilGraphWidgetBase* graph : graphs(panels)) {
        if (graph->instrumentLoss() != TarsilGraphWidgetBase::Unplugged)
            return false;
    }
    return true;
}

bool TarsilKeptRecordings::letGo(QWidget* parent, const QList<QWidget*>& panels)
{
    // Not unsaved(), which would miss a recording just made with the instrument still connected.
    const QList<TarsilGraphWidgetBase*> unsaved = unsavedGraphs(panels);
    if (unsaved.isEmpty())
        return true;
    QString text;
    if (unsaved.size() > 1) {
        // Several recordings may have ended differently, so this text gives only their number.
        text = QStringLiteral("%1 graphs hold recordings that were not saved (CSV or PNG).\nLeave them without saving?")
                   .arg(unsaved.size());
    } else if (!unsaved.first()->isWithoutInstrument()) {
        text = QStringLiteral("The graph holds a recording that was not saved (CSV or PNG).\nLeave it without saving?");
    } else if (unsaved.first()->instrumentLoss() == TarsilGraphWidgetBase::Unplugged) {
        text = QStringLiteral("The graph holds the recording of the disconnected instrument, which was not saved (CSV "
                              "or PNG).\nLeave it without saving?");
    } else {
        text = QStringLiteral("The graph holds the recording made until the communication error, which was not saved "
                              "(CSV or PNG).\nLeave it without saving?");
    }
    // Only Yes lets the recordings go; any other result keeps them.
    return UIDialogs::question(parent, QStringLiteral("Recording not saved"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No)
           == QMessageBox::Yes;
}

QWidget* TarsilKeptRecordings::notice(const QList<QWidget*>& panels)
{
    // Created without a parent, so the caller has to take ownership of the label.
    auto* notice = new QLabel(QString::fromLatin1(unsaved(panels) ? NotSavedNotice : SavedNotice));
    notice->setWordWrap(true);
    // A graph may be deleted while the notice lives; its QPointer then turns null and is passed
    // over below.
    QList<QPointer<TarsilGraphWidgetBase>> kept;
    for (TarsilGraphWidgetBase* graph : graphs(panels))
        kept.append(graph);
    // Once every kept recording is saved, the notice says so.
    for (TarsilGraphWidgetBase* graph : graphs(panels)) {
        // The notice is the connection's context object, so the lambda cannot run after the label
        // is destroyed.
        QObject::connect(graph, &TarsilGraphWidgetBase::recordingSaved, notice, [notice, kept] {
            QList<QWidget*> still;
            for (const QPointer<TarsilGraphWidgetBase>& graph : kept) {
                if (graph)
                    still.append(graph.data());
            }
            // With two unsaved graphs the first save changes nothing and the second switches the
            // text. This needs recordingExported() to be true already when recordingSaved is
            // emitted.
            if (!unsaved(still))
                notice->setText(QString::fromLatin1(SavedNotice));
        });
    }
    return notice;
}
