// The number panel of a Tarsil I: configures the stream interpreter before every run and resets
// the counters on request.
#pragma once

#include "frontend/panels/TarsilNumberWidgetBase.h"

class Tarsil_I_Document;
class Tarsil_I_RequestDispatcher;
class Tarsil_I_StreamInterpreter;

class Tarsil_I_NumberWidget : public TarsilNumberWidgetBase
{
    Q_OBJECT

public:
    Tarsil_I_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                          const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_I_Document* document,
                          boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher, PlotDataStream* stream,
                          boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter);
    ~Tarsil_I_NumberWidget() override;

protected:
    void clearCounters() override;
    void startAcquisition() override;

private:
    Tarsil_I_Document* m_pDocument;
    boost::shared_ptr<Tarsil_I_StreamInterpreter> m_interpreter;
};
