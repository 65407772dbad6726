#pragma once

#include "device/DeviceResult.h"
#include "update/BootloaderCommRequest.h"
#include "update/BootloaderDeviceInformation.h"

#include <QObject>
#include <QTimer>

class DeviceDriver;
class QEvent;

// Reads the connected instrument's device information block without ever waiting in the
// caller's thread: every request is posted to the driver's protocol on socket 0, and each step
// starts on the reply event (DeviceRequestEvent) of the one before, or on a timer.
//
// A run (start()):
//   1. posts a purge of the driver's buffers (carried out between two packets of whatever the
//      instrument still streams) and the bootloader's exit (an instrument left in its bootloader
//      goes back to its application);
//   2. on the exit's reply event, whatever its result, waits settleMs on a timer (not at all
//      for 0 or less); with stopOnExitFailure set, a failed exit ends the run there instead;
//   3. posts a purge again and the page-size query, then, each on the reply event
//      of the one before, the selection of the information page and the read of the page;
//   4. judges the replies as Bootloader::readDeviceInformation does (the same calls: a
//      malformed page-size reply, a page size of 0 or a page reply that is not whole is
//      corrupt data), parses the block and stores its firmware version in the driver's open
//      Device. A step that fails (no answer in time, a refusal, corrupt data, bytes that were
//      no packet, which broke the link: it is taken up again) starts step 3 again, up to the
//      number of tries set (setTries), and only the last try's failure ends the run.
//
// A purge on a serial line cannot drop what is still on its way: after one the protocol takes
// nothing for a packet until it finds the reply it waits for (DevicePacketProtocol), so that
// an instrument that still streams (a run an earlier connection left going) is read through.
// It ends with finished(), exactly once per start() unless cancelled, never from within
// start() or cancel(): result() then holds Success or the first failure (a request's own
// result, "Data from device is corrupt", or "No device is open" when a post found the driver
// closed), information() the block read, exitResult() the exit's result.
//
// The protocol clears its queue without any event when the driver is closed (unplug,
// disconnect): the read cannot notice that by itself, so whoever closes the driver cancels
// the read first. A step that finds the driver closed when it posts ends the run with that
// failure.
//
// Replies of a cancelled or earlier run, and replies that come after the object is gone, do
// nothing: each reply event is matched against the request the run waits for, and the
// protocol hands its events over through a guarded pointer (DeviceEventRelay) that drops them
// once the object is destroyed.
//
// GUI thread only.
class BootloaderInformationRead : public QObject
{
    Q_OBJECT

public:
    // driver: the driver of the open instrument; it must outlive the object or the run be
    // cancelled before it goes.
    BootloaderInformationRead(DeviceDriver* driver, int settleMs, QObject* parent = nullptr);
    ~BootloaderInformationRead() override;

    // Whether a failed exit ends the run (with the exit's result) instead of reading on.
    // Off at first.
    void setStopOnExitFailure(bool on) { m_stopOnExitFailure = on; }
    // How often the block is read before a failure ends the run (step 3 on). 1 at first.
    void setTries(int tries) { m_tries = qMax(1, tries); }

    // Starts a run; a run on its way is cancelled first. Returns at once.
    void start();
    // Stops the run on its way: no more requests are posted and finished() is not emitted.
    // Safe at any moment, also from a slot of finished(), and when nothing runs.
    void cancel();
    // A run was started and has neither finished nor been cancelled.
    bool isRunning() const { return m_step != Idle; }

    // Valid once finished() was emitted.
    DeviceResult result() const { return m_result; }
    DeviceResult exitResult() const { return m_exitResult; }
    BootloaderDeviceInformation information() const { return m_information; }
    bool unlockRequired() const { return m_unlockRequired; }

signals:
    void finished();

protected:
    void customEvent(QEvent* event) override;

private:
    enum Step { Idle, Exiting, Settling, QueryingPageSize, SelectingInformation, ReadingInformation, Finishing };

    // Posts the purge of the driver's buffers (DevicePurgeRequest), carried out before the
    // requests posted after it.
    void purge();
    // Posts the request as the given step; a post that fails ends the run with its result.
    void post(const BootloaderCommRequestPtr& request, Step step);
    void onTimer();
    void readInformation();
    // Ends the run with result: finished() follows from the event loop.
    void finish(const DeviceResult& result);
    // A step of the block's read failed: it is read again while tries are left, else the run
    // ends with the failure.
    void failRead(const DeviceResult& result);

    DeviceDriver* m_driver;
    int m_settleMs;
    bool m_stopOnExitFailure;
    Step m_step;
    // The request whose reply event the run waits for; null when it waits for none.
    BootloaderCommRequestPtr m_request;
    int m_pageSize;
    int m_tries = 1;
    // Reads of the block begun in this run.
    int m_reads = 0;
    bool m_unlockRequired;
    // The settle time, and the turn of the event loop before finished().
    QTimer m_timer;

    DeviceResult m_result;
    DeviceResult m_exitResult;
    BootloaderDeviceInformation m_information;
};
