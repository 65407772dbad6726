// The number panel: one row of big read-out per selected sample source (label, seven-segment
// mean of the last run, unit) and, when asked, a Clear counters button. It measures all the
// time: it starts a run when it is built and the next one whenever the data stream becomes
// idle. A family panel implements the two hooks and calls startMeasurement last in its
// constructor.
#pragma once

#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include "plot/PlotDataStream.h"
#include "settings/TarsilDataPresentationSettings.h"

#include <QList>
#include <QMap>
#include <QWidget>

#include <boost/shared_ptr.hpp>

class PlotNumberWidget;
class QLabel;
class QPushButton;
class TarsilRequestDispatcherBase;

class TarsilNumberWidgetBase : public QWidget, public PlotDataStream::IStateObserver
{
    Q_OBJECT

public:
    TarsilNumberWidgetBase(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                           const QMap<int, TarsilDataPresentationSettings>& presentations,
                           boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher, PlotDataStream* stream);
    ~TarsilNumberWidgetBase() override;

    // Has the instrument's run preparation run (TarsilRunPreparation), then prepares the family
    // (startAcquisition) and starts the stream with averaging 1, unless the stream is busy or
    // held by then. A call while the preparation runs adds nothing.
    void startMeasurement();
    // A run waits for the run preparation.
    bool isPreparing() const { return m_preparing; }

    void stateChanged(int state) override;
    void streamDestroyed(PlotDataStream* stream) override;

    // The read-outs by sample source, in row order, and the Clear counters button (null when not
    // shown); for tests.
    const QList<QPair<int, PlotNumberWidget*> >& readOuts() const { return m_readOuts; }
    QPushButton* clearCountersButton() const { return m_pClearButton; }

    // A line below the read-outs that stays whatever they show (a calibration that could not be
    // read), with its explanation as tool tip; empty hides it.
    void setCalibrationNote(const QString& note, const QString& explanation = QString());
    QString calibrationNote() const;

    // Rows of the preferred height, and of the least height that keeps them readable.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    virtual void clearCounters() = 0;
    virtual void startAcquisition() = 0;

    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    boost::shared_ptr<TarsilRequestDispatcherBase> dispatcher() const { return m_dispatcher; }
    PlotDataStream* stream() const { return m_pStream; }

private slots:
    void onClearCounters();

private:
    int heightFor(int rowHeight) const;
    void fitTexts();

    PlotDataStream* m_pStream;
    boost::shared_ptr<TarsilRequestDispatcherBase> m_dispatcher;
    TarsilNumberWidgetSettings m_settings;
    QMap<int, TarsilDataPresentationSettings> m_presentations;
    QList<QPair<int, PlotNumberWidget*> > m_readOuts;
    // The name and unit of every row, whose text follows the rows' height.
    QList<QLabel*> m_bigLabels;
    QPushButton* m_pClearButton;
    QLabel* m_pCalibrationNote = nullptr;
    bool m_preparing = false;
};
