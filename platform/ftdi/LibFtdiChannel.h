#pragma once

#include "ftdi/FtdiTypes.h"
#include "ftdi/LibFtdiEntry.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct ftdi_context;

// The record of one open channel of the libftdi1 backend, shared by every call in progress on
// its handle, by its reader thread (LibFtdiReader) and by the link set-up (LibFtdiLink).
struct LibFtdiChannel
{
    // Calls that use the context hold io; the reader thread does not (it only runs bulk-in
    // transfers on the libusb handle, which libusb allows beside other transfers).
    QMutex io;
    ftdi_context* context = nullptr;
    LibFtdiEntry entry;

    // What the chip was set to, sent again after a USB reset (-1: never set).
    int baudRate = -1;
    int flow = -1;
    int bits = -1, stopBits = -1, parity = -1;
    int latency = -1;
    int bitMask = -1, bitMode = -1;

    // The receive side, guarded by lock.
    std::mutex lock;
    std::condition_variable changed; // bytes arrived or were taken, closed, gone, stop
    QByteArray buffer;
    bool closed = false; // set by close; later calls answer Ftdi::InvalidHandle
    // The channel is lost: the chip left the bus, or its USB link kept failing. Later calls
    // answer goneStatus (Ftdi::DeviceNotFound or Ftdi::LinkFailed): what happened last, so a
    // chip unplugged after its link failed answers Ftdi::DeviceNotFound.
    bool gone = false;
    Ftdi::Status goneStatus = Ftdi::DeviceNotFound;
    quint32 readTimeoutMs = 5000;
    quint32 writeTimeoutMs = 5000;
    int inTransferSize = 4096;
    int lineBaudRate = 0; // the baud rate as the reader sees it (0: none set)

    std::thread reader;
    bool stopReader = false; // guarded by lock
    // A receive purge in three steps (guarded by lock): purgeRequest counts purges asked for;
    // the reader, once every transfer it had in flight is back (their bytes dropped), sets
    // purgeHeld to it and submits nothing until purgeReleased reaches it too.
    unsigned purgeRequest = 0;
    unsigned purgeHeld = 0;
    unsigned purgeReleased = 0;

    // Copies of the state and of the buffer's size, written with lock held, read without it:
    // queue and status queries answer at once even while another thread holds the lock.
    std::atomic<unsigned> stateCopy{ Ftdi::Ok };
    std::atomic<quint32> queuedCopy{ 0 };
    void bufferChanged() { queuedCopy = quint32(buffer.size()); }

    // Ftdi::Ok while the channel may be used. For a channel whose link failed it asks the bus
    // whether the chip is still there (call it with io held).
    Ftdi::Status state();
    // The channel is lost: waiting and later calls answer why (Ftdi::DeviceNotFound, the chip
    // has left the bus, or Ftdi::LinkFailed). A chip that leaves the bus after its link failed
    // turns the reason into Ftdi::DeviceNotFound; otherwise the first reason stays.
    void markGone(Ftdi::Status why = Ftdi::DeviceNotFound);
    // Whether the chip of the open context has left the bus (call it with io held).
    bool leftTheBus();
    // Closes the record: waiting and later calls answer Ftdi::InvalidHandle. False when it was
    // closed already.
    bool markClosed();
    // A libftdi call on the channel failed: the chip has gone (it is marked so), or the call
    // itself failed.
    Ftdi::Status failure();
};
