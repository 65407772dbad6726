#include "controls/TarsilSignalGeneratorWidget.h"

#include "controls/TarsilSignalGeneratorWidgetSettings.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/panels/TarsilPanelIcons.h"
#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil2/Tarsil_II_Document.h"

#include "drivers/tarsil1/Tarsil_I_DriverCommRequest.h"
#include "drivers/tarsil2/Tarsil_II_DriverCommRequest.h"

#include "plot/Plot.h"
#include "plot/PlotDataStream.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracerReading.h"

#include "ui/UIPropertyBinding.h"
#include "ui/UIWidgetFor.h"

#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <cmath>

namespace {

// Request is the driver's request class, which differs between the two families. The command is
// narrowed to char; the codes used here, 0x24 to 0x46, fit without changing value.
template <class Request>
void sendCommand(TarsilRequestDispatcherBase* dispatcher, int command, const QByteArray& payload)
{
    boost::shared_ptr<Request> request(new Request(char(command)));
    request->setPayload(payload);
    dispatcher->sendRequest(request, nullptr);
}

// The numbers are the shape codes that the rest of the code tests: the constructors enable inputs
// by them, and plotWaveform() draws 2 as a sine and 1 as a ramp. They have to change together.
QMap<QString, QVariant> waveformMap()
{
    QMap<QString, QVariant> map;
    map.insert(QStringLiteral("DC"), 0);
    map.insert(QStringLiteral("Sinusoidal"), 2);
    map.insert(QStringLiteral("Ramp"), 1);
    return map;
}

// Reuses the panel's layout or installs a new one, so the group builders need not know which of
// them runs first. A layout that is already there must be a QVBoxLayout, because the cast yields
// null for another kind and the result is used at once.
QVBoxLayout* outerLayout(QWidget* panel)
{
    QVBoxLayout* layout = panel->layout() ? qobject_cast<QVBoxLayout*>(panel->layout()) : new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

TarsilSignalGeneratorWidget::TarsilSignalGeneratorWidget(QWidget* parent, Tarsil_I_Document* document,
                                                         boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                                         const TarsilSignalGeneratorWidgetSettings* settings)
    : QWidget(parent), m_pRequestDispatcher(dispatcher), m_pTarsilIDocument(document)
{
    Q_ASSERT_X(document && dispatcher && settings, "TarsilSignalGeneratorWidget", "Tarsil I arguments");
    const QString title = QStringLiteral("Signal generator");
    // Returning here leaves the panel without inputs, bindings and connections, so no slot can run
    // from an edit.
    if (settings->hasError()) {
        showError(title, settings->errorText());
        return;
    }
    Register inputs;
    // A step of 1.0 selects the whole-number frequency box, here up to 2500 Hz.
    createWaveformGroup(inputs, title, 2500, 1.0, waveformMap(),
                        settings->value(TarsilSignalGeneratorWidgetSettings::ShowGraph).toBool());
    // The cast relies on createWaveformGroup() storing exactly this widget type under "Waveform".
    auto* waveform = static_cast<UIWidgetFor<QComboBox>*>(inputs.value(QStringLiteral("Waveform")));
    for (const char* name : { "Frequency", "Amplitude" }) {
        UIIUserInput* target = inputs.value(QString::fromLatin1(name));
        // Shape 0 is DC, a constant level given by the offset alone, so frequency and amplitude
        // have no effect on it. Each shape needs its own rule: a new periodic one must be added
        // here to make the two inputs usable.
        waveform->disableWhen(target, 0);
        waveform->enableWhen(target, 1);
        waveform->enableWhen(target, 2);
    }
    typedef UIPropertyBinding<Tarsil_I_DriverDACTraits> Binding;
    Tarsil_I_DriverDAC* dac = &document->getDAC();
    // The names and the ids below are paired by index, so both lists must keep the same order.
    // Waveform must also stay first, because index 0 selects the signal that is connected.
    const QStringList names = { QStringLiteral("Waveform"), QStringLiteral("Frequency"), QStringLiteral("Amplitude"),
                                QStringLiteral("Offset") };
    const int ids[] = { Tarsil_I_DriverDAC::WaveformShape, Tarsil_I_DriverDAC::Frequency, Tarsil_I_DriverDAC::Amplitude,
                        Tarsil_I_DriverDAC::Offset };
    for (int i = 0; i < names.size(); ++i) {
        UIIUserInput* input = inputs.value(names[i]);
        // Binding comes before connecting, so whatever the binding does to the input cannot reach
        // the slot. Building this panel therefore sends no DAC command.
        input->setBinding(new Binding(dac, ids[i]));
        input->connect(this, SLOT(userChangedTarsilIDAC()), i == 0 ? UIIUserInput::Changed : UIIUserInput::Edited);
    }
    // No slot has run yet, so the first curve has to be drawn explicitly.
    updatePreview(*dac);
}

TarsilSignalGeneratorWidget::TarsilSignalGeneratorWidget(QWidget* parent, Tarsil_II_Document* document,
                                                         boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                                         PlotDataStream* stream,
                                                         const TarsilSignalGeneratorWidgetSettings* settings)
    : QWidget(parent), m_pRequestDispatcher(dispatcher), m_pTarsilIIDocument(document)
{
    Q_ASSERT_X(document && dispatcher && settings, "TarsilSignalGeneratorWidget", "Tarsil II arguments");
    // Read ahead of the error check because the title of the error box contains the number.
    m_DACNumber = settings->value(TarsilSignalGeneratorWidgetSettings::DACNumber).toInt();
    if (settings->hasError()) {
        showError(QStringLiteral("Signal generator %1").arg(m_DACNumber), settings->errorText());
        return;
    }
    Q_ASSERT_X(m_DACNumber == 1 || m_DACNumber == 2, "TarsilSignalGeneratorWidget", "m_DACNumber");
    // Keeps release builds consistent when the number is neither 1 nor 2. Some choices test for 1
    // and others for 2: with 3, the inputs would be bound to DAC 2 while the slot sent DAC 1.
    // After this line both kinds of test agree.
    if (m_DACNumber != 1 && m_DACNumber != 2)
        m_DACNumber = 1;
    Tarsil_II_DriverDAC* dac = m_DACNumber == 1 ? &document->getDAC1() : &document->getDAC2();
    typedef UIPropertyBinding<Tarsil_II_DriverDACTraits> Binding;
    Register inputs;

    if (settings->value(TarsilSignalGeneratorWidgetSettings::SweepMode).toBool()) {
        createSweepGroup(QStringLiteral("Signal generator sweep %1").arg(m_DACNumber), inputs);
        // A sweep panel has no waveform input, so the shape is set in the document here. It must
        // precede the first send, whose raw data is taken from this object.
        dac->setValue(Tarsil_II_DriverDAC::WaveformShape, int(Tarsil_II_DriverDAC::ShapeSweep));
        inputs.value(QStringLiteral("StartVoltage"))->setBinding(new Binding(dac, Tarsil_II_DriverDAC::SweepStart));
        inputs.value(QStringLiteral("StopVoltage"))->setBinding(new Binding(dac, Tarsil_II_DriverDAC::SweepStop));
        // Called directly because no edit has happened yet: the instrument gets the sweep shape
        // and voltages as soon as the panel is built. The command that follows has no payload and
        // is sent after this data.
        userChangedTarsilIIDAC();
        sendCommand<Tarsil_II_DriverCommRequest>(m_pRequestDispatcher.get(), m_DACNumber == 1 ? 0x45 : 0x46,
                                                 QByteArray());

        // Step time and step count belong to the document's sampling settings, not to the DAC. No
        // slot of this panel is connected to them, so editing them sends nothing from here.
        typedef UIPropertyBinding<Tarsil_II_DriverSamplingTraits> SamplingBinding;
        Tarsil_II_DriverSampling* sampling = &document->getSampling();
        UIIUserInput* increment = inputs.value(QStringLiteral("SweepTimeIncrement"));
        UIIUserInput* steps = inputs.value(QStringLiteral("SweepSteps"));
        increment->setBinding(new SamplingBinding(sampling, Tarsil_II_DriverSampling::SamplePeriod));
        steps->setBinding(new SamplingBinding(sampling, Tarsil_II_DriverSampling::SampleCount));

        for (const char* name : { "StartVoltage", "StopVoltage" })
            inputs.value(QString::fromLatin1(name))
                ->connect(this, SLOT(userChangedTarsilIIDAC()), UIIUserInput::Edited);
        // The stream may be null; unlike the other pointers it is not asserted above. The two
        // sampling inputs are handed to it for disabling, while the voltage inputs are left out.
        if (stream) {
            stream->addWidgetToDisable(increment->widget());
            stream->addWidgetToDisable(steps->widget());
        }
        return;
    }

    // The half-hertz step selects the frequency box with one decimal, here up to 20000 Hz.
    createWaveformGroup(inputs, QStringLiteral("Signal generator %1").arg(m_DACNumber), 20000, 0.5, waveformMap(),
                        settings->value(TarsilSignalGeneratorWidgetSettings::ShowGraph).toBool());
    auto* waveform = static_cast<UIWidgetFor<QComboBox>*>(inputs.value(QStringLiteral("Waveform")));
    for (const char* name : { "Frequency", "Amplitude" }) {
        UIIUserInput* target = inputs.value(QString::fromLatin1(name));
        waveform->disableWhen(target, 0);
        waveform->enableWhen(target, 1);
        waveform->enableWhen(target, 2);
    }
    const QStringList names = { QStringLiteral("Waveform"), QStringLiteral("Frequency"), QStringLiteral("Amplitude"),
                                QStringLiteral("Offset") };
    const int ids[] = { Tarsil_II_DriverDAC::WaveformShape, Tarsil_II_DriverDAC::Frequency,
                        Tarsil_II_DriverDAC::Amplitude, Tarsil_II_DriverDAC::Offset };
    for (int i = 0; i < names.size(); ++i) {
        UIIUserInput* input = inputs.value(names[i]);
        input->setBinding(new Binding(dac, ids[i]));
        input->connect(this, SLOT(userChangedTarsilIIDAC()), i == 0 ? UIIUserInput::Changed : UIIUserInput::Edited);
    }
    updatePreview(*dac);
}

// The body runs before the members are destroyed and before QWidget deletes the child inputs, so
// the panel's share of the dispatcher is given up first.
TarsilSignalGeneratorWidget::~TarsilSignalGeneratorWidget()
{
    m_pRequestDispatcher.reset();
}

// Adds the inputs to the register as "Waveform", "Frequency", "Amplitude" and "Offset", the names
// the constructors look up. The caller still has to bind and connect them.
void TarsilSignalGeneratorWidget::createWaveformGroup(Register& inputs, const QString& title, int maximumFrequency,
                                                      double frequencyStep, const QMap<QString, QVariant>& waveforms,
                                                      bool showGraph)
{
    QVBoxLayout* layout = outerLayout(this);
    QGroupBox* group = new QGroupBox(title);
    layout->addWidget(group);
    QFormLayout* form = new QFormLayout(group);

    // Items in key order of the map would sort by text; the order is that of the values.
    auto* waveform = new UIWidgetFor<QComboBox>;
    // Turning the map round gives DC (0), Ramp (1), Sinusoidal (2), where text order would put
    // Sinusoidal second only if it sorted before Ramp. Values must be unique, since a second name
    // with the same value would replace the first.
    QMap<int, QString> byValue;
    for (auto it = waveforms.cbegin(); it != waveforms.cend(); ++it)
        byValue.insert(it.value().toInt(), it.key());
    for (auto it = byValue.cbegin(); it != byValue.cend(); ++it)
        waveform->addItem(it.value(), it.key());
    form->addRow(QStringLiteral("Waveform"), waveform);
    inputs.insert(QStringLiteral("Waveform"), waveform);

    // Comparing a double exactly works because the callers pass the literals 1.0 and 0.5. Both
    // branches register their box under the same name, so later code need not know which was made.
    // The minimum of 1 keeps the period, 1 / frequency, finite.
    if (frequencyStep == 1.0) {
        auto* frequency = new UIWidgetFor<QSpinBox>;
        frequency->setRange(1, maximumFrequency);
        form->addRow(QStringLiteral("Frequency [HZ]"), frequency);
        inputs.insert(QStringLiteral("Frequency"), frequency);
    } else {
        auto* frequency = new UIWidgetFor<QDoubleSpinBox>;
        frequency->setDecimals(1);
        frequency->setRange(1, maximumFrequency);
        frequency->setSingleStep(frequencyStep);
        form->addRow(QStringLiteral("Frequency [HZ]"), frequency);
        inputs.insert(QStringLiteral("Frequency"), frequency);
    }
    auto* amplitude = new UIWidgetFor<QDoubleSpinBox>;
    amplitude->setDecimals(2);
    // Amplitude and offset are limited separately, so their sum can exceed 5 V. With amplitude 5
    // and offset 2 a sine would peak at 7 V; the preview clips it to 5.
    amplitude->setRange(0, 5);
    amplitude->setSingleStep(0.05);
    form->addRow(QStringLiteral("Amplitude [V]"), amplitude);
    inputs.insert(QStringLiteral("Amplitude"), amplitude);
    auto* offset = new UIWidgetFor<QDoubleSpinBox>;
    offset->setDecimals(2);
    offset->setRange(-5, 5);
    offset->setSingleStep(0.05);
    form->addRow(QStringLiteral("Offset [V]"), offset);
    inputs.insert(QStringLiteral("Offset"), offset);

    if (!showGraph)
        return;

    m_pPreviewPlot = new Plot(this);
    layout->addWidget(m_pPreviewPlot->plotWidget(), 1);
    // Squeezed to its own size hint among other panels, the preview would print its value
    // axis's labels (5 ... -5 V) over each other: it keeps room for them, a line and a half
    // apart, and for the time axis below.
    const int line = QFontMetrics(m_pPreviewPlot->plotWidget()->yAxis->tickLabelFont()).height();
    // The larger of the two heights wins. With a text line of 16 pixels the labels ask for 12 * 16
    // = 192; with 12 pixels they ask for 144, and a scaled height of 160 would prevail.
    m_pPreviewPlot->plotWidget()->setMinimumHeight(qMax(TarsilPanelIcons::scaled(this, 160), 12 * line));
    m_pPreviewPlot->reset();
    auto series = boost::make_shared<PlotSeries>();
    series->setName(QStringLiteral("Signal generator"));
    series->setUnit(QStringLiteral("Voltage [V]"));
    // A starting value: plotWaveform() sets the time span anew with each curve. The value range
    // leaves 1 V beyond the ±5 V at which periodic curves are clipped, so a clipped top does not
    // lie on the edge.
    series->setMaxKey(10);
    series->setValueRange(-6, 6);
    m_previewSeriesId = m_pPreviewPlot->addSeries(series, Plot::LeftAxis, 0, Plot::LinearScale, QPen(Qt::red),
                                                  PlotScatterStyle());

    QHBoxLayout* below = new QHBoxLayout;
    // The stretch takes up the free width and pushes the cursor box to the right.
    below->addStretch(10);
    QGroupBox* cursorBox = new QGroupBox;
    QGridLayout* grid = new QGridLayout(cursorBox);
    below->addWidget(cursorBox);
    layout->addLayout(below);
    const QStringList headings = { QStringLiteral("<b>Cursor 1</b>"), QStringLiteral("<b>Cursor 2</b>"),
                                   QStringLiteral("<b>Delta</b>") };
    for (int column = 0; column < headings.size(); ++column) {
        QLabel* heading = new QLabel(headings[column]);
        heading->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Column 0 is kept for the row labels, hence the shift by one.
        grid->addWidget(heading, 0, column + 1);
    }
    // The tracers follow the series by its id, so the series must have been added first. If either
    // tracer is missing, the box keeps its headings but gets no readings.
    UIIUserInput* cursor1 = m_pPreviewPlot->addTracer(1, m_previewSeriesId, true);
    UIIUserInput* cursor2 = m_pPreviewPlot->addTracer(2, m_previewSeriesId, true);
    if (!cursor1 || !cursor2)
        return;
    cursor1->setEnabled(true);
    cursor2->setEnabled(true);
    grid->addWidget(new QLabel(QStringLiteral("<b>X</b>")), 1, 0);
    grid->addWidget(new PlotTracerReading(cursor1, 0), 1, 1);
    grid->addWidget(new PlotTracerReading(cursor2, 0), 1, 2);
    // Given both cursors, a reading fills the Delta column. The last argument is 0 in the X row
    // and 1 in the row of the series.
    grid->addWidget(new PlotTracerReading(cursor1, cursor2, 0), 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(series->name())), 2, 0);
    grid->addWidget(new PlotTracerReading(cursor1, 1), 2, 1);
    grid->addWidget(new PlotTracerReading(cursor2, 1), 2, 2);
    grid->addWidget(new PlotTracerReading(cursor1, cursor2, 1), 2, 3);
}

// Registers "SweepTimeIncrement", "SweepSteps", "StartVoltage" and "StopVoltage" for the
// constructor to look up.
void TarsilSignalGeneratorWidget::createSweepGroup(const QString& title, Register& inputs)
{
    QVBoxLayout* layout = outerLayout(this);
    QGroupBox* group = new QGroupBox(title);
    layout->addWidget(group);
    QFormLayout* form = new QFormLayout(group);

    auto* increment = new UIWidgetFor<QComboBox>;
    // The position in this list determines the stored sample period code, index + 3: "100 us" is
    // 3, "1 ms" is 6 and "2 s" is 16. Inserting or reordering entries shifts the codes, and the
    // loop bound of 14 must match the length.
    const char* periods[] = { "100 us", "200 us", "500 us", "1 ms", "2 ms", "5 ms", "10 ms",
                              "20 ms",  "50 ms",  "100 ms", "200 ms", "500 ms", "1 s", "2 s" };
    for (int i = 0; i < 14; ++i)
        increment->addItem(QString::fromLatin1(periods[i]), i + 3);
    form->addRow(QStringLiteral("Step time increment"), increment);
    inputs.insert(QStringLiteral("SweepTimeIncrement"), increment);

    auto* steps = new UIWidgetFor<QSpinBox>;
    steps->setRange(10, 5001);
    form->addRow(QStringLiteral("Number of steps"), steps);
    inputs.insert(QStringLiteral("SweepSteps"), steps);

    // The register key is built from the same word as the label: "Start" gives "StartVoltage".
    // Rewording it would break the lookup in the constructor.
    for (const char* name : { "Start", "Stop" }) {
        auto* voltage = new UIWidgetFor<QDoubleSpinBox>;
        voltage->setRange(-4.5, 4.5);
        voltage->setSingleStep(0.01);
        form->addRow(QStringLiteral("%1 voltage [V]").arg(QString::fromLatin1(name)), voltage);
        inputs.insert(QStringLiteral("%1Voltage").arg(QString::fromLatin1(name)), voltage);
    }
}

void TarsilSignalGeneratorWidget::showError(const QString& title, const QString& text)
{
    QVBoxLayout* layout = outerLayout(this);
    QGroupBox* group = new QGroupBox(title);
    layout->addWidget(group);
    QVBoxLayout* inner = new QVBoxLayout(group);
    inner->addWidget(new QLabel(text));
}

// Sends the whole DAC block even when one value was edited. The document is null in a Tarsil II
// panel, which the guard covers once assertions are compiled out.
void TarsilSignalGeneratorWidget::userChangedTarsilIDAC()
{
    Q_ASSERT_X(m_pTarsilIDocument, "TarsilSignalGeneratorWidget", "m_pTarsilIDocument");
    if (!m_pTarsilIDocument)
        return;
    sendCommand<Tarsil_I_DriverCommRequest>(m_pRequestDispatcher.get(), 0x24,
                                            m_pTarsilIDocument->getDAC().toRawData());
    updatePreview(m_pTarsilIDocument->getDAC());
}

void TarsilSignalGeneratorWidget::userChangedTarsilIIDAC()
{
    Q_ASSERT_X(m_pTarsilIIDocument, "TarsilSignalGeneratorWidget", "m_pTarsilIIDocument");
    if (!m_pTarsilIIDocument)
        return;
    // The DAC object and the command code are chosen by the same number, 0x25 for DAC 1 and 0x26
    // for DAC 2, and must stay paired.
    const Tarsil_II_DriverDAC& dac = m_DACNumber == 2 ? m_pTarsilIIDocument->getDAC2() : m_pTarsilIIDocument->getDAC1();
    sendCommand<Tarsil_II_DriverCommRequest>(m_pRequestDispatcher.get(), m_DACNumber == 2 ? 0x26 : 0x25,
                                             dac.toRawData());
    updatePreview(dac);
}

void TarsilSignalGeneratorWidget::updatePreview(const Tarsil_I_DriverDAC& dac)
{
    plotWaveform(dac.value(Tarsil_I_DriverDAC::WaveformShape).toInt(),
                 dac.value(Tarsil_I_DriverDAC::Frequency).toDouble(),
                 dac.value(Tarsil_I_DriverDAC::Amplitude).toDouble(), dac.value(Tarsil_I_DriverDAC::Offset).toDouble());
}

void TarsilSignalGeneratorWidget::updatePreview(const Tarsil_II_DriverDAC& dac)
{
    const int shape = dac.value(Tarsil_II_DriverDAC::WaveformShape).toInt();
    // Expresses the sweep as one ramp period. From -2 V to 3 V in 4 s gives frequency 0.25,
    // amplitude 5 and offset -2, so a ramp is at 2 * 5 * 0.25 - 2 = 0.5 V halfway. A falling sweep
    // gets a negative amplitude. A duration of zero gives frequency 0, which is drawn as a flat
    // line at the start voltage.
    if (shape == Tarsil_II_DriverDAC::ShapeSweep && m_pTarsilIIDocument) {
        const double start = dac.value(Tarsil_II_DriverDAC::SweepStart).toDouble();
        const double stop = dac.value(Tarsil_II_DriverDAC::SweepStop).toDouble();
        const double duration = m_pTarsilIIDocument->getSampling().measurementDuration();
        plotWaveform(shape, duration > 0 ? 1.0 / duration : 0.0, stop - start, start);
        return;
    }
    plotWaveform(shape, dac.value(Tarsil_II_DriverDAC::Frequency).toDouble(),
                 dac.value(Tarsil_II_DriverDAC::Amplitude).toDouble(), dac.value(Tarsil_II_DriverDAC::Offset).toDouble());
}

// Computes the curve from its parameters alone; nothing is read back from the instrument. Panels
// without a preview leave at the first test, so the slots can call this unconditionally.
void TarsilSignalGeneratorWidget::plotWaveform(int shape, double frequency, double amplitude, double offset)
{
    if (!m_pPreviewPlot)
        return;
    boost::shared_ptr<PlotSeries> series = m_pPreviewPlot->series(m_previewSeriesId);
    if (!series)
        return;
    series->clear();

    // DC, an unknown shape or a frequency of zero gives a flat line at the offset, 101 points one
    // second apart. Testing the frequency here also protects the divisions below.
    const bool periodic = (shape == 1 || shape == 2 || shape == 3) && frequency > 0;
    double spacing = 1.0;
    int last = 100;
    if (periodic) {
        const double period = 1.0 / frequency;
        last = 1000;
        // Picks the first time window of 1 ms, 10 ms, 100 ms, 1 s or 10 s that is longer than the
        // period, divided into 1000 steps. At 50 Hz the period is 0.02 s, so the window is 0.1 s
        // and shows five periods. At 20000 Hz it is 1 ms with 20 periods of 50 steps. From 10 s
        // upwards the window is exactly one period.
        if (period < 0.001)
            spacing = 0.001 / 1000;
        else if (period < 0.01)
            spacing = 0.01 / 1000;
        else if (period < 0.1)
            spacing = 0.1 / 1000;
        else if (period < 1)
            spacing = 1.0 / 1000;
        else if (period < 10)
            spacing = 10.0 / 1000;
        else
            spacing = period / 1000;
    }

    QVector<Sample> samples;
    samples.reserve(last + 1);
    // The end is included, so the last point lies on the right edge of the window; that is why one
    // more than last is reserved.
    for (int i = 0; i <= last; ++i) {
        const double t = i * spacing;
        double value = offset;
        // A sine swings around the offset, whereas a ramp starts at the offset and rises by the
        // amplitude within a period. At 50 Hz, amplitude 2 and offset 1, a quarter period is 0.005
        // s: the sine is at 3 V and the ramp at 0.005 * 2 * 50 + 1 = 1.5 V.
        if (periodic && shape == 2)
            value = qBound(-5.0, std::sin(t * 2 * 3.14159265359 * frequency) * amplitude + offset, 5.0);
        else if (periodic)
            value = qBound(-5.0, std::fmod(t, 1.0 / frequency) * amplitude * frequency + offset, 5.0);
        samples << Sample(t, value);
    }
    // Matches the time of the last sample, for example 1000 * 0.0001 = 0.1 s at 50 Hz.
    series->setMaxKey(last * spacing);
    series->setSamples(samples);
    m_pPreviewPlot->updatePlotData();
    m_pPreviewPlot->replot();
}

// Reacts to the platform's standard refresh key, and only when there is a preview whose axes can
// be rescaled.
void TarsilSignalGeneratorWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Refresh) && m_pPreviewPlot)
        m_pPreviewPlot->rescaleAxes();
}
