/*
 * Supplies what the common graph panel needs to know about a Tarsil I: combo entries, run length,
 * sample rate, sources and the work before a run. The combos are bound straight to the Document's
 * Sampling, and the panel observes that same object to keep the time span current. Without a
 * Document, or after its Sampling has detached, the run length, rate and mode fall back to fixed
 * values.
 */
#include "frontend/tarsil1/Tarsil_I_GraphWidget.h"

#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_PanelSupport.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"

#include "settings/VariantConversion.h"
#include "ui/UIPropertyBinding.h"

#include <QtGlobal>

typedef Tarsil_I_DriverSampling Sampling;
typedef UIPropertyBinding<Tarsil_I_DriverSamplingTraits> SamplingBinding;

Tarsil_I_GraphWidget::Tarsil_I_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                           const QVector<TarsilCalculationSettings>& calculations,
                                           const QMap<int, TarsilDataPresentationSettings>& presentations,
                                           Tarsil_I_Document* document,
                                           boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                           PlotDataStream* stream,
                                           boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
    : TarsilGraphWidgetBase(parent, settings, calculations, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    // Called here and not in the base constructor, because virtual calls made there would not
    // reach this class, and the fill functions need m_pDocument to be set.
    createLayout();
    if (m_pDocument)
        m_pDocument->getSampling().addObserver(this);
}

Tarsil_I_GraphWidget::~Tarsil_I_GraphWidget()
{
    // After onDetach the pointer is null, so a Sampling that has already gone is not touched.
    if (m_pDocument)
        m_pDocument->getSampling().removeObserver(this);
    m_interpreter.reset();
}

void Tarsil_I_GraphWidget::onChanged(int, const QVariant&)
{
    updateTimeSpan();
}

void Tarsil_I_GraphWidget::onError(int, const QString&) {}

// The Sampling is a member of the Document, so its detaching is taken as the end of the whole
// Document: from here on runDuration gives 1.0 and measurementMode gives 0.
void Tarsil_I_GraphWidget::onDetach(Properties<Tarsil_I_DriverSamplingTraits>*)
{
    m_pDocument = nullptr;
}

void Tarsil_I_GraphWidget::fillSamplePeriods(Combo* combo)
{
    const char* const texts[] = {"500 us", "1 ms",   "2 ms",   "5 ms",   "10 ms", "20 ms",
                                 "50 ms",  "100 ms", "200 ms", "500 ms", "1 s",   "2 s"};
    // The item value is the position in the list, 0 for 500 us up to 11 for 2 s, and the combo is
    // bound to SamplePeriod with it; an entry inserted in the middle would shift the values after
    // it.
    int value = 0;
    for (const char* text : texts)
        combo->addItem(QString::fromLatin1(text), value++);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::SamplePeriod));
}

QString Tarsil_I_GraphWidget::fillAdcRange(Combo* combo, int)
{
    combo->addItem(QStringLiteral("10 V"), 0);
    combo->addItem(QStringLiteral("1 V"), 1);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::ADCRange));
    return tr("Voltage range");
}

void Tarsil_I_GraphWidget::fillTriggerSources(Combo* combo)
{
    // The values are not in display order: event is shown second but has the value 3, so an item's
    // index cannot stand in for its value.
    combo->addItem(QStringLiteral("update"), 0);
    combo->addItem(QStringLiteral("event"), 3);
    combo->addItem(QStringLiteral("quadrature 1"), 1);
    combo->addItem(QStringLiteral("quadrature 2"), 2);
    combo->addItem(QStringLiteral("any quadrature"), 4);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::Trigger));
}

void Tarsil_I_GraphWidget::addTriggerWidgets(QFormLayout*, Combo*) {}

void Tarsil_I_GraphWidget::addExtraBoxes(QHBoxLayout*, const TarsilGraphWidgetSettings&, QList<QWidget*>&) {}

bool Tarsil_I_GraphWidget::useDeviceLoop()
{
    return false;
}

void Tarsil_I_GraphWidget::startAcquisition()
{
    Tarsil_I_PanelSupport::configure(m_interpreter.get(), m_pDocument);
}

void Tarsil_I_GraphWidget::clearCounters()
{
    Tarsil_I_PanelSupport::clearCounters(static_cast<Tarsil_I_RequestDispatcher*>(dispatcher().get()));
}

TarsilLoopSettings* Tarsil_I_GraphWidget::loopSettings()
{
    return m_pDocument ? &m_pDocument->getLoopSettings() : nullptr;
}

double Tarsil_I_GraphWidget::runDuration()
{
    if (!m_pDocument)
        return 1.0;
    switch (m_pDocument->getMode()) {
    case Tarsil_I_Document::ModeSampling:
        // With SampleCount 1000 and a period of 0.001 s the run lasts 1 s.
        return variantToInt(m_pDocument->getSampling().value(Sampling::SampleCount))
            * m_pDocument->getSampling().samplePeriodSeconds();
    case Tarsil_I_Document::ModeStopwatch:
        // StopwatchDuration is in milliseconds: 2500 gives 2.5 s.
        return variantToDouble(m_pDocument->getStopwatch().value(Tarsil_I_DriverStopwatch::StopwatchDuration)) * 0.001;
    // getMode hands out an int reference, so a value outside the enum can be stored; it is
    // reported and treated as a run of 1 s.
    default:
        qCritical("Tarsil_I_GraphWidget: unknown measurement mode %d", m_pDocument->getMode());
        return 1.0;
    }
}

double Tarsil_I_GraphWidget::samplePeriod()
{
    return m_pDocument ? m_pDocument->getSampling().samplePeriodSeconds() : 1.0;
}

double Tarsil_I_GraphWidget::sampleRate()
{
    return m_pDocument ? m_pDocument->getSampling().sampleRate() : 1.0;
}

QList<int> Tarsil_I_GraphWidget::sampleSources()
{
    // A subset of the flags a script may name: 128, 256 and 512 are left out here.
    return QList<int>{1, 2, 4, 8, 16, 64};
}

int Tarsil_I_GraphWidget::measurementMode()
{
    return m_pDocument ? m_pDocument->getMode() : 0;
}

QList<int> Tarsil_I_GraphWidget::adcRangeIds()
{
    return QList<int>{3};
}

bool Tarsil_I_GraphWidget::hasCounters()
{
    return true;
}

boost::shared_ptr<PlotIPostProcessor> Tarsil_I_GraphWidget::createPostProcessor(int)
{
    return boost::shared_ptr<PlotIPostProcessor>();
}
