#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Starts the self-update program without waiting for it (QProcess::startDetached), unless a
// test has put a function of its own in place.
class PackageUpdaterLauncher
{
public:
    typedef std::function<bool(const QString& program, const QStringList& arguments)> Function;

    // True when the program was started.
    static bool start(const QString& program, const QStringList& arguments);
    // Puts function in place (an empty one restores QProcess) and returns the one before.
    static Function install(Function function);
};
