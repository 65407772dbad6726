/*
 * Runs each calibration as a chain of stream runs. A run slot saves the Document's state, resets
 * the values to be determined (except for the ADC scale) and puts the measuring setup into the
 * Document; a posted restart event then configures the interpreter from the Document and starts
 * the stream. Samples collect in m_sums, and the stream's return to Idle leads to the step method
 * for m_kind, which posts another run or computes the result. While m_kind is NoKind, restart
 * events and state changes are ignored. Success ends in a write and read-back, failure in
 * abortProcedure; both pass through endProcedure.
 */
#include "frontend/calibration/Tarsil_QuorinAlto_CalibrateDialog.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/calibration/CalibrationInput.h"
#include "frontend/panels/RestartEvent.h"

#include "drivers/alto/QuorinDriver_Alto_Polarity.h"
#include "drivers/alto/QuorinDriver_Alto_Voltage.h"
#include "ui/UIDialogs.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Command codes for the dispatcher. The SetVoltage payload is encoded with the calibration block
// and the polarity, so the set point has to be sent again whenever a procedure has changed one of
// them.
enum Command {
    SetVoltage = 0x20,
    SetPolarity = 0x21,
    WriteUserData = 0x25,
    OutputOn = 0x26,
    OutputOff = 0x27,
    ReadUserData = 0x45
};

// The order is fixed by tableText(), which takes row / 4 as the channel and row % 4 as the range;
// the range indexes are those the ADC run slots pass to runAdcScale().
const char* const kRowNames[] = {"ADC1-5V\t", "ADC1-1V\t", "ADC1-200mV\t", "ADC1-50mV\t",
                                 "ADC2-5V\t", "ADC2-1V\t", "ADC2-200mV\t", "ADC2-50mV\t"};

// Builds one titled group with a result label above a right-aligned row of buttons. The buttons
// come in without a parent and are handed to the group here, which then deletes them; the label is
// returned through the pointer and belongs to the group as well.
QGroupBox* box(QWidget* parent, const QString& title, QLabel** label, const QList<QPushButton*>& buttons)
{
    QGroupBox* group = new QGroupBox(title, parent);
    QVBoxLayout* layout = new QVBoxLayout(group);
    *label = new QLabel(group);
    (*label)->setTextFormat(Qt::RichText);
    layout->addWidget(*label);
    QHBoxLayout* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) {
        button->setParent(group);
        row->addWidget(button);
    }
    layout->addLayout(row);
    return group;
}

} // namespace

Tarsil_QuorinAlto_CalibrateDialog::Tarsil_QuorinAlto_CalibrateDialog(
    QWidget* parent, Tarsil_QuorinAlto_Document* document,
    const boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>& dispatcher, PlotDataStream* stream,
    const boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>& interpreter)
    : QDialog(parent),
      m_pDocument(document),
      m_dispatcher(dispatcher),
      m_pStream(stream),
      m_interpreter(interpreter),
      m_measured(false),
      m_kind(NoKind),
      m_reference(0.0),
      m_resistance(0.0),
      m_discardNext(false),
      m_outputSwitchedOn(false)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Calibration"));
    // The dialog deletes itself when closed, so it has to be created with new, and the destructor
    // is the place where it detaches from the stream and the interpreter.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(500, height());

    QVBoxLayout* layout = new QVBoxLayout(this);
    QPushButton* scale5V = new QPushButton(QStringLiteral("Run 5V calibration"));
    QPushButton* scale1V = new QPushButton(QStringLiteral("Run 1V calibration"));
    QPushButton* scale200mV = new QPushButton(QStringLiteral("Run 200mV calibration"));
    QPushButton* scale50mV = new QPushButton(QStringLiteral("Run 50mV calibration"));
    QPushButton* adcZero = new QPushButton(QStringLiteral("Run calibration"));
    QPushButton* supplyZero = new QPushButton(QStringLiteral("Run zero calibration"));
    QPushButton* supplyScale = new QPushButton(QStringLiteral("Run scale calibration"));
    QPushButton* currentZero = new QPushButton(QStringLiteral("Run zero calibration"));
    QPushButton* currentCompensate = new QPushButton(QStringLiteral("Run compensate calibration"));
    QPushButton* currentScale = new QPushButton(QStringLiteral("Run scale calibration"));
    layout->addWidget(box(this, QStringLiteral("Scale"), &m_pScaleLabel, {scale5V, scale1V, scale200mV, scale50mV}));
    layout->addWidget(box(this, QStringLiteral("Zero"), &m_pZeroLabel, {adcZero}));
    layout->addWidget(box(this, QStringLiteral("Supply voltage"), &m_pVoltageLabel, {supplyZero, supplyScale}));
    layout->addWidget(box(this, QStringLiteral("Supply current"), &m_pCurrentLabel,
                          {currentZero, currentCompensate, currentScale}));
    // setButtonsEnabled() works on this list alone, so a button that starts a procedure has to be
    // in it to be locked during a run.
    m_buttons = {scale5V,    scale1V,     scale200mV,  scale50mV,         adcZero,
                 supplyZero, supplyScale, currentZero, currentCompensate, currentScale};

    typedef Tarsil_QuorinAlto_CalibrateDialog D;
    // The pressed signal fires when the button goes down, so a procedure starts before the button
    // is released.
    connect(scale5V, &QPushButton::pressed, this, &D::runADCScale5VCalibration);
    connect(scale1V, &QPushButton::pressed, this, &D::runADCScale1VCalibration);
    connect(scale200mV, &QPushButton::pressed, this, &D::runADCScale200mVCalibration);
    connect(scale50mV, &QPushButton::pressed, this, &D::runADCScale50mVCalibration);
    connect(adcZero, &QPushButton::pressed, this, &D::runADCZeroCalibration);
    connect(supplyZero, &QPushButton::pressed, this, &D::runSupplyZeroCalibration);
    connect(supplyScale, &QPushButton::pressed, this, &D::runSupplyScaleCalibration);
    connect(currentZero, &QPushButton::pressed, this, &D::runCurrentZeroCalibration);
    connect(currentCompensate, &QPushButton::pressed, this, &D::runCurrentCompensateCalibration);
    connect(currentScale, &QPushButton::pressed, this, &D::runCurrentScaleCalibration);

    if (m_pStream)
        m_pStream->addStateObserver(this);
    // The labels exist only after the box() calls above, so they cannot be filled earlier.
    fillLabels();
    // The dialog starts from a known state with the output off; the procedures that need voltage
    // switch it on themselves.
    m_dispatcher->sendCommand(OutputOff);
}

Tarsil_QuorinAlto_CalibrateDialog::~Tarsil_QuorinAlto_CalibrateDialog()
{
    if (m_pStream)
        m_pStream->removeStateObserver(this);
    // The interpreter is shared and can outlive the dialog, so it must not keep a pointer to it.
    if (m_interpreter)
        m_interpreter->setCalibrator(nullptr);
}

void Tarsil_QuorinAlto_CalibrateDialog::runADCScale5VCalibration()
{
    runAdcScale(0, 5.0);
}

void Tarsil_QuorinAlto_CalibrateDialog::runADCScale1VCalibration()
{
    runAdcScale(1, 1.0);
}

void Tarsil_QuorinAlto_CalibrateDialog::runADCScale200mVCalibration()
{
    runAdcScale(2, 0.2);
}

void Tarsil_QuorinAlto_CalibrateDialog::runADCScale50mVCalibration()
{
    runAdcScale(3, 0.05);
}

// Has to run before the Document's sampling or calibration is touched, because abortProcedure()
// puts back exactly what is saved here. The disabled buttons keep a second procedure from
// overwriting these copies with half-finished values.
void Tarsil_QuorinAlto_CalibrateDialog::begin()
{
    m_savedSampling = m_pDocument->getSampling();
    m_savedUserData = m_pDocument->getUserData();
    setButtonsEnabled(false);
}

// Prepares what the ADC runs have in common. Range and sample period are missing here because
// adcStep() sets them anew for each run. Clearing m_measured tells adcStep() that its next call
// starts the first run and has no samples to evaluate.
void Tarsil_QuorinAlto_CalibrateDialog::setUpAdc()
{
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SampleSources, 3);
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SampleCount, int(Samples));
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::Trigger, 0);
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::Flag, false);
    m_sums.clear();
    m_modes = QuorinDriver_Alto_UserData::calibrationModes().toVector();
    m_measured = false;
}

// Prepares a run on one output quantity with a fixed sample period. With m_measured cleared, the
// next call of supplyStep() or currentStep() starts a run instead of evaluating one.
void Tarsil_QuorinAlto_CalibrateDialog::setUpOutput(int sources)
{
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SampleSources, sources);
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SampleCount, int(Samples));
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, 2);
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::Trigger, 0);
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::Flag, false);
    m_sums.clear();
    m_measured = false;
}

// Asks for the reference first, so declining leaves the Document and the instrument untouched. The
// limit is the full scale of the range: for range 2 the answer must lie between -0.2 V and 0.2 V,
// given to three decimals.
void Tarsil_QuorinAlto_CalibrateDialog::runAdcScale(int range, double limit)
{
    double reference = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Scale calibration"), QStringLiteral("Voltage [V]"),
                                               0.0, -limit, limit, 3, &reference))
        return;
    m_reference = reference;
    begin();
    setUpAdc();
    m_ranges = {range};
    m_kind = AdcScale;
    m_interpreter->setCalibrator(this);
    adcStep();
}

void Tarsil_QuorinAlto_CalibrateDialog::runADCZeroCalibration()
{
    begin();
    setUpAdc();
    m_ranges = {0, 1, 2, 3};
    m_kind = AdcZero;
    // All offsets go back before the first run, because customEvent() hands this block to the
    // interpreter. It must follow begin(), or the old offsets could not be restored.
    m_pDocument->getUserData().resetAdcOffsets();
    m_interpreter->setCalibrator(this);
    adcStep();
}

// Sends set point and polarity before OutputOn, so the output comes up at the wanted voltage and
// not at the Document's set point. The Document's voltage and polarity stay unchanged, which lets
// restoreSetPoint() return to them later.
void Tarsil_QuorinAlto_CalibrateDialog::switchOnAt(double volts, bool nominalVoltageGain)
{
    QuorinDriver_Alto_Voltage voltage;
    voltage.setValue(QuorinDriver_Alto_Voltage::Voltage, volts);
    voltage.setValue(QuorinDriver_Alto_Voltage::CurrentLimit, 1000);
    QuorinDriver_Alto_Polarity polarity;
    polarity.setValue(QuorinDriver_Alto_Polarity::Polarity, int(QuorinDriver_Alto_Polarity::Positive));
    // A copy, so that resetting the gain for this one set point leaves the Document's block as it
    // is.
    QuorinDriver_Alto_UserData calibration = m_pDocument->getUserData();
    if (nominalVoltageGain)
        calibration.resetVoltageGain();
    m_dispatcher->sendCommand(SetVoltage, voltage.toRawData(calibration, polarity));
    m_dispatcher->sendCommand(SetPolarity, polarity.toRawData());
    m_dispatcher->sendCommand(OutputOn);
    m_outputSwitchedOn = true;
}

// Switches off before the set point changes. The voltage is encoded with the Document's current
// calibration, so a caller that restores the calibration must do that first.
void Tarsil_QuorinAlto_CalibrateDialog::restoreSetPoint()
{
    m_dispatcher->sendCommand(OutputOff);
    m_dispatcher->sendCommand(SetVoltage,
                              m_pDocument->getVoltage().toRawData(m_pDocument->getUserData(), m_pDocument->getPolarity()));
    m_dispatcher->sendCommand(SetPolarity, m_pDocument->getPolarity().toRawData());
    m_outputSwitchedOn = false;
}

void Tarsil_QuorinAlto_CalibrateDialog::runSupplyZeroCalibration()
{
    begin();
    setUpOutput(Tarsil_QuorinAlto_StreamInterpreter::OutputVoltage);
    // A zero is measured with the output off, whatever state it was in before.
    m_dispatcher->sendCommand(OutputOff);
    m_kind = SupplyZero;
    m_pDocument->getUserData().resetVoltageOffset();
    m_interpreter->setCalibrator(this);
    supplyStep();
}

// The output is switched on before the question, so that the voltage can be read while the dialog
// waits for it. Nothing in the Document has changed by then, and a declined question needs only
// restoreSetPoint().
void Tarsil_QuorinAlto_CalibrateDialog::runSupplyScaleCalibration()
{
    // The nominal 500 V with the nominal voltage gain.
    switchOnAt(500.0, true);
    double reference = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Supply scale calibration"),
                                               QStringLiteral("Voltage [V]"), 0.0, 0.0, 1000.0, 1, &reference)) {
        // No high voltage is left behind by a question the user declined.
        restoreSetPoint();
        return;
    }
    m_reference = reference;
    begin();
    setUpOutput(Tarsil_QuorinAlto_StreamInterpreter::OutputVoltage);
    m_kind = SupplyScale;
    m_pDocument->getUserData().resetVoltageGain();
    m_interpreter->setCalibrator(this);
    supplyStep();
}

void Tarsil_QuorinAlto_CalibrateDialog::runCurrentZeroCalibration()
{
    begin();
    setUpOutput(Tarsil_QuorinAlto_StreamInterpreter::OutputCurrent);
    m_dispatcher->sendCommand(OutputOff);
    m_kind = CurrentZero;
    m_pDocument->getUserData().resetCurrentOffset();
    m_interpreter->setCalibrator(this);
    currentStep();
}

// Takes two runs at 2000 V and uses the second. The first is posted here with m_measured still
// false, so the first Idle makes currentStep() set the flag and post another run; only the Idle
// after that is evaluated.
void Tarsil_QuorinAlto_CalibrateDialog::runCurrentCompensateCalibration()
{
    m_kind = CurrentCompensation;
    switchOnAt(2000.0, false);
    begin();
    setUpOutput(Tarsil_QuorinAlto_StreamInterpreter::OutputCurrent);
    // The set point was already encoded by switchOnAt() above, so this reset affects the
    // measurement and not the voltage at the output.
    m_pDocument->getUserData().resetCurrentCompensation();
    m_interpreter->setCalibrator(this);
    m_pDocument->getSampling() = m_measureSampling;
    QCoreApplication::postEvent(this, new RestartEvent);
}

// Asks for the load resistance before any voltage is on, so a declined question has nothing to
// undo. As in the compensation, the first of the two runs is passed over because m_measured is
// still false when it ends.
void Tarsil_QuorinAlto_CalibrateDialog::runCurrentScaleCalibration()
{
    double resistance = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Supply scale calibration"),
                                               QStringLiteral("Resistance [MOhm]"), 1.0, 1.0, 10.0, 3, &resistance))
        return;
    m_resistance = resistance;
    m_kind = CurrentScale;
    switchOnAt(2000.0, false);
    begin();
    setUpOutput(Tarsil_QuorinAlto_StreamInterpreter::OutputCurrent);
    m_pDocument->getUserData().resetCurrentGain();
    m_interpreter->setCalibrator(this);
    m_pDocument->getSampling() = m_measureSampling;
    QCoreApplication::postEvent(this, new RestartEvent);
}

// Returns false only after it has aborted the procedure. The caller must then return at once: the
// lists of periods and ranges are empty and the saved calibration is back in the Document.
bool Tarsil_QuorinAlto_CalibrateDialog::checkedMean(int key, double* mean)
{
    const QString problem = m_sums.mean(key, Samples, mean);
    if (problem.isEmpty())
        return true;
    abortProcedure(problem);
    return false;
}

// Evaluates the finished run, if it counts, and sets up the next one. The first run of a procedure
// is used directly; after each change of period or range one run is thrown away and the next one
// used. With one range and the periods a and b the runs are a (used), b (thrown away), b (used).
void Tarsil_QuorinAlto_CalibrateDialog::adcStep()
{
    if (m_modes.isEmpty())
        return;
    if (!m_measured) {
        // Flipped to false further down, so the run started by this first call is evaluated.
        m_discardNext = true;
    } else if (!m_discardNext) {
        const int mode = m_modes.first();
        const int range = m_ranges.first();
        // Both channels are checked before either is stored, so a bad second input cannot leave
        // the first one half calibrated.
        double means[2];
        for (int channel = 0; channel < 2; ++channel) {
            if (!checkedMean(channel, &means[channel]))
                return;
            // The mean is the divisor of the gain, so 0 is refused, as is a quotient too large for
            // a double. A zero calibration accepts a mean of 0, since that is a valid offset.
            if (m_kind == AdcScale && (means[channel] == 0.0 || !std::isfinite(m_reference / means[channel]))) {
                abortProcedure(QStringLiteral("ADC %1 measured a mean of 0 counts.").arg(channel + 1));
                return;
            }
        }
        m_modes.removeFirst();
        QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
        for (int channel = 0; channel < 2; ++channel) {
            // The ADC gain is reference over mean, in volts per count: 5 V at a mean of 20000
            // counts gives 0.00025. The supply voltage gain in supplyStep() is the other way
            // round.
            if (m_kind == AdcScale)
                userData.setAdcGain(channel, range, mode, m_reference / means[channel]);
            else
                userData.setAdcOffset(channel, range, mode, means[channel]);
        }
    }
    m_measured = true;
    // The periods are the inner loop and the ranges the outer one. When the periods of a range are
    // done, the list is filled again for the next range; when no range is left, the block is sent
    // once for all of them.
    if (m_modes.isEmpty()) {
        m_ranges.removeFirst();
        if (m_ranges.isEmpty()) {
            // The ADC procedures leave the output alone, so no set point has to be sent again
            // here, unlike in sendResults().
            m_pDocument->getSampling() = m_savedSampling;
            m_dispatcher->sendCommand(WriteUserData, m_pDocument->getUserData().toRawData());
            m_dispatcher->sendCommand(ReadUserData);
            endProcedure();
            return;
        }
        m_modes = QuorinDriver_Alto_UserData::calibrationModes().toVector();
    }
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::ADC1Range, m_ranges.first());
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::ADC2Range, m_ranges.first());
    m_measureSampling.setValue(QuorinDriver_Alto_Sampling::SamplePeriod, m_modes.first());
    // True after an evaluated run, which has just moved on to a new period or range; false after a
    // discarded one, which is repeated with the same setting.
    m_discardNext = !m_discardNext;
    m_pDocument->getSampling() = m_measureSampling;
    QCoreApplication::postEvent(this, new RestartEvent);
}

// Called twice per procedure: first by the run slot to start the single run, then from
// stateChanged() to evaluate it.
void Tarsil_QuorinAlto_CalibrateDialog::supplyStep()
{
    if (!m_measured) {
        m_measured = true;
        m_pDocument->getSampling() = m_measureSampling;
        QCoreApplication::postEvent(this, new RestartEvent);
        return;
    }
    double mean = 0.0;
    // Key 3 holds the output voltage samples; the ADC inputs use 0 and 1, the output current 4.
    if (!checkedMean(3, &mean))
        return;
    QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
    if (m_kind == SupplyScale) {
        // Measured value per volt: a mean of 1500 at a reference of 500 V gives 3.0. A reference
        // of 0, which the question allows, gives infinity or NaN and is caught by the check below.
        const double gain = mean / m_reference;
        if (!std::isfinite(gain)) {
            abortProcedure(QStringLiteral("A reference of 0 V gives no scale."));
            return;
        }
        userData.setVoltageGain(gain);
    } else {
        userData.setVoltageOffset(mean);
    }
    sendResults();
}

// Works like supplyStep() for the three current procedures. The zero calibration calls it directly
// and needs one run; the other two post their first run themselves and so get a second one from
// the branch below.
void Tarsil_QuorinAlto_CalibrateDialog::currentStep()
{
    if (!m_measured) {
        m_measured = true;
        m_pDocument->getSampling() = m_measureSampling;
        QCoreApplication::postEvent(this, new RestartEvent);
        return;
    }
    double m = 0.0;
    if (!checkedMean(4, &m))
        return;
    QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
    // The 2000.0 is the voltage given to switchOnAt() and has to change with it. Compensation is
    // the reading per unit of voltage reading: 600 at a voltage gain of 3 gives 600 / 6000 = 0.1.
    // The scale takes that share off and divides by the load current: 1600 - 0.1 * 6000 = 1000,
    // and 2000 V over 2 MOhm is 1000 uA, so the gain is 1.0 per uA. Voltage gain and compensation
    // must therefore be calibrated before the current scale.
    double value = m;
    if (m_kind == CurrentCompensation)
        value = m / (userData.voltageGain() * 2000.0);
    else if (m_kind == CurrentScale)
        value = (m - userData.currentCompensation() * userData.voltageGain() * 2000.0) / (2000.0 / m_resistance);
    // A voltage gain of 0 would end up here as infinity or NaN, before anything is stored.
    if (!std::isfinite(value)) {
        abortProcedure(QStringLiteral("The measurement gave no usable value."));
        return;
    }
    if (m_kind == CurrentCompensation)
        userData.setCurrentCompensation(value);
    else if (m_kind == CurrentScale)
        userData.setCurrentGain(value);
    else
        userData.setCurrentOffset(value);
    sendResults();
}

// Common end of the supply procedures. The output goes off first; the set point follows the new
// block because its encoding depends on the values just stored.
void Tarsil_QuorinAlto_CalibrateDialog::sendResults()
{
    m_pDocument->getSampling() = m_savedSampling;
    m_dispatcher->sendCommand(OutputOff);
    m_dispatcher->sendCommand(WriteUserData, m_pDocument->getUserData().toRawData());
    m_dispatcher->sendCommand(ReadUserData);
    m_dispatcher->sendCommand(SetVoltage,
                              m_pDocument->getVoltage().toRawData(m_pDocument->getUserData(), m_pDocument->getPolarity()));
    m_dispatcher->sendCommand(SetPolarity, m_pDocument->getPolarity().toRawData());
    m_outputSwitchedOn = false;
    endProcedure();
}

// Leaves the idle state behind after success and failure alike. The calibrator is taken off so
// that later runs of the stream no longer deliver samples to the dialog.
void Tarsil_QuorinAlto_CalibrateDialog::endProcedure()
{
    m_kind = NoKind;
    m_modes.clear();
    m_ranges.clear();
    m_interpreter->setCalibrator(nullptr);
    fillLabels();
    setButtonsEnabled(true);
}

// The calibration is put back before restoreSetPoint(), which encodes the voltage with it. The
// procedure is ended before the warning opens, so the dialog is already idle while the message is
// showing.
void Tarsil_QuorinAlto_CalibrateDialog::abortProcedure(const QString& reason)
{
    m_pDocument->getSampling() = m_savedSampling;
    m_pDocument->getUserData() = m_savedUserData;
    if (m_outputSwitchedOn)
        restoreSetPoint();
    endProcedure();
    UIDialogs::warning(this, QStringLiteral("Calibration"),
                       reason + QStringLiteral(" Nothing was written to the instrument."));
}

void Tarsil_QuorinAlto_CalibrateDialog::startNextMeasurement()
{
    QCoreApplication::postEvent(this, new RestartEvent);
}

// Starts a run from an event of its own, because the step methods that ask for it are often called
// from within the stream's state notification. An event still queued when the procedure ends finds
// NoKind and does nothing.
void Tarsil_QuorinAlto_CalibrateDialog::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(RestartEvent::Type) || m_kind == NoKind)
        return;
    if (!m_pStream) {
        abortProcedure(QStringLiteral("The data stream is gone."));
        return;
    }
    // Each run is averaged by itself; samples left from a discarded run would otherwise count in
    // the next mean.
    m_sums.clear();
    // The interpreter gets sampling and calibration from the Document, which is why the steps copy
    // m_measureSampling there before they post the event.
    m_interpreter->configure(m_pDocument->getSampling(), m_pDocument->getUserData());
    m_pStream->start(1);
}

// Only the return to Idle marks the end of a run. An early end arrives here too and is told apart
// by the sample count that checkedMean() requires.
void Tarsil_QuorinAlto_CalibrateDialog::stateChanged(int state)
{
    if (state != PlotDataStream::Idle)
        return;
    switch (m_kind) {
    case AdcZero:
    case AdcScale:
        adcStep();
        break;
    case SupplyZero:
    case SupplyScale:
        supplyStep();
        break;
    case CurrentZero:
    case CurrentCompensation:
    case CurrentScale:
        currentStep();
        break;
    default:
        break;
    }
}

// The destructor then skips removeStateObserver(), and a restart event that still arrives aborts
// the procedure.
void Tarsil_QuorinAlto_CalibrateDialog::streamDestroyed(PlotDataStream*)
{
    m_pStream = nullptr;
}

void Tarsil_QuorinAlto_CalibrateDialog::addCalibrationSamples(int key, const QVector<double>& values)
{
    m_sums.add(key, values);
}

void Tarsil_QuorinAlto_CalibrateDialog::setButtonsEnabled(bool enabled)
{
    for (QPushButton* button : m_buttons)
        button->setEnabled(enabled);
}

// Shows the entries with mode index 0 only, though the ADC procedures calibrate all modes.
QString Tarsil_QuorinAlto_CalibrateDialog::tableText(bool scale) const
{
    const QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
    QString text = QStringLiteral("<table border=\"0\"><tr><th/><th>500u</th></tr>");
    for (int row = 0; row < 8; ++row) {
        // Row 6 gives channel 1 and range 2, which is the row named ADC2-200mV.
        const int channel = row / 4, range = row % 4;
        const QString value = scale ? QString::number(userData.adcGainFactor(channel, range, 0), 'f', 4)
                                    : QString::number(userData.adcOffset(channel, range, 0), 'f', 1);
        text += QStringLiteral("<tr><td>") + QLatin1String(kRowNames[row]) + QStringLiteral("</td><td>") + value +
                QStringLiteral("</td></tr>");
    }
    return text + QStringLiteral("</table>");
}

QString Tarsil_QuorinAlto_CalibrateDialog::zeroTableText() const
{
    return tableText(false);
}

QString Tarsil_QuorinAlto_CalibrateDialog::scaleTableText() const
{
    return tableText(true);
}

QString Tarsil_QuorinAlto_CalibrateDialog::supplyVoltageText() const
{
    const QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
    return QStringLiteral("<b>Scale: </b>%1<br/>").arg(userData.voltageGain(), 0, 'f', 4) +
           QStringLiteral("<b>Offset: </b>%1").arg(userData.voltageOffset(), 0, 'f', 4);
}

QString Tarsil_QuorinAlto_CalibrateDialog::supplyCurrentText() const
{
    const QuorinDriver_Alto_UserData& userData = m_pDocument->getUserData();
    return QStringLiteral("<b>Scale: </b>%1<br/>").arg(userData.currentGain(), 0, 'f', 4) +
           QStringLiteral("<b>Sense resistor [MOhm]: </b>%1<br/>").arg(userData.senseResistance(), 0, 'f', 6) +
           QStringLiteral("<b>Offset: </b>%1").arg(userData.currentOffset(), 0, 'f', 4);
}

void Tarsil_QuorinAlto_CalibrateDialog::fillLabels()
{
    m_pZeroLabel->setText(zeroTableText());
    m_pScaleLabel->setText(scaleTableText());
    m_pVoltageLabel->setText(supplyVoltageText());
    m_pCurrentLabel->setText(supplyCurrentText());
}
