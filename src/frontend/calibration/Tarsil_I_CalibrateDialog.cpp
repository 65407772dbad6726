/*
 * Measures zero offsets or scale factors for two ADC channels by chaining stream runs, one for
 * each pair of range and sample period. startProcedure saves the Document's state and fills the
 * queues m_ranges and m_periods. startNextMeasurement then evaluates the run that just ended,
 * picks the next pair and posts a RestartEvent. customEvent starts the stream, samples collect in
 * m_sums, and the Idle state leads back to startNextMeasurement. Results build up in the
 * Document's user data and are sent only by finishProcedure, while abortProcedure puts the saved
 * state back.
 */
#include "frontend/calibration/Tarsil_I_CalibrateDialog.h"

#include "frontend/calibration/CalibrationInput.h"
#include "frontend/calibration/CalibrationTableLabel.h"
#include "frontend/panels/RestartEvent.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"

#include "ui/UIDialogs.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Sample period indices, in the order of the table columns: 0 is the 500u column, 4 the 10m
// column.
const QList<int> kPeriods = {0, 1, 2, 3, 4};

// One table line: the label and the channel and range indices used to look up its values.
struct Row
{
    const char* label;
    int channel;
    int range;
};

// Range index 0 is the 10 V range and 1 the 1 V range, matching the indices startProcedure queues.
const Row kRows[] = {{"ADC1-10\t", 0, 0}, {"ADC1-1  \t", 0, 1}, {"ADC2-10\t", 1, 0}, {"ADC2-1  \t", 1, 1}};

} // namespace

Tarsil_I_CalibrateDialog::Tarsil_I_CalibrateDialog(QWidget* parent, Tarsil_I_Document* document,
                                                   const boost::shared_ptr<Tarsil_I_RequestDispatcher>& dispatcher,
                                                   PlotDataStream* stream,
                                                   const boost::shared_ptr<Tarsil_I_StreamInterpreter>& interpreter)
    : QDialog(parent),
      m_pDocument(document),
      m_dispatcher(dispatcher),
      m_pStream(stream),
      m_interpreter(interpreter),
      m_measured(false),
      m_kind(KindZero),
      m_referenceVoltage(0.0)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Calibration"));
    // Only the width is set; the height stays as it is.
    resize(500, height());

    QVBoxLayout* layout = new QVBoxLayout(this);

    QGroupBox* scaleBox = new QGroupBox(QStringLiteral("Scale"), this);
    QVBoxLayout* scaleLayout = new QVBoxLayout(scaleBox);
    m_pScaleTable = new CalibrationTableLabel(scaleBox);
    scaleLayout->addWidget(m_pScaleTable);
    QHBoxLayout* scaleRow = new QHBoxLayout;
    scaleRow->addStretch();
    m_p10VButton = new QPushButton(QStringLiteral("Run 10V calibration"), scaleBox);
    m_p1VButton = new QPushButton(QStringLiteral("Run 1V calibration"), scaleBox);
    scaleRow->addWidget(m_p10VButton);
    scaleRow->addWidget(m_p1VButton);
    scaleLayout->addLayout(scaleRow);
    layout->addWidget(scaleBox);

    QGroupBox* zeroBox = new QGroupBox(QStringLiteral("Zero"), this);
    QVBoxLayout* zeroLayout = new QVBoxLayout(zeroBox);
    m_pZeroTable = new CalibrationTableLabel(zeroBox);
    zeroLayout->addWidget(m_pZeroTable);
    QHBoxLayout* zeroRow = new QHBoxLayout;
    zeroRow->addStretch();
    m_pZeroButton = new QPushButton(QStringLiteral("Run calibration"), zeroBox);
    zeroRow->addWidget(m_pZeroButton);
    zeroLayout->addLayout(zeroRow);
    layout->addWidget(zeroBox);

    // The slots run when a button goes down, not when it is released.
    connect(m_p10VButton, &QPushButton::pressed, this, &Tarsil_I_CalibrateDialog::runADCScale10VCalibration);
    connect(m_p1VButton, &QPushButton::pressed, this, &Tarsil_I_CalibrateDialog::runADCScale1VCalibration);
    connect(m_pZeroButton, &QPushButton::pressed, this, &Tarsil_I_CalibrateDialog::runADCZeroCalibration);

    // The dialog observes the stream for its whole life, so it also hears of runs it did not
    // start; the empty period queue makes startNextMeasurement ignore those.
    if (m_pStream)
        m_pStream->addStateObserver(this);
    fillTables();
}

Tarsil_I_CalibrateDialog::~Tarsil_I_CalibrateDialog()
{
    // The observer and calibrator registrations point at this dialog and must not outlive it. The
    // stream pointer is null if the stream was destroyed first.
    if (m_pStream)
        m_pStream->removeStateObserver(this);
    if (m_interpreter)
        m_interpreter->setCalibrator(nullptr);
}

void Tarsil_I_CalibrateDialog::runADCScale10VCalibration()
{
    startProcedure(KindScale10V);
}

void Tarsil_I_CalibrateDialog::runADCScale1VCalibration()
{
    startProcedure(KindScale1V);
}

void Tarsil_I_CalibrateDialog::runADCZeroCalibration()
{
    startProcedure(KindZero);
}

// A scale procedure takes 5 runs, one range times five periods; a zero procedure takes 10, as it
// covers both ranges.
void Tarsil_I_CalibrateDialog::startProcedure(int kind)
{
    if (kind != KindZero) {
        double reference = 0.0;
        // Giving up the voltage entry returns before the buttons, the Document or the queues are
        // touched.
        if (!CalibrationInput::current().getDouble(this, QStringLiteral("Scale calibration"),
                                                   QStringLiteral("Voltage [V]"), 0.0, -10.0, 10.0, 3, &reference))
            return;
        m_referenceVoltage = reference;
    }
    setButtonsEnabled(false);
    // Both copies must be taken before the zero offsets are reset and the sampling is replaced,
    // because abortProcedure restores from them.
    m_savedSampling = m_pDocument->getSampling();
    m_savedUserData = m_pDocument->getUserData();
    m_measurementSampling.setValue(Tarsil_I_DriverSampling::SampleSources, 3);
    m_measurementSampling.setValue(Tarsil_I_DriverSampling::SampleCount, int(SamplesPerMeasurement));
    m_measurementSampling.setValue(Tarsil_I_DriverSampling::Trigger, 0);
    if (kind == KindScale10V)
        m_ranges << 0;
    else if (kind == KindScale1V)
        m_ranges << 1;
    else
        m_ranges << 0 << 1;
    // Appending relies on both queues being empty here, which finishProcedure and abortProcedure
    // each leave behind.
    m_periods << kPeriods;
    m_sums.clear();
    // Makes the first call of startNextMeasurement skip the evaluation, as no run has taken place
    // yet.
    m_measured = false;
    m_kind = kind;
    // The runs are configured with the Document's user data, so the old offsets are reset before
    // the first one.
    if (kind == KindZero)
        m_pDocument->getUserData().resetZeroCalibration();
    m_interpreter->setCalibrator(this);
    startNextMeasurement();
}

void Tarsil_I_CalibrateDialog::startNextMeasurement()
{
    // An empty queue means that no procedure is active, so an Idle state from another run ends
    // here.
    if (m_periods.isEmpty())
        return;
    if (m_measured) {
        // The heads of the queues still describe the run that just ended; the period is removed
        // only after being read.
        const int period = m_periods.first();
        const int range = m_ranges.first();
        m_periods.removeFirst();
        double means[2] = {0.0, 0.0};
        for (int channel = 0; channel < 2; ++channel) {
            // A non-empty text means the mean is unusable, and it becomes the reason shown to the
            // user.
            const QString problem = m_sums.mean(channel, SamplesPerMeasurement, &means[channel]);
            if (!problem.isEmpty()) {
                abortProcedure(problem);
                return;
            }
        }
        Tarsil_I_DriverUserData& userData = m_pDocument->getUserData();
        if (m_kind == KindZero) {
            for (int channel = 0; channel < 2; ++channel)
                userData.setZeroOffset(channel, range, period, means[channel]);
        } else {
            const int scaleRange = m_kind == KindScale10V ? 0 : 1;
            double scales[2];
            for (int channel = 0; channel < 2; ++channel) {
                // Volts per count: a reference of 5 V and a mean of 2500 counts give 0.002. The
                // check below rejects a zero mean before the quotient is stored.
                scales[channel] = m_referenceVoltage / means[channel];
                if (means[channel] == 0.0 || !std::isfinite(scales[channel])) {
                    abortProcedure(QStringLiteral("ADC %1 measured a mean of 0 counts.").arg(channel + 1));
                    return;
                }
            }
            for (int channel = 0; channel < 2; ++channel)
                userData.setScaleCorrection(channel, scaleRange, period, scales[channel]);
        }
    }
    m_measured = true;
    // All periods of this range are done. After range 0 with period 4, a zero procedure refills
    // the periods and goes on with range 1, period 0; a scale procedure has no range left and
    // finishes.
    if (m_periods.isEmpty()) {
        m_ranges.removeFirst();
        if (m_ranges.isEmpty()) {
            finishProcedure();
            return;
        }
        m_periods << kPeriods;
    }
    m_measurementSampling.setValue(Tarsil_I_DriverSampling::ADCRange, m_ranges.first());
    m_measurementSampling.setValue(Tarsil_I_DriverSampling::SamplePeriod, m_periods.first());
    // customEvent configures the interpreter from the Document, so the next range and period have
    // to be stored there first.
    m_pDocument->getSampling() = m_measurementSampling;
    // Posting lets the stream's Idle notification return before the next start. The event queue
    // takes ownership of the event, so it must be on the heap.
    QCoreApplication::postEvent(this, new RestartEvent);
}

void Tarsil_I_CalibrateDialog::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(RestartEvent::Type))
        return;
    // Drops a restart that is delivered after the procedure has ended.
    if (m_periods.isEmpty())
        return;
    if (!m_pStream) {
        abortProcedure(QStringLiteral("The data stream is gone."));
        return;
    }
    // Every measurement starts from empty sums: its mean must not carry what an earlier one
    // left behind.
    m_sums.clear();
    m_interpreter->configure(m_pDocument->getMode(), m_pDocument->getSampling(), m_pDocument->getStopwatch(),
                             m_pDocument->getUserData());
    m_pStream->start(1);
}

void Tarsil_I_CalibrateDialog::stateChanged(int state)
{
    // Idle marks the end of a run and triggers its evaluation.
    if (state == PlotDataStream::WaitingForData || state == PlotDataStream::Running)
        m_pZeroButton->setEnabled(false);
    else if (state == PlotDataStream::Idle)
        startNextMeasurement();
}

void Tarsil_I_CalibrateDialog::streamDestroyed(PlotDataStream*)
{
    // Keeps the destructor and customEvent from using a dead pointer; a restart that is still due
    // then aborts the procedure.
    m_pStream = nullptr;
}

void Tarsil_I_CalibrateDialog::addCalibrationSamples(int channel, const QVector<double>& counts)
{
    // Batches add up until the run is evaluated.
    m_sums.add(channel, counts);
}

void Tarsil_I_CalibrateDialog::finishProcedure()
{
    m_pDocument->getSampling() = m_savedSampling;
    // The write goes out before the read, so the read-back follows the new values.
    m_dispatcher->send(Tarsil_I_RequestDispatcher::WriteUserData, m_pDocument->getUserData().toRawData(), nullptr);
    m_dispatcher->send(Tarsil_I_RequestDispatcher::ReadUserData, QByteArray(), nullptr);
    fillTables();
    m_interpreter->setCalibrator(nullptr);
    setButtonsEnabled(true);
}

void Tarsil_I_CalibrateDialog::abortProcedure(const QString& reason)
{
    // Emptying the queues first turns any later Idle state or pending restart into a no-op.
    m_periods.clear();
    m_ranges.clear();
    m_measured = false;
    m_pDocument->getSampling() = m_savedSampling;
    // Also discards results already stored by earlier runs of this procedure.
    m_pDocument->getUserData() = m_savedUserData;
    m_interpreter->setCalibrator(nullptr);
    fillTables();
    setButtonsEnabled(true);
    UIDialogs::warning(this, QStringLiteral("Calibration"),
                       reason + QStringLiteral(" Nothing was written to the instrument."));
}

void Tarsil_I_CalibrateDialog::setButtonsEnabled(bool enabled)
{
    m_p10VButton->setEnabled(enabled);
    m_p1VButton->setEnabled(enabled);
    m_pZeroButton->setEnabled(enabled);
}

QString Tarsil_I_CalibrateDialog::zeroTableText() const
{
    QString text = QStringLiteral("\t\t500u\t1m\t2m\t5m\t10m\n");
    const Tarsil_I_DriverUserData& userData = m_pDocument->getUserData();
    for (int row = 0; row < 4; ++row) {
        QStringList cells;
        for (int period : kPeriods)
            cells << QString::number(userData.zeroOffset(kRows[row].channel, kRows[row].range, period), 'f', 1);
        text += QLatin1String(kRows[row].label) + cells.join(QLatin1Char('\t'));
        if (row < 3)
            text += QLatin1Char('\n');
    }
    return text;
}

QString Tarsil_I_CalibrateDialog::scaleTableText() const
{
    QString text = QStringLiteral("\t\t500u\t\t1m\t\t2m\t\t5m\t\t10m\n");
    const Tarsil_I_DriverUserData& userData = m_pDocument->getUserData();
    for (int row = 0; row < 4; ++row) {
        QStringList cells;
        for (int period : kPeriods)
            cells << QString::number(userData.scaleCorrection(kRows[row].channel, kRows[row].range, period), 'g', 5) +
                         QStringLiteral("  ");
        text += QLatin1String(kRows[row].label) + cells.join(QLatin1Char('\t'));
        if (row < 3)
            text += QLatin1Char('\n');
    }
    return text;
}

void Tarsil_I_CalibrateDialog::fillTables()
{
    m_pZeroTable->setText(zeroTableText());
    m_pScaleTable->setText(scaleTableText());
}
