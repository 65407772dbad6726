// The number panel of a Trio supply: configures the stream interpreter before every
// run; the supply has no counters.
#pragma once

#include "frontend/panels/TarsilNumberWidgetBase.h"

// Forward declarations are enough here, as the header holds only pointers to these classes; the
// source file includes the full definitions.
class Tarsil_QuorinTrio_Document;
class Tarsil_QuorinTrio_RequestDispatcher;
class Tarsil_QuorinTrio_StreamInterpreter;

class Tarsil_QuorinTrio_NumberWidget : public TarsilNumberWidgetBase
{
    Q_OBJECT

public:
    Tarsil_QuorinTrio_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                                   const QMap<int, TarsilDataPresentationSettings>& presentations,
                                   Tarsil_QuorinTrio_Document* document,
                                   boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                   PlotDataStream* stream,
                                   boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter);
    ~Tarsil_QuorinTrio_NumberWidget() override;

protected:
    void clearCounters() override;
    // Has to run before packets of the run are decoded, since the interpreter scales them with
    // what it was last given.
    void startAcquisition() override;

private:
    // Not owned and not deleted here; may be null.
    Tarsil_QuorinTrio_Document* m_pDocument;
    // Shared ownership; the destructor gives up this panel's share before the base class is
    // destroyed.
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> m_interpreter;
};
