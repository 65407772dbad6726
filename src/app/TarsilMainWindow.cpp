#include "app/TarsilMainWindow.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilMainWidget.h"
#include "app/TarsilWindowFit.h"
#include "device/TarsilApplicationTraits.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>

namespace {

const int StatusMessageMs = 2000;
const QSize DefaultSize(850, 600);

// The connection picture, drawn from the 2x file on a high-density screen so that it stays sharp.
QPixmap connectionPicture(bool connected, qreal ratio)
{
    const QString name = connected ? QStringLiteral("connect") : QStringLiteral("disconnect");
    if (ratio > 1.0) {
        QPixmap sharp(QStringLiteral(":%1@2x.png").arg(name));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return QPixmap(QStringLiteral(":%1.png").arg(name));
}

template <class Entry>
void attachDispatcher(Entry& entry, USBConnectionState* connection)
{
    entry.dispatcher->setDocument(&entry.document);
    entry.dispatcher->setConnection(connection);
}

} // namespace

TarsilMainWindow::TarsilMainWindow(const QStringList& arguments)
    : QMainWindow(nullptr), m_pMainWidget(nullptr), m_traits(new TarsilApplicationTraits),
      m_pConnectionIcon(nullptr)
{
    m_context.deviceType = TarsilContext::NoFamily;
    USBConnectionState* connection = &m_context.connectionState;

    m_context.tarsilI.interpreter.reset(new Tarsil_I_StreamInterpreter);
    m_context.tarsilI.dispatcher.reset(new Tarsil_I_RequestDispatcher);
    attachDispatcher(m_context.tarsilI, connection);
    m_context.tarsilII.interpreter.reset(new Tarsil_II_StreamInterpreter);
    m_context.tarsilII.dispatcher.reset(new Tarsil_II_RequestDispatcher);
    attachDispatcher(m_context.tarsilII, connection);
    m_context.tarsilMod.interpreter.reset(new Tarsil_Mod_StreamInterpreter);
    m_context.tarsilMod.dispatcher.reset(new Tarsil_Mod_RequestDispatcher);
    attachDispatcher(m_context.tarsilMod, connection);
    m_context.quorinAlto.interpreter.reset(new Tarsil_QuorinAlto_StreamInterpreter);
    m_context.quorinAlto.dispatcher.reset(new Tarsil_QuorinAlto_RequestDispatcher);
    attachDispatcher(m_context.quorinAlto, connection);
    m_context.quorinGeneric.dispatcher.reset(new Tarsil_QuorinGeneric_RequestDispatcher);
    attachDispatcher(m_context.quorinGeneric, connection);
    m_context.quorinCalma.dispatcher.reset(new Tarsil_QuorinCalma_RequestDispatcher);
    attachDispatcher(m_context.quorinCalma, connection);
    m_context.quorinWavo.interpreter.reset(new Tarsil_QuorinWavo_StreamInterpreter);
    m_context.quorinWavo.dispatcher.reset(new Tarsil_QuorinWavo_RequestDispatcher);
    attachDispatcher(m_context.quorinWavo, connection);
    m_context.quorinOndo.dispatcher.reset(new Tarsil_QuorinOndo_RequestDispatcher);
    attachDispatcher(m_context.quorinOndo, connection);
    m_context.quorinTrio.interpreter.reset(new Tarsil_QuorinTrio_StreamInterpreter);
    m_context.quorinTrio.dispatcher.reset(new Tarsil_QuorinTrio_RequestDispatcher);
    attachDispatcher(m_context.quorinTrio, connection);

    m_context.customJob.reset(new TarsilPackageCustomJob);
    m_context.firmwareUpdater.reset(
        new PackageFirmwareUpdater(this, m_context.customJob, QStringLiteral("Tarsil"), QString(), false));
    connection->setTraits(m_traits);
    connection->setUpdater(m_context.firmwareUpdater);

    createCentralWidget(arguments);
    // 850 by 600 where the screen has room for it; the panels of a script may ask for more.
    m_restingSize = DefaultSize;
    m_fittedSize = TarsilWindowFit::size(m_restingSize, m_restingSize, availableRoom().size());
    resize(m_fittedSize);
    setWindowTitle(QStringLiteral("Tarsil"));
    connect(m_pMainWidget, &TarsilMainWidget::panelsChanged, this, &TarsilMainWindow::fitToPanels);
    connect(m_pMainWidget->connection(), &TarsilConnectionSequence::stateChanged, this,
            &TarsilMainWindow::onConnectionStateChanged);

    connect(connection, &USBConnectionState::connectionStatusChanged, this,
            &TarsilMainWindow::onConnectionStatusChanged, Qt::DirectConnection);
    connect(connection, &USBConnectionState::availableDevicesChanged, this,
            &TarsilMainWindow::onAvailableDevicesChanged, Qt::DirectConnection);
    connection->startPolling();
    m_pMainWidget->checkForUpdates();
}

TarsilMainWindow::~TarsilMainWindow()
{
    // Nothing may post to the main widget once it is gone, and the panels, which use the
    // context's Documents, dispatchers and data stream, go before the context does.
    m_context.connectionState.driver()->setErrorReceiver(nullptr, 0);
    delete takeCentralWidget();
}

void TarsilMainWindow::createCentralWidget(const QStringList& arguments)
{
    m_pMainWidget = new TarsilMainWidget(this, &m_context, arguments);
    setCentralWidget(m_pMainWidget);
    m_pConnectionIcon = new QLabel;
    showConnectionIcon(false);
    statusBar()->addPermanentWidget(m_pConnectionIcon, 0);
}

void TarsilMainWindow::showConnectionIcon(bool connected)
{
    m_pConnectionIcon->setPixmap(connectionPicture(connected, m_pConnectionIcon->devicePixelRatioF()));
    if (!connected) {
        m_pConnectionIcon->setToolTip(QStringLiteral("Not connected"));
        return;
    }
    // What is connected: the family, the serial number and the firmware the instrument runs.
    const DevicePtr device = m_context.connectionState.device();
    const DeviceVersion firmware =
        device ? device->firmwareVersion() : m_context.connectionState.firmwareVersion();
    m_pConnectionIcon->setToolTip(QStringLiteral("%1\nSerial number: %2\nFirmware version: %3.%4")
                                      .arg(TarsilContext::familyName(m_context.deviceType),
                                           device ? device->serialNumber() : QString(),
                                           QString::number(firmware.major), QString::number(firmware.minor)));
}

QRect TarsilMainWindow::availableRoom() const
{
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), DefaultSize);
    // The frame is known once the window is shown (and decorated by the window manager).
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    return QRect(available.topLeft(), available.size() - frame);
}

void TarsilMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownBefore)
        return;
    m_shownBefore = true;
    // The panels shown at start (a "--force-mod" board) count once the window has its frame.
    QMetaObject::invokeMethod(this, &TarsilMainWindow::fitToPanels, Qt::QueuedConnection);
}

void TarsilMainWindow::fitToPanels()
{
    // A maximised or full-screen window is the user's choice, and a hidden one has no layout yet.
    if (!isVisible() || isMaximized() || isFullScreen() || isMinimized())
        return;
    // A size other than the one the window gave itself was the user's: it becomes the size
    // to return to.
    if (size() != m_fittedSize)
        m_restingSize = size();
    const QRect room = availableRoom();
    m_fittedSize = TarsilWindowFit::size(m_restingSize, size() + m_pMainWidget->panelAreaShortfall(), room.size());
    if (m_fittedSize != size())
        resize(m_fittedSize);
    const QSize frame = frameGeometry().size() - geometry().size();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint corner = TarsilWindowFit::position(QRect(frameGeometry().topLeft(), m_fittedSize + frame),
                                                    screen->availableGeometry());
    if (corner != frameGeometry().topLeft())
        move(corner);
}

void TarsilMainWindow::onConnectionStatusChanged()
{
    USBConnectionState& connection = m_context.connectionState;
    DeviceDriver* driver = connection.driver();
    if (!connection.isConnected()) {
        // Nothing of the connection that ended reaches the widget any more.
        driver->setErrorReceiver(nullptr, 0);
        driver->unregisterStreamReceiver(0, 0);
        m_pMainWidget->onConnectionStatusChanged();
        m_context.dataStream.resetState();
        return;
    }

    const DeviceProductId id = connection.productId();
    const int family = TarsilContext::familyOf(id);
    if (family == TarsilContext::NoFamily) {
        m_context.deviceType = TarsilContext::NoFamily;
        QMessageBox::critical(this, QStringLiteral("Connection error"),
                              QStringLiteral("Unable to connect to the device. It is not supported."),
                              QMessageBox::Ok);
        connection.disconnectDevice();
        return;
    }

    m_context.deviceType = family;
    TarsilFamilies::install(m_context, family, id);
    driver->setErrorReceiver(m_pMainWidget, 0);
    driver->registerStreamReceiver(0, &m_context.dataStream, 0);
    // The widget's sequence reads what the instrument is and what it holds; the icon and
    // "Connected" come once it is ready.
    m_pMainWidget->onConnectionStatusChanged();
}

void TarsilMainWindow::onConnectionStateChanged()
{
    const TarsilConnectionSequence* sequence = m_pMainWidget->connection();
    const bool ready = sequence->state() == TarsilConnectionSequence::Ready;
    showConnectionIcon(ready && m_context.connectionState.isConnected());
    switch (sequence->state()) {
    case TarsilConnectionSequence::NoInstrument:
        statusBar()->showMessage(QStringLiteral("Disconnected"), StatusMessageMs);
        break;
    case TarsilConnectionSequence::Ready:
        // A setting that could not be read stays said; "Connected" goes after a while.
        if (sequence->unreadSettings().isEmpty())
            statusBar()->showMessage(sequence->text(), StatusMessageMs);
        else
            statusBar()->showMessage(sequence->text());
        break;
    case TarsilConnectionSequence::Refused:
        statusBar()->showMessage(QStringLiteral("Not connected"), StatusMessageMs);
        break;
    default:
        statusBar()->showMessage(sequence->text());
        break;
    }
}

void TarsilMainWindow::onAvailableDevicesChanged()
{
    statusBar()->showMessage(QStringLiteral("Devices added/removed"), StatusMessageMs);
    m_pMainWidget->onAvailableDevicesChanged();
}

void TarsilMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closing) {
        QMainWindow::closeEvent(event);
        return;
    }
    m_closing = true;
    // Nothing is connected by itself any more, and what was on its way ends.
    m_pMainWidget->shutDown();
    USBConnectionState& connection = m_context.connectionState;
    TarsilRequestDispatcherBase* dispatcher = nullptr;
    if (connection.isConnected()) {
        dispatcher = TarsilFamilies::dispatcher(m_context, m_context.deviceType);
        // The requests still queued were for a window that is going away: a supply's safe state
        // goes out next, after the one request under way.
        if (const DeviceIProtocolPtr protocol = connection.driver()->protocol(0))
            protocol->clearQueue();
        TarsilFamilies::prepareForClose(m_context, m_context.deviceType);
    }
    m_pMainWidget->offerUpdate();
    QMainWindow::closeEvent(event);
    if (!dispatcher || !dispatcher->isPending(dispatcher->closeOwner())) {
        QMetaObject::invokeMethod(this, &TarsilMainWindow::finishClosing, Qt::QueuedConnection);
        return;
    }
    // The window has gone; the program ends once the supply has answered its close commands,
    // or they timed out, or the instrument went away.
    const void* owner = dispatcher->closeOwner();
    connect(dispatcher, &TarsilRequestDispatcherBase::ownerAnswered, this,
            [this, dispatcher, owner](const void* answered) {
                if (answered == owner && !dispatcher->isPending(owner))
                    finishClosing();
            });
    connect(&connection, &USBConnectionState::connectionStatusChanged, this, [this, &connection] {
        if (!connection.isConnected())
            finishClosing();
    });
}

void TarsilMainWindow::finishClosing()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}
