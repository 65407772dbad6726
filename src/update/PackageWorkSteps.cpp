/*
 * Holds two process-wide hooks in function-local statics, made on first use. reached and fault
 * look theirs up at each call, and an empty one is skipped.
 */
#include "update/PackageWorkSteps.h"

namespace {

PackageWorkSteps::Hook& hook()
{
    static PackageWorkSteps::Hook stepHook;
    return stepHook;
}

PackageWorkSteps::FaultHook& faultHook()
{
    static PackageWorkSteps::FaultHook hook;
    return hook;
}

} // namespace

void PackageWorkSteps::setHook(const Hook& stepHook)
{
    hook() = stepHook;
}

void PackageWorkSteps::reached(const QString& step)
{
    if (hook())
        hook()(step);
}

void PackageWorkSteps::setFaultHook(const FaultHook& hook)
{
    faultHook() = hook;
}

int PackageWorkSteps::fault(const QString& call)
{
    return faultHook() ? faultHook()(call) : 0;
}
