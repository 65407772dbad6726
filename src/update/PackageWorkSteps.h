#pragma once

#include <QString>

#include <functional>

// The steps an import or an unpack has done, for tests: a hook set here is called with the name
// of each step just done, so that a test can end the process there. A fault hook is asked before
// some calls of the system (a listing: "list " and the folder's path) and answers the error
// number that call is to fail with, or 0 for none, so that a test can make it fail as the system
// may. Unset (the default), nothing is called and nothing fails.
class PackageWorkSteps
{
public:
    using Hook = std::function<void(const QString& step)>;
    using FaultHook = std::function<int(const QString& call)>;
    static void setHook(const Hook& hook);
    static void reached(const QString& step);
    static void setFaultHook(const FaultHook& hook);
    // The error number the call is to fail with; 0 for none.
    static int fault(const QString& call);
};
