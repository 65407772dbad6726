// Linked into every test program: before the test begins, the protocol workers' idle wait takes
// the value of TARSIL_TEST_IDLE_WAIT_MS, as in the program itself (see TarsilTestSeam). ctest
// sets it far past every test's wait, so a wake-up that the code misses fails a test instead of
// costing a second.
#include "seam/TarsilTestSeam.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct TestIdleWait
{
    TestIdleWait()
    {
        QString error;
        TarsilTestSeam::applyIdleWait(&error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            std::exit(2);
        }
    }
};

const TestIdleWait g_testIdleWait;

} // namespace
