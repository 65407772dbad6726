#include "ftdi/FtdiBackend.h"

#include "ftdi/LibFtdiBackend.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
QMutex g_backendMutex;
FtdiBackendPtr g_backend;
}

FtdiBackend::~FtdiBackend() {}

Ftdi::Status FtdiBackend::waitForReceive(Ftdi::Handle handle, quint32 timeoutMs, quint32* rxBytes)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const Ftdi::Status s = getQueueStatus(handle, rxBytes);
        if (s != Ftdi::Ok || *rxBytes > 0 || timer.elapsed() >= qint64(timeoutMs))
            return s;
        QThread::msleep(1);
    }
}

FtdiBackendPtr FtdiBackend::instance()
{
    QMutexLocker lock(&g_backendMutex);
    if (!g_backend)
        g_backend.reset(new LibFtdiBackend());
    return g_backend;
}

void FtdiBackend::setInstance(const FtdiBackendPtr& backend)
{
    QMutexLocker lock(&g_backendMutex);
    g_backend = backend;
}
