/*
 * Connects the number panel of a Tarsil II to its dispatcher and stream interpreter, sharing the
 * helpers for configuring and counter clearing with the graph panel.
 */
#include "frontend/tarsil2/Tarsil_II_NumberWidget.h"

#include "frontend/tarsil2/Tarsil_II_PanelSupport.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

Tarsil_II_NumberWidget::Tarsil_II_NumberWidget(QWidget* parent, const TarsilNumberWidgetSettings& settings,
                                               const QMap<int, TarsilDataPresentationSettings>& presentations,
                                               Tarsil_II_Document* document,
                                               boost::shared_ptr<Tarsil_II_RequestDispatcher> dispatcher,
                                               PlotDataStream* stream,
                                               boost::shared_ptr<Tarsil_II_StreamInterpreter> interpreter)
    : TarsilNumberWidgetBase(parent, settings, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    // Comes last, when the Document and interpreter members are set and virtual calls reach this
    // class's startAcquisition().
    startMeasurement();
}

Tarsil_II_NumberWidget::~Tarsil_II_NumberWidget()
{
    m_interpreter.reset();
}

void Tarsil_II_NumberWidget::clearCounters()
{
    Tarsil_II_PanelSupport::clearCounters(static_cast<Tarsil_II_RequestDispatcher*>(dispatcher().get()));
}

void Tarsil_II_NumberWidget::startAcquisition()
{
    // The Document is passed on as a plain pointer and is not observed here, so it must still
    // exist whenever an acquisition starts.
    Tarsil_II_PanelSupport::configure(m_interpreter.get(), m_pDocument);
}
