/*
 * Hands the document's current sampling and user data to the shared stream interpreter in
 * startAcquisition, so a run is decoded with the settings it was started with. Everything else the
 * panel does comes from its base class.
 */
#include "frontend/alto/Tarsil_QuorinAlto_NumberWidget.h"

#include "frontend/alto/Tarsil_QuorinAlto_Document.h"
#include "frontend/alto/Tarsil_QuorinAlto_RequestDispatcher.h"
#include "frontend/alto/Tarsil_QuorinAlto_StreamInterpreter.h"

Tarsil_QuorinAlto_NumberWidget::Tarsil_QuorinAlto_NumberWidget(
    QWidget* parent, const TarsilNumberWidgetSettings& settings,
    const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_QuorinAlto_Document* document,
    boost::shared_ptr<Tarsil_QuorinAlto_RequestDispatcher> dispatcher, PlotDataStream* stream,
    boost::shared_ptr<Tarsil_QuorinAlto_StreamInterpreter> interpreter)
    : TarsilNumberWidgetBase(parent, settings, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    startMeasurement();
}

Tarsil_QuorinAlto_NumberWidget::~Tarsil_QuorinAlto_NumberWidget()
{
    // Gives up this widget's reference; the interpreter lives on while another shared pointer
    // holds it.
    m_interpreter.reset();
}

void Tarsil_QuorinAlto_NumberWidget::clearCounters() {}

void Tarsil_QuorinAlto_NumberWidget::startAcquisition()
{
    // Without an interpreter or a document the call does nothing.
    if (m_interpreter && m_pDocument)
        m_interpreter->configure(m_pDocument->getSampling(), m_pDocument->getUserData());
}
