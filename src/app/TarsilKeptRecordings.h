#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

#include <QList>
#include <QString>

class QWidget;

// The recordings the graphs hold when the connection ends, and the question before one that was
// never saved goes. When the instrument goes away (an unplug, a communication error), the graph
// panels that hold a recording stay, their runs ended, until "Main menu" or the next connection;
// a connection while one of them holds a recording that was never saved leaves them in place
// until the user saves it or lets it go. Works on the list of the panels the main widget shows.
class TarsilKeptRecordings
{
public:
    // At a disconnection: keeps the graph panels that hold a recording, their runs ended (they
    // say how the instrument went), and removes the other panels; false (and nothing changed)
    // when no graph holds one. *runCutShort: one of them was recording.
    static bool keep(QList<QWidget*>* panels, TarsilGraphWidgetBase::InstrumentLoss loss, bool* runCutShort);
    // A graph panel holds a recording.
    static bool holding(const QList<QWidget*>& panels);
    // The graph panels kept from an instrument that went away.
    static QList<TarsilGraphWidgetBase*> graphs(const QList<QWidget*>& panels);
    // One of them holds a recording that was never saved (CSV or PNG).
    static bool unsaved(const QList<QWidget*>& panels);
    // The kept graphs lost their instrument by an unplug (or none is kept).
    static bool keptFromUnplug(const QList<QWidget*>& panels);
    // True when no graph (kept or not) holds a recording that was never saved, or the user
    // agrees to leave it unsaved ("Recording not saved", asked modally).
    static bool letGo(QWidget* parent, const QList<QWidget*>& panels);
    // The notice above the kept graphs: the instrument is connected again and waits for
    // "Main menu". It says whether the recordings below were saved, also once they are.
    static QWidget* notice(const QList<QWidget*>& panels);
};
