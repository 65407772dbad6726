// The graph panel of a Trio supply: sample periods, the three input ranges, the single trigger
// source, the interpreter's configuration before each run and the run length. A Trio run is
// never repeated.
#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

class Tarsil_QuorinTrio_Document;
class Tarsil_QuorinTrio_RequestDispatcher;
class Tarsil_QuorinTrio_StreamInterpreter;

class Tarsil_QuorinTrio_GraphWidget : public TarsilGraphWidgetBase
{
    Q_OBJECT

public:
    Tarsil_QuorinTrio_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                  const QVector<TarsilCalculationSettings>& calculations,
                                  const QMap<int, TarsilDataPresentationSettings>& presentations,
                                  Tarsil_QuorinTrio_Document* document,
                                  boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                  PlotDataStream* stream,
                                  boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter);
    ~Tarsil_QuorinTrio_GraphWidget() override;

    // The loop settings of every Trio graph panel: looping always off, wait time 5 s.
    static TarsilLoopSettings& sharedLoopSettings();

protected:
    void fillSamplePeriods(Combo* combo) override;
    QString fillAdcRange(Combo* combo, int rangeId) override;
    void fillTriggerSources(Combo* combo) override;
    void addTriggerWidgets(QFormLayout* layout, Combo* triggerSource) override;
    void addExtraBoxes(QHBoxLayout* row, const TarsilGraphWidgetSettings& settings,
                       QList<QWidget*>& runLocked) override;
    bool useDeviceLoop() override;
    void startAcquisition() override;
    void clearCounters() override;
    TarsilLoopSettings* loopSettings() override;
    double runDuration() override;
    double samplePeriod() override;
    double sampleRate() override;
    QList<int> sampleSources() override;
    int measurementMode() override;
    QList<int> adcRangeIds() override;
    bool hasCounters() override;
    boost::shared_ptr<PlotIPostProcessor> createPostProcessor(int source) override;

private:
    Tarsil_QuorinTrio_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> m_interpreter;
};
