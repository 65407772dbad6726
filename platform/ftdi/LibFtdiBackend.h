#pragma once

#include "ftdi/FtdiBackend.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QVector>

#include <memory>

struct ftdi_context;
struct libusb_device;

// The FTDI backend for real instruments on Linux, over libftdi1 (and libusb underneath).
//
// - The device list holds one entry per channel of every FTDI chip on the bus: a two-channel
//   chip shows its channels as serial + "A"/"B" and description + " A"/" B", as the vendor's
//   library does. Location ids are (bus << 12) | (device address << 4) | channel, channel 0
//   for single-channel chips and 1, 2, ... for the channels of multi-channel chips, so a
//   single-channel chip never shares a two-channel chip's masked key.
// - Serial number and description come from the chip's string descriptors, or, when the
//   device may not be opened (missing access rights), from the kernel's sysfs entries, so such
//   an instrument is still listed and opening it reports the missing rights.
// - libftdi has no queue count: the backend keeps a read-ahead buffer per open channel and a
//   queue query reads what the chip has sent into it.
// - Every open channel has its own lock; libftdi is not thread-safe, and a worker reads while
//   the GUI thread asks for the status.
// - A handle is a number handed out once per open and never again; it names a channel record
//   shared by every call in progress on it. Closing marks the record closed (later and waiting
//   calls on it answer Ftdi::InvalidHandle); the record goes when the last call lets go of it.
// - EEPROM programming is not offered on real hardware (the calls report Ftdi::NotSupported):
//   no part of the program writes an instrument's EEPROM in normal use.
class LibFtdiBackend : public FtdiBackend
{
public:
    LibFtdiBackend();
    ~LibFtdiBackend() override;

    Ftdi::Status createDeviceInfoList(quint32* count) override;
    Ftdi::Status getDeviceInfoList(Ftdi::DeviceListNode* nodes, quint32* count) override;
    Ftdi::Status open(int index, Ftdi::Handle* handle, QString* detail = nullptr) override;
    Ftdi::Status close(Ftdi::Handle handle) override;
    Ftdi::Status getDeviceInfo(Ftdi::Handle handle, quint32* chipType, quint32* usbId,
                               QByteArray* serialNumber, QByteArray* description) override;
    Ftdi::Status eeRead(Ftdi::Handle handle, Ftdi::ProgramData* data) override;
    Ftdi::Status eeProgram(Ftdi::Handle handle, const Ftdi::ProgramData& data) override;
    Ftdi::Status eepromRead(Ftdi::Handle handle, Ftdi::XEeprom* data) override;
    Ftdi::Status eepromProgram(Ftdi::Handle handle, const Ftdi::XEeprom& data) override;
    Ftdi::Status resetPort(Ftdi::Handle handle) override;
    Ftdi::Status cyclePort(Ftdi::Handle handle) override;
    Ftdi::Status setBitMode(Ftdi::Handle handle, quint8 mask, quint8 mode) override;
    Ftdi::Status setBaudRate(Ftdi::Handle handle, quint32 baudRate) override;
    Ftdi::Status setFlowControl(Ftdi::Handle handle, quint16 flow, quint8 xon,
                                quint8 xoff) override;
    Ftdi::Status setDataCharacteristics(Ftdi::Handle handle, quint8 wordLength, quint8 stopBits,
                                        quint8 parity) override;
    Ftdi::Status setLatencyTimer(Ftdi::Handle handle, quint8 ms) override;
    Ftdi::Status setUsbParameters(Ftdi::Handle handle, quint32 inTransferSize,
                                  quint32 outTransferSize) override;
    Ftdi::Status setTimeouts(Ftdi::Handle handle, quint32 readMs, quint32 writeMs) override;
    Ftdi::Status purge(Ftdi::Handle handle, quint32 mask) override;
    Ftdi::Status getQueueStatus(Ftdi::Handle handle, quint32* rxBytes) override;
    Ftdi::Status getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                           quint32* eventStatus) override;
    Ftdi::Status read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done) override;
    Ftdi::Status write(Ftdi::Handle handle, const char* buffer, quint32 count,
                       quint32* done) override;

private:
    struct Entry
    {
        int bus = 0;
        int address = 0;
        int channel = 0; // 0 single-channel; 1.. the channels of a multi-channel chip
        quint32 chipType = Ftdi::ChipUnknown;
        quint32 usbId = 0;
        quint32 locId = 0;
        QByteArray serialNumber;
        QByteArray description;
        libusb_device* device = nullptr; // referenced while the entry lives
    };
    struct Channel;
    typedef std::shared_ptr<Channel> ChannelPtr;

    void clearEntries();
    bool buildEntries();
    // The record of an open handle; null for a handle never handed out or already closed.
    ChannelPtr channel(Ftdi::Handle handle);
    // Reads what the chip has sent into the read-ahead buffer (lock held). Returns false on a
    // failure of the device.
    bool fillReadAhead(Channel* channel, int timeoutMs);

    QMutex m_mutex; // guards the lists below
    ftdi_context* m_listContext;
    QVector<Entry> m_entries;
    QMap<quintptr, ChannelPtr> m_channels; // by handle
    quintptr m_lastHandle;
};
