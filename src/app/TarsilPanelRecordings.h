#pragma once

#include "frontend/panels/TarsilIRecordingPanel.h"

#include <QList>

class QWidget;

// The recordings the panels hold (a graph panel's run, a Tarsil Mod board's recording graph:
// every TarsilIRecordingPanel), on the list of the panels the main widget shows: which of them
// stay when the instrument goes away, the question before one never saved goes, and the notice
// above the kept ones. When the instrument goes away without the user choosing it (an unplug, a
// communication error), the panels that hold a recording stay, their recordings ended, until
// "Main menu" or the next connection; a connection while one of them holds a recording never
// saved leaves them in place until the user saves it or lets it go. A recording is unsaved by
// TarsilIRecordingPanel::recordingUnsaved, the one test that the question, the notice and the
// connection's wait go by, for a recording kept or just made.
class TarsilPanelRecordings
{
public:
    typedef TarsilIRecordingPanel::InstrumentLoss InstrumentLoss;

    // The panels that hold a recording.
    static QList<TarsilIRecordingPanel*> holding(const QList<QWidget*>& panels);
    // The panels that hold a recording never saved, kept or just made.
    static QList<TarsilIRecordingPanel*> unsaved(const QList<QWidget*>& panels);
    // At a disconnection: keeps the panels that hold a recording, their recordings ended (they
    // say how the instrument went), and removes the other panels; false (and nothing changed)
    // when none holds one. *runCutShort: one of them was recording.
    static bool keep(QList<QWidget*>* panels, InstrumentLoss loss, bool* runCutShort);
    // The kept panels lost their instrument by an unplug (or none is kept).
    static bool keptFromUnplug(const QList<QWidget*>& panels);
    // True when no panel (kept or not) holds a recording never saved, or the user agrees to
    // leave it unsaved ("Recording not saved", asked modally).
    static bool letGo(QWidget* parent, const QList<QWidget*>& panels);
    // The notice above the kept panels: the instrument is connected again and waits for
    // "Main menu". It says whether the recordings below were saved, also once they are.
    static QWidget* notice(const QList<QWidget*>& panels);
};
