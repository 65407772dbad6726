// The number panel of a Tarsil II: configures the stream interpreter before every run and resets
// the counters on request.
#pragma once

#include "frontend/panels/TarsilNumberWidgetBase.h"

class Tarsil_II_Document;
class Tarsil_II_RequestDispatcher;
class Tarsil_II_StreamInterpreter;

class Tarsil_II_NumberWidget : public TarsilNumberWidgetBase
{
    Q_OBJECT

public:
    Tarsil_II_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                           const QMap<int, TarsilDataPresentationSettings>& presentations,
                           Tarsil_II_Document* document, boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                           PlotDataStream* stream, boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter);
    ~Tarsil_II_NumberWidget() override;

protected:
    void clearCounters() override;
    void startAcquisition() override;

private:
    Tarsil_II_Document* m_pDocument;
    boost::shared_ptr<Tarsil_II_StreamInterpreter> m_interpreter;
};
