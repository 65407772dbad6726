#include "app/TarsilMainWidget.h"

#include "app/TarsilConnectionRoad.h"
#include "app/TarsilContext.h"
#include "app/TarsilKeptRecordings.h"
#include "app/TarsilPanelArea.h"
#include "app/TarsilScriptCalibrationReader.h"
#include "app/TarsilScriptFile.h"
#include "app/TarsilScriptListWidget.h"
#include "app/TarsilScriptPanelBuilder.h"
#include "app/TarsilScriptPanelReaders.h"
#include "app/TarsilSettingsDialog.h"
#include "device/DevicePacketErrorEvent.h"
#include "frontend/calibration/CalibrationDialogFactory.h"
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "ui/UIDialogs.h"
#include "update/PackageInfoWidget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// How long the Tarsil Mod route waits for the board type before it shows what it has.
const int ModBoardReadLimitMs = 5000;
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
    : QFrame(window), m_pContext(context), m_arguments(arguments), m_pSettingsButton(nullptr),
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
    m_pArea = new TarsilPanelArea;
    connect(m_pArea, &TarsilPanelArea::panelsChanged, this, &TarsilMainWidget::panelsChanged);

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
    m_pRoad = new TarsilConnectionRoad(m_pContext, this);
    connect(m_pRoad, &TarsilConnectionRoad::placeholderChanged, this, &TarsilMainWidget::updatePlaceholder);
    m_pCalibration.reset(new TarsilScriptCalibrationReader(
        m_pContext, window->statusBar(), [this] { return m_pArea->panels(); }, [this] { return m_pRoad->connectionNumber(); }));

    m_pInfoWidget = new PackageInfoWidget(
        m_pContext->globalSettings.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), QStringLiteral("Tarsil"),
        QString(), 9, 2, m_arguments);
    column->addWidget(m_pInfoWidget, 0);
    column->addWidget(m_pArea, 1);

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
    // The calibration reader goes before the panels it notes.
    m_pCalibration.reset();
}

QList<QWidget*> TarsilMainWidget::panels() const
{
    return m_pArea->panels();
}

QScrollArea* TarsilMainWidget::panelArea() const
{
    return m_pArea;
}

bool TarsilMainWidget::isConnecting() const
{
    return m_pRoad->isConnecting();
}

void TarsilMainWidget::checkForUpdates()
{
    m_pInfoWidget->checkForUpdates();
}

void TarsilMainWidget::offerUpdate()
{
    m_pInfoWidget->offerUpdate();
}

void TarsilMainWidget::showNoDevicePlaceholder()
{
    m_pArea->showPlaceholder();
    updatePlaceholder();
}

QString TarsilMainWidget::placeholderText() const
{
    return m_pArea->placeholderText();
}

QSize TarsilMainWidget::panelAreaShortfall() const
{
    return m_pArea->shortfall();
}

void TarsilMainWidget::updatePlaceholder()
{
    const QString refusal = m_pRoad->refusal();
    if (!refusal.isEmpty())
        m_pArea->setPlaceholder(refusal, true);
    else if (m_pRoad->isConnecting())
        m_pArea->setPlaceholder(QStringLiteral("Connecting..."), false);
    else
        m_pArea->setPlaceholder(QStringLiteral("No devices connected!"), false);
}

void TarsilMainWidget::addModPanel(int boardType)
{
    m_pArea->addPanel(Tarsil_Mod_PanelFactory::createSchematic(this, boardType), Qt::Alignment());
}

void TarsilMainWidget::onAvailableDevicesChanged()
{
    m_pRoad->arm();
}

void TarsilMainWidget::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(DevicePacketErrorEvent::EventType)) {
        QFrame::customEvent(event);
        return;
    }
    m_pRoad->handleError(static_cast<DevicePacketErrorEvent*>(event));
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
    if (!TarsilKeptRecordings::letGo(this, m_pArea->panels()))
        return;
    USBConnectionState& connection = m_pContext->connectionState;
    if (connection.isConnected() && m_waitingForRecording) {
        m_waitingForRecording = false;
        openConnectedInstrument();
        return;
    }
    if (connection.isConnected()) {
        m_leaving = true;
        m_pRoad->disconnectInstrument();
        m_leaving = false;
        return;
    }
    // The recording kept from an instrument that went away: the user has done with it.
    m_pArea->removePanels();
    offerMainMenu(false);
    showNoDevicePlaceholder();
}

void TarsilMainWidget::onConnectionStatusChanged()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected()) {
        // An instrument that was unplugged leaves what the graphs recorded: it stays until the
        // instrument is connected again or the user leaves it with "Main menu". (One still
        // plugged in, disconnected by "Main menu" or a communication error, is connected again
        // at once.)
        const bool unplugged = m_pRoad->endedByUnplug(m_leaving);
        // A recording that waited for the user stays, whatever ended the connection.
        const bool waited = m_waitingForRecording;
        m_waitingForRecording = false;
        bool runCutShort = false;
        const bool kept = (unplugged || waited) && TarsilKeptRecordings::keep(&m_pArea->panels(), &runCutShort);
        if (kept)
            m_pArea->notePanelsChanged();
        // The next connection reads its own calibration; a kept graph goes on saying how its
        // recording was converted.
        m_pCalibration->forget();
        if (unplugged)
            m_pRoad->tellUnplugged(kept, runCutShort);
        if (!kept)
            m_pArea->removePanels();
        offerMainMenu(kept);
        if (m_pCalibrateButton)
            m_pCalibrateButton->setEnabled(false);
        onAvailableDevicesChanged();
        if (!kept)
            showNoDevicePlaceholder();
        return;
    }

    if (!m_pRoad->takeConnection())
        return;

    connectCalibrateButton();
    if (TarsilKeptRecordings::unsaved(m_pArea->panels())) {
        // Plugged in again before the recording kept from the last connection was saved: the
        // instrument is connected, but its panels wait until the user has done with the
        // recording ("Main menu"), so that putting a cable back never throws a run away. The
        // window reads the instrument meanwhile, as for the list.
        m_waitingForRecording = true;
        m_scriptFromCommandLine = false;
        m_pRoad->readInstrument(false);
        QWidget* notice = TarsilKeptRecordings::notice();
        m_pArea->panels().prepend(notice);
        m_pArea->column()->insertWidget(0, notice);
        m_pArea->notePanelsChanged();
        offerMainMenu(true);
        return;
    }
    openConnectedInstrument();
}

void TarsilMainWidget::openConnectedInstrument()
{
    USBConnectionState& connection = m_pContext->connectionState;
    const int connectionNumber = m_pRoad->connectionNumber();
    // Reading lets events run: the connection may end meanwhile, or a newer one, which went
    // its own road, take its place.
    const auto replaced = [&] { return connectionNumber != m_pRoad->connectionNumber() || !connection.isConnected(); };
    m_scriptFromCommandLine = false;
    const QString script = scriptArgument(m_arguments);
    if (m_pContext->deviceType != TarsilContext::TarsilMod && !script.isEmpty()) {
        clearPanelArea();
        const bool opened = loadScript(script, true);
        if (replaced())
            return;
        m_scriptFromCommandLine = opened;
        if (opened) {
            m_pRoad->dropHeldInput();
            return;
        }
    }
    // The list is offered once the instrument's settings are read, so that a script opened
    // from it at once finds no reply still to come that would overwrite what it set. What the
    // window showed meanwhile stays.
    if (m_pContext->deviceType != TarsilContext::TarsilMod && (!m_pRoad->readInstrument(true) || replaced()))
        return;
    clearPanelArea();
    if (m_pContext->deviceType == TarsilContext::TarsilMod)
        openTarsilMod();
    else
        showScriptList();
    if (!replaced())
        m_pRoad->dropHeldInput();
}

void TarsilMainWidget::clearPanelArea()
{
    m_pArea->removePanels();
    // Shown again by a script that opens; a recording kept from before is gone now.
    offerMainMenu(false);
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
    m_pArea->addPanel(Tarsil_Mod_PanelFactory::createPanel(this, &mod.document, mod.dispatcher, &m_pContext->dataStream,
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
    if (fromCommandLine && !m_pCalibration->read(&calibrated))
        return false;
    if (!m_scriptFromCommandLine)
        offerMainMenu(true);

    TarsilScriptPanelBuilder builder(m_pContext, this, m_pArea->column(), &m_pArea->panels());
    builder.applyToInstrument(script);
    m_pArea->removePanels();
    builder.build(script);
    m_pArea->notePanelsChanged();
    // A calibration that could not be read is said, on the new panels too, and read again
    // before the next run.
    m_pCalibration->note(!calibrated);
    return true;
}

void TarsilMainWidget::onOpenScript(QString path)
{
    loadScript(path, false);
}

void TarsilMainWidget::showScriptList()
{
    const QString searchPaths = m_pContext->globalSettings.value(TarsilGlobalSettings::ScriptSearchPaths).toString();
    auto* list = new TarsilScriptListWidget(this, searchPaths, m_pContext);
    m_pArea->addPanel(list, Qt::AlignCenter);
    connect(list, &TarsilScriptListWidget::scriptSelected, this, &TarsilMainWidget::onOpenScript);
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
