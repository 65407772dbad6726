// The factory operations of the graph panel settings that build a family's graph panel.
#include "frontend/panels/TarsilGraphWidgetSettings.h"

#include "frontend/tarsil1/Tarsil_I_GraphWidget.h"
#include "frontend/tarsil2/Tarsil_II_GraphWidget.h"

QWidget* TarsilGraphWidgetSettings::createQuorinWavoWidget(QWidget*, Tarsil_QuorinWavo_Document*,
                                                           boost::shared_ptr<Tarsil_QuorinWavo_RequestDispatcher>,
                                                           PlotDataStream*,
                                                           boost::shared_ptr<Tarsil_QuorinWavo_StreamInterpreter>)
{
    return nullptr;
}

QWidget* TarsilGraphWidgetSettings::createQuorinTrioWidget(QWidget*, Tarsil_QuorinTrio_Document*,
                                                           boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>,
                                                           PlotDataStream*,
                                                           boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter>)
{
    return nullptr;
}

QWidget* TarsilGraphWidgetSettings::createQuorinAltoWidget(QWidget*, Tarsil_QuorinAlto_Document*,
                                                           boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>,
                                                           PlotDataStream*,
                                                           boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>)
{
    return nullptr;
}

QWidget* TarsilGraphWidgetSettings::createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                                          boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                                          PlotDataStream* stream,
                                                          boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
{
    return new Tarsil_II_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher, stream,
                                     interpreter);
}

QWidget* TarsilGraphWidgetSettings::createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                                         boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                                         PlotDataStream* stream,
                                                         boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
{
    return new Tarsil_I_GraphWidget(parent, *this, m_calculations, m_presentations, document, dispatcher, stream,
                                    interpreter);
}
