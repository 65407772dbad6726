#include "update/PackageWorkSteps.h"

namespace {

PackageWorkSteps::Hook& hook()
{
    static PackageWorkSteps::Hook stepHook;
    return stepHook;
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
