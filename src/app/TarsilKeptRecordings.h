#pragma once

#include <QList>

class QWidget;
class TarsilGraphWidgetBase;

// The recordings kept after an unplug: when the instrument goes away, the graph panels that hold
// a recording stay, their runs ended, until "Main menu" or the next connection; a connection
// while one of them holds a recording that was never saved leaves them in place until the user
// saves it or lets it go. Works on the list of the panels the main widget shows.
class TarsilKeptRecordings
{
public:
    // At a disconnection: keeps the graph panels that hold a recording, their runs ended, and
    // removes the other panels; false (and nothing changed) when no graph holds one.
    // *runCutShort: one of them was recording.
    static bool keep(QList<QWidget*>* panels, bool* runCutShort);
    // A graph panel holds a recording.
    static bool holding(const QList<QWidget*>& panels);
    // The graph panels kept from an instrument that went away.
    static QList<TarsilGraphWidgetBase*> graphs(const QList<QWidget*>& panels);
    // One of them holds a recording that was never saved (CSV or PNG).
    static bool unsaved(const QList<QWidget*>& panels);
    // True when no kept recording is unsaved, or the user agrees to leave it unsaved.
    static bool letGo(QWidget* parent, const QList<QWidget*>& panels);
    // The notice above the kept graphs: the instrument is connected again and waits for
    // "Main menu".
    static QWidget* notice();
};
