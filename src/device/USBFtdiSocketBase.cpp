/*
 * Keeps the driver handle that a derived socket opens and hands over through setHandle(). A null
 * handle means closed: close() then does nothing, write() throws and waitForBytes() gives -1.
 * write() and queuedBytes() throw a DeviceResult on failure, whereas status(), purge() and
 * waitForBytes() report it in their return value.
 */
#include "device/USBFtdiSocketBase.h"

#include "ftdi/FtdiBackend.h"

#include <QThread>

USBFtdiSocketBase::USBFtdiSocketBase(int deviceIndex)
    : m_deviceIndex(deviceIndex), m_handle(nullptr), m_threadPriority(QThread::InheritPriority)
{
}

// The atomic handle cannot be copied directly, so its value is loaded. Both objects then refer to
// the same open handle.
USBFtdiSocketBase::USBFtdiSocketBase(const USBFtdiSocketBase& other)
    : DeviceISocket(other),
      m_deviceIndex(other.m_deviceIndex),
      m_handle(other.m_handle.load()),
      m_threadPriority(other.m_threadPriority)
{
}

DeviceResult USBFtdiSocketBase::close()
{
    // Clearing the handle makes a second close() harmless: it finds null and still returns
    // success.
    if (m_handle) {
        FtdiBackend::instance()->close(m_handle);
        m_handle = nullptr;
    }
    return DeviceResult();
}

void USBFtdiSocketBase::cyclePortAndClose()
{
    if (!m_handle)
        return;
    const FtdiBackendPtr ftdi = FtdiBackend::instance();
    // The port cycle needs an open handle, so it must come before the close.
    ftdi->cyclePort(m_handle);
    ftdi->close(m_handle);
    m_handle = nullptr;
}

void USBFtdiSocketBase::setThreadPriority(int priority)
{
    m_threadPriority = priority;
}

int USBFtdiSocketBase::threadPriority() const
{
    return m_threadPriority;
}

int USBFtdiSocketBase::deviceIndex() const
{
    return m_deviceIndex;
}

bool USBFtdiSocketBase::isOpen() const
{
    return m_handle != nullptr;
}

DeviceSocketStatus USBFtdiSocketBase::status()
{
    // A closed socket gives the default status, distinct from the query failure below, which
    // carries the driver's text.
    if (!m_handle)
        return DeviceSocketStatus();
    quint32 rx = 0, tx = 0, events = 0;
    const Ftdi::Status s = FtdiBackend::instance()->getStatus(m_handle, &rx, &tx, &events);
    if (s != Ftdi::Ok)
        return DeviceSocketStatus(DeviceSocketStatus::StateQueryFailed, 0, 0,
                                  DeviceResult::ftStatusText(s));
    return DeviceSocketStatus(DeviceSocketStatus::StateRead, int(rx), int(tx));
}

int USBFtdiSocketBase::purge()
{
    // The driver status is returned as a number instead of being thrown.
    return int(FtdiBackend::instance()->purge(m_handle, Ftdi::PurgeRx | Ftdi::PurgeTx));
}

void USBFtdiSocketBase::writeByte(char byte)
{
    write(QByteArray(1, byte));
}

int USBFtdiSocketBase::write(const QByteArray& data)
{
    if (!m_handle)
        throw DeviceResult::error(QStringLiteral("Device not open"));
    // Empty data returns before the driver is called, but only after the check for an open handle.
    if (data.isEmpty())
        return 0;
    quint32 done = 0;
    const Ftdi::Status s =
        FtdiBackend::instance()->write(m_handle, data.constData(), quint32(data.size()), &done);
    if (s != Ftdi::Ok)
        throw DeviceResult::fromFtStatus(s);
    // A short write can come back with a success status, so the count is compared separately.
    if (done < quint32(data.size()))
        throw DeviceResult::error(QStringLiteral("Communication timed out"));
    return int(done);
}

int USBFtdiSocketBase::waitForBytes(int timeoutMs, const std::atomic<bool>* wake)
{
    if (!m_handle)
        return -1;
    quint32 queued = 0;
    // A negative time-out is passed on as 0.
    const Ftdi::Status s = FtdiBackend::instance()->waitForReceive(
        m_handle, quint32(qMax(0, timeoutMs)), &queued, wake);
    // Callers can tell 0, nothing queued, from -1, a closed socket or a failed wait.
    return s == Ftdi::Ok ? int(queued) : -1;
}

void USBFtdiSocketBase::wakeWaiters()
{
    // A handle closed meanwhile has no waits left: waking it does nothing.
    if (const Ftdi::Handle handle = m_handle)
        FtdiBackend::instance()->wakeWaiters(handle);
}

int USBFtdiSocketBase::queuedBytes() const
{
    quint32 queued = 0;
    const Ftdi::Status s = FtdiBackend::instance()->getQueueStatus(m_handle, &queued);
    if (s != Ftdi::Ok)
        throw DeviceResult::fromFtStatus(s);
    return int(queued);
}

void USBFtdiSocketBase::setTimeouts(int milliseconds)
{
    // The same limit serves for reading and writing.
    FtdiBackend::instance()->setTimeouts(m_handle, milliseconds, milliseconds);
}
