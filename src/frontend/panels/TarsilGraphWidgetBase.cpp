/*
 * Builds a graph panel over a data stream and takes it through its runs. The constructor only
 * stores its arguments; createLayout makes the widgets and the series and then registers the panel
 * with the stream, so it has to run before a measurement is started. A start goes through a
 * preparation to the stream, whose state changes come back to stateChanged, which redraws, loops
 * or ends the run. The button picture, the software-loop flag, the preparing flag and the start
 * number together tell what the panel is doing. When the instrument is lost, the panel leaves the
 * stream and keeps its samples for export.
 */
#include "frontend/panels/TarsilGraphWidgetBase.h"

#include "frontend/TarsilRequestDispatcherBase.h"
#include "frontend/TarsilRunPreparation.h"
#include "frontend/panels/RestartEvent.h"
#include "frontend/panels/TarsilPanelIcons.h"
#include "frontend/panels/TarsilRunHold.h"

#include "plot/Plot.h"
#include "plot/PlotLinearisePostProcessor.h"
#include "plot/PlotScaleOffsetStaticPostProcessor.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracerReading.h"
#include "plot/TarsilCalculationAdaptor.h"
#include "plot/TarsilFilterPostProcessor.h"
#include "settings/VariantConversion.h"
#include "ui/UIDialogs.h"
#include "ui/UIPropertyBinding.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

#include <cmath>

namespace {

const char* const PictureProperty = "picture";
const char* const SeriesIdProperty = "SeriesID";
const int ButtonIconSize = 32;

// Counter channels wrap at 16 bits; the others do not.
bool unwrapsAt16Bits(int source)
{
    // The whole value is compared, not its single bits: 4 and 8 match, 12 does not.
    return source == 4 || source == 8 || source == 16 || source == 255;
}

} // namespace

TarsilGraphWidgetBase::TarsilGraphWidgetBase(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                             const QVector<TarsilCalculationSettings>& calculations,
                                             const QMap<int, TarsilDataPresentationSettings>& presentations,
                                             boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher,
                                             PlotDataStream* stream)
    : QWidget(parent),
      m_dispatcher(dispatcher),
      m_pStream(stream),
      m_settings(settings),
      m_presentations(presentations),
      m_calculations(calculations),
      m_pStartStopButton(nullptr),
      m_pSavePngButton(nullptr),
      m_pSaveCsvButton(nullptr),
      m_pStatusText(nullptr),
      m_pStatusIcon(nullptr),
      m_pGraphPlot(nullptr),
      m_pVisibilityLayout(nullptr),
      m_softwareLoop(false)
{
    // A new panel means a script was opened: runs may restart by themselves again.
    TarsilRunHold::release(m_pStream);
}

// The stream outlives the panel in the usual case, so the panel has to leave its observer list.
// After streamDestroyed or endWithoutInstrument the pointer is null and there is nothing left to
// leave.
TarsilGraphWidgetBase::~TarsilGraphWidgetBase()
{
    if (m_pStream)
        m_pStream->removeStateObserver(this);
    m_updateTimer.stop();
    m_loopTimer.stop();
    m_adaptors.clear();
}

// Forgetting the pointer is enough: startMeasurement, stopMeasurement and the destructor test it
// before they call the stream.
void TarsilGraphWidgetBase::streamDestroyed(PlotDataStream*)
{
    m_pStream = nullptr;
}

// Without the label the note is dropped, not kept for later, so it has to be set after
// createLayout. An empty note hides the label.
void TarsilGraphWidgetBase::setCalibrationNote(const QString& note, const QString& explanation)
{
    if (!m_pCalibrationNote)
        return;
    m_pCalibrationNote->setText(note);
    m_pCalibrationNote->setToolTip(explanation);
    m_pCalibrationNote->setVisible(!note.isEmpty());
}

QString TarsilGraphWidgetBase::calibrationNote() const
{
    return m_pCalibrationNote ? m_pCalibrationNote->text() : QString();
}

QString TarsilGraphWidgetBase::statusText() const
{
    return m_pStatusText ? m_pStatusText->text() : QString();
}

// A pixmap does not know which picture it was made from, so showStatus keeps the name as a
// property of the label and this reads it back.
QString TarsilGraphWidgetBase::statusPicture() const
{
    return m_pStatusIcon ? m_pStatusIcon->property(PictureProperty).toString() : QString();
}

// More than a read-out: endWithoutInstrument takes ":stop.png" here as the sign that a run was on.
// The property therefore has to change together with the icon, which setStartStopPicture sees to.
QString TarsilGraphWidgetBase::startStopPicture() const
{
    return m_pStartStopButton ? m_pStartStopButton->property(PictureProperty).toString() : QString();
}

// The order of the steps matters. The Start button, the plot and the visibility form have to exist
// before createSeries, which uses all three, and the cursor box comes after it because it reads
// the series ids. The panel registers with the stream last, so that no state change finds widgets
// missing.
void TarsilGraphWidgetBase::createLayout()
{
    QVBoxLayout* panelLayout = new QVBoxLayout(this);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    QGroupBox* graphBox = new QGroupBox(tr("Graph"));
    panelLayout->addWidget(graphBox);
    QVBoxLayout* graphLayout = new QVBoxLayout(graphBox);

    const int iconSize = TarsilPanelIcons::scaled(this, ButtonIconSize);
    auto makeButton = [&](const QString& picture, const QString& toolTip) {
        QPushButton* button = new QPushButton;
        button->setIcon(TarsilPanelIcons::icon(picture));
        button->setProperty(PictureProperty, picture);
        button->setIconSize(QSize(iconSize, iconSize));
        if (!toolTip.isEmpty())
            button->setToolTip(toolTip);
        return button;
    };

    // Status row.
    QHBoxLayout* statusRow = new QHBoxLayout;
    graphLayout->addLayout(statusRow);
    statusRow->addSpacing(TarsilPanelIcons::scaled(this, 50));
    m_pStatusIcon = new QLabel;
    statusRow->addWidget(m_pStatusIcon);
    m_pStatusText = new QLabel;
    statusRow->addWidget(m_pStatusText);
    m_pCalibrationNote = new QLabel;
    m_pCalibrationNote->hide();
    statusRow->addWidget(m_pCalibrationNote);
    showStatus(QStringLiteral(":stopped.png"), tr("Stopped"));
    statusRow->addSpacing(TarsilPanelIcons::scaled(this, 30));
    statusRow->addStretch(1);
    m_pStartStopButton = makeButton(QStringLiteral(":forward.png"), QString());
    // Off until createSeries has found something to measure.
    m_pStartStopButton->setEnabled(false);
    statusRow->addWidget(m_pStartStopButton);
    statusRow->addSpacing(TarsilPanelIcons::scaled(this, 30));
    m_pSaveCsvButton = makeButton(QStringLiteral(":export_dat.png"), tr("Save graph in CSV format."));
    statusRow->addWidget(m_pSaveCsvButton);
    m_pSavePngButton = makeButton(QStringLiteral(":export_png.png"), tr("Save graph to *.png file."));
    statusRow->addWidget(m_pSavePngButton);
    statusRow->addSpacing(TarsilPanelIcons::scaled(this, 50));

    QGroupBox* visibilityBox = nullptr;
    m_pVisibilityLayout = nullptr;
    // The form is made here, ahead of its place in the row, because createSeries fills it with one
    // check box per series.
    if (m_settings.value(TarsilGraphWidgetSettings::ShowVisibilityWidget).toBool()) {
        visibilityBox = new QGroupBox(tr("Visibility"));
        m_pVisibilityLayout = new QFormLayout(visibilityBox);
    }

    m_pGraphPlot = new Plot(graphBox);
    graphLayout->addWidget(m_pGraphPlot->plotWidget(), 1);

    // The palette and the height come after the series: fitPlotHeight measures the axis titles,
    // and these depend on the series that were placed.
    createSeries();
    applyPalette();
    fitPlotHeight();

    // The row of boxes scrolls sideways when the window is narrower than all of them together,
    // instead of widening the window past the screen.
    QScrollArea* rowArea = new QScrollArea;
    rowArea->setFrameShape(QFrame::NoFrame);
    rowArea->setWidgetResizable(true);
    rowArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rowArea->viewport()->setAutoFillBackground(false);
    QWidget* rowWidget = new QWidget;
    rowWidget->setAutoFillBackground(false);
    QHBoxLayout* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    graphLayout->addWidget(rowArea);

    // Acquisition settings.
    const bool showSampling = m_settings.value(TarsilGraphWidgetSettings::ShowSamplingWidget).toBool();
    const bool showRanges = m_settings.value(TarsilGraphWidgetSettings::ShowADCRangeWidget).toBool();
    QGroupBox* settingsBox = new QGroupBox(tr("Settings"));
    QFormLayout* settingsForm = new QFormLayout(settingsBox);
    row->addWidget(settingsBox);
    // Widgets in this list are greyed while a run is on, through setRunLocked, and for good once
    // the instrument is lost.
    m_runLockedWidgets.append(settingsBox);
    if (showSampling) {
        Combo* combo = new Combo;
        fillSamplePeriods(combo);
        combo->connect(this, SLOT(onUserChangedSampling()), UIIUserInput::Edited);
        settingsForm->addRow(tr("Sample period"), combo);
    }
    if (showRanges) {
        const QList<int> ids = adcRangeIds();
        for (int id : ids) {
            Combo* combo = new Combo;
            const QString label = fillAdcRange(combo, id);
            combo->connect(this, SLOT(onUserChangedSampling()), UIIUserInput::Edited);
            settingsForm->addRow(label, combo);
        }
    }
    // The box is hidden rather than left out when it has no rows, so it is in the layout and in
    // the locked list either way.
    settingsBox->setVisible(showSampling || showRanges);

    if (m_settings.value(TarsilGraphWidgetSettings::ShowTriggerWidget).toBool()) {
        QGroupBox* triggerBox = new QGroupBox(tr("Triggering"));
        QFormLayout* triggerForm = new QFormLayout(triggerBox);
        row->addWidget(triggerBox);
        m_runLockedWidgets.append(triggerBox);
        Combo* combo = new Combo;
        fillTriggerSources(combo);
        triggerForm->addRow(tr("Trigger on"), combo);
        addTriggerWidgets(triggerForm, combo);
    }
    if (visibilityBox)
        row->addWidget(visibilityBox);

    addExtraBoxes(row, m_settings, m_runLockedWidgets);

    // This box does not join the locked widgets, so the counters can be cleared during a run as
    // well.
    if (hasCounters() && m_settings.value(TarsilGraphWidgetSettings::ShowClearCounterWidget).toBool()) {
        QGroupBox* countersBox = new QGroupBox(tr("Counters"));
        QVBoxLayout* countersLayout = new QVBoxLayout(countersBox);
        QPushButton* clear = makeButton(QStringLiteral(":zero.png"), tr("Clear counters"));
        countersLayout->addWidget(clear);
        countersLayout->addStretch(1);
        row->addWidget(countersBox);
        QObject::connect(clear, &QPushButton::pressed, this, &TarsilGraphWidgetBase::onClearCounters);
    }

    row->addStretch(10);
    if (m_settings.value(TarsilGraphWidgetSettings::ShowCursorWidget).toBool())
        addCursorBox(row);

    QObject::connect(m_pStartStopButton, &QPushButton::pressed, this,
                     &TarsilGraphWidgetBase::onStartStopMeasureClicked);
    QObject::connect(m_pSaveCsvButton, &QPushButton::pressed, this, &TarsilGraphWidgetBase::onSaveCSV);
    QObject::connect(m_pSavePngButton, &QPushButton::pressed, this, &TarsilGraphWidgetBase::onSavePNG);
    QObject::connect(&m_loopTimer, &QTimer::timeout, this, &TarsilGraphWidgetBase::loopRestart);
    QObject::connect(&m_updateTimer, &QTimer::timeout, this, &TarsilGraphWidgetBase::updatePlot);
    // Ten redraws a second while the timer runs. It is started in startMeasurement, and only if
    // IncrementalUpdate is set.
    m_updateTimer.setInterval(100);

    rowArea->setWidget(rowWidget);
    // The vertical scroll bar is switched off, so the area has to be as high as its boxes. The
    // height of the horizontal bar is added because that bar, when shown, takes its room from the
    // same area and would cut off the lower edge of the boxes.
    rowArea->setMinimumHeight(rowWidget->sizeHint().height() + rowArea->horizontalScrollBar()->sizeHint().height());
    rowArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_pGraphPlot->show();
    if (m_pStream)
        m_pStream->addStateObserver(this);
}

// Needs the series in place: it adds two tracers to each, one per cursor, and a table row for
// their readings. The box is not locked during runs, so the cursors can be used while samples come
// in.
void TarsilGraphWidgetBase::addCursorBox(QHBoxLayout* row)
{
    typedef UIWidgetFor<QCheckBox> CheckBox;
    typedef UIPropertyBinding<TarsilGraphWidgetSettingsTraits> Binding;

    // The check boxes stand above the table of readings, so that the box stays narrow enough
    // to show every column of the table beside the other boxes of the row.
    QGroupBox* cursorBox = new QGroupBox(tr("Cursors"));
    QVBoxLayout* cursorLayout = new QVBoxLayout(cursorBox);
    QHBoxLayout* checks = new QHBoxLayout;
    cursorLayout->addLayout(checks);
    CheckBox* show1 = new CheckBox;
    CheckBox* show2 = new CheckBox;
    for (const auto& check : {qMakePair(tr("Show cursor 1"), show1), qMakePair(tr("Show cursor 2"), show2)}) {
        QLabel* label = new QLabel(check.first);
        label->setBuddy(check.second);
        checks->addWidget(label);
        checks->addWidget(check.second);
        checks->addSpacing(TarsilPanelIcons::scaled(this, 12));
    }
    checks->addStretch(1);
    m_inputRegister.registerInput(QStringLiteral("ShowCursor1"), show1);
    m_inputRegister.registerInput(QStringLiteral("ShowCursor2"), show2);
    show1->setBinding(new Binding(&m_settings, TarsilGraphWidgetSettings::ShowCursor1));
    show2->setBinding(new Binding(&m_settings, TarsilGraphWidgetSettings::ShowCursor2));
    QGroupBox* readings = new QGroupBox;
    readings->setFlat(true);
    QGridLayout* grid = new QGridLayout(readings);
    grid->setContentsMargins(0, 0, 0, 0);
    cursorLayout->addWidget(readings);
    row->addWidget(cursorBox);

    auto heading = [&](const QString& text, int column) {
        QLabel* label = new QLabel(text);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, 0, column);
    };
    heading(tr("<b>Cursor 1</b>"), 1);
    heading(tr("<b>Cursor 2</b>"), 2);
    heading(tr("<b>Delta</b>"), 3);

    int gridRow = 1;
    for (auto it = m_seriesIds.constBegin(); it != m_seriesIds.constEnd(); ++it) {
        UIIUserInput* cursor1 = m_pGraphPlot->addTracer(1, it.value(), false);
        UIIUserInput* cursor2 = m_pGraphPlot->addTracer(2, it.value(), false);
        // A series without both tracers gets no row, and gridRow stays as it is, so the table has
        // no gap.
        if (!cursor1 || !cursor2)
            continue;
        cursor1->setEnabled(show1->isEnabled());
        // Each pass ties one more tracer to the same check box, so a single box switches its
        // cursor on all the series at once.
        show1->enableWhen(cursor1, true);
        show1->disableWhen(cursor1, false);
        cursor2->setEnabled(show2->isEnabled());
        show2->enableWhen(cursor2, true);
        show2->disableWhen(cursor2, false);

        // The position on the x axis is shared by the series, so it is shown once, from the first
        // series that has its tracers. With three such series the table has the headings in row 0,
        // the position in row 1 and the values in rows 2 to 4.
        if (gridRow == 1) {
            grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(m_pGraphPlot->xLabel())), gridRow, 0);
            grid->addWidget(new PlotTracerReading(cursor1, 0), gridRow, 1);
            grid->addWidget(new PlotTracerReading(cursor2, 0), gridRow, 2);
            grid->addWidget(new PlotTracerReading(cursor1, cursor2, 0), gridRow, 3);
            ++gridRow;
        }
        const QString name = m_pGraphPlot->series(it.value())->name();
        // The label is rich text because of the bold tags; unescaped, a "<" in a series name would
        // be read as the start of a tag.
        grid->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(name.toHtmlEscaped())), gridRow, 0);
        grid->addWidget(new PlotTracerReading(cursor1, 1), gridRow, 1);
        grid->addWidget(new PlotTracerReading(cursor2, 1), gridRow, 2);
        grid->addWidget(new PlotTracerReading(cursor1, cursor2, 1), gridRow, 3);
        ++gridRow;
    }
}

// The plot takes the room the panel gets and keeps its axes legible when the window gives
// little: at least about 200 pixels, and enough for the longest value-axis title to be read
// whole beside the axis rect (below which stand the time axis's labels, above it the legend).
void TarsilGraphWidgetBase::fitPlotHeight()
{
    QCustomPlot* plot = m_pGraphPlot->plotWidget();
    int title = 0;
    // The titles of the left and right axes run vertically, so the width of their text is the
    // height they need. With a title of 180 pixels and a line of 16 the plot asks for 180 + 48 +
    // 50 = 278 pixels, which wins over an unscaled 200.
    for (QCPAxis* axis : plot->axisRect()->axes(QCPAxis::atLeft | QCPAxis::atRight)) {
        if (axis->visible() && !axis->label().isEmpty())
            title = qMax(title, QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()));
    }
    const int line = QFontMetrics(plot->xAxis->tickLabelFont()).height();
    plot->setMinimumHeight(qMax(TarsilPanelIcons::scaled(this, 200), title + 3 * line + 50));
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

// A key without settings gets a default entry in the map, which later calls then find. The result
// is a copy, so changing it does not change the panel's settings.
TarsilDataPresentationSettings TarsilGraphWidgetBase::presentationOf(int key)
{
    auto it = m_presentations.find(key);
    if (it == m_presentations.end())
        it = m_presentations.insert(key, TarsilDataPresentationSettings());
    return *it;
}

// Builds all series anew, first the measured ones of the current mode and then the calculated
// ones. The plot and the maps are emptied together because the maps hold ids and stages of the
// series that the reset removes.
void TarsilGraphWidgetBase::createSeries()
{
    m_pGraphPlot->reset();
    m_seriesIds.clear();
    m_adaptors.clear();
    m_chains.clear();
    // One axis map serves the whole rebuild, so measured and calculated series are placed against
    // the same set of axes.
    TarsilDataPresentationSettings::AxisMap axes;
    // Set by measured series only. A panel with nothing but calculations keeps its Start button
    // off, as there would be nothing to calculate from.
    bool anySeries = false;

    auto addToPlot = [&](const boost::shared_ptr<PlotSeries>& series, const TarsilDataPresentationSettings& p,
                         int key) {
        const TarsilDataPresentationSettings::AxisId axis = p.yAxis(axes);
        series->setName(p.label());
        series->setUnit(variantToString(p.value(TarsilDataPresentationSettings::YDescription)));
        return qMakePair(axis, key);
    };

    if (measurementMode() == 0) {
        const int mask = variantToInt(m_settings.value(TarsilGraphWidgetSettings::SampleSources));
        const double duration = runDuration();
        const QList<int> sources = sampleSources();
        for (int flag : sources) {
            // The sources are bit flags: with a mask of 5, sources 1 and 4 get a series and source
            // 2 does not.
            if (!(flag & mask))
                continue;
            const TarsilDataPresentationSettings p = presentationOf(flag);
            anySeries = true;
            boost::shared_ptr<PlotSeries> series(new PlotSeries(m_pStream, flag, unwrapsAt16Bits(flag)));
            const auto placement = addToPlot(series, p, flag);
            series->setMaxKey(duration);
            const double r = p.defaultRange();
            // The default range lies evenly around zero; a range given in the presentation is set
            // in addition, just below.
            series->setDefaultValueRange(-r, r);
            if (p.hasYRange())
                series->setValueRange(p.yMin(), p.yMax());

            QList<boost::shared_ptr<PlotIPostProcessor> > chain;
            // Scale 1, modulus 1 and offset 0 would leave the values as they are, so no stage is
            // added for them. The stages join the chain in a fixed order: scaling, linearising,
            // then the family's own stage or the filter.
            if (!(p.yScaling() == 1.0) || p.yModulus() != 1 || !(p.yOffset() == 0.0))
                chain << boost::make_shared<PlotScaleOffsetStaticPostProcessor>(p.yModulus(), p.yScaling(),
                                                                                p.yOffset(), 1.0);
            if (p.linearise())
                chain << boost::make_shared<PlotLinearisePostProcessor>();
            const boost::shared_ptr<PlotIPostProcessor> familyStage = createPostProcessor(flag);
            // A stage supplied by the family takes the place of the filter chosen in the
            // presentation; the two are not combined.
            if (familyStage) {
                chain << familyStage;
            } else {
                const int filter = p.filter();
                const double fc = p.filterFC();
                const double rate = sampleRate();
                // Sampled data holds no frequencies above half the sample rate, so a corner
                // frequency has to lie below that. At 1000 samples per second a corner of 400 Hz
                // is filtered (1000 > 800), while one of 500 Hz is not (1000 > 1000 fails).
                if (filter != 0 && rate > 2.0 * fc) {
                    if (filter == 1)
                        chain << boost::make_shared<TarsilFilterPostProcessor>(0, fc, rate);
                    else if (filter == 2)
                        chain << boost::make_shared<TarsilFilterPostProcessor>(1, fc, rate);
                }
            }
            for (const auto& stage : qAsConst(chain))
                series->addPostProcessor(stage);
            m_chains.insert(flag, chain);

            const int id = m_pGraphPlot->addSeries(series, Plot::AxisSide(placement.first.first), placement.first.second,
                                               Plot::LinearScale,
                                                   QPen(p.colour()), PlotScatterStyle());
            m_seriesIds.insert(flag, id);
        }
    } else if (measurementMode() == 1) {
        // The stopwatch has exactly one series, with no source mask to pass, and its values get
        // neither linearising nor a filter. Its default range is fixed at -5 to 5.
        const TarsilDataPresentationSettings p = presentationOf(StopwatchKey);
        anySeries = true;
        boost::shared_ptr<PlotSeries> series(new PlotSeries(m_pStream, StopwatchKey, true));
        const auto placement = addToPlot(series, p, StopwatchKey);
        series->setMaxKey(runDuration());
        series->setDefaultValueRange(-5.0, 5.0);
        if (p.hasYRange())
            series->setValueRange(p.yMin(), p.yMax());
        QList<boost::shared_ptr<PlotIPostProcessor> > chain;
        if (!(p.yScaling() == 1.0) || p.yModulus() != 1 || !(p.yOffset() == 0.0))
            chain << boost::make_shared<PlotScaleOffsetStaticPostProcessor>(p.yModulus(), p.yScaling(),
                                                                            p.yOffset(), 1.0);
        for (const auto& stage : qAsConst(chain))
            series->addPostProcessor(stage);
        m_chains.insert(StopwatchKey, chain);
        const int id = m_pGraphPlot->addSeries(series, Plot::AxisSide(placement.first.first), placement.first.second,
                                               Plot::LinearScale,
                                               QPen(p.colour()), PlotScatterStyle());
        m_seriesIds.insert(StopwatchKey, id);
    }

    for (int n = 0; n < m_calculations.size(); ++n) {
        // Calculations take consecutive keys in the order of the list, the third one
        // CalculationKey + 2, so they share the maps with the measured series.
        const int key = CalculationKey + n;
        const TarsilCalculationSettings& calculation = m_calculations.at(n);
        const TarsilDataPresentationSettings& p = calculation.presentation();
        // This series has no stream of its own. The adaptor made below is the stream's client in
        // its place and is given the series to fill, which is why endWithoutInstrument has to
        // detach the adaptors separately.
        boost::shared_ptr<PlotSeries> series(new PlotSeries);
        const auto placement = addToPlot(series, p, key);
        if (p.hasYRange())
            series->setValueRange(p.yMin(), p.yMax());
        const int id = m_pGraphPlot->addSeries(series, Plot::AxisSide(placement.first.first), placement.first.second,
                                               Plot::LinearScale,
                                               QPen(p.colour()), PlotScatterStyle());
        m_seriesIds.insert(key, id);
        // An empty chain, so that each key in m_seriesIds has an entry in m_chains too.
        m_chains.insert(key, QList<boost::shared_ptr<PlotIPostProcessor> >());
        m_adaptors.insert(key, boost::make_shared<TarsilCalculationAdaptor>(m_pStream, series, calculation,
                                                                             samplePeriod()));
    }

    if (m_pVisibilityLayout)
        createVisibilityBoxes();

    m_pGraphPlot->setAntialiasing(m_settings.value(TarsilGraphWidgetSettings::Antialiasing).toBool());
    m_pGraphPlot->rescaleAxes();
    m_pStartStopButton->setEnabled(anySeries);
}

void TarsilGraphWidgetBase::createVisibilityBoxes()
{
    Q_ASSERT_X(m_pVisibilityLayout, "TarsilGraphWidgetBase::createVisibilityBoxes", "m_pVisibilityLayout");
    if (!m_pVisibilityLayout || m_pVisibilityLayout->rowCount() > 0)
        return;
    for (auto it = m_seriesIds.constBegin(); it != m_seriesIds.constEnd(); ++it) {
        QCheckBox* box = new QCheckBox;
        // The box carries the id of its series, so one slot can serve all the boxes.
        box->setProperty(SeriesIdProperty, it.value());
        box->setChecked(true);
        m_visibilityBoxes.append(box);
        m_pVisibilityLayout->addRow(m_pGraphPlot->series(it.value())->name(), box);
        QObject::connect(box, &QCheckBox::toggled, this, &TarsilGraphWidgetBase::onVisibilityChanged);
    }
}

// Applies the state of all boxes instead of looking for the one that changed, and redraws once at
// the end. The argument is therefore not needed.
void TarsilGraphWidgetBase::onVisibilityChanged(bool)
{
    for (QCheckBox* box : qAsConst(m_visibilityBoxes))
        m_pGraphPlot->setGraphVisible(box->property(SeriesIdProperty).toInt(), box->isChecked());
    m_pGraphPlot->replot();
}

// Icon, picture name and text change together here, so statusPicture and statusText agree with
// what is shown. The two labels have to exist, which createLayout ensures before its first call.
void TarsilGraphWidgetBase::showStatus(const QString& picture, const QString& text)
{
    const int size = TarsilPanelIcons::scaled(this, ButtonIconSize);
    m_pStatusIcon->setPixmap(TarsilPanelIcons::pixmap(picture, size));
    m_pStatusIcon->setProperty(PictureProperty, picture);
    m_pStatusText->setText(text);
}

void TarsilGraphWidgetBase::setStartStopPicture(const QString& picture)
{
    m_pStartStopButton->setIcon(TarsilPanelIcons::icon(picture));
    m_pStartStopButton->setProperty(PictureProperty, picture);
    m_pStartStopButton->setToolTip(picture == QLatin1String(":stop.png") ? tr("Stop the measurement")
                                                                          : tr("Start a measurement"));
}

// Exporting and the locked settings are off during a run and come back together. Unlocking enables
// every widget in the list, so endWithoutInstrument has to disable them again afterwards.
void TarsilGraphWidgetBase::setRunLocked(bool locked)
{
    m_pSaveCsvButton->setEnabled(!locked);
    m_pSavePngButton->setEnabled(!locked);
    for (QWidget* widget : qAsConst(m_runLockedWidgets))
        widget->setEnabled(!locked);
}

// Serves two callers. From the button or a restart the stream is idle, and this begins a run. From
// stateChanged, when the stream waits for data, it only brings the panel into its running look:
// the test for an idle stream keeps it from starting a second run, so the panel also follows runs
// begun elsewhere.
void TarsilGraphWidgetBase::startMeasurement()
{
    if (m_instrumentGone)
        return;
    m_pGraphPlot->clear();
    m_recordingExported = false;
    reserveForRun();
    // The adaptors are kept from run to run, so each is reset before new samples reach it.
    for (const auto& adaptor : qAsConst(m_adaptors))
        adaptor->reset();
    setStartStopPicture(QStringLiteral(":stop.png"));
    setRunLocked(true);
    if (m_settings.value(TarsilGraphWidgetSettings::IncrementalUpdate).toBool())
        m_updateTimer.start();
    showStatus(QStringLiteral(":waiting.png"), tr("Waiting for trigger"));
    // The panel repeats the run itself only if looping is asked for and the device does not loop
    // on its own. stateChanged reads the flag when the stream goes idle, and stopMeasurement
    // clears it.
    TarsilLoopSettings* loop = loopSettings();
    if (loop && loop->value(TarsilLoopSettings::Loop).toBool() && !useDeviceLoop())
        m_softwareLoop = true;
    if (m_pStream && m_pStream->state() == PlotDataStream::Idle && !m_preparing) {
        // While the run waits for its preparation (the calibration read again), the status says
        // so; the trigger is waited for once the run has begun. A Stop, the instrument going
        // away or the panel's end meanwhile means that no run starts.
        const QString preparing = TarsilRunPreparation::status(m_dispatcher.get());
        if (!preparing.isEmpty())
            showStatus(QStringLiteral(":waiting.png"), preparing);
        // Blocks a second preparation while this one is pending, and makes the button act as Stop
        // in the meantime.
        m_preparing = true;
        // The number tells a pending start whether it still counts. If this start takes 5 and the
        // user stops, the number becomes 6, and a new start makes it 7. When the first preparation
        // then reports, 5 no longer matches, and it returns without touching the flag of the newer
        // start.
        const int start = ++m_startNumber;
        TarsilRunPreparation::prepare(m_dispatcher.get(), this, [this, start, preparing] {
            if (start != m_startNumber)
                return;
            // Cleared before the checks below: a start given up there would otherwise leave the
            // flag set, and the next press of the button would stop instead of start.
            m_preparing = false;
            // Someone else may have begun a run meanwhile: the panel follows that one.
            if (m_instrumentGone || !m_pStream || m_pStream->state() != PlotDataStream::Idle)
                return;
            if (!preparing.isEmpty())
                showStatus(QStringLiteral(":waiting.png"), tr("Waiting for trigger"));
            startAcquisition();
            m_pStream->start(1);
        });
    }
}

// A run of known length: room for all of its samples from the start, so that no series
// grows by copying during the run. Only address space is taken ahead (memory comes as the
// samples do), and no more than for a run of 2^24 samples per series.
void TarsilGraphWidgetBase::reserveForRun()
{
    if (measurementMode() != 0)
        return;
    // The extra one counts the sample at the start: 10 s at 100 samples per second make 1000 steps
    // and 1001 samples. The limit is tested on the double, before the conversion, since a value
    // too large for an int must not be converted. A negative or undefined result reserves nothing.
    const double expected = std::ceil(runDuration() * sampleRate()) + 1.0;
    const int count = expected >= double(1 << 24) ? (1 << 24) : (expected > 0.0 ? int(expected) : 0);
    for (auto it = m_seriesIds.constBegin(); it != m_seriesIds.constEnd(); ++it)
        m_pGraphPlot->series(it.value())->reserve(count);
}

// Also reached from stateChanged when a run ends by itself, so the stream may be idle already and
// is then left alone. The loop flag is cleared before the stream is stopped, because stateChanged
// reads it on the Idle that follows and would otherwise wait for a restart.
void TarsilGraphWidgetBase::stopMeasurement()
{
    // A start that waits for its preparation does not begin a run any more.
    m_preparing = false;
    ++m_startNumber;
    setRunLocked(false);
    m_softwareLoop = false;
    m_loopTimer.stop();
    setStartStopPicture(QStringLiteral(":forward.png"));
    showStatus(QStringLiteral(":stopped.png"), tr("Stopped"));
    m_updateTimer.stop();
    if (m_pStream && m_pStream->state() != PlotDataStream::Idle)
        m_pStream->stop();
}

// Pending samples count as well as committed ones, so data that was received but not yet taken
// over is not overlooked. One sample in any series is enough.
bool TarsilGraphWidgetBase::hasRecording() const
{
    for (int id : m_pGraphPlot->seriesIds()) {
        const boost::shared_ptr<PlotSeries> series = m_pGraphPlot->series(id);
        if (series && series->committedCount() + series->pendingCount() > 0)
            return true;
    }
    return false;
}

// Turns the panel into a holder of its recording and returns whether a run was cut short. That is
// worked out first, because the steps below change both the button picture and the preparing flag
// it depends on.
bool TarsilGraphWidgetBase::endWithoutInstrument(InstrumentLoss loss)
{
    // A start that still waits for its preparation has begun no run.
    const bool wasRunning = startStopPicture() == QLatin1String(":stop.png") && !m_preparing;
    // Stopping the loop timer does not take back a RestartEvent that was already posted;
    // customEvent drops it because of this flag. The flag also bars startMeasurement and
    // updateTimeSpan.
    m_instrumentGone = true;
    m_loss = loss;
    m_preparing = false;
    ++m_startNumber;
    m_softwareLoop = false;
    m_loopTimer.stop();
    m_updateTimer.stop();
    // Comes before the series leave the stream, so that the last samples received are still drawn.
    finalDrawing();
    // Off the stream: the runs of the next instrument are no part of this recording.
    if (PlotDataStream* stream = m_pStream) {
        stream->removeStateObserver(this);
        for (int id : m_pGraphPlot->seriesIds()) {
            const boost::shared_ptr<PlotSeries> series = m_pGraphPlot->series(id);
            // Calculated series were made without a stream and are skipped here; their adaptors
            // are taken off in the next loop.
            if (series && series->stream()) {
                stream->removeClient(series.get());
                series->detachStream();
            }
        }
        for (const auto& adaptor : qAsConst(m_adaptors)) {
            stream->removeClient(adaptor.get());
            adaptor->detachStream();
        }
    }
    m_pStream = nullptr;
    // Gives the CSV and PNG buttons back to the user. The loop after it switches the settings off
    // again, while the cursor box, which is not in that list, stays usable on the kept recording.
    setRunLocked(false);
    for (QWidget* widget : qAsConst(m_runLockedWidgets)) {
        widget->setEnabled(false);
        // The settings go on showing those of the recording: what the next instrument puts
        // into the same Document is none of its business.
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if (auto* input = dynamic_cast<UIIUserInput*>(child))
                input->setBinding(nullptr);
        }
    }
    setStartStopPicture(QStringLiteral(":forward.png"));
    m_pStartStopButton->setEnabled(false);
    // Has to follow setStartStopPicture, which puts its own tool tip on the button.
    m_pStartStopButton->setToolTip(tr("No instrument is connected"));
    // Nothing was unplugged after a communication error: the instrument is still there.
    if (loss == Unplugged)
        showStatus(QStringLiteral(":stopped.png"), wasRunning ? tr("Instrument disconnected during the run")
                                                              : tr("Instrument disconnected"));
    else
        showStatus(QStringLiteral(":stopped.png"), wasRunning ? tr("Communication error during the run")
                                                              : tr("Communication error"));
    return wasRunning;
}

// The call is made after each successful save, not just the first. The connection ends when the
// context object is destroyed.
void TarsilGraphWidgetBase::whenSaved(QObject* context, const std::function<void()>& call)
{
    connect(this, &TarsilGraphWidgetBase::recordingSaved, context, call);
}

// The panel counts as busy in three cases: a software loop, even while it waits between runs with
// the stream idle; a start that waits for its preparation; and a stream that is active, whoever
// started it. In each of them the press means Stop.
void TarsilGraphWidgetBase::onStartStopMeasureClicked()
{
    // The user's Stop holds the automatic restarts (number panels, software loops) before the
    // stream goes idle; the user's Start lets them go again.
    if (m_softwareLoop || m_preparing || (m_pStream && m_pStream->state() != PlotDataStream::Idle)) {
        TarsilRunHold::hold(m_pStream);
        stopMeasurement();
    } else {
        TarsilRunHold::release(m_pStream);
        startMeasurement();
    }
}

// Brings the plot up to date when a run, a loop pass or the connection ends. With
// IncrementalUpdate off the update timer does not run, so the samples are drawn here rather than
// during the run.
void TarsilGraphWidgetBase::finalDrawing()
{
    m_pGraphPlot->updateIncremental();
    m_pGraphPlot->updatePlotData();
}

void TarsilGraphWidgetBase::stateChanged(int state)
{
    switch (state) {
    case PlotDataStream::Running:
        showStatus(QStringLiteral(":running.png"), tr("Running"));
        // Emptied a second time, after startMeasurement, so that nothing shown while waiting for
        // the trigger becomes part of the recording.
        m_pGraphPlot->clear();
        m_recordingExported = false;
        break;
    case PlotDataStream::WaitingForData:
        startMeasurement();
        break;
    case PlotDataStream::Idle:
        finalDrawing();
        // Between two runs of a software loop stopMeasurement is not called: the button still says
        // Stop and the settings remain locked during the wait.
        if (m_softwareLoop && !TarsilRunHold::isHeld(m_pStream)) {
            TarsilLoopSettings* loop = loopSettings();
            const double wait = loop ? variantToDouble(loop->value(TarsilLoopSettings::WaitTime)) : 0.0;
            // The wait is given in seconds and cut to whole milliseconds: 1.5 becomes 1500 and
            // 0.0004 becomes 0. Only values that fit an int are converted; with 0 the timer fires
            // as soon as the event loop is reached.
            const double ms = std::trunc(wait * 1000.0);
            m_loopTimer.setSingleShot(true);
            m_loopTimer.start(ms > 0.0 && ms < 2147483647.0 ? int(ms) : 0);
            showStatus(QStringLiteral(":waiting.png"), tr("Waiting for loop restart"));
        } else {
            stopMeasurement();
        }
        break;
    case PlotDataStream::LoopEnded:
        finalDrawing();
        // The stream goes on by itself here, so the next pass needs no call of start, and the
        // button and the locks stay as they are.
        startAcquisition();
        break;
    default:
        break;
    }
}

void TarsilGraphWidgetBase::loopRestart()
{
    // Posted rather than called, so that the hold and the loss of the instrument are checked in
    // customEvent at the moment the run would begin.
    QCoreApplication::postEvent(this, new RestartEvent);
}

void TarsilGraphWidgetBase::customEvent(QEvent* event)
{
    if (event->type() != QEvent::Type(RestartEvent::Type) || m_instrumentGone)
        return;
    if (TarsilRunHold::isHeld(m_pStream)) {
        // A loop whose wait was running when the user stopped: it ends here, without touching
        // a run that someone else may have started meanwhile.
        if (!m_pStream || m_pStream->state() == PlotDataStream::Idle)
            stopMeasurement();
        return;
    }
    startMeasurement();
}

// Stops the stream directly, without stopMeasurement: the panel's own state is put right by
// stateChanged when the stream reports Idle.
void TarsilGraphWidgetBase::onUserChangedSampling()
{
    if (m_pStream && m_pStream->state() != PlotDataStream::Idle)
        m_pStream->stop();
    updateTimeSpan();
}

void TarsilGraphWidgetBase::updateTimeSpan()
{
    // A recording kept from an instrument that went away keeps its span and its samples,
    // whatever the next instrument puts into the Document.
    if (!m_pGraphPlot || m_instrumentGone)
        return;
    // Samples taken with the old settings are cleared, because the time axis is rescaled to the
    // new duration.
    const double duration = runDuration();
    for (auto it = m_seriesIds.constBegin(); it != m_seriesIds.constEnd(); ++it) {
        m_pGraphPlot->clear();
        m_pGraphPlot->series(it.value())->setMaxKey(duration);
    }
    m_pGraphPlot->rescaleAxes();
}

void TarsilGraphWidgetBase::updatePlot()
{
    m_pGraphPlot->updateIncremental();
}

void TarsilGraphWidgetBase::onClearCounters()
{
    clearCounters();
}

// The refresh key, F5 on many desktops, resets the axes. Other keys that arrive here are accepted
// too and so do not travel on to the parent widget.
void TarsilGraphWidgetBase::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Refresh))
        m_pGraphPlot->rescaleAxes();
    event->accept();
}

void TarsilGraphWidgetBase::onSaveCSV()
{
    QString name = UIDialogs::current().getSaveFileName(this, tr("Save to CSV"), QString(),
                                                        QStringLiteral("*.csv;;*.dat"));
    // An empty name means that the dialog was cancelled, which is no error and gives no message.
    if (name.isEmpty())
        return;
    // The ending is compared in lower case: "Run.CSV" keeps its name, while "run.txt" becomes
    // "run.txt.csv". Both endings are written by the same saveCsv.
    const QString lower = name.toLower();
    if (!lower.endsWith(QLatin1String(".dat")) && !lower.endsWith(QLatin1String(".csv")))
        name += QStringLiteral(".csv");
    if (m_pGraphPlot->saveCsv(QFileInfo(name))) {
        // Set only after the file was written, and before the signal, so that a receiver asking
        // recordingExported gets the new answer.
        m_recordingExported = true;
        emit recordingSaved();
    } else
        UIDialogs::critical(this, tr("Save error"), tr("Unable to save CSV file to %1").arg(name));
}

void TarsilGraphWidgetBase::onSavePNG()
{
    QString name = UIDialogs::current().getSaveFileName(this, tr("Save to PNG"), QString(), QStringLiteral("*.png"));
    if (name.isEmpty())
        return;
    // As for CSV, "plot.PNG" is kept and "plot" becomes "plot.png".
    if (!name.toLower().endsWith(QLatin1String(".png")))
        name += QStringLiteral(".png");
    if (m_pGraphPlot->savePng(QFileInfo(name))) {
        // A picture counts as an export just as the CSV does; either one marks the recording as
        // saved.
        m_recordingExported = true;
        emit recordingSaved();
    } else
        UIDialogs::critical(this, tr("Save error"), tr("Unable to save PNG file to %1").arg(name));
}

void TarsilGraphWidgetBase::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyPalette();
}

// The plot is drawn in the colours of the desktop's palette: its background is the base colour
// of input fields, axes, ticks and labels the text colour.
void TarsilGraphWidgetBase::applyPalette()
{
    // A palette change can reach the widget before createLayout has made the plot; createLayout
    // applies the palette itself later on.
    if (!m_pGraphPlot)
        return;
    QCustomPlot* plot = m_pGraphPlot->plotWidget();
    const QPalette pal = palette();
    const QColor text = pal.color(QPalette::Text);
    plot->setBackground(pal.brush(QPalette::Base));
    // QCustomPlot keeps its own pens and colours and does not follow the widget's palette, so each
    // axis is set by hand. Hidden axes are included and have the right colours if they are shown
    // later.
    const QList<QCPAxis*> axes = plot->axisRect()->axes();
    for (QCPAxis* axis : axes) {
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
    }
    QColor fill = pal.color(QPalette::Base);
    // An alpha of 200 out of 255 leaves the legend slightly transparent, so curves behind it can
    // still be made out.
    fill.setAlpha(200);
    plot->legend->setBrush(fill);
    plot->legend->setTextColor(text);
    plot->legend->setBorderPen(QPen(pal.color(QPalette::Mid)));
    // A queued replot waits for the event loop, so several palette changes in a row lead to one
    // drawing instead of one each.
    plot->replot(QCustomPlot::rpQueuedReplot);
}
