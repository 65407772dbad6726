#include "app/TarsilScriptCalibrationReader.h"

#include "app/TarsilContext.h"
#include "app/TarsilReplyWait.h"
#include "controls/TarsilPSUWidget.h"
#include "drivers/alto/QuorinDriver_Alto_CommRequest.h"
#include "drivers/generic/QuorinDriver_Generic_CommRequest.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/TarsilGraphWidgetBase.h"

#include <QLabel>
#include <QStatusBar>

namespace {

// How long a script from the command line waits for the instrument's calibration.
const int CalibrationReadLimitMs = 5000;
const int CalibrationReadMessageMs = 5000;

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

} // namespace

TarsilScriptCalibrationReader::TarsilScriptCalibrationReader(TarsilContext* context, QStatusBar* statusBar,
                                                             const std::function<QList<QWidget*>()>& panels,
                                                             const std::function<int()>& connectionNumber)
    : m_pContext(context), m_pStatusBar(statusBar), m_panels(panels), m_connectionNumber(connectionNumber)
{
    m_pCalibrationLabel = new QLabel(UncalibratedNote);
    m_pCalibrationLabel->hide();
    statusBar->addPermanentWidget(m_pCalibrationLabel, 0);
}

TarsilScriptCalibrationReader::~TarsilScriptCalibrationReader()
{
    // The family dispatcher outlives the reader.
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
}

void TarsilScriptCalibrationReader::forget()
{
    m_pCalibrationLabel->hide();
    TarsilRunPreparation::set(m_pPreparedDispatcher, nullptr);
    m_pPreparedDispatcher = nullptr;
}

bool TarsilScriptCalibrationReader::read(bool* calibrated)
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
    const int connectionNumber = m_connectionNumber();
    const auto connected = [&] { return c.connectionState.isConnected() && connectionNumber == m_connectionNumber(); };
    // The replies are decoded into the Document as their events come in, before the script's
    // writes (which some families convert with the calibration) and its first run.
    const auto waitForReplies = [&] {
        TarsilReplyWait::untilAnswered(dispatcher, owner, CalibrationReadLimitMs, connected);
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

TarsilRequestDispatcherBase* TarsilScriptCalibrationReader::familyDispatcher() const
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
    m_pPreparedDispatcher = familyDispatcher();
    TarsilRunPreparation::set(
        m_pPreparedDispatcher, [this](TarsilRunPreparation::Done done) { readBeforeRun(); done(); },
        ReadingCalibrationNote);
}

void TarsilScriptCalibrationReader::readBeforeRun()
{
    m_pStatusBar->showMessage(ReadingCalibrationNote);
    bool calibrated = false;
    if (!read(&calibrated)) {
        m_pStatusBar->clearMessage();
        return;
    }
    if (!calibrated) {
        note(true, false);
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
    note(false);
    m_pStatusBar->showMessage(QStringLiteral("The instrument's calibration was read."), CalibrationReadMessageMs);
}
