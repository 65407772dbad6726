#pragma once

#include "frontend/mod/Tarsil_Mod_StreamInterpreter.h"
#include "frontend/panels/TarsilIRecordingPanel.h"

#include <QMap>
#include <QRectF>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class Plot;
class PlotDataStream;
class QBoxLayout;
class QGraphicsScene;
class QGraphicsTextItem;
class QLabel;
class QPushButton;
class Tarsil_Mod_Document;
class Tarsil_Mod_GraphicsView;
class Tarsil_Mod_RequestDispatcher;
class Tarsil_Mod_Resource;

// The panel of a known extension board: the board picture with a dashed probe wire and a live
// read-out per measured voltage, the battery button where the board lets the user switch its
// supply, and, where the overlay defines one, a recording graph with cursors and CSV/PNG export.
//
// Recording: "Start recording" either starts at once or, on a board that asks for it, arms and
// waits until the supply is switched; the reading before the switch is recorded first, at 0 s.
// Readings are then recorded one time step apart until the overlay's count is reached.
//
// The recording is a recording as a graph panel's (TarsilIRecordingPanel): saved once it was
// exported as CSV or PNG and nothing was recorded since. When the instrument goes away the panel
// may stay with it (endWithoutInstrument): it takes no more readings and sends nothing, its
// battery and recording buttons are off, its status says how the instrument went, and its CSV
// and PNG buttons still save what it holds.
//
// Without a dispatcher (the preview of a board) no command is sent and no button does anything.
class Tarsil_Mod_Schematic : public QWidget,
                             public Tarsil_Mod_StreamInterpreter::IResultObserver,
                             public TarsilIRecordingPanel
{
    Q_OBJECT

public:
    enum RecordState { Idle = 0, Armed = 1, Recording = 2 };

    Tarsil_Mod_Schematic(QWidget* parent, Tarsil_Mod_Document* document,
                         const boost::shared_ptr<Tarsil_Mod_RequestDispatcher>& dispatcher,
                         PlotDataStream* stream,
                         const boost::shared_ptr<Tarsil_Mod_StreamInterpreter>& interpreter,
                         const Tarsil_Mod_Resource& resource, double timeStep);
    ~Tarsil_Mod_Schematic() override;

    void newResult(const QMap<int, double>& reading, bool supplyOn) override;
    void interpreterDestroyed(Tarsil_Mod_StreamInterpreter* interpreter) override;

    // TarsilIRecordingPanel
    bool hasRecording() const override;
    bool recordingExported() const override { return m_recordingExported; }
    // The status says "Instrument disconnected" or "Communication error", with "during the
    // recording" when one was going on.
    bool endWithoutInstrument(InstrumentLoss loss) override;
    bool isWithoutInstrument() const override { return m_instrumentGone; }
    InstrumentLoss instrumentLoss() const override { return m_loss; }
    void whenSaved(QObject* context, const std::function<void()>& call) override;

    // The read-out text of a value: volts to two decimals, halves rounded upwards.
    static QString readoutText(double volts);
    static double hundredths(double volts);

    // For tests and screenshots.
    int recordState() const { return m_recordState; }
    int recordedCount() const { return m_recordedCount; }
    Plot* plot() const { return m_pPlot; }
    QGraphicsScene* scene() const { return m_pScene; }
    Tarsil_Mod_GraphicsView* view() const { return m_pView; }
    QPushButton* supplyButton() const { return m_pSupplyButton; }
    QPushButton* recordButton() const { return m_pRecordButton; }
    QPushButton* csvButton() const { return m_pCsvButton; }
    QPushButton* pngButton() const { return m_pPngButton; }
    QLabel* statusLabel() const { return m_pStatusLabel; }
    QString probeText(int channel) const;
    QString itemText(int itemId) const;
    int seriesId(int channel) const { return m_probeSeries.value(channel, -1); }

signals:
    // The recording was saved (CSV or PNG).
    void recordingSaved();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void onPowerToggle();
    void onRecordToggle();
    void onSaveCSV();
    void onSavePNG();

private:
    void buildCursorBox(QBoxLayout* graphRow);
    void recordReading(const QMap<int, double>& reading);
    void stopRecording();

    boost::shared_ptr<Tarsil_Mod_StreamInterpreter> m_pInterpreter;
    boost::shared_ptr<Tarsil_Mod_RequestDispatcher> m_pDispatcher;
    Tarsil_Mod_GraphicsView* m_pView;
    QGraphicsScene* m_pScene;
    QRectF m_sceneRect;
    Plot* m_pPlot;
    QMap<int, QGraphicsTextItem*> m_probeTexts;
    QMap<int, QGraphicsTextItem*> m_itemTexts;
    QMap<int, int> m_probeSeries;
    QPushButton* m_pSupplyButton;
    QPushButton* m_pRecordButton;
    QPushButton* m_pCsvButton;
    QPushButton* m_pPngButton;
    QLabel* m_pStatusLabel;
    int m_recordState;
    int m_recordStartMode;
    bool m_triggerSupplyOn;
    double m_recordTime;
    double m_timeStep;
    int m_graphSampleCount;
    int m_recordedCount;
    QMap<int, double> m_lastReading;
    // The supply state of the last reading: the trigger of a board that starts its recording
    // on a supply change without offering a battery button.
    bool m_lastSupplyOn;
    // Saved since the last reading recorded; the instrument went away, and how.
    bool m_recordingExported = false;
    bool m_instrumentGone = false;
    InstrumentLoss m_loss = Unplugged;
};
