/*
 * Connects the common number panel to a Tarsil I: creating the widget starts measuring at once,
 * and the two overrides pass their work to the helper shared with the graph panel.
 */
#include "frontend/tarsil1/Tarsil_I_NumberWidget.h"

#include "frontend/tarsil1/Tarsil_I_PanelSupport.h"
#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"

Tarsil_I_NumberWidget::Tarsil_I_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                                             const QMap<int, TarsilDataPresentationSettings>& presentations,
                                             Tarsil_I_Document* document,
                                             boost::shared_ptr<Tarsil_I_RequestDispatcher> dispatcher,
                                             PlotDataStream* stream,
                                             boost::shared_ptr<Tarsil_I_StreamInterpreter> interpreter)
    : TarsilNumberWidgetBase(parent, settings, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    // Comes here instead of in the base constructor, because startAcquisition needs the
    // interpreter and Document stored above and, as a virtual function, would not reach this class
    // from there.
    startMeasurement();
}

Tarsil_I_NumberWidget::~Tarsil_I_NumberWidget()
{
    m_interpreter.reset();
}

void Tarsil_I_NumberWidget::clearCounters()
{
    Tarsil_I_PanelSupport::clearCounters(static_cast<Tarsil_I_RequestDispatcher*>(dispatcher().get()));
}

void Tarsil_I_NumberWidget::startAcquisition()
{
    Tarsil_I_PanelSupport::configure(m_interpreter.get(), m_pDocument);
}
