/*
 * Binds the generic number panel to a Trio supply, handing the interpreter the document's current
 * ranges, run parameters and calibration whenever an acquisition starts.
 */
#include "frontend/trio/Tarsil_QuorinTrio_NumberWidget.h"

#include "frontend/trio/Tarsil_QuorinTrio_Document.h"
#include "frontend/trio/Tarsil_QuorinTrio_RequestDispatcher.h"
#include "frontend/trio/Tarsil_QuorinTrio_StreamInterpreter.h"

Tarsil_QuorinTrio_NumberWidget::Tarsil_QuorinTrio_NumberWidget(
    QWidget* parent, const TarsilNumberWidgetSettings& settings,
    const QMap<int, TarsilDataPresentationSettings>& presentations, Tarsil_QuorinTrio_Document* document,
    boost::shared_ptr<Tarsil_QuorinTrio_RequestDispatcher> dispatcher, PlotDataStream* stream,
    boost::shared_ptr<Tarsil_QuorinTrio_StreamInterpreter> interpreter)
    : TarsilNumberWidgetBase(parent, settings, presentations, dispatcher, stream),
      m_pDocument(document),
      m_interpreter(interpreter)
{
    // Called once both members are set, so that an override of this class reached from here finds
    // them ready.
    startMeasurement();
}

Tarsil_QuorinTrio_NumberWidget::~Tarsil_QuorinTrio_NumberWidget()
{
    m_interpreter.reset();
}

void Tarsil_QuorinTrio_NumberWidget::clearCounters() {}

void Tarsil_QuorinTrio_NumberWidget::startAcquisition()
{
    // Without an interpreter or a document the configuration is skipped silently. The interpreter
    // keeps copies, so later document changes reach the decoding only with the next call.
    if (m_interpreter && m_pDocument)
        m_interpreter->configure(m_pDocument->getSampling(), m_pDocument->getRunMeasurement(),
                                 m_pDocument->getUserData());
}
