#pragma once

#include <functional>

class TarsilRequestDispatcherBase;

// Waits, in the window's thread, for the replies to what a Document asked of its instrument:
// the window's events go on meanwhile (replies, device polls, an unplug), the user's input
// waits. The thread sleeps between events, so a read that takes long costs no processor time.
class TarsilReplyWait
{
public:
    // Returns once no request of owner is pending at the dispatcher, limitMs have passed or
    // stillWanted() (asked after every event) says false.
    static void untilAnswered(const TarsilRequestDispatcherBase* dispatcher, const void* owner, int limitMs,
                              const std::function<bool()>& stillWanted);
};
