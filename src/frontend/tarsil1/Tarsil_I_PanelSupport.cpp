/*
 * Stands between the panels and the interpreter or dispatcher, and turns a missing object into a
 * call with no effect.
 */
#include "frontend/tarsil1/Tarsil_I_PanelSupport.h"

#include "frontend/tarsil1/Tarsil_I_Document.h"
#include "frontend/tarsil1/Tarsil_I_StreamInterpreter.h"

#include "frontend/tarsil1/Tarsil_I_RequestDispatcher.h"

#include "drivers/tarsil1/Tarsil_I_DriverClearCounter.h"

void Tarsil_I_PanelSupport::configure(Tarsil_I_StreamInterpreter* interpreter, Tarsil_I_Document* document)
{
    if (!interpreter || !document)
        return;
    // Sampling and Stopwatch are both passed whatever the mode, together with the mode itself.
    interpreter->configure(document->getMode(), document->getSampling(), document->getStopwatch(),
                           document->getUserData());
}

void Tarsil_I_PanelSupport::clearCounters(Tarsil_I_RequestDispatcher* dispatcher)
{
    if (dispatcher)
        dispatcher->send(0x22, Tarsil_I_DriverClearCounter().toRawData(), nullptr);
}
