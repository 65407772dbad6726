#pragma once

#include "ftdi/FtdiTypes.h"
#include "ftdi/LibFtdiEntry.h"

#include <QString>
#include <QVector>

#include <memory>

struct LibFtdiChannel;

// The link to one channel of a chip: opening it, closing it and cycling the chip's port.
//
// - Opening claims the channel's interface and detaches the kernel's serial driver from it;
//   closing releases it and attaches the driver again, so the serial device node comes back
//   when the program lets go.
// - Opening checks that the chip it reaches carries the serial number its entry was listed
//   with (a failed read of it is tried again), and says why when it may not be opened (missing
//   rights, in use by another program).
// - A channel whose serial device node another program holds open is not opened: detaching
//   the kernel's serial driver would hang that program's port up (LibFtdiPortUsage).
// - Cycling resets the chip on the USB and brings every open channel of it back, each other
//   channel with a new handle (cycle()).
class LibFtdiLink
{
public:
    typedef std::shared_ptr<LibFtdiChannel> ChannelPtr;

    // Opens the channel of entry; on Ftdi::Ok *channel is its new record, its reader running.
    // detail, when given, receives why an open failed. sysfsRoot and procRoot: where the
    // interface's serial node and the processes that may hold it are looked up.
    static Ftdi::Status open(const LibFtdiEntry& entry, const QString& sysfsRoot,
                             const QString& procRoot, ChannelPtr* channel, QString* detail);
    // Stops the reader of a channel marked closed and releases the chip (waits for the calls
    // that are using the context).
    static void close(LibFtdiChannel* c);
    // Cycles the port of c; chip: the open channels of its chip, c among them, by channel.
    static Ftdi::Status cycle(const ChannelPtr& c, const QVector<ChannelPtr>& chip);

private:
    // Gives an open channel a new handle on its chip, its interface claimed anew (after a USB
    // reset that took its claim away). False when that failed.
    static bool reopen(LibFtdiChannel* c);
    // Sends the settings the channel was given again (after a USB reset).
    static void restoreSettings(LibFtdiChannel* c);
};
