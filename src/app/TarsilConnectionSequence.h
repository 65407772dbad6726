#pragma once

#include "app/TarsilErrorBox.h"
#include "app/TarsilUnplugWatch.h"
#include "device/DeviceResult.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <memory>

class QWidget;
class TarsilConnectionView;
class TarsilRequestDispatcherBase;
class TarsilScriptFile;
class TarsilSettingsRead;
class TarsilSignatureRead;
struct TarsilContext;

// The one owner of the connection's state, from an instrument plugged in to the program's end.
// Every event that concerns the connection comes in here (the device list changed, the time to
// connect came, the attempt ended, the connection was made or ended, the signature was read,
// the reads ended or reached their ceiling, a communication error, its box closed, a script
// chosen from the list, "Main menu", the close, the update question at the close answered, the
// close commands answered) and one function, take(), moves the state on and tells the view
// (TarsilConnectionView) what to show. Events that come while one is taken wait their turn, so
// that each is taken whole in the state it found. Nothing here waits: a box opens without
// holding the window, and every wait is for the event that ends it.
//
//   NoInstrument         nothing plugged in ("No devices connected!")
//   PluggedIn            an instrument is plugged in; it is connected a second later
//   Connecting           it is opened and its firmware checked ("Connecting...")
//   Identifying          connected; its signature is read ("Connecting...")
//   ReadingSettings      its settings are read before the script list is offered
//   ReadingCalibration   its calibration is read before the "-script" script opens
//   ReadingBoard         a Tarsil Mod's extension board is read before its panel is shown
//   WaitingForRecording  connected while a kept recording was never saved: the instrument is
//                        read meanwhile, and what it offers waits for "Main menu"
//   Ready                the script list, a script's panels or the Tarsil Mod's panel
//   Refused              unconnected, or connected but unusable: the reason, until the device
//                        list changes (or the instrument is disconnected)
//   Closing              the window has closed; a supply's safe state is sent, and the update
//                        question may be open
//   Closed               nothing is left to do: the program ends (closed())
//
// The reads end once every reply is in, or at their ceiling, counted from the moment they are
// posted: 30 s for the settings, 5 s for the calibration and a Tarsil Mod's board. Reads still
// queued then are taken off the queue; what could not be read is said where it is shown. The
// instrument's calibration is known once it was read at this connection: a script opened while
// it is not says its values are uncalibrated and reads it again before its first run.
class TarsilConnectionSequence : public QObject
{
    Q_OBJECT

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
        Ready,
        Refused,
        Closing,
        Closed
    };
    // What the panel area shows of the connection.
    enum Shown { Placeholder, ScriptList, Script, Board, Recordings };

    // view: what the sequence shows; boxParent: the parent of its boxes; scriptArgument: the
    // script of "-script", empty without one.
    TarsilConnectionSequence(TarsilContext* context, TarsilConnectionView* view, QWidget* boxParent,
                             const QString& scriptArgument);
    ~TarsilConnectionSequence() override;

    State state() const { return m_state; }
    Shown shown() const { return m_shown; }
    static QString stateName(State state);
    // What the placeholder and the status bar say of the state.
    QString text() const;
    // The instrument is connected and what the window needed of it is read (the icon is green).
    bool isReady() const;
    // Once the reads ended: what a user calls the settings that could not be read.
    QStringList unreadSettings() const { return m_unread; }
    // The connected instrument's calibration was read at this connection (also true for a
    // family that keeps none).
    bool calibrationKnown() const { return m_calibrationKnown; }
    // True when the script named by "-script" was opened at the last connection that opens
    // scripts.
    bool scriptFromCommandLine() const { return m_scriptFromCommandLine; }
    // Counts the connections made, so that what belongs to one connection does not act on the
    // next.
    int connectionNumber() const { return m_connectionCount; }

    // "Main menu", once the user has let go of a recording that was never saved: leaves the
    // recording kept from an unplug (going on with an instrument connected again meanwhile), or
    // the connected instrument, which is connected again a second later.
    void mainMenu();
    // A script chosen from the list.
    void chooseScript(const QString& path);
    // The window closes: nothing is connected any more, a supply's safe state is sent, and
    // closed() follows once it is answered (or timed out, or the instrument went away) and the
    // update question is answered.
    void close();
    // The update question of the close was answered (or there was none).
    void updateQuestionAnswered();

signals:
    void stateChanged();
    // The close is over: the program may end.
    void closed();

protected:
    // The communication errors of the connection (the driver's error receiver).
    void customEvent(QEvent* event) override;

private:
    enum Refusal { NotRefused, AttemptFailed, Unsupported, NoSignature };
    struct Event
    {
        enum Type {
            DevicesChanged,
            ConnectTime,
            AttemptEnded,
            ConnectionChanged,
            SignatureRead,
            ReadEnded,
            CommunicationError,
            ErrorBoxClosed,
            ScriptChosen,
            MainMenu,
            Close,
            UpdateAnswered,
            CloseAnswered,
            CloseCeiling
        };
        explicit Event(Type type, const DeviceResult& result = DeviceResult()) : type(type), result(result) {}

        Type type;
        DeviceResult result;
        int connection = 0;
        QString path;
    };

    // Takes the event now, or after the one being taken.
    void post(const Event& event);
    // The transition function: the one place where the state changes.
    void take(const Event& event);

    void setState(State state);
    // Plugged in: connect a second later; else nothing to connect.
    void armOrIdle();
    void startAttempt();
    void attemptEnded(const DeviceResult& result);
    void connected();
    void disconnected();
    void identified(const DeviceResult& result);
    void readEnded();
    void communicationError(const DeviceResult& result);
    void takeMainMenu();
    void refuse(Refusal refusal, const QString& reason, const QString& title, const QString& boxText);
    // Starts the reads: state reads what, within limitMs from now.
    void read(State state, int limitMs);
    // Ready: shows what the connection offers (the script list, the "-script" script, the
    // Tarsil Mod's panel).
    void offer();
    void openScript(const TarsilScriptFile& script);
    // Reads the script at path for the connected family; an invalid script or one of another
    // family gets the "Script" box (which does not wait) and null.
    std::unique_ptr<TarsilScriptFile> readScript(const QString& path);
    void letGoOfRecordings();
    void startClose();
    void finishCloseWhenDone();
    void updateMainMenu();
    // The notices of what could not be read, empty when everything was.
    QString listNotice() const;
    QString boardNotice() const;

    TarsilContext* m_pContext;
    TarsilConnectionView* m_pView;
    QWidget* m_pBoxParent;
    QString m_scriptArgument;
    State m_state = NoInstrument;
    Shown m_shown = Placeholder;
    QQueue<Event> m_events;
    bool m_taking = false;

    QTimer m_connectDelay;
    QString m_attemptSerial;
    TarsilSignatureRead* m_pSignature;
    TarsilSettingsRead* m_pRead;
    TarsilUnplugWatch m_unplug;
    TarsilErrorBox* m_pErrorBox;

    // Of the connection: its number, why it was refused, whether "Main menu" ended it, what
    // could not be read, the "-script" script waiting for the calibration.
    int m_connectionCount = 0;
    Refusal m_refusal = NotRefused;
    QString m_refusalText;
    bool m_leaving = false;
    QStringList m_unread;
    bool m_calibrationKnown = false;
    bool m_boardUnread = false;
    bool m_otherUnread = false;
    bool m_scriptFromCommandLine = false;
    std::unique_ptr<TarsilScriptFile> m_pPendingScript;

    // Of the close: the supply's safe state answered, the update question answered.
    QPointer<TarsilRequestDispatcherBase> m_pCloseDispatcher;
    bool m_closeCommandsDone = false;
    bool m_updateAnswered = false;
    QTimer m_closeCeiling;
};
