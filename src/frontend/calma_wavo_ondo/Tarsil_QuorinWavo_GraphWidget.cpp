/*
 * Adapts the shared graph panel to a supply that samples at a fixed period, so the run's length
 * follows from the Document's sample count alone. The panel observes the sampling properties and
 * refreshes its time span when one changes. At a run's start it hands the sample count and the
 * current calibration to the stream interpreter, which decodes the packets. Hooks for ADC ranges,
 * triggers and counters do nothing or return empty values. The Document pointer can be null from
 * the start or become null through onDetach, so every use checks it.
 */
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_GraphWidget.h"

#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_Document.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_RequestDispatcher.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_StreamInterpreter.h"

#include "settings/VariantConversion.h"

namespace {

// In seconds, and equal to the stream interpreter's SamplePeriod: change both together, or the run
// duration no longer matches the times given to the samples.
const double WavoSamplePeriod = 0.0005;

} // namespace

Tarsil_QuorinWavo_GraphWidget::Tarsil_QuorinWavo_GraphWidget(
    QWidget* parent, const TarsilGraphWidgetSettings& settings, const QVector<TarsilCalculationSettings>& calculations,
    const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_QuorinWavo_Document* document,
    boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher, PlotDataStream* stream,
    boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter)
    : TarsilGraphWidgetBase(parent, settings, calculations, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter),
      m_pPeriodBox(nullptr)
{
    // Called from this constructor's body, when the base class is complete and virtual calls reach
    // the overrides below; m_pPeriodBox is already null by then.
    createLayout();
    if (m_pDocument)
        m_pDocument->getSampling().addObserver(this);
}

Tarsil_QuorinWavo_GraphWidget::~Tarsil_QuorinWavo_GraphWidget()
{
    // Null after onDetach, so a sampling object that has gone is not called here.
    if (m_pDocument)
        m_pDocument->getSampling().removeObserver(this);
    m_interpreter.reset();
}

TarsilLoopSettings& Tarsil_QuorinWavo_GraphWidget::sharedLoopSettings()
{
    // One instance for all panels of this class, built at the first call: a change made through
    // one panel's reference is seen by the others.
    static TarsilLoopSettings settings;
    return settings;
}

void Tarsil_QuorinWavo_GraphWidget::onChanged(int id, const QVariant&)
{
    // Runs for a change of any sampling property, while the box below reacts to the sample count
    // only, and only with an instrument.
    updateTimeSpan();
    if (m_pPeriodBox && id == QuorinDriver_Wavo_Sampling::SampleCount && !isWithoutInstrument())
        m_pPeriodBox->setEnabled(true);
}

void Tarsil_QuorinWavo_GraphWidget::onError(int, const QString&) {}

void Tarsil_QuorinWavo_GraphWidget::onDetach(Properties<QuorinDriver_Wavo_SamplingTraits>*)
{
    m_pDocument = nullptr;
}

void Tarsil_QuorinWavo_GraphWidget::fillSamplePeriods(Combo* combo)
{
    combo->addItem(QStringLiteral("5 ms"), QVariant());
    m_pPeriodBox = combo;
}

QString Tarsil_QuorinWavo_GraphWidget::fillAdcRange(Combo*, int)
{
    return QString();
}

void Tarsil_QuorinWavo_GraphWidget::fillTriggerSources(Combo*) {}

void Tarsil_QuorinWavo_GraphWidget::addTriggerWidgets(QFormLayout*, Combo*) {}

void Tarsil_QuorinWavo_GraphWidget::addExtraBoxes(QHBoxLayout*, const TarsilGraphWidgetSettings&, QList<QWidget*>&) {}

bool Tarsil_QuorinWavo_GraphWidget::useDeviceLoop()
{
    return false;
}

void Tarsil_QuorinWavo_GraphWidget::startAcquisition()
{
    // The interpreter keeps its own copy of the calibration, so one read during a run takes effect
    // at the next start.
    if (m_interpreter && m_pDocument)
        m_interpreter->configure(variantToInt(m_pDocument->getSampling().value(QuorinDriver_Wavo_Sampling::SampleCount)),
                                 m_pDocument->getCurrentCalibration());
}

void Tarsil_QuorinWavo_GraphWidget::clearCounters() {}

TarsilLoopSettings* Tarsil_QuorinWavo_GraphWidget::loopSettings()
{
    return &sharedLoopSettings();
}

double Tarsil_QuorinWavo_GraphWidget::runDuration()
{
    if (!m_pDocument)
        return 1.0;
    // Count times period: 2000 samples last 2000 * 0.0005 = 1 second, the same length that is
    // returned without a Document.
    return variantToInt(m_pDocument->getSampling().value(QuorinDriver_Wavo_Sampling::SampleCount)) * WavoSamplePeriod;
}

double Tarsil_QuorinWavo_GraphWidget::samplePeriod()
{
    return WavoSamplePeriod;
}

double Tarsil_QuorinWavo_GraphWidget::sampleRate()
{
    return 1.0 / WavoSamplePeriod;
}

QList<int> Tarsil_QuorinWavo_GraphWidget::sampleSources()
{
    // The keys under which the stream interpreter delivers output voltage (128) and output current
    // (256).
    return QList<int>{128, 256};
}

int Tarsil_QuorinWavo_GraphWidget::measurementMode()
{
    return 0;
}

QList<int> Tarsil_QuorinWavo_GraphWidget::adcRangeIds()
{
    return QList<int>();
}

bool Tarsil_QuorinWavo_GraphWidget::hasCounters()
{
    return false;
}

boost::shared_ptr<PlotIPostProcessor> Tarsil_QuorinWavo_GraphWidget::createPostProcessor(int)
{
    return boost::shared_ptr<PlotIPostProcessor>();
}
