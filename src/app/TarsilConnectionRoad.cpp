#include "app/TarsilConnectionRoad.h"

#include "app/TarsilContext.h"
#include "app/TarsilReplyWait.h"
#include "device/DevicePacketErrorEvent.h"
#include "ftdi/FtdiTypes.h"
#include "update/Bootloader.h"
#include "update/BootloaderDeviceInformation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

const int ConnectDelayMs = 1000;
const int BaudRate = 500000;
const int SettleMs = 500;
const int BootloaderExitPauseMs = 500;
const int ErrorBoxCloseMs = 3000;
// The ceiling on the connection's reads before the list is offered: each read that gets no answer
// ends at the driver's time-out long before.
const int ConnectionReadLimitMs = 30000;

} // namespace

TarsilConnectionRoad::TarsilConnectionRoad(TarsilContext* context, QWidget* parent)
    : QObject(parent), m_pContext(context), m_pParent(parent)
{
}

void TarsilConnectionRoad::arm()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected())
        return;
    // A changed list arms a new attempt, so an earlier refusal no longer holds.
    m_refusal.clear();
    if (!connection.availableDevices().isEmpty()) {
        m_connecting = true;
        QTimer::singleShot(ConnectDelayMs, this, &TarsilConnectionRoad::doConnect);
    } else {
        m_connecting = false;
    }
    emit placeholderChanged();
}

void TarsilConnectionRoad::doConnect()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected())
        return;
    const QVector<DevicePtr> devices = connection.availableDevices();
    if (devices.isEmpty()) {
        m_connecting = false;
        emit placeholderChanged();
        return;
    }
    // Entering the bootloader for an update needs the unlock text on all but the Tarsil I; for
    // identities not named here the flag keeps its last value.
    const DeviceProductId id = devices.first()->productId();
    if (m_pContext->firmwareUpdater && id.variant == 1) {
        switch (id.productCode) {
        case 4: m_pContext->firmwareUpdater->setSendUnlockText(false); break;
        case 8:
        case 15:
        case 17:
        case 19: m_pContext->firmwareUpdater->setSendUnlockText(true); break;
        default: break;
        }
    }
    const DeviceResult result = connection.connectDevice(devices.first(), BaudRate, SettleMs);
    m_connecting = false;
    if (!result.isOk()) {
        // The instrument stays plugged in but unconnected: the placeholder says why.
        m_refusal = result.message();
        emit placeholderChanged();
        QMessageBox::critical(m_pParent, QStringLiteral("Error connecting"), result.message(), QMessageBox::Ok);
        return;
    }
    emit placeholderChanged();
}

void TarsilConnectionRoad::disconnectInstrument()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected())
        return;
    m_pContext->dataStream.stop();
    connection.disconnectDevice();
}

bool TarsilConnectionRoad::takeConnection()
{
    USBConnectionState& connection = m_pContext->connectionState;
    ++m_connectionCount;
    m_connectedSerial = connection.device() ? connection.device()->serialNumber() : QString();
    const Bootloader bootloader(false);
    bootloader.exitBootloader(connection.driver());
    QThread::msleep(BootloaderExitPauseMs);
    BootloaderDeviceInformation signature;
    const DeviceResult result = bootloader.readDeviceInformation(connection.driver(), &signature);
    if (!result.isOk()) {
        m_refusal = QStringLiteral("Unable to obtaine device signature:\n%1").arg(result.message());
        emit placeholderChanged();
        QMessageBox::critical(m_pParent, QStringLiteral("Connection"),
                              QStringLiteral("<B>Unable to obtaine device signature:\n%1</b>").arg(result.message()),
                              QMessageBox::Ok);
        return false;
    }
    return true;
}

bool TarsilConnectionRoad::stillPlugged() const
{
    for (const DevicePtr& device : m_pContext->connectionState.availableDevices()) {
        if (device && device->serialNumber() == m_connectedSerial)
            return true;
    }
    return false;
}

bool TarsilConnectionRoad::endedByUnplug(bool leaving)
{
    const bool unplugged = !leaving && (m_instrumentLeft || !stillPlugged());
    m_instrumentLeft = false;
    return unplugged;
}

void TarsilConnectionRoad::tellUnplugged(bool kept, bool runCutShort)
{
    QMessageBox* box = m_pErrorBox;
    if (!box)
        return;
    if (auto* closeTimer = box->findChild<QTimer*>(QStringLiteral("closeTimer")))
        closeTimer->stop();
    box->setWindowTitle(QStringLiteral("Instrument disconnected"));
    box->setIcon(QMessageBox::Warning);
    QString text = runCutShort ? QStringLiteral("The instrument was disconnected during the run.")
                               : QStringLiteral("The instrument was disconnected.");
    if (kept)
        text += QStringLiteral("\nThe graph keeps what was recorded until then, and its CSV and PNG buttons save it. It "
                               "stays until \"Main menu\" is pressed or, once saved, until the instrument is "
                               "connected again.");
    box->setText(text);
    for (QAbstractButton* button : box->buttons())
        button->setText(QStringLiteral("Close"));
}

bool TarsilConnectionRoad::readInstrument(bool wait)
{
    TarsilContext& c = *m_pContext;
    const void* owner = nullptr;
    TarsilRequestDispatcherBase* dispatcher = nullptr;
    auto read = [&](auto& entry) {
        entry.document.readAllFromDevice(entry.dispatcher);
        owner = &entry.document;
        dispatcher = entry.dispatcher.get();
    };
    switch (c.deviceType) {
    case TarsilContext::TarsilI: read(c.tarsilI); break;
    case TarsilContext::TarsilII: read(c.tarsilII); break;
    case TarsilContext::QuorinAlto: read(c.quorinAlto); break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: read(c.quorinGeneric); break;
    case TarsilContext::QuorinTrio: read(c.quorinTrio); break;
    case TarsilContext::TarsilMod: read(c.tarsilMod); break;
    case TarsilContext::QuorinCalma: read(c.quorinCalma); break;
    case TarsilContext::QuorinWavo: read(c.quorinWavo); break;
    case TarsilContext::QuorinOndo: read(c.quorinOndo); break;
    default: return true;
    }
    if (!wait)
        return true;
    const int connectionNumber = m_connectionCount;
    const auto connected = [&] { return c.connectionState.isConnected() && connectionNumber == m_connectionCount; };
    TarsilReplyWait::untilAnswered(dispatcher, owner, ConnectionReadLimitMs, connected);
    return connected();
}

void TarsilConnectionRoad::dropHeldInput()
{
    // A click or key press the window held while the connection kept it busy was aimed at what
    // it showed then (the placeholder, the list being replaced): delivered now, it would act on
    // what has appeared since. It is taken from the queue and dropped, before anything else runs.
    class Swallow : public QObject
    {
    public:
        explicit Swallow(QWidget* window) : m_window(window) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::Wheel:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return inWindow(watched);
            default:
                return false;
            }
        }

    private:
        bool inWindow(QObject* watched) const
        {
            if (auto* widget = qobject_cast<QWidget*>(watched))
                return widget->window() == m_window;
            auto* window = qobject_cast<QWindow*>(watched);
            return window && m_window && window == m_window->windowHandle();
        }
        QPointer<QWidget> m_window;
    };
    Swallow swallow(m_pParent->window());
    qApp->installEventFilter(&swallow);
    // Twice: input the platform had read is queued by the first pass and delivered by the next.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&swallow);
}

void TarsilConnectionRoad::handleError(DevicePacketErrorEvent* error)
{
    error->accept();
    if (m_pErrorBox)
        return;

    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Communication error"), QString(),
                                QMessageBox::NoButton, m_pParent);
    m_pErrorBox = box;
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* button = box->addButton(QMessageBox::Cancel);
    button->setText(QStringLiteral("Disconnect"));
    const DeviceResult result = error->result();
    box->setText(QStringLiteral("A problem was encountered while processing packet data from the connected device:\n")
                 + result.message());
    // Closing the box disconnects the instrument. The protocol has closed the failed link
    // already, so the device poll may have disconnected it and the automatic connection made a
    // new one while the box was open: that one stays.
    const int connection = m_connectionCount;
    connect(box, &QDialog::finished, this, [this, connection] {
        if (connection == m_connectionCount)
            disconnectInstrument();
    });
    // A communication error closes its box by itself, ending in a disconnection; an unplug's box
    // stays until the user closes it (tellUnplugged stops the timer).
    auto* closeTimer = new QTimer(box);
    closeTimer->setObjectName(QStringLiteral("closeTimer"));
    closeTimer->setSingleShot(true);
    connect(closeTimer, &QTimer::timeout, box, &QMessageBox::accept);
    closeTimer->start(ErrorBoxCloseMs);

    // An unplugged instrument fails its reading first. Whether it is still there is asked now,
    // not at the next device poll, so that the box says what happened from the start: then the
    // connection ends here, and its end gives the box the unplug's text.
    USBConnectionState& state = m_pContext->connectionState;
    state.refreshAvailableDevices();
    m_instrumentLeft = result.source() == DeviceResult::SourceUsbDriver && result.code() == Ftdi::DeviceNotFound;
    if (state.isConnected() && (m_instrumentLeft || !stillPlugged()))
        state.disconnectDevice();
    box->open();
}
