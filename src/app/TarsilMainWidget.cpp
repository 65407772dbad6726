#include "app/TarsilMainWidget.h"

#include "app/TarsilContext.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptListWidget.h"
#include "app/TarsilScriptPanelReaders.h"
#include "app/TarsilSettingsDialog.h"
#include "controls/TarsilPSUWidget.h"
#include "device/DevicePacketErrorEvent.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "ftdi/FtdiTypes.h"
#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "update/Bootloader.h"
#include "update/BootloaderDeviceInformation.h"
#include "ui/UIDialogs.h"
#include "update/PackageInfoWidget.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

const int ConnectDelayMs = 1000;
const int BaudRate = 500000;
const int SettleMs = 500;
const int BootloaderExitPauseMs = 500;
const int ErrorBoxCloseMs = 3000;
// How long the Tarsil Mod route waits for the board type before it shows what it has.
const int ModBoardReadLimitMs = 5000;
// How long a script from the command line waits for the instrument's calibration.
const int CalibrationReadLimitMs = 5000;
const int CalibrationReadMessageMs = 5000;
// The ceiling on the connection's reads before the list is offered: each read that gets no answer
// ends at the driver's time-out long before.
const int ConnectionReadLimitMs = 30000;

// What the status bar and a run that waits for it say while the calibration is read again.
const QString ReadingCalibrationNote = QStringLiteral("Reading the calibration...");

// What the status bar and the panels say while the instrument's calibration could not be read.
const QString UncalibratedNote = QStringLiteral("Uncalibrated");
const QString UncalibratedPanelNote = QStringLiteral("Values uncalibrated");
const QString UncalibratedExplanation =
    QStringLiteral("The instrument's calibration could not be read: what it measures and what is set are converted "
                   "with nominal values. It is read again before the next run starts.");
const QString UncalibratedMessage =
    QStringLiteral("The instrument's calibration could not be read: the values are uncalibrated.");
// After the second read failed too: the runs go on with nominal values, and no run waits for a
// read again (a number panel's runs follow each other without end).
const QString StillUncalibratedExplanation =
    QStringLiteral("The instrument's calibration could not be read, also before the last run: what it measures and "
                   "what is set are converted with nominal values. \"Main menu\" connects it again, which reads it "
                   "again.");

// The value after "-script", empty when there is none.
QString scriptArgument(const QStringList& arguments)
{
    const int index = arguments.indexOf(QStringLiteral("-script"));
    if (index < 0 || index + 1 >= arguments.size())
        return QString();
    return arguments.at(index + 1);
}

// The board type that "--force-mod=N" asks for, 0 without the option.
int forcedBoardType(const QStringList& arguments)
{
    if (arguments.contains(QStringLiteral("--force-mod=1")))
        return 3;
    if (arguments.contains(QStringLiteral("--force-mod=2")))
        return 5;
    if (arguments.contains(QStringLiteral("--force-mod=3")))
        return 7;
    return 0;
}

} // namespace

TarsilMainWidget::TarsilMainWidget(QMainWindow* window, TarsilContext* context, const QStringList& arguments)
    : QFrame(window), m_pContext(context), m_arguments(arguments), m_pLayout(new QVBoxLayout), m_pSettingsButton(nullptr),
      m_pCalibrateButton(nullptr), m_pMainMenuButton(nullptr), m_pInfoWidget(nullptr), m_scriptFromCommandLine(false)
{
    TarsilScriptPanelReaders::install();
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(2);
    // The developer buttons and the update line stay in view; the panels below them scroll
    // when they need more room than the window has (a laptop screen), so the status bar with
    // "Main menu" is always reachable.
    auto* column = new QVBoxLayout(this);
    m_pPanelContainer = new QWidget;
    m_pPanelContainer->setLayout(m_pLayout);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pScrollArea = new QScrollArea;
    m_pScrollArea->setFrameShape(QFrame::NoFrame);
    m_pScrollArea->setWidgetResizable(true);
    m_pScrollArea->setWidget(m_pPanelContainer);

    const bool developer = m_arguments.contains(QStringLiteral("-dev"));
    if (developer) {
        auto* row = new QHBoxLayout;
        column->addLayout(row, 0);
        row->addStretch(1);
        m_pSettingsButton = new QPushButton(this);
        m_pSettingsButton->setIcon(QIcon(QStringLiteral(":settings.png")));
        m_pSettingsButton->setIconSize(QSize(32, 32));
        m_pSettingsButton->setToolTip(QStringLiteral("Global settings."));
        row->addWidget(m_pSettingsButton);
        m_pCalibrateButton = new QPushButton(this);
        m_pCalibrateButton->setIcon(QIcon(QStringLiteral(":screwdriver.png")));
        m_pCalibrateButton->setIconSize(QSize(32, 32));
        m_pCalibrateButton->setToolTip(QStringLiteral("Perform calibration."));
        m_pCalibrateButton->setEnabled(false);
        row->addWidget(m_pCalibrateButton);
    }

    m_pMainMenuButton = new QPushButton(QStringLiteral("Main menu"));
    offerMainMenu(false);
    connect(m_pMainMenuButton, &QPushButton::clicked, this, &TarsilMainWidget::onMainMenuClicked);
    window->statusBar()->addPermanentWidget(m_pMainMenuButton, 0);
    m_pStatusBar = window->statusBar();
    m_pCalibrationLabel = new QLabel(UncalibratedNote);
    m_pCalibrationLabel->hide();
    window->statusBar()->addPermanentWidget(m_pCalibrationLabel, 0);

    m_pInfoWidget = new PackageInfoWidget(
        m_pContext->globalSettings.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), QStringLiteral("Tarsil"),
        QString(), 9, 2, m_arguments);
    column->addWidget(m_pInfoWidget, 0);
    column->addWidget(m_pScrollArea, 1);

    if (developer)
        connect(m_pSettingsButton, &QPushButton::pressed, this, &TarsilMainWidget::onSettingsClicked);

    const int boardType = forcedBoardType(m_arguments);
    if (boardType != 0)
        addModPanel(boardType);
    else
        showNoDevicePlaceholder();
}

TarsilMainWidget::~TarsilMainWidget()
{
    // The family dispatcher outlives this widget.
    TarsilRunPreparation::set(m_pPreparedDispatcher, std::function<void()>());
}

void TarsilMainWidget::checkForUpdates()
{
    m_pInfoWidget->checkForUpdates();
}

void TarsilMainWidget::offerUpdate()
{
    m_pInfoWidget->offerUpdate();
}

void TarsilMainWidget::addPanel(QWidget* panel, Qt::Alignment alignment)
{
    m_panels.append(panel);
    m_pLayout->addWidget(panel, 1, alignment);
    notePanelsChanged();
}

void TarsilMainWidget::notePanelsChanged()
{
    if (m_panelsChangePending)
        return;
    m_panelsChangePending = true;
    QMetaObject::invokeMethod(this, [this] { sendPanelsChanged(0); }, Qt::QueuedConnection);
}

void TarsilMainWidget::sendPanelsChanged(int waited)
{
    // Once the new panels are shown, so that their sizes count: a widget added to a shown
    // layout is shown through a queued call, which may come after this one.
    const int MaxWaits = 10;
    for (QWidget* panel : qAsConst(m_panels)) {
        const bool showPending = panel->isHidden() && !panel->testAttribute(Qt::WA_WState_ExplicitShowHide);
        if (showPending && m_pPanelContainer->isVisible() && waited < MaxWaits) {
            QMetaObject::invokeMethod(this, [this, waited] { sendPanelsChanged(waited + 1); }, Qt::QueuedConnection);
            return;
        }
    }
    m_panelsChangePending = false;
    guardAgainstScrollingValues();
    emit panelsChanged();
}

void TarsilMainWidget::guardAgainstScrollingValues()
{
    for (QWidget* panel : qAsConst(m_panels)) {
        for (QWidget* input : panel->findChildren<QWidget*>()) {
            const bool takesWheel = qobject_cast<QAbstractSpinBox*>(input) || qobject_cast<QComboBox*>(input)
                                    || (qobject_cast<QAbstractSlider*>(input) && !qobject_cast<QScrollBar*>(input));
            if (takesWheel)
                input->installEventFilter(this);
        }
    }
}

bool TarsilMainWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel scrolls the panel area: an input that the user has not clicked into passes it
    // on instead of changing its value (and with it an instrument setting) under the pointer.
    if (event->type() == QEvent::Wheel) {
        auto* input = qobject_cast<QWidget*>(watched);
        QScrollBar* bar = m_pScrollArea->verticalScrollBar();
        if (input && !input->hasFocus() && bar->isVisible()) {
            QCoreApplication::sendEvent(bar, event);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

QSize TarsilMainWidget::panelAreaShortfall() const
{
    const QSize wanted = m_pPanelContainer->sizeHint().expandedTo(m_pPanelContainer->minimumSizeHint());
    return wanted - m_pScrollArea->maximumViewportSize();
}

void TarsilMainWidget::showNoDevicePlaceholder()
{
    auto* placeholder = new QWidget;
    auto* layout = new QVBoxLayout(placeholder);
    layout->addStretch(1);
    auto* label = new QLabel;
    // Refusals quote the instrument's and the firmware check's texts: shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    m_pPlaceholderLabel = label;
    layout->addWidget(label);
    layout->addStretch(1);
    updatePlaceholder();
    addPanel(placeholder, Qt::AlignCenter);
}

QString TarsilMainWidget::placeholderText() const
{
    return m_pPlaceholderLabel && m_panels.contains(m_pPlaceholderLabel->parentWidget()) ? m_pPlaceholderLabel->text()
                                                                                         : QString();
}

void TarsilMainWidget::updatePlaceholder()
{
    QLabel* label = m_pPlaceholderLabel;
    if (!label)
        return;
    const bool refused = !m_refusal.isEmpty();
    QFont font = QApplication::font(label);
    font.setWeight(75);
    // The short notices are twice the default size; a refusal's text, often several lines,
    // keeps the default size and wraps.
    if (!refused) {
        // A font set in points has no pixel size: double the point size then.
        if (font.pixelSize() > 0)
            font.setPixelSize(font.pixelSize() * 2);
        else
            font.setPointSizeF(font.pointSizeF() * 2);
    }
    label->setFont(font);
    label->setWordWrap(refused);
    // Lines of a refusal wrap only where they are wider than a reading width.
    int widest = 0;
    for (const QString& line : m_refusal.split(QLatin1Char('\n')))
        widest = qMax(widest, QFontMetrics(font).horizontalAdvance(line));
    label->setMinimumWidth(refused ? qMin(widest + 1, QFontMetrics(font).averageCharWidth() * 80) : 0);
    if (refused)
        label->setText(m_refusal);
    else if (m_connecting)
        label->setText(QStringLiteral("Connecting..."));
    else
        label->setText(QStringLiteral("No devices connected!"));
    notePanelsChanged();
}

void TarsilMainWidget::addModPanel(int boardType)
{
    QWidget* panel = Tarsil_Mod_PanelFactory::createSchematic(this, boardType);
    m_panels.append(panel);
    m_pLayout->addWidget(panel, 1);
    notePanelsChanged();
}

void TarsilMainWidget::removePanels()
{
    for (QWidget* panel : m_panels) {
        panel->hide();
        panel->deleteLater();
    }
    m_panels.clear();
    notePanelsChanged();
}

void TarsilMainWidget::onAvailableDevicesChanged()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected())
        return;
    // A changed list arms a new attempt, so an earlier refusal no longer holds.
    m_refusal.clear();
    if (!connection.availableDevices().isEmpty()) {
        m_connecting = true;
        QTimer::singleShot(ConnectDelayMs, this, &TarsilMainWidget::doConnect);
    } else {
        m_connecting = false;
    }
    updatePlaceholder();
}

void TarsilMainWidget::doConnect()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected())
        return;
    const QVector<DevicePtr> devices = connection.availableDevices();
    if (devices.isEmpty()) {
        m_connecting = false;
        updatePlaceholder();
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
        updatePlaceholder();
        QMessageBox::critical(this, QStringLiteral("Error connecting"), result.message(), QMessageBox::Ok);
        return;
    }
    updatePlaceholder();
}

void TarsilMainWidget::doDisconnect()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected())
        return;
    m_pContext->dataStream.stop();
    connection.disconnectDevice();
}

void TarsilMainWidget::offerMainMenu(bool offered)
{
    m_pMainMenuButton->setVisible(offered);
    QString tip;
    if (offered && !m_pContext->connectionState.isConnected()) {
        tip = QStringLiteral("Leaves the recording of the disconnected instrument.");
    } else if (offered && m_waitingForRecording) {
        tip = QStringLiteral("Leaves the recording of the disconnected instrument and goes on with the instrument "
                             "connected again.");
    } else if (offered) {
        // With "-script" the reconnection opens that script again: the list is only reached by
        // starting the program without it.
        const QString script = scriptArgument(m_arguments);
        tip = script.isEmpty()
                  ? QStringLiteral("Leaves the script: the instrument is disconnected and, connected again a second "
                                   "later, offers the list of scripts.")
                  : QStringLiteral("Leaves the script: the instrument is disconnected and, connected again a "
                                   "second later, opens %1 again (-script). Start Tarsil without -script to choose "
                                   "from the list of scripts.")
                        .arg(QFileInfo(script).fileName());
    }
    m_pMainMenuButton->setToolTip(tip);
}

void TarsilMainWidget::onMainMenuClicked()
{
    // A recording kept from an instrument that went away goes only once it was saved or the
    // user lets it go.
    if (!letKeptRecordingGo())
        return;
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected() && m_waitingForRecording) {
        m_waitingForRecording = false;
        openConnectedInstrument();
        return;
    }
    if (connection.isConnected()) {
        m_leaving = true;
        doDisconnect();
        m_leaving = false;
        return;
    }
    // The recording kept from an instrument that went away: the user has done with it.
    removePanels();
    offerMainMenu(false);
    showNoDevicePlaceholder();
}

bool TarsilMainWidget::stillPlugged() const
{
    for (const DevicePtr& device : m_pContext->connectionState.availableDevices()) {
        if (device && device->serialNumber() == m_connectedSerial)
            return true;
    }
    return false;
}

void TarsilMainWidget::tellUnplugged(bool kept, bool runCutShort)
{
    QMessageBox* box = m_pErrorBox;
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

bool TarsilMainWidget::keepRecordings(bool* runCutShort)
{
    *runCutShort = false;
    QList<QWidget*> kept;
    for (QWidget* panel : qAsConst(m_panels)) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->hasRecording())
            kept.append(graph);
    }
    if (kept.isEmpty())
        return false;
    // The other panels set or show what only the instrument has.
    for (QWidget* panel : qAsConst(m_panels)) {
        if (kept.contains(panel))
            continue;
        panel->hide();
        panel->deleteLater();
    }
    m_panels = kept;
    for (QWidget* panel : qAsConst(kept)) {
        auto* graph = static_cast<TarsilGraphWidgetBase*>(panel);
        if (!graph->isWithoutInstrument() && graph->endWithoutInstrument())
            *runCutShort = true;
    }
    notePanelsChanged();
    return true;
}

void TarsilMainWidget::onConnectionStatusChanged()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected()) {
        // An instrument that was unplugged leaves what the graphs recorded: it stays until the
        // instrument is connected again or the user leaves it with "Main menu". (One still
        // plugged in, disconnected by "Main menu" or a communication error, is connected again
        // at once.)
        const bool unplugged = !m_leaving && (m_instrumentLeft || !stillPlugged());
        m_instrumentLeft = false;
        // A recording that waited for the user stays, whatever ended the connection.
        const bool waited = m_waitingForRecording;
        m_waitingForRecording = false;
        bool runCutShort = false;
        const bool kept = (unplugged || waited) && keepRecordings(&runCutShort);
        // The next connection reads its own calibration; a kept graph goes on saying how its
        // recording was converted.
        m_pCalibrationLabel->hide();
        TarsilRunPreparation::set(m_pPreparedDispatcher, std::function<void()>());
        m_pPreparedDispatcher = nullptr;
        if (unplugged && m_pErrorBox)
            tellUnplugged(kept, runCutShort);
        if (!kept)
            removePanels();
        offerMainMenu(kept);
        if (m_pCalibrateButton)
            m_pCalibrateButton->setEnabled(false);
        onAvailableDevicesChanged();
        if (!kept)
            showNoDevicePlaceholder();
        return;
    }

    ++m_connectionCount;
    m_connectedSerial = connection.device() ? connection.device()->serialNumber() : QString();
    const Bootloader bootloader(false);
    bootloader.exitBootloader(connection.driver());
    QThread::msleep(BootloaderExitPauseMs);
    BootloaderDeviceInformation signature;
    const DeviceResult result = bootloader.readDeviceInformation(connection.driver(), &signature);
    if (!result.isOk()) {
        m_refusal = QStringLiteral("Unable to obtaine device signature:\n%1").arg(result.message());
        updatePlaceholder();
        QMessageBox::critical(this, QStringLiteral("Connection"),
                              QStringLiteral("<B>Unable to obtaine device signature:\n%1</b>").arg(result.message()),
                              QMessageBox::Ok);
        return;
    }

    connectCalibrateButton();
    if (keptRecordingUnsaved()) {
        // Plugged in again before the recording kept from the last connection was saved: the
        // instrument is connected, but its panels wait until the user has done with the
        // recording ("Main menu"), so that putting a cable back never throws a run away. The
        // window reads the instrument meanwhile, as for the list.
        m_waitingForRecording = true;
        m_scriptFromCommandLine = false;
        readInstrument(false);
        showRecordingNotice();
        offerMainMenu(true);
        return;
    }
    openConnectedInstrument();
}

void TarsilMainWidget::openConnectedInstrument()
{
    USBConnectionState& connection = m_pContext->connectionState;
    const int connectionNumber = m_connectionCount;
    // Reading lets events run: the connection may end meanwhile, or a newer one, which went
    // its own road, take its place.
    const auto replaced = [&] { return connectionNumber != m_connectionCount || !connection.isConnected(); };
    m_scriptFromCommandLine = false;
    const QString script = scriptArgument(m_arguments);
    if (m_pContext->deviceType != TarsilContext::TarsilMod && !script.isEmpty()) {
        clearPanelArea();
        const bool opened = loadScript(script, true);
        if (replaced())
            return;
        m_scriptFromCommandLine = opened;
        if (opened) {
            dropHeldInput();
            return;
        }
    }
    // The list is offered once the instrument's settings are read, so that a script opened
    // from it at once finds no reply still to come that would overwrite what it set. What the
    // window showed meanwhile stays.
    if (m_pContext->deviceType != TarsilContext::TarsilMod && (!readInstrument(true) || replaced()))
        return;
    clearPanelArea();
    if (m_pContext->deviceType == TarsilContext::TarsilMod)
        openTarsilMod();
    else
        showScriptList();
    if (!replaced())
        dropHeldInput();
}

void TarsilMainWidget::clearPanelArea()
{
    removePanels();
    // Shown again by a script that opens; a recording kept from before is gone now.
    offerMainMenu(false);
}

bool TarsilMainWidget::readInstrument(bool wait)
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
    QElapsedTimer waited;
    waited.start();
    while (dispatcher->isPending(owner) && waited.elapsed() < ConnectionReadLimitMs && connected())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    return connected();
}

void TarsilMainWidget::dropHeldInput()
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
    Swallow swallow(window());
    qApp->installEventFilter(&swallow);
    // Twice: input the platform had read is queued by the first pass and delivered by the next.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&swallow);
}

QList<TarsilGraphWidgetBase*> TarsilMainWidget::keptGraphs() const
{
    QList<TarsilGraphWidgetBase*> graphs;
    for (QWidget* panel : m_panels) {
        auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel);
        if (graph && graph->isWithoutInstrument())
            graphs.append(graph);
    }
    return graphs;
}

bool TarsilMainWidget::keptRecordingUnsaved() const
{
    for (TarsilGraphWidgetBase* graph : keptGraphs()) {
        if (graph->hasRecording() && !graph->recordingExported())
            return true;
    }
    return false;
}

bool TarsilMainWidget::letKeptRecordingGo()
{
    if (!keptRecordingUnsaved())
        return true;
    return UIDialogs::question(this, QStringLiteral("Recording not saved"),
                               QStringLiteral("The graph holds the recording of the disconnected instrument, which "
                                              "was not saved (CSV or PNG).\nLeave it without saving?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void TarsilMainWidget::showRecordingNotice()
{
    auto* notice = new QLabel(QStringLiteral(
        "The instrument is connected again. The recording below was not saved: save it with the graph's CSV or PNG "
        "button, then press \"Main menu\" to go on with the instrument."));
    notice->setWordWrap(true);
    m_panels.prepend(notice);
    m_pLayout->insertWidget(0, notice);
    notePanelsChanged();
}

bool TarsilMainWidget::readCalibration(bool* calibrated)
{
    TarsilContext& c = *m_pContext;
    *calibrated = true;
    const void* owner = nullptr;
    std::function<void()> read;
    auto family = [&](auto& entry) {
        owner = &entry.document;
        read = [&entry] { entry.document.readCalibrationFromDevice(entry.dispatcher); };
    };
    switch (c.deviceType) {
    case TarsilContext::TarsilI: family(c.tarsilI); break;
    case TarsilContext::TarsilII: family(c.tarsilII); break;
    case TarsilContext::QuorinAlto: family(c.quorinAlto); break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: family(c.quorinGeneric); break;
    case TarsilContext::QuorinTrio: family(c.quorinTrio); break;
    case TarsilContext::QuorinWavo: family(c.quorinWavo); break;
    default: // a Calma or an Ondo keeps no calibration in the program
        return true;
    }
    TarsilRequestDispatcherBase* dispatcher = familyDispatcher();
    const int connectionNumber = m_connectionCount;
    const auto connected = [&] { return c.connectionState.isConnected() && connectionNumber == m_connectionCount; };
    // The replies are decoded into the Document as their events come in, before the script's
    // writes (which some families convert with the calibration) and its first run.
    const auto waitForReplies = [&] {
        QElapsedTimer waited;
        waited.start();
        while (dispatcher->isPending(owner) && waited.elapsed() < CalibrationReadLimitMs && connected())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    };
    // Reads that an earlier attempt left waiting end first: a new read of the same command would
    // be dropped as theirs. What they leave behind says nothing about this attempt.
    waitForReplies();
    dispatcher->takeFailure(owner);
    if (!connected())
        return false;
    read();
    waitForReplies();
    // Replies that did not all come in time, or failed (timed out at the driver), leave the
    // Document's calibration as it was: nominal values, for a script from the command line.
    *calibrated = !dispatcher->isPending(owner) && !dispatcher->takeFailure(owner);
    return connected();
}

TarsilRequestDispatcherBase* TarsilMainWidget::familyDispatcher() const
{
    TarsilContext& c = *m_pContext;
    switch (c.deviceType) {
    case TarsilContext::TarsilI: return c.tarsilI.dispatcher.get();
    case TarsilContext::TarsilII: return c.tarsilII.dispatcher.get();
    case TarsilContext::QuorinAlto: return c.quorinAlto.dispatcher.get();
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: return c.quorinGeneric.dispatcher.get();
    case TarsilContext::QuorinTrio: return c.quorinTrio.dispatcher.get();
    case TarsilContext::QuorinWavo: return c.quorinWavo.dispatcher.get();
    default: return nullptr;
    }
}

void TarsilMainWidget::noteCalibration(bool unread, bool readAgain)
{
    m_pCalibrationLabel->setVisible(unread);
    const QString note = unread ? UncalibratedPanelNote : QString();
    const QString explanation =
        !unread ? QString() : readAgain ? UncalibratedExplanation : StillUncalibratedExplanation;
    m_pCalibrationLabel->setToolTip(explanation);
    for (QWidget* panel : qAsConst(m_panels)) {
        if (auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel))
            graph->setCalibrationNote(note, explanation);
        else if (auto* supply = qobject_cast<TarsilPSUWidget*>(panel))
            supply->setCalibrationNote(note, explanation);
    }
    TarsilRunPreparation::set(m_pPreparedDispatcher, std::function<void()>());
    m_pPreparedDispatcher = nullptr;
    if (!unread)
        return;
    m_pStatusBar->showMessage(UncalibratedMessage);
    if (!readAgain)
        return;
    m_pPreparedDispatcher = familyDispatcher();
    TarsilRunPreparation::set(m_pPreparedDispatcher, [this] { readCalibrationAgain(); }, ReadingCalibrationNote);
}

void TarsilMainWidget::readCalibrationAgain()
{
    m_pStatusBar->showMessage(ReadingCalibrationNote);
    bool calibrated = false;
    if (!readCalibration(&calibrated)) {
        m_pStatusBar->clearMessage();
        return;
    }
    if (!calibrated) {
        noteCalibration(true, false);
        return;
    }
    // What was sent converted with the nominal values goes again: a supply's set point.
    TarsilContext& c = *m_pContext;
    switch (c.deviceType) {
    case TarsilContext::QuorinAlto: {
        Tarsil_QuorinAlto_Document& d = c.quorinAlto.document;
        c.quorinAlto.dispatcher->sendCommand(QuorinDriver_Alto_CommRequest::SetVoltage,
                                             d.getVoltage().toRawData(d.getUserData(), d.getPolarity()));
        break;
    }
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2: {
        Tarsil_QuorinGeneric_Document& d = c.quorinGeneric.document;
        c.quorinGeneric.dispatcher->sendOperation(QuorinDriver_Generic_CommRequest::SetVoltage,
                                                  d.getVoltage().toRawData(d.activeUserData()));
        break;
    }
    default: // the others convert what they measure, when a run begins
        break;
    }
    noteCalibration(false);
    m_pStatusBar->showMessage(QStringLiteral("The instrument's calibration was read."), CalibrationReadMessageMs);
}

void TarsilMainWidget::connectCalibrateButton()
{
    if (!m_pCalibrateButton)
        return;
    // Only the families with a calibration procedure (and the Tarsil Mod, which says it has
    // none) make the button do something.
    switch (m_pContext->deviceType) {
    case TarsilContext::TarsilI:
    case TarsilContext::TarsilII:
    case TarsilContext::QuorinAlto:
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2:
    case TarsilContext::TarsilMod: m_pCalibrateButton->setEnabled(true); break;
    default: m_pCalibrateButton->setEnabled(false); break;
    }
    disconnect(m_pCalibrateButton, nullptr, this, nullptr);
    switch (m_pContext->deviceType) {
    case TarsilContext::TarsilI:
        connect(m_pCalibrateButton, &QPushButton::pressed, this, &TarsilMainWidget::onCalibrateTarsilIClicked);
        break;
    case TarsilContext::TarsilII:
        connect(m_pCalibrateButton, &QPushButton::pressed, this, &TarsilMainWidget::onCalibrateTarsilIIClicked);
        break;
    case TarsilContext::QuorinAlto:
        connect(m_pCalibrateButton, &QPushButton::pressed, this, &TarsilMainWidget::onCalibrateQuorinBassoClicked);
        break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2:
        connect(m_pCalibrateButton, &QPushButton::pressed, this,
                &TarsilMainWidget::onCalibrateQuorinGenericClicked);
        break;
    case TarsilContext::TarsilMod:
        connect(m_pCalibrateButton, &QPushButton::pressed, this, &TarsilMainWidget::onCalibrateTarsilModClicked);
        break;
    default:
        break;
    }
}

void TarsilMainWidget::openTarsilMod()
{
    auto& mod = m_pContext->tarsilMod;
    mod.document.readAllFromDevice(mod.dispatcher);
    QElapsedTimer waited;
    waited.start();
    while (mod.dispatcher->isPending(&mod.document, char(0x41)) && waited.elapsed() < ModBoardReadLimitMs
           && m_pContext->connectionState.isConnected())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!m_pContext->connectionState.isConnected())
        return;
    addPanel(Tarsil_Mod_PanelFactory::createPanel(this, &mod.document, mod.dispatcher, &m_pContext->dataStream,
                                                  mod.interpreter),
             Qt::Alignment());
}

bool TarsilMainWidget::loadScript(const QString& path, bool fromCommandLine)
{
    const TarsilScriptFile script(path, TarsilScriptSource::of(m_pContext));
    if (!script.isValid()) {
        UIDialogs::critical(this, QStringLiteral("Script"),
                            QStringLiteral("The selected script cannot be opened:\n")
                                + script.getErrors().join(QLatin1Char('\n')));
        return false;
    }
    if (script.getDeviceType() != m_pContext->deviceType) {
        UIDialogs::critical(this, QStringLiteral("Script"),
                            QStringLiteral("The selected script does not match the target device."));
        return false;
    }
    // Opened from the list, the script finds every parameter read at the connection; from the
    // command line nothing was read, so first what the script does not set: the calibration.
    bool calibrated = true;
    if (fromCommandLine && !readCalibration(&calibrated))
        return false;
    if (!m_scriptFromCommandLine)
        offerMainMenu(true);

    TarsilContext& c = *m_pContext;
    switch (c.deviceType) {
    case TarsilContext::TarsilI:
        c.tarsilI.document.loadFromScript(script);
        c.tarsilI.document.applyToDevice(c.tarsilI.dispatcher);
        removePanels();
        buildTarsilIPanels(script);
        break;
    case TarsilContext::TarsilII:
        c.tarsilII.document.loadFromScript(script);
        c.tarsilII.document.applyToDevice(c.tarsilII.dispatcher);
        removePanels();
        buildTarsilIIPanels(script);
        break;
    case TarsilContext::QuorinAlto:
        c.quorinAlto.document.loadFromScript(script);
        c.quorinAlto.document.applyToDevice(c.quorinAlto.dispatcher);
        removePanels();
        buildQuorinAltoPanels(script);
        break;
    case TarsilContext::QuorinGeneric:
    case TarsilContext::QuorinGeneric2:
        c.quorinGeneric.document.loadFromScript(script);
        c.quorinGeneric.document.applyToDevice(c.quorinGeneric.dispatcher);
        removePanels();
        buildQuorinGenericPanels(script);
        break;
    case TarsilContext::QuorinTrio:
        c.quorinTrio.document.loadFromScript(script);
        c.quorinTrio.document.applyToDevice(c.quorinTrio.dispatcher);
        removePanels();
        buildQuorinTrioPanels(script);
        break;
    case TarsilContext::QuorinCalma:
        c.quorinCalma.document.loadFromScript(script);
        c.quorinCalma.document.applyToDevice(c.quorinCalma.dispatcher);
        removePanels();
        buildQuorinCalmaPanels(script);
        break;
    case TarsilContext::QuorinWavo:
        c.quorinWavo.document.loadFromScript(script);
        c.quorinWavo.document.applyToDevice(c.quorinWavo.dispatcher);
        removePanels();
        buildQuorinWavoPanels(script);
        break;
    case TarsilContext::QuorinOndo:
        c.quorinOndo.document.loadFromScript(script);
        c.quorinOndo.document.applyToDevice(c.quorinOndo.dispatcher);
        removePanels();
        buildQuorinOndoPanels(script);
        break;
    default: // no family, or a Tarsil Mod: no script route
        removePanels();
        break;
    }
    // A calibration that could not be read is said, on the new panels too, and read again
    // before the next run.
    noteCalibration(!calibrated);
    return true;
}

void TarsilMainWidget::onOpenScript(QString path)
{
    loadScript(path, false);
}

void TarsilMainWidget::buildPanels(const TarsilScriptFile& script,
                                   const std::function<QWidget*(TarsilIWidgetSettings&)>& create)
{
    QMap<int, QHBoxLayout*> rows;
    for (const TarsilIWidgetSettingsPtr& settings : script.getWidgetSettings()) {
        if (!settings)
            continue;
        const int row = settings->layoutRow();
        if (row == -1) {
            QWidget* panel = create(*settings);
            if (!panel)
                continue;
            m_panels.append(panel);
            m_pLayout->addWidget(panel, settings->layoutStretch());
            continue;
        }
        QHBoxLayout* layout = rows.value(row, nullptr);
        if (!layout) {
            layout = new QHBoxLayout;
            m_pLayout->addLayout(layout, settings->layoutStretch());
            rows.insert(row, layout);
        }
        QWidget* panel = create(*settings);
        if (!panel)
            continue;
        m_panels.append(panel);
        layout->addWidget(panel, 0);
    }
    notePanelsChanged();
}

void TarsilMainWidget::runPostStopActions(const TarsilScriptActionList& actions,
                                          TarsilRequestDispatcherBase* dispatcher)
{
    for (const TarsilIScriptActionPtr& action : actions) {
        if (action)
            action->execute(dispatcher);
    }
}

void TarsilMainWidget::buildTarsilIPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->tarsilI;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createTarsil_IWidget(this, &f.document, f.dispatcher, &m_pContext->dataStream, f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilMainWidget::buildTarsilIIPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->tarsilII;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createTarsil_IIWidget(this, &f.document, f.dispatcher, &m_pContext->dataStream, f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilMainWidget::buildQuorinAltoPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinAlto;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinAltoWidget(this, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilMainWidget::buildQuorinGenericPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinGeneric;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinGenericWidget(this, &f.document, f.dispatcher);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilMainWidget::buildQuorinTrioPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinTrio;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinTrioWidget(this, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
    runPostStopActions(f.document.getPostStopActions(), f.dispatcher.get());
}

void TarsilMainWidget::buildQuorinCalmaPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinCalma;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinCalmaWidget(this, &f.document, f.dispatcher);
    });
}

void TarsilMainWidget::buildQuorinWavoPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinWavo;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinWavoWidget(this, &f.document, f.dispatcher, &m_pContext->dataStream,
                                               f.interpreter);
    });
}

void TarsilMainWidget::buildQuorinOndoPanels(const TarsilScriptFile& script)
{
    auto& f = m_pContext->quorinOndo;
    buildPanels(script, [&](TarsilIWidgetSettings& settings) {
        return settings.createQuorinOndoWidget(this, &f.document, f.dispatcher);
    });
}

void TarsilMainWidget::showScriptList()
{
    const QString searchPaths = m_pContext->globalSettings.value(TarsilGlobalSettings::ScriptSearchPaths).toString();
    auto* list = new TarsilScriptListWidget(this, searchPaths, m_pContext);
    addPanel(list, Qt::AlignCenter);
    connect(list, &TarsilScriptListWidget::scriptSelected, this, &TarsilMainWidget::onOpenScript);
}

void TarsilMainWidget::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(DevicePacketErrorEvent::EventType)) {
        QFrame::customEvent(event);
        return;
    }
    auto* error = static_cast<DevicePacketErrorEvent*>(event);
    error->accept();
    if (m_pErrorBox)
        return;

    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Communication error"), QString(),
                                QMessageBox::NoButton, this);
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
            doDisconnect();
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

void TarsilMainWidget::onSettingsClicked()
{
    // The dialog edits a copy; the update info line took its online flag at start, so a change
    // takes effect at the next start, and the next script list reads the new search paths.
    TarsilSettingsDialog dialog(this, m_pContext->globalSettings);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_pContext->globalSettings = dialog.getSettings();
    m_pContext->globalSettings.save();
}

void TarsilMainWidget::runCalibrationDialog(int family)
{
    CalibrationDialogFactory::Targets targets;
    targets.stream = &m_pContext->dataStream;
    targets.tarsilIDocument = &m_pContext->tarsilI.document;
    targets.tarsilIDispatcher = m_pContext->tarsilI.dispatcher;
    targets.tarsilIInterpreter = m_pContext->tarsilI.interpreter;
    targets.tarsilIIDocument = &m_pContext->tarsilII.document;
    targets.tarsilIIDispatcher = m_pContext->tarsilII.dispatcher;
    targets.tarsilIIInterpreter = m_pContext->tarsilII.interpreter;
    targets.altoDocument = &m_pContext->quorinAlto.document;
    targets.altoDispatcher = m_pContext->quorinAlto.dispatcher;
    targets.altoInterpreter = m_pContext->quorinAlto.interpreter;
    targets.genericDocument = &m_pContext->quorinGeneric.document;
    targets.genericDispatcher = m_pContext->quorinGeneric.dispatcher;
    // The calibrate button exists only in developer mode.
    // A dialog may delete itself when it closes.
    const QPointer<QDialog> dialog(CalibrationDialogFactory::create(
        m_pCalibrateButton != nullptr, CalibrationDialogFactory::Family(family), this, targets));
    if (!dialog)
        return;
    dialog->setModal(true);
    dialog->exec();
    delete dialog.data();
}

void TarsilMainWidget::onCalibrateTarsilIClicked()
{
    runCalibrationDialog(CalibrationDialogFactory::TarsilI);
}

void TarsilMainWidget::onCalibrateTarsilIIClicked()
{
    runCalibrationDialog(CalibrationDialogFactory::TarsilII);
}

void TarsilMainWidget::onCalibrateTarsilModClicked()
{
    QMessageBox::critical(this, QStringLiteral("Calibration"),
                          QStringLiteral("Calibration of Tarsil-Mod is not supporterd."));
}

void TarsilMainWidget::onCalibrateQuorinBassoClicked()
{
    runCalibrationDialog(CalibrationDialogFactory::Alto);
}

void TarsilMainWidget::onCalibrateQuorinGenericClicked()
{
    runCalibrationDialog(CalibrationDialogFactory::Generic);
}
