#pragma once

#include "ftdi/FtdiBackend.h"

#include <QByteArray>
#include <QMap>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <memory>

class LibFtdiDeviceList;
struct LibFtdiChannel;

// The FTDI backend for real instruments on Linux, over libftdi1 (and libusb underneath).
//
// - The device list holds one entry per channel of every FTDI chip on the bus: a two-channel
//   chip shows its channels as serial + "A"/"B" and description + " A"/" B", as the vendor's
//   library does. Location ids are (bus << 12) | (device address << 4) | channel, channel 0
//   for single-channel chips and 1, 2, ... for the channels of multi-channel chips, so a
//   single-channel chip never shares a two-channel chip's masked key.
// - Indices are stable for the life of the backend: the first list is ordered by bus and port
//   path; a channel keeps its index while it stays plugged in and gets it back when it returns
//   (same chip, serial number and channel); channels seen for the first time are added at the
//   end, in bus and port-path order; the entry of a channel that has gone stays in the list,
//   empty (USB id 0), and opening it reports Ftdi::DeviceNotFound. So an index that a caller
//   kept from an earlier list never names another device. Opening also checks that the chip
//   it reaches carries the serial number its entry was listed with.
// - The list is built without the backend-wide lock (the USB scan can take a while) and then
//   swapped in, so calls on open channels go on meanwhile. String descriptors are read once
//   per plugged-in chip; a chip the user may not open is listed with the strings the kernel
//   publishes in sysfs, and opening it reports the missing rights.
// - Every open channel has a reader thread that moves what the chip sends (its two
//   modem-status bytes per USB packet taken out) into the channel's buffer, as the vendor's
//   driver does: queue status, status and reads answer from that buffer without USB I/O, and
//   a read waits up to its time-out for the bytes asked for; waitForReceive() is woken by the
//   reader as bytes arrive. When the chip is unplugged the reader ends and every later call on
//   the channel answers Ftdi::DeviceNotFound; when its transfers keep failing for about a
//   second while the chip stays on the bus, Ftdi::LinkFailed, until the chip is unplugged
//   too: then the next call that uses the channel, and status queries after the next device
//   scan, answer Ftdi::DeviceNotFound. An open that loses its chip on the way (unplugged while
//   its serial number is read) reports Ftdi::DeviceNotFound as well.
// - Writes that time out (the instrument holds CTS off) return Ftdi::Ok with the count that
//   went out.
// - Baud rates are passed as given: the CBUS bit-bang mode does not scale them.
// - Opening detaches the kernel's serial driver from the channel's interface and closing
//   attaches it again, so the serial device node comes back when the program lets go. A
//   channel whose serial device node another program holds open is not opened (that
//   program's port would hang up): the open reports Ftdi::DeviceNotOpened, "in use by another
//   program".
// - A handle is a number handed out once per open and never again; it names a channel record
//   shared by every call in progress on it. Closing marks the record closed (later and waiting
//   calls on it answer Ftdi::InvalidHandle), stops its reader and releases the chip; the record
//   goes when the last call lets go of it.
// - EEPROM programming is not offered on real hardware (the calls report Ftdi::NotSupported):
//   no part of the program writes an instrument's EEPROM in normal use.
//
// This class keeps the handles and the port operations on an open channel (settings, purge,
// reads, writes). Each of the other jobs has a class of its own:
//   LibFtdiDeviceList  enumeration: the bus scan, its string cache, chip types and channel
//                      counts, the stable indices
//   LibFtdiLink        link set-up: opening and closing a channel, the port cycle
//   LibFtdiReader      the per-channel reader thread: bulk-in transfers, the receive buffer's
//                      limit and stalls, the receive purge of the buffer
//   LibFtdiEeprom      reading and decoding a chip's EEPROM
//   LibFtdiChannel     the record of an open channel that all of them share
//   LibFtdiEntry       one channel of one chip as a scan found it
class LibFtdiBackend : public FtdiBackend
{
public:
    // sysfsRoot: where the kernel lists USB devices (their strings are read there when the
    // device itself may not be opened, and the serial nodes of their interfaces); procRoot:
    // the process list, searched for programs that hold a serial node open.
    explicit LibFtdiBackend(const QString& sysfsRoot = QStringLiteral("/sys/bus/usb/devices"),
                            const QString& procRoot = QStringLiteral("/proc"));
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
    Ftdi::Status waitForReceive(Ftdi::Handle handle, quint32 timeoutMs, quint32* rxBytes,
                                const std::atomic<bool>* wake = nullptr) override;
    void wakeWaiters(Ftdi::Handle handle) override;
    Ftdi::Status getStatus(Ftdi::Handle handle, quint32* rxBytes, quint32* txBytes,
                           quint32* eventStatus) override;
    Ftdi::Status read(Ftdi::Handle handle, char* buffer, quint32 count, quint32* done) override;
    Ftdi::Status write(Ftdi::Handle handle, const char* buffer, quint32 count,
                       quint32* done) override;

private:
    typedef std::shared_ptr<LibFtdiChannel> ChannelPtr;

    // The record of an open handle; null for a handle never handed out or already closed.
    ChannelPtr channel(Ftdi::Handle handle);
    // The open channels of the chip at bus/address, the given one included, by channel.
    QVector<ChannelPtr> chipChannels(const LibFtdiChannel* c);
    // After a scan: the channels whose link failed and whose chip the scan no longer found are
    // marked as left (Ftdi::DeviceNotFound).
    void noteChipsThatLeft();

    const QString m_sysfsRoot;
    const QString m_procRoot;
    const std::unique_ptr<LibFtdiDeviceList> m_list;
    // Guards the open channels. Every call looks its handle up here: a read lock, so lookups
    // never wait for one another.
    QReadWriteLock m_channelsLock;
    QMap<quintptr, ChannelPtr> m_channels; // by handle
    quintptr m_lastHandle;
};
