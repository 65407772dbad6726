#include "app/TarsilConnectionView.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilPanelArea.h"
#include "app/TarsilPanelRecordings.h"
#include "app/TarsilScriptCalibrationReader.h"
#include "app/TarsilScriptListWidget.h"
#include "app/TarsilScriptPanelBuilder.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A notice above the panels: what could not be read of the instrument.
QLabel* noticeLabel(const QString& text, const QString& name)
{
    auto* notice = new QLabel(text);
    notice->setObjectName(name);
    notice->setWordWrap(true);
    return notice;
}

} // namespace

TarsilConnectionView::TarsilConnectionView(TarsilContext* context, TarsilPanelArea* area, QPushButton* mainMenuButton,
                                           QStatusBar* statusBar, QWidget* panelParent,
                                           const QString& scriptArgument)
    : QObject(panelParent), m_pContext(context), m_pArea(area), m_pMainMenuButton(mainMenuButton),
      m_pPanelParent(panelParent), m_scriptArgument(scriptArgument),
      m_pCalibration(new TarsilScriptCalibrationReader(context, statusBar, [this] { return m_pArea->panels(); }))
{
    offerMainMenu(TarsilConnectionTransitions::NoMainMenu);
}

TarsilConnectionView::~TarsilConnectionView()
{
    // The calibration reader goes before the panels it notes.
    m_pCalibration.reset();
}

void TarsilConnectionView::say(const QString& text, bool refusal)
{
    m_pArea->setPlaceholder(text, refusal);
}

void TarsilConnectionView::clear()
{
    m_pArea->removePanels();
    m_pArea->showPlaceholder();
}

void TarsilConnectionView::showScriptList(const QString& notice)
{
    m_pArea->removePanels();
    if (!notice.isEmpty())
        m_pArea->addPanel(noticeLabel(notice, QStringLiteral("unreadSettingsNotice")), Qt::Alignment(), 0);
    const QString searchPaths = m_pContext->globalSettings.value(TarsilGlobalSettings::ScriptSearchPaths).toString();
    auto* list = new TarsilScriptListWidget(m_pPanelParent, searchPaths, m_pContext);
    m_pArea->addPanel(list, Qt::AlignCenter);
    connect(list, &TarsilScriptListWidget::scriptSelected, this, &TarsilConnectionView::scriptChosen);
}

void TarsilConnectionView::openScript(const TarsilScriptFile& script, bool calibrated)
{
    TarsilScriptPanelBuilder builder(m_pContext, m_pPanelParent, m_pArea->column(), &m_pArea->panels());
    builder.applyToInstrument(script);
    m_pArea->removePanels();
    builder.build(script);
    m_pArea->notePanelsChanged();
    // A calibration that is not known is said, on the new panels too, and read again before the
    // next run.
    m_pCalibration->note(!calibrated);
}

void TarsilConnectionView::showTarsilMod(const QString& notice)
{
    m_pArea->removePanels();
    if (!notice.isEmpty())
        m_pArea->addPanel(noticeLabel(notice, QStringLiteral("unreadBoardNotice")), Qt::Alignment(), 0);
    // The board type was read (or its time passed): the panel shows what the Document has.
    if (QWidget* board = TarsilFamilies::boardPanel(*m_pContext, m_pContext->deviceType, m_pPanelParent))
        m_pArea->addPanel(board, Qt::Alignment());
}

bool TarsilConnectionView::keepRecordings(bool unplugged, bool* runCutShort)
{
    const bool kept = TarsilPanelRecordings::keep(
        &m_pArea->panels(), unplugged ? TarsilIRecordingPanel::Unplugged : TarsilIRecordingPanel::CommunicationError,
        runCutShort);
    if (kept) {
        m_pArea->notePanelsChanged();
        // The tool tip of "Main menu" says whose recording it leaves.
        offerMainMenu(m_mainMenu);
    }
    return kept;
}

bool TarsilConnectionView::holdsRecording() const
{
    return !TarsilPanelRecordings::holding(m_pArea->panels()).isEmpty();
}

bool TarsilConnectionView::recordingUnsaved() const
{
    return !TarsilPanelRecordings::unsaved(m_pArea->panels()).isEmpty();
}

void TarsilConnectionView::holdRecordings()
{
    QWidget* notice = TarsilPanelRecordings::notice(m_pArea->panels());
    m_pArea->panels().prepend(notice);
    m_pArea->column()->insertWidget(0, notice);
    m_pArea->notePanelsChanged();
}

void TarsilConnectionView::offerMainMenu(MainMenu what)
{
    m_mainMenu = what;
    m_pMainMenuButton->setVisible(what != TarsilConnectionTransitions::NoMainMenu);
    QString tip;
    // Nothing was unplugged when a communication error ended the connection.
    const QString recording = TarsilPanelRecordings::keptFromUnplug(m_pArea->panels())
                                  ? QStringLiteral("the recording of the disconnected instrument")
                                  : QStringLiteral("the recording kept after the communication error");
    switch (what) {
    case TarsilConnectionTransitions::NoMainMenu: break;
    case TarsilConnectionTransitions::LeaveRecording: tip = QStringLiteral("Leaves %1.").arg(recording); break;
    case TarsilConnectionTransitions::LeaveRecordingGoOn:
        tip = QStringLiteral("Leaves %1 and goes on with the instrument connected again.").arg(recording);
        break;
    case TarsilConnectionTransitions::LeaveScript:
        // With "-script" the reconnection opens that script again: the list is only reached by
        // starting the program without it.
        tip = m_scriptArgument.isEmpty()
                  ? QStringLiteral("Leaves the script: the instrument is disconnected and, connected again about "
                                   "two seconds later, offers the list of scripts.")
                  : QStringLiteral("Leaves the script: the instrument is disconnected and, connected again about "
                                   "two seconds later, opens %1 again (-script). Start Tarsil without -script to choose "
                                   "from the list of scripts.")
                        .arg(QFileInfo(m_scriptArgument).fileName());
        break;
    }
    m_pMainMenuButton->setToolTip(tip);
}

void TarsilConnectionView::forgetCalibration()
{
    m_pCalibration->forget();
}

void TarsilConnectionView::endActivity()
{
    m_pCalibration->end();
    // They go from the event loop (one of them may be under way in a box of its own); whatever
    // of theirs still runs until then is refused by the dispatchers, which send nothing but the
    // close's commands from now on.
    m_pArea->removePanels();
}
