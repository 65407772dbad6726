#pragma once

#include <atomic>

// The time constants of the protocols. Created on first use with the values the instruments
// need; the protocols read them at each use, so a test can shorten them. Safe to read and
// change from any thread.
class DeviceProtocolSettings
{
public:
    static const int DefaultReplyTimeoutMs = 4000;
    static const int DefaultIdleWaitMs = 1000;
    static const int DefaultSocketTimeoutMs = 1000;

    static DeviceProtocolSettings& instance();

    // Puts every value back to its default.
    void restoreDefaults();
    // Makes ms the idle wait's default (what restoreDefaults() puts back) and the value in use.
    // A test run that must notice every missed wake-up sets it far past any test's wait.
    void setIdleWaitDefault(int ms);

    // How long a packet exchange waits for the reply carrying its id.
    std::atomic<int> replyTimeoutMs;
    // The longest a worker with nothing to do sleeps before it looks at its socket and queue
    // anyway. Arriving bytes, posted requests, stopping and detaching wake it at once; this
    // only bounds what a missed wake-up could cost.
    std::atomic<int> idleWaitMs;
    // The read and write time-out a protocol gives a command socket it takes over; a
    // handshake reply that does not come within it times out.
    std::atomic<int> socketTimeoutMs;

private:
    DeviceProtocolSettings();

    std::atomic<int> m_idleWaitDefaultMs;
};
