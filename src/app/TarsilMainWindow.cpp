#include "app/TarsilMainWindow.h"

#include "app/TarsilMainWidget.h"
#include "app/TarsilWindowFit.h"
#include "device/TarsilApplicationTraits.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QThread>

namespace {

const int StatusMessageMs = 2000;
const int IdleWaitStepMs = 50;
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

template <class Entry>
void TarsilMainWindow::installFamily(Entry& entry)
{
    m_context.dataStream.setDispatcher(entry.dispatcher);
    m_context.dataStream.setInterpreter(entry.interpreter);
    entry.dispatcher->clearPendingRequests();
}

template <class Entry>
void TarsilMainWindow::installFamilyWithoutStream(Entry& entry)
{
    m_context.dataStream.setDispatcher(entry.dispatcher);
    m_context.dataStream.setInterpreter(boost::shared_ptr<PlotDataStream::IStreamInterpreter>());
    entry.dispatcher->clearPendingRequests();
}

void TarsilMainWindow::onConnectionStatusChanged()
{
    USBConnectionState& connection = m_context.connectionState;
    DeviceDriver* driver = connection.driver();
    if (!connection.isConnected()) {
        showConnectionIcon(false);
        m_pMainWidget->onConnectionStatusChanged();
        // The status bar says what the panel area says: an instrument still plugged in (after
        // "Main menu", or a communication error) is about to be connected again.
        statusBar()->showMessage(m_pMainWidget->isConnecting() ? QStringLiteral("Connecting...")
                                                               : QStringLiteral("Disconnected"),
                                 StatusMessageMs);
        driver->setErrorReceiver(nullptr, 0);
        driver->unregisterStreamReceiver(0, 0);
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
    switch (family) {
    case TarsilContext::TarsilI: installFamily(m_context.tarsilI); break;
    case TarsilContext::TarsilII: installFamily(m_context.tarsilII); break;
    case TarsilContext::QuorinAlto: installFamily(m_context.quorinAlto); break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2:
        m_context.quorinGeneric.document.setModel(id);
        installFamilyWithoutStream(m_context.quorinGeneric);
        break;
    case TarsilContext::QuorinTrio: installFamily(m_context.quorinTrio); break;
    case TarsilContext::TarsilMod: installFamily(m_context.tarsilMod); break;
    case TarsilContext::QuorinCalma: installFamilyWithoutStream(m_context.quorinCalma); break;
    case TarsilContext::QuorinWavo: installFamily(m_context.quorinWavo); break;
    case TarsilContext::QuorinOndo: installFamilyWithoutStream(m_context.quorinOndo); break;
    default: break;
    }

    showConnectionIcon(true);
    statusBar()->showMessage(QStringLiteral("Connected"), StatusMessageMs);
    driver->setErrorReceiver(m_pMainWidget, 0);
    driver->registerStreamReceiver(0, &m_context.dataStream, 0);

    m_pMainWidget->onConnectionStatusChanged();

    // The widget's road may have ended in a disconnection (a communication error handled while
    // the Tarsil Mod route waited): nothing is left to read then.
    if (!connection.isConnected())
        return;
    // The signature read may have told the firmware version more precisely. The widget has read
    // the instrument's settings on its road (a script from the command line sets its own).
    showConnectionIcon(true);
    while (!driver->isIdle())
        QThread::msleep(IdleWaitStepMs);
}

void TarsilMainWindow::onAvailableDevicesChanged()
{
    statusBar()->showMessage(QStringLiteral("Devices added/removed"), StatusMessageMs);
    m_pMainWidget->onAvailableDevicesChanged();
}

void TarsilMainWindow::prepareForClose()
{
    switch (m_context.deviceType) {
    case TarsilContext::QuorinAlto: m_context.quorinAlto.dispatcher->prepareForClose(); break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: m_context.quorinGeneric.dispatcher->prepareForClose(); break;
    case TarsilContext::QuorinTrio: m_context.quorinTrio.dispatcher->prepareForClose(); break;
    case TarsilContext::TarsilMod: m_context.tarsilMod.dispatcher->prepareForClose(); break;
    case TarsilContext::QuorinCalma: m_context.quorinCalma.dispatcher->prepareForClose(); break;
    case TarsilContext::QuorinWavo: m_context.quorinWavo.dispatcher->prepareForClose(); break;
    case TarsilContext::QuorinOndo: m_context.quorinOndo.dispatcher->prepareForClose(); break;
    default: break;
    }
}

void TarsilMainWindow::closeEvent(QCloseEvent* event)
{
    if (m_context.connectionState.isConnected())
        prepareForClose();
    m_pMainWidget->offerUpdate();
    QMainWindow::closeEvent(event);
}
