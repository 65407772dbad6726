#include "app/TarsilConnectionSequence.h"

#include "app/TarsilConnectionLink.h"
#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilSettingsRead.h"
#include "app/TarsilSignatureRead.h"
#include "device/DeviceProtocolSettings.h"
#include "device/DeviceRequestEvent.h"
#include "frontend/TarsilRequestDispatcherBase.h"

#include <QWidget>

namespace {

const int ConnectDelayMs = 1000;
const int BaudRate = 500000;
const int SettleMs = 500;
// The ceilings of the reads after a connection, from the moment they are posted: each read that
// gets no answer ends at the driver's time-out, but many of them in a row would take longer.
const int SettingsReadCeilingMs = 30000;
// The calibration a "-script" script waits for, and a Tarsil Mod's board.
const int CalibrationReadCeilingMs = 5000;
const int BoardReadCeilingMs = 5000;
// How long the close waits at most for a supply's safe-state commands, whose replies each end
// at the driver's time-out: only a link that neither answers nor fails is waited for this long.
const int CloseCeilingMs = 30000;
// How long the end of a connection waits at most for the run's stop to be written, beyond the
// driver's reply time-out: the stop goes after the request under way, which waits for its reply
// up to that time-out; this covers the write.
const int StopWriteMarginMs = 2000;

TarsilConnectionTransitions::ReadOutcome outcomeOf(const TarsilSettingsRead& read)
{
    TarsilConnectionTransitions::ReadOutcome outcome;
    outcome.complete = read.complete();
    outcome.calibrationUnread = read.calibrationUnread();
    outcome.settingUnread = read.settingUnread();
    outcome.unread = read.unread();
    return outcome;
}

} // namespace

TarsilConnectionSequence::TarsilConnectionSequence(TarsilContext* context, TarsilConnectionView* view,
                                                   QWidget* boxParent, const QString& scriptArgument)
    : QObject(boxParent), m_pContext(context), m_pView(view), m_pBoxParent(boxParent),
      m_scriptArgument(scriptArgument), m_pSignature(new TarsilSignatureRead(this)),
      m_pRead(new TarsilSettingsRead(context, this)), m_unplug(&context->connectionState),
      m_pErrorBox(new TarsilErrorBox(boxParent)), m_pCloseCeiling(new QTimer(this))
{
    USBConnectionState* connection = &context->connectionState;
    connect(connection, &USBConnectionState::availableDevicesChanged, this,
            [this] { post(Event(Event::DevicesChanged)); });
    connect(connection, &USBConnectionState::connectionStatusChanged, this, [this, connection] {
        post(Event(connection->isConnected() ? Event::Connected : Event::Disconnected));
    });
    connect(connection, &USBConnectionState::connectFinished, this, [this](const DeviceResult& result) {
        Event event(Event::AttemptEnded);
        // Made (the connection was announced before), or ended by whoever ended it: nothing to say.
        event.ok = result.isOk() || result.isWarning() || USBConnectionState::isCancelled(result);
        event.text = result.message();
        post(event);
    });
    m_connectDelay.setSingleShot(true);
    m_connectDelay.setInterval(ConnectDelayMs);
    connect(&m_connectDelay, &QTimer::timeout, this, [this] { post(Event(Event::ConnectTime)); });
    connect(m_pSignature, &TarsilSignatureRead::finished, this, [this](const DeviceResult& result) {
        Event event(Event::SignatureRead);
        event.connection = m_status.connection;
        event.ok = result.isOk();
        event.text = result.message();
        post(event);
    });
    connect(m_pRead, &TarsilSettingsRead::finished, this, [this] {
        Event event(Event::ReadEnded);
        event.connection = m_status.connection;
        event.read = outcomeOf(*m_pRead);
        post(event);
    });
    connect(m_pErrorBox, &TarsilErrorBox::closed, this, [this](int number) {
        Event event(Event::ErrorBoxClosed);
        event.connection = number;
        post(event);
    });
    connect(m_pView, &TarsilConnectionView::scriptChosen, this, &TarsilConnectionSequence::chooseScript);
    m_stopCeiling.setSingleShot(true);
    connect(&m_stopCeiling, &QTimer::timeout, this, [this] {
        Event event(Event::StopWritten);
        event.connection = m_status.connection;
        post(event);
    });
    m_pCloseCeiling->setObjectName(QStringLiteral("closeCeiling"));
    m_pCloseCeiling->setSingleShot(true);
    m_pCloseCeiling->setInterval(CloseCeilingMs);
    connect(m_pCloseCeiling, &QTimer::timeout, this, [this] { post(Event(Event::CloseCeiling)); });
    m_pView->say(text(), false);
}

TarsilConnectionSequence::~TarsilConnectionSequence()
{
    // Nothing of the connection reaches this object any more (the link goes with it, its child).
    m_pContext->connectionState.driver()->setErrorReceiver(nullptr, 0);
    m_pRead->cancel();
    m_pSignature->cancel();
}

QObject* TarsilConnectionSequence::errorReceiver() const
{
    return m_pLink;
}

void TarsilConnectionSequence::customEvent(QEvent* event)
{
    if (int(event->type()) != int(DeviceRequestEvent::EventType)) {
        QObject::customEvent(event);
        return;
    }
    const auto* written = static_cast<DeviceRequestEvent*>(event);
    if (!m_pStop || written->request() != m_pStop)
        return;
    m_pStop.reset();
    // A stop that could not be written since the instrument left the bus: the disconnection
    // that follows is an unplug's.
    if (TarsilUnplugWatch::saysLeft(written->result()))
        m_unplug.noteLeft();
    Event stopWritten(Event::StopWritten);
    stopWritten.connection = m_status.connection;
    post(stopWritten);
}

void TarsilConnectionSequence::mainMenu()
{
    post(Event(Event::MainMenu));
}

void TarsilConnectionSequence::chooseScript(const QString& path)
{
    Event event(Event::ScriptChosen);
    event.path = path;
    post(event);
}

void TarsilConnectionSequence::close()
{
    post(Event(Event::Close));
}

void TarsilConnectionSequence::updateQuestionAnswered()
{
    post(Event(Event::UpdateAnswered));
}

void TarsilConnectionSequence::questionOpen(bool open)
{
    m_questionOpen = open;
    if (open || !m_unplugToSay)
        return;
    m_unplugToSay = false;
    if (m_status.state != Closing && m_status.state != Closed)
        m_pErrorBox->showUnplugged(m_status.shown == Recordings, m_runCutShort);
}

void TarsilConnectionSequence::post(const Event& event)
{
    m_events.enqueue(event);
    if (m_taking)
        return;
    m_taking = true;
    while (!m_events.isEmpty())
        take(m_events.dequeue());
    m_taking = false;
}

void TarsilConnectionSequence::take(Event event)
{
    lookUp(event);
    carryOut(next(m_status, event));
}

void TarsilConnectionSequence::lookUp(Event& event)
{
    USBConnectionState& connection = m_pContext->connectionState;
    const State state = m_status.state;
    const bool current = event.connection == 0 || event.connection == m_status.connection;
    switch (event.type) {
    case Event::DevicesChanged:
    case Event::ConnectTime: event.plugged = !connection.availableDevices().isEmpty(); break;
    case Event::AttemptEnded:
        if (!event.ok && state == Connecting) {
            // An instrument unplugged while it was being connected fails its reads: whether it is
            // still there is asked now.
            connection.refreshAvailableDevices();
            bool listed = false;
            for (const DevicePtr& device : connection.availableDevices())
                listed = listed || (device && device->serialNumber() == m_attemptSerial);
            event.unplugged = !listed;
        }
        event.plugged = !connection.availableDevices().isEmpty();
        break;
    case Event::Connected: {
        event.connected = connection.isConnected();
        const int family = TarsilFamilies::of(connection.productId());
        event.supported = TarsilFamilies::exists(family);
        event.opensScripts = TarsilFamilies::opensScripts(family);
        break;
    }
    case Event::Disconnected:
        // The program's own disconnection (Leaving) is no unplug, unless the driver said the
        // instrument had left meanwhile; while the stop is on its way (Stopping) the program has
        // disconnected nothing yet.
        event.unplugged = m_unplug.endedByUnplug(state == Leaving && !m_unplug.saidLeft());
        m_endedByUnplug = event.unplugged;
        event.recording = m_pView->holdsRecording();
        event.plugged = !connection.availableDevices().isEmpty();
        break;
    case Event::SignatureRead:
        if (!current || state != Identifying || !event.ok)
            break;
        event.text.clear();
        event.recording = m_pView->recordingUnsaved();
        m_pPendingScript.reset();
        if (m_status.opensScripts && !m_scriptArgument.isEmpty()) {
            m_pPendingScript = readScript(m_scriptArgument, &m_scriptBoxText);
            event.script = m_pPendingScript != nullptr;
            event.text = m_scriptBoxText;
        }
        break;
    case Event::CommunicationError:
        if (!current || !connection.isConnected())
            break;
        if (event.left)
            m_unplug.noteLeft();
        // An unplugged instrument fails its reading first. Whether it is still there is asked
        // now, not at the next device poll, so that what is said is true from the start.
        connection.refreshAvailableDevices();
        event.unplugged = !m_unplug.present();
        break;
    case Event::ScriptChosen:
        m_pChosenScript.reset();
        if (state != Ready || m_status.shown != ScriptList)
            break;
        m_pChosenScript = readScript(event.path, &m_scriptBoxText);
        event.ok = m_pChosenScript != nullptr;
        event.text = m_scriptBoxText;
        break;
    default: break;
    }
}

void TarsilConnectionSequence::carryOut(const Step& step)
{
    const Status before = m_status;
    const QString textBefore = text();
    const bool changed = step.status.state != before.state;
    if (changed) {
        for (int resource = 0; resource < ResourceCount; ++resource) {
            if (owns(before.state, Resource(resource)) && !owns(step.status.state, Resource(resource)))
                release(Resource(resource));
        }
    }
    m_status = step.status;
    // The window hears of the new state first: what the actions below show or say (a script's
    // note, a box) comes after it and stays.
    if (m_status.state != Closing && m_status.state != Closed)
        m_pView->say(text(), m_status.state == Refused);
    const MainMenu offered = TarsilConnectionTransitions::mainMenu(m_status);
    if (offered != m_pView->mainMenuOffered())
        m_pView->offerMainMenu(offered);
    if (changed || text() != textBefore)
        emit stateChanged();
    for (Action action : step.actions)
        run(action);
    if (changed) {
        for (int resource = 0; resource < ResourceCount; ++resource) {
            if (!owns(before.state, Resource(resource)) && owns(m_status.state, Resource(resource)))
                acquire(Resource(resource));
        }
        for (Action action : entryActions(m_status.state))
            run(action);
    }
    // The placeholder, when the actions showed it anew, says what is true now.
    if (m_status.state != Closing && m_status.state != Closed)
        m_pView->say(text(), m_status.state == Refused);
}

void TarsilConnectionSequence::acquire(Resource resource)
{
    switch (resource) {
    case ConnectDelay: m_connectDelay.start(); break;
    case Attempt: startAttempt(); break;
    case SignatureRead: m_pSignature->start(m_pContext->connectionState.driver()); break;
    case SettingsRead: m_pRead->start(TarsilSettingsRead::AllSettings, SettingsReadCeilingMs); break;
    case CalibrationRead: m_pRead->start(TarsilSettingsRead::Calibration, CalibrationReadCeilingMs); break;
    case BoardRead: m_pRead->start(TarsilSettingsRead::AllSettings, BoardReadCeilingMs); break;
    case StopWrite:
        if (m_pStop) {
            m_stopCeiling.start(DeviceProtocolSettings::instance().replyTimeoutMs + StopWriteMarginMs);
        } else {
            // No stop went, or it was written already.
            Event event(Event::StopWritten);
            event.connection = m_status.connection;
            post(event);
        }
        break;
    case CloseCeiling: m_pCloseCeiling->start(); break;
    }
}

void TarsilConnectionSequence::release(Resource resource)
{
    USBConnectionState& connection = m_pContext->connectionState;
    switch (resource) {
    case ConnectDelay: m_connectDelay.stop(); break;
    case Attempt:
        // An attempt on its way ends (one whose firmware update runs ends once the update has);
        // one that made its connection is over.
        if (!connection.isConnected() && connection.isConnecting())
            connection.cancelConnecting();
        break;
    case SignatureRead: m_pSignature->cancel(); break;
    case SettingsRead:
    case CalibrationRead:
    case BoardRead: m_pRead->cancel(); break;
    case StopWrite:
        m_stopCeiling.stop();
        m_pStop.reset();
        break;
    case CloseCeiling:
        m_pCloseCeiling->stop();
        if (m_pCloseDispatcher)
            disconnect(m_pCloseDispatcher.data(), nullptr, this, nullptr);
        break;
    }
}

void TarsilConnectionSequence::run(Action action)
{
    USBConnectionState& connection = m_pContext->connectionState;
    // A later box takes the place of an unplug's that waits for the window's question, as it
    // takes the place of one open.
    if (action == ShowRefusal || action == ShowError || action == ShowScriptBox)
        m_unplugToSay = false;
    switch (action) {
    case InstallFamily: installFamily(); break;
    case EndConnection: endConnection(); break;
    case Disconnect:
        if (m_status.state == Refused && m_status.refusal == Unsupported)
            m_pContext->deviceType = TarsilContext::NoFamily;
        // Left while still plugged in ("Main menu", or the communication error's box closed),
        // the instrument had its run's stop written first (StopRun, Stopping).
        if (connection.isConnected())
            connection.disconnectDevice();
        break;
    case StopRun: stopRun(); break;
    case KeepRecordings:
        if (!m_pView->keepRecordings(m_endedByUnplug, &m_runCutShort)) {
            m_pView->clear();
            m_status.shown = Placeholder;
        }
        break;
    case ClearPanels:
        m_runCutShort = false;
        m_pView->clear();
        break;
    case LetGoOfRecordings: m_pView->clear(); break;
    case ShowUnplugged:
        // Not over the window's question: it comes once the question is over.
        if (m_questionOpen)
            m_unplugToSay = true;
        else
            m_pErrorBox->showUnplugged(m_status.shown == Recordings, m_runCutShort);
        break;
    case ShowScriptBox: m_pErrorBox->showScript(m_scriptBoxText); break;
    case OpenChosenScript:
        if (const std::unique_ptr<TarsilScriptFile> script = std::move(m_pChosenScript))
            m_pView->openScript(*script, m_status.calibrationKnown);
        break;
    case HoldRecordings: m_pView->holdRecordings(); break;
    case Offer: offer(); break;
    case ShowRefusal: m_pErrorBox->showRefusal(refusalTitle(m_status), refusalBoxText(m_status)); break;
    case ShowError: m_pErrorBox->showError(m_status.failure, m_status.connection); break;
    case EndActivity: endActivity(); break;
    case SendSafeState: sendSafeState(); break;
    case EmitClosed: emit closed(); break;
    }
}

void TarsilConnectionSequence::startAttempt()
{
    USBConnectionState& connection = m_pContext->connectionState;
    const QVector<DevicePtr> devices = connection.availableDevices();
    if (connection.isConnected() || connection.isConnecting() || devices.isEmpty() || !devices.first()) {
        // Nothing to connect to (any more): the attempt ends before it began.
        Event event(Event::AttemptEnded);
        event.ok = true;
        post(event);
        return;
    }
    const DevicePtr device = devices.first();
    // Entering the bootloader for an update needs the unlock text on all but the Tarsil I.
    bool known = false;
    const bool unlock = TarsilFamilies::sendsUnlockText(device->productId(), &known);
    if (known && m_pContext->firmwareUpdater)
        m_pContext->firmwareUpdater->setSendUnlockText(unlock);
    m_attemptSerial = device->serialNumber();
    connection.startConnecting(device, BaudRate, SettleMs);
}

void TarsilConnectionSequence::installFamily()
{
    USBConnectionState& connection = m_pContext->connectionState;
    const int family = TarsilFamilies::of(connection.productId());
    m_pContext->deviceType = family;
    TarsilFamilies::install(*m_pContext, family, connection.productId());
    // The connection's own link: what reaches it is this connection's, and nothing of an
    // earlier one reaches it.
    if (m_pLink)
        m_pLink->deleteLater();
    m_pLink = new TarsilConnectionLink(m_status.connection, this, [this](int number, const DeviceResult& error) {
        Event event(Event::CommunicationError);
        event.connection = number;
        event.text = error.message();
        event.left = TarsilUnplugWatch::saysLeft(error);
        post(event);
    });
    DeviceDriver* driver = connection.driver();
    driver->setErrorReceiver(m_pLink, 0);
    driver->registerStreamReceiver(0, &m_pContext->dataStream, 0);
    m_unplug.watch();
    m_pPendingScript.reset();
}

void TarsilConnectionSequence::endConnection()
{
    DeviceDriver* driver = m_pContext->connectionState.driver();
    // Nothing of the connection that ended reaches the window any more.
    driver->setErrorReceiver(nullptr, 0);
    driver->unregisterStreamReceiver(0, 0);
    // It goes from the event loop: the error that ended the connection may be under way in it.
    // What still reaches it meanwhile carries its own connection's number, which is over.
    if (m_pLink)
        m_pLink->deleteLater();
    m_pLink = nullptr;
    m_pContext->dataStream.resetState();
    m_pPendingScript.reset();
    // The next connection reads its own calibration; a kept graph goes on saying how its
    // recording was converted.
    m_pView->forgetCalibration();
}

void TarsilConnectionSequence::offer()
{
    switch (m_status.shown) {
    case Board: m_pView->showTarsilMod(boardNotice(m_status)); break;
    case Script:
        if (const std::unique_ptr<TarsilScriptFile> script = std::move(m_pPendingScript))
            m_pView->openScript(*script, m_status.calibrationKnown);
        break;
    default: m_pView->showScriptList(listNotice(m_status)); break;
    }
}

std::unique_ptr<TarsilScriptFile> TarsilConnectionSequence::readScript(const QString& path, QString* error)
{
    error->clear();
    std::unique_ptr<TarsilScriptFile> script(new TarsilScriptFile(path, TarsilFamilies::scriptSource(*m_pContext)));
    if (!script->isValid()) {
        *error = QStringLiteral("The selected script cannot be opened:\n") + script->getErrors().join(QLatin1Char('\n'));
        return nullptr;
    }
    if (script->getDeviceType() != m_pContext->deviceType) {
        *error = QStringLiteral("The selected script does not match the target device.");
        return nullptr;
    }
    return script;
}

bool TarsilConnectionSequence::instrumentStreams() const
{
    const PlotDataStream& stream = m_pContext->dataStream;
    return stream.state() != PlotDataStream::Idle || stream.streamsUnasked();
}

void TarsilConnectionSequence::stopRun()
{
    m_pStop.reset();
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected() || !instrumentStreams())
        return;
    // What is still queued was for the window that leaves the instrument (a run's start among
    // it, or a poll): the stop goes next, after the request under way. On a failed link the
    // link's own thread writes it at once.
    if (const DeviceIProtocolPtr protocol = connection.driver()->protocol(0))
        protocol->clearQueue();
    m_pStop = TarsilFamilies::postLastStop(*m_pContext, m_pContext->deviceType, this);
}

void TarsilConnectionSequence::endActivity()
{
    // Whether the close stops a run or stream (a Tarsil I or II has no other close command): one
    // of the window's (also one that "Main menu" was still stopping: its stop, queued, goes with
    // the queue), or one the instrument began without it.
    m_runGoingAtClose = instrumentStreams();
    // Nothing opens a box once the window has closed, and none stays.
    m_pErrorBox->dismiss();
    m_pPendingScript.reset();
    m_pChosenScript.reset();
    // The panels' runs, polls and waits end without going on; the run under way is no longer
    // followed, and from now on only the close's own commands go out.
    m_pView->endActivity();
    TarsilFamilies::closeDown(*m_pContext);
    DeviceDriver* driver = m_pContext->connectionState.driver();
    driver->unregisterStreamReceiver(0, 0);
    m_pContext->dataStream.resetState();
}

void TarsilConnectionSequence::sendSafeState()
{
    USBConnectionState& connection = m_pContext->connectionState;
    TarsilRequestDispatcherBase* dispatcher = nullptr;
    if (connection.isConnected()) {
        dispatcher = TarsilFamilies::dispatcher(*m_pContext, m_pContext->deviceType);
        // The requests still queued were for a window that is going away: the safe state goes
        // out next, after the one request under way.
        if (const DeviceIProtocolPtr protocol = connection.driver()->protocol(0))
            protocol->clearQueue();
        TarsilFamilies::prepareForClose(*m_pContext, m_pContext->deviceType, m_runGoingAtClose);
    }
    if (!dispatcher || !dispatcher->isPending(dispatcher->closeOwner())) {
        post(Event(Event::CloseAnswered));
        return;
    }
    m_pCloseDispatcher = dispatcher;
    connect(dispatcher, &TarsilRequestDispatcherBase::ownerAnswered, this, [this, dispatcher](const void* owner) {
        if (owner == dispatcher->closeOwner() && !dispatcher->isPending(owner))
            post(Event(Event::CloseAnswered));
    });
}
