#pragma once

#include <chrono>
#include <mutex>
#include <vector>

struct LibFtdiChannel;
struct libusb_transfer;

// The reader thread of an open channel: moves what the chip sends into the channel's receive
// buffer, as the vendor's driver does, so queue status, status and reads answer from that
// buffer without USB I/O.
//
// - It keeps a few bulk-in transfers in flight (so the chip's small receive FIFO is drained even
//   while this process waits to be scheduled) and keeps the data bytes, every USB packet's two
//   leading modem-status bytes taken out, also those of a transfer that a stall or a bus error
//   cut short (the chip has let go of them).
// - A transfer is no larger than what the line fills in a short time (readSize()), so on a
//   saturated line data still reaches the buffer often.
// - Stalls: while the buffer holds its limit unread, finished transfers are parked and
//   submitted again once there is room; a transfer that fails is parked too and retried.
// - A receive purge holds the reader while its transfers in flight are cancelled and the chip's
//   FIFO is purged (beginPurge(), endPurge()).
// - A stalled bulk-in endpoint has its halt cleared; failed transfers are submitted again after
//   a short pause. The reader ends and marks the channel lost when libusb says the chip has
//   gone (Ftdi::DeviceNotFound) or after about a second of rounds in which transfers failed
//   (Ftdi::LinkFailed while the chip is still on the bus).
class LibFtdiReader
{
public:
    // The largest reader transfer (and so the largest in-transfer size a channel takes).
    static constexpr int kMaxTransferSize = 65536;

    // Starts the channel's reader thread.
    static void start(LibFtdiChannel* c);
    // Stops the channel's reader thread and waits for it; nothing when none runs.
    static void stop(LibFtdiChannel* c);
    // A receive purge, around the purge of the chip's FIFO: beginPurge() has the reader cancel
    // its transfers in flight, drop what they bring back and submit no new ones (it waits up
    // to a second for that); endPurge() drops what the reader has buffered and lets it go on.
    // So no byte that left the chip before the purge reaches the buffer after it.
    static void beginPurge(LibFtdiChannel* c);
    static void endPurge(LibFtdiChannel* c);

private:
    explicit LibFtdiReader(LibFtdiChannel* c);

    // The thread's body.
    static void run(LibFtdiChannel* c);
    static void transferDone(libusb_transfer* transfer);
    // The size of the next transfer (the channel's lock held).
    static int readSize(const LibFtdiChannel* c, int packet);
    // Counts a failure, once per round (m_mutex held); true when the reader is to give up.
    bool countFailure();

    LibFtdiChannel* const m_channel;
    int m_packet;
    // The transfers' callbacks run in whichever thread handles the channel's libusb events
    // (the reader, or a control request waiting for its answer): m_mutex guards what follows.
    std::mutex m_mutex;
    std::vector<libusb_transfer*> m_inFlight;
    std::vector<libusb_transfer*> m_parked; // to be submitted (again) by the reader thread
    bool m_stopping;
    bool m_gone;
    int m_failures;     // consecutive rounds in which transfers failed
    bool m_roundFailed; // the round underway has been counted
    bool m_linkFailed;  // too many failed rounds: the reader gives up
    bool m_halted;  // a transfer stalled: the endpoint's halt is to be cleared
    std::chrono::steady_clock::time_point m_retryAt; // parked transfers wait till then
    // The purge the transfers in flight were submitted after (see beginPurge()); guarded by
    // the channel's lock.
    unsigned m_purge;
    bool m_purgeCancelled; // the transfers of the purge underway were cancelled
};
