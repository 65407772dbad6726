#pragma once

#include "ftdi/FtdiTypes.h"

#include <QByteArray>
#include <QString>
#include <boost/shared_ptr.hpp>

#include <atomic>

class FtdiBackend;
typedef boost::shared_ptr<FtdiBackend> FtdiBackendPtr;

// The calls through which the program drives FTDI chips, shaped like the vendor's D2XX
// library: every call returns a status (Ftdi::Ok on success). One backend serves the whole
// process: by default the libftdi1 backend (real hardware); tests install the simulated bus.
//
// Every call is safe from any thread. Calls on one handle may come from two threads at once
// (a protocol worker reads while the GUI thread asks for the status); backends serialise them.
class FtdiBackend
{
public:
    virtual ~FtdiBackend();

    // The process-wide backend; the libftdi1 backend unless another was installed.
    static FtdiBackendPtr instance();
    // Installs a backend for the whole process (an empty pointer restores the default on the
    // next instance()). Install before any device is opened.
    static void setInstance(const FtdiBackendPtr& backend);

    // Builds the device list; count receives the number of entries.
    virtual Ftdi::Status createDeviceInfoList(quint32* count) = 0;
    // Fills up to *count nodes of the list built last; *count receives the number filled.
    virtual Ftdi::Status getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count) = 0;
    // Opens the channel at a device-list index. On failure detail, when given, may receive
    // a short explanation for the user (such as missing access rights).
    virtual Ftdi::Status open(int index, Ftdi::Handle* handle, QString* detail = nullptr) = 0;
    virtual Ftdi::Status close(Ftdi::Handle handle) = 0;
    virtual Ftdi::Status getDeviceInfo(Ftdi::Handle handle, quint32* chipType, quint32* usbId,
                                       QByteArray* serialNumber, QByteArray* description) = 0;
    // Program-data EEPROM block of FT232R, FT232H and FT2232H; data->version selects the
    // structure version. EepromNotProgrammed means a blank EEPROM.
    virtual Ftdi::Status eeRead(Ftdi::Handle handle, Ftdi::ProgramData* data) = 0;
    virtual Ftdi::Status eeProgram(Ftdi::Handle handle, const Ftdi::ProgramData& data) = 0;
    // The FT-X EEPROM block.
    virtual Ftdi::Status eepromRead(Ftdi::Handle handle, Ftdi::XEeprom* data) = 0;
    virtual Ftdi::Status eepromProgram(Ftdi::Handle handle, const Ftdi::XEeprom& data) = 0;
    virtual Ftdi::Status resetPort(Ftdi::Handle handle) = 0;
    virtual Ftdi::Status cyclePort(Ftdi::Handle handle) = 0;
    virtual Ftdi::Status setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode) = 0;
    virtual Ftdi::Status setBaudRate(Ftdi::Handle handle, quint32 baudRate) = 0;
    virtual Ftdi::Status setFlowControl(Ftdi::Handle handle, quint16 flow, quint8 xon,
                                        quint8 xoff) = 0;
    virtual Ftdi::Status setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength,
                                                quint8 stopBits, quint8 parity) = 0;
    virtual Ftdi::Status setLatencyTimer(Ftdi::Handle handle, quint8 ms) = 0;
    virtual Ftdi::Status setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                          quint32 outTransferSize) = 0;
    virtual Ftdi::Status setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs) = 0;
    // mask: Ftdi::PurgeRx | Ftdi::PurgeTx
    virtual Ftdi::Status purge(Ftdi::Handle handle, quint32 mask) = 0;
    virtual Ftdi::Status getQueueStatus(Ftdi::Handle handle, quint32* rxBytes) = 0;
    // Waits up to timeoutMs for bytes in the receive queue, returning as soon as some are
    // there; *rxBytes receives the count then (0 after the time-out). A closed or lost channel
    // ends the wait at once with its failure. For a caller that would otherwise poll
    // getQueueStatus in a loop: backends learn of arriving bytes and wake the caller at once.
    // A caller with reasons of its own to stop waiting (a request to send) passes wake: the
    // wait also ends, with the count then (perhaps 0), once *wake is true. Whoever sets the
    // flag calls wakeWaiters(handle) after it.
    virtual Ftdi::Status waitForReceive(Ftdi::Handle handle, quint32 timeoutMs, quint32* rxBytes,
                                        const std::atomic<bool>* wake = nullptr) = 0;
    // Has every waitForReceive() on handle look at its wake flag again.
    virtual void wakeWaiters(Ftdi::Handle handle) = 0;
    virtual Ftdi::Status getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                                   quint32* eventStatus) = 0;
    // Reads count bytes, waiting at most the read timeout; *done may be short on time-out.
    virtual Ftdi::Status read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done) = 0;
    // Writes count bytes, waiting at most the write timeout; *done may be short on time-out.
    virtual Ftdi::Status write(Ftdi::Handle handle, const char* buffer, quint32 count,
                               quint32* done) = 0;
};
