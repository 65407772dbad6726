// The factory operations of the number panel settings that build a family's number panel.
#include "frontend/panels/TarsilNumberWidgetSettings.h"

#include "frontend/alto/Tarsil_QuorinAlto_NumberWidget.h"
#include "frontend/tarsil1/Tarsil_I_NumberWidget.h"
#include "frontend/tarsil2/Tarsil_II_NumberWidget.h"
#include "frontend/trio/Tarsil_QuorinTrio_NumberWidget.h"

// The panel gets this object as its settings and the presentation map as an argument of its own.
// Document and stream go in as plain pointers, while dispatcher and interpreter are passed as
// shared pointers.
QWidget* TarsilNumberWidgetSettings::createQuorinTrioWidget(QWidget* parent, Tarsil_QuorinTrio_Document* document,
                                                            boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher,
                                                            PlotDataStream* stream,
                                                            boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter)
{
    return new Tarsil_QuorinTrio_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}

QWidget* TarsilNumberWidgetSettings::createQuorinAltoWidget(QWidget* parent, Tarsil_QuorinAlto_Document* document,
                                                            boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher,
                                                            PlotDataStream* stream,
                                                            boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter)
{
    // Nothing is checked here: a null document, stream or interpreter reaches the panel's
    // constructor as it is.
    return new Tarsil_QuorinAlto_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}

QWidget* TarsilNumberWidgetSettings::createTarsil_IIWidget(QWidget* parent, Tarsil_II_Document* document,
                                                           boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                                           PlotDataStream* stream,
                                                           boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
{
    // Each call makes a new panel and keeps no pointer to it, so one settings object can serve
    // several panels.
    return new Tarsil_II_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}

// The constructor of this panel starts the measurement itself, so document, dispatcher, stream and
// interpreter have to be ready for a run before this is called.
QWidget* TarsilNumberWidgetSettings::createTarsil_IWidget(QWidget* parent, Tarsil_I_Document* document,
                                                          boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                                          PlotDataStream* stream,
                                                          boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
{
    // The panel stores the document pointer without owning it, so the Document has to outlive the
    // widget.
    return new Tarsil_I_NumberWidget(parent, *this, m_presentations, document, dispatcher, stream, interpreter);
}
