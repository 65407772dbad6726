// The factory operations of the graph panel settings that build a family's graph panel.
#include "frontend/panels/TarsilGraphWidgetSettings.h"

#include "frontend/alto/Tarsil_QuorinAlto_GraphWidget.h"
#include "frontend/calma_wavo_ondo/Tarsil_QuorinWavo_GraphWidget.h"
#include "frontend/tarsil1/Tarsil_I_GraphWidget.h"
#include "frontend/tarsil2/Tarsil_II_GraphWidget.h"
#include "frontend/trio/Tarsil_QuorinTrio_GraphWidget.h"

// Hands over the settings object itself and, separately, its two containers, calculations before
// presentations. Nothing is remembered here, so every call builds another panel, and the caller
// receives a bare pointer to it.
QWidget* TarsilGraphWidgetSettings::createQuorinWavoWidget(QWidget* parent, Tarsil_QuorinWavo_Document* document,
                                                           boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher> dispatcher,
                                                           PlotDataStream* stream,
                                                           boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter> interpreter)
{
    // A failing new throws instead of returning null, so a null result, which stands for a family
    // without this panel, cannot come from here.
    return new Tarsil_QuorinWavo_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher,
                                           stream, interpreter);
}

// Same path as for Wavo, with the Trio types. The dispatcher and interpreter are shared pointers
// taken by value, so both objects stay alive at least until the panel's constructor has returned.
QWidget* TarsilGraphWidgetSettings::createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                                           boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                                           PlotDataStream* stream,
                                                           boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter)
{
    return new Tarsil_QuorinTrio_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher,
                                           stream, interpreter);
}

// The document and the stream come in as bare pointers and are passed on unchecked: a null given
// here reaches the constructor of the Alto panel as it is.
QWidget* TarsilGraphWidgetSettings::createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                                           boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                                           PlotDataStream* stream,
                                                           boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter)
{
    return new Tarsil_QuorinAlto_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher,
                                           stream, interpreter);
}

// The document, dispatcher and interpreter types belong to one family, so handing this factory the
// objects of another family does not compile. Only the stream type is common to all five factories
// here.
QWidget* TarsilGraphWidgetSettings::createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                                          boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                                          PlotDataStream* stream,
                                                          boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
{
    return new Tarsil_II_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher, stream,
                                     interpreter);
}

// The settings are passed as a modifiable object, since the factories are not const; a caller that
// holds only a const settings object cannot build a panel from it.
QWidget* TarsilGraphWidgetSettings::createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                                         boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                                         PlotDataStream* stream,
                                                         boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
{
    return new Tarsil_I_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher, stream,
                                    interpreter);
}
