#include "app/TarsilScriptCalibrationReader.h"

#include "app/TarsilContext.h"
#include "app/TarsilFamilies.h"
#include "app/TarsilSettingsRead.h"
#include "controls/TarsilPSUWidget.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"
#include "frontend/panels/TarsilNumberWidgetBase.h"

#include <QLabel>
#include <QObject>
#include <QStatusBar>

#include <utility>

namespace {

// How long a run waits for the instrument's calibration read again.
const int CalibrationReadLimitMs = 5000;
const int CalibrationReadMessageMs = 5000;

// What the status bar and a run that waits for it say while the calibration is read again.
const QString ReadingCalibrationNote = QStringLiteral("Reading the calibration...");

// What the status bar and the panels (graph, number and supply) say while the instrument's
// calibration could not be read.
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

} // namespace

TarsilScriptCalibrationReader::TarsilScriptCalibrationReader(TarsilContext* context, QStatusBar* statusBar,
                                                             const std::function<QList<QWidget*>()>& panels)
    : m_pContext(context), m_pStatusBar(statusBar), m_panels(panels)
{
    m_pCalibrationLabel = new QLabel(UncalibratedNote);
    m_pCalibrationLabel->hide();
    statusBar->addPermanentWidget(m_pCalibrationLabel, 0);
}

TarsilScriptCalibrationReader::~TarsilScriptCalibrationReader()
{
    // The family dispatcher outlives the reader.
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
    delete m_pRead;
}

void TarsilScriptCalibrationReader::forget()
{
    m_pCalibrationLabel->hide();
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
    m_pPreparedDispatcher = nullptr;
    // A run that waited for the read goes on (its panel knows the instrument has gone).
    if (m_pRead && m_pRead->isRunning()) {
        m_pRead->cancel();
        if (const std::function<void()> done = std::exchange(m_runWaits, nullptr))
            done();
    }
}

void TarsilScriptCalibrationReader::end()
{
    m_pCalibrationLabel->hide();
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
    m_pPreparedDispatcher = nullptr;
    m_runWaits = nullptr;
    if (m_pRead)
        m_pRead->cancel();
}

void TarsilScriptCalibrationReader::note(bool unread, bool readAgain)
{
    m_pCalibrationLabel->setVisible(unread);
    const QString note = unread ? UncalibratedPanelNote : QString();
    const QString explanation =
        !unread ? QString() : readAgain ? UncalibratedExplanation : StillUncalibratedExplanation;
    m_pCalibrationLabel->setToolTip(explanation);
    for (QWidget* panel : m_panels()) {
        if (auto* graph = qobject_cast<TarsilGraphWidgetBase*>(panel))
            graph->setCalibrationNote(note, explanation);
        else if (auto* number = qobject_cast<TarsilNumberWidgetBase*>(panel))
            number->setCalibrationNote(note, explanation);
        else if (auto* supply = qobject_cast<TarsilPSUWidget*>(panel))
            supply->setCalibrationNote(note, explanation);
    }
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
    m_pPreparedDispatcher = nullptr;
    if (!unread)
        return;
    m_pStatusBar->showMessage(UncalibratedMessage);
    if (!readAgain)
        return;
    m_pPreparedDispatcher = TarsilFamilies::dispatcher(*m_pContext, m_pContext->deviceType);
    TarsilRunPreparation::set(
        m_pPreparedDispatcher, [this](const std::function<void()>& done) { readBeforeRun(done); },
        ReadingCalibrationNote);
}

void TarsilScriptCalibrationReader::readBeforeRun(const std::function<void()>& done)
{
    m_pStatusBar->showMessage(ReadingCalibrationNote);
    if (!m_pRead) {
        m_pRead = new TarsilSettingsRead(m_pContext);
        QObject::connect(m_pRead, &TarsilSettingsRead::finished, m_pRead, [this] { onReadBeforeRun(); });
    }
    m_runWaits = done;
    m_pRead->start(TarsilSettingsRead::Calibration, CalibrationReadLimitMs);
}

void TarsilScriptCalibrationReader::onReadBeforeRun()
{
    const std::function<void()> done = std::exchange(m_runWaits, nullptr);
    if (!done)
        return;
    if (!m_pRead->complete()) {
        note(true, false);
        done();
        return;
    }
    // What was sent converted with the nominal values goes again (a supply's set point).
    TarsilFamilies::sendConvertedAgain(*m_pContext, m_pContext->deviceType);
    note(false);
    m_pStatusBar->showMessage(QStringLiteral("The instrument's calibration was read."), CalibrationReadMessageMs);
    done();
}
