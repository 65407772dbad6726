#include "app/TarsilConnectionSequence.h"

#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptSource.h"
#include "app/TarsilSettingsRead.h"
#include "app/TarsilSignatureRead.h"
#include "device/DevicePacketErrorEvent.h"
#include "frontend/TarsilRequestDispatcherBase.h"
#include "ui/UIDialogs.h"

#include <QMessageBox>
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

const QString UnsupportedText = QStringLiteral("Unable to connect to the device. It is not supported.");

// A box that says why something failed; it never holds the window's events.
void openBox(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

TarsilConnectionSequence::TarsilConnectionSequence(TarsilContext* context, TarsilConnectionView* view,
                                                   QWidget* boxParent, const QString& scriptArgument)
    : QObject(boxParent), m_pContext(context), m_pView(view), m_pBoxParent(boxParent),
      m_scriptArgument(scriptArgument), m_pSignature(new TarsilSignatureRead(this)),
      m_pRead(new TarsilSettingsRead(context, this)), m_unplug(&context->connectionState),
      m_pErrorBox(new TarsilErrorBox(boxParent))
{
    USBConnectionState* connection = &context->connectionState;
    connect(connection, &USBConnectionState::availableDevicesChanged, this,
            [this] { post(Event(Event::DevicesChanged)); });
    connect(connection, &USBConnectionState::connectionStatusChanged, this, [this, connection] {
        Event event(Event::ConnectionChanged);
        event.connection = connection->isConnected();
        post(event);
    });
    connect(connection, &USBConnectionState::connectFinished, this,
            [this](const DeviceResult& result) { post(Event(Event::AttemptEnded, result)); });
    m_connectDelay.setSingleShot(true);
    m_connectDelay.setInterval(ConnectDelayMs);
    connect(&m_connectDelay, &QTimer::timeout, this, [this] { post(Event(Event::ConnectTime)); });
    connect(m_pSignature, &TarsilSignatureRead::finished, this,
            [this](const DeviceResult& result) { post(Event(Event::SignatureRead, result)); });
    connect(m_pRead, &TarsilSettingsRead::finished, this, [this] { post(Event(Event::ReadEnded)); });
    connect(m_pErrorBox, &TarsilErrorBox::closed, this, [this](int number) {
        Event event(Event::ErrorBoxClosed);
        event.connection = number;
        post(event);
    });
    connect(m_pView, &TarsilConnectionView::scriptChosen, this, &TarsilConnectionSequence::chooseScript);
    m_closeCeiling.setSingleShot(true);
    m_closeCeiling.setInterval(CloseCeilingMs);
    connect(&m_closeCeiling, &QTimer::timeout, this, [this] { post(Event(Event::CloseCeiling)); });
    m_pView->say(text(), false);
}

TarsilConnectionSequence::~TarsilConnectionSequence()
{
    // Nothing of the connection reaches this object any more.
    DeviceDriver* driver = m_pContext->connectionState.driver();
    driver->setErrorReceiver(nullptr, 0);
    m_pRead->cancel();
    m_pSignature->cancel();
}

QString TarsilConnectionSequence::stateName(State state)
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
    case Ready: return QStringLiteral("Ready");
    case Refused: return QStringLiteral("Refused");
    case Closing: return QStringLiteral("Closing");
    case Closed: return QStringLiteral("Closed");
    }
    return QString();
}

QString TarsilConnectionSequence::text() const
{
    const QString connected = m_unread.isEmpty() ? QStringLiteral("Connected")
                                                 : QStringLiteral("Connected; these settings could not be read: %1")
                                                       .arg(m_unread.join(QStringLiteral(", ")));
    switch (m_state) {
    case NoInstrument: return QStringLiteral("No devices connected!");
    case PluggedIn:
    case Connecting:
    case Identifying: return QStringLiteral("Connecting...");
    case ReadingSettings: return QStringLiteral("Reading the instrument's settings...");
    case ReadingCalibration: return QStringLiteral("Reading the instrument's calibration...");
    case ReadingBoard: return QStringLiteral("Reading the extension board...");
    case WaitingForRecording:
        return m_pRead->isRunning() ? QStringLiteral("Reading the instrument's settings...") : connected;
    case Ready: return connected;
    case Refused: return m_refusalText;
    case Closing:
    case Closed: return QString();
    }
    return QString();
}

bool TarsilConnectionSequence::isReady() const
{
    return (m_state == Ready || (m_state == WaitingForRecording && !m_pRead->isRunning()))
           && m_pContext->connectionState.isConnected();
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

void TarsilConnectionSequence::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(DevicePacketErrorEvent::EventType)) {
        QObject::customEvent(event);
        return;
    }
    auto* error = static_cast<DevicePacketErrorEvent*>(event);
    error->accept();
    post(Event(Event::CommunicationError, error->result()));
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

void TarsilConnectionSequence::take(const Event& event)
{
    // Once closed, nothing is left to do; while closing, only what ends the close counts.
    if (m_state == Closed)
        return;
    switch (event.type) {
    case Event::DevicesChanged:
        if (m_state == NoInstrument || m_state == PluggedIn
            || (m_state == Refused && !m_pContext->connectionState.isConnected()))
            armOrIdle();
        break;
    case Event::ConnectTime:
        if (m_state == PluggedIn)
            startAttempt();
        break;
    case Event::AttemptEnded:
        if (m_state == Connecting)
            attemptEnded(event.result);
        break;
    case Event::ConnectionChanged:
        if (event.connection)
            connected();
        else
            disconnected();
        break;
    case Event::SignatureRead:
        if (m_state == Identifying)
            identified(event.result);
        break;
    case Event::ReadEnded: readEnded(); break;
    case Event::CommunicationError: communicationError(event.result); break;
    case Event::ErrorBoxClosed:
        // The protocol has closed the failed link already, so the device poll may have ended the
        // connection and a new one been made while the box was open: that one stays.
        if (m_state != Closing && event.connection == m_connectionCount
            && m_pContext->connectionState.isConnected()) {
            m_pContext->dataStream.stop();
            m_pContext->connectionState.disconnectDevice();
        }
        break;
    case Event::ScriptChosen:
        if (m_state == Ready && m_shown == ScriptList) {
            if (const std::unique_ptr<TarsilScriptFile> script = readScript(event.path))
                openScript(*script);
        }
        break;
    case Event::MainMenu: takeMainMenu(); break;
    case Event::Close: startClose(); break;
    case Event::UpdateAnswered:
        m_updateAnswered = true;
        finishCloseWhenDone();
        break;
    case Event::CloseAnswered:
        if (m_state == Closing && !(m_pCloseDispatcher && m_pCloseDispatcher->isPending(m_pCloseDispatcher->closeOwner()))) {
            m_closeCommandsDone = true;
            finishCloseWhenDone();
        }
        break;
    case Event::CloseCeiling:
        m_closeCommandsDone = true;
        finishCloseWhenDone();
        break;
    }
    updateMainMenu();
}

void TarsilConnectionSequence::setState(State state)
{
    const QString before = text();
    const bool changed = state != m_state;
    m_state = state;
    if (m_state != Closing && m_state != Closed)
        m_pView->say(text(), m_state == Refused);
    if (changed || text() != before)
        emit stateChanged();
}

void TarsilConnectionSequence::armOrIdle()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected() || connection.isConnecting())
        return;
    m_refusal = NotRefused;
    // A changed list arms a new attempt, so an earlier refusal no longer holds.
    if (connection.availableDevices().isEmpty()) {
        m_connectDelay.stop();
        setState(NoInstrument);
        return;
    }
    m_connectDelay.start();
    setState(PluggedIn);
}

void TarsilConnectionSequence::startAttempt()
{
    USBConnectionState& connection = m_pContext->connectionState;
    const QVector<DevicePtr> devices = connection.availableDevices();
    if (connection.isConnected() || connection.isConnecting() || devices.isEmpty() || !devices.first()) {
        armOrIdle();
        return;
    }
    const DevicePtr device = devices.first();
    // Entering the bootloader for an update needs the unlock text on all but the Tarsil I.
    bool known = false;
    const bool unlock = TarsilFamilies::sendsUnlockText(device->productId(), &known);
    if (known && m_pContext->firmwareUpdater)
        m_pContext->firmwareUpdater->setSendUnlockText(unlock);
    m_attemptSerial = device->serialNumber();
    setState(Connecting);
    connection.startConnecting(device, BaudRate, SettleMs);
}

void TarsilConnectionSequence::attemptEnded(const DeviceResult& result)
{
    // Made (the connection was announced before), or ended by whoever ended it: nothing to say.
    if (result.isOk() || result.isWarning() || USBConnectionState::isCancelled(result))
        return;
    // An instrument unplugged while it was being connected fails its reads: that is no refusal.
    USBConnectionState& connection = m_pContext->connectionState;
    connection.refreshAvailableDevices();
    bool unplugged = true;
    for (const DevicePtr& device : connection.availableDevices())
        unplugged = unplugged && !(device && device->serialNumber() == m_attemptSerial);
    if (!unplugged) {
        refuse(AttemptFailed, result.message(), QStringLiteral("Error connecting"), result.message());
        return;
    }
    armOrIdle();
    m_pErrorBox->showUnplugged(false, false);
}

void TarsilConnectionSequence::connected()
{
    USBConnectionState& connection = m_pContext->connectionState;
    // Ended again before its turn (its end comes next), or made as the window closed.
    if (!connection.isConnected() || m_state == Closing)
        return;
    const int family = TarsilContext::familyOf(connection.productId());
    if (!TarsilFamilies::exists(family)) {
        m_pContext->deviceType = TarsilContext::NoFamily;
        refuse(Unsupported, UnsupportedText, QStringLiteral("Connection error"), UnsupportedText);
        connection.disconnectDevice();
        return;
    }
    m_pContext->deviceType = family;
    TarsilFamilies::install(*m_pContext, family, connection.productId());
    DeviceDriver* driver = connection.driver();
    driver->setErrorReceiver(this, 0);
    driver->registerStreamReceiver(0, &m_pContext->dataStream, 0);
    ++m_connectionCount;
    m_unplug.watch();
    m_refusal = NotRefused;
    m_unread.clear();
    m_calibrationKnown = false;
    m_otherUnread = false;
    m_boardUnread = false;
    m_pPendingScript.reset();
    m_connectDelay.stop();
    setState(Identifying);
    m_pSignature->start(driver);
}

void TarsilConnectionSequence::disconnected()
{
    USBConnectionState& connection = m_pContext->connectionState;
    DeviceDriver* driver = connection.driver();
    // Nothing of the connection that ended reaches the window any more.
    driver->setErrorReceiver(nullptr, 0);
    driver->unregisterStreamReceiver(0, 0);
    m_pContext->dataStream.resetState();
    m_pSignature->cancel();
    m_pRead->cancel();
    m_pPendingScript.reset();
    const bool leaving = m_leaving;
    m_leaving = false;
    if (m_state == Closing) {
        // Nothing sent at the close can be answered any more.
        m_closeCommandsDone = true;
        finishCloseWhenDone();
        return;
    }
    // An instrument that was unplugged leaves what the graphs recorded: it stays until the
    // instrument is connected again or the user leaves it with "Main menu". (One still plugged
    // in, disconnected by "Main menu" or a communication error, is connected again a second
    // later.) A recording that waited for the user stays, whatever ended the connection.
    const bool unplugged = m_unplug.endedByUnplug(leaving);
    const bool waited = m_state == WaitingForRecording;
    bool runCutShort = false;
    const bool kept = (unplugged || waited) && m_pView->keepRecordings(&runCutShort);
    // The next connection reads its own calibration; a kept graph goes on saying how its
    // recording was converted.
    m_pView->forgetCalibration();
    if (kept) {
        m_shown = Recordings;
    } else {
        m_shown = Placeholder;
        m_pView->clear();
    }
    if (m_state == Refused && m_refusal == Unsupported)
        setState(Refused);
    else
        armOrIdle();
    if (unplugged)
        m_pErrorBox->showUnplugged(kept, runCutShort);
}

void TarsilConnectionSequence::identified(const DeviceResult& result)
{
    if (!result.isOk()) {
        // The instrument stays connected, but nothing is offered for it.
        refuse(NoSignature, TarsilSignatureRead::refusal(result), QStringLiteral("Connection"),
               QStringLiteral("<B>Unable to obtaine device signature:\n%1</b>").arg(result.message()));
        return;
    }
    const int family = m_pContext->deviceType;
    const bool scripts = TarsilFamilies::opensScripts(family);
    if (scripts) {
        // A script from the command line sets its own values: only the calibration, which no
        // script sets, is read before it opens. One that does not open is said now, and the
        // list is offered instead.
        m_scriptFromCommandLine = false;
        if (!m_scriptArgument.isEmpty())
            m_pPendingScript = readScript(m_scriptArgument);
    }
    if (m_pView->recordingUnsaved()) {
        // Plugged in again before the recording kept from the last connection was saved: the
        // instrument is connected, but what it offers waits until the user has done with the
        // recording ("Main menu"), so that putting a cable back never throws a run away. The
        // instrument is read meanwhile, everything of it.
        m_pView->holdRecordings();
        m_shown = Recordings;
        read(WaitingForRecording, SettingsReadCeilingMs);
        return;
    }
    if (!scripts)
        read(ReadingBoard, BoardReadCeilingMs);
    else if (m_pPendingScript)
        read(ReadingCalibration, CalibrationReadCeilingMs);
    else
        // The list is offered once the instrument's settings are read, so that a script opened
        // from it at once finds no reply still to come that would overwrite what it set.
        read(ReadingSettings, SettingsReadCeilingMs);
}

void TarsilConnectionSequence::refuse(Refusal refusal, const QString& reason, const QString& title,
                                      const QString& boxText)
{
    m_refusal = refusal;
    m_refusalText = reason;
    setState(Refused);
    openBox(m_pBoxParent, title, boxText);
}

void TarsilConnectionSequence::read(State state, int limitMs)
{
    m_unread.clear();
    setState(state);
    m_pRead->start(state == ReadingCalibration ? TarsilSettingsRead::Calibration : TarsilSettingsRead::AllSettings,
                   limitMs);
}

void TarsilConnectionSequence::readEnded()
{
    switch (m_state) {
    case ReadingSettings:
    case WaitingForRecording:
        m_unread = m_pRead->unread();
        m_calibrationKnown = !m_pRead->calibrationUnread();
        m_otherUnread = m_pRead->settingUnread();
        m_boardUnread = !m_pRead->complete();
        break;
    case ReadingBoard:
        m_unread = m_pRead->unread();
        m_boardUnread = !m_pRead->complete();
        m_calibrationKnown = true;
        break;
    case ReadingCalibration:
        // What a script does not set is its own note ("Uncalibrated"); no setting is named.
        m_calibrationKnown = m_pRead->complete();
        break;
    default:
        // The reads of a connection that has ended, or of a close.
        return;
    }
    if (m_state == WaitingForRecording) {
        // The panels wait for "Main menu"; the window says the instrument is ready.
        emit stateChanged();
        return;
    }
    setState(Ready);
    offer();
}

void TarsilConnectionSequence::offer()
{
    const int family = m_pContext->deviceType;
    if (!TarsilFamilies::opensScripts(family)) {
        m_pView->showTarsilMod(boardNotice());
        m_shown = Board;
        return;
    }
    if (const std::unique_ptr<TarsilScriptFile> script = std::move(m_pPendingScript)) {
        openScript(*script);
        m_scriptFromCommandLine = true;
        return;
    }
    m_pView->showScriptList(listNotice());
    m_shown = ScriptList;
}

void TarsilConnectionSequence::openScript(const TarsilScriptFile& script)
{
    m_pView->openScript(script, m_calibrationKnown);
    m_shown = Script;
}

std::unique_ptr<TarsilScriptFile> TarsilConnectionSequence::readScript(const QString& path)
{
    std::unique_ptr<TarsilScriptFile> script(new TarsilScriptFile(path, TarsilScriptSource::of(m_pContext)));
    if (!script->isValid()) {
        UIDialogs::informCritical(m_pBoxParent, QStringLiteral("Script"),
                                  QStringLiteral("The selected script cannot be opened:\n")
                                      + script->getErrors().join(QLatin1Char('\n')));
        return nullptr;
    }
    if (script->getDeviceType() != m_pContext->deviceType) {
        UIDialogs::informCritical(m_pBoxParent, QStringLiteral("Script"),
                                  QStringLiteral("The selected script does not match the target device."));
        return nullptr;
    }
    return script;
}

void TarsilConnectionSequence::communicationError(const DeviceResult& result)
{
    USBConnectionState& connection = m_pContext->connectionState;
    // The error of a connection that has ended already, still on its way when it ended: what
    // ended it has been said.
    if (!connection.isConnected())
        return;
    m_unplug.noteError(result);
    // An unplugged instrument fails its reading first. Whether it is still there is asked now,
    // not at the next device poll, so that the box says what happened from the start: an unplug
    // ends the connection here, and its end opens the unplug's box.
    connection.refreshAvailableDevices();
    if (!m_unplug.present()) {
        connection.disconnectDevice();
        return;
    }
    // Nothing opens a box once the window has closed; the close waits for its answers.
    if (m_state == Closing)
        return;
    m_pErrorBox->showError(result.message(), m_connectionCount);
}

void TarsilConnectionSequence::takeMainMenu()
{
    if (m_state == Closing)
        return;
    if (m_state == WaitingForRecording) {
        // The user has done with the recording: the instrument connected again goes on, with
        // what it offers once its reads are in.
        letGoOfRecordings();
        if (m_pRead->isRunning()) {
            setState(TarsilFamilies::opensScripts(m_pContext->deviceType) ? ReadingSettings : ReadingBoard);
        } else {
            setState(Ready);
            offer();
        }
        return;
    }
    if (m_shown == Recordings) {
        // The recording kept from an instrument that went away: the user has done with it. An
        // instrument being connected meanwhile goes on.
        letGoOfRecordings();
        return;
    }
    // The user leaves the connected instrument: it is disconnected and, still plugged in,
    // connected again a second later.
    if (m_pContext->connectionState.isConnected()) {
        m_leaving = true;
        m_pContext->dataStream.stop();
        m_pContext->connectionState.disconnectDevice();
    }
}

void TarsilConnectionSequence::letGoOfRecordings()
{
    m_pView->clear();
    m_shown = Placeholder;
    m_pView->say(text(), m_state == Refused);
}

void TarsilConnectionSequence::startClose()
{
    if (m_state == Closing)
        return;
    m_connectDelay.stop();
    m_pSignature->cancel();
    m_pRead->cancel();
    m_pPendingScript.reset();
    m_pErrorBox->dismiss();
    USBConnectionState& connection = m_pContext->connectionState;
    // An attempt on its way ends (one whose firmware update runs ends once the update has).
    if (connection.isConnecting())
        connection.cancelConnecting();
    m_closeCommandsDone = true;
    m_updateAnswered = false;
    if (connection.isConnected()) {
        TarsilRequestDispatcherBase* dispatcher = TarsilFamilies::dispatcher(*m_pContext, m_pContext->deviceType);
        // The requests still queued were for a window that is going away: a supply's safe state
        // goes out next, after the one request under way.
        if (const DeviceIProtocolPtr protocol = connection.driver()->protocol(0))
            protocol->clearQueue();
        TarsilFamilies::prepareForClose(*m_pContext, m_pContext->deviceType);
        if (dispatcher && dispatcher->isPending(dispatcher->closeOwner())) {
            m_pCloseDispatcher = dispatcher;
            m_closeCommandsDone = false;
            connect(dispatcher, &TarsilRequestDispatcherBase::ownerAnswered, this,
                    [this](const void*) { post(Event(Event::CloseAnswered)); });
            m_closeCeiling.start();
        }
    }
    setState(Closing);
}

void TarsilConnectionSequence::finishCloseWhenDone()
{
    if (m_state != Closing || !m_closeCommandsDone || !m_updateAnswered)
        return;
    m_closeCeiling.stop();
    if (m_pCloseDispatcher)
        disconnect(m_pCloseDispatcher.data(), nullptr, this, nullptr);
    setState(Closed);
    emit closed();
}

void TarsilConnectionSequence::updateMainMenu()
{
    TarsilConnectionView::MainMenu offered = TarsilConnectionView::None;
    if (m_state == Closing || m_state == Closed)
        offered = TarsilConnectionView::None;
    else if (m_shown == Recordings)
        offered = m_state == WaitingForRecording ? TarsilConnectionView::LeaveRecordingGoOn
                                                 : TarsilConnectionView::LeaveRecording;
    else if (m_shown == Script && m_state == Ready)
        offered = TarsilConnectionView::LeaveScript;
    if (offered != m_pView->mainMenuOffered())
        m_pView->offerMainMenu(offered);
}

QString TarsilConnectionSequence::listNotice() const
{
    if (m_unread.isEmpty())
        return QString();
    const QString unread = QStringLiteral("The instrument did not answer when its settings were read: %1 could not be "
                                          "read.")
                               .arg(m_unread.join(QStringLiteral(", ")));
    if (m_calibrationKnown)
        return unread + QStringLiteral(" A script sets what it uses when it opens.");
    const QString calibration = QStringLiteral("a script opened now says that its values are uncalibrated, and the "
                                               "calibration is read again before its first run.");
    // Only the calibration was not read.
    if (!m_otherUnread)
        return unread + QLatin1Char(' ') + calibration.left(1).toUpper() + calibration.mid(1);
    return unread + QStringLiteral(" A script sets what it uses when it opens, but not the calibration: ")
           + calibration;
}

QString TarsilConnectionSequence::boardNotice() const
{
    if (!m_boardUnread)
        return QString();
    return QStringLiteral("The instrument did not answer when its extension board was read: the panel is the one of "
                          "an instrument without a board, which may not be what is plugged in. Plugging the "
                          "instrument in again reads it again.");
}
