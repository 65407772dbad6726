#include "ftdi/LibFtdiReader.h"

#include "ftdi/LibFtdiChannel.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// Bulk-in transfers a reader keeps in flight.
const int kReaderTransfers = 4;
// How long a reader waits for USB events before it looks whether it should stop.
const long kReaderEventWaitUs = 100000;
// Consecutive failed rounds after which a reader gives the channel up (its USB link, or the
// chip, when libusb then says it has gone). A round is the transfers submitted together after
// a pause: however many of them fail, it counts once. Failed transfers are submitted again
// only after the pause, so a burst of bus errors (or a stalled endpoint, whose halt is cleared
// first) is ridden out, while errors that do not stop end the channel after about a second
// (100 pauses of 10 ms).
const int kReaderFailureLimit = 100;
const auto kRetryPause = std::chrono::milliseconds(10);
// A reader stops fetching while this much waits unread; the chip then holds RTS off (or, with
// no flow control, its FIFO overflows, as with the vendor's driver).
const int kBufferLimit = 1 << 20;
// A reader's transfer is no larger than what the line fills in this time, so on a saturated
// line data still reaches the buffer this often (a transfer ends only when full or when the
// chip's latency timer sends a short packet).
const int kTransferFillMs = 20;

} // namespace

LibFtdiReader::LibFtdiReader(LibFtdiChannel* c)
    : m_channel(c),
      m_packet(64),
      m_stopping(false),
      m_gone(false),
      m_failures(0),
      m_roundFailed(false),
      m_linkFailed(false),
      m_halted(false),
      m_purge(0),
      m_purgeCancelled(false)
{
}

bool LibFtdiReader::countFailure()
{
    if (!m_roundFailed) {
        m_roundFailed = true;
        if (++m_failures >= kReaderFailureLimit)
            m_linkFailed = true;
    }
    return m_linkFailed;
}

int LibFtdiReader::readSize(const LibFtdiChannel* c, int packet)
{
    int size = c->inTransferSize;
    if (c->lineBaudRate > 0)
        size = std::min(size, c->lineBaudRate / 10 * kTransferFillMs / 1000);
    size = std::min(size, kMaxTransferSize);
    return std::max(packet, size / packet * packet);
}

void LibFtdiReader::transferDone(libusb_transfer* t)
{
    LibFtdiReader* r = static_cast<LibFtdiReader*>(t->user_data);
    LibFtdiChannel* c = r->m_channel;
    bool full = false;
    bool purging = false;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        purging = c->purgeRequest != r->m_purge;
    }
    // What the transfer brought is kept whatever its status: one cut short by a stall or a
    // bus error may carry packets the chip has already let go of. A transfer submitted before
    // a purge brings bytes from before it: dropped.
    if (!purging && t->actual_length > 2) {
        QByteArray data;
        data.reserve(t->actual_length);
        for (int at = 0; at < t->actual_length; at += r->m_packet) {
            const int n = std::min(r->m_packet, t->actual_length - at);
            if (n > 2)
                data.append(reinterpret_cast<const char*>(t->buffer) + at + 2, n - 2);
        }
        std::lock_guard<std::mutex> guard(c->lock);
        c->buffer.append(data);
        c->bufferChanged();
        c->changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(c->lock);
        full = c->buffer.size() >= kBufferLimit;
        t->length = readSize(c, r->m_packet);
    }
    std::lock_guard<std::mutex> guard(r->m_mutex);
    r->m_inFlight.erase(std::find(r->m_inFlight.begin(), r->m_inFlight.end(), t));
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT:
        r->m_failures = 0;
        r->m_roundFailed = false;
        break;
    case LIBUSB_TRANSFER_CANCELLED:
        if (purging && !r->m_stopping && !r->m_gone)
            r->m_parked.push_back(t); // submitted again after the purge
        return;
    case LIBUSB_TRANSFER_NO_DEVICE:
        r->m_gone = true;
        return;
    default: // a stall or a bus error: retried after a pause (a stall once its halt is cleared)
        if (t->status == LIBUSB_TRANSFER_STALL)
            r->m_halted = true;
        if (r->countFailure()) {
            r->m_gone = true;
            return;
        }
        r->m_retryAt = std::chrono::steady_clock::now() + kRetryPause;
        r->m_parked.push_back(t);
        return;
    }
    if (r->m_stopping || r->m_gone)
        return;
    if (full || purging) {
        r->m_parked.push_back(t); // submitted again once the buffer has room, or after the purge
        return;
    }
    const int submitted = libusb_submit_transfer(t);
    if (submitted == 0)
        r->m_inFlight.push_back(t);
    else if (submitted == LIBUSB_ERROR_NO_DEVICE)
        r->m_gone = true;
    else
        r->m_parked.push_back(t);
}

void LibFtdiReader::run(LibFtdiChannel* c)
{
    LibFtdiReader r(c);
    r.m_packet = c->context->max_packet_size > 2 ? int(c->context->max_packet_size) : 64;
    libusb_context* usb = c->context->usb_ctx;
    const unsigned char endpoint = static_cast<unsigned char>(c->context->out_ep);
    std::vector<libusb_transfer*> transfers;
    for (int i = 0; i < kReaderTransfers; ++i) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(kMaxTransferSize));
        if (!t || !buffer) {
            libusb_free_transfer(t);
            std::free(buffer);
            break;
        }
        libusb_fill_bulk_transfer(t, c->context->usb_dev, endpoint, buffer, r.m_packet,
                                  &LibFtdiReader::transferDone, &r, 0);
        t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
        transfers.push_back(t);
        r.m_parked.push_back(t);
    }
    {
        // A purge asked for before the thread got here is held like any other.
        std::lock_guard<std::mutex> guard(c->lock);
        r.m_purge = c->purgeReleased;
    }
    for (;;) {
        bool stop = false, room = false;
        int size = r.m_packet;
        unsigned purge = 0;
        {
            std::lock_guard<std::mutex> guard(c->lock);
            stop = c->stopReader;
            room = c->buffer.size() < kBufferLimit;
            size = readSize(c, r.m_packet);
            purge = c->purgeRequest;
            if (purge != r.m_purge && c->purgeReleased == purge) {
                r.m_purge = purge; // the purge is over: submit again
                r.m_purgeCancelled = false;
            }
        }
        const bool purging = purge != r.m_purge;
        bool halted = false;
        {
            std::lock_guard<std::mutex> guard(r.m_mutex);
            halted = r.m_halted && !r.m_stopping && !r.m_gone;
        }
        if (halted) {
            // Outside the lock: clearing the halt is a control request, during which libusb
            // may complete other transfers in this thread.
            const int cleared = libusb_clear_halt(c->context->usb_dev, endpoint);
            std::lock_guard<std::mutex> guard(r.m_mutex);
            r.m_halted = false;
            if (cleared == LIBUSB_ERROR_NO_DEVICE)
                r.m_gone = true;
        }
        const auto now = std::chrono::steady_clock::now();
        bool idle = false;
        bool retryWait = false; // parked transfers wait for their retry
        long waitUs = kReaderEventWaitUs;
        {
            std::lock_guard<std::mutex> guard(r.m_mutex);
            if ((stop || r.m_gone || transfers.empty()) && !r.m_stopping) {
                r.m_stopping = true;
                for (libusb_transfer* t : r.m_inFlight)
                    libusb_cancel_transfer(t);
            }
            if (purging && !r.m_stopping) {
                if (!r.m_purgeCancelled) {
                    r.m_purgeCancelled = true;
                    for (libusb_transfer* t : r.m_inFlight)
                        libusb_cancel_transfer(t);
                }
                if (r.m_inFlight.empty()) {
                    std::lock_guard<std::mutex> guard(c->lock);
                    c->purgeHeld = purge;
                    c->changed.notify_all();
                }
            }
            const bool retryDue = now >= r.m_retryAt;
            retryWait = !retryDue && !r.m_parked.empty();
            if (retryWait) {
                waitUs = std::min<long>(waitUs, long(std::chrono::duration_cast<std::chrono::microseconds>(
                                                    r.m_retryAt - now).count()) + 1);
            }
            if (!r.m_stopping && room && !purging && retryDue) {
                std::vector<libusb_transfer*> waiting;
                waiting.swap(r.m_parked);
                if (!waiting.empty())
                    r.m_roundFailed = false; // a new round
                for (libusb_transfer* t : waiting) {
                    t->length = size;
                    const int submitted =
                        r.m_gone ? LIBUSB_ERROR_NO_DEVICE : libusb_submit_transfer(t);
                    if (submitted == 0) {
                        r.m_inFlight.push_back(t);
                    } else {
                        r.m_parked.push_back(t);
                        r.m_retryAt = now + kRetryPause;
                        if (submitted == LIBUSB_ERROR_NO_DEVICE || r.countFailure())
                            r.m_gone = true;
                    }
                }
            }
            if (r.m_stopping && r.m_inFlight.empty())
                break;
            idle = r.m_inFlight.empty();
        }
        if (idle && retryWait) {
            std::unique_lock<std::mutex> guard(c->lock);
            c->changed.wait_for(guard, std::chrono::microseconds(waitUs),
                                [c] { return c->stopReader; });
            continue;
        }
        if (idle) {
            // Nothing in flight (the buffer is full, or submitting failed): wait a little.
            std::unique_lock<std::mutex> guard(c->lock);
            c->changed.wait_for(guard, std::chrono::milliseconds(10), [c, purging] {
                return c->stopReader
                       || (purging ? c->purgeReleased == c->purgeRequest
                                   : c->buffer.size() < kBufferLimit);
            });
            continue;
        }
        timeval tv = { 0, waitUs };
        libusb_handle_events_timeout_completed(usb, &tv, nullptr);
    }
    for (libusb_transfer* t : transfers)
        libusb_free_transfer(t);
    if (r.m_gone) {
        // Given up after failed rounds: the chip may still be there (a bad cable, a failing
        // hub), which the user is told apart from an unplug.
        int configuration = 0;
        const bool present = r.m_linkFailed
                             && libusb_get_configuration(c->context->usb_dev, &configuration)
                                    != LIBUSB_ERROR_NO_DEVICE;
        c->markGone(present ? Ftdi::Status(Ftdi::LinkFailed) : Ftdi::Status(Ftdi::DeviceNotFound));
    }
}

void LibFtdiReader::start(LibFtdiChannel* c)
{
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopReader = false;
    }
    c->reader = std::thread(run, c);
}

void LibFtdiReader::stop(LibFtdiChannel* c)
{
    if (!c->reader.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopReader = true;
        c->changed.notify_all();
    }
    c->reader.join();
}

void LibFtdiReader::beginPurge(LibFtdiChannel* c)
{
    std::unique_lock<std::mutex> guard(c->lock);
    const unsigned purge = ++c->purgeRequest;
    c->changed.notify_all();
    const bool running = c->reader.joinable() && !c->stopReader;
    guard.unlock();
    if (!running)
        return;
    // The reader may be waiting for USB events: wake it to cancel its transfers.
    libusb_interrupt_event_handler(c->context->usb_ctx);
    guard.lock();
    c->changed.wait_for(guard, std::chrono::seconds(1), [c, purge] {
        return c->purgeHeld == purge || c->gone || c->closed || c->stopReader;
    });
}

void LibFtdiReader::endPurge(LibFtdiChannel* c)
{
    std::lock_guard<std::mutex> guard(c->lock);
    c->buffer.clear();
    c->bufferChanged();
    c->purgeReleased = c->purgeRequest;
    c->changed.notify_all();
}
