/*
 * Adapts the general graph panel to the Trio supply. The fill methods offer choices and bind them
 * to the document's value sets, the timing methods compute from those same sets, and
 * startAcquisition copies them into the stream interpreter. Features such as the device loop and
 * counters are answered with false or an empty body. A null document is tolerated: combos stay
 * unbound and timings fall back to 1.0.
 */
#include "frontend/trio/Tarsil_QuorinTrio_GraphWidget.h"

#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"

#include "settings/VariantConversion.h"
#include "ui/UIPropertyBinding.h"

#include <QtGlobal>

Tarsil_QuorinTrio_GraphWidget::Tarsil_QuorinTrio_GraphWidget(
    QWidget* parent, const TarsilGraphWidgetSettings& settings, const QVector<TarsilCalculationSettings>& calculations,
    const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_QuorinTrio_Document* document,
    boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher, PlotDataStream* stream,
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter)
    : TarsilGraphWidgetBase(parent, settings, calculations, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    // Called here because the fill methods read m_pDocument, which must be set first; during the
    // base constructor, overrides of this class would not be reached.
    createLayout();
}

Tarsil_QuorinTrio_GraphWidget::~Tarsil_QuorinTrio_GraphWidget()
{
    m_interpreter.reset();
}

TarsilLoopSettings& Tarsil_QuorinTrio_GraphWidget::sharedLoopSettings()
{
    // One object for all widgets of this class, kept until the program ends; a change made through
    // one shows in the others.
    static TarsilLoopSettings settings;
    return settings;
}

void Tarsil_QuorinTrio_GraphWidget::fillSamplePeriods(Combo* combo)
{
    const char* const texts[] = {"1 ms", "2 ms", "5 ms", "10 ms", "20 ms", "50 ms",
                                 "100 ms", "200 ms", "500 ms", "1 s", "2 s"};
    int value = 0;
    // The position in the list is the value of the entry: "1 ms" is 0, "5 ms" is 2, "2 s" is 10.
    // Inserting or reordering texts would shift the values.
    for (const char* text : texts)
        combo->addItem(QString::fromLatin1(text), value++);
    if (m_pDocument)
        combo->setBinding(new UIPropertyBinding<QuorinDriver_Trio_RunMeasurementTraits>(
            &m_pDocument->getRunMeasurement(), QuorinDriver_Trio_RunMeasurement::SamplePeriod));
}

QString Tarsil_QuorinTrio_GraphWidget::fillAdcRange(Combo* combo, int rangeId)
{
    // A bad id leaves the combo without entries or binding and returns a null label.
    if (rangeId < 0 || rangeId > 2) {
        qCritical("Tarsil_QuorinTrio_GraphWidget: no input range %d", rangeId);
        return QString();
    }
    combo->addItem(QStringLiteral("1 V"), 0);
    combo->addItem(QStringLiteral("100 mV"), 1);
    combo->addItem(QStringLiteral("20 mV"), 2);
    combo->addItem(QStringLiteral("5 mV"), 3);
    // rangeId doubles as the key into the sampling values, so the ids 0 to 2 must stay equal to
    // the keys of the three ranges.
    if (m_pDocument)
        combo->setBinding(new UIPropertyBinding<QuorinDriver_Trio_SamplingTraits>(&m_pDocument->getSampling(),
                                                                                 rangeId));
    // The third input carries the same label as the second, as the supply's scripts know it.
    return rangeId == 0 ? tr("Voltage range ADC1") : tr("Voltage range ADC2");
}

void Tarsil_QuorinTrio_GraphWidget::fillTriggerSources(Combo* combo)
{
    combo->addItem(QStringLiteral("update"), 0);
}

void Tarsil_QuorinTrio_GraphWidget::addTriggerWidgets(QFormLayout*, Combo*) {}

void Tarsil_QuorinTrio_GraphWidget::addExtraBoxes(QHBoxLayout*, const TarsilGraphWidgetSettings&, QList<QWidget*>&) {}

bool Tarsil_QuorinTrio_GraphWidget::useDeviceLoop()
{
    return false;
}

void Tarsil_QuorinTrio_GraphWidget::startAcquisition()
{
    // Hands over the settings as they are at this moment.
    if (m_interpreter && m_pDocument)
        m_interpreter->configure(m_pDocument->getSampling(), m_pDocument->getRunMeasurement(),
                                 m_pDocument->getUserData());
}

void Tarsil_QuorinTrio_GraphWidget::clearCounters() {}

TarsilLoopSettings* Tarsil_QuorinTrio_GraphWidget::loopSettings()
{
    TarsilLoopSettings& settings = sharedLoopSettings();
    // Forced off at each call, because the settings are shared and Loop may have been switched on
    // since; the other values are kept.
    settings.setValue(TarsilLoopSettings::Loop, false);
    return &settings;
}

double Tarsil_QuorinTrio_GraphWidget::runDuration()
{
    if (!m_pDocument)
        return 1.0;
    // 500 samples at 0.01 s give 5 s.
    return variantToInt(m_pDocument->getRunMeasurement().value(QuorinDriver_Trio_RunMeasurement::SampleCount))
        * m_pDocument->getRunMeasurement().samplePeriodSeconds();
}

double Tarsil_QuorinTrio_GraphWidget::samplePeriod()
{
    return m_pDocument ? m_pDocument->getRunMeasurement().samplePeriodSeconds() : 1.0;
}

double Tarsil_QuorinTrio_GraphWidget::sampleRate()
{
    // The fallback rate of 1.0 fits the fallback period of 1.0 in samplePeriod.
    return m_pDocument ? m_pDocument->getRunMeasurement().sampleRate() : 1.0;
}

QList<int> Tarsil_QuorinTrio_GraphWidget::sampleSources()
{
    return QList<int>{1, 2, 512};
}

int Tarsil_QuorinTrio_GraphWidget::measurementMode()
{
    return 0;
}

QList<int> Tarsil_QuorinTrio_GraphWidget::adcRangeIds()
{
    // Must stay within the ids that fillAdcRange accepts.
    return QList<int>{0, 1, 2};
}

bool Tarsil_QuorinTrio_GraphWidget::hasCounters()
{
    return false;
}

boost::shared_ptr<PlotIPostProcessor> Tarsil_QuorinTrio_GraphWidget::createPostProcessor(int)
{
    // Empty for every argument, so the caller has to expect a null pointer.
    return boost::shared_ptr<PlotIPostProcessor>();
}
