// The graph panel of an Alto (or Basso) supply: sample periods, input ranges and the single
// trigger source, the interpreter's configuration before each run, the run length, and the
// supply's own loop when the wait time is zero. The sample period is locked while the supply
// sweeps its output, since the sweep sets the pace of the samples.
#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

#include "drivers/alto/QuorinDriver_Alto_Sampling.h"

class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinAlto_RequestDispatcher;
class Tarsil_QuorinAlto_StreamInterpreter;

class Tarsil_QuorinAlto_GraphWidget : public TarsilGraphWidgetBase,
                                      public Properties<QuorinDriver_Alto_SamplingTraits>::IChangeObserver
{
    Q_OBJECT

public:
    Tarsil_QuorinAlto_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                  const QVector<TarsilCalculationSettings>& calculations,
                                  const QMap<int, TarsilDataPresentationSettings>& presentations,
                                  Tarsil_QuorinAlto_Document* document,
                                  boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                  PlotDataStream* stream,
                                  boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter);
    ~Tarsil_QuorinAlto_GraphWidget() override;

    void onChanged(int id, const QVariant& value) override;
    void onError(int id, const QString& message) override;
    void onDetach(Properties<QuorinDriver_Alto_SamplingTraits>* source) override;

    Combo* periodBox() const { return m_pPeriodBox; }

protected:
    TARSIL_GRAPH_WIDGET_HOOKS

private:
    // The period box is usable in normal mode only.
    void applySweepRule(const QVariant& mode);

    Tarsil_QuorinAlto_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> m_interpreter;
    Combo* m_pPeriodBox;
};
