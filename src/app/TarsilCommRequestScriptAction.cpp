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
    if (!dispatcher)
        return;
    dispatcher->sendRequest(m_request->clone(), dispatcher);
}
