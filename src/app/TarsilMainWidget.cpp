#include "app/TarsilMainWidget.h"

#include "app/TarsilConnectionSequence.h"
#include "app/TarsilConnectionView.h"
#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilPanelArea.h"
#include "app/TarsilPanelRecordings.h"
#include "app/TarsilScriptPanelReaders.h"
#include "app/TarsilSettingsDialog.h"
#include "frontend/mod/Tarsil_Mod_PanelFactory.h"
#include "frontend/mod/Tarsil_Mod_Schematic.h"
#include "update/PackageInfoWidget.h"

#include <QHBoxLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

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
    : QFrame(window), m_pContext(context), m_arguments(arguments)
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
        connect(m_pCalibrateButton, &QPushButton::pressed, this, &TarsilMainWidget::onCalibrateClicked);
    }

    m_pMainMenuButton = new QPushButton(QStringLiteral("Main menu"));
    m_pMainMenuButton->hide();
    connect(m_pMainMenuButton, &QPushButton::clicked, this, &TarsilMainWidget::onMainMenuClicked);
    window->statusBar()->addPermanentWidget(m_pMainMenuButton, 0);
    m_pView = new TarsilConnectionView(m_pContext, m_pArea, m_pMainMenuButton, window->statusBar(), this,
                                       scriptArgument(m_arguments));
    m_pSequence = new TarsilConnectionSequence(m_pContext, m_pView, this, scriptArgument(m_arguments));
    connect(m_pSequence, &TarsilConnectionSequence::stateChanged, this, &TarsilMainWidget::updateCalibrateButton);

    m_pInfoWidget = new PackageInfoWidget(
        m_pContext->globalSettings.value(TarsilGlobalSettings::OnlineUpdateCheck).toBool(), QStringLiteral("Tarsil"),
        QString(), 9, 2, m_arguments);
    column->addWidget(m_pInfoWidget, 0);
    column->addWidget(m_pArea, 1);

    if (developer)
        connect(m_pSettingsButton, &QPushButton::pressed, this, &TarsilMainWidget::onSettingsClicked);

    const int boardType = forcedBoardType(m_arguments);
    if (boardType != 0) {
        m_pArea->addPanel(Tarsil_Mod_PanelFactory::createSchematic(this, boardType), Qt::Alignment());
    } else {
        m_pArea->showPlaceholder();
        m_pView->say(m_pSequence->text(), false);
    }
}

TarsilMainWidget::~TarsilMainWidget()
{
    // The sequence and the view go before the panels they show.
    delete m_pSequence;
    delete m_pView;
}

bool TarsilMainWidget::scriptFromCommandLine() const
{
    return m_pSequence->scriptFromCommandLine();
}

QList<QWidget*> TarsilMainWidget::panels() const
{
    return m_pArea->panels();
}

QScrollArea* TarsilMainWidget::panelArea() const
{
    return m_pArea;
}

QSize TarsilMainWidget::panelAreaShortfall() const
{
    return m_pArea->shortfall();
}

QString TarsilMainWidget::placeholderText() const
{
    return m_pArea->placeholderText();
}

void TarsilMainWidget::checkForUpdates()
{
    m_pInfoWidget->checkForUpdates();
}

void TarsilMainWidget::offerUpdate()
{
    m_pInfoWidget->offerUpdate();
}

bool TarsilMainWidget::letGoOfUnsavedRecordings(const std::function<void()>& leave)
{
    // What the connection does meanwhile (an unplug, a reconnection) goes on; the answer keeps
    // its meaning whatever it did: "No" keeps every recording where it is (an unplug keeps it
    // too), "Yes" leaves, and the recording kept meanwhile goes with it.
    m_pSequence->questionOpen(true);
    const bool letGo = TarsilPanelRecordings::letGo(this, m_pArea->panels());
    if (letGo)
        leave();
    m_pSequence->questionOpen(false);
    return letGo;
}

void TarsilMainWidget::onMainMenuClicked()
{
    // A recording never saved (just made, or kept from an instrument that went away) goes only
    // once the user lets it go.
    letGoOfUnsavedRecordings([this] { m_pSequence->mainMenu(); });
}

void TarsilMainWidget::onOpenScript(QString path)
{
    m_pSequence->chooseScript(path);
}

void TarsilMainWidget::updateCalibrateButton()
{
    if (!m_pCalibrateButton)
        return;
    const bool identified = TarsilConnectionSequence::isIdentified(m_pSequence->state());
    m_pCalibrateButton->setEnabled(identified && m_pContext->connectionState.isConnected()
                                   && TarsilFamilies::calibration(m_pContext->deviceType)
                                          != TarsilFamilies::NoCalibration);
}

void TarsilMainWidget::onCalibrateClicked()
{
    switch (TarsilFamilies::calibration(m_pContext->deviceType)) {
    case TarsilFamilies::NoCalibration: break;
    case TarsilFamilies::CalibrationNotSupported:
        QMessageBox::critical(this, QStringLiteral("Calibration"),
                              QStringLiteral("Calibration of Tarsil-Mod is not supporterd."));
        break;
    case TarsilFamilies::CalibrationDialog: runCalibrationDialog(m_pContext->deviceType); break;
    }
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
    // The calibrate button exists only in developer mode.
    // A dialog may delete itself when it closes.
    const QPointer<QDialog> dialog(
        TarsilFamilies::calibrationDialog(*m_pContext, family, m_pCalibrateButton != nullptr, this));
    if (!dialog)
        return;
    dialog->setModal(true);
    dialog->exec();
    delete dialog.data();
}
