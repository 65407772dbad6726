/*
 * Fills the graph panel's controls for a Tarsil II, binds them to the Document's blocks and
 * answers the base class's questions about the run. User input reaches the Sampling and
 * TriggerLevel blocks through the bindings; changes in the other direction arrive through
 * observers, which refresh the time span or lock the time base. The Document pointer is shared by
 * nearly all methods and may be null, at construction or after a block has detached, so each use
 * is guarded or has a fallback value.
 */
#include "frontend/tarsil2/Tarsil_II_GraphWidget.h"

#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_PanelSupport.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

#include "settings/VariantConversion.h"
#include "ui/UIPropertyBinding.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QtGlobal>

typedef Tarsil_II_DriverSampling Sampling;
typedef Tarsil_II_DriverTriggerLevel TriggerLevel;
typedef UIPropertyBinding<Tarsil_II_DriverSamplingTraits> SamplingBinding;
typedef UIPropertyBinding<Tarsil_II_DriverTriggerLevelTraits> TriggerLevelBinding;

Tarsil_II_GraphWidget::Tarsil_II_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                             const QVector<TarsilCalculationSettings>& calculations,
                                             const QMap<int, TarsilDataPresentationSettings>& presentations,
                                             Tarsil_II_Document* document,
                                             boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                             PlotDataStream* stream,
                                             boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
    : TarsilGraphWidgetBase(parent, settings, calculations, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter),
      m_pTimeBase(nullptr),
      m_dacObserver(this)
{
    // Called here and not left to the base constructor, where virtual calls would not yet reach
    // this class's overrides. The members are initialised by now, so m_pTimeBase is not reset to
    // null after fillSamplePeriods() has set it.
    createLayout();
    if (m_pDocument) {
        m_pDocument->getSampling().addObserver(this);
        // One observer serves both generators, because applySweepRule() looks at both blocks
        // whichever of them changed.
        m_pDocument->getDAC1().addObserver(&m_dacObserver);
        m_pDocument->getDAC2().addObserver(&m_dacObserver);
    }
}

Tarsil_II_GraphWidget::~Tarsil_II_GraphWidget()
{
    // The blocks hold plain pointers to this panel and its member observer, so both must be taken
    // off before they are destroyed. After a detach the Document is null and there is nothing left
    // to unregister from.
    if (m_pDocument)
        m_pDocument->getSampling().removeObserver(this);
    if (m_pDocument)
        m_pDocument->getDAC1().removeObserver(&m_dacObserver);
    if (m_pDocument)
        m_pDocument->getDAC2().removeObserver(&m_dacObserver);
    m_interpreter.reset();
}

void Tarsil_II_GraphWidget::onChanged(int, const QVariant&)
{
    // The property id is ignored: a change to any Sampling property recomputes the time span.
    updateTimeSpan();
}

void Tarsil_II_GraphWidget::onError(int, const QString&) {}

void Tarsil_II_GraphWidget::onDetach(Properties<Tarsil_II_DriverSamplingTraits>*)
{
    // The block is a member of the Document, so when it goes the Document is going too and no
    // other block may be used either.
    m_pDocument = nullptr;
}

void Tarsil_II_GraphWidget::DacObserver::onChanged(int, const QVariant&)
{
    m_pPanel->applySweepRule();
}

void Tarsil_II_GraphWidget::DacObserver::onError(int, const QString&) {}

void Tarsil_II_GraphWidget::DacObserver::onDetach(Properties<Tarsil_II_DriverDACTraits>*)
{
    // Clears the panel's pointer for the same reason as the Sampling observer does: the DAC blocks
    // are Document members as well.
    m_pPanel->m_pDocument = nullptr;
}

void Tarsil_II_GraphWidget::applySweepRule()
{
    // The DAC observer can call this before the combo exists, and without an instrument the
    // combo's enabled state is not touched here.
    if (!m_pTimeBase || !m_pDocument || isWithoutInstrument())
        return;
    const bool sweeping =
        variantToInt(m_pDocument->getDAC1().value(Tarsil_II_DriverDAC::WaveformShape)) == Tarsil_II_DriverDAC::ShapeSweep
        || variantToInt(m_pDocument->getDAC2().value(Tarsil_II_DriverDAC::WaveformShape))
            == Tarsil_II_DriverDAC::ShapeSweep;
    m_pTimeBase->setEnabled(!sweeping);
}

void Tarsil_II_GraphWidget::fillSamplePeriods(Combo* combo)
{
    const char* const texts[] = {"10 us", "20 us", "50 us",  "100 us", "200 us", "500 us",
                                 "1 ms",  "2 ms",  "5 ms",   "10 ms",  "20 ms",  "50 ms",
                                 "100 ms", "200 ms", "500 ms", "1 s",   "2 s"};
    // The value bound to SamplePeriod is the position in the list, from 0 for 10 us over 6 for 1
    // ms to 16 for 2 s. Inserting or reordering texts would therefore shift the meaning of stored
    // settings.
    int value = 0;
    for (const char* text : texts)
        combo->addItem(QString::fromLatin1(text), value++);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::SamplePeriod));
    m_pTimeBase = combo;
    // Applies the lock at once, since a generator may already be set to sweep and no change would
    // then be reported.
    applySweepRule();
}

QString Tarsil_II_GraphWidget::fillAdcRange(Combo* combo, int rangeId)
{
    // An unknown id leaves the combo empty and unbound and yields an empty label. The accepted ids
    // are those listed by adcRangeIds(), so the two have to change together.
    if (rangeId != 0 && rangeId != 1) {
        qCritical("Tarsil_II_GraphWidget: no input range %d", rangeId);
        return QString();
    }
    combo->addItem(QStringLiteral("5 V"), 0);
    combo->addItem(QStringLiteral("1 V"), 1);
    combo->addItem(QStringLiteral("200 mV"), 2);
    combo->addItem(QStringLiteral("50 mV"), 3);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(),
                                              rangeId == 0 ? Sampling::ADC1Range : Sampling::ADC2Range));
    return rangeId == 0 ? tr("Voltage range ADC1") : tr("Voltage range ADC2");
}

void Tarsil_II_GraphWidget::fillTriggerSources(Combo* combo)
{
    // The enabling rules in addTriggerWidgets() use these values, so a new number here needs a
    // matching rule there.
    combo->addItem(QStringLiteral("update"), 0);
    combo->addItem(QStringLiteral("event"), 1);
    combo->addItem(QStringLiteral("ADC 1"), 2);
    combo->addItem(QStringLiteral("ADC 2"), 3);
    if (m_pDocument)
        combo->setBinding(new SamplingBinding(&m_pDocument->getSampling(), Sampling::Trigger));
}

void Tarsil_II_GraphWidget::addTriggerWidgets(QFormLayout* layout, Combo* triggerSource)
{
    if (!m_pDocument)
        return;
    TriggerLevel& levels = m_pDocument->getTriggerLevel();
    // Captures levels by reference, which is sound because both lambdas are called only within
    // this method.
    auto edgeCombo = [&](int id) {
        Combo* combo = new Combo;
        combo->addItem(tr("rising"), 1);
        combo->addItem(tr("falling"), 0);
        combo->setBinding(new TriggerLevelBinding(&levels, id));
        return combo;
    };
    auto levelBox = [&](int id, int minimum, int maximum) {
        UIWidgetFor<QSpinBox>* box = new UIWidgetFor<QSpinBox>;
        box->setRange(minimum, maximum);
        box->setBinding(new TriggerLevelBinding(&levels, id));
        return box;
    };

    Combo* adcEdge = edgeCombo(TriggerLevel::ADCEdge);
    UIWidgetFor<QSpinBox>* adcLevel = levelBox(TriggerLevel::ADCLevel, -4000, 4000);
    Combo* eventEdge = edgeCombo(TriggerLevel::EventEdge);
    UIWidgetFor<QSpinBox>* eventLevel = levelBox(TriggerLevel::EventLevel, 0, 5000);
    layout->addRow(tr("ADC edge"), adcEdge);
    layout->addRow(tr("ADC level [mV]"), adcLevel);
    layout->addRow(tr("Event edge"), eventEdge);
    layout->addRow(tr("Event level [mV]"), eventLevel);
    // The label exists only once addRow() has created it, so this has to follow the rows. Just the
    // ADC inputs get a buddy, as the event inputs are not switched on and off below.
    adcEdge->setBuddy(layout->labelForField(adcEdge));
    adcLevel->setBuddy(layout->labelForField(adcLevel));

    // The edge and level of the ADC matter only when an ADC is the source: update (0) and event
    // (1) disable both inputs, ADC 1 (2) and ADC 2 (3) enable them. The casts give the two widget
    // types one common type for the list.
    for (UIIUserInput* target : {static_cast<UIIUserInput*>(adcEdge), static_cast<UIIUserInput*>(adcLevel)}) {
        triggerSource->disableWhen(target, 0);
        triggerSource->disableWhen(target, 1);
        triggerSource->enableWhen(target, 2);
        triggerSource->enableWhen(target, 3);
    }
}

void Tarsil_II_GraphWidget::addExtraBoxes(QHBoxLayout* row, const TarsilGraphWidgetSettings& settings,
                                          QList<QWidget*>& runLocked)
{
    if (!settings.value(TarsilGraphWidgetSettings::ShowLPFilterWidget).toBool() || !m_pDocument)
        return;
    typedef UIWidgetFor<QCheckBox> CheckBox;
    QGroupBox* box = new QGroupBox(tr("Low-pass filtering"));
    QFormLayout* form = new QFormLayout(box);
    const QPair<const char*, int> rows[] = {{"ADC1 low-pass filter", Sampling::LP1Filter},
                                           {"ADC2 low-pass filter", Sampling::LP2Filter},
                                           {"DC blocking", Sampling::DCBlocking}};
    for (const auto& r : rows) {
        CheckBox* check = new CheckBox;
        check->setBinding(new SamplingBinding(&m_pDocument->getSampling(), r.second));
        form->addRow(tr(r.first), check);
    }
    row->addWidget(box, 0);
    // The caller receives the whole box, so the three filter checks are handled as one entry of
    // the list.
    runLocked.append(box);
}

bool Tarsil_II_GraphWidget::useDeviceLoop()
{
    if (!m_pDocument)
        return false;
    const double wait = variantToDouble(m_pDocument->getLoopSettings().value(TarsilLoopSettings::WaitTime));
    // Only a wait of exactly 0 selects the instrument's loop; 0.5, for example, leaves the looping
    // to the panel.
    const bool deviceLoop = wait == 0.0;
    // Written in both cases, so that a true left from an earlier run is cleared when a wait time
    // has been set since.
    m_pDocument->getSampling().setValue(Sampling::HardwareLoop, deviceLoop);
    return deviceLoop;
}

void Tarsil_II_GraphWidget::startAcquisition()
{
    Tarsil_II_PanelSupport::configure(m_interpreter.get(), m_pDocument);
}

void Tarsil_II_GraphWidget::clearCounters()
{
    // The static_cast holds because the constructor accepts only a Tarsil II dispatcher and passes
    // that one to the base.
    Tarsil_II_PanelSupport::clearCounters(static_cast<Tarsil_II_RequestDispatcher*>(dispatcher().get()));
}

TarsilLoopSettings* Tarsil_II_GraphWidget::loopSettings()
{
    // Points into the Document, so the result must not be kept beyond the Document's life.
    return m_pDocument ? &m_pDocument->getLoopSettings() : nullptr;
}

double Tarsil_II_GraphWidget::runDuration()
{
    if (!m_pDocument)
        return 1.0;
    switch (m_pDocument->getMode()) {
    case Tarsil_II_Document::ModeSampling:
        return m_pDocument->getSampling().measurementDuration();
    case Tarsil_II_Document::ModeStopwatch:
        // The stopwatch duration is held in milliseconds and returned in seconds: 2500 gives 2.5.
        return variantToDouble(m_pDocument->getStopwatch().value(Tarsil_II_DriverStopwatch::StopwatchDuration))
            / 1000.0;
    // Reachable because getMode() hands out a plain int reference, into which any number can be
    // written.
    default:
        qCritical("Tarsil_II_GraphWidget: unknown measurement mode %d", m_pDocument->getMode());
        return 1.0;
    }
}

double Tarsil_II_GraphWidget::samplePeriod()
{
    // The fallback of 1.0 agrees with the one in sampleRate(), so period and rate stay reciprocal
    // without a Document.
    return m_pDocument ? m_pDocument->getSampling().samplePeriodSeconds() : 1.0;
}

double Tarsil_II_GraphWidget::sampleRate()
{
    return m_pDocument ? m_pDocument->getSampling().sampleRate() : 1.0;
}

QList<int> Tarsil_II_GraphWidget::sampleSources()
{
    return QList<int>{1, 2, 16, 64};
}

int Tarsil_II_GraphWidget::measurementMode()
{
    // The fallback 0 equals ModeSampling.
    return m_pDocument ? m_pDocument->getMode() : 0;
}

QList<int> Tarsil_II_GraphWidget::adcRangeIds()
{
    return QList<int>{0, 1};
}

bool Tarsil_II_GraphWidget::hasCounters()
{
    return true;
}

boost::shared_ptr<PlotIPostProcessor> Tarsil_II_GraphWidget::createPostProcessor(int)
{
    // An empty pointer for every argument: this panel supplies no post-processor.
    return boost::shared_ptr<PlotIPostProcessor>();
}
