/*
 * Draws a board's picture with live voltages on it and, where the overlay defines a graph, records
 * readings into a plot. The interpreter calls newResult() for each reading, which refreshes the
 * texts and the battery button and then feeds the recorder. The recorder moves from Idle to
 * Recording, directly or through Armed when a supply change has to start it, and returns to Idle
 * on the full count, a press of the button or the loss of the instrument. Plot, buttons and status
 * label exist only if the overlay asks for them, so their pointers are tested before use.
 */
#include "frontend/mod/Tarsil_Mod_Schematic.h"

#include "frontend/panels/TarsilPanelIcons.h"

#include "frontend/mod/Tarsil_Mod_Dialogs.h"
#include "frontend/mod/Tarsil_Mod_GraphicsView.h"
#include "frontend/mod/Tarsil_Mod_RequestDispatcher.h"
#include "frontend/mod/Tarsil_Mod_Resource.h"

#include "plot/Plot.h"
#include "plot/PlotSeries.h"
#include "plot/PlotTracerReading.h"
#include "ui/UIIUserInput.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

namespace {

// Each toggle button carries its state in a dynamic property; the handlers read that and not the
// button's text.
const char* const PowerOnProperty = "PowerOn";
const char* const RecordOnProperty = "RecordOn";

// Stacking order in the scene: boxes cover the wire ends, and texts lie on the boxes.
enum ZValue { PictureZ = 1, WireZ = 2, BoxZ = 3, TextZ = 4 };

QString turnBatteryText(bool on)
{
    return on ? QStringLiteral("Turn battery off") : QStringLiteral("Turn battery on");
}

QGraphicsTextItem* addText(QGraphicsScene* scene, const QPointF& position)
{
    QGraphicsTextItem* text = new QGraphicsTextItem;
    QFont font = text->font();
    font.setPointSize(14);
    text->setFont(font);
    text->setDefaultTextColor(Qt::black);
    text->setZValue(TextZ);
    text->setPos(position);
    // The scene takes ownership here, so the pointers kept in the text maps must not be deleted.
    scene->addItem(text);
    return text;
}

} // namespace

// Builds the picture, the controls and the plot from the resource, sends the board its initial
// supply state and registers for readings last. Dispatcher and interpreter may both be null; the
// panel then shows the board but sends and receives nothing.
Tarsil_Mod_Schematic::Tarsil_Mod_Schematic(
    QWidget* parent, Tarsil_Mod_Document* document,
    const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher, PlotDataStream* stream,
    const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter,
    const Tarsil_Mod_Resource& resource, double timeStep)
    : QWidget(parent),
      m_pInterpreter(interpreter),
      m_pDispatcher(dispatcher),
      m_pView(nullptr),
      m_pScene(nullptr),
      m_pPlot(nullptr),
      m_pSupplyButton(nullptr),
      m_pRecordButton(nullptr),
      m_pCsvButton(nullptr),
      m_pPngButton(nullptr),
      m_pStatusLabel(nullptr),
      m_recordState(Idle),
      m_recordStartMode(Recording),
      m_triggerSupplyOn(false),
      m_recordTime(0.0),
      m_timeStep(timeStep),
      m_graphSampleCount(0),
      m_recordedCount(0),
      m_lastSupplyOn(false)
{
    Q_UNUSED(document);
    Q_UNUSED(stream);
    const QPixmap picture = resource.pixmap();

    QVBoxLayout* layout = new QVBoxLayout(this);
    m_pScene = new QGraphicsScene(this);
    m_pView = new Tarsil_Mod_GraphicsView(m_pScene, this);
    m_pView->setMinimumHeight(200);
    layout->addWidget(m_pView, 1);
    QHBoxLayout* buttonRow = new QHBoxLayout;
    layout->addLayout(buttonRow, 0);

    if (resource.hasGraph()) {
        QHBoxLayout* graphRow = new QHBoxLayout;
        layout->addLayout(graphRow, 2);
        // Leaves height for the plot: on a screen 1080 pixels high the picture gets at most 270.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            m_pView->setMaximumHeight(screen->size().height() / 4);
        m_graphSampleCount = resource.graphSampleCount();
        m_pPlot = new Plot(this);
        graphRow->addWidget(m_pPlot->plotWidget(), 1);
        m_pPlot->setXLabel(QStringLiteral("Time [s]"));
        const QPen pens[] = {QPen(QColor(Qt::red)), QPen(QColor(Qt::blue)),
                             QPen(QColor(Qt::green)), QPen(QColor(Qt::darkGray))};
        int pen = 0;
        for (const Tarsil_Mod_Resource::Series& entry : resource.series()) {
            const auto series = boost::make_shared<PlotSeries>();
            series->setName(entry.caption);
            series->setUnit(QStringLiteral("Voltage [V]"));
            // The axis covers the full recording: 100 readings at 0.2 s give 20 s.
            series->setMaxKey(m_graphSampleCount * m_timeStep);
            series->setDefaultValueRange(-1.0, 6.0);
            series->setValueRange(-1.0, 6.0);
            // Left axis 0, linear scale, no markers.
            const int id = m_pPlot->addSeries(series, {}, 0, {}, pens[pen % 4], PlotScatterStyle());
            ++pen;
            // Maps the channel to the plot's series id; recordReading() finds the curve for a
            // voltage through it.
            m_probeSeries.insert(entry.channel, id);
        }
        // Must follow the loop and the axis label, since the box makes its rows from m_probeSeries
        // and the plot's x label.
        buildCursorBox(graphRow);
    }

    // Fixing the rectangle to the picture keeps wires or boxes that reach past its edge from
    // changing the scale of the fit.
    m_sceneRect = QRectF(picture.rect());
    m_pScene->setSceneRect(m_sceneRect);
    m_pView->setSceneRect(m_sceneRect);
    m_pScene->addPixmap(picture)->setZValue(PictureZ);

    QPen positivePen(QBrush(Qt::red), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    QPen negativePen(QBrush(Qt::black), 2, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    for (const Tarsil_Mod_Resource::Probe& probe : resource.probes()) {
        // Starts at 1 because each line joins a point to the one before it; a path with fewer than
        // two points draws nothing.
        for (int i = 1; i < probe.positivePath.size(); ++i)
            m_pScene->addLine(QLineF(probe.positivePath[i - 1], probe.positivePath[i]), positivePen)
                ->setZValue(WireZ);
        for (int i = 1; i < probe.negativePath.size(); ++i)
            m_pScene->addLine(QLineF(probe.negativePath[i - 1], probe.negativePath[i]), negativePen)
                ->setZValue(WireZ);
        // A box of 90 by 30 centred on the marker: for (100,60) it spans x 55 to 145 and y 45 to
        // 75, and the text starts at x 60.
        const QRectF box(probe.marker.x() - 45, probe.marker.y() - 15, 90, 30);
        m_pScene->addRect(box, QPen(QBrush(Qt::green), 2), QBrush(QColor(Qt::green).lighter(150)))
            ->setZValue(BoxZ);
        QFont font;
        font.setPointSize(14);
        // The font size must match the one in addText(), because this height places the text
        // vertically: a height of 22 puts its top 14 above the marker.
        const int h = QFontMetrics(font).height();
        QGraphicsTextItem* text =
            addText(m_pScene, QPointF(probe.marker.x() - 40, probe.marker.y() - (h / 2 + 3)));
        m_probeTexts.insert(probe.channel, text);
    }
    for (const Tarsil_Mod_Resource::Item& item : resource.items())
        m_itemTexts.insert(item.itemId, addText(m_pScene, item.topLeft));
    m_pScene->update();

    const int supplyMode = resource.supplyMode();
    if (supplyMode == Tarsil_Mod_Resource::SupplyToggled) {
        m_pSupplyButton = new QPushButton(turnBatteryText(false), this);
        // Starts as "off", in step with the supply command sent below.
        m_pSupplyButton->setProperty(PowerOnProperty, false);
        buttonRow->addWidget(m_pSupplyButton);
    }
    if (m_pDispatcher) {
        // A toggled supply is switched off here just like a fixed "off", so the board begins in
        // the state the button shows.
        m_pDispatcher->send(supplyMode == Tarsil_Mod_Resource::SupplyOn
                                ? Tarsil_Mod_RequestDispatcher::SupplyOn
                                : Tarsil_Mod_RequestDispatcher::SupplyOff,
                            QByteArray(), nullptr);
    }

    if (resource.hasGraph()) {
        buttonRow->addSpacing(50);
        m_pCsvButton = new QPushButton(this);
        m_pCsvButton->setIcon(TarsilPanelIcons::icon(QStringLiteral(":export_dat.png")));
        m_pCsvButton->setIconSize(QSize(32, 32));
        m_pCsvButton->setToolTip(QStringLiteral("Save graph in CSV format."));
        buttonRow->addWidget(m_pCsvButton);
        m_pPngButton = new QPushButton(this);
        m_pPngButton->setIcon(TarsilPanelIcons::icon(QStringLiteral(":export_png.png")));
        m_pPngButton->setIconSize(QSize(32, 32));
        m_pPngButton->setToolTip(QStringLiteral("Save graph to *.png file."));
        buttonRow->addWidget(m_pPngButton);
        buttonRow->addSpacing(50);
        m_pRecordButton = new QPushButton(QStringLiteral("Start recording"), this);
        m_pRecordButton->setProperty(RecordOnProperty, false);
        buttonRow->addWidget(m_pRecordButton);
        m_pStatusLabel = new QLabel(this);
        buttonRow->addWidget(m_pStatusLabel);
        // Decides what a press of the record button leads to: waiting for a supply change, or
        // recording from the next reading.
        m_recordStartMode = resource.startOnSupplyChange() ? Armed : Recording;
    }
    buttonRow->addStretch(1);

    // Without a dispatcher the buttons are shown but left unconnected.
    if (m_pDispatcher) {
        if (m_pSupplyButton)
            connect(m_pSupplyButton, &QPushButton::pressed, this, &Tarsil_Mod_Schematic::onPowerToggle);
        if (m_pRecordButton)
            connect(m_pRecordButton, &QPushButton::pressed, this, &Tarsil_Mod_Schematic::onRecordToggle);
        if (m_pCsvButton)
            connect(m_pCsvButton, &QPushButton::pressed, this, &Tarsil_Mod_Schematic::onSaveCSV);
        if (m_pPngButton)
            connect(m_pPngButton, &QPushButton::pressed, this, &Tarsil_Mod_Schematic::onSavePNG);
    }
    if (m_pInterpreter)
        m_pInterpreter->addResultObserver(this);
}

Tarsil_Mod_Schematic::~Tarsil_Mod_Schematic()
{
    if (m_pInterpreter)
        m_pInterpreter->removeResultObserver(this);
}

// Gives each curve two tracers and a row with both values and their difference. Two curves make a
// time row, two value rows and a stretching row 4 below them.
void Tarsil_Mod_Schematic::buildCursorBox(QBoxLayout* graphRow)
{
    QGroupBox* box = new QGroupBox(QStringLiteral("Cursors"), this);
    QGridLayout* grid = new QGridLayout(box);
    const QStringList headers = {QStringLiteral("<b>Cursor 1</b>"), QStringLiteral("<b>Cursor 2</b>"),
                                 QStringLiteral("<b>Delta</b>")};
    for (int column = 1; column <= 3; ++column)
        grid->addWidget(new QLabel(headers[column - 1], box), 0, column, Qt::AlignRight);
    auto addReadings = [grid](int row, QWidget* label, PlotTracerReading* a, PlotTracerReading* b,
                              PlotTracerReading* delta) {
        grid->addWidget(label, row, 0);
        int column = 1;
        for (PlotTracerReading* reading : {a, b, delta}) {
            reading->setMaximumWidth(50);
            grid->addWidget(reading, row, column++);
        }
    };
    int row = 1;
    for (auto it = m_probeSeries.constBegin(); it != m_probeSeries.constEnd(); ++it) {
        UIIUserInput* cursor1 = m_pPlot->addTracer(1, it.value(), false);
        UIIUserInput* cursor2 = m_pPlot->addTracer(2, it.value(), false);
        cursor1->setEnabled(true);
        cursor2->setEnabled(true);
        // The time row appears once, taken from the first curve's tracers; index 0 of a reading is
        // the x value and index 1 the voltage.
        if (row == 1) {
            addReadings(row++, new QLabel(QStringLiteral("<b>%1</b>").arg(m_pPlot->xLabel()), box),
                        new PlotTracerReading(cursor1, 0), new PlotTracerReading(cursor2, 0),
                        new PlotTracerReading(cursor1, cursor2, 0));
        }
        addReadings(row++, new QLabel(QStringLiteral("<b>%1</b>").arg(cursor1->text()), box),
                    new PlotTracerReading(cursor1, 1), new PlotTracerReading(cursor2, 1),
                    new PlotTracerReading(cursor1, cursor2, 1));
    }
    grid->setRowStretch(row, 1);
    graphRow->addWidget(box, 0);
}

double Tarsil_Mod_Schematic::hundredths(double volts)
{
    // Used for the read-out and the recorded sample alike, so the curve holds the value shown:
    // 3.14159 becomes 314 and then 3.14.
    return qRound(volts * 100.0) / 100.0;
}

QString Tarsil_Mod_Schematic::readoutText(double volts)
{
    // Two decimals are kept even when they are zero: 3.1 reads "3.10 V".
    return QStringLiteral("%1 V").arg(hundredths(volts), 0, 'f', 2);
}

QString Tarsil_Mod_Schematic::probeText(int channel) const
{
    // A channel without a probe on this board yields a null pointer and thus an empty string.
    const QGraphicsTextItem* text = m_probeTexts.value(channel);
    return text ? text->toPlainText() : QString();
}

QString Tarsil_Mod_Schematic::itemText(int itemId) const
{
    const QGraphicsTextItem* text = m_itemTexts.value(itemId);
    return text ? text->toPlainText() : QString();
}

// Updates the display first and the recorder afterwards. Channels without a probe on the picture
// are passed over, and a probe missing from the reading keeps its last text.
void Tarsil_Mod_Schematic::newResult(const QMap<int, double>& reading, bool supplyOn)
{
    for (auto it = reading.constBegin(); it != reading.constEnd(); ++it) {
        if (QGraphicsTextItem* text = m_probeTexts.value(it.key()))
            text->setPlainText(readoutText(it.value()));
    }
    // Item 0 is the overlay's "Bat".
    if (QGraphicsTextItem* battery = m_itemTexts.value(0))
        battery->setPlainText(supplyOn ? QStringLiteral("On") : QStringLiteral("Off"));
    // The reported supply state overrides what onPowerToggle() set in advance, so the button
    // returns to the real state if the command had no effect.
    if (m_pSupplyButton) {
        m_pSupplyButton->setProperty(PowerOnProperty, supplyOn);
        m_pSupplyButton->setText(turnBatteryText(supplyOn));
    }
    m_pScene->update();
    m_lastSupplyOn = supplyOn;

    // Armed with the battery off, the trigger state is on. The first reading with the supply on
    // starts the recording.
    if (m_recordState == Armed && supplyOn == m_triggerSupplyOn) {
        m_recordState = Recording;
        if (m_pStatusLabel)
            m_pStatusLabel->clear();
        // The reading before the switch becomes the sample at time 0, so the curve shows the level
        // before the change. m_lastReading must therefore not be updated earlier in this method.
        recordReading(m_lastReading);
    }
    // Tested anew, since the reading just added may already have filled a recording of one sample.
    // Otherwise the triggering reading follows one time step later.
    if (m_recordState == Recording)
        recordReading(reading);
    m_lastReading = reading;
}

void Tarsil_Mod_Schematic::recordReading(const QMap<int, double>& reading)
{
    if (!m_pPlot || m_recordState != Recording)
        return;
    // A file saved before this reading no longer holds the whole recording.
    m_recordingExported = false;
    // Channels without a curve are skipped, and all samples of one reading share the same time.
    for (auto it = reading.constBegin(); it != reading.constEnd(); ++it) {
        if (!m_probeSeries.contains(it.key()))
            continue;
        Sample sample;
        sample.x = m_recordTime;
        sample.y = hundredths(it.value());
        m_pPlot->series(m_probeSeries.value(it.key()))->addSample(sample);
    }
    // Time advances by reading, not by clock: at 0.2 s the samples lie at 0, 0.2, 0.4 and so on,
    // even if a reading held none of the plotted channels.
    m_recordTime += m_timeStep;
    ++m_recordedCount;
    // With a count of 3 the third reading ends the recording at 0.4 s; a count of 0 ends it after
    // the first.
    if (m_recordedCount >= m_graphSampleCount)
        stopRecording();
    m_pPlot->updatePlotData();
}

// Ends a running or armed recording and keeps the samples in the plot. It also clears the status
// label, so a message meant to stay has to be set afterwards.
void Tarsil_Mod_Schematic::stopRecording()
{
    if (m_pRecordButton) {
        m_pRecordButton->setProperty(RecordOnProperty, false);
        m_pRecordButton->setText(QStringLiteral("Start recording"));
    }
    if (m_pStatusLabel)
        m_pStatusLabel->clear();
    m_recordState = Idle;
}

bool Tarsil_Mod_Schematic::hasRecording() const
{
    if (!m_pPlot)
        return false;
    for (int id : m_pPlot->seriesIds()) {
        const boost::shared_ptr<PlotSeries> series = m_pPlot->series(id);
        // Pending samples count too, so a recording is noticed before the plot has committed its
        // first samples.
        if (series && series->committedCount() + series->pendingCount() > 0)
            return true;
    }
    return false;
}

// Detaches the panel from the instrument for good but leaves the curves and the save buttons
// usable. Returns whether a recording was cut short; one that was only armed does not count.
bool Tarsil_Mod_Schematic::endWithoutInstrument(InstrumentLoss loss)
{
    // Read before stopRecording() sets the state to Idle.
    const bool wasRecording = m_recordState == Recording;
    m_instrumentGone = true;
    m_loss = loss;
    // No reading of the next instrument joins this recording, and nothing goes out to it.
    if (m_pInterpreter)
        m_pInterpreter->removeResultObserver(this);
    m_pInterpreter.reset();
    m_pDispatcher.reset();
    stopRecording();
    if (m_pSupplyButton)
        m_pSupplyButton->setEnabled(false);
    if (m_pRecordButton) {
        m_pRecordButton->setEnabled(false);
        m_pRecordButton->setToolTip(QStringLiteral("No instrument is connected"));
    }
    // Brings samples added since the last update into the plot, so the curve shows everything
    // recorded.
    if (m_pPlot)
        m_pPlot->updatePlotData();
    if (m_pStatusLabel) {
        // Nothing was unplugged after a communication error: the instrument is still there.
        const QString what = loss == Unplugged ? QStringLiteral("Instrument disconnected")
                                               : QStringLiteral("Communication error");
        m_pStatusLabel->setText(QStringLiteral("<b>%1</b>")
                                    .arg(wasRecording ? what + QStringLiteral(" during the recording") : what));
    }
    return wasRecording;
}

void Tarsil_Mod_Schematic::whenSaved(QObject* context, const std::function<void()>& call)
{
    // Qt drops the connection when the context object or this panel is destroyed, so the call
    // never runs for a deleted context.
    connect(this, &Tarsil_Mod_Schematic::recordingSaved, context, call);
}

void Tarsil_Mod_Schematic::interpreterDestroyed(Tarsil_Mod_StreamInterpreter* interpreter)
{
    Q_UNUSED(interpreter);
    // With the pointer gone the destructor does not try to deregister from an interpreter that is
    // being destroyed.
    m_pInterpreter.reset();
}

void Tarsil_Mod_Schematic::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F5) {
        if (m_pPlot)
            m_pPlot->rescaleAxes();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tarsil_Mod_Schematic::onPowerToggle()
{
    if (!m_pSupplyButton || !m_pDispatcher)
        return;
    // The property holds the present state, so the command sent is its opposite. The button
    // changes at once, and the next reading confirms or corrects it.
    const bool on = m_pSupplyButton->property(PowerOnProperty).toBool();
    m_pSupplyButton->setProperty(PowerOnProperty, !on);
    m_pSupplyButton->setText(turnBatteryText(!on));
    m_pDispatcher->send(on ? Tarsil_Mod_RequestDispatcher::SupplyOff
                           : Tarsil_Mod_RequestDispatcher::SupplyOn,
                        QByteArray(), nullptr);
}

void Tarsil_Mod_Schematic::onRecordToggle()
{
    if (!m_pRecordButton || !m_pPlot || m_instrumentGone)
        return;
    // The property is true while armed as well as while recording, so a second press also cancels
    // the waiting.
    if (m_pRecordButton->property(RecordOnProperty).toBool()) {
        stopRecording();
        return;
    }
    m_pRecordButton->setProperty(RecordOnProperty, true);
    m_pRecordButton->setText(QStringLiteral("Stop recording"));
    // Starting discards the previous curves, saved or not; time and count restart with them.
    m_pPlot->clear();
    m_recordingExported = false;
    m_recordState = m_recordStartMode;
    m_recordedCount = 0;
    m_recordTime = 0.0;
    if (m_recordStartMode == Armed) {
        // Without a battery button the supply state of the last reading decides.
        const bool on = m_pSupplyButton ? m_pSupplyButton->property(PowerOnProperty).toBool()
                                        : m_lastSupplyOn;
        m_pStatusLabel->setText(
            on ? QStringLiteral("<b>Recording armed. Turn the battery off to start the recording!</b>")
               : QStringLiteral("<b>Recording armed. Turn the battery on to start the recording!</b>"));
        // Waits for the opposite of the present state: with the battery on, the first reading that
        // reports it off starts the recording.
        m_triggerSupplyOn = !on;
    } else {
        m_pStatusLabel->clear();
    }
}

void Tarsil_Mod_Schematic::onSaveCSV()
{
    if (!m_pPlot)
        return;
    QString name = Tarsil_Mod_Dialogs::getSaveFileName(this, QStringLiteral("Save to CSV"), QString(),
                                                       QStringLiteral("*.csv;;*.dat"));
    // An empty name means the dialog was cancelled; nothing is saved and no error is shown.
    if (name.isEmpty())
        return;
    const QString lower = name.toLower();
    // The test ignores case and an unknown ending is kept: "run.DAT" stays as it is, "run" becomes
    // "run.csv" and "run.txt" becomes "run.txt.csv".
    if (!lower.endsWith(QLatin1String(".dat")) && !lower.endsWith(QLatin1String(".csv")))
        name += QLatin1String(".csv");
    if (m_pPlot->saveCsv(QFileInfo(name))) {
        // Set before the signal, so that a directly connected receiver already finds the recording
        // marked as exported.
        m_recordingExported = true;
        emit recordingSaved();
    } else {
        Tarsil_Mod_Dialogs::critical(this, QStringLiteral("Save error"),
                                     QStringLiteral("Unable to save CSV file to %1").arg(name));
    }
}

void Tarsil_Mod_Schematic::onSavePNG()
{
    if (!m_pPlot)
        return;
    QString name = Tarsil_Mod_Dialogs::getSaveFileName(this, QStringLiteral("Save to PNG"), QString(),
                                                       QStringLiteral("*.png"));
    if (name.isEmpty())
        return;
    if (!name.toLower().endsWith(QLatin1String(".png")))
        name += QLatin1String(".png");
    if (m_pPlot->savePng(QFileInfo(name))) {
        // A saved picture marks the recording as exported just as a CSV file does.
        m_recordingExported = true;
        emit recordingSaved();
    } else {
        Tarsil_Mod_Dialogs::critical(this, QStringLiteral("Save error"),
                                     QStringLiteral("Unable to save PNG file to %1").arg(name));
    }
}
