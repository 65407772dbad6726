// How long a test waits for what the program does (a reply, a connection, a run's end, a box
// closing): long enough for a heavily loaded machine. A wait ends as soon as its event comes, so
// the ceiling costs nothing when the test passes; no test waits a fixed time for an event.
//
// Every test includes this header, which also makes Qt's QTRY_* checks fail after their limit.
// In Qt 5.15 a failing QTRY_VERIFY_WITH_TIMEOUT waits twice its limit again (to say how long
// would have been enough), and counts the steps it slept rather than the time that passed: a
// check of 60 s failed after three minutes or more, and two of them in one program passed
// ctest's time limit, which then reported a time-out instead of the check's message. Here each
// check waits (with the event loop running) until its expression holds or its limit has passed
// by the clock, then checks once more; the message comes when the limit is reached.
#pragma once

#include <QTest>

#include <atomic>

namespace TestWait {

// The ceiling of every wait for an event. A failing check reports after this long, so a test
// program stays well inside ctest's time limit (tests/CMakeLists.txt) even when a few of its
// checks fail, as long as it passes in less than half of that limit on a loaded machine.
constexpr int LimitMs = 60000;

// Absence checks ("nothing more comes") need a moment by which anything that would come has
// come. A fixed wait gives none on a slow machine: QTest::qWait may return once its time is up
// without having run a timer that fell due a little earlier. passTimers(ms) runs this thread's
// event loop until a precise timer of ms, started now, has fired: the event loop fires due
// timers in the order of their deadlines, so every timer of this thread due before it (all of
// a product's single-shot timers of up to ms minus 5 %, the most Qt lets a coarse timer run
// late) has fired as well. Then it lets the events those timers posted arrive (passPostedEvents).
// False only when the marker did not fire within LimitMs past its time.
bool passTimers(int ms);

// Posts a marker event to this thread and waits until it has been delivered, hops times over
// (each time posted anew once delivered): every chain of up to hops posted events that began
// before the call has arrived (posted events of one priority arrive in the order they were
// posted). A protocol worker's reply takes two hops (through the event relay to its
// receiver). False when that takes longer than LimitMs.
bool passPostedEvents(int hops = 3);

// The Linux id of the calling thread, for untilWaiting() in another thread.
long currentThreadId();

// Whether untilWaiting() can see a thread of this process wait: it reads
// /proc/self/task/<id>/syscall, which a kernel built without it, or a sandbox that hides it,
// does not offer. A test that needs it says it was skipped where it is not
// (TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING): its wake checks would test nothing there.
bool canSeeThreadsWait();

// Polls (without an event loop, so any thread may call it) until the thread with the id
// sleeps on a condition variable with a time-out, as a thread blocked in a read or a wait for
// bytes does: a close or an unplug that follows is then seen to wake it. Reads
// /proc/self/task/<id>/syscall. False when the thread was not seen waiting within timeoutMs,
// and at once, with a warning, where that file cannot be read (see canSeeThreadsWait()).
bool untilWaiting(long threadId, int timeoutMs = LimitMs);
// The same for a thread that stores its id (currentThreadId()) when it starts: waits for the
// id first.
bool untilWaiting(const std::atomic<long>& threadId, int timeoutMs = LimitMs);

// The wait of the QTRY_* checks below: runs the event loop until condition() holds or
// timeoutMs have passed by the clock.
template <typename Condition>
void until(Condition condition, int timeoutMs)
{
    if (QTest::qWaitFor(condition, timeoutMs))
        return;
}

} // namespace TestWait

// Skips the current test (QSKIP, so it may only be used in a test function) where a thread
// cannot be seen waiting (TestWait::canSeeThreadsWait()).
#define TESTWAIT_SKIP_UNLESS_THREADS_SEEN_WAITING()                                                \
    do {                                                                                           \
        if (!TestWait::canSeeThreadsWait())                                                        \
            QSKIP("a waiting thread cannot be seen here (/proc/self/task/<id>/syscall cannot be "  \
                  "read): the wake checks would test nothing");                                    \
    } while (false)

#undef QTRY_VERIFY_WITH_TIMEOUT
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                    \
    do {                                                                                           \
        TestWait::until([&]() -> bool { return bool(expr); }, (timeout));                          \
        QVERIFY(expr);                                                                             \
    } while (false)

#undef QTRY_VERIFY2_WITH_TIMEOUT
#define QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, timeout)                                \
    do {                                                                                           \
        TestWait::until([&]() -> bool { return bool(expr); }, (timeout));                          \
        QVERIFY2(expr, messageExpression);                                                         \
    } while (false)

#undef QTRY_COMPARE_WITH_TIMEOUT
#define QTRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                         \
    do {                                                                                           \
        TestWait::until([&]() -> bool { return bool((expr) == (expected)); }, (timeout));          \
        QCOMPARE((expr), expected);                                                                \
    } while (false)
