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

} // namespace

TarsilMainWindow::TarsilMainWindow(const QStringList& arguments)
    : QMainWindow(nullptr), m_pMainWidget(nullptr), m_traits(new TarsilApplicationTraits),
      m_pConnectionIcon(nullptr)
{
    USBConnectionState* connection = &m_context.connectionState;
    TarsilFamilies::create(m_context);

    m_context.customJob.reset(new TarsilPackageCustomJob);
    m_context.firmwareUpdater.reset(
        new PackageFirmwareUpdater(this, m_context.customJob, QStringLiteral("Tarsil"), QString(), false));
    connection->setTraits(m_traits);
    connection->setUpdater(m_context.firmwareUpdater);

    // Before the connection's sequence hears of it: what the sequence says then stays.
    connect(connection, &USBConnectionState::availableDevicesChanged, this,
            &TarsilMainWindow::onAvailableDevicesChanged);
    createCentralWidget(arguments);
    // 850 by 600 where the screen has room for it; the panels of a script may ask for more.
    m_restingSize = DefaultSize;
    m_fittedSize = TarsilWindowFit::size(m_restingSize, m_restingSize, availableRoom().size());
    resize(m_fittedSize);
    setWindowTitle(QStringLiteral("Tarsil"));
    connect(m_pMainWidget, &TarsilMainWidget::panelsChanged, this, &TarsilMainWindow::fitToPanels);
    connect(m_pMainWidget->connection(), &TarsilConnectionSequence::stateChanged, this,
            &TarsilMainWindow::onConnectionStateChanged);
    connect(m_pMainWidget->connection(), &TarsilConnectionSequence::closed, this, &TarsilMainWindow::closed);
    connection->startPolling();
    m_pMainWidget->checkForUpdates();
}

TarsilMainWindow::~TarsilMainWindow()
{
    // The panels, which use the context's Documents, dispatchers and data stream, go before the
    // context does.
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
                                      .arg(TarsilFamilies::name(m_context.deviceType),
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

void TarsilMainWindow::onConnectionStateChanged()
{
    const TarsilConnectionSequence* sequence = m_pMainWidget->connection();
    showConnectionIcon(sequence->isReady());
    int timeoutMs = 0;
    const QString message = TarsilConnectionSequence::statusMessage(sequence->status(), &timeoutMs);
    if (!message.isEmpty())
        statusBar()->showMessage(message, timeoutMs);
}

void TarsilMainWindow::onAvailableDevicesChanged()
{
    statusBar()->showMessage(QStringLiteral("Devices added/removed"), StatusMessageMs);
}

void TarsilMainWindow::closeEvent(QCloseEvent* event)
{
    TarsilConnectionSequence* sequence = m_pMainWidget->connection();
    // A second close (while the update question is open): the first one goes on.
    if (sequence->state() == TarsilConnectionSequence::Closing || sequence->state() == TarsilConnectionSequence::Closed) {
        QMainWindow::closeEvent(event);
        return;
    }
    // A recording never saved goes only once the user lets it go (asked before the update
    // question); a close while the question is open waits for its answer.
    if (m_askingToClose) {
        event->ignore();
        return;
    }
    m_askingToClose = true;
    // The close is the sequence's from now on: a supply's safe state goes out, and whatever
    // happens meanwhile (an unplug, an error, the question below) it ends in closed().
    const bool letGo = m_pMainWidget->letGoOfUnsavedRecordings([sequence] { sequence->close(); });
    m_askingToClose = false;
    if (!letGo) {
        event->ignore();
        return;
    }
    m_pMainWidget->offerUpdate();
    QMainWindow::closeEvent(event);
    sequence->updateQuestionAnswered();
}
