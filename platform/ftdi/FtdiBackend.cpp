/*
 * Holds the process-wide backend behind a mutex, creating the libftdi1 one on first demand.
 */
#include "ftdi/FtdiBackend.h"

#include "ftdi/LibFtdiBackend.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_backendMutex;
FtdiBackendPtr g_backend;
}

FtdiBackend::~FtdiBackend() {}

FtdiBackendPtr FtdiBackend::instance()
{
    QMutexLocker lock(&g_backendMutex);
    if (!g_backend)
        g_backend.reset(new LibFtdiBackend());
    // The caller's copy keeps this backend alive across a later setInstance().
    return g_backend;
}

void FtdiBackend::setInstance(const FtdiBackendPtr& backend)
{
    QMutexLocker lock(&g_backendMutex);
    g_backend = backend;
}
