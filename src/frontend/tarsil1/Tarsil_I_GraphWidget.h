// The graph panel of a Tarsil I: its sample periods, input range and trigger sources, the
// configuration of the stream interpreter before each run, the counter reset and the run length
// of a sampling or a stopwatch run. The plot's time span follows the Document's Sampling.
#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

#include "drivers/tarsil1/Tarsil_I_DriverSampling.h"

class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;
class Tarsil_I_StreamInterpreter;

class Tarsil_I_GraphWidget : public TarsilGraphWidgetBase,
                             public Properties<Tarsil_I_DriverSamplingTraits>::IChangeObserver
{
    Q_OBJECT

public:
    Tarsil_I_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                         const QVector<TarsilCalculationSettings>& calculations,
                         const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_I_Document* document,
                         boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher, PlotDataStream* stream,
                         boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter);
    ~Tarsil_I_GraphWidget() override;

    void onChanged(int id, const QVariant& value) override;
    void onError(int id, const QString& message) override;
    void onDetach(Properties<Tarsil_I_DriverSamplingTraits>* source) override;

protected:
    TARSIL_GRAPH_WIDGET_HOOKS

private:
    Tarsil_I_Document* m_pDocument;
    boost::shared_ptr<Tarsil_I_StreamInterpreter> m_interpreter;
};
