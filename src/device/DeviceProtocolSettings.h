#pragma once

#include <atomic>

// The time constants of the protocols. Created on first use with the values the instruments
// need; the protocols read them at each use, so a test can shorten them. Safe to read and
// change from any thread.
class DeviceProtocolSettings
{
public:
    static const int DefaultReplyTimeoutMs = 4000;
    static const int DefaultFastPollWindowMs = 5000;
    static const int DefaultSocketTimeoutMs = 1000;

    static DeviceProtocolSettings& instance();

    // Puts every value back to its default.
    void restoreDefaults();

    // How long a packet exchange waits for the reply carrying its id.
    std::atomic<int> replyTimeoutMs;
    // After this long without a request or a received byte the packet worker polls the stream
    // only every poll interval.
    std::atomic<int> fastPollWindowMs;
    // The read and write time-out a protocol gives a command socket it takes over; a
    // handshake reply that does not come within it times out.
    std::atomic<int> socketTimeoutMs;

private:
    DeviceProtocolSettings();
};
