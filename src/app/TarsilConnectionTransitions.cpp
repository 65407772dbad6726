#include "app/TarsilConnectionTransitions.h"

namespace {

typedef TarsilConnectionTransitions T;

const QString UnsupportedText = QStringLiteral("Unable to connect to the device. It is not supported.");

// Plugged in: connect a second later; else nothing to connect. An earlier refusal no longer holds.
void arm(T::Status& status, bool plugged)
{
    status.state = plugged ? T::PluggedIn : T::NoInstrument;
    status.refusal = T::NotRefused;
    status.failure.clear();
}

void refuse(T::Status& status, T::Refusal refusal, const QString& failure)
{
    status.state = T::Refused;
    status.refusal = refusal;
    status.failure = failure;
}

// Ready: what the connection offers is shown (Offer).
void enterReady(T::Status& status)
{
    status.state = T::Ready;
    if (!status.opensScripts) {
        status.shown = T::Board;
    } else if (status.scriptPending) {
        status.shown = T::Script;
        status.scriptPending = false;
        status.scriptFromCommandLine = true;
    } else {
        status.shown = T::ScriptList;
    }
}

// The close ends once its commands are answered (or can no longer be) and the update question
// was answered.
void closeIfDone(T::Status& status)
{
    if (status.closeAnswered && status.updateAnswered)
        status.state = T::Closed;
}

// An instrument is connected: identified (or being), refused for want of a signature, or failed
// and waiting for its box. (An unsupported one is disconnected at once.)
bool holdsConnection(const T::Status& status)
{
    switch (status.state) {
    case T::Refused: return status.refusal == T::NoSignature;
    case T::Identifying:
    case T::Failed: return true;
    default: return T::isIdentified(status.state);
    }
}

} // namespace

bool TarsilConnectionTransitions::isReady(State state)
{
    return state == Ready || state == HeldForRecording;
}

bool TarsilConnectionTransitions::isIdentified(State state)
{
    switch (state) {
    case ReadingSettings:
    case ReadingCalibration:
    case ReadingBoard:
    case WaitingForRecording:
    case HeldForRecording:
    case Ready: return true;
    default: return false;
    }
}

TarsilConnectionTransitions::Step TarsilConnectionTransitions::next(const Status& status, const Event& event)
{
    Step step{status, {}};
    Status& n = step.status;
    QList<Action>& actions = step.actions;
    const State state = status.state;
    // Once closed, nothing is left to do.
    if (state == Closed)
        return step;
    // What belongs to an earlier connection (its reads, its error, its box) never acts on this one.
    if (event.connection != 0 && event.connection != status.connection)
        return step;

    switch (event.type) {
    case Event::DevicesChanged:
        if (state == NoInstrument || state == PluggedIn || (state == Refused && !holdsConnection(status)))
            arm(n, event.plugged);
        break;

    case Event::ConnectTime:
        if (state == PluggedIn)
            n.state = event.plugged ? Connecting : NoInstrument;
        break;

    case Event::AttemptEnded:
        if (state != Connecting)
            break;
        if (event.ok) {
            arm(n, event.plugged);
        } else if (event.unplugged) {
            // An instrument unplugged while it was being connected fails its reads: no refusal.
            arm(n, event.plugged);
            actions << ShowUnplugged;
        } else {
            refuse(n, AttemptFailed, event.text);
        }
        break;

    case Event::Connected:
        // One that ended again before its turn made nothing: its end comes next.
        if (state != Connecting || !event.connected)
            break;
        if (!event.supported) {
            refuse(n, Unsupported, UnsupportedText);
            actions << Disconnect;
            break;
        }
        n.state = Identifying;
        ++n.connection;
        n.refusal = NotRefused;
        n.failure.clear();
        n.opensScripts = event.opensScripts;
        n.scriptPending = false;
        n.calibrationKnown = false;
        n.settingUnread = false;
        n.boardUnread = false;
        n.unread.clear();
        actions << InstallFamily;
        break;

    case Event::Disconnected:
        if (state == Closing) {
            // Nothing sent at the close can be answered any more.
            n.closeAnswered = true;
            closeIfDone(n);
            break;
        }
        if (state == Stopping || state == Leaving || holdsConnection(status)) {
            // What the graphs recorded stays, whatever ended the connection, unless the user
            // chose the end ("Main menu", which asked about a recording never saved first): an
            // unplug, a communication error or a link that failed never throws a recording
            // away. (An instrument still plugged in is connected again a second later.) The
            // program's own disconnection is no unplug, whatever the device list says meanwhile.
            const bool leaving = state == Stopping || state == Leaving;
            const bool chosen = leaving && status.leftByUser;
            // The sequence tells an unplug from the program's own disconnection.
            const bool unplugged = event.unplugged;
            const bool keep = !chosen && event.recording;
            arm(n, event.plugged);
            n.leftByUser = false;
            n.shown = keep ? Recordings : Placeholder;
            n.scriptPending = false;
            actions << EndConnection << (keep ? KeepRecordings : ClearPanels);
            if (unplugged)
                actions << ShowUnplugged;
        }
        break;

    case Event::SignatureRead:
        if (state != Identifying)
            break;
        if (!event.ok) {
            // The instrument stays connected, but nothing is offered for it.
            refuse(n, NoSignature, event.text);
            break;
        }
        if (status.opensScripts) {
            // A script from the command line sets its own values: only the calibration, which no
            // script sets, is read before it opens. One that does not open is said now, and the
            // list is offered instead.
            n.scriptFromCommandLine = false;
            n.scriptPending = event.script;
            if (!event.script && !event.text.isEmpty())
                actions << ShowScriptBox;
        }
        if (event.recording) {
            // Plugged in again before the recording kept from the last connection was saved:
            // what the instrument offers waits until the user has done with the recording, so
            // that putting a cable back never throws a run away. It is read meanwhile.
            n.state = WaitingForRecording;
            n.shown = Recordings;
        } else if (!status.opensScripts) {
            n.state = ReadingBoard;
        } else if (n.scriptPending) {
            n.state = ReadingCalibration;
        } else {
            // The list is offered once the settings are read, so that a script opened from it at
            // once finds no reply still to come that would overwrite what it set.
            n.state = ReadingSettings;
        }
        break;

    case Event::ReadEnded:
        switch (state) {
        case ReadingSettings:
        case WaitingForRecording:
            n.unread = event.read.unread;
            n.calibrationKnown = !event.read.calibrationUnread;
            n.settingUnread = event.read.settingUnread;
            n.boardUnread = !event.read.complete;
            if (state == WaitingForRecording)
                n.state = HeldForRecording;
            else
                enterReady(n);
            break;
        case ReadingBoard:
            n.unread = event.read.unread;
            n.boardUnread = !event.read.complete;
            n.calibrationKnown = true;
            enterReady(n);
            break;
        case ReadingCalibration:
            // What a script does not set is its own note ("Uncalibrated"); no setting is named.
            n.calibrationKnown = event.read.complete;
            enterReady(n);
            break;
        default: break;
        }
        break;

    case Event::CommunicationError:
        if (state == Stopping) {
            // The instrument went away while its stop was on its way: it is disconnected now, as
            // at any unplug. Any other error leaves the stop owed: it outlives the failure (the
            // failed link still writes it), and StopWritten follows its write.
            if (event.unplugged)
                actions << Disconnect;
            break;
        }
        if (state == Failed || !holdsConnection(status))
            break;
        if (event.unplugged) {
            // The disconnection that follows says the instrument went away.
            actions << Disconnect;
            break;
        }
        // Whatever the connection did, it ends: the box says why, and its close disconnects.
        n.state = Failed;
        n.failure = event.text;
        break;

    case Event::ErrorBoxClosed:
        // The run's stop went at the error; the link closes once it is written.
        if (state == Failed) {
            n.state = Stopping;
            n.leftByUser = false;
        }
        break;

    case Event::StopWritten:
        if (state == Stopping)
            n.state = Leaving;
        break;

    case Event::ScriptChosen:
        if (state != Ready || status.shown != ScriptList)
            break;
        if (event.ok) {
            n.shown = Script;
            actions << OpenChosenScript;
        } else {
            actions << ShowScriptBox;
        }
        break;

    case Event::MainMenu:
        // The close has taken over: the button is gone, and nothing the window shows goes now.
        if (state == Closing)
            break;
        if (state == WaitingForRecording) {
            // The user has done with the recording: the instrument connected again goes on with
            // what it offers once its reads are in.
            n.state = status.opensScripts ? ReadingSettings : ReadingBoard;
            n.shown = Placeholder;
            actions << LetGoOfRecordings;
        } else if (state == HeldForRecording) {
            n.shown = Placeholder;
            actions << LetGoOfRecordings;
            enterReady(n);
        } else if (status.shown == Recordings) {
            // The recording kept from an instrument that went away: an instrument being
            // connected meanwhile goes on.
            n.shown = Placeholder;
            actions << LetGoOfRecordings;
        } else if (holdsConnection(status) && state != Failed) {
            // The user leaves the connected instrument: its run stops, it is disconnected once
            // the stop is written and, still plugged in, connected again a second later. Its
            // panels go at once: nothing it shows runs on meanwhile.
            n.state = Stopping;
            n.leftByUser = true;
            n.shown = Placeholder;
            actions << StopRun << ClearPanels;
        }
        break;

    case Event::Close:
        if (state == Closing)
            break;
        n.state = Closing;
        n.closeAnswered = false;
        n.updateAnswered = false;
        n.scriptPending = false;
        break;

    case Event::UpdateAnswered:
        if (state == Closing) {
            n.updateAnswered = true;
            closeIfDone(n);
        }
        break;

    case Event::CloseAnswered:
    case Event::CloseCeiling:
        if (state == Closing) {
            n.closeAnswered = true;
            closeIfDone(n);
        }
        break;
    }
    return step;
}

bool TarsilConnectionTransitions::owns(State state, Resource resource)
{
    switch (resource) {
    case ConnectDelay: return state == PluggedIn;
    case Attempt: return state == Connecting;
    case SignatureRead: return state == Identifying;
    case SettingsRead: return state == ReadingSettings || state == WaitingForRecording;
    case CalibrationRead: return state == ReadingCalibration;
    case BoardRead: return state == ReadingBoard;
    case StopWrite: return state == Stopping;
    case CloseCeiling: return state == Closing;
    }
    return false;
}

QList<TarsilConnectionTransitions::Action> TarsilConnectionTransitions::entryActions(State state)
{
    switch (state) {
    case WaitingForRecording: return {HoldRecordings};
    case Ready: return {Offer};
    case Refused: return {ShowRefusal};
    case Failed: return {StopRun, ShowError};
    case Leaving: return {Disconnect};
    case Closing: return {EndActivity, SendSafeState};
    case Closed: return {EmitClosed};
    default: return {};
    }
}

QString TarsilConnectionTransitions::stateName(State state)
{
    switch (state) {
    case NoInstrument: return QStringLiteral("NoInstrument");
    case PluggedIn: return QStringLiteral("PluggedIn");
    case Connecting: return QStringLiteral("Connecting");
    case Identifying: return QStringLiteral("Identifying");
    case ReadingSettings: return QStringLiteral("ReadingSettings");
    case ReadingCalibration: return QStringLiteral("ReadingCalibration");
    case ReadingBoard: return QStringLiteral("ReadingBoard");
    case WaitingForRecording: return QStringLiteral("WaitingForRecording");
    case HeldForRecording: return QStringLiteral("HeldForRecording");
    case Ready: return QStringLiteral("Ready");
    case Refused: return QStringLiteral("Refused");
    case Failed: return QStringLiteral("Failed");
    case Stopping: return QStringLiteral("Stopping");
    case Leaving: return QStringLiteral("Leaving");
    case Closing: return QStringLiteral("Closing");
    case Closed: return QStringLiteral("Closed");
    }
    return QString();
}

QString TarsilConnectionTransitions::eventName(Event::Type type)
{
    switch (type) {
    case Event::DevicesChanged: return QStringLiteral("DevicesChanged");
    case Event::ConnectTime: return QStringLiteral("ConnectTime");
    case Event::AttemptEnded: return QStringLiteral("AttemptEnded");
    case Event::Connected: return QStringLiteral("Connected");
    case Event::Disconnected: return QStringLiteral("Disconnected");
    case Event::SignatureRead: return QStringLiteral("SignatureRead");
    case Event::ReadEnded: return QStringLiteral("ReadEnded");
    case Event::CommunicationError: return QStringLiteral("CommunicationError");
    case Event::ErrorBoxClosed: return QStringLiteral("ErrorBoxClosed");
    case Event::StopWritten: return QStringLiteral("StopWritten");
    case Event::ScriptChosen: return QStringLiteral("ScriptChosen");
    case Event::MainMenu: return QStringLiteral("MainMenu");
    case Event::Close: return QStringLiteral("Close");
    case Event::UpdateAnswered: return QStringLiteral("UpdateAnswered");
    case Event::CloseAnswered: return QStringLiteral("CloseAnswered");
    case Event::CloseCeiling: return QStringLiteral("CloseCeiling");
    }
    return QString();
}

QString TarsilConnectionTransitions::text(const Status& status)
{
    const QString connected = status.unread.isEmpty()
                                  ? QStringLiteral("Connected")
                                  : QStringLiteral("Connected; these settings could not be read: %1")
                                        .arg(status.unread.join(QStringLiteral(", ")));
    switch (status.state) {
    case NoInstrument: return QStringLiteral("No devices connected!");
    case PluggedIn:
    case Connecting:
    case Identifying: return QStringLiteral("Connecting...");
    case ReadingSettings:
    case WaitingForRecording: return QStringLiteral("Reading the instrument's settings...");
    case ReadingCalibration: return QStringLiteral("Reading the instrument's calibration...");
    case ReadingBoard: return QStringLiteral("Reading the extension board...");
    case HeldForRecording:
    case Ready: return connected;
    case Refused:
        if (status.refusal == NoSignature)
            return QStringLiteral("Unable to obtaine device signature:\n%1").arg(status.failure);
        return status.failure;
    case Failed: return QStringLiteral("Communication error");
    case Stopping:
    case Leaving: return QStringLiteral("Disconnecting...");
    case Closing:
    case Closed: return QString();
    }
    return QString();
}

QString TarsilConnectionTransitions::statusMessage(const Status& status, int* timeoutMs)
{
    const int shortly = 2000;
    *timeoutMs = 0;
    switch (status.state) {
    case NoInstrument: *timeoutMs = shortly; return QStringLiteral("Disconnected");
    case Refused: *timeoutMs = shortly; return QStringLiteral("Not connected");
    case Closing:
    case Closed: return QString();
    case HeldForRecording:
    case Ready:
        // A setting that could not be read stays said; "Connected" goes after a while.
        if (status.unread.isEmpty())
            *timeoutMs = shortly;
        return text(status);
    default: return text(status);
    }
}

TarsilConnectionTransitions::MainMenu TarsilConnectionTransitions::mainMenu(const Status& status)
{
    if (status.state == Closing || status.state == Closed)
        return NoMainMenu;
    if (status.shown == Recordings)
        return status.state == WaitingForRecording || status.state == HeldForRecording ? LeaveRecordingGoOn
                                                                                        : LeaveRecording;
    if (status.shown == Script && status.state == Ready)
        return LeaveScript;
    return NoMainMenu;
}

QString TarsilConnectionTransitions::refusalTitle(const Status& status)
{
    switch (status.refusal) {
    case AttemptFailed: return QStringLiteral("Error connecting");
    case Unsupported: return QStringLiteral("Connection error");
    case NoSignature: return QStringLiteral("Connection");
    case NotRefused: break;
    }
    return QString();
}

QString TarsilConnectionTransitions::refusalBoxText(const Status& status)
{
    if (status.refusal == NoSignature)
        return QStringLiteral("<B>Unable to obtaine device signature:\n%1</b>").arg(status.failure);
    return status.failure;
}

QString TarsilConnectionTransitions::listNotice(const Status& status)
{
    if (status.unread.isEmpty())
        return QString();
    const QString unread = QStringLiteral("The instrument did not answer when its settings were read: %1 could not be "
                                          "read.")
                               .arg(status.unread.join(QStringLiteral(", ")));
    if (status.calibrationKnown)
        return unread + QStringLiteral(" A script sets what it uses when it opens.");
    const QString calibration = QStringLiteral("a script opened now says that its values are uncalibrated, and the "
                                               "calibration is read again before its first run.");
    // Only the calibration was not read.
    if (!status.settingUnread)
        return unread + QLatin1Char(' ') + calibration.left(1).toUpper() + calibration.mid(1);
    return unread + QStringLiteral(" A script sets what it uses when it opens, but not the calibration: ")
           + calibration;
}

QString TarsilConnectionTransitions::boardNotice(const Status& status)
{
    if (!status.boardUnread)
        return QString();
    return QStringLiteral("The instrument did not answer when its extension board was read: the panel is the one of "
                          "an instrument without a board, which may not be what is plugged in. Plugging the "
                          "instrument in again reads it again.");
}
