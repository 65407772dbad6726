// The connection's transition table on its own, without a bus: every state (in the variants
// its data makes) against every event, with the facts of the usual case; then the events whose
// facts decide, the events of an earlier connection, what each state owns and does on entry,
// and what the window says in each state.
#include "app/TarsilConnectionTransitions.h"

#include <QtTest>

#include <iterator>
#include <tuple>

namespace {

typedef TarsilConnectionTransitions T;

// The statuses the rows start from, by name.
T::Status statusNamed(const QString& name)
{
    T::Status s;
    const auto connected = [&](T::State state) {
        s.state = state;
        s.connection = 3;
    };
    if (name == QLatin1String("NoInstrument")) {
        s.state = T::NoInstrument;
    } else if (name == QLatin1String("NoInstrument, recording")) {
        s.state = T::NoInstrument;
        s.shown = T::Recordings;
        s.connection = 3;
    } else if (name == QLatin1String("PluggedIn")) {
        s.state = T::PluggedIn;
    } else if (name == QLatin1String("Connecting")) {
        s.state = T::Connecting;
        s.connection = 2;
    } else if (name == QLatin1String("Identifying")) {
        connected(T::Identifying);
    } else if (name == QLatin1String("Identifying, Mod")) {
        connected(T::Identifying);
        s.opensScripts = false;
    } else if (name == QLatin1String("ReadingSettings")) {
        connected(T::ReadingSettings);
    } else if (name == QLatin1String("ReadingCalibration")) {
        connected(T::ReadingCalibration);
        s.scriptPending = true;
    } else if (name == QLatin1String("ReadingBoard")) {
        connected(T::ReadingBoard);
        s.opensScripts = false;
    } else if (name == QLatin1String("WaitingForRecording")) {
        connected(T::WaitingForRecording);
        s.shown = T::Recordings;
    } else if (name == QLatin1String("HeldForRecording")) {
        connected(T::HeldForRecording);
        s.shown = T::Recordings;
        s.calibrationKnown = true;
    } else if (name == QLatin1String("Ready, list")) {
        connected(T::Ready);
        s.shown = T::ScriptList;
        s.calibrationKnown = true;
    } else if (name == QLatin1String("Ready, script")) {
        connected(T::Ready);
        s.shown = T::Script;
        s.calibrationKnown = true;
    } else if (name == QLatin1String("Ready, board")) {
        connected(T::Ready);
        s.shown = T::Board;
        s.opensScripts = false;
        s.calibrationKnown = true;
    } else if (name == QLatin1String("Refused, attempt")) {
        s.state = T::Refused;
        s.refusal = T::AttemptFailed;
        s.failure = QStringLiteral("Device not opened");
        s.connection = 2;
    } else if (name == QLatin1String("Refused, unsupported")) {
        s.state = T::Refused;
        s.refusal = T::Unsupported;
        s.failure = QStringLiteral("Unable to connect to the device. It is not supported.");
        s.connection = 2;
    } else if (name == QLatin1String("Refused, signature")) {
        connected(T::Refused);
        s.refusal = T::NoSignature;
        s.failure = QStringLiteral("Communication timed out");
    } else if (name == QLatin1String("Failed")) {
        connected(T::Failed);
        s.shown = T::ScriptList;
        s.failure = QStringLiteral("Communication stream is corrupted.");
    } else if (name == QLatin1String("Stopping")) {
        // "Main menu": the run's stop is being written; the panels went.
        connected(T::Stopping);
        s.shown = T::Placeholder;
        s.leftByUser = true;
    } else if (name == QLatin1String("Stopping, error box")) {
        // The communication error's box closed; the stop went at the error.
        connected(T::Stopping);
        s.shown = T::Script;
    } else if (name == QLatin1String("Leaving")) {
        // "Main menu": the user chose to leave.
        connected(T::Leaving);
        s.shown = T::Placeholder;
        s.leftByUser = true;
    } else if (name == QLatin1String("Leaving, error box")) {
        // The communication error's box closed.
        connected(T::Leaving);
        s.shown = T::Script;
    } else if (name == QLatin1String("Closing")) {
        connected(T::Closing);
    } else if (name == QLatin1String("Closing, recording")) {
        connected(T::Closing);
        s.shown = T::Recordings;
    } else if (name == QLatin1String("Closing, update answered")) {
        connected(T::Closing);
        s.updateAnswered = true;
    } else if (name == QLatin1String("Closing, commands answered")) {
        connected(T::Closing);
        s.closeAnswered = true;
    } else if (name == QLatin1String("Closed")) {
        connected(T::Closed);
        s.closeAnswered = true;
        s.updateAnswered = true;
    } else {
        qFatal("no status named %s", qPrintable(name));
    }
    return s;
}

// The usual case of an event: an instrument is plugged in and stays, what is read comes, what
// is opened opens; it belongs to the status's connection.
T::Event usualEvent(T::Event::Type type, const T::Status& status)
{
    T::Event event(type);
    event.plugged = true;
    event.ok = true;
    event.connected = true;
    event.supported = true;
    event.opensScripts = true;
    if (type == T::Event::SignatureRead || type == T::Event::ReadEnded || type == T::Event::CommunicationError
        || type == T::Event::ErrorBoxClosed || type == T::Event::StopWritten)
        event.connection = status.connection;
    if (type == T::Event::CommunicationError)
        event.text = QStringLiteral("Communication stream is corrupted.");
    return event;
}

// The names of the actions and resources, one per value of their enum (a new value without its
// name does not compile).
const char* const ActionNames[] = {"InstallFamily",  "EndConnection",    "Disconnect",        "StopRun",
                                   "KeepRecordings", "ClearPanels",      "LetGoOfRecordings", "ShowUnplugged",
                                   "ShowScriptBox",  "OpenChosenScript", "HoldRecordings",    "Offer",
                                   "ShowRefusal",    "ShowError",        "EndActivity",       "SendSafeState",
                                   "EmitClosed"};
static_assert(std::size(ActionNames) == std::size_t(T::ActionCount), "every action has its name");
const char* const ResourceNames[] = {"ConnectDelay", "Attempt",   "SignatureRead", "SettingsRead", "CalibrationRead",
                                     "BoardRead",    "StopWrite", "CloseCeiling"};
static_assert(std::size(ResourceNames) == std::size_t(T::ResourceCount), "every resource has its name");

QString actionName(T::Action action)
{
    return QString::fromLatin1(ActionNames[action]);
}

// Every field of two statuses is the same. The binding names every field: a field added to the
// status and left out here does not compile.
bool sameStatus(const T::Status& a, const T::Status& b)
{
    const auto fields = [](const T::Status& s) {
        const auto& [state, shown, refusal, failure, connection, opensScripts, scriptPending, scriptFromCommandLine,
                     leftByUser, calibrationKnown, settingUnread, boardUnread, unread, closeAnswered,
                     updateAnswered] = s;
        return std::tie(state, shown, refusal, failure, connection, opensScripts, scriptPending,
                        scriptFromCommandLine, leftByUser, calibrationKnown, settingUnread, boardUnread, unread,
                        closeAnswered, updateAnswered);
    };
    return fields(a) == fields(b);
}

// "-" when nothing changed and nothing is done; else the next state, and after "/" the
// transition's actions.
QString outcome(const T::Status& before, const T::Step& step)
{
    QStringList actions;
    for (T::Action action : step.actions)
        actions << actionName(action);
    const T::Status& after = step.status;
    const bool same = sameStatus(after, before);
    if (same && actions.isEmpty())
        return QStringLiteral("-");
    QString text = T::stateName(after.state);
    if (!actions.isEmpty())
        text += QLatin1Char('/') + actions.join(QLatin1Char(','));
    return text;
}

const QString EndedHere = QStringLiteral("PluggedIn/EndConnection,ClearPanels");

} // namespace

class tst_TarsilConnectionTransitions : public QObject
{
    Q_OBJECT

private slots:
    void everyStateAndEvent_data();
    void everyStateAndEvent();
    void factsDecide_data();
    void factsDecide();
    void onlyTheUsersEndLetsTheRecordingGo_data();
    void onlyTheUsersEndLetsTheRecordingGo();
    void earlierConnectionsEventsAreIgnored();
    void ownedAndEntered();
    void whatTheWindowSays();
};

void tst_TarsilConnectionTransitions::everyStateAndEvent_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("expected");

    // One line a status, one column an event, in the order of T::Event::Type:
    // DevicesChanged, ConnectTime, AttemptEnded, Connected, Disconnected, SignatureRead,
    // ReadEnded, CommunicationError, ErrorBoxClosed, StopWritten, ScriptChosen, MainMenu, Close,
    // UpdateAnswered, CloseAnswered, CloseCeiling.
    const QString _ = QStringLiteral("-");
    const QString closing = QStringLiteral("Closing");
    const QString failed = QStringLiteral("Failed");
    // "Main menu" stops the run first, and the panels go at once; the link closes once its stop
    // is written.
    const QString stopping = QStringLiteral("Stopping/StopRun,ClearPanels");
    const QList<QPair<QString, QStringList>> table = {
        {"NoInstrument", {"PluggedIn", _, _, _, _, _, _, _, _, _, _, _, closing, _, _, _}},
        {"NoInstrument, recording",
         {"PluggedIn", _, _, _, _, _, _, _, _, _, _, "NoInstrument/LetGoOfRecordings", closing, _, _, _}},
        {"PluggedIn", {_, "Connecting", _, _, _, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Connecting", {_, _, "PluggedIn", "Identifying/InstallFamily", _, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Identifying", {_, _, _, _, EndedHere, "ReadingSettings", _, failed, _, _, _, stopping, closing, _, _, _}},
        {"ReadingSettings", {_, _, _, _, EndedHere, _, "Ready", failed, _, _, _, stopping, closing, _, _, _}},
        {"ReadingCalibration", {_, _, _, _, EndedHere, _, "Ready", failed, _, _, _, stopping, closing, _, _, _}},
        {"ReadingBoard", {_, _, _, _, EndedHere, _, "Ready", failed, _, _, _, stopping, closing, _, _, _}},
        {"WaitingForRecording",
         {_, _, _, _, EndedHere, _, "HeldForRecording", failed, _, _, _, "ReadingSettings/LetGoOfRecordings", closing,
          _, _, _}},
        {"HeldForRecording",
         {_, _, _, _, EndedHere, _, _, failed, _, _, _, "Ready/LetGoOfRecordings", closing, _, _, _}},
        {"Ready, list",
         {_, _, _, _, EndedHere, _, _, failed, _, _, "Ready/OpenChosenScript", stopping, closing, _, _, _}},
        {"Ready, script", {_, _, _, _, EndedHere, _, _, failed, _, _, _, stopping, closing, _, _, _}},
        {"Ready, board", {_, _, _, _, EndedHere, _, _, failed, _, _, _, stopping, closing, _, _, _}},
        {"Refused, attempt", {"PluggedIn", _, _, _, _, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Refused, unsupported", {"PluggedIn", _, _, _, _, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Refused, signature", {_, _, _, _, EndedHere, _, _, failed, _, _, _, stopping, closing, _, _, _}},
        // The error's box closed: the stop went at the error.
        {"Failed", {_, _, _, _, EndedHere, _, _, _, "Stopping", _, _, _, closing, _, _, _}},
        {"Stopping", {_, _, _, _, EndedHere, _, _, _, _, "Leaving", _, _, closing, _, _, _}},
        {"Stopping, error box", {_, _, _, _, EndedHere, _, _, _, _, "Leaving", _, _, closing, _, _, _}},
        {"Leaving", {_, _, _, _, EndedHere, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Leaving, error box", {_, _, _, _, EndedHere, _, _, _, _, _, _, _, closing, _, _, _}},
        {"Closing", {_, _, _, _, closing, _, _, _, _, _, _, _, _, closing, closing, closing}},
        // Only the close's own events act: "Main menu" lets go of nothing.
        {"Closing, recording", {_, _, _, _, closing, _, _, _, _, _, _, _, _, closing, closing, closing}},
        {"Closing, update answered", {_, _, _, _, "Closed", _, _, _, _, _, _, _, _, _, "Closed", "Closed"}},
        {"Closing, commands answered", {_, _, _, _, _, _, _, _, _, _, _, _, _, "Closed", _, _}},
        {"Closed", {_, _, _, _, _, _, _, _, _, _, _, _, _, _, _, _}},
    };
    for (const auto& line : table) {
        QCOMPARE(line.second.size(), int(T::Event::TypeCount));
        for (int event = 0; event < T::Event::TypeCount; ++event)
            QTest::addRow("%s, %s", qPrintable(line.first), qPrintable(T::eventName(T::Event::Type(event))))
                << line.first << event << line.second.at(event);
    }
    // Every state has its line.
    QSet<int> states;
    for (const auto& line : table)
        states << statusNamed(line.first).state;
    QCOMPARE(states.size(), int(T::StateCount));
}

void tst_TarsilConnectionTransitions::everyStateAndEvent()
{
    QFETCH(QString, from);
    QFETCH(int, event);
    QFETCH(QString, expected);
    const T::Status status = statusNamed(from);
    const T::Step step = T::next(status, usualEvent(T::Event::Type(event), status));
    QCOMPARE(outcome(status, step), expected);
    // The end knows whether the user chose it, from its first step to the disconnection.
    if (step.status.state == T::Stopping && status.state != T::Stopping)
        QCOMPARE(step.status.leftByUser, event == T::Event::MainMenu);
    if (step.status.state == T::Leaving && status.state != T::Leaving)
        QCOMPARE(step.status.leftByUser, status.leftByUser);
    // A new connection has a number of its own, and starts knowing nothing it read.
    if (step.status.state == T::Identifying && status.state != T::Identifying) {
        QCOMPARE(step.status.connection, status.connection + 1);
        QVERIFY(!step.status.calibrationKnown);
    }
    // Ready shows what the connection offers.
    if (step.status.state == T::Ready && status.state != T::Ready) {
        const T::Shown shown = !status.opensScripts ? T::Board : status.scriptPending ? T::Script : T::ScriptList;
        QCOMPARE(int(step.status.shown), int(shown));
        QCOMPARE(step.status.scriptFromCommandLine, shown == T::Script);
    }
}

void tst_TarsilConnectionTransitions::factsDecide_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("event");
    // The facts that differ from the usual case, as words.
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QString>("expected");
    // What the panel area shows afterwards.
    QTest::addColumn<int>("shown");

    typedef T::Event E;
    const auto row = [](const QString& from, E::Type event, const QStringList& facts, const QString& expected,
                        T::Shown shown) {
        QTest::addRow("%s, %s (%s)", qPrintable(from), qPrintable(T::eventName(event)),
                      qPrintable(facts.join(QStringLiteral(", "))))
            << from << int(event) << facts << expected << int(shown);
    };
    row("NoInstrument", E::DevicesChanged, {"unplugged all"}, "-", T::Placeholder);
    row("PluggedIn", E::DevicesChanged, {"unplugged all"}, "NoInstrument", T::Placeholder);
    row("PluggedIn", E::ConnectTime, {"unplugged all"}, "NoInstrument", T::Placeholder);
    row("Refused, attempt", E::DevicesChanged, {"unplugged all"}, "NoInstrument", T::Placeholder);
    // An instrument unplugged while it was being connected is no refusal.
    row("Connecting", E::AttemptEnded, {"failed", "unplugged"}, "PluggedIn/ShowUnplugged", T::Placeholder);
    row("Connecting", E::AttemptEnded, {"failed", "unplugged", "unplugged all"}, "NoInstrument/ShowUnplugged",
        T::Placeholder);
    row("Connecting", E::AttemptEnded, {"failed"}, "Refused", T::Placeholder);
    row("Connecting", E::Connected, {"unsupported"}, "Refused/Disconnect", T::Placeholder);
    // Ended again before its turn: its end comes next, and nothing was made.
    row("Connecting", E::Connected, {"gone"}, "-", T::Placeholder);
    // An unplug keeps what the graphs recorded, and says so.
    row("Ready, script", E::Disconnected, {"unplugged", "recording"},
        "PluggedIn/EndConnection,KeepRecordings,ShowUnplugged", T::Recordings);
    row("Ready, script", E::Disconnected, {"unplugged"}, "PluggedIn/EndConnection,ClearPanels,ShowUnplugged",
        T::Placeholder);
    row("ReadingSettings", E::Disconnected, {"unplugged", "unplugged all"},
        "NoInstrument/EndConnection,ClearPanels,ShowUnplugged", T::Placeholder);
    // A recording that waited for the user stays, whatever ended the connection.
    row("WaitingForRecording", E::Disconnected, {"recording"}, "PluggedIn/EndConnection,KeepRecordings",
        T::Recordings);
    row("HeldForRecording", E::Disconnected, {"recording", "unplugged"},
        "PluggedIn/EndConnection,KeepRecordings,ShowUnplugged", T::Recordings);
    // The program's own disconnection: "Main menu" (which asked first) lets a recording go, the
    // error box's close keeps it. The same while the run's stop is written.
    row("Leaving", E::Disconnected, {"recording"}, EndedHere, T::Placeholder);
    row("Leaving, error box", E::Disconnected, {"recording"}, "PluggedIn/EndConnection,KeepRecordings",
        T::Recordings);
    row("Stopping", E::Disconnected, {"recording"}, EndedHere, T::Placeholder);
    row("Stopping, error box", E::Disconnected, {"recording"}, "PluggedIn/EndConnection,KeepRecordings",
        T::Recordings);
    // An instrument unplugged while its stop was on its way (the sequence judged it an unplug):
    // met at once, and said, as any unplug.
    row("Stopping", E::CommunicationError, {"unplugged"}, "Stopping/Disconnect", T::Placeholder);
    row("Stopping, error box", E::CommunicationError, {"unplugged"}, "Stopping/Disconnect", T::Script);
    // Any other error while the stop waits leaves it owed: the failed link still writes it, and
    // its write ends the wait (StopWritten).
    row("Stopping", E::CommunicationError, {}, "-", T::Placeholder);
    row("Stopping, error box", E::CommunicationError, {}, "-", T::Script);
    row("Stopping", E::Disconnected, {"unplugged", "recording"}, EndedHere + QStringLiteral(",ShowUnplugged"),
        T::Placeholder);
    row("Leaving", E::Disconnected, {"unplugged"}, EndedHere + QStringLiteral(",ShowUnplugged"), T::Placeholder);
    row("Failed", E::Disconnected, {"unplugged"}, "PluggedIn/EndConnection,ClearPanels,ShowUnplugged",
        T::Placeholder);
    row("Failed", E::Disconnected, {"unplugged", "recording"},
        "PluggedIn/EndConnection,KeepRecordings,ShowUnplugged", T::Recordings);
    // A link that failed and ended the connection keeps the recording too.
    row("Ready, script", E::Disconnected, {"recording"}, "PluggedIn/EndConnection,KeepRecordings", T::Recordings);
    row("Identifying", E::SignatureRead, {"failed"}, "Refused", T::Placeholder);
    row("Identifying", E::SignatureRead, {"recording"}, "WaitingForRecording", T::Recordings);
    row("Identifying", E::SignatureRead, {"script"}, "ReadingCalibration", T::Placeholder);
    // A "-script" script that does not open is said, and the list offered.
    row("Identifying", E::SignatureRead, {"script box"}, "ReadingSettings/ShowScriptBox", T::Placeholder);
    row("Identifying, Mod", E::SignatureRead, {}, "ReadingBoard", T::Placeholder);
    row("Identifying, Mod", E::SignatureRead, {"script"}, "ReadingBoard", T::Placeholder);
    row("ReadingSettings", E::ReadEnded, {"unread"}, "Ready", T::ScriptList);
    row("ReadingCalibration", E::ReadEnded, {"unread"}, "Ready", T::Script);
    row("ReadingBoard", E::ReadEnded, {"unread"}, "Ready", T::Board);
    // An error of an instrument that went away: the disconnection that follows says so.
    row("Ready, script", E::CommunicationError, {"unplugged"}, "Ready/Disconnect", T::Script);
    row("ReadingSettings", E::CommunicationError, {"unplugged"}, "ReadingSettings/Disconnect", T::Placeholder);
    row("Ready, list", E::ScriptChosen, {"failed"}, "Ready/ShowScriptBox", T::ScriptList);
    row("Failed", E::ErrorBoxClosed, {}, "Stopping", T::ScriptList);
    // The stop's write ends the wait whether it went out or failed (or its time was up).
    row("Stopping", E::StopWritten, {"failed"}, "Leaving", T::Placeholder);
}

void tst_TarsilConnectionTransitions::factsDecide()
{
    QFETCH(QString, from);
    QFETCH(int, event);
    QFETCH(QStringList, facts);
    QFETCH(QString, expected);
    QFETCH(int, shown);
    const T::Status status = statusNamed(from);
    T::Event e = usualEvent(T::Event::Type(event), status);
    for (const QString& fact : facts) {
        if (fact == QLatin1String("unplugged all"))
            e.plugged = false;
        else if (fact == QLatin1String("failed"))
            e.ok = false;
        else if (fact == QLatin1String("unplugged"))
            e.unplugged = true;
        else if (fact == QLatin1String("unsupported"))
            e.supported = false;
        else if (fact == QLatin1String("gone"))
            e.connected = false;
        else if (fact == QLatin1String("recording"))
            e.recording = true;
        else if (fact == QLatin1String("script"))
            e.script = true;
        else if (fact == QLatin1String("script box"))
            e.text = QStringLiteral("The selected script does not match the target device.");
        else if (fact == QLatin1String("unread")) {
            e.read.complete = false;
            e.read.calibrationUnread = true;
            e.read.unread = QStringList{QStringLiteral("calibration")};
        } else
            QFAIL(qPrintable(QStringLiteral("no such fact: ") + fact));
    }
    const T::Step step = T::next(status, e);
    QCOMPARE(outcome(status, step), expected);
    QCOMPARE(int(step.status.shown), shown);
    if (facts.contains(QStringLiteral("unread"))) {
        QVERIFY(!step.status.calibrationKnown || !status.opensScripts);
        if (status.state != T::ReadingCalibration)
            QCOMPARE(step.status.unread, QStringList{QStringLiteral("calibration")});
    }
}

void tst_TarsilConnectionTransitions::onlyTheUsersEndLetsTheRecordingGo_data()
{
    QTest::addColumn<QString>("from");
    // The events in turn, each in its usual case; a graph holds a recording all along.
    QTest::addColumn<QList<int>>("events");
    // The last step, and what the panel area shows then.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("shown");

    typedef T::Event E;
    const QList<int> error = {E::CommunicationError, E::ErrorBoxClosed, E::StopWritten, E::Disconnected};
    const QString kept = QStringLiteral("PluggedIn/EndConnection,KeepRecordings");
    // A communication error ends the connection without the user's choice, whatever the state.
    for (const char* from : {"Ready, script", "WaitingForRecording", "HeldForRecording"})
        QTest::addRow("%s, communication error", from) << from << error << kept << int(T::Recordings);
    // "Main menu" asked about a recording never saved first: what the user let go goes.
    QTest::newRow("Ready, script, Main menu")
        << "Ready, script" << QList<int>{E::MainMenu, E::StopWritten, E::Disconnected} << EndedHere
        << int(T::Placeholder);
}

void tst_TarsilConnectionTransitions::onlyTheUsersEndLetsTheRecordingGo()
{
    QFETCH(QString, from);
    QFETCH(QList<int>, events);
    QFETCH(QString, expected);
    QFETCH(int, shown);
    T::Status status = statusNamed(from);
    QString last;
    for (int type : events) {
        T::Event event = usualEvent(T::Event::Type(type), status);
        event.recording = true;
        const T::Step step = T::next(status, event);
        last = outcome(status, step);
        status = step.status;
    }
    QCOMPARE(last, expected);
    QCOMPARE(int(status.shown), shown);
    QVERIFY(!status.leftByUser);
}

void tst_TarsilConnectionTransitions::earlierConnectionsEventsAreIgnored()
{
    // A late reply, error or box of a connection that has ended never acts on the current one,
    // whatever state it finds.
    const QStringList statuses = {"Identifying",   "ReadingSettings", "ReadingCalibration", "ReadingBoard",
                                  "WaitingForRecording", "HeldForRecording", "Ready, list", "Ready, script",
                                  "Refused, signature",  "Failed",           "Stopping",     "Stopping, error box",
                                  "Leaving",             "Leaving, error box", "Closing"};
    const QList<T::Event::Type> events = {T::Event::SignatureRead, T::Event::ReadEnded, T::Event::CommunicationError,
                                          T::Event::ErrorBoxClosed, T::Event::StopWritten};
    for (const QString& name : statuses) {
        const T::Status status = statusNamed(name);
        for (T::Event::Type type : events) {
            T::Event event = usualEvent(type, status);
            event.connection = status.connection - 1;
            QVERIFY2(outcome(status, T::next(status, event)) == QLatin1String("-"),
                     qPrintable(name + QStringLiteral(", ") + T::eventName(type)));
        }
    }
}

void tst_TarsilConnectionTransitions::ownedAndEntered()
{
    // What each state owns while it lasts, and what entering it does.
    const QStringList owned = {"",          "ConnectDelay", "Attempt", "SignatureRead", "SettingsRead",
                               "CalibrationRead", "BoardRead", "SettingsRead", "", "", "", "", "StopWrite", "",
                               "CloseCeiling", ""};
    const QStringList entered = {"", "", "", "", "", "", "", "HoldRecordings", "", "Offer", "ShowRefusal",
                                 "StopRun,ShowError", "", "Disconnect", "EndActivity,SendSafeState", "EmitClosed"};
    QCOMPARE(owned.size(), int(T::StateCount));
    QCOMPARE(entered.size(), int(T::StateCount));
    for (int state = 0; state < T::StateCount; ++state) {
        QStringList owns;
        for (int resource = 0; resource < T::ResourceCount; ++resource) {
            if (T::owns(T::State(state), T::Resource(resource)))
                owns << QString::fromLatin1(ResourceNames[resource]);
        }
        QCOMPARE(owns.join(QLatin1Char(',')), owned.at(state));
        QStringList actions;
        for (T::Action action : T::entryActions(T::State(state)))
            actions << actionName(action);
        QCOMPARE(actions.join(QLatin1Char(',')), entered.at(state));
    }
}

void tst_TarsilConnectionTransitions::whatTheWindowSays()
{
    // A connection that is ending never says "Connected"; a refusal says why.
    for (const QString& name : {QStringLiteral("Failed"), QStringLiteral("Stopping"), QStringLiteral("Leaving"),
                                QStringLiteral("Closing")}) {
        int timeoutMs = 0;
        QVERIFY2(!T::statusMessage(statusNamed(name), &timeoutMs).startsWith(QLatin1String("Connected")),
                 qPrintable(name));
        QVERIFY(!T::isReady(statusNamed(name).state));
    }
    int timeoutMs = -1;
    QCOMPARE(T::statusMessage(statusNamed(QStringLiteral("NoInstrument")), &timeoutMs), QStringLiteral("Disconnected"));
    QCOMPARE(timeoutMs, 2000);
    QCOMPARE(T::statusMessage(statusNamed(QStringLiteral("Ready, list")), &timeoutMs), QStringLiteral("Connected"));
    QCOMPARE(timeoutMs, 2000);
    T::Status unread = statusNamed(QStringLiteral("Ready, list"));
    unread.unread = QStringList{QStringLiteral("sampling"), QStringLiteral("calibration")};
    QCOMPARE(T::statusMessage(unread, &timeoutMs),
             QStringLiteral("Connected; these settings could not be read: sampling, calibration"));
    QCOMPARE(timeoutMs, 0);
    const T::Status signature = statusNamed(QStringLiteral("Refused, signature"));
    QCOMPARE(T::text(signature), QStringLiteral("Unable to obtaine device signature:\nCommunication timed out"));
    QCOMPARE(T::refusalTitle(signature), QStringLiteral("Connection"));
    QCOMPARE(T::refusalBoxText(signature),
             QStringLiteral("<B>Unable to obtaine device signature:\nCommunication timed out</b>"));
    QCOMPARE(T::refusalTitle(statusNamed(QStringLiteral("Refused, attempt"))), QStringLiteral("Error connecting"));
    QCOMPARE(T::refusalTitle(statusNamed(QStringLiteral("Refused, unsupported"))), QStringLiteral("Connection error"));
    // "Main menu" is offered for a script and for a kept recording, never while closing.
    QCOMPARE(int(T::mainMenu(statusNamed(QStringLiteral("Ready, script")))), int(T::LeaveScript));
    QCOMPARE(int(T::mainMenu(statusNamed(QStringLiteral("WaitingForRecording")))), int(T::LeaveRecordingGoOn));
    QCOMPARE(int(T::mainMenu(statusNamed(QStringLiteral("NoInstrument, recording")))), int(T::LeaveRecording));
    QCOMPARE(int(T::mainMenu(statusNamed(QStringLiteral("Ready, list")))), int(T::NoMainMenu));
    T::Status closing = statusNamed(QStringLiteral("Closing"));
    closing.shown = T::Script;
    QCOMPARE(int(T::mainMenu(closing)), int(T::NoMainMenu));
}

QTEST_APPLESS_MAIN(tst_TarsilConnectionTransitions)
#include "tst_TarsilConnectionTransitions.moc"
