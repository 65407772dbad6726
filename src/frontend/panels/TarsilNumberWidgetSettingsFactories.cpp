// The factory operations of the number panel settings that build a family's number panel.
#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include "frontend/tarsil1/Tarsil_I_NumberWidget.h"
#include "frontend/tarsil2/Tarsil_II_NumberWidget.h"

QWidget* TarsilNumberWidgetSettings::createQuorinTrioWidget(QWidget*, Tarsil_QuorinTrio_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher>,
                                                            PlotDataStream*,
                                                            boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter>)
{
    return nullptr;
}

QWidget* TarsilNumberWidgetSettings::createQuorinAltoWidget(QWidget*, Tarsil_QuorinAlto_Document*,
                                                            boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher>,
                                                            PlotDataStream*,
                                                            boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter>)
{
    return nullptr;
}

QWidget* TarsilNumberWidgetSettings::createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                                           boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                                           PlotDataStream* stream,
                                                           boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
{
    return new Tarsil_II_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}

QWidget* TarsilNumberWidgetSettings::createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                                          boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                                          PlotDataStream* stream,
                                                          boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
{
    return new Tarsil_I_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}
