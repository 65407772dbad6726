#include "device/Idler.h"

#include <QMutexLocker>

// The sleeper's process-wide state: its lock (created during static initialisation) and the
// holder that destroys the sleeper at exit, if it was ever created.
class IdlerHolder
{
public:
    ~IdlerHolder()
    {
        delete idler;
        idler = nullptr;
    }

    QMutex mutex;
    Idler* idler = nullptr;
};

namespace {
IdlerHolder g_idler;
}

Idler::Idler() : m_stop(false) {}

Idler::~Idler()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_stopped.wakeAll();
    }
    wait();
}

void Idler::sleep(int ms)
{
    Idler* idler = nullptr;
    {
        QMutexLocker lock(&g_idler.mutex);
        if (!g_idler.idler) {
            g_idler.idler = new Idler();
            g_idler.idler->start(QThread::InheritPriority);
        }
        idler = g_idler.idler;
    }
    if (ms > 0)
        idler->wait(ulong(ms));
}

void Idler::run()
{
    QMutexLocker lock(&m_mutex);
    while (!m_stop)
        m_stopped.wait(&m_mutex);
}
