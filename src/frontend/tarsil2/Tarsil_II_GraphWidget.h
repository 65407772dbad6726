// The graph panel of a Tarsil II: sample periods, input ranges, trigger sources with edge and
// level inputs, the low-pass filter box, the counter reset and the choice between the
// instrument's own loop (wait time 0) and the panel's. The time base is locked while either
// signal generator sweeps, since the sweep sets the pace of the samples.
#pragma once

#include "frontend/panels/TarsilGraphWidgetBase.h"

#include "drivers/tarsil2/Tarsil_II_DriverDAC.h"
#include "drivers/tarsil2/Tarsil_II_DriverSampling.h"

class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;
class Tarsil_II_StreamInterpreter;

class Tarsil_II_GraphWidget : public TarsilGraphWidgetBase,
                              public Properties<Tarsil_II_DriverSamplingTraits>::IChangeObserver
{
    Q_OBJECT

public:
    Tarsil_II_GraphWidget(QWidget* parent, const TarsilGraphWidgetSettings& settings,
                          const QVector<TarsilCalculationSettings>& calculations,
                          const QMap<int, TarsilDataPresentationSettings>& presentations,
                          Tarsil_II_Document* document, boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                          PlotDataStream* stream, boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter);
    ~Tarsil_II_GraphWidget() override;

    // Sampling observer.
    void onChanged(int id, const QVariant& value) override;
    void onError(int id, const QString& message) override;
    void onDetach(Properties<Tarsil_II_DriverSamplingTraits>* source) override;

    // The time-base combo (null before the sample periods were filled in).
    Combo* timeBaseBox() const { return m_pTimeBase; }

protected:
    TARSIL_GRAPH_WIDGET_HOOKS

private:
    // The signal generators' observer, a member of its own: the Sampling and DAC observer
    // interfaces have slots of the same names.
    class DacObserver : public Properties<Tarsil_II_DriverDACTraits>::IChangeObserver
    {
    public:
        explicit DacObserver(Tarsil_II_GraphWidget* panel) : m_pPanel(panel) {}
        void onChanged(int id, const QVariant& value) override;
        void onError(int id, const QString& message) override;
        void onDetach(Properties<Tarsil_II_DriverDACTraits>* source) override;

    private:
        Tarsil_II_GraphWidget* m_pPanel;
    };

    void applySweepRule();

    Tarsil_II_Document* m_pDocument;
    boost::shared_ptr<Tarsil_II_StreamInterpreter> m_interpreter;
    Combo* m_pTimeBase;
    DacObserver m_dacObserver;
};
