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
    TARSIL_GRAPH_WIDGET_HOOKS

private:
    Tarsil_QuorinTrio_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> m_interpreter;
};
