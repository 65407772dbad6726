#pragma once

#include "app/TarsilConnectionTransitions.h"
#include "app/TarsilErrorBox.h"
#include "app/TarsilUnplugWatch.h"
#include "device/DeviceICommRequest.h"
#include "device/DeviceResult.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>

#include <memory>

class QWidget;
class TarsilConnectionLink;
class TarsilConnectionView;
class TarsilRequestDispatcherBase;
class TarsilScriptFile;
class TarsilSettingsRead;
class TarsilSignatureRead;
struct TarsilContext;

// The one owner of the connection's state, from an instrument plugged in to the program's end.
// Every event that concerns the connection comes in here (the device list changed, the time to
// connect came, the attempt ended, the connection was made or ended, the signature was read,
// the reads ended, a communication error, its box closed, the run's stop written as the
// connection ends, a script chosen from the list, "Main menu", the close, the update question at
// the close answered, the close commands answered or their time up). The sequence looks up the facts the event needs, asks
// TarsilConnectionTransitions (the table, a pure function) for the next status, and carries it
// out: it releases what the state left owned (a timer, the attempt, a read), runs the step's
// actions, acquires what the new state owns and runs its entry actions, and tells the view
// (TarsilConnectionView) what to show. Events that come while one is taken wait their turn, so
// that each is taken whole in the status it found. Nothing here waits: a box opens without
// holding the window, and every wait is for the event that ends it.
//
// Each connection gets a link of its own (TarsilConnectionLink) as the driver's error receiver,
// so that an error of an earlier connection never acts on this one.
class TarsilConnectionSequence : public QObject, public TarsilConnectionTransitions
{
    Q_OBJECT

public:
    // view: what the sequence shows; boxParent: the parent of its boxes; scriptArgument: the
    // script of "-script", empty without one.
    TarsilConnectionSequence(TarsilContext* context, TarsilConnectionView* view, QWidget* boxParent,
                             const QString& scriptArgument);
    ~TarsilConnectionSequence() override;

    const Status& status() const { return m_status; }
    State state() const { return m_status.state; }
    Shown shown() const { return m_status.shown; }
    // What the placeholder and the status bar say of the state.
    QString text() const { return TarsilConnectionTransitions::text(m_status); }
    bool isReady() const { return TarsilConnectionTransitions::isReady(m_status.state); }
    // Once the reads ended: what a user calls the settings that could not be read.
    QStringList unreadSettings() const { return m_status.unread; }
    // The connected instrument's calibration was read at this connection (also true for a
    // family that keeps none).
    bool calibrationKnown() const { return m_status.calibrationKnown; }
    // True when the script named by "-script" was opened at the last connection that opens
    // scripts.
    bool scriptFromCommandLine() const { return m_status.scriptFromCommandLine; }
    // Counts the connections made.
    int connectionNumber() const { return m_status.connection; }
    // The receiver of the current connection's communication errors (the driver's error
    // receiver); null while nothing is connected.
    QObject* errorReceiver() const;

    // "Main menu", once the user has let go of a recording that was never saved.
    void mainMenu();
    // A script chosen from the list.
    void chooseScript(const QString& path);
    // The window closes: nothing is connected any more, a supply's safe state is sent, and
    // closed() follows once it is answered (or timed out, or the instrument went away) and the
    // update question is answered.
    void close();
    // The update question of the close was answered (or there was none).
    void updateQuestionAnswered();
    // The window asks the user a question that waits for its answer ("Recording not saved"),
    // open true, and it is over (its answer carried out: "Main menu" or the close taken), open
    // false. An unplug meanwhile opens no box over the question: its box comes once the question
    // is over, saying what is true then (whether a recording is kept), unless the close has
    // taken over or a box of later news came meanwhile.
    void questionOpen(bool open);

signals:
    void stateChanged();
    // The close is over: the program may end.
    void closed();

protected:
    // The DeviceRequestEvent of the run's stop as the connection ends: it was written.
    void customEvent(QEvent* event) override;

private:
    friend class TarsilConnectionLink;

    // Takes the event now, or after the one being taken.
    void post(const Event& event);
    // Looks up the facts the event needs, moves the status on and carries out the step.
    void take(Event event);
    void lookUp(Event& event);
    void carryOut(const Step& step);
    void acquire(Resource resource);
    void release(Resource resource);
    void run(Action action);

    void startAttempt();
    void installFamily();
    void endConnection();
    void offer();
    void endActivity();
    void sendSafeState();
    // The instrument runs or streams: a run of the window's, or a stream it never asked for.
    bool instrumentStreams() const;
    // StopRun: the stop of the run or stream under way goes out, next after the request under
    // way (m_pStop until it was written).
    void stopRun();
    // Reads the script at path for the connected family: null with the "Script" box's text in
    // *error when it does not open.
    std::unique_ptr<TarsilScriptFile> readScript(const QString& path, QString* error);

    TarsilContext* m_pContext;
    TarsilConnectionView* m_pView;
    QWidget* m_pBoxParent;
    QString m_scriptArgument;
    Status m_status;
    QQueue<Event> m_events;
    bool m_taking = false;

    QTimer m_connectDelay;
    QString m_attemptSerial;
    TarsilSignatureRead* m_pSignature;
    TarsilSettingsRead* m_pRead;
    TarsilUnplugWatch m_unplug;
    TarsilErrorBox* m_pErrorBox;
    // The current connection's link, and the event being taken's script and box text.
    TarsilConnectionLink* m_pLink = nullptr;
    std::unique_ptr<TarsilScriptFile> m_pPendingScript;
    std::unique_ptr<TarsilScriptFile> m_pChosenScript;
    QString m_scriptBoxText;
    bool m_runCutShort = false;
    // The disconnection being taken came of an unplug.
    bool m_endedByUnplug = false;
    // The window's question is open; an unplug came meanwhile, its box not shown yet.
    bool m_questionOpen = false;
    bool m_unplugToSay = false;

    // The run's stop posted as the connection ends, until it was written; and the bounded wait
    // for its write.
    DeviceICommRequestPtr m_pStop;
    QTimer m_stopCeiling;
    // A run or stream was going when the close began.
    bool m_runGoingAtClose = false;

    QPointer<TarsilRequestDispatcherBase> m_pCloseDispatcher;
    // The close's backstop ("closeCeiling").
    QTimer* m_pCloseCeiling;
};
