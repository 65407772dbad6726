// What has to happen before an instrument's next run starts, kept with the family's request
// dispatcher: the panels that start runs (graph and number panels) and switch a supply's output
// on run it first. The program uses it to read a calibration again that could not be read when
// a script was opened, so that the run is not converted with nominal values.
//
// A preparation runs in the GUI thread and never waits there: it is handed a done callback,
// which it calls once it has finished, at once or from a later event (a reply, a time-out).
// Whoever asked for it goes on in its own callback then. One preparation runs at a time per
// dispatcher: a prepare while one runs does not start it again but waits for the running one
// and goes on when that one ends. A preparation replaced or removed while it runs still ends
// for those who wait for it. It ends with the dispatcher: a preparation whose dispatcher is
// gone calls nobody back.
#pragma once

#include <QString>

#include <functional>

class QObject;

class TarsilRunPreparation
{
public:
    typedef std::function<void()> Done;
    typedef std::function<void(Done done)> Preparation;

    // Puts the preparation in place of the one before; an empty one (nullptr) removes it.
    // status: what a run waits for while the preparation runs, for the panel that started it
    // to say.
    static void set(QObject* dispatcher, const Preparation& preparation, const QString& status = QString());
    // What a run waits for while the preparation runs, or will wait for when it starts: the
    // status of the running one, else of the one in place; empty when nothing is prepared.
    static QString status(QObject* dispatcher);
    // Whether a preparation of the dispatcher is running.
    static bool isRunning(QObject* dispatcher);
    // Runs the preparation, if there is one, and calls then once it is done: at once when there
    // is none (or no dispatcher), or when it finishes at once. While a preparation runs, then
    // waits for it (the preparation is not started again). then is not called when context
    // (if given) has been destroyed meanwhile, nor when the dispatcher was.
    static void prepare(QObject* dispatcher, QObject* context, const std::function<void()>& then);
    // Removes every preparation of the dispatcher, the running one too, with those who wait for
    // it: nobody is called back (the window has closed).
    static void drop(QObject* dispatcher);
};
