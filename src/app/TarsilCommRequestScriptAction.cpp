/*
 * Posts a fresh clone of one stored request per run, so the template itself is never queued and
 * the action can run again.
 */
#include "app/TarsilCommRequestScriptAction.h"

#include "frontend/TarsilRequestDispatcherBase.h"

TarsilCommRequestScriptAction::TarsilCommRequestScriptAction(DeviceICommRequestPtr request)
    : m_request(request)
{
    Q_ASSERT(m_request);
}

TarsilCommRequestScriptAction::~TarsilCommRequestScriptAction() {}

void TarsilCommRequestScriptAction::execute(TarsilRequestDispatcherBase* dispatcher)
{
    Q_ASSERT(m_request);
    // Without a dispatcher the run sends nothing.
    if (!dispatcher)
        return;
    const DeviceICommRequestPtr copy = m_request->clone();
    if (copy) // a request class without copies cannot be sent by an action
        dispatcher->sendRequest(copy, dispatcher);
}
