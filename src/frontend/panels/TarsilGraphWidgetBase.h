// The graph panel of every streaming family: a status row with start/stop and export buttons,
// the plot of a run, and a row of optional boxes below it (acquisition settings, triggering,
// series visibility, family boxes, counters, cursors). It starts, stops and repeats runs on the
// shared data stream and follows the stream's run state, whoever started the run.
//
// A family panel derives from it, fills in the hooks below and calls createLayout as the last
// step of its own constructor, once the members its hooks use exist.
#pragma once

#include "frontend/panels/TarsilGraphWidgetSettings.h"
#include "frontend/panels/TarsilIRecordingPanel.h"

#include "plot/PlotDataStream.h"
#include "plot/PlotIPostProcessor.h"
#include "settings/TarsilCalculationSettings.h"
#include "settings/TarsilDataPresentationSettings.h"
#include "settings/TarsilLoopSettings.h"
#include "ui/UIUserInputRegister.h"
#include "ui/UIWidgetFor.h"

#include <QComboBox>
#include <QList>
#include <QMap>
#include <QTimer>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class Plot;
class QCheckBox;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class TarsilCalculationAdaptor;
class TarsilRequestDispatcherBase;

class TarsilGraphWidgetBase : public QWidget, public PlotDataStream::IStateObserver, public TarsilIRecordingPanel
{
    Q_OBJECT

public:
    typedef UIWidgetFor<QComboBox> Combo;
    // Series keys besides the sample-source flags.
    enum { StopwatchKey = 255, CalculationKey = 1000 };

    TarsilGraphWidgetBase(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                          const QVector<TarsilCalculationSettings>& calculations,
                          const QMap<int, TarsilDataPresentationSettings>& presentations,
                          boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream);
    ~TarsilGraphWidgetBase() override;

    // PlotDataStream::IStateObserver
    void stateChanged(int state) override;
    void streamDestroyed(PlotDataStream* stream) override;

    // What the panel shows and holds, for the main widget and for tests.
    Plot* plot() const { return m_pGraphPlot; }
    // Series key (source flag, 255, 1000 + n) to the plot's series id.
    const QMap<int, int>& seriesIds() const { return m_seriesIds; }
    // The processing stages given to the series of key, in order.
    QList<boost::shared_ptr<PlotIPostProcessor> > processingChain(int key) const { return m_chains.value(key); }
    boost::shared_ptr<TarsilCalculationAdaptor> adaptor(int key) const { return m_adaptors.value(key); }
    QString statusText() const;
    // A word beside the status that stays whatever the status says (a calibration that could
    // not be read), with its explanation as tool tip; empty hides it.
    void setCalibrationNote(const QString& note, const QString& explanation = QString());
    QString calibrationNote() const;
    // Resource name of the status picture and of the start/stop button's icon.
    QString statusPicture() const;
    QString startStopPicture() const;
    QPushButton* startStopButton() const { return m_pStartStopButton; }
    QPushButton* saveCsvButton() const { return m_pSaveCsvButton; }
    QPushButton* savePngButton() const { return m_pSavePngButton; }
    const QList<QWidget*>& runLockedWidgets() const { return m_runLockedWidgets; }
    const QList<QCheckBox*>& visibilityBoxes() const { return m_visibilityBoxes; }
    const UIUserInputRegister& inputRegister() const { return m_inputRegister; }
    const TarsilGraphWidgetSettings& settings() const { return m_settings; }
    bool isSoftwareLoopArmed() const { return m_softwareLoop; }
    const QTimer& loopTimer() const { return m_loopTimer; }
    const QTimer& updateTimer() const { return m_updateTimer; }

    // The start and stop paths (also reached through the start/stop button). A start from
    // idle first has the instrument's run preparation run (TarsilRunPreparation) and begins
    // the run once it is done, unless a Stop came meanwhile.
    void reserveForRun();
    void startMeasurement();
    void stopMeasurement();
    // A start waits for the run preparation.
    bool isPreparing() const { return m_preparing; }

    // TarsilIRecordingPanel
    // Whether the panel holds samples of a run (to look at and export).
    bool hasRecording() const override;
    // The instrument is gone: a run going on has ended without its end, and no other starts.
    // The panel keeps what it recorded on screen and for export, leaves the data stream with its
    // series (the stream will serve the next instrument's panels), offers neither start nor
    // settings, and says in its status how the instrument went ("Instrument disconnected", or
    // "Communication error", "... during the run"). True when a run was going on.
    bool endWithoutInstrument(InstrumentLoss loss) override;
    bool isWithoutInstrument() const override { return m_instrumentGone; }
    InstrumentLoss instrumentLoss() const override { return m_loss; }
    // The recording the panel holds has been saved, as CSV or PNG, since its run began.
    bool recordingExported() const override { return m_recordingExported; }
    void whenSaved(QObject* context, const std::function<void()>& call) override;

signals:
    // The recording was saved (CSV or PNG).
    void recordingSaved();

protected:
    // Builds the whole panel; the family constructor calls it last.
    void createLayout();
    // Gives every series the current run duration as its maximum key and rescales the axes.
    void updateTimeSpan();

    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher() const { return m_dispatcher; }
    PlotDataStream* stream() const { return m_pStream; }

    void customEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The family's hooks.
    // Adds the sample-period choices (item data = the family's property value) and binds the combo.
    virtual void fillSamplePeriods(Combo* combo) = 0;
    // Fills and binds the combo of input range rangeId; returns the row label.
    virtual QString fillAdcRange(Combo* combo, int rangeId) = 0;
    virtual void fillTriggerSources(Combo* combo) = 0;
    // Further rows of the "Triggering" box, or nothing.
    virtual void addTriggerWidgets(QFormLayout* layout, Combo* triggerSource) = 0;
    // Family boxes for the settings row; boxes to lock during a run go into runLocked.
    virtual void addExtraBoxes(QHBoxLayout* row, const TarsilGraphWidgetSettings& settings,
                               QList<QWidget*>& runLocked) = 0;
    // Asked only when looping is on: true when the instrument repeats the run by itself.
    virtual bool useDeviceLoop() = 0;
    // Brings the interpreter up to date before a run or an instrument-side pass.
    virtual void startAcquisition() = 0;
    virtual void clearCounters() = 0;
    // The panel's repeat setting; lives as long as the panel.
    virtual TarsilLoopSettings* loopSettings() = 0;
    // Seconds of one run; seconds between two samples; samples per second.
    virtual double runDuration() = 0;
    virtual double samplePeriod() = 0;
    virtual double sampleRate() = 0;
    // The channel flags the family delivers, in series order.
    virtual QList<int> sampleSources() = 0;
    // 0 sampling, 1 stopwatch.
    virtual int measurementMode() = 0;
    virtual QList<int> adcRangeIds() = 0;
    virtual bool hasCounters() = 0;
    // A family processing stage for the series of source, or an empty pointer.
    virtual boost::shared_ptr<PlotIPostProcessor> createPostProcessor(int source) = 0;

private slots:
    void updatePlot();
    void onStartStopMeasureClicked();
    void onSavePNG();
    void onSaveCSV();
    void onUserChangedSampling();
    void onVisibilityChanged(bool checked);
    void onClearCounters();
    void loopRestart();

private:
    void createSeries();
    void createVisibilityBoxes();
    void addCursorBox(QHBoxLayout* row);
    void showStatus(const QString& picture, const QString& text);
    void setStartStopPicture(const QString& picture);
    void setRunLocked(bool locked);
    void finalDrawing();
    void applyPalette();
    void fitPlotHeight();
    TarsilDataPresentationSettings presentationOf(int key);

    boost::shared_ptr<TarsilRequestDispatcherBase> m_dispatcher;
    PlotDataStream* m_pStream;
    UIUserInputRegister m_inputRegister;
    TarsilGraphWidgetSettings m_settings;
    QMap<int, TarsilDataPresentationSettings> m_presentations;
    QVector<TarsilCalculationSettings> m_calculations;
    QPushButton* m_pStartStopButton;
    QPushButton* m_pSavePngButton;
    QPushButton* m_pSaveCsvButton;
    QLabel* m_pStatusText;
    QLabel* m_pStatusIcon;
    QLabel* m_pCalibrationNote = nullptr;
    Plot* m_pGraphPlot;
    QFormLayout* m_pVisibilityLayout;
    QList<QCheckBox*> m_visibilityBoxes;
    QList<QWidget*> m_runLockedWidgets;
    QMap<int, int> m_seriesIds;
    QMap<int, boost::shared_ptr<TarsilCalculationAdaptor> > m_adaptors;
    QMap<int, QList<boost::shared_ptr<PlotIPostProcessor> > > m_chains;
    QTimer m_updateTimer;
    QTimer m_loopTimer;
    bool m_softwareLoop;
    // endWithoutInstrument ran: the panel only shows and exports what it holds.
    bool m_instrumentGone = false;
    InstrumentLoss m_loss = Unplugged;
    // A start waits for the instrument's run preparation; the number of the latest start, so
    // that a start that a Stop overtook begins no run once its preparation is done.
    bool m_preparing = false;
    int m_startNumber = 0;
    bool m_recordingExported = false;
};

// Declares every family hook of TarsilGraphWidgetBase in a family's panel.
#define TARSIL_GRAPH_WIDGET_HOOKS                                                                       \
    void fillSamplePeriods(Combo* combo) override;                                                      \
    QString fillAdcRange(Combo* combo, int rangeId) override;                                           \
    void fillTriggerSources(Combo* combo) override;                                                     \
    void addTriggerWidgets(QFormLayout* layout, Combo* triggerSource) override;                         \
    void addExtraBoxes(QHBoxLayout* row, const TarsilGraphWidgetSettings& settings,                     \
                       QList<QWidget*>& runLocked) override;                                            \
    bool useDeviceLoop() override;                                                                      \
    void startAcquisition() override;                                                                   \
    void clearCounters() override;                                                                      \
    TarsilLoopSettings* loopSettings() override;                                                        \
    double runDuration() override;                                                                      \
    double samplePeriod() override;                                                                     \
    double sampleRate() override;                                                                       \
    QList<int> sampleSources() override;                                                                \
    int measurementMode() override;                                                                     \
    QList<int> adcRangeIds() override;                                                                  \
    bool hasCounters() override;                                                                        \
    boost::shared_ptr<PlotIPostProcessor> createPostProcessor(int source) override;
