/*
 * Null-tolerant helpers that pass the document's current settings to the interpreter and a reset
 * command to the dispatcher; with a null pointer they do nothing.
 */
#include "frontend/tarsil2/Tarsil_II_PanelSupport.h"

#include "frontend/tarsil2/Tarsil_II_Document.h"
#include "frontend/tarsil2/Tarsil_II_RequestDispatcher.h"
#include "frontend/tarsil2/Tarsil_II_StreamInterpreter.h"

void Tarsil_II_PanelSupport::configure(Tarsil_II_StreamInterpreter* interpreter, Tarsil_II_Document* document)
{
    if (!interpreter || !document)
        return;
    interpreter->configure(document->getMode(), document->getSampling(), document->getStopwatch(),
                           document->getUserData());
}

void Tarsil_II_PanelSupport::clearCounters(Tarsil_II_RequestDispatcher* dispatcher)
{
    // Same value as Tarsil_II_RequestDispatcher::ClearCounter, so the two must change together.
    if (dispatcher)
        dispatcher->send(0x2b, QByteArray(), nullptr);
}
