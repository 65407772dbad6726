#pragma once

#include "frontend/TarsilIScriptAction.h"

#include "device/DeviceICommRequest.h"

// A script action that sends one prepared instrument command each time its list runs. The
// prepared request is a template: every run posts a clone with a new request id, with the
// dispatcher as owner, so a command still awaiting its reply is not sent again by any action.
class TarsilCommRequestScriptAction : public TarsilIScriptAction
{
public:
    explicit TarsilCommRequestScriptAction(DeviceICommRequestPtr request);
    ~TarsilCommRequestScriptAction() override;

    void execute(TarsilRequestDispatcherBase* dispatcher) override;

    DeviceICommRequestPtr request() const { return m_request; }

private:
    DeviceICommRequestPtr m_request;
};
