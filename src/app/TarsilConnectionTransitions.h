#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The connection's states and what moves them on, as data: next() is a pure function of the
// status (the state and what the state knows) and an event (with the facts the sequence looked
// up when it took it). TarsilConnectionSequence carries out what it returns: it releases what
// the state left owned, runs the step's actions, acquires what the new state owns and runs its
// entry actions. Nothing here touches a widget, a timer or the instrument, so the whole table is
// tested without a bus.
//
// What each state owns (acquired on entry, released on exit) and does on entry:
//
//   NoInstrument         -
//   PluggedIn            ConnectDelay (connect a second later)
//   Connecting           Attempt (open it and check its firmware)
//   Identifying          SignatureRead
//   ReadingSettings      SettingsRead (every setting, 30 s)
//   ReadingCalibration   CalibrationRead (what a "-script" script does not set, 5 s)
//   ReadingBoard         BoardRead (a Tarsil Mod's extension board, 5 s)
//   WaitingForRecording  SettingsRead; entry: HoldRecordings (a kept recording was never saved)
//   HeldForRecording     - (read; what it offers waits for "Main menu")
//   Ready                entry: Offer (the list, the "-script" script or the Tarsil Mod's panel)
//   Refused              entry: ShowRefusal
//   Failed               entry: StopRun, ShowError (a communication error: the run's stop goes
//                        on the failed link at once; its box's close disconnects)
//   Stopping             StopWrite (the run's stop is written before the link closes; at most the
//                        driver's reply time-out, for the request under way, and 2 s for the write)
//   Leaving              entry: Disconnect ("Main menu", chosen by the user; or the error box closed)
//   Closing              CloseCeiling; entry: EndActivity, SendSafeState (a supply's safe state, a
//                        Tarsil Mod's stop, a Tarsil I's or II's stop of the run that was going)
//   Closed               entry: EmitClosed
//
// The transitions. "arm" is PluggedIn when an instrument is plugged in, else NoInstrument.
// "connected" is Identifying, ReadingSettings, ReadingCalibration, ReadingBoard,
// WaitingForRecording, HeldForRecording, Ready, Refused for want of a signature, and Failed.
// "leaving" is Stopping and Leaving: the program ends the connection itself, which is no unplug.
// StopRun posts the stop of the run or stream under way (none without one, or for a family without
// a stop) to go next, after the request under way (what was still queued is dropped); StopWritten
// comes once it was written (or failed), at once when none went, or at StopWrite's ceiling, which
// covers the reply wait of the request under way. Its reply is never waited for. A link that fails
// while the stop waits in its queue still writes it, once, as it writes the close's commands
// (SendSafeState) that wait there. What streams is the window's run, or a stream the instrument
// began without it.
// Before the table: nothing moves once Closed, and an event of an earlier connection (its reads,
// its error, its box) is ignored. In Closing only the close's own events act (the rows of Closing
// below). Every pair not listed leaves the status as it is. MainMenu and Close come only once the
// user let go of every recording never saved (just made or kept; the window asks first, and "No"
// sends neither).
//
//   state                 event                 next                   actions
//   NoInstrument,         DevicesChanged        arm
//     PluggedIn
//   Refused (unconnected) DevicesChanged        arm                    (the refusal holds until the list changes)
//   PluggedIn             ConnectTime           Connecting, or NoInstrument when nothing is plugged in
//   Connecting            AttemptEnded          ok: arm; unplugged: arm + ShowUnplugged;
//                                               failed: Refused ("Error connecting")
//   Connecting            Connected             supported: Identifying + InstallFamily (a new connection);
//                                               else Refused ("Connection error") + Disconnect
//   connected, leaving    Disconnected          arm + EndConnection + KeepRecordings when a graph holds a
//                                               recording and the user did not choose the end (an unplug,
//                                               a communication error, a link that failed; not "Main menu");
//                                               the graphs say whether it was an unplug, else
//                                               ClearPanels; + ShowUnplugged when unplugged (the sequence
//                                               never takes the program's own disconnection for an unplug,
//                                               unless the driver said the instrument left meanwhile)
//   Refused (unsupported) Disconnected          Refused
//   Closing               Disconnected          the close's commands can no longer be answered
//   Identifying           SignatureRead         failed: Refused ("Connection"); else (+ ShowScriptBox when
//                                               "-script" does not open) WaitingForRecording when a kept
//                                               recording was never saved, else ReadingBoard (Tarsil Mod),
//                                               ReadingCalibration ("-script") or ReadingSettings
//   ReadingSettings,      ReadEnded             Ready (what was not read is kept)
//     ReadingCalibration,
//     ReadingBoard
//   WaitingForRecording   ReadEnded             HeldForRecording
//   connected but Failed  CommunicationError    unplugged: Disconnect (the disconnection says so);
//                                               else Failed
//   Stopping              CommunicationError    unplugged: Disconnect (met at once, as any unplug);
//                                               else Stopping (the stop outlives the failure: the
//                                               failed link writes it, StopWritten follows the write)
//   Failed                ErrorBoxClosed        Stopping (not chosen by the user; the stop went at the error)
//   Stopping              StopWritten           Leaving
//   Ready (the list)      ScriptChosen          opens: Ready (the script) + OpenChosenScript; else ShowScriptBox
//   WaitingForRecording   MainMenu              ReadingSettings (ReadingBoard) + LetGoOfRecordings
//   HeldForRecording      MainMenu              Ready + LetGoOfRecordings
//   any other state but   MainMenu              LetGoOfRecordings (the state stays: an instrument being
//     Closing, a recording                      connected, or failed, goes on)
//     shown
//   connected but Failed  MainMenu              Stopping (chosen by the user) + StopRun + ClearPanels
//   all but Closing       Close                 Closing
//   Closing               UpdateAnswered,       Closed once the update question was answered and the
//                         CloseAnswered,        close's commands were answered (CloseAnswered), can no
//                         CloseCeiling,         longer be (Disconnected) or ran out of time (CloseCeiling)
//                         Disconnected
class TarsilConnectionTransitions
{
public:
    enum State {
        NoInstrument,
        PluggedIn,
        Connecting,
        Identifying,
        ReadingSettings,
        ReadingCalibration,
        ReadingBoard,
        WaitingForRecording,
        HeldForRecording,
        Ready,
        Refused,
        Failed,
        Stopping,
        Leaving,
        Closing,
        Closed
    };
    static const int StateCount = Closed + 1;

    // What the panel area shows of the connection.
    enum Shown { Placeholder, ScriptList, Script, Board, Recordings };
    // Why an instrument was refused.
    enum Refusal { NotRefused, AttemptFailed, Unsupported, NoSignature };
    // What "Main menu" does now; it is hidden with NoMainMenu.
    enum MainMenu {
        NoMainMenu,
        LeaveRecording,     // lets go of the recording kept when the connection ended
        LeaveRecordingGoOn, // the same, and goes on with the instrument connected again
        LeaveScript         // disconnects; the reconnection offers the list (or "-script" again)
    };

    // What a state owns while it lasts: acquired when it is entered, released when it is left.
    enum Resource {
        ConnectDelay,
        Attempt,
        SignatureRead,
        SettingsRead,
        CalibrationRead,
        BoardRead,
        StopWrite,
        CloseCeiling
    };
    static const int ResourceCount = CloseCeiling + 1;

    enum Action {
        // Of transitions
        InstallFamily,     // the connected family takes over (data stream, error link, requests forgotten)
        EndConnection,     // what the connection that ended left goes (its link, its stream, its calibration)
        Disconnect,        // the connected instrument is disconnected
        StopRun,           // the stop of the run or stream under way goes out (StopWritten follows)
        KeepRecordings,    // the graphs that hold a recording stay (saying unplug or error), the other panels go
        ClearPanels,       // the panels go, the placeholder shows
        LetGoOfRecordings, // the kept recordings go
        ShowUnplugged,     // the box says the instrument was disconnected
        ShowScriptBox,     // the "Script" box (the event's text), unless one is open
        OpenChosenScript,  // the script chosen from the list opens
        // Of entering a state
        HoldRecordings,    // the notice above a kept recording: the instrument waits for "Main menu"
        Offer,             // what Ready shows (status().shown)
        ShowRefusal,       // the refusal's box
        ShowError,         // the communication error's box
        EndActivity,       // the panels' runs and waits end, nothing but the close's commands goes out
        SendSafeState,     // a supply's safe state (a Tarsil Mod's stop, a Tarsil run's stop)
        EmitClosed         // the program may end
    };
    static const int ActionCount = EmitClosed + 1;

    // What a connection's reads left unread.
    struct ReadOutcome
    {
        bool complete = true;
        bool calibrationUnread = false;
        bool settingUnread = false;
        QStringList unread;
    };

    struct Event
    {
        enum Type {
            DevicesChanged,
            ConnectTime,
            AttemptEnded,
            Connected,
            Disconnected,
            SignatureRead,
            ReadEnded,
            CommunicationError,
            ErrorBoxClosed,
            StopWritten,
            ScriptChosen,
            MainMenu,
            Close,
            UpdateAnswered,
            CloseAnswered,
            CloseCeiling
        };
        static const int TypeCount = CloseCeiling + 1;

        explicit Event(Type type = DevicesChanged) : type(type) {}

        Type type;
        // The connection the event belongs to; 0 for one that belongs to none.
        int connection = 0;
        // An instrument is plugged in (DevicesChanged, ConnectTime, AttemptEnded, Disconnected).
        bool plugged = false;
        // AttemptEnded: it ended without a failure to say (made, or stopped by the program);
        // SignatureRead: it was read; ScriptChosen: the script opens for the connected family.
        bool ok = false;
        // AttemptEnded, Disconnected, CommunicationError: the instrument went away.
        bool unplugged = false;
        // CommunicationError: the driver said the instrument has left the bus.
        bool left = false;
        // Connected: the connection is still there when the event is taken (else its end comes
        // next); the identity is one of the families'.
        bool connected = false;
        bool supported = false;
        // Connected: the family opens scripts (a Tarsil Mod shows its board instead).
        bool opensScripts = false;
        // Disconnected: a graph holds a recording; SignatureRead: a kept one was never saved.
        bool recording = false;
        // SignatureRead: the "-script" script opens for the connected family.
        bool script = false;
        // The failure's message; SignatureRead and ScriptChosen: the "Script" box's text, when
        // the script does not open.
        QString text;
        // ScriptChosen: the script's path.
        QString path;
        ReadOutcome read;
    };

    // The state and what it knows: everything the sequence decides by.
    struct Status
    {
        State state = NoInstrument;
        Shown shown = Placeholder;
        Refusal refusal = NotRefused;
        // The refusal's or the communication error's message.
        QString failure;
        // Counts the connections made.
        int connection = 0;
        // Of the connection: the family opens scripts, the "-script" script waits for the
        // calibration read, and it opened at this connection.
        bool opensScripts = true;
        bool scriptPending = false;
        bool scriptFromCommandLine = false;
        // Stopping, Leaving: the user chose to leave ("Main menu"), rather than the
        // communication error's box ending the connection.
        bool leftByUser = false;
        // What the reads left: the calibration is known (read at this connection, or kept by no
        // family), a setting or the board could not be read, and what the user calls them.
        bool calibrationKnown = false;
        bool settingUnread = false;
        bool boardUnread = false;
        QStringList unread;
        // Of the close: its commands answered (or no longer answerable), the update question
        // answered.
        bool closeAnswered = false;
        bool updateAnswered = false;
    };

    struct Step
    {
        Status status;
        QList<Action> actions;
    };

    // The next status and the actions of the transition (not those of entering a state).
    static Step next(const Status& status, const Event& event);
    // What a state owns while it lasts.
    static bool owns(State state, Resource resource);
    // What entering the state does, in this order (after the transition's actions).
    static QList<Action> entryActions(State state);

    static QString stateName(State state);
    static QString eventName(Event::Type type);
    // The instrument is connected and what the window needed of it is read (the icon is green).
    static bool isReady(State state);
    // The instrument's signature was read: its family is known and usable.
    static bool isIdentified(State state);

    // What the placeholder and the status bar say.
    static QString text(const Status& status);
    // What the status bar shows when the state changed, and for how long (0: until the next).
    static QString statusMessage(const Status& status, int* timeoutMs);
    static MainMenu mainMenu(const Status& status);
    // The refusal's box.
    static QString refusalTitle(const Status& status);
    static QString refusalBoxText(const Status& status);
    // The notices above the script list and the Tarsil Mod's panel, empty when everything was read.
    static QString listNotice(const Status& status);
    static QString boardNotice(const Status& status);
};
