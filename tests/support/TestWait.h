// How long a test waits for what the program does (a reply, a connection, a run's end, a box
// closing): long enough for a heavily loaded machine. A wait ends as soon as its event comes, so
// the ceiling costs nothing when the test passes; no test waits a fixed time for an event.
#pragma once

namespace TestWait {

constexpr int LimitMs = 60000;

} // namespace TestWait
