/*
 * Runs the ADC scale, ADC zero and DAC procedures as a loop driven by the data stream. A step
 * function prepares the next run and has a RestartEvent posted; customEvent configures the
 * interpreter and starts the stream; the samples arrive in addCalibrationSamples; and the stream's
 * Idle state leads back to the step function, which evaluates them. m_phase selects the step
 * function and is NoPhase between procedures. The document's blocks are saved before a procedure
 * changes them, and abortProcedure puts them back.
 */
#include "frontend/calibration/Tarsil_II_CalibrateDialog.h"

#include "frontend/calibration/CalibrationInput.h"
#include "frontend/calibration/CalibrationTableLabel.h"
#include "frontend/panels/RestartEvent.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"

#include "ui/UIDialogs.h"
#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

typedef Tarsil_II_DriverUserData::CalibrationKey Key;

// Indexed by range number, the same number runScale receives: 0 is 5V and 3 is 50mV. The order
// must not change on its own, or the table rows get wrong labels.
const char* const kRangeNames[] = {"5V", "1V", "200mV", "50mV"};

QHBoxLayout* buttonRow(const QList<QPushButton*>& buttons)
{
    QHBoxLayout* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons)
        row->addWidget(button);
    return row;
}

int intValue(const Properties<Tarsil_II_DriverDACCalibrationTraits>& properties, int id)
{
    return properties.value(id).toInt();
}

} // namespace

Tarsil_II_CalibrateDialog::Tarsil_II_CalibrateDialog(QWidget* parent, Tarsil_II_Document* document,
                                                     const boost::shared_ptr<Tarsil_II_RequestDispatcher>& dispatcher,
                                                     PlotDataStream* stream,
                                                     const boost::shared_ptr<Tarsil_II_StreamInterpreter>& interpreter)
    : QDialog(parent),
      m_pDocument(document),
      m_dispatcher(dispatcher),
      m_pStream(stream),
      m_interpreter(interpreter),
      m_measured(false),
      m_phase(NoPhase),
      m_referenceVoltage(0.0),
      m_step(0),
      m_skip(false)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Calibration"));
    // Closing destroys the dialog, even in the middle of a procedure; the destructor then detaches
    // it from the stream and the interpreter.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(500, height());

    QVBoxLayout* layout = new QVBoxLayout(this);

    QGroupBox* scaleBox = new QGroupBox(QStringLiteral("Scale"), this);
    QVBoxLayout* scaleLayout = new QVBoxLayout(scaleBox);
    m_pScaleTable = new CalibrationTableLabel(scaleBox);
    scaleLayout->addWidget(m_pScaleTable);
    QPushButton* scale5V = new QPushButton(QStringLiteral("Run 5V calibration"), scaleBox);
    QPushButton* scale1V = new QPushButton(QStringLiteral("Run 1V calibration"), scaleBox);
    QPushButton* scale200mV = new QPushButton(QStringLiteral("Run 200mV calibration"), scaleBox);
    QPushButton* scale50mV = new QPushButton(QStringLiteral("Run 50mV calibration"), scaleBox);
    scaleLayout->addLayout(buttonRow({scale5V, scale1V, scale200mV, scale50mV}));
    layout->addWidget(scaleBox);

    QGroupBox* zeroBox = new QGroupBox(QStringLiteral("Zero"), this);
    QVBoxLayout* zeroLayout = new QVBoxLayout(zeroBox);
    m_pZeroTable = new CalibrationTableLabel(zeroBox);
    zeroLayout->addWidget(m_pZeroTable);
    m_pZeroButton = new QPushButton(QStringLiteral("Run calibration"), zeroBox);
    zeroLayout->addLayout(buttonRow({m_pZeroButton}));
    layout->addWidget(zeroBox);

    QGroupBox* dacBox = new QGroupBox(QStringLiteral("DAC offset"), this);
    QVBoxLayout* dacLayout = new QVBoxLayout(dacBox);
    QFormLayout* form = new QFormLayout;
    const struct
    {
        const char* label;
        int id;
        const char* name;
    } fields[] = {{"Signal generator 1 offset", Tarsil_II_DriverDACCalibration::DAC1Offset, "DAC1Offset"},
                  {"Signal generator 1 gain", Tarsil_II_DriverDACCalibration::DAC1Gain, "DAC1Gain"},
                  {"Signal generator 2 offset", Tarsil_II_DriverDACCalibration::DAC2Offset, "DAC2Offset"},
                  {"Signal generator 2 gain", Tarsil_II_DriverDACCalibration::DAC2Gain, "DAC2Gain"}};
    for (const auto& field : fields) {
        UIWidgetFor<QLineEdit>* edit = new UIWidgetFor<QLineEdit>;
        edit->setEnabled(false);
        // The binding receives the address of the document's own block. New trims must therefore
        // be assigned into that block, as this class does, and not put in another object.
        edit->setBinding(new UIPropertyBinding<Tarsil_II_DriverDACCalibrationTraits>(&m_pDocument->getDACCalibration(),
                                                                                     field.id));
        m_inputRegister.registerInput(QLatin1String(field.name), edit);
        form->addRow(QLatin1String(field.label), edit);
    }
    dacLayout->addLayout(form);
    QPushButton* dacButton = new QPushButton(QStringLiteral("Calibrate DACs"), dacBox);
    dacLayout->addLayout(buttonRow({dacButton}));
    layout->addWidget(dacBox);

    // setButtonsEnabled works on this list. A button missing from it could start a second
    // procedure during the first, and that one would save the half-changed document as the user's.
    m_buttons = {scale5V, scale1V, scale200mV, scale50mV, m_pZeroButton, dacButton};
    connect(scale5V, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::runADCScale5VCalibration);
    connect(scale1V, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::runADCScale1VCalibration);
    connect(scale200mV, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::runADCScale200mVCalibration);
    connect(scale50mV, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::runADCScale50mVCalibration);
    connect(m_pZeroButton, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::runADCZeroCalibration);
    connect(dacButton, &QPushButton::pressed, this, &Tarsil_II_CalibrateDialog::calibrateDACs);

    // From here on stateChanged and streamDestroyed can be called; the destructor ends this.
    if (m_pStream)
        m_pStream->addStateObserver(this);
    fillTables();
}

Tarsil_II_CalibrateDialog::~Tarsil_II_CalibrateDialog()
{
    // Null when the stream went first, as streamDestroyed clears the pointer. Otherwise the stream
    // would go on notifying a destroyed dialog.
    if (m_pStream)
        m_pStream->removeStateObserver(this);
    if (m_interpreter)
        m_interpreter->setCalibrator(nullptr);
}

void Tarsil_II_CalibrateDialog::runADCScale5VCalibration()
{
    runScale(0, 5.0);
}

void Tarsil_II_CalibrateDialog::runADCScale1VCalibration()
{
    runScale(1, 1.0);
}

void Tarsil_II_CalibrateDialog::runADCScale200mVCalibration()
{
    runScale(2, 0.2);
}

void Tarsil_II_CalibrateDialog::runADCScale50mVCalibration()
{
    runScale(3, 0.05);
}

// Calibrates one range of both ADCs against a known voltage. The limit is the full range, so the
// 200mV button accepts -0.2 to 0.2 V. The question comes first, so that a cancel returns with
// nothing saved, changed or disabled.
void Tarsil_II_CalibrateDialog::runScale(int range, double limit)
{
    double reference = 0.0;
    if (!CalibrationInput::current().getDouble(this, QStringLiteral("Scale calibration"), QStringLiteral("Voltage [V]"),
                                               0.0, -limit, limit, 3, &reference))
        return;
    m_referenceVoltage = reference;
    saveDocument();
    setButtonsEnabled(false);
    prepareADCRun();
    // This list and the filter list below are worked off in step, one pair at a time: the range is
    // calibrated with the low-pass filter and then without it.
    m_rangesToCalibrate = {range, range};
    m_LPFilterToCalibrate = {true, false};
    m_phase = PhaseAdcScale;
    m_interpreter->setCalibrator(this);
    adcCalibrationStep();
}

void Tarsil_II_CalibrateDialog::runADCZeroCalibration()
{
    saveDocument();
    setButtonsEnabled(false);
    prepareADCRun();
    // Eight pairs: the four ranges with the low-pass filter, then the same four without. Both
    // lists need the same length.
    m_rangesToCalibrate = {0, 1, 2, 3, 0, 1, 2, 3};
    m_LPFilterToCalibrate = {true, true, true, true, false, false, false, false};
    m_phase = PhaseAdcZero;
    // Must come after saveDocument, or an abort could not bring the old offsets back.
    m_pDocument->getUserData().resetZeroCalibration();
    m_interpreter->setCalibrator(this);
    adcCalibrationStep();
}

// Has to run before a procedure touches the document, since abortProcedure restores from these
// copies. The sampling is also put back after a successful procedure.
void Tarsil_II_CalibrateDialog::saveDocument()
{
    m_userSampling = m_pDocument->getSampling();
    m_savedUserData = m_pDocument->getUserData();
    m_savedDacCalibration = m_pDocument->getDACCalibration();
    m_savedDac1 = m_pDocument->getDAC1();
    m_savedDac2 = m_pDocument->getDAC2();
}

void Tarsil_II_CalibrateDialog::prepareADCRun()
{
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleSources, 3);
    // The same constant is the expected count in adcCalibrationStep; a smaller number here would
    // make every evaluation fail as a run that ended early.
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, int(AdcSamples));
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::Trigger, 0);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::HardwareLoop, false);
    m_pendingPeriods = Tarsil_II_DriverUserData::calibrationSamplePeriods();
    m_countSums.clear();
    m_measured = false;
}

// Evaluates the run that has just ended, if it counts, and sets up the next one. For each pair of
// range and filter it goes through all calibration periods, then drops the pair from the lists;
// with no pair left, the result is written to the instrument. It is called once directly to begin
// and after that from stateChanged.
void Tarsil_II_CalibrateDialog::adcCalibrationStep()
{
    if (m_pendingPeriods.isEmpty())
        return;
    Q_ASSERT(m_rangesToCalibrate.size() == m_LPFilterToCalibrate.size());
    if (!m_measured) {
        // No run has taken place yet. The flip further down turns this into false, so the first
        // run of the procedure is evaluated.
        m_skip = true;
    } else if (!m_skip) {
        const int period = m_pendingPeriods.first();
        const int range = m_rangesToCalibrate.first();
        const bool lowPass = m_LPFilterToCalibrate.first();
        double means[2] = {0.0, 0.0};
        // Both channels are checked before either result is stored, so a failed run leaves no
        // half-updated pair of corrections.
        for (int channel = 0; channel < 2; ++channel) {
            const QString problem = m_countSums.mean(channel, AdcSamples, &means[channel]);
            if (!problem.isEmpty()) {
                abortProcedure(problem);
                return;
            }
            // The reference is divided by this mean, so a mean of 0, or one so small that the
            // quotient overflows, ends the procedure.
            if (m_phase == PhaseAdcScale && (means[channel] == 0.0 || !std::isfinite(m_referenceVoltage / means[channel]))) {
                abortProcedure(QStringLiteral("ADC %1 measured a mean of 0 counts.").arg(channel + 1));
                return;
            }
        }
        // Removed only after a good evaluation. After a skipped run the period stays first in the
        // list and is measured again.
        m_pendingPeriods.removeFirst();
        Tarsil_II_DriverUserData& userData = m_pDocument->getUserData();
        for (int channel = 0; channel < 2; ++channel) {
            const Key key(channel, range, period, lowPass);
            if (m_phase == PhaseAdcScale)
                userData.setScaleCorrection(key, m_referenceVoltage / means[channel]);
            else
                userData.setZeroOffset(key, means[channel]);
        }
    }
    m_measured = true;
    // The last period of this pair is done: go on to the next pair, with the full list of periods
    // again.
    if (m_pendingPeriods.isEmpty()) {
        m_rangesToCalibrate.removeFirst();
        m_LPFilterToCalibrate.removeFirst();
        if (m_rangesToCalibrate.isEmpty()) {
            m_pDocument->getSampling() = m_userSampling;
            // The only place where the ADC procedures write to the instrument, so an abort before
            // this point leaves its calibration memory unchanged. The read request afterwards
            // fetches the stored block back.
            m_dispatcher->send(Tarsil_II_RequestDispatcher::WriteUserData, m_pDocument->getUserData().toRawData(),
                               nullptr);
            m_dispatcher->send(Tarsil_II_RequestDispatcher::ReadUserData, QByteArray(), nullptr);
            fillTables();
            endProcedure();
            return;
        }
        m_pendingPeriods = Tarsil_II_DriverUserData::calibrationSamplePeriods();
    }
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC1Range, m_rangesToCalibrate.first());
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC2Range, m_rangesToCalibrate.first());
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, m_pendingPeriods.first());
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::LP1Filter, m_LPFilterToCalibrate.first());
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::LP2Filter, m_LPFilterToCalibrate.first());
    // Alternates between runs that count and runs that are dropped. After an evaluated run it
    // becomes true, so the first run with the new settings is ignored; then it becomes false, and
    // the second run with the same settings is evaluated.
    m_skip = !m_skip;
    m_pDocument->getSampling() = m_calibrationSampling;
    // Posted and not called directly, so the stream's Idle notification returns before the stream
    // is started again.
    QCoreApplication::postEvent(this, new RestartEvent);
}

// Trims both signal generators. The offset trims are searched first, with the generators set to a
// constant 0 V; the gain trims follow at 4 V. The trims start from fixed values here, so the
// result does not depend on the previous ones.
void Tarsil_II_CalibrateDialog::calibrateDACs()
{
    saveDocument();
    setButtonsEnabled(false);
    for (Tarsil_II_DriverDAC* dac : {&m_pDocument->getDAC1(), &m_pDocument->getDAC2()}) {
        dac->setValue(Tarsil_II_DriverDAC::Offset, 0.0);
        dac->setValue(Tarsil_II_DriverDAC::WaveformShape, 0);
    }
    Tarsil_II_DriverDACCalibration& trims = m_pDocument->getDACCalibration();
    trims.setValue(Tarsil_II_DriverDACCalibration::DAC1Offset, 0);
    trims.setValue(Tarsil_II_DriverDACCalibration::DAC2Offset, 0);
    trims.setValue(Tarsil_II_DriverDACCalibration::DAC1Gain, 90);
    trims.setValue(Tarsil_II_DriverDACCalibration::DAC2Gain, 90);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleSources, 3);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, 1000);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::Trigger, 0);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::HardwareLoop, false);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 5);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::LP1Filter, true);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::LP2Filter, true);
    // Range 2 is the 200mV range, fine enough to judge a small offset around 0 V.
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC1Range, 2);
    m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC2Range, 2);
    m_countSums.clear();
    m_valueSums.clear();
    m_measured = false;
    m_phase = PhaseDacOffset;
    // The value 128 marks the first run, which is not evaluated; the first correction uses 64.
    m_step = 128;
    m_interpreter->setCalibrator(this);
    dacCalibrationStep();
}

// Evaluates the last run for both generators and prepares the next. The index is shared: generator
// 1 is judged by ADC channel 0 and generator 2 by channel 1, so each output has to be measured by
// the input of the same number.
void Tarsil_II_CalibrateDialog::dacCalibrationStep()
{
    bool done = false;
    Tarsil_II_DriverDACCalibration& trims = m_pDocument->getDACCalibration();
    const int offsetIds[2] = {Tarsil_II_DriverDACCalibration::DAC1Offset, Tarsil_II_DriverDACCalibration::DAC2Offset};
    const int gainIds[2] = {Tarsil_II_DriverDACCalibration::DAC1Gain, Tarsil_II_DriverDACCalibration::DAC2Gain};
    if (m_measured) {
        // False only for the first run of the offset search, whose samples are ignored.
        const bool evaluate = m_phase == PhaseDacGain || m_step != 128;
        double means[2] = {0.0, 0.0};
        if (evaluate) {
            for (int channel = 0; channel < 2; ++channel) {
                double unused = 0.0;
                // The count sums serve only to check that the run was complete; their mean goes
                // unused, because the trims are judged by the converted values in m_valueSums.
                const QString problem = m_countSums.mean(channel, DacSamples, &unused);
                means[channel] = m_valueSums.value(channel) / DacSamples;
                if (problem.isEmpty() && !std::isfinite(means[channel])) {
                    abortProcedure(QStringLiteral("The measurement gave no usable mean."));
                    return;
                }
                if (!problem.isEmpty()) {
                    abortProcedure(problem);
                    return;
                }
            }
        }
        if (m_phase == PhaseDacOffset) {
            if (evaluate) {
                for (int dac = 0; dac < 2; ++dac) {
                    const int word = intValue(trims, offsetIds[dac]);
                    // A search with halving steps: from 0, a negative mean gives 64, and a
                    // positive one after that 64 - 32 = 32. A mean of exactly 0 lowers the word.
                    // The steps 64 to 1 add up to 127, so the word stays between -127 and 127.
                    trims.setValue(offsetIds[dac], means[dac] < 0.0 ? word + m_step : word - m_step);
                }
            }
            // After the step of 1 this gives 0, which ends the offset search.
            m_step = quint8(m_step >> 1);
            if (m_step != 0) {
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, int(DacSamples));
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 4);
            } else {
                // Range 0 is the 5V range, as the 4 V set below would not fit into the 200mV
                // range.
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC1Range, 0);
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::ADC2Range, 0);
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, 1000);
                m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 5);
                for (Tarsil_II_DriverDAC* dac : {&m_pDocument->getDAC1(), &m_pDocument->getDAC2()}) {
                    dac->setValue(Tarsil_II_DriverDAC::Offset, 4.0);
                    dac->setValue(Tarsil_II_DriverDAC::WaveformShape, 0);
                }
                m_phase = PhaseDacGain;
                // Sends the next call into the else branch at the end, so the first run at 4 V is
                // not evaluated.
                m_measured = false;
            }
        } else {
            done = true;
            int gains[2];
            for (int dac = 0; dac < 2; ++dac) {
                gains[dac] = intValue(trims, gainIds[dac]);
                // Raises a gain by one per run while its mean is below 4.0 V. From 90 the cap of
                // 150 allows 60 increments at most, so the procedure ends even if 4.0 V is never
                // reached. It is done when neither gain was raised in this pass.
                if (gains[dac] < 150 && means[dac] < 4.0) {
                    ++gains[dac];
                    done = false;
                }
            }
            m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, int(DacSamples));
            m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 4);
            for (int dac = 0; dac < 2; ++dac)
                trims.setValue(gainIds[dac], gains[dac]);
        }
    } else {
        m_measured = true;
        if (m_phase == PhaseDacGain) {
            m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SampleCount, int(DacSamples));
            m_calibrationSampling.setValue(Tarsil_II_DriverSampling::SamplePeriod, 4);
        }
    }
    // Sent in every pass, before the run that measures the effect of the new trims, and once more
    // when the procedure is done.
    sendDacBlocks();
    if (done) {
        m_pDocument->getSampling() = m_userSampling;
        endProcedure();
        return;
    }
    m_pDocument->getSampling() = m_calibrationSampling;
    // The run starts 200 ms after the blocks were handed to the dispatcher. With the dialog as
    // context, the timer does not fire once the dialog is destroyed.
    QTimer::singleShot(200, this, &Tarsil_II_CalibrateDialog::startNextMeasurement);
}

void Tarsil_II_CalibrateDialog::sendDacBlocks()
{
    m_dispatcher->send(Tarsil_II_RequestDispatcher::WriteDACCalibration, m_pDocument->getDACCalibration().toRawData(),
                       nullptr);
    m_dispatcher->send(Tarsil_II_RequestDispatcher::WriteDAC1, m_pDocument->getDAC1().toRawData(), nullptr);
    m_dispatcher->send(Tarsil_II_RequestDispatcher::WriteDAC2, m_pDocument->getDAC2().toRawData(), nullptr);
}

void Tarsil_II_CalibrateDialog::startNextMeasurement()
{
    QCoreApplication::postEvent(this, new RestartEvent);
}

void Tarsil_II_CalibrateDialog::customEvent(QEvent* event)
{
    // A restart still on its way when a procedure has ended is dropped here, so it cannot start a
    // run of its own.
    if (event->type() != QEvent::Type(RestartEvent::Type) || m_phase == NoPhase)
        return;
    if (!m_pStream) {
        abortProcedure(QStringLiteral("The data stream is gone."));
        return;
    }
    // Cleared before each start, so a mean covers the samples of one run and not those of the run
    // before.
    m_countSums.clear();
    m_valueSums.clear();
    // The step function has just changed the document's sampling, so the interpreter needs it
    // before the first packet comes.
    m_interpreter->configure(m_pDocument->getMode(), m_pDocument->getSampling(), m_pDocument->getStopwatch(),
                             m_pDocument->getUserData());
    m_pStream->start(1);
}

void Tarsil_II_CalibrateDialog::stateChanged(int state)
{
    if (state == PlotDataStream::WaitingForData || state == PlotDataStream::Running) {
        m_pZeroButton->setEnabled(false);
    } else if (state == PlotDataStream::Idle) {
        // Idle is the signal that a run is over. Outside a procedure the phase matches neither
        // case, so the user's own runs start no step.
        if (m_phase == PhaseAdcZero || m_phase == PhaseAdcScale)
            adcCalibrationStep();
        else if (m_phase == PhaseDacOffset || m_phase == PhaseDacGain)
            dacCalibrationStep();
    }
}

void Tarsil_II_CalibrateDialog::streamDestroyed(PlotDataStream*)
{
    // The next RestartEvent of a running procedure then aborts it with a message.
    m_pStream = nullptr;
}

// Called by the interpreter as it decodes packets, possibly many times per run. The counts go into
// sums that are truncated to whole numbers, the converted values into plain ones, since truncation
// would lose the fractions of a volt that the DAC trims depend on.
void Tarsil_II_CalibrateDialog::addCalibrationSamples(int channel, const QVector<double>& counts,
                                                      const QVector<double>& values)
{
    m_countSums.add(channel, counts);
    double sum = m_valueSums.value(channel, 0.0);
    for (double value : values)
        sum += value;
    m_valueSums[channel] = sum;
}

void Tarsil_II_CalibrateDialog::endProcedure()
{
    // Cleared first, so that later Idle states and pending restarts have no effect.
    m_phase = NoPhase;
    m_pendingPeriods.clear();
    m_rangesToCalibrate.clear();
    m_LPFilterToCalibrate.clear();
    // Keeps the samples of ordinary runs out of the sums.
    m_interpreter->setCalibrator(nullptr);
    setButtonsEnabled(true);
}

void Tarsil_II_CalibrateDialog::abortProcedure(const QString& reason)
{
    // Remembered now, because endProcedure clears the phase before the message is put together.
    const bool dacProcedure = m_phase == PhaseDacOffset || m_phase == PhaseDacGain;
    m_pDocument->getSampling() = m_userSampling;
    // Discards the corrections of the runs so far, which exist only in the document until the
    // procedure is complete.
    m_pDocument->getUserData() = m_savedUserData;
    if (dacProcedure) {
        // The generators were changed step by step: give them back what they had.
        m_pDocument->getDACCalibration() = m_savedDacCalibration;
        m_pDocument->getDAC1() = m_savedDac1;
        m_pDocument->getDAC2() = m_savedDac2;
        sendDacBlocks();
    }
    // Shows the restored values. The procedure is ended before the message appears, so nothing
    // goes on behind it.
    fillTables();
    endProcedure();
    UIDialogs::warning(this, QStringLiteral("Calibration"),
                       reason + (dacProcedure ? QStringLiteral(" The signal generators were set back.")
                                              : QStringLiteral(" Nothing was written to the instrument.")));
}

void Tarsil_II_CalibrateDialog::setButtonsEnabled(bool enabled)
{
    for (QPushButton* button : m_buttons)
        button->setEnabled(enabled);
}

QString Tarsil_II_CalibrateDialog::tableText(bool scale) const
{
    // The column names must follow the loops below: period 1 is shown as 20u and period 3 as 100u,
    // each with the low-pass filter first.
    QString text = QStringLiteral("\t\t\t20u-LP\t20u\t100u-LP\t100u\n");
    const Tarsil_II_DriverUserData& userData = m_pDocument->getUserData();
    for (int channel = 0; channel < 2; ++channel) {
        for (int range = 0; range < 4; ++range) {
            // The tab here and the one before each value leave an empty cell after the row label;
            // CalibrationTableLabel drops it.
            text += QStringLiteral("ADC%1-%2\t").arg(channel + 1).arg(QLatin1String(kRangeNames[range]));
            for (int period : {1, 3}) {
                for (bool lowPass : {true, false}) {
                    const Key key(channel, range, period, lowPass);
                    text += QLatin1Char('\t') + (scale ? QString::number(userData.scaleCorrection(key), 'f', 4)
                                                       : QString::number(userData.zeroOffset(key), 'f', 1));
                }
            }
            text += QLatin1Char('\n');
        }
    }
    return text;
}

QString Tarsil_II_CalibrateDialog::zeroTableText() const
{
    return tableText(false);
}

QString Tarsil_II_CalibrateDialog::scaleTableText() const
{
    return tableText(true);
}

// Reads the document's current user data, so it has to be called again after each change that
// should be seen.
void Tarsil_II_CalibrateDialog::fillTables()
{
    m_pZeroTable->setText(zeroTableText());
    m_pScaleTable->setText(scaleTableText());
}
