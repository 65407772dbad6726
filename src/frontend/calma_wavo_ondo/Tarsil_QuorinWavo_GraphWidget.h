// The graph panel of a Wavo supply: it streams output voltage and current at a fixed 0.5 ms, so
// the only sampling choice is the sample count the Document holds. A Wavo run is never
// repeated.
#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

#include "drivers/calma_wavo_ondo/QuorinDriver_Wavo_Sampling.h"

class Tarsil_QuorinWavo_Document;
class Tarsil_QuorinWavo_RequestDispatcher;
class Tarsil_QuorinWavo_StreamInterpreter;

class Tarsil_QuorinWavo_GraphWidget : public TarsilGraphWidgetBase,
                                      public Properties<QuorinDriver_Wavo_SamplingTraits>::IChangeObserver
{
    Q_OBJECT

public:
    Tarsil_QuorinWavo_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                                  const QVector<TarsilCalculationSettings>& calculations,
                                  const QMap<int, TarsilDataPresentationSettings>& presentations,
                                  Tarsil_QuorinWavo_Document* document,
                                  boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,
                                  PlotDataStream* stream,
                                  boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter);
    ~Tarsil_QuorinWavo_GraphWidget() override;

    void onChanged(int id, const QVariant& value) override;
    void onError(int id, const QString& message) override;
    void onDetach(Properties<QuorinDriver_Wavo_SamplingTraits>* source) override;

    // The loop settings of every Wavo graph panel: their defaults, looping off.
    static TarsilLoopSettings& sharedLoopSettings();
    Combo* samplePeriodBox() const { return m_pPeriodBox; }

protected:
    TARSIL_GRAPH_WIDGET_HOOKS

private:
    Tarsil_QuorinWavo_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> m_interpreter;
    Combo* m_pPeriodBox;
};
