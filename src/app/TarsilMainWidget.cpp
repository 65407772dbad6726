#include "app/TarsilMainWidget.h"

#include "app/TarsilConnectionSequence.h"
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
// How long a script from the command line waits for the instrument's calibration.
const int CalibrationReadLimitMs = 5000;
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
    m_pSequence = new TarsilConnectionSequence(m_pContext, this);
    connect(m_pSequence, &TarsilConnectionSequence::stateChanged, this, &TarsilMainWidget::updatePlaceholder);
    // From the event loop: what the connection offers is built there, never inside the reply's
    // or the signature's own handling.
    connect(m_pSequence, &TarsilConnectionSequence::identified, this, &TarsilMainWidget::onIdentified,
            Qt::QueuedConnection);
    connect(m_pSequence, &TarsilConnectionSequence::readFinished, this, &TarsilMainWidget::onReadFinished,
            Qt::QueuedConnection);
    m_pCalibration.reset(
        new TarsilScriptCalibrationReader(m_pContext, window->statusBar(), [this] { return m_pArea->panels(); }));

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

void TarsilMainWidget::shutDown()
{
    m_pSequence->shutDown();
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
    // Once the instrument is ready the placeholder goes; until then it says the state.
    const TarsilConnectionSequence::State state = m_pSequence->state();
    if (state == TarsilConnectionSequence::Ready)
        return;
    m_pArea->setPlaceholder(m_pSequence->text(), state == TarsilConnectionSequence::Refused);
}

void TarsilMainWidget::addModPanel(int boardType)
{
    m_pArea->addPanel(Tarsil_Mod_PanelFactory::createSchematic(this, boardType), Qt::Alignment());
}

void TarsilMainWidget::onAvailableDevicesChanged()
{
    m_pSequence->devicesChanged();
}

void TarsilMainWidget::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(DevicePacketErrorEvent::EventType)) {
        QFrame::customEvent(event);
        return;
    }
    m_pSequence->handleError(static_cast<DevicePacketErrorEvent*>(event));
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
        // Still being read: what it offers comes once the reads are in.
        m_showWhenRead = true;
        if (m_pSequence->state() == TarsilConnectionSequence::Ready)
            showConnectedInstrument();
        return;
    }
    if (connection.isConnected()) {
        m_leaving = true;
        m_pSequence->disconnectInstrument();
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
        // a second later.)
        const bool unplugged = m_pSequence->disconnected(m_leaving);
        m_pPendingScript.reset();
        m_showWhenRead = false;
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
            m_pSequence->tellUnplugged(kept, runCutShort);
        if (!kept)
            m_pArea->removePanels();
        offerMainMenu(kept);
        if (m_pCalibrateButton)
            m_pCalibrateButton->setEnabled(false);
        if (!kept)
            showNoDevicePlaceholder();
        return;
    }
    // The signature is read next; what the window shows stays meanwhile.
    m_pSequence->connected();
}

void TarsilMainWidget::onIdentified()
{
    USBConnectionState& connection = m_pContext->connectionState;
    if (!connection.isConnected())
        return;
    connectCalibrateButton();
    m_scriptFromCommandLine = false;
    m_scriptTried = false;
    m_pPendingScript.reset();
    m_showWhenRead = !TarsilKeptRecordings::unsaved(m_pArea->panels());
    if (!m_showWhenRead) {
        // Plugged in again before the recording kept from the last connection was saved: the
        // instrument is connected, but its panels wait until the user has done with the
        // recording ("Main menu"), so that putting a cable back never throws a run away. The
        // window reads the instrument meanwhile, as for the list.
        m_waitingForRecording = true;
        QWidget* notice = TarsilKeptRecordings::notice();
        m_pArea->panels().prepend(notice);
        m_pArea->column()->insertWidget(0, notice);
        m_pArea->notePanelsChanged();
        offerMainMenu(true);
        m_pSequence->read(TarsilSettingsRead::AllSettings, QStringLiteral("Reading the instrument's settings..."));
        return;
    }
    if (m_pContext->deviceType == TarsilContext::TarsilMod) {
        m_pSequence->read(TarsilSettingsRead::AllSettings, QStringLiteral("Reading the extension board..."),
                          ModBoardReadLimitMs);
        return;
    }
    const QString path = scriptArgument(m_arguments);
    if (!path.isEmpty()) {
        // A script from the command line sets its own values; the instrument's calibration,
        // which the script does not set, is read before it opens.
        m_scriptTried = true;
        m_pPendingScript = readScript(path);
        if (!connection.isConnected()) {
            m_pPendingScript.reset();
            return;
        }
        if (m_pPendingScript) {
            m_pSequence->read(TarsilSettingsRead::Calibration,
                              QStringLiteral("Reading the instrument's calibration..."), CalibrationReadLimitMs);
            return;
        }
    }
    // The list is offered once the instrument's settings are read, so that a script opened
    // from it at once finds no reply still to come that would overwrite what it set.
    m_pSequence->read(TarsilSettingsRead::AllSettings, QStringLiteral("Reading the instrument's settings..."));
}

void TarsilMainWidget::onReadFinished()
{
    // The panels may wait for "Main menu", which shows what the connection offers (and may have
    // shown it already, the reads being in).
    if (!m_showWhenRead || !m_pContext->connectionState.isConnected()
        || m_pSequence->state() != TarsilConnectionSequence::Ready)
        return;
    showConnectedInstrument();
}

void TarsilMainWidget::showConnectedInstrument()
{
    m_showWhenRead = false;
    if (const std::unique_ptr<TarsilScriptFile> script = std::move(m_pPendingScript)) {
        openScript(*script, m_pSequence->readComplete());
        m_scriptFromCommandLine = true;
        return;
    }
    // The panels waited for a recording while every setting was read, the calibration among
    // them: the "-script" script opens now.
    const QString path = scriptArgument(m_arguments);
    if (!m_scriptTried && !path.isEmpty() && m_pContext->deviceType != TarsilContext::TarsilMod) {
        m_scriptTried = true;
        const std::unique_ptr<TarsilScriptFile> script = readScript(path);
        if (script && m_pContext->connectionState.isConnected()) {
            openScript(*script, m_pSequence->unreadSettings().isEmpty());
            m_scriptFromCommandLine = true;
            return;
        }
        if (!m_pContext->connectionState.isConnected())
            return;
    }
    clearPanelArea();
    if (m_pContext->deviceType == TarsilContext::TarsilMod)
        openTarsilMod();
    else
        showScriptList();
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
    // The board type was read (or its time passed): the panel shows what it has.
    auto& mod = m_pContext->tarsilMod;
    m_pArea->addPanel(Tarsil_Mod_PanelFactory::createPanel(this, &mod.document, mod.dispatcher, &m_pContext->dataStream,
                                                           mod.interpreter),
                      Qt::Alignment());
}

std::unique_ptr<TarsilScriptFile> TarsilMainWidget::readScript(const QString& path)
{
    std::unique_ptr<TarsilScriptFile> script(new TarsilScriptFile(path, TarsilScriptSource::of(m_pContext)));
    if (!script->isValid()) {
        UIDialogs::critical(this, QStringLiteral("Script"),
                            QStringLiteral("The selected script cannot be opened:\n")
                                + script->getErrors().join(QLatin1Char('\n')));
        return nullptr;
    }
    if (script->getDeviceType() != m_pContext->deviceType) {
        UIDialogs::critical(this, QStringLiteral("Script"),
                            QStringLiteral("The selected script does not match the target device."));
        return nullptr;
    }
    return script;
}

void TarsilMainWidget::openScript(const TarsilScriptFile& script, bool calibrated)
{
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
}

void TarsilMainWidget::onOpenScript(QString path)
{
    // The list is offered only once the instrument's settings are read; the box a bad script
    // gets may let the connection end meanwhile.
    const std::unique_ptr<TarsilScriptFile> script = readScript(path);
    if (script && m_pContext->connectionState.isConnected())
        openScript(*script, true);
}

void TarsilMainWidget::showScriptList()
{
    const QString searchPaths = m_pContext->globalSettings.value(TarsilGlobalSettings::ScriptSearchPaths).toString();
    const QStringList unread = m_pSequence->unreadSettings();
    if (!unread.isEmpty()) {
        auto* notice = new QLabel(
            QStringLiteral("The instrument did not answer when its settings were read: %1 could not be read. A script "
                           "sets what it uses when it opens; \"Main menu\" connects the instrument again and reads "
                           "them again.")
                .arg(unread.join(QStringLiteral(", "))));
        notice->setObjectName(QStringLiteral("unreadSettingsNotice"));
        notice->setWordWrap(true);
        m_pArea->addPanel(notice, Qt::Alignment());
    }
    auto* list = new TarsilScriptListWidget(this, searchPaths, m_pContext);
    m_pArea->addPanel(list, Qt::AlignCenter);
    connect(list, &TarsilScriptListWidget::scriptSelected, this, &TarsilMainWidget::onOpenScript);
}

void TarsilMainWidget::onSettingsClicked()
{
    // The dialog edits a copy; the update info line took its online flag at start, so a change
    // takes effect at the next start, and the next script list reads the new search paths. A
    // repository imported meanwhile is what the update info line shows and offers from then on.
    TarsilSettingsDialog dialog(this, m_pContext->globalSettings);
    connect(&dialog, &TarsilSettingsDialog::repositoryImported, m_pInfoWidget, &PackageInfoWidget::checkStored);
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
