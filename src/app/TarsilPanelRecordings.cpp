/*
 * Sorts the panels shown by whether they hold a recording, whether it is unsaved and whether their
 * instrument is gone, and acts on the result. Nothing is stored here: each call asks the panels
 * afresh through TarsilIRecordingPanel, so the answers follow their present state. At a
 * disconnection keep shortens the caller's list and ends the recordings that remain; the kept
 * panels can then be asked how the instrument was lost. The question and the notice both rest on
 * unsaved, which narrows down what holding finds.
 */
#include "app/TarsilPanelRecordings.h"

#include "ui/UIDialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

const char* const NotSavedNotice =
    "The instrument is connected again. The recording below was not saved: save it with the graph's CSV or PNG "
    "button, then press \"Main menu\" to go on with the instrument.";
const char* const SavedNotice =
    "The instrument is connected again. The recording below was saved: press \"Main menu\" to go on with the "
    "instrument.";

// The panels kept from an instrument that went away.
QList<TarsilIRecordingPanel*> kept(const QList<QWidget*>& panels)
{
    QList<TarsilIRecordingPanel*> kept;
    for (QWidget* panel : panels) {
        TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
        // Goes by the lost instrument, not by hasRecording: a panel still recording from a
        // connected instrument is not counted.
        if (recording && recording->isWithoutInstrument())
            kept.append(recording);
    }
    return kept;
}

} // namespace

QList<TarsilIRecordingPanel*> TarsilPanelRecordings::holding(const QList<QWidget*>& panels)
{
    QList<TarsilIRecordingPanel*> holding;
    for (QWidget* panel : panels) {
        TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
        if (recording && recording->hasRecording())
            holding.append(recording);
    }
    return holding;
}

QList<TarsilIRecordingPanel*> TarsilPanelRecordings::unsaved(const QList<QWidget*>& panels)
{
    QList<TarsilIRecordingPanel*> unsaved;
    for (TarsilIRecordingPanel* recording : holding(panels)) {
        if (recording->recordingUnsaved())
            unsaved.append(recording);
    }
    return unsaved;
}

bool TarsilPanelRecordings::keep(QList<QWidget*>* panels, InstrumentLoss loss, bool* runCutShort)
{
    *runCutShort = false;
    // The survivors are gathered before any panel is touched, so the early return below leaves the
    // caller's list as it was.
    QList<QWidget*> kept;
    for (QWidget* panel : qAsConst(*panels)) {
        TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
        if (recording && recording->hasRecording())
            kept.append(panel);
    }
    if (kept.isEmpty())
        return false;
    // The other panels set or show what only the instrument has.
    for (QWidget* panel : qAsConst(*panels)) {
        if (kept.contains(panel))
            continue;
        panel->hide();
        // Deletion waits for the event loop, so the panel is hidden at once; replacing the list
        // below drops the pointer before it dangles.
        panel->deleteLater();
    }
    *panels = kept;
    // A panel kept from an earlier end goes on saying how its recording ended.
    for (QWidget* panel : qAsConst(kept)) {
        TarsilIRecordingPanel* recording = TarsilIRecordingPanel::of(panel);
        // The order of the test matters: a panel that already lost its instrument is not ended
        // again and cannot set runCutShort.
        if (!recording->isWithoutInstrument() && recording->endWithoutInstrument(loss))
            *runCutShort = true;
    }
    return true;
}

bool TarsilPanelRecordings::keptFromUnplug(const QList<QWidget*>& panels)
{
    for (TarsilIRecordingPanel* recording : kept(panels)) {
        if (recording->instrumentLoss() != TarsilIRecordingPanel::Unplugged)
            return false;
    }
    return true;
}

bool TarsilPanelRecordings::letGo(QWidget* parent, const QList<QWidget*>& panels)
{
    // The qualified name is needed: the local list of the same name already hides the function in
    // its own initializer.
    const QList<TarsilIRecordingPanel*> unsaved = TarsilPanelRecordings::unsaved(panels);
    if (unsaved.isEmpty())
        return true;
    QString text;
    // The count is tested first, so two unsaved graphs, one kept and one live, get the general
    // text. For a single one, instrumentLoss is asked only after isWithoutInstrument.
    if (unsaved.size() > 1) {
        text = QStringLiteral("%1 graphs hold recordings that were not saved (CSV or PNG).\nLeave them without saving?")
                   .arg(unsaved.size());
    } else if (!unsaved.first()->isWithoutInstrument()) {
        text = QStringLiteral("The graph holds a recording that was not saved (CSV or PNG).\nLeave it without saving?");
    } else if (unsaved.first()->instrumentLoss() == TarsilIRecordingPanel::Unplugged) {
        text = QStringLiteral("The graph holds the recording of the disconnected instrument, which was not saved (CSV "
                              "or PNG).\nLeave it without saving?");
    } else {
        text = QStringLiteral("The graph holds the recording made until the communication error, which was not saved "
                              "(CSV or PNG).\nLeave it without saving?");
    }
    return UIDialogs::question(parent, QStringLiteral("Recording not saved"), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No)
           == QMessageBox::Yes;
}

QWidget* TarsilPanelRecordings::notice(const QList<QWidget*>& panels)
{
    auto* notice = new QLabel(QString::fromLatin1(unsaved(panels).isEmpty() ? SavedNotice : NotSavedNotice));
    notice->setWordWrap(true);
    // Once every recording below is saved, the notice says so.
    QList<QPointer<QWidget>> below;
    for (QWidget* panel : panels) {
        if (TarsilIRecordingPanel::of(panel))
            below.append(panel);
    }
    for (const QPointer<QWidget>& panel : qAsConst(below)) {
        // Each save checks all the panels again: with two unsaved, the first save leaves the text
        // alone and the second changes it. A panel deleted meanwhile reads as null and no longer
        // counts.
        TarsilIRecordingPanel::of(panel.data())->whenSaved(notice, [notice, below] {
            QList<QWidget*> still;
            for (const QPointer<QWidget>& panel : below) {
                if (panel)
                    still.append(panel.data());
            }
            if (unsaved(still).isEmpty())
                notice->setText(QString::fromLatin1(SavedNotice));
        });
    }
    return notice;
}
