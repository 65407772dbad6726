#pragma once

#include "device/DeviceResult.h"
#include "device/DeviceSocketStatus.h"

#include <QByteArray>
#include <boost/shared_ptr.hpp>

#include <atomic>

class DeviceISocket;
typedef boost::shared_ptr<DeviceISocket> DeviceISocketPtr;

// One byte channel of an attached instrument. The device driver and the protocols open,
// configure, read, write and purge it without knowing the USB chip behind it.
//
// Reads and writes report failure by throwing a DeviceResult; open, close and the CBUS
// operations return one. A socket holds no lock: reads and writes come from the thread that
// runs a protocol exchange (on the protocol's clone), opening, closing, purging and status
// queries from the GUI thread.
class DeviceISocket
{
public:
    // Destroying a socket never closes its driver handle (clones may still use it).
    virtual ~DeviceISocket() {}

    // A copy of every field, the open handle included: the copy and its source share it.
    virtual DeviceISocketPtr clone() const = 0;
    // Opens and configures the channel.
    virtual DeviceResult open(int baudRate) = 0;
    // Releases the handle if open; always a success.
    virtual DeviceResult close() = 0;
    // If open: cycles the USB port, closes the handle and forgets it.
    virtual void cyclePortAndClose() = 0;
    virtual void setThreadPriority(int priority) = 0;
    // The QThread priority at which the worker serving this socket is started.
    virtual int threadPriority() const = 0;
    // The driver's device-list index given at construction.
    virtual int deviceIndex() const = 0;
    virtual bool isOpen() const = 0;
    virtual DeviceSocketStatus status() = 0;
    // Purges the receive and transmit buffers; returns the driver status (callers ignore it).
    virtual int purge() = 0;
    // Writes exactly one byte or throws.
    virtual void writeByte(char byte) = 0;
    // Writes all bytes or throws; returns the number written.
    virtual int write(const QByteArray& data) = 0;
    // Reads exactly count bytes or throws.
    virtual QByteArray read(int count) = 0;
    virtual void read(char* buffer, int count) = 0;
    // Appends what is already queued, at most up to maxSize bytes in buffer.
    virtual void readAvailable(QByteArray& buffer, int maxSize) = 0;
    // Bytes waiting in the receive queue.
    virtual int bytesAvailable() = 0;
    // Waits up to timeoutMs for bytes to arrive in the receive queue, returning as soon as
    // some are there: the bytes waiting then, 0 after the time-out. Never throws: on a failure
    // (also a channel closed or lost during the wait) it returns -1 at once, and the next
    // query or read reports the failure. With wake given, the wait also ends (returning the
    // bytes waiting, perhaps 0) once *wake is true: the thread that sets it calls
    // wakeWaiters() on this socket or a clone of it.
    virtual int waitForBytes(int timeoutMs, const std::atomic<bool>* wake = nullptr) = 0;
    // Has every waitForBytes() on this channel look at its wake flag again.
    virtual void wakeWaiters() = 0;
    // Called when the handshake protocol takes the socket over; sets the timeouts.
    virtual void prepareForHandshake() = 0;
    // Called when the packet protocol takes the socket over; sets the timeouts.
    virtual void prepareForPackets() = 0;
    // Block size of a block-stream socket.
    virtual void setBlockSize(int size) = 0;
    virtual DeviceResult configureCbusOutputs() = 0;
    virtual DeviceResult configureCbusCharger() = 0;
    // Waits 100 ms, then purges both buffers.
    virtual void settleAndPurge() = 0;
    // Drives CBUS pin 3 through the CBUS bit-bang mode.
    virtual DeviceResult setCbusPin(bool enable, bool high) = 0;
};
