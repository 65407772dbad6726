#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <time.h>
#include <unistd.h>

// A field of this process's /proc status in kB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
inline long long processStatusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// CPU time this process has used so far, all threads together, in seconds.
inline double processCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What threads of this process have used so far: CPU time and how often they were switched
// out (voluntary and involuntary context switches: a thread that sleeps and wakes up counts
// one each time).
struct ThreadUsage
{
    double cpuSeconds = 0;
    qint64 switches = 0;
};

// The usage of this process's threads named name (all threads for an empty name), summed.
inline ThreadUsage threadUsage(const QByteArray& name)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    ThreadUsage usage;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!name.isEmpty() && (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name))
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                usage.cpuSeconds +=
                    double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
        }
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("voluntary_ctxt_switches:")
                    || line.startsWith("nonvoluntary_ctxt_switches:"))
                    usage.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return usage;
}
