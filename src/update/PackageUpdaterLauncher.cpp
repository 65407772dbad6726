/*
 * Starts a program detached through QProcess, unless the one process-wide slot holds a function,
 * which then gets the call and decides the result. install swaps that slot.
 */
#include "update/PackageUpdaterLauncher.h"

#include <QProcess>

namespace {

PackageUpdaterLauncher::Function& installed()
{
    static PackageUpdaterLauncher::Function function;
    return function;
}

} // namespace

bool PackageUpdaterLauncher::start(const QString& program, const QStringList& arguments)
{
    if (installed())
        return installed()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

PackageUpdaterLauncher::Function PackageUpdaterLauncher::install(Function function)
{
    Function previous = installed();
    installed() = function;
    return previous;
}
