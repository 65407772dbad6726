#include "app/TarsilConnectionSequence.h"

#include "app/TarsilAutoConnect.h"
#include "app/TarsilContext.h"
#include "app/TarsilSignatureRead.h"
#include "device/DevicePacketErrorEvent.h"

#include <QMessageBox>
#include <QWidget>

#include <algorithm>

namespace {

// The ceiling on what is read after a connection before the window offers what it has: each
// read that gets no answer ends at the driver's time-out, but many of them in a row would take
// longer.
const int ReadCeilingMs = 30000;

// A box that says why something failed; it never blocks the window's events.
void openBox(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

TarsilConnectionSequence::TarsilConnectionSequence(TarsilContext* context, QWidget* parent)
    : QObject(parent), m_pContext(context), m_pParent(parent), m_pAutoConnect(new TarsilAutoConnect(context, this)),
      m_pSignature(new TarsilSignatureRead(this)), m_pRead(new TarsilSettingsRead(context, this)),
      m_unplug(&context->connectionState), m_pErrorBox(new TarsilErrorBox(parent))
{
    connect(m_pAutoConnect, &TarsilAutoConnect::attemptStarted, this, &TarsilConnectionSequence::onAttemptStarted);
    connect(m_pAutoConnect, &TarsilAutoConnect::attemptFailed, this, &TarsilConnectionSequence::onAttemptFailed);
    connect(m_pSignature, &TarsilSignatureRead::finished, this, &TarsilConnectionSequence::onSignatureRead);
    connect(m_pRead, &TarsilSettingsRead::finished, this, &TarsilConnectionSequence::onReadFinished);
    connect(m_pErrorBox, &TarsilErrorBox::closed, this, &TarsilConnectionSequence::onErrorBoxClosed);
}

TarsilConnectionSequence::~TarsilConnectionSequence() = default;

QString TarsilConnectionSequence::text() const
{
    switch (m_state) {
    case NoInstrument: return QStringLiteral("No devices connected!");
    case PluggedIn:
    case Connecting: return QStringLiteral("Connecting...");
    case Ready:
        return m_unread.isEmpty() ? QStringLiteral("Connected")
                                  : QStringLiteral("Connected; these settings could not be read: %1")
                                        .arg(m_unread.join(QStringLiteral(", ")));
    case Reading:
    case Refused: return m_text;
    }
    return QString();
}

void TarsilConnectionSequence::setState(State state, const QString& text)
{
    if (state == m_state && text == m_text)
        return;
    m_state = state;
    m_text = text;
    emit stateChanged();
}

void TarsilConnectionSequence::devicesChanged()
{
    const USBConnectionState& connection = m_pContext->connectionState;
    if (m_shutDown || connection.isConnected() || connection.isConnecting())
        return;
    // A changed list arms a new attempt, so an earlier refusal no longer holds.
    setState(m_pAutoConnect->arm() ? PluggedIn : NoInstrument);
}

void TarsilConnectionSequence::onAttemptStarted()
{
    setState(Connecting);
}

void TarsilConnectionSequence::onAttemptFailed(const DeviceResult& result, bool unplugged)
{
    if (unplugged) {
        // Pulled out while it was being connected: said as any unplug is.
        devicesChanged();
        tellUnplugged(false, false);
        return;
    }
    refuse(result.message(), QStringLiteral("Error connecting"), result.message());
}

void TarsilConnectionSequence::refuse(const QString& reason, const QString& title, const QString& boxText)
{
    setState(Refused, reason);
    openBox(m_pParent, title, boxText);
}

void TarsilConnectionSequence::connected()
{
    ++m_connectionCount;
    m_sinceConnected.start();
    m_unplug.watch();
    m_unread.clear();
    setState(Connecting);
    m_pSignature->start(m_pContext->connectionState.driver());
}

void TarsilConnectionSequence::onSignatureRead(const DeviceResult& result)
{
    if (!result.isOk()) {
        // The instrument stays connected, but nothing is offered for it.
        refuse(TarsilSignatureRead::refusal(result), QStringLiteral("Connection"),
               QStringLiteral("<B>Unable to obtaine device signature:\n%1</b>").arg(result.message()));
        return;
    }
    emit identified();
}

int TarsilConnectionSequence::leftOfCeilingMs() const
{
    return std::max<qint64>(0, ReadCeilingMs - m_sinceConnected.elapsed());
}

void TarsilConnectionSequence::read(TarsilSettingsRead::What what, const QString& text, int limitMs)
{
    m_unread.clear();
    setState(Reading, text);
    const int left = leftOfCeilingMs();
    m_pRead->start(what, limitMs < 0 ? left : std::min(limitMs, left));
}

void TarsilConnectionSequence::onReadFinished()
{
    if (m_pRead->connectionEnded())
        return;
    // What a script does not set is its own note ("Uncalibrated"); the settings are named here.
    if (m_pRead->what() == TarsilSettingsRead::AllSettings)
        m_unread = m_pRead->unread();
    setState(Ready);
    emit readFinished();
}

void TarsilConnectionSequence::ready()
{
    m_unread.clear();
    setState(Ready);
}

bool TarsilConnectionSequence::disconnected(bool leaving)
{
    m_pSignature->cancel();
    m_pRead->cancel();
    const bool unplugged = m_unplug.endedByUnplug(leaving);
    devicesChanged();
    return unplugged;
}

void TarsilConnectionSequence::tellUnplugged(bool kept, bool runCutShort)
{
    // A window that has closed says nothing more.
    if (!m_shutDown)
        m_pErrorBox->showUnplugged(kept, runCutShort);
}

void TarsilConnectionSequence::disconnectInstrument()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected())
        return;
    m_pContext->dataStream.stop();
    connection.disconnectDevice();
}

void TarsilConnectionSequence::onErrorBoxClosed(int connection)
{
    // The protocol has closed the failed link already, so the device poll may have ended the
    // connection and a new one been made while the box was open: that one stays.
    if (connection == m_connectionCount)
        disconnectInstrument();
}

void TarsilConnectionSequence::handleError(DevicePacketErrorEvent* error)
{
    error->accept();
    USBConnectionState& state = m_pContext->connectionState;
    // The error of a connection that has ended already, still on its way when it ended: what
    // ended it has been said.
    if (!state.isConnected())
        return;
    const DeviceResult result = error->result();
    m_unplug.noteError(result);
    // An unplugged instrument fails its reading first. Whether it is still there is asked now,
    // not at the next device poll, so that the box says what happened from the start: an
    // unplug ends the connection here, and its end opens the unplug's box.
    state.refreshAvailableDevices();
    if (!state.isConnected())
        return;
    if (!m_unplug.present()) {
        state.disconnectDevice();
        return;
    }
    m_pErrorBox->showError(result.message(), m_connectionCount);
}

void TarsilConnectionSequence::shutDown()
{
    m_shutDown = true;
    m_pAutoConnect->stop();
    m_pSignature->cancel();
    m_pRead->cancel();
}
