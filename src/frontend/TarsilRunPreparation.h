// What has to happen before an instrument's next run starts, kept with the family's request
// dispatcher: the panels that start runs (graph and number panels) and switch a supply's output
// on run it first. The program uses it to read a calibration again that could not be read when
// a script was opened, so that the run is not converted with nominal values. A preparation
// runs in the GUI thread and may let events other than the user's run while it waits; one that
// is running already is not started again from within. It ends with the dispatcher.
#pragma once

#include <QString>

#include <functional>

class QObject;

class TarsilRunPreparation
{
public:
    // Puts the preparation in place of the one before; an empty one removes it. status: what a
    // run waits for while the preparation runs, for the panel that started it to say.
    static void set(QObject* dispatcher, const std::function<void()>& preparation,
                    const QString& status = QString());
    // What the next run will wait for before it starts; empty when nothing is prepared.
    static QString status(QObject* dispatcher);
    // Runs the preparation, if there is one; nothing without a dispatcher.
    static void prepare(QObject* dispatcher);
};
