#pragma once

#include "device/DeviceISocket.h"
#include "ftdi/FtdiTypes.h"

// What the sockets of the channels of an FTDI chip share: the device index, the open handle
// and its closing (plainly or after a port cycle), the worker-thread priority, the status
// query, purging and writing. Opening, reading and the chip set-up stay with each socket.
class USBFtdiSocketBase : public DeviceISocket
{
public:
    DeviceResult close() override;
    void cyclePortAndClose() override;
    void setThreadPriority(int priority) override;
    int threadPriority() const override;
    int deviceIndex() const override;
    bool isOpen() const override;
    DeviceSocketStatus status() override;
    int purge() override;
    int waitForBytes(int timeoutMs, const std::atomic<bool>* wake = nullptr) override;
    // Callable from any thread, also while another one closes the socket.
    void wakeWaiters() override;
    void writeByte(char byte) override;
    // Writes all of data; throws "Device not open", the driver's status, or "Communication
    // timed out" when the chip took fewer bytes.
    int write(const QByteArray& data) override;

protected:
    explicit USBFtdiSocketBase(int deviceIndex);
    // A clone: every field copied, the handle included.
    USBFtdiSocketBase(const USBFtdiSocketBase& other);

    Ftdi::Handle handle() const { return m_handle; }
    // Makes handle (opened by the socket) the socket's own.
    void setHandle(Ftdi::Handle handle) { m_handle = handle; }
    // The bytes waiting in the driver's receive queue; throws the driver's status on failure.
    int queuedBytes() const;
    // Sets the read and write time-outs of the handle.
    void setTimeouts(int milliseconds);

private:
    int m_deviceIndex;
    // Atomic for wakeWaiters() only: everything else uses it in one thread at a time.
    std::atomic<Ftdi::Handle> m_handle;
    int m_threadPriority;
};
