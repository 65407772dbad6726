// The number panel of an Alto (or Basso) supply: configures the stream interpreter before every
// run; the supply has no counters.
#pragma once

#include "frontend/panels/TarsilNumberWidgetBase.h"

// Forward declarations are enough here, as the class only holds and passes pointers to these
// types; the calls on them are in the .cpp, which includes the full classes.
class Tarsil_QuorinAlto_Document;
class Tarsil_QuorinAlto_RequestDispatcher;
class Tarsil_QuorinAlto_StreamInterpreter;

class Tarsil_QuorinAlto_NumberWidget : public TarsilNumberWidgetBase
{
    Q_OBJECT

public:
    Tarsil_QuorinAlto_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                                   const QMap<int, TarsilDataPresentationSettings>& presentations,
                                   Tarsil_QuorinAlto_Document* document,
                                   boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                   PlotDataStream* stream,
                                   boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter);
    ~Tarsil_QuorinAlto_NumberWidget() override;

protected:
    // Empty: an Alto run leaves nothing to reset.
    void clearCounters() override;
    void startAcquisition() override;

private:
    // A plain pointer that the widget does not delete; null is allowed and makes startAcquisition
    // do nothing.
    Tarsil_QuorinAlto_Document* m_pDocument;
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> m_interpreter;
};
