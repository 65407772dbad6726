#pragma once

#include "ftdi/LibFtdiEntry.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QVector>

struct ftdi_context;
struct libusb_device_handle;

// The libftdi1 backend's device list: enumeration of the FTDI chips on the bus, one entry per
// channel, with indices that stay stable for the life of the list.
//
// - A two-channel chip shows its channels as serial + "A"/"B" and description + " A"/" B", as
//   the vendor's library does. Location ids are (bus << 12) | (device address << 4) | channel,
//   channel 0 for single-channel chips and 1, 2, ... for the channels of multi-channel chips.
//   Which chip type a device is, and how many channels it has, is decided by its bcdDevice
//   (chipType(), channelCount()).
// - The first list is ordered by bus and port path; a channel keeps its index while it stays
//   plugged in and gets it back when it returns (same chip, serial number and channel);
//   channels seen for the first time are added at the end, in bus and port-path order; the
//   entry of a channel that has gone stays in the list, not present (merge()). An entry listed
//   without a serial number (its read failed) takes the serial number a later scan reads at
//   the same place and address.
// - The scan cache: string descriptors are read once per plugged-in chip (keyed by bus, port
//   path and address) and kept while the chip stays; only complete reads are kept, a chip
//   whose read failed (or came back empty) is read again at the next scan. A chip the user may
//   not open, or whose read failed, is listed with the strings the kernel publishes in sysfs
//   (scan()).
// - A scan runs without the list's lock (it can take a while) and is then merged in, so
//   readers of the list never wait for the USB.
class LibFtdiDeviceList
{
public:
    // sysfsRoot: where the kernel lists USB devices.
    explicit LibFtdiDeviceList(const QString& sysfsRoot);
    ~LibFtdiDeviceList();
    LibFtdiDeviceList(const LibFtdiDeviceList&) = delete;
    LibFtdiDeviceList& operator=(const LibFtdiDeviceList&) = delete;

    // Scans the bus and merges what it found into the list; the number of entries. A machine
    // without a USB subsystem (libusb cannot start) has none.
    quint32 refresh();
    // Builds the list once if none was built yet (for an open before any list).
    void ensureListed();
    // The list as it is now.
    QVector<LibFtdiEntry> entries();
    // The entry at index; false when there is none.
    bool entry(int index, LibFtdiEntry* entry);

    // A string descriptor of an open device, as ASCII; empty for index 0 or on failure.
    static QByteArray stringDescriptor(libusb_device_handle* handle, quint8 index);

private:
    // Strings of a plugged-in chip, read once.
    struct ChipStrings
    {
        QByteArray serial;
        QByteArray product;
    };

    // Scans the bus (m_scanMutex held, m_mutex not): the present channels, ordered by bus,
    // port path and channel.
    QVector<LibFtdiEntry> scan();
    // Merges a scan into m_entries (m_mutex held), keeping every known channel's index.
    void merge(const QVector<LibFtdiEntry>& found);

    static quint32 chipType(quint16 bcdDevice, quint8 serialIndex);
    static int channelCount(quint32 chipType);

    const QString m_sysfsRoot;
    QMutex m_scanMutex; // one scan at a time; guards the list context and m_strings
    ftdi_context* m_listContext;
    QMap<QByteArray, ChipStrings> m_strings; // by "bus-port path@address"
    QMutex m_mutex; // guards the list; never held over USB I/O
    bool m_listed;
    QVector<LibFtdiEntry> m_entries;
};
