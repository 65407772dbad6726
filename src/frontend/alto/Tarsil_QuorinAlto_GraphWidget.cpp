/*
 * Connects the graph panel to the Document's sampling set, as observer and through the bindings of
 * the combo boxes. A change refreshes the time span, and a change of sample mode also locks or
 * frees the period box. Before a run the interpreter is configured from the Document, and the loop
 * choice is written back into the sampling set. The Document can go before the panel, so the
 * methods that use it check the pointer first.
 */
#include "frontend/alto/Tarsil_QuorinAlto_GraphWidget.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"

#include "settings/VariantConversion.h"
#include "ui/UIPropertyBinding.h"

#include <QtGlobal>

typedef QuorinDriver_Alto_Sampling Sampling;
typedef UIPropertyBinding<QuorinDriver_Alto_SamplingTraits> SamplingBinding;

Tarsil_QuorinAlto_GraphWidget::Tarsil_QuorinAlto_GraphWidget(
    QWidget* parent, const TarsilGraphWidgetSettings& settings, const QVector<TarsilCalculationSettings>& calculations,
    const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_QuorinAlto_Document* document,
    boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher, PlotDataStream* stream,
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter)
    : TarsilGraphWidgetBase(parent, settings, calculations, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter),
      m_pPeriodBox(nullptr)
{
    // A call from the base constructor would not reach the overrides of this class, so the layout
    // is built here, once the members are initialised.
    createLayout();
    if (m_pDocument)
        m_pDocument->getSampling().addObserver(this);
}

Tarsil_QuorinAlto_GraphWidget::~Tarsil_QuorinAlto_GraphWidget()
{
    // Without this the sampling set would keep a pointer to a destroyed panel. After onDetach the
    // pointer is null and there is nothing left to remove.
    if (m_pDocument)
        m_pDocument->getSampling().removeObserver(this);
    m_interpreter.reset();
}

void Tarsil_QuorinAlto_GraphWidget::onChanged(int id, const QVariant& value)
{
    // Runs for every id, not just the period, since the run length also depends on the sample
    // count.
    updateTimeSpan();
    if (id == Sampling::SampleModeId)
        applySweepRule(value);
}

void Tarsil_QuorinAlto_GraphWidget::onError(int, const QString&) {}

void Tarsil_QuorinAlto_GraphWidget::onDetach(Properties<QuorinDriver_Alto_SamplingTraits>*)
{
    // The sampling set is a member of the Document, so the pointer is not used any more once the
    // set detaches; the other methods and the destructor then take their null branch.
    m_pDocument = nullptr;
}

void Tarsil_QuorinAlto_GraphWidget::applySweepRule(const QVariant& mode)
{
    // Without an instrument the box keeps the state it has, whatever the mode.
    if (m_pPeriodBox && !isWithoutInstrument())
        m_pPeriodBox->setEnabled(variantToInt(mode) == Sampling::Normal);
}

void Tarsil_QuorinAlto_GraphWidget::fillSamplePeriods(Combo* combo)
{
    const char* const texts[] = {"500 us", "1 ms",   "2 ms",   "5 ms",   "10 ms", "20 ms",
                                 "50 ms",  "100 ms", "200 ms", "500 ms", "1 s",   "2 s"};
    // Each item's data is its position in the list, so the order of the texts matters: "500 us" is
    // 0, "10 ms" is 4 and "2 s" is 11. A text inserted in the middle would shift the values of
    // those after it.
    int value = 0;
    for (const char* text : texts)
        combo->addItem(QString::fromLatin1(text), value++);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::SamplePeriod));
    // Set before the sweep rule is applied, which does nothing while the box is null.
    m_pPeriodBox = combo;
    // A panel made while the supply already sweeps locks the box at once.
    if (m_pDocument)
        applySweepRule(m_pDocument->getSampling().value(Sampling::SampleModeId));
}

QString Tarsil_QuorinAlto_GraphWidget::fillAdcRange(Combo* combo, int rangeId)
{
    // Checked before any item is added, so an unknown id leaves the combo empty and unbound and
    // returns a null title.
    if (rangeId != 0 && rangeId != 1) {
        qCritical("Tarsil_QuorinAlto_GraphWidget: no input range %d", rangeId);
        return QString();
    }
    combo->addItem(QStringLiteral("5 V"), 0);
    combo->addItem(QStringLiteral("1 V"), 1);
    combo->addItem(QStringLiteral("200 mV"), 2);
    combo->addItem(QStringLiteral("50 mV"), 3);
    // Both ranges offer the same four items; the id only decides which property the box is bound
    // to.
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(),
                                              rangeId == 0 ? Sampling::ADC1Range : Sampling::ADC2Range));
    return rangeId == 0 ? tr("Voltage range ADC1") : tr("Voltage range ADC2");
}

void Tarsil_QuorinAlto_GraphWidget::fillTriggerSources(Combo* combo)
{
    combo->addItem(QStringLiteral("update"), 0);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::Trigger));
}

void Tarsil_QuorinAlto_GraphWidget::addTriggerWidgets(QFormLayout*, Combo*) {}

void Tarsil_QuorinAlto_GraphWidget::addExtraBoxes(QHBoxLayout*, const TarsilGraphWidgetSettings&, QList<QWidget*>&) {}

bool Tarsil_QuorinAlto_GraphWidget::useDeviceLoop()
{
    if (!m_pDocument)
        return false;
    // An exact comparison: even a wait time of 0.001 gives false, and the supply does not loop by
    // itself.
    const bool deviceLoop =
        variantToDouble(m_pDocument->getLoopSettings().value(TarsilLoopSettings::WaitTime)) == 0.0;
    // Written in both cases, so that a true left by an earlier run does not stay when a wait time
    // has been set since.
    m_pDocument->getSampling().setValue(Sampling::Flag, deviceLoop);
    return deviceLoop;
}

void Tarsil_QuorinAlto_GraphWidget::startAcquisition()
{
    // Takes the sampling and calibration as they stand at this start, so changes made since the
    // last run count for this one.
    if (m_interpreter && m_pDocument)
        m_interpreter->configure(m_pDocument->getSampling(), m_pDocument->getUserData());
}

void Tarsil_QuorinAlto_GraphWidget::clearCounters() {}

TarsilLoopSettings* Tarsil_QuorinAlto_GraphWidget::loopSettings()
{
    // Points into the Document, which keeps ownership; callers must expect null once it is gone.
    return m_pDocument ? &m_pDocument->getLoopSettings() : nullptr;
}

double Tarsil_QuorinAlto_GraphWidget::runDuration()
{
    if (!m_pDocument)
        return 1.0;
    // Sample count times period in seconds: 1000 samples at 10 ms give 10 s.
    return variantToInt(m_pDocument->getSampling().value(Sampling::SampleCount))
        * m_pDocument->getSampling().samplePeriodSeconds();
}

double Tarsil_QuorinAlto_GraphWidget::samplePeriod()
{
    // The fallback is 1.0 rather than 0, which a caller can still divide by.
    return m_pDocument ? m_pDocument->getSampling().samplePeriodSeconds() : 1.0;
}

double Tarsil_QuorinAlto_GraphWidget::sampleRate()
{
    return m_pDocument ? m_pDocument->getSampling().sampleRate() : 1.0;
}

QList<int> Tarsil_QuorinAlto_GraphWidget::sampleSources()
{
    return QList<int>{1, 2, 128, 256};
}

int Tarsil_QuorinAlto_GraphWidget::measurementMode()
{
    return 0;
}

QList<int> Tarsil_QuorinAlto_GraphWidget::adcRangeIds()
{
    return QList<int>{0, 1};
}

bool Tarsil_QuorinAlto_GraphWidget::hasCounters()
{
    return false;
}

boost::shared_ptr<PlotIPostProcessor> Tarsil_QuorinAlto_GraphWidget::createPostProcessor(int)
{
    // An empty pointer for every id: this panel adds no post-processing.
    return boost::shared_ptr<PlotIPostProcessor>();
}
