#pragma once

#include <QString>

#include <functional>

// The steps an import or an unpack has done, for tests: a hook set here is called with the name
// of each step just done, so that a test can end the process there. Unset (the default),
// nothing is called.
class PackageWorkSteps
{
public:
    using Hook = std::function<void(const QString& step)>;
    static void setHook(const Hook& hook);
    static void reached(const QString& step);
};
