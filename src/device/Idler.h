#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

// The process-wide idle sleeper: one background thread, created on first use, on which any
// thread can wait a number of milliseconds. Destroyed when the process exits. The thread itself
// only waits to be told to end: it never wakes meanwhile.
class Idler : public QThread
{
public:
    // Returns after ms milliseconds; callable from any thread, by any number of threads at
    // once. sleep(0) returns at once.
    static void sleep(int ms);

    ~Idler() override;

protected:
    void run() override;

private:
    Idler();

    QMutex m_mutex; // guards m_stop
    QWaitCondition m_stopped;
    bool m_stop;

    friend class IdlerHolder;
};
